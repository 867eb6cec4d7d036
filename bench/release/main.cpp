// bench/release: documents per second through the connector against the database's own C API, and the
// connector's resident memory, for the embedded SQLite database and for PostgreSQL over ODBC, in both commit
// modes; syncs per document on SQLite, statements (round trips) per document on PostgreSQL.
//
//   release [--n 1000,10000] [--runs 3] [--db sqlite,pg] [--modes document,record] [--baselines perdoc,kept]
//           [--count 300] [--synchronous MODE] [--seed S] [--work DIR] [--keep] [--callgrind DIR]
//
// Every measurement runs in a child process of its own, so that its peak resident memory is its own. With
// --callgrind the children run under valgrind's callgrind, which counts the instructions of their timed spans.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/release/baseline_odbc.h"
#include "bench/release/baseline_sqlite.h"
#include "bench/release/common.h"
#include "bench/release/connector_run.h"
#include "bench/release/sync_count.h"
#include "ecm/ddl.h"
#include "platform/ado/sqlite/embedded_library.h"
#include "platform/com/utf.h"

namespace fs = std::filesystem;
using namespace bench;

namespace {

// Library name shared by the SQLite half: the connector child takes it by default, and each SQLite
// library file of a measurement is created and looked up under it. On PostgreSQL the schema name
// is passed as the library instead.
constexpr char kLibrary[] = "ECMLIB";

// Parses arguments from index first into a map. Only tokens starting with "--" become keys.
// "--runs=3" splits at the first '='; "--n 1000,10000" takes the next argument as the value; a
// bare "--keep" gets "1". For example {"--n", "5", "--keep", "--runs=3"} gives n=5, keep=1,
// runs=3.
std::map<std::string, std::string> Options(int argc, char** argv, int first) {
  std::map<std::string, std::string> options;
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    // Tokens that are neither a key nor a value taken by the key before them are skipped.
    if (a.rfind("--", 0) != 0) continue;
    std::string key = a.substr(2), value = "1";
    if (auto eq = key.find('='); eq != std::string::npos) {
      value = key.substr(eq + 1);
      key = key.substr(0, eq);
    } else if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) {
      // An empty next argument does not start with "--", so it is taken as the value. The children
      // rely on this for "--password" "".
      value = argv[++i];
    }
    // A repeated key keeps its last value.
    options[key] = value;
  }
  return options;
}

// Splits a comma list and drops empty items, so "sqlite,,pg," gives {sqlite, pg} and an empty text
// gives an empty list.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) out.push_back(item);
  return out;
}

// The fallback applies only when the key is absent; a key given with an empty value returns the
// empty string.
std::string Get(const std::map<std::string, std::string>& o, const std::string& key, const std::string& fallback) {
  auto it = o.find(key);
  return it == o.end() ? fallback : it->second;
}

// ---- children ----

int ChildMain(const std::string& kind, const std::map<std::string, std::string>& o) {
  // Runs one measurement in this process, chosen by kind. It prints the result line that RunChild
  // parses from this process's standard output.
  RunResult result;
  if (kind == "child-connector") {
    ConnectorRun run;
    // The module path is fixed at build time; unlike every other field it comes from no option.
    run.modulePath = QORVENA_MODULE_PATH;
    run.registryPath = Get(o, "registry", "");
    run.serverName = Utf8ToUtf16(Get(o, "server", ""));
    run.userName = Utf8ToUtf16(Get(o, "user", ""));
    run.password = Utf8ToUtf16(Get(o, "password", ""));
    run.library = Utf8ToUtf16(Get(o, "library", kLibrary));
    run.commitMode = Utf8ToUtf16(Get(o, "mode", "document"));
    run.statementLog = Get(o, "statement-log", "");
    // A missing or non-numeric count reads as 0.
    run.documents = std::strtoull(Get(o, "n", "0").c_str(), nullptr, 10);
    run.seed = std::strtoull(Get(o, "seed", "1").c_str(), nullptr, 10);
    // Called before the run in both children that may write SQLite; the ODBC child never calls it.
    CountSqliteSyncs();
    result = RunConnector(run);
  } else if (kind == "child-sqlite") {
    SqliteReplay replay;
    replay.sourceFile = Get(o, "source", "");
    replay.targetFile = Get(o, "target", "");
    // Any value other than "kept" means a connection per document.
    replay.use = Get(o, "use", "perdoc") == "kept" ? ConnectionUse::Kept : ConnectionUse::PerDocument;
    replay.synchronous = Get(o, "synchronous", "FULL");
    // Any mode other than "document" runs without a transaction per document; the parent only ever
    // passes document or record.
    replay.transactionPerDocument = Get(o, "mode", "document") == "document";
    CountSqliteSyncs();
    result = RunSqliteBaseline(replay);
  } else if (kind == "child-odbc") {
    OdbcReplay replay;
    replay.connectionString = Get(o, "conn", "");
    replay.sourceSchema = Get(o, "source", "");
    replay.targetSchema = Get(o, "target", "");
    replay.use = Get(o, "use", "perdoc") == "kept" ? OdbcConnectionUse::Kept : OdbcConnectionUse::PerDocument;
    // The parent passes no --pooling, so every ODBC child it starts runs with pooling on.
    replay.pooling = Get(o, "pooling", "yes") == "yes";
    replay.transactionPerDocument = Get(o, "mode", "document") == "document";
    replay.statementLog = Get(o, "statement-log", "");
    result = RunOdbcBaseline(replay);
  } else {
    std::cerr << "unknown child " << kind << "\n";
    // Exit code 2 marks an unknown kind; RunChild then finds no result line and records the
    // failure.
    return 2;
  }
  // PrintResult's line is read back by ParseResult in the parent.
  PrintResult(result);
  // Exits 0 only when there is no failure and every document was released; any other exit makes
  // the parent's measurement not ok.
  return result.failure.empty() && result.released == result.documents ? 0 : 1;
}

// ---- the parent ----

// The disk's sync latency now, in microseconds (median of 64 writes of a page, each synced): with a sync per
// commit it decides much of what a run measures, and 1 / latency is the most commits a second the disk allows.
double SyncLatencyMicros(const std::string& dir) {
  // The probe file lives in the measurement's own folder, so it probes the disk that the SQLite
  // files will use.
  std::string path = dir + "/sync-probe";
  int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
  // Returning 0 here makes Summary skip the rate x sync latency column for this run, since it only
  // uses latencies above 0.
  if (fd < 0) return 0;
  // One page with its first byte 1 and the rest zero.
  char page[4096] = {1};
  std::vector<double> us;
  for (int i = 0; i < 64; ++i) {
    // Each write goes to a new offset i*4096, so the file grows by a page per step. A short write
    // ends the probe early with fewer samples.
    if (::pwrite(fd, page, sizeof page, static_cast<off_t>(i) * 4096) != static_cast<ssize_t>(sizeof page)) break;
    // Only the fdatasync is timed, not the pwrite before it.
    auto start = Clock::now();
    ::fdatasync(fd);
    us.push_back(1e6 * SecondsSince(start));
  }
  ::close(fd);
  ::unlink(path.c_str());
  std::sort(us.begin(), us.end());
  // With 64 samples this is us[32], the upper of the two middle values. With no samples it is 0.
  return us.empty() ? 0 : us[us.size() / 2];
}
// One sync latency per SQLite measurement (run, N, mode), summarised at the end.
std::vector<double> g_syncMicros;

// What the parent learns from one child. Its optional figures stay -1 when they were not measured.
struct Measured {
  RunResult result;
  // Set from wait4's ru_maxrss in KiB, and replaced by the child's own figure when the child
  // reports one.
  long peakKb = 0;
  // True only when the child printed a result line and exited with status 0.
  bool ok = false;
  double instructions = -1;   // of the timed spans, under --callgrind
  double serverSeconds = -1;  // processor time of the PostgreSQL server while the child ran
};

// It stays 0 when no pid could be read, and then RunChildOnServer measures no server time.
pid_t g_postmaster = 0;  // the PostgreSQL server the benchmark started, if any

// The PostgreSQL server's processor time: its postmaster's own, what it reaped of its children (the backends of
// connections that ended), and that of its children now (a zombie included). -1 if it cannot be read.
double ServerCpuSeconds(pid_t postmaster) {
  // Reads a /proc stat file. It splits after the last ')' because the command name in parentheses
  // may itself hold spaces or parentheses. A process that is gone yields an empty text and so no
  // fields.
  auto fields = [](const std::string& statFile) {
    std::ifstream in(statFile);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> after;  // fields after the command name: state is [0], ppid [1], utime [11]
    std::size_t close = text.rfind(')');
    if (close == std::string::npos) return after;
    std::istringstream rest(text.substr(close + 1));
    for (std::string f; rest >> f;) after.push_back(f);
    return after;
  };
  std::vector<std::string> own = fields("/proc/" + std::to_string(postmaster) + "/stat");
  // utime, stime, cutime and cstime sit at [11] to [14], so 15 fields are needed.
  if (own.size() < 15) return -1;
  // The postmaster's own time plus what it has reaped of its ended children.
  double ticks = std::stod(own[11]) + std::stod(own[12]) + std::stod(own[13]) + std::stod(own[14]);
  std::error_code ec;
  // With an error code, a failure to list /proc ends the loop instead of throwing.
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    // Only numeric entries are process directories.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::vector<std::string> f = fields(entry.path().string() + "/stat");
    // Live or zombie children of the postmaster add their own utime and stime. Their reaped time
    // is already counted in the postmaster's cutime and cstime.
    if (f.size() >= 13 && std::stol(f[1]) == postmaster) ticks += std::stod(f[11]) + std::stod(f[12]);
  }
  // Ticks to seconds; for example 250 ticks at 100 ticks a second is 2.5 s.
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Where the children's callgrind profiles go (--callgrind); empty: the children run natively.
std::string g_callgrindDir;
// Incremented once per profiled child, so profile names sort in run order.
int g_callgrindRuns = 0;

// The instructions a callgrind profile counted ("summary:" or "totals:" line), -1 if there is none.
double CallgrindInstructions(const std::string& file) {
  // The first line starting with "summary:" or "totals:" wins. A missing or unreadable file falls
  // through to -1.
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0)
      return std::strtod(line.c_str() + line.find(':') + 1, nullptr);
  return -1;
}

// Runs this program as a child with the arguments and reads its result line and peak memory.
Measured RunChild(const std::vector<std::string>& args) {
  // The child's standard output comes back through the pipe; its standard error stays shared, so
  // its progress lines reach the terminal directly.
  Measured m;
  int fds[2];
  // Without a pipe the child is not started and the measurement stays not ok.
  if (pipe(fds) != 0) return m;
  std::string profile;
  if (!g_callgrindDir.empty()) {
    // Named by run order, kind and connection use, e.g. "07-child-sqlite-kept.out".
    std::string use = "connector";
    // Baseline children carry "--use"; connector children have none and keep the name "connector".
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == "--use") use = args[i + 1];
    char number[16];
    std::snprintf(number, sizeof number, "%02d", ++g_callgrindRuns);
    profile = g_callgrindDir + "/" + number + "-" + args.front() + "-" + use + ".out";
  }
  // Everything the child needs, including the profile name, is computed before the fork so that
  // the child only redirects and execs.
  pid_t pid = fork();
  if (pid == 0) {
    // The child's standard output goes to the pipe's write end. Both original descriptors are then
    // closed so the pipe ends only when the child exits.
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    // Only the forked child reaches this line, where /proc/self/exe still names this program, so
    // the child re-runs this very binary.
    static std::string self = fs::read_symlink("/proc/self/exe").string();
    // With --collect-atstart=no, callgrind counts only what the child switches collection on for,
    // which is the header's timed spans. The list is built every time but only used when a profile
    // is wanted.
    std::vector<std::string> valgrind = {"valgrind", "--tool=callgrind", "--collect-atstart=no",
                                         "--callgrind-out-file=" + profile};
    if (!profile.empty())
      for (std::string& v : valgrind) argv.push_back(v.data());
    argv.push_back(self.data());
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execv takes this program's path directly; valgrind is looked up through PATH.
    if (profile.empty()) execv(self.c_str(), argv.data());
    else execvp("valgrind", argv.data());
    // Reached only if exec failed. _exit skips the exit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
  }
  // The parent must close its own write end, or read would never see end of file and the loop
  // would block.
  close(fds[1]);
  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage usage{};
  // wait4 both reaps this child and returns its resource use.
  wait4(pid, &status, 0, &usage);
  m.peakKb = usage.ru_maxrss;
  std::istringstream lines(output);
  std::string line;
  bool parsed = false;
  // Every output line is offered to ParseResult; a later result line overwrites an earlier one.
  while (std::getline(lines, line))
    if (ParseResult(line, m.result)) parsed = true;
  // Under callgrind, ru_maxrss is that of the valgrind process, so the child's own report is
  // preferred.
  if (m.result.peakKb > 0) m.peakKb = m.result.peakKb;
  m.ok = parsed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // The raw wait status goes into the failure text when no result line came back.
  if (!parsed) m.result.failure = "the child printed no result (status " + std::to_string(status) + ")";
  if (!profile.empty()) m.instructions = CallgrindInstructions(profile);
  return m;
}

// The server's processor time while a child runs, where it is known (g_postmaster).
Measured RunChildOnServer(const std::vector<std::string>& args) {
  // Without a known server pid, serverSeconds stays -1.
  double before = g_postmaster > 0 ? ServerCpuSeconds(g_postmaster) : -1;
  Measured m = RunChild(args);
  if (before >= 0) {
    usleep(100000);  // the child's backend ends when its connection does
    double after = ServerCpuSeconds(g_postmaster);
    // A smaller reading after the run, for instance if a process was missed, leaves serverSeconds
    // at -1 instead of a negative time.
    if (after >= before) m.serverSeconds = after - before;
  }
  return m;
}

// One successful measurement, derived from a Measured by Record. Fields that do not apply keep -1.
struct Sample {
  // Released documents over the child's timed seconds.
  double docsPerSecond = 0;
  double cpuMsPerDocument = 0;
  // Peak resident memory of the child in KiB.
  long peakKb = 0;
  long growthKb = 0;                    // resident memory at the end minus after the first tenth
  double syncsPerDocument = -1;         // SQLite
  double syncMicros = 0;                // the disk's sync latency measured before the run (SQLite)
  double instructionsPerDocument = -1;  // --callgrind
  double serverMsPerDocument = -1;      // PostgreSQL
};

// Samples per (database, N, commit mode, variant), in run order; statements per document per (database, commit
// mode, variant).
std::map<std::string, std::vector<Sample>> g_samples;
// Keyed by "mode variant", such as "document connector".
std::map<std::string, std::vector<double>> g_statements;
// Any entry makes the program exit with 1.
std::vector<std::string> g_failures;
// The run count, printed in the summary's footnote.
int g_runs = 0;
// Set by SIGINT/SIGTERM: the measurement under way ends, the server is stopped, and what was measured is shown.
volatile std::sig_atomic_t g_interrupted = 0;
// Only sets the flag. The loops in ParentMain test it between measurements, and the server is
// stopped and the summary printed after them.
void OnInterrupt(int) { g_interrupted = 1; }

// For example "sqlite|1000|document|connector".
std::string Key(const std::string& db, std::size_t n, const std::string& mode, const std::string& variant) {
  return db + "|" + std::to_string(n) + "|" + mode + "|" + variant;
}

// Turns a child's totals into per-document figures, prints them as one line to standard error, and
// stores the sample. For example, 1000 documents released in 2.5 s give 400 docs/s.
bool Record(const std::string& db, std::size_t n, const std::string& mode, const std::string& variant,
            const Measured& m, double syncMicros = 0) {
  Sample s;
  if (m.ok && m.result.seconds > 0) s.docsPerSecond = static_cast<double>(m.result.released) / m.result.seconds;
  // Per-document figures need at least one released document; otherwise they keep their defaults.
  if (m.ok && m.result.released > 0) {
    s.cpuMsPerDocument = 1000 * m.result.cpuSeconds / static_cast<double>(m.result.released);
    // Syncs are only meaningful on SQLite; on PostgreSQL syncsPerDocument stays -1 and is left out
    // of the printed line.
    if (db == "sqlite")
      s.syncsPerDocument = static_cast<double>(m.result.syncs) / static_cast<double>(m.result.released);
  }
  s.syncMicros = syncMicros;
  if (m.ok && m.instructions >= 0 && m.result.released > 0)
    s.instructionsPerDocument = m.instructions / static_cast<double>(m.result.released);
  if (m.ok && m.serverSeconds >= 0 && m.result.released > 0)
    s.serverMsPerDocument = 1000 * m.serverSeconds / static_cast<double>(m.result.released);
  s.peakKb = m.peakKb;
  // Growth is taken from the child's own figures even when the run failed, but a failed sample is
  // never stored.
  s.growthKb = m.result.rssEndKb - m.result.rssAfterFirstTenthKb;
  std::fprintf(stderr, "  %-6s N=%-6zu %-8s %-16s %9.1f docs/s  cpu %6.3f ms/doc  peak %7ld KiB  growth %6ld KiB",
               db.c_str(), n, mode.c_str(), variant.c_str(), s.docsPerSecond, s.cpuMsPerDocument, s.peakKb, s.growthKb);
  if (s.syncsPerDocument >= 0) std::fprintf(stderr, "  %.2f syncs/doc", s.syncsPerDocument);
  if (s.serverMsPerDocument >= 0) std::fprintf(stderr, "  server cpu %.3f ms/doc", s.serverMsPerDocument);
  if (s.instructionsPerDocument >= 0) std::fprintf(stderr, "  %.0f instructions/doc", s.instructionsPerDocument);
  std::fprintf(stderr, "%s%s\n", m.ok ? "" : "  FAILED: ", m.ok ? "" : m.result.failure.c_str());
  // A failed measurement is listed as a failure and not stored, so a key can hold fewer samples
  // than runs. The false return lets the caller skip the work that depended on it.
  if (!m.ok) {
    g_failures.push_back(db + " N=" + std::to_string(n) + " " + mode + " " + variant + ": " + m.result.failure);
    return false;
  }
  g_samples[Key(db, n, mode, variant)].push_back(s);
  return true;
}

// A baseline matches only when its digest could be read and both the digest and the row count
// equal the connector's. Otherwise the text names both row counts and the error.
void CheckSame(const std::string& what, bool ok, std::uint64_t a, std::uint64_t rowsA, std::uint64_t b,
               std::uint64_t rowsB, const std::string& error) {
  if (ok && a == b && rowsA == rowsB) return;
  std::string text = what + ": the baseline did not write the same rows (" + std::to_string(rowsA) + " vs " +
                     std::to_string(rowsB) + " rows" + (error.empty() ? "" : ", " + error) + ")";
  std::fprintf(stderr, "  %s\n", text.c_str());
  g_failures.push_back(text);
}

// Takes a copy, so the caller's order is untouched. An even count averages the two middle values;
// {1, 3, 4, 10} gives 3.5.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Formats median, minimum and maximum with the given format. For example {400, 380, 420} with
// "%.0f [%.0f, %.0f]" gives "400 [380, 420]". An empty list gives "-".
std::string Range(const std::vector<double>& v, const char* format) {
  if (v.empty()) return "-";
  char text[96];
  std::snprintf(text, sizeof text, format, Median(v), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  return text;
}

// Prints one row per database, N, mode and variant that has samples, then peak memory ratios,
// callgrind figures, statement counts, sync latencies and a footnote.
void Summary(const std::vector<std::string>& dbs, const std::vector<std::size_t>& ns,
             const std::vector<std::string>& modes, const std::vector<std::string>& baselines) {
  std::printf("\n%-6s %6s %-8s %-16s %24s %18s %22s %18s %18s %18s %22s %9s\n", "db", "N", "mode", "variant",
              "docs/s median [min,max]", "conn/variant", "cpu ms/doc", "cpu conn/variant", "syncs/doc",
              "rate x sync lat.", "server cpu ms/doc", "peak KiB");
  for (const std::string& db : dbs) {
    for (std::size_t n : ns) {
      for (const std::string& mode : modes) {
        // Looked up by operator[], which inserts an empty list when absent; an empty list only
        // means there are no ratios.
        auto& connector = g_samples[Key(db, n, mode, "connector")];
        std::vector<std::string> variants = {"connector"};
        for (const std::string& b : baselines) variants.push_back("baseline-" + b);
        for (const std::string& variant : variants) {
          auto& samples = g_samples[Key(db, n, mode, variant)];
          // Variants without a single successful sample get no row.
          if (samples.empty()) continue;
          std::vector<double> rates, ratios, cpu, cpuRatios, peaks, syncs, limit, server;
          for (std::size_t i = 0; i < samples.size(); ++i) {
            const Sample& s = samples[i];
            rates.push_back(s.docsPerSecond);
            cpu.push_back(s.cpuMsPerDocument);
            peaks.push_back(static_cast<double>(s.peakKb));
            if (s.syncsPerDocument >= 0) syncs.push_back(s.syncsPerDocument);
            if (s.serverMsPerDocument >= 0) server.push_back(s.serverMsPerDocument);
            // Documents a second against the most commits a second the disk allows (1 / sync latency).
            if (s.syncMicros > 0) limit.push_back(s.docsPerSecond * s.syncMicros / 1e6);
            // Ratios pair the i-th connector sample with the i-th sample of the variant. A docs/s
            // ratio above 1 means the connector was faster; a cpu ratio above 1 means it spent
            // more per document. Baseline figures of 0 are left out, so there is no division by
            // zero.
            if (variant != "connector" && i < connector.size() && s.docsPerSecond > 0 && s.cpuMsPerDocument > 0) {
              ratios.push_back(connector[i].docsPerSecond / s.docsPerSecond);
              cpuRatios.push_back(connector[i].cpuMsPerDocument / s.cpuMsPerDocument);
            }
          }
          // The peak column is the median peak over the stored samples.
          std::printf("%-6s %6zu %-8s %-16s %24s %18s %22s %18s %18s %18s %22s %9.0f\n", db.c_str(), n, mode.c_str(),
                      variant.c_str(), Range(rates, "%.0f [%.0f, %.0f]").c_str(),
                      Range(ratios, "%.2f [%.2f, %.2f]").c_str(), Range(cpu, "%.3f [%.3f, %.3f]").c_str(),
                      Range(cpuRatios, "%.2f [%.2f, %.2f]").c_str(), Range(syncs, "%.2f [%.2f, %.2f]").c_str(),
                      Range(limit, "%.2f [%.2f, %.2f]").c_str(), Range(server, "%.3f [%.3f, %.3f]").c_str(),
                      Median(peaks));
        }
      }
    }
    // Peak memory of the connector at the largest N against the smallest.
    if (ns.size() >= 2) {
      // Compares the first and last N as given to --n. With the default 1000,10000 it prints the
      // median peak at 10000 over the median peak at 1000.
      for (const std::string& mode : modes) {
        auto& small = g_samples[Key(db, ns.front(), mode, "connector")];
        auto& large = g_samples[Key(db, ns.back(), mode, "connector")];
        std::vector<double> a, b;
        for (auto& s : small) a.push_back(static_cast<double>(s.peakKb));
        for (auto& s : large) b.push_back(static_cast<double>(s.peakKb));
        if (!a.empty() && !b.empty())
          std::printf("%-6s %-8s connector peak memory, median at N=%zu / median at N=%zu: %.3f\n", db.c_str(),
                      mode.c_str(), ns.back(), ns.front(), Median(b) / Median(a));
      }
    }
  }
  if (!g_callgrindDir.empty()) {
    std::printf("\ninstructions per document (callgrind, timed spans; profiles in %s)\n", g_callgrindDir.c_str());
    // Between two sizes, what one more document costs: the first connection, loading the driver and preparing
    // the statements, paid once per run, drop out.
    if (ns.size() >= 2) {
      for (const std::string& db : dbs)
        for (const std::string& mode : modes) {
          std::vector<std::string> variants = {"connector"};
          for (const std::string& b : baselines) variants.push_back("baseline-" + b);
          std::vector<double> marginal;
          for (const std::string& variant : variants) {
            auto& small = g_samples[Key(db, ns.front(), mode, variant)];
            auto& large = g_samples[Key(db, ns.back(), mode, variant)];
            // Only the first sample of each size is used. A variant lacking one gets -1 and is not
            // printed.
            if (small.empty() || large.empty() || small[0].instructionsPerDocument < 0 ||
                large[0].instructionsPerDocument < 0) {
              marginal.push_back(-1);
              continue;
            }
            // Per-document counts are turned back into totals for the run.
            double a = small[0].instructionsPerDocument * static_cast<double>(ns.front());
            double b = large[0].instructionsPerDocument * static_cast<double>(ns.back());
            // For example, 50000 instructions/doc at N=1000 (5e7 in all) and 41000 at N=10000
            // (4.1e8) give (4.1e8 - 5e7) / 9000 = 40000 per further document.
            marginal.push_back((b - a) / static_cast<double>(ns.back() - ns.front()));
          }
          // marginal[0] is the connector; each baseline is compared with it when both are
          // positive.
          for (std::size_t v = 1; v < variants.size(); ++v)
            if (marginal[0] > 0 && marginal[v] > 0)
              std::printf("%-6s N=%zu..%zu %-8s connector %10.0f  %-16s %10.0f  ratio %.2f (per further document)\n",
                          db.c_str(), ns.front(), ns.back(), mode.c_str(), marginal[0], variants[v].c_str(),
                          marginal[v], marginal[0] / marginal[v]);
        }
    }
    // Whole-run instruction ratios, run by run, for every N, including the costs paid once per
    // run.
    for (const std::string& db : dbs)
      for (std::size_t n : ns)
        for (const std::string& mode : modes) {
          auto& connector = g_samples[Key(db, n, mode, "connector")];
          for (const std::string& b : baselines) {
            auto& samples = g_samples[Key(db, n, mode, "baseline-" + b)];
            for (std::size_t i = 0; i < samples.size() && i < connector.size(); ++i)
              if (samples[i].instructionsPerDocument > 0 && connector[i].instructionsPerDocument >= 0)
                std::printf("%-6s %6zu %-8s connector %10.0f  baseline-%-6s %10.0f  ratio %.2f\n", db.c_str(), n,
                            mode.c_str(), connector[i].instructionsPerDocument, b.c_str(),
                            samples[i].instructionsPerDocument,
                            connector[i].instructionsPerDocument / samples[i].instructionsPerDocument);
          }
        }
  }
  // One line per mode and variant that was counted.
  for (const auto& [key, perDocument] : g_statements)
    std::printf("pg statements (round trips) per document, %s: %s\n", key.c_str(),
                Range(perDocument, "%.2f [%.2f, %.2f]").c_str());
  // A sorted copy gives the minimum and maximum at its ends.
  if (!g_syncMicros.empty()) {
    std::vector<double> sync = g_syncMicros;
    std::sort(sync.begin(), sync.end());
    std::printf("disk sync latency before the SQLite measurements: median %.0f us [%.0f, %.0f]\n", Median(sync),
                sync.front(), sync.back());
  }
  // Runs are the requested count, even if an interrupt ended the measurements early.
  std::printf(
      "(%d run(s); ratios are taken run by run, then the median of them; cpu: processor time of the\n"
      " releasing process per document; rate x sync lat.: documents a second times the sync latency measured\n"
      " before the run, the share of the disk's limit of one sync per document; server cpu: processor time of\n"
      " the PostgreSQL server, its background processes included, per document)\n",
      g_runs);
}

// Reads the options, starts PostgreSQL if it is wanted, and runs every measurement in a child. It
// then stops the server, prints the summary and failures, and returns 1 if anything failed.
int ParentMain(const std::map<std::string, std::string>& o) {
  std::vector<std::size_t> ns;
  // A non-numeric size reads as 0.
  for (const std::string& n : Split(Get(o, "n", "1000,10000"))) ns.push_back(std::strtoull(n.c_str(), nullptr, 10));
  // A missing, zero or non-numeric count becomes 1 run.
  int runs = std::max(1, std::atoi(Get(o, "runs", "3").c_str()));
  g_runs = runs;
  std::vector<std::string> dbs = Split(Get(o, "db", "sqlite,pg"));
  std::vector<std::string> modes = Split(Get(o, "modes", "document,record"));
  // Only the modes are checked. An unknown database matches neither branch below and is never
  // measured, and a baseline other than kept runs with a connection per document.
  for (const std::string& mode : modes)
    if (mode != "document" && mode != "record") {
      std::cerr << "unknown commit mode " << mode << " (document, record)\n";
      return 2;
    }
  std::vector<std::string> baselines = Split(Get(o, "baselines", "perdoc,kept"));
  // 0 turns off the counting of statements.
  std::size_t counted = std::strtoull(Get(o, "count", "300").c_str(), nullptr, 10);
  std::string synchronous = Get(o, "synchronous", "");
  std::string seed = Get(o, "seed", "1");
  // Any value counts; Options gives "1" to a bare --keep.
  bool keep = o.count("keep") > 0;
  g_callgrindDir = Get(o, "callgrind", "");
  // The folder is made absolute before any profile path is built from it.
  if (!g_callgrindDir.empty()) {
    fs::create_directories(g_callgrindDir);
    g_callgrindDir = fs::absolute(g_callgrindDir).string();
  }

  std::string work = Get(o, "work", "");
  if (work.empty()) {
    // mkdtemp replaces the XXXXXX in place, which the writable data() of a std::string allows.
    std::string pattern = (fs::temp_directory_path() / "qorvena-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::cerr << "cannot make a work folder\n";
      return 1;
    }
    // A folder made here is removed at the end unless --keep is given; one given with --work is
    // never removed.
    work = pattern;
  }
  // Paths handed to children and to the fixture script are absolute from here on.
  fs::create_directories(work);
  work = fs::absolute(work).string();
  // Set in this process's environment, which every child inherits. Without it the variable is left
  // as it was.
  if (!synchronous.empty()) setenv("QORVENA_SQLITE_SYNCHRONOUS", synchronous.c_str(), 1);
  // The SQLite baselines always get an explicit mode, FULL unless --synchronous says otherwise.
  std::string sqliteSync = synchronous.empty() ? "FULL" : synchronous;

  std::string conninfo, serverLog;
  std::string fixture = work + "/pg";
  std::string fixtureScript = std::string(QORVENA_SOURCE_DIR) + "/scripts/pg_fixture.sh";
  bool pgStarted = false;
#ifndef QORVENA_BENCH_ODBC
  // Without ODBC support in the build, every pg entry is removed before any server is started.
  if (std::erase(dbs, "pg") > 0) std::cerr << "this build has no ODBC provider; leaving the PostgreSQL half out\n";
#endif
  if (std::find(dbs.begin(), dbs.end(), "pg") != dbs.end()) {
    std::fprintf(stderr, "starting PostgreSQL (scripts/pg_fixture.sh, scripts/pg.sh) in %s\n", fixture.c_str());
    // The paths are single-quoted for the shell.
    std::string cmd = "'" + fixtureScript + "' start '" + fixture + "'";
    // A nonzero exit of the start script drops pg from the list, so neither the loops nor the
    // summary include it.
    if (std::system(cmd.c_str()) != 0 || !(std::ifstream(fixture + "/conninfo") >> std::ws, true)) {
      std::cerr << "cannot start PostgreSQL; leaving the PostgreSQL half out\n";
      dbs.erase(std::remove(dbs.begin(), dbs.end(), "pg"), dbs.end());
    } else {
      pgStarted = true;
      // The first line of conninfo is the ODBC connection string used by every pg child and every
      // schema statement.
      std::getline(std::ifstream(fixture + "/conninfo"), conninfo);
      std::string cluster;
      std::getline(std::ifstream(fixture + "/cluster-dir"), cluster);
      // The server log the statement-counting children read.
      serverLog = cluster + "/server.log";
      std::ifstream pidFile(cluster + "/data/postmaster.pid");
      long pid = 0;
      // The first line of postmaster.pid is the server's pid; if it cannot be read, g_postmaster
      // stays 0 and no server time is measured.
      if (pidFile >> pid && pid > 0) g_postmaster = static_cast<pid_t>(pid);
      // The driver manager pools connections only when its odbcinst.ini says so.
      setenv("ODBCSYSINI", fixture.c_str(), 1);
    }
  }

  // Printed after the pg setup so that the folder is shown even if PostgreSQL was left out.
  std::fprintf(stderr, "work folder %s; SQLite synchronous=%s\n", work.c_str(), sqliteSync.c_str());
  // Installed only after the setup, so an interrupt before this point still ends the program at
  // once.
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  // Shared by the lambdas and the digest calls, so it holds the message of the last failing call.
  std::string error;
  // Drops and recreates a schema, so every tag starts from empty tables. A failure is only
  // printed; the measurement that follows then fails on its own.
  auto schema = [&](const std::string& name) {
    std::vector<std::string> sql = {"DROP SCHEMA IF EXISTS " + name + " CASCADE"};
    for (const std::string& s : EcmCreateStatements(SqlDialect::PostgreSQL, name)) sql.push_back(s);
    if (!OdbcExec(conninfo, sql, &error)) std::cerr << "cannot create the schema " << name << ": " << error << "\n";
  };
  // The server logs every statement only while statements are counted: logging costs the server time.
  auto logStatements = [&](bool on) {
    // ALTER SYSTEM writes to the cluster's settings, so logging is reset once counting is done.
    std::string set = on ? "ALTER SYSTEM SET log_statement = 'all'" : "ALTER SYSTEM RESET log_statement";
    if (!OdbcExec(conninfo, {set, "SELECT pg_reload_conf()"}, &error))
      std::cerr << "cannot switch the statement log: " << error << "\n";
    usleep(300000);  // the server reloads its settings after the call returns
  };
  // Runs are the outer loop, and each N, database and mode is measured once per run, so repeats of
  // one configuration are spread over the whole benchmark.
  for (int run = 1; run <= runs && !g_interrupted; ++run) {
    for (std::size_t n : ns) {
      if (g_interrupted) break;
      std::fprintf(stderr, "run %d of %d, N=%zu\n", run, runs, n);
      for (const std::string& db : dbs) {
        for (const std::string& mode : modes) {
          // An interrupt leaves the remaining measurements out; what was recorded is still
          // summarised.
          if (g_interrupted) break;
          // For example run 2, N=1000 and mode record give "r2n1000r".
          std::string tag = "r" + std::to_string(run) + "n" + std::to_string(n) + mode.substr(0, 1);
          std::string what = db + " N=" + std::to_string(n) + " " + mode;
          if (db == "sqlite") {
            // A fresh folder per measurement, removed afterwards unless --keep is given.
            std::string dir = work + "/sqlite-" + tag;
            fs::create_directories(dir);
            // Measured in that same folder just before the connector child, and stored with every
            // sample of this tag.
            double syncMicros = SyncLatencyMicros(dir);
            g_syncMicros.push_back(syncMicros);
            std::fprintf(stderr, "  disk sync latency %.0f us (median of 64)\n", syncMicros);
            // Creates a library file in the folder and returns its path. A failure to create it is
            // only printed, and the path is still returned.
            auto library = [&](const std::string& name) {
              std::string message;
              if (CreateSqliteLibrary(dir + "/" + name, kLibrary, &message) != CreateLibraryResult::Created)
                std::cerr << message << "\n";
              return ado::sqlite::LibraryPath(dir + "/" + name, kLibrary).string();
            };
            // The connector child writes into this library, and the baselines replay from it.
            std::string source = library("connector");
            Measured c = RunChild({"child-connector", "--server", "sqlite:" + dir + "/connector", "--user", "KOFAXREL",
                                   "--password", "", "--library", kLibrary, "--n", std::to_string(n), "--seed", seed,
                                   "--mode", mode, "--registry", dir + "/registry.json"});
            // Without a successful connector run there is nothing to replay, so this mode's
            // baselines are skipped.
            if (!Record(db, n, mode, "connector", c, syncMicros)) continue;
            std::uint64_t digestC = 0, rowsC = 0;
            // The connector's digest and row count are what each baseline must reproduce.
            SqliteTablesDigest(source, digestC, rowsC, &error);
            for (const std::string& b : baselines) {
              // Each baseline writes into its own library, named after the baseline.
              std::string target = library(b);
              Measured m = RunChild({"child-sqlite", "--source", source, "--target", target, "--use", b,
                                     "--synchronous", sqliteSync, "--mode", mode});
              if (!Record(db, n, mode, "baseline-" + b, m, syncMicros)) continue;
              std::uint64_t digest = 0, rows = 0;
              // A baseline's rows are only compared when its measurement succeeded.
              bool ok = SqliteTablesDigest(target, digest, rows, &error);
              CheckSame(what + " baseline-" + b, ok, digestC, rowsC, digest, rows, error);
            }
            if (!keep) fs::remove_all(dir);
          } else if (db == "pg") {
            // Schemas are named by kind and tag: C for the connector, K for kept, P for per
            // document, as in "Cr1n1000d".
            std::string source = "C" + tag;
            schema(source);
            // Server processor time is measured around pg children only, and the registry file is
            // new for each tag.
            Measured c = RunChildOnServer({"child-connector", "--server", "odbc:" + conninfo, "--user", "ecm",
                                           "--password", "ecm", "--library", source, "--n", std::to_string(n), "--seed",
                                           seed, "--mode", mode, "--registry", work + "/registry-" + tag + ".json"});
            if (!Record(db, n, mode, "connector", c)) continue;
            std::uint64_t digestC = 0, rowsC = 0;
            OdbcTablesDigest(conninfo, source, digestC, rowsC, &error);
            for (const std::string& b : baselines) {
              std::string target = (b == "kept" ? "K" : "P") + tag;
              schema(target);
              Measured m = RunChildOnServer({"child-odbc", "--conn", conninfo, "--source", source, "--target", target,
                                             "--use", b, "--mode", mode});
              // Unlike the SQLite branch, the target schema is dropped below whether or not the
              // baseline succeeded.
              if (Record(db, n, mode, "baseline-" + b, m)) {
                std::uint64_t digest = 0, rows = 0;
                bool ok = OdbcTablesDigest(conninfo, target, digest, rows, &error);
                CheckSame(what + " baseline-" + b, ok, digestC, rowsC, digest, rows, error);
              }
              if (!keep) OdbcExec(conninfo, {"DROP SCHEMA " + target + " CASCADE"}, nullptr);
            }
            if (!keep) OdbcExec(conninfo, {"DROP SCHEMA " + source + " CASCADE"}, nullptr);
          }
        }
      }
    }
    // Statements per document, from the server's statement log: the connector and the kept baseline, once per
    // run and commit mode, apart from the timed runs.
    if (pgStarted && counted > 0 && !g_interrupted && std::find(dbs.begin(), dbs.end(), "pg") != dbs.end()) {
      // Logging every statement slows the server, so it is on only for these extra runs and never
      // during the timed ones.
      logStatements(true);
      for (const std::string& mode : modes) {
        // "s" in place of the size keeps these schema names apart from the timed ones.
        std::string tag = "r" + std::to_string(run) + "s" + mode.substr(0, 1);
        std::string source = "C" + tag, target = "K" + tag;
        schema(source);
        schema(target);
        // Started with RunChild, so no server time is taken for these counting runs.
        Measured c = RunChild({"child-connector", "--server", "odbc:" + conninfo, "--user", "ecm", "--password", "ecm",
                               "--library", source, "--n", std::to_string(counted), "--seed", seed, "--mode", mode,
                               "--registry", work + "/registry-" + tag + ".json", "--statement-log", serverLog});
        // The kept baseline replays the counting connector's own schema.
        Measured k = RunChild({"child-odbc", "--conn", conninfo, "--source", source, "--target", target, "--use",
                               "kept", "--mode", mode, "--statement-log", serverLog});
        // Both variants are handled alike through a pointer to their Measured.
        for (auto [variant, m] : {std::pair{"connector", &c}, std::pair{"baseline-kept", &k}}) {
          // A negative count means the child could not count statements.
          if (!m->ok || m->result.statements < 0 || m->result.released == 0) {
            g_failures.push_back("pg " + mode + " " + variant + ": statements not counted " + m->result.failure);
            continue;
          }
          // For example 1500 statements for 300 documents give 5.00 per document.
          double perDocument = static_cast<double>(m->result.statements) / static_cast<double>(m->result.released);
          std::fprintf(stderr, "  pg     %-8s %-16s %.2f statements/doc (%zu documents)\n", mode.c_str(), variant,
                       perDocument, m->result.released);
          g_statements[mode + " " + variant].push_back(perDocument);
        }
        // Both schemas of the counting runs are dropped together unless --keep is given.
        if (!keep)
          OdbcExec(conninfo, {"DROP SCHEMA " + source + " CASCADE", "DROP SCHEMA " + target + " CASCADE"}, nullptr);
      }
      logStatements(false);
    }
  }
  // Reached after all runs, or after an interrupt, so a server started here is always asked to
  // stop.
  if (pgStarted) {
    std::string cmd = "'" + fixtureScript + "' stop '" + fixture + "'";
    if (std::system(cmd.c_str()) != 0) std::cerr << "stopping PostgreSQL failed\n";
  }
  // The summary covers whatever was measured, including after an interrupt.
  Summary(dbs, ns, modes, baselines);
  // Failures go to standard output after the summary, one line each.
  for (const std::string& f : g_failures) std::printf("FAILED: %s\n", f.c_str());
  if (!keep && !o.count("work")) fs::remove_all(work);
  // 0 only if no measurement, comparison or statement count failed.
  return g_failures.empty() ? 0 : 1;
}

}  // namespace

// A first argument starting with "child-" means this process was started by RunChild. Its options
// are read from index 2, so the kind itself is not parsed as an option.
int main(int argc, char** argv) {
  if (argc > 1 && std::strncmp(argv[1], "child-", 6) == 0) return ChildMain(argv[1], Options(argc, argv, 2));
  // Help is recognised only as the first argument.
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << "usage: release [--n 1000,10000] [--runs 3] [--db sqlite,pg] [--modes document,record]\n"
                 "               [--baselines perdoc,kept] [--count 300] [--synchronous FULL|NORMAL] [--seed S]\n"
                 "               [--work DIR] [--keep] [--callgrind DIR]\n";
    return 0;
  }
  // Everything from the first argument on is parent options; anything not starting with "--" that
  // is not a value is ignored.
  return ParentMain(Options(argc, argv, 1));
}
