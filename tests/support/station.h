// Release stations for tests: capture host processes with homes of their own, an invoice document class, batch
// files of invoices written document by document, and what the ECM tables hold afterwards, checked document by
// document (a document is known by its invoice number; its records share its key).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ado/sqlite/sqlite_file.h"

extern char** environ;

namespace station {

// Starts a program with its standard output and error going to files; -1 when it cannot be started.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit status, or 128 + the signal that ended it.
inline int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A text as a JSON string.
inline std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

inline constexpr char kClassName[] = "Invoice";
inline constexpr int kLinesPerDocument = 3;

// The invoice class: vendor, invoice number and date on the document, item and quantity per invoice line.
inline std::string InvoiceClassJson(const std::string& server, const std::string& library, const std::string& user,
                                    const std::string& password) {
  return std::string("{\n") + "  \"documentClass\": \"" + kClassName + "\",\n" +
         "  \"instanceName\": \"ECM export\",\n" + "  \"serverName\": " + JsonText(server) + ",\n" +
         "  \"userName\": " + JsonText(user) + ",\n" + "  \"password\": " + JsonText(password) + ",\n" +
         "  \"customProperties\": { \"serverAPILibrary\": " + JsonText(library) + " },\n" +
         "  \"indexFields\": [ \"VendorId\", \"InvoiceNumber\", \"InvoiceDate\",\n"
         "    { \"name\": \"ItemNumber\", \"table\": \"InvoiceLines\" }, { \"name\": \"Quantity\", \"table\": "
         "\"InvoiceLines\" } ],\n"
         "  \"links\": [\n"
         "    { \"source\": \"VendorId\", \"type\": \"indexField\", \"destination\": \"TPEC.PESID\" },\n"
         "    { \"source\": \"QORVENA01\", \"type\": \"textConstant\", \"destination\": \"TPEC.PERCD\" },\n"
         "    { \"source\": \"APINVOICE\", \"type\": \"textConstant\", \"destination\": \"TPEC.PEDWN\" },\n"
         "    { \"source\": \"GRP1\", \"type\": \"textConstant\", \"destination\": \"TPEC.PEPGN\" },\n"
         "    { \"source\": \"InvoiceDate\", \"type\": \"indexField\", \"destination\": \"TBHB.BHIND\" },\n"
         "    { \"source\": \"VendorId\", \"type\": \"indexField\", \"destination\": \"TBHB.BHSEN\" },\n"
         "    { \"source\": \"InvoiceNumber\", \"type\": \"indexField\", \"destination\": \"TBHB.BHINV\" },\n"
         "    { \"source\": \"ItemNumber\", \"type\": \"indexField\", \"destination\": \"TBLB.BLCIT\" },\n"
         "    { \"source\": \"Quantity\", \"type\": \"indexField\", \"destination\": \"TBLB.BLINQ\" }\n"
         "  ]\n}\n";
}

// "PREFIX-000042"
inline std::string InvoiceNumber(const std::string& prefix, std::size_t n) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%06zu", n);
  return prefix + "-" + digits;
}
// PREFIX-000001 to PREFIX-00000N, as WriteBatch numbers them.
inline std::vector<std::string> InvoiceNumbers(const std::string& prefix, std::size_t count) {
  std::vector<std::string> invoices;
  for (std::size_t n = 1; n <= count; ++n) invoices.push_back(InvoiceNumber(prefix, n));
  return invoices;
}
inline std::string ItemNumber(const std::string& invoice, int line) { return invoice + "/" + std::to_string(line); }

// A batch of `count` invoices PREFIX-000001 ..., each with three lines, written one document at a time.
inline bool WriteBatch(const std::filesystem::path& path, const std::string& prefix, std::size_t count) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "{\n  \"name\": " << JsonText("Batch " + prefix) << ",\n  \"documentClass\": \"" << kClassName
      << "\",\n  \"documents\": [\n";
  for (std::size_t n = 1; n <= count; ++n) {
    const std::string invoice = InvoiceNumber(prefix, n);
    out << "    {\"name\": \"" << invoice << "\", \"kofaxPdfFileName\": \"/release/" << invoice
        << ".pdf\", \"indexFields\": {\"VendorId\": \"V1001\", \"InvoiceNumber\": \"" << invoice
        << "\", \"InvoiceDate\": \"20240315\", \"InvoiceLines\": [";
    for (int line = 1; line <= kLinesPerDocument; ++line)
      out << (line > 1 ? ", " : "") << "{\"ItemNumber\": \"" << ItemNumber(invoice, line) << "\", \"Quantity\": \""
          << line << "\"}";
    out << "]}}" << (n < count ? "," : "") << "\n";
  }
  out << "  ]\n}\n";
  return static_cast<bool>(out.flush());
}

// What the four tables hold, column texts with CHAR padding removed.
struct Records {
  struct Header {
    std::string invoice, key;
  };
  struct Line {
    std::string invoice, key, item;
    int number;
  };
  std::vector<std::string> tpecKeys;
  std::vector<Header> tbhb, tbsb;
  std::vector<Line> tblb;
};

inline std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The records of an embedded library; `error` says why they could not be read.
inline Records ReadSqliteRecords(const std::filesystem::path& library, std::string& error) {
  using ado::sqlite::File;
  using ado::sqlite::FileStatement;
  Records r;
  std::string why;
  std::unique_ptr<File> db = File::Open(library, File::Access::ReadOnly, &why);
  if (!db) {
    error = "cannot open " + library.string() + ": " + why;
    return r;
  }
  auto query = [&](const char* sql, auto&& row) {
    FileStatement st(*db, sql);
    if (!st.ok()) {
      error = sql + std::string(": ") + st.Error();
      return;
    }
    auto text = [&](int c) { return Trim(st.Text(c)); };
    while (st.Step() == FileStatement::Result::Row) row(text, st);
  };
  query("SELECT PEGUI FROM TPEC", [&](auto& text, const FileStatement&) { r.tpecKeys.push_back(text(0)); });
  query("SELECT BHINV, BHGUI FROM TBHB", [&](auto& text, const FileStatement&) {
    r.tbhb.push_back({text(0), text(1)});
  });
  query("SELECT BSINV, BSGUI FROM TBSB", [&](auto& text, const FileStatement&) {
    r.tbsb.push_back({text(0), text(1)});
  });
  query("SELECT BLINV, BLGUI, BLCIT, BLOLN FROM TBLB", [&](auto& text, const FileStatement& st) {
    r.tblb.push_back({text(0), text(1), text(2), static_cast<int>(st.Integer(3))});
  });
  return r;
}

struct Verdict {
  std::vector<std::string> problems;  // documents missing, doubled or wrongly keyed
  std::size_t sharedKeys = 0;         // keys that two or more documents took
  std::size_t documentsOnSharedKeys = 0;
};

// Every invoice of `expected` must be in the tables exactly once: one TBHB and one TBSB record, its lines
// numbered 1..3 with its own items, all under one key; TPEC holds one record per document under that key.
// Nothing else may be there.
inline Verdict Check(const Records& r, const std::vector<std::string>& expected) {
  Verdict v;
  auto problem = [&](std::string text) {
    if (v.problems.size() < 20) v.problems.push_back(std::move(text));
  };
  std::map<std::string, std::vector<std::string>> headerKeys, shipmentKeys;
  std::map<std::string, std::vector<Records::Line>> lines;
  for (const auto& h : r.tbhb) headerKeys[h.invoice].push_back(h.key);
  for (const auto& s : r.tbsb) shipmentKeys[s.invoice].push_back(s.key);
  for (const auto& l : r.tblb) lines[l.invoice].push_back(l);
  std::map<std::string, std::size_t> documentsPerKey, tpecPerKey;
  for (const std::string& key : r.tpecKeys) ++tpecPerKey[key];

  std::set<std::string> known(expected.begin(), expected.end());
  for (const std::string& invoice : expected) {
    auto& h = headerKeys[invoice];
    auto& s = shipmentKeys[invoice];
    if (h.size() != 1 || s.size() != 1) {
      problem(invoice + ": " + std::to_string(h.size()) + " TBHB and " + std::to_string(s.size()) + " TBSB records");
      continue;
    }
    const std::string& key = h[0];
    ++documentsPerKey[key];
    if (s[0] != key) problem(invoice + ": TBSB keyed " + s[0] + ", TBHB " + key);
    auto& ls = lines[invoice];
    if (ls.size() != kLinesPerDocument) problem(invoice + ": " + std::to_string(ls.size()) + " lines");
    std::set<int> numbers;
    for (const auto& l : ls) {
      if (l.key != key) problem(invoice + ": a line keyed " + l.key + ", the header " + key);
      if (l.item != ItemNumber(invoice, l.number))
        problem(invoice + ": line " + std::to_string(l.number) + " holds " + l.item);
      numbers.insert(l.number);
    }
    if (numbers != std::set<int>{1, 2, 3}) problem(invoice + ": lines not numbered 1 to 3");
  }
  for (const auto& [invoice, keys] : headerKeys)
    if (!known.count(invoice) && !keys.empty()) problem("TBHB holds the unknown invoice " + invoice);
  for (const auto& [invoice, ls] : lines)
    if (!known.count(invoice) && !ls.empty()) problem("TBLB holds lines of the unknown invoice " + invoice);
  for (const auto& [key, documents] : documentsPerKey) {
    if (tpecPerKey[key] != documents)
      problem("key " + key + ": " + std::to_string(documents) + " documents, " + std::to_string(tpecPerKey[key]) +
              " TPEC records");
    if (documents > 1) {
      ++v.sharedKeys;
      v.documentsOnSharedKeys += documents;
    }
  }
  std::size_t tpecTotal = r.tpecKeys.size();
  if (tpecTotal != expected.size())
    problem("TPEC holds " + std::to_string(tpecTotal) + " records for " + std::to_string(expected.size()) +
            " documents");
  return v;
}

// Documents in the tables as they are grouped by key. A whole document is one TPEC, one TBHB and one TBSB record
// and its three lines, numbered 1 to 3 with its own items, all under one key and one invoice number; an invoice
// is under one key only.
struct Wholeness {
  std::size_t whole = 0;
  std::size_t partial = 0;            // keys under which a document is incomplete or mixed with another
  std::vector<std::string> problems;  // the first few, in words
};

inline Wholeness CheckWhole(const Records& r) {
  Wholeness w;
  struct Document {
    std::size_t tpec = 0;
    std::vector<std::string> headers, shipments;  // invoice numbers
    std::vector<Records::Line> lines;
  };
  std::map<std::string, Document> byKey;
  for (const std::string& key : r.tpecKeys) ++byKey[key].tpec;
  for (const auto& h : r.tbhb) byKey[h.key].headers.push_back(h.invoice);
  for (const auto& s : r.tbsb) byKey[s.key].shipments.push_back(s.invoice);
  for (const auto& l : r.tblb) byKey[l.key].lines.push_back(l);
  std::map<std::string, std::size_t> keysPerInvoice;
  for (const auto& [key, d] : byKey) {
    std::string invoice = d.headers.empty() ? std::string() : d.headers[0];
    bool ok = d.tpec == 1 && d.headers.size() == 1 && d.shipments.size() == 1 && d.shipments[0] == invoice &&
              d.lines.size() == kLinesPerDocument;
    std::set<int> numbers;
    for (const auto& l : d.lines) {
      ok = ok && l.invoice == invoice && l.item == ItemNumber(invoice, l.number);
      numbers.insert(l.number);
    }
    ok = ok && numbers == std::set<int>{1, 2, 3};
    if (!invoice.empty()) ++keysPerInvoice[invoice];
    if (ok) {
      ++w.whole;
      continue;
    }
    ++w.partial;
    if (w.problems.size() < 20)
      w.problems.push_back("key " + key + " (" + (invoice.empty() ? "no invoice header" : invoice) +
                           "): " + std::to_string(d.tpec) + " TPEC, " + std::to_string(d.headers.size()) + " TBHB, " +
                           std::to_string(d.shipments.size()) + " TBSB, " + std::to_string(d.lines.size()) + " lines");
  }
  for (const auto& [invoice, keys] : keysPerInvoice)
    if (keys > 1 && w.problems.size() < 20)
      w.problems.push_back(invoice + " is in the tables " + std::to_string(keys) + " times");
  return w;
}

#if defined(QORVENA_CAPTURE_HOST) && defined(QORVENA_MODULE)

// A capture host command of a station whose home is `home`; its output goes to HOME/LOG-out.txt and -err.txt.
inline pid_t StartHost(const std::filesystem::path& home, std::vector<std::string> args, const std::string& log) {
  std::vector<std::string> command = {QORVENA_CAPTURE_HOST, "--home", home.string(), "--registry",
                                      (home / "registry.json").string()};
  command.insert(command.end(), args.begin(), args.end());
  return Spawn(command, (home / (log + "-out.txt")).string(), (home / (log + "-err.txt")).string());
}
inline int RunHost(const std::filesystem::path& home, std::vector<std::string> args, const std::string& log) {
  pid_t pid = StartHost(home, std::move(args), log);
  return pid < 0 ? -1 : Wait(pid);
}
// What a command of the station said, for failure messages.
inline std::string Said(const std::filesystem::path& home, const std::string& log) {
  return ReadText(home / (log + "-out.txt")) + ReadText(home / (log + "-err.txt"));
}

// A station with the connector registered and the invoice class imported; "" or what went wrong.
inline std::string PrepareStation(const std::filesystem::path& home, const std::string& classJson) {
  std::filesystem::create_directories(home);
  if (RunHost(home, {"register", QORVENA_MODULE}, "register") != 0) return Said(home, "register");
  std::ofstream(home / "class.json") << classJson;
  if (RunHost(home, {"class-import", (home / "class.json").string()}, "import") != 0) return Said(home, "import");
  return {};
}

// Several stations, each releasing a batch of its own into one library at the same time.
struct Fleet {
  std::vector<std::filesystem::path> homes;
  std::vector<std::string> invoices;  // of every batch
  std::vector<int> statuses;          // each station's exit status
  std::string trouble;                // what went wrong setting them up

  Fleet(const std::filesystem::path& dir, int stations, std::size_t documents, const std::string& classJson) {
    for (int s = 0; s < stations; ++s) {
      std::filesystem::path home = dir / ("station" + std::to_string(s + 1));
      std::string prefix = "ST" + std::to_string(s + 1);
      if (std::string said = PrepareStation(home, classJson); !said.empty()) trouble += said;
      if (!WriteBatch(home / "batch.json", prefix, documents)) trouble += "cannot write the batch of " + prefix;
      for (std::string& invoice : InvoiceNumbers(prefix, documents)) invoices.push_back(std::move(invoice));
      homes.push_back(home);
    }
  }

  // Starts every station's release at once and waits for all of them.
  void ReleaseAtOnce() {
    std::vector<pid_t> pids;
    for (const auto& home : homes)
      pids.push_back(StartHost(home, {"release", (home / "batch.json").string(), "--quiet"}, "release"));
    for (pid_t pid : pids) statuses.push_back(pid < 0 ? -1 : Wait(pid));
  }
};

// Waits until the release whose output goes to HOME/LOG-out.txt has released a document (or `waitMs` passed).
inline bool WaitForAReleasedDocument(const std::filesystem::path& home, const std::string& log, int waitMs = 60000) {
  for (int waited = 0; waited < waitMs; waited += 5) {
    if (ReadText(home / (log + "-out.txt")).find(": released") != std::string::npos) return true;
    usleep(5000);
  }
  return false;
}

// Kills a station's release at a random moment of its batch, `kills` times over, each time with a new batch. The
// invoices of all batches, in `invoices`.
inline std::string KillReleasesAtRandom(const std::filesystem::path& home, int kills, std::size_t documents,
                                        unsigned seed, std::vector<std::string>& invoices) {
  std::string trouble;
  unsigned state = seed;
  for (int k = 0; k < kills; ++k) {
    std::string prefix = "K" + std::to_string(k + 1);
    std::filesystem::path batch = home / (prefix + ".json");
    if (!WriteBatch(batch, prefix, documents)) return "cannot write " + batch.string();
    for (std::string& invoice : InvoiceNumbers(prefix, documents)) invoices.push_back(std::move(invoice));
    pid_t pid = StartHost(home, {"release", batch.string()}, "kill");
    if (pid < 0) return "cannot start the release";
    // Into the batch, however long the host takes to start (a sanitizer build takes its time): once the first
    // document is reported released, 0 to 400 ms more.
    WaitForAReleasedDocument(home, "kill");
    state = state * 1103515245u + 12345u;
    usleep(((state >> 8) % 400) * 1000);
    kill(pid, SIGKILL);
    int status = Wait(pid);
    if (status != 128 + SIGKILL && status != 0)
      trouble +=
          "kill " + std::to_string(k + 1) + ": exit status " + std::to_string(status) + "\n" + Said(home, "kill");
  }
  return trouble;
}

// Releases a batch and kills the release at a random moment of it, `kills` times over, then releases the batch to
// its end; the exit status of that last release. `killedInTheMiddle` counts the kills that ended a release.
inline int KillThenReleaseToTheEnd(const std::filesystem::path& home, const std::filesystem::path& batch, int kills,
                                   unsigned seed, int& killedInTheMiddle) {
  unsigned state = seed;
  killedInTheMiddle = 0;
  for (int k = 0; k < kills; ++k) {
    pid_t pid = StartHost(home, {"release", batch.string()}, "kill");
    if (pid < 0) return -1;
    if (!WaitForAReleasedDocument(home, "kill")) break;
    state = state * 1103515245u + 12345u;
    usleep(((state >> 8) % 300) * 1000);
    kill(pid, SIGKILL);
    if (Wait(pid) == 128 + SIGKILL) ++killedInTheMiddle;
  }
  return RunHost(home, {"release", batch.string(), "--quiet"}, "last");
}

#endif

}  // namespace station
