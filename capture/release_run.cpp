/*
 * Runs one release of a batch file from start to end. It computes the batch's digest and the
 * documents' identities, finds or creates the batch in the OutcomeStore, locks it, and reads what
 * was released before. It then streams the documents through a BatchRelease and decides for each
 * one whether to skip it, hold it back, take it as found in the library, or hand it to the
 * connector. Each decision goes to the store, the optional CSV or JSON report and the terminal. A
 * Stop keeps the first reason to end early, and a first Ctrl-C or SIGTERM becomes such a stop. It
 * ends with a summary and an exit code.
 */
#include "capture/release_run.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <vector>

#include "capture/cli.h"
#include "capture/connector.h"
#include "capture/ecm_database.h"
#include "capture/release.h"
#include "capture/resolve.h"
#include "ecm/settings.h"
#include "platform/ado/library_name.h"
#include "platform/com/activation.h"
#include "platform/com/utf.h"

namespace capture {

namespace {

using Json = nlohmann::ordered_json;
using SteadyClock = std::chrono::steady_clock;

std::string U8(std::u16string_view s) { return Utf16ToUtf8(s); }

std::string Now() { return FormatTime(std::chrono::system_clock::now()); }

// ---- interrupts ----------------------------------------------------------------------------------------------

std::atomic<int> g_interrupts{0};

// Uses only an atomic increment, write and sigaction. fetch_add returns the earlier count, so only
// the first signal prints and resets the handlers.
extern "C" void OnInterrupt(int) {
  if (g_interrupts.fetch_add(1) > 0) return;
  static const char kText[] =
      "\ncapture-host: stopping once the document being released is done (Ctrl-C again stops at once)\n";
  // sizeof minus one leaves out the terminating NUL.
  ssize_t ignored = ::write(STDERR_FILENO, kText, sizeof kText - 1);
  (void)ignored;
  // The next interrupt ends the host at once: the document then in the connector's hands is rolled back whole.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(SIGINT, &fallback, nullptr);
  sigaction(SIGTERM, &fallback, nullptr);
}

// Ctrl-C and SIGTERM let the document being released finish, then stop the batch.
class InterruptHandling {
 public:
  // The counter is reset for each run, and the handlers in place before are saved so the
  // destructor can put them back.
  InterruptHandling() {
    g_interrupts = 0;
    struct sigaction handler {};
    handler.sa_handler = &OnInterrupt;
    sigemptyset(&handler.sa_mask);
    sigaction(SIGINT, &handler, &previousInt_);
    sigaction(SIGTERM, &handler, &previousTerm_);
  }
  ~InterruptHandling() {
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
  }
  InterruptHandling(const InterruptHandling&) = delete;
  InterruptHandling& operator=(const InterruptHandling&) = delete;
  // True once any SIGINT or SIGTERM has arrived since construction.
  static bool Requested() { return g_interrupts.load() > 0; }

 private:
  struct sigaction previousInt_ {
  }, previousTerm_{};
};

// ---- what identifies a document -------------------------------------------------------------------------------

std::uint64_t Mix(std::uint64_t a, std::uint64_t b) {
  // Folds a second digest into a first; the result depends on the order, so the batch content
  // digest changes when documents are reordered.
  return (a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2))) * 1099511628211ull;
}

// Byte-by-byte xor then multiply over the UTF-8 text; used only as the key for counting repeated
// names.
std::uint64_t TextDigest(std::string_view text) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

// A document is known by its name within its batch; a name given twice by its occurrence; a document without a
// name by its position ("#3").
class Identities {
 public:
  // Names "A", "B", "A" give "A", "B", "A (2)"; a third document without a name gives "#3". A
  // fresh Identities must see the documents in batch order, as both passes below do, so that
  // identities match between the fingerprint pass, the store and the release pass.
  std::string Of(const BatchDocument& document, std::size_t index) {
    if (document.name.empty()) return "#" + std::to_string(index + 1);
    std::string name = U8(document.name);
    int n = ++seen_[TextDigest(name)];
    return n == 1 ? name : name + " (" + std::to_string(n) + ")";
  }

 private:
  std::unordered_map<std::uint64_t, int> seen_;
};

// ---- the report file ------------------------------------------------------------------------------------------

std::string CsvField(std::string_view text) {
  // Quoted only when the text holds a comma, quote, CR or LF, with each quote doubled: a"b,c
  // becomes "a""b,c".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Every document's outcome as it is decided, so that a report of any batch is written with the memory of one
// document.
class ReportFile {
 public:
  bool Open(const std::string& path, const Json& batch, std::string* error) {
    path_ = path;
    // A path ending in ".json" gives JSON; any other gives CSV.
    json_ = path.size() >= 5 && path.compare(path.size() - 5, 5, ".json") == 0;
    file_.open(path, std::ios::binary | std::ios::trunc);
    if (!file_) {
      *error = "cannot write the report " + path + ": " + std::strerror(errno);
      return false;
    }
    if (json_) {
      // Invalid UTF-8 is replaced rather than thrown on. The closing brace and the whitespace
      // before it are cut so the documents array can be appended, and Close writes both closings.
      std::string head = batch.dump(2, ' ', false, Json::error_handler_t::replace);
      head.pop_back();  // the closing brace: the documents follow
      while (!head.empty() && (head.back() == '\n' || head.back() == ' ')) head.pop_back();
      file_ << head << ",\n  \"documents\": [";
    } else {
      // CRLF line ends throughout the CSV.
      file_ << "position,document,identity,outcome,time,report\r\n";
    }
    return true;
  }
  bool IsOpen() const { return file_.is_open(); }

  void Add(std::size_t position, const std::string& label, const std::string& identity, const std::string& outcome,
           const std::string& time, const std::vector<std::string>& reports) {
    // Without a report path nothing was opened, and every call is a no-op.
    if (!file_.is_open()) return;
    if (json_) {
      Json d;
      d["position"] = position;
      d["document"] = label;
      d["identity"] = identity;
      d["outcome"] = outcome;
      d["time"] = time;
      d["reports"] = reports;
      // One compact object per line; first_ decides whether a comma goes before it.
      file_ << (first_ ? "\n    " : ",\n    ") << d.dump(-1, ' ', false, Json::error_handler_t::replace);
      first_ = false;
    } else {
      std::string report;
      // Several reports become one newline-separated field, which CsvField then quotes.
      for (const std::string& r : reports) report += (report.empty() ? "" : "\n") + r;
      file_ << position << "," << CsvField(label) << "," << CsvField(identity) << "," << outcome << ","
            << CsvField(time) << "," << CsvField(report) << "\r\n";
    }
  }

  bool Close(std::string* error) {
    if (!file_.is_open()) return true;
    // An empty array closes on the same line as its "[".
    if (json_) file_ << (first_ ? "]\n}\n" : "\n  ]\n}\n");
    file_.flush();
    // The stream state after flushing reflects any failed write since Open.
    bool ok = static_cast<bool>(file_);
    file_.close();
    if (!ok) *error = "the report " + path_ + " could not be written completely";
    return ok;
  }

 private:
  std::string path_;
  std::ofstream file_;
  bool json_ = false;
  bool first_ = true;
};

// ---- the terminal ---------------------------------------------------------------------------------------------

std::string Duration(double seconds) {
  // Rounded to whole seconds: 75 gives "1:15" and 3725.4 gives "1:02:05".
  long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

// One line on the terminal: where the batch stands, how fast it goes, how long it will take, what failed.
class ProgressLine {
 public:
  ProgressLine(std::ostream& err, bool draw, std::size_t total) : err_(err), draw_(draw), total_(total) {}
  void Show(std::size_t position, std::size_t done, std::size_t failed, const std::string& label) {
    if (!draw_) return;
    auto now = SteadyClock::now();
    // The clock restarts when nothing has been handed over yet, so the rate counts only this run's
    // documents, not the ones skipped.
    if (done == 0) started_ = now;
    // Redrawn at most every 100 ms.
    if (shown_ && now - lastShown_ < std::chrono::milliseconds(100)) return;
    lastShown_ = now;
    shown_ = true;
    double seconds = std::chrono::duration<double>(now - started_).count();
    std::string line = "[" + std::to_string(position) + "/" + std::to_string(total_) + "] " +
                       std::to_string(total_ ? position * 100 / total_ : 100) + "%";
    // Example: 50 done in 10 s is 5 docs/s; with total 1000 at position 100, 900 / 5 = 180 s,
    // shown as "3:00 left".
    if (done > 0 && seconds > 0.2) {
      double rate = static_cast<double>(done) / seconds;
      char text[32];
      std::snprintf(text, sizeof text, "%.0f", rate);
      line +=
          std::string("  ") + text + " docs/s  " + Duration(static_cast<double>(total_ - position) / rate) + " left";
    }
    line += "  " + std::to_string(failed) + " failed  " + label;
    if (line.size() > 110) line.resize(110);
    // Carriage return and erase-line redraw in place, and the line is cut to 110 characters so it
    // does not wrap.
    err_ << "\r\033[K" << line << std::flush;
  }
  void Clear() {
    // Called before anything else is printed so output does not mix with the progress line.
    if (draw_ && shown_) err_ << "\r\033[K" << std::flush;
  }

 private:
  std::ostream& err_;
  bool draw_;
  std::size_t total_;
  bool shown_ = false;
  SteadyClock::time_point started_ = SteadyClock::now(), lastShown_;
};

// What the connector did with the document just released.
class LastOutcome final : public ReleaseObserver {
 public:
  // Copied because with keepOutcomes false the release drops the outcome once the observer has
  // seen it.
  void DocumentDone(const DocumentOutcome& outcome, std::size_t) override { outcome_ = outcome; }
  const DocumentOutcome& Outcome() const { return outcome_; }
  // Reset before each Release so a document the connector never got reads as a default, unreleased
  // outcome.
  void Reset() { outcome_ = DocumentOutcome(); }

 private:
  DocumentOutcome outcome_;
};

// The reports of a failed document: what the connector sent to the release module, else what it logged as an
// error, else what went wrong on the host's side.
std::vector<std::string> FailureReports(const DocumentOutcome& d) {
  std::vector<std::string> reports;
  for (const auto& m : d.messages) reports.push_back(PrintableText(m));
  // Logged entries are used only when no message was sent, and only those with a non-zero err1.
  if (reports.empty())
    for (const auto& e : d.log)
      if (e.err1 != 0) reports.push_back(PrintableText(e.message));
  if (!d.hostFailure.empty()) reports.push_back(d.hostFailure);
  // There is always at least one report, which the failure path relies on when it takes
  // reports.front().
  if (reports.empty()) reports.push_back("(the connector sent no message; see the error log)");
  return reports;
}

std::string FirstLine(const std::string& text) {
  // The whole text when it has no newline; a trailing CR is dropped.
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void PrintDocument(std::ostream& out, std::size_t position, std::size_t total, const std::string& label,
                   const std::string& outcome, const std::vector<std::string>& lines) {
  out << "  [" << position << "/" << total << "] " << label << ": " << outcome << "\n";
  for (const std::string& text : lines) {
    // Continuation lines of a multi-line report get the same eight-space indent, and CRs are
    // dropped.
    std::string indented = "        ";
    for (char c : text) {
      if (c == '\r') continue;
      indented += c;
      if (c == '\n') indented += "        ";
    }
    out << indented << "\n";
  }
  out << std::flush;
}

// ---- an interrupted document in the library -------------------------------------------------------------------

// Whether the invoice of a document that a host died with is in the library, judged by its invoice number (and its
// sender, when mapped): a document committed whole is in the tables whole or not at all, so its invoice header
// tells. Nothing when the host cannot tell: the class commits record by record, maps no invoice number, or the
// library cannot be asked; `why` then says so.
std::optional<bool> InvoiceInLibrary(const DocumentClass& c, const Batch& header, const BatchDocument& document,
                                     std::size_t index, std::string* why) {
  std::u16string modeText, library;
  // Commit mode and library come from the class's custom properties; the last match of each name
  // wins.
  for (const PropertyDef& p : c.customProperties) {
    if (p.name == kCommitModeProperty) modeText = p.value;
    if (p.name == kLibraryProperty) library = p.value;
  }
  CommitMode mode = CommitMode::Document;
  // Only a mode that parses as whole-document commits lets the invoice header stand for the whole
  // document.
  if (!ParseCommitMode(modeText, mode) || mode != CommitMode::Document) {
    *why = "the class commits record by record, so part of the document may be in the library";
    return std::nullopt;
  }
  if (!ado::IsValidLibraryName(library)) {
    *why = "the class names no valid library";
    return std::nullopt;
  }
  std::u16string invoice, sender;
  // The first resolved value for each destination is used; the sender is optional.
  for (const DocumentValue& v : ResolveLinks(c, header, document, index)) {
    if (v.destination == u"TBHB.BHINV" && invoice.empty()) invoice = v.value;
    if (v.destination == u"TPEC.PESID" && sender.empty()) sender = v.value;
  }
  // Text with an embedded NUL is treated as unusable, like a missing invoice number.
  if (invoice.empty() || invoice.find(u'\0') != std::u16string::npos || sender.find(u'\0') != std::u16string::npos) {
    *why = "the document has no invoice number (TBHB.BHINV) to look for";
    return std::nullopt;
  }
  // Counts header rows with that invoice number, narrowed by sender in BHSID when one is mapped.
  std::string sql = "SELECT COUNT(*) FROM " + U8(library) + ".TBHB WHERE BHINV = " + SqlTextLiteral(U8(invoice));
  if (!sender.empty()) sql += " AND BHSID = " + SqlTextLiteral(U8(sender));
  EcmDatabase db;
  std::string error;
  std::optional<long long> count;
  if (!db.Open(U8(c.serverName), U8(c.userName), U8(c.password), &error) || !db.Query(
                                                                                sql, nullptr,
                                                                                [&](const FieldValues& row) {
                                                                                  // Reads the first column of the first row; a missing
                                                                                  // or null value leaves count empty, which is
                                                                                  // reported below as no answer.
                                                                                  if (!row.empty() && row[0])
                                                                                    count = std::atoll(row[0]->c_str());
                                                                                  return false;
                                                                                },
                                                                                &error)) {
    *why = "the library could not be asked: " + error;
    return std::nullopt;
  }
  if (!count) {
    *why = "the library gave no answer";
    return std::nullopt;
  }
  // Any matching header row counts as the document being in the library.
  return *count > 0;
}

// ---- why a release stopped ------------------------------------------------------------------------------------

struct Stop {
  // Only the first reason is kept: each assignment below checks for None, except the Interrupt
  // check at the top, which follows the same test.
  enum Kind { None, Interrupt, Outage, LogFailure, StoreFailure, NoConnector, BatchChanged } kind = None;
  std::string text;
};

struct Cause {
  std::string firstLine;
  std::size_t count = 0;
  // Failures grouped by the first line of their first report, in the order first seen.
  std::vector<std::string> labels;  // the first few
};

// Caps the labels listed for each cause and for documents changed since their release.
constexpr std::size_t kLabelsPerCause = 8;

// Count(1, "document", "documents") gives "1 document".
std::string Count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int ReleaseBatchFile(const DocumentClass& c, const BatchReader& reader, OutcomeStore& store, const LogFile& errorLog,
                     const LogFile& messageLog, const ReleaseSettings& settings, std::ostream& out, std::ostream& err) {
  const Batch& header = reader.Header();
  const std::size_t total = reader.DocumentCount();
  std::string error;

  // Which batch this is, and what the store knows of its documents.
  std::uint64_t content = reader.HeaderDigest();
  // The content digest folds in every document in order, so any edit, addition or reordering gives
  // a new one.
  for (std::size_t i = 0; i < total; ++i) content = Mix(content, reader.DocumentDigest(i));
  // The header digest is mixed into each fingerprint, so a header edit changes every document's
  // fingerprint.
  auto fingerprintOf = [&](std::size_t index) { return Mix(reader.HeaderDigest(), reader.DocumentDigest(index)); };
  std::map<std::string, std::uint64_t> fingerprints;  // only asked for a batch without a name
  // This is a full extra read of the batch, made only when the batch has no name, the only case in
  // which FindBatch uses fingerprints.
  if (header.name.empty()) {
    Identities ids;
    if (!reader.ForEachDocument(
            [&](std::size_t index, const BatchDocument& d) { fingerprints[ids.Of(d, index)] = fingerprintOf(index); },
            &error)) {
      err << "capture-host: " << error << "\n";
      return kExitFailed;
    }
  }
  std::string file = header.file;
  std::error_code ec;
  // Made absolute so the same file named from another directory matches the stored path; standard
  // input keeps its label.
  if (header.file != "(standard input)") file = std::filesystem::absolute(header.file, ec).string();
  std::optional<BatchRecord> known = store.FindBatch(U8(c.name), U8(header.name), file, content, fingerprints, &error);
  // nullopt also means a new batch, so a non-empty error is the only failure signal.
  if (!error.empty()) {
    err << "capture-host: " << error << "\n";
    return kExitFailed;
  }
  // A known batch keeps its id; every other field takes this release's values.
  BatchRecord batch = known ? *known : BatchRecord{};
  batch.documentClass = U8(c.name);
  batch.name = U8(header.name);
  batch.file = file;
  batch.content = content;
  batch.documents = total;
  // A new batch is inserted first because the lock file is named by its id.
  if (batch.id == 0 && (batch.id = store.SaveBatch(batch, &error)) == 0) {
    err << "capture-host: " << error << "\n";
    return kExitFailed;
  }
  // Locked before the documents' outcomes are read, so no other host changes them while this run
  // decides on them.
  if (!store.LockBatch(batch.id, &error)) {
    err << "capture-host: batch " << batch.id << (batch.name.empty() ? "" : " '" + batch.name + "'") << ": " << error
        << "\n";
    return kExitFailed;
  }
  std::map<std::string, DocumentRecord> before;
  // SaveBatch returns 0 on failure. For a new batch this update only moves last_release; for a
  // known one it stores the current file, content and count.
  if (!store.SaveBatch(batch, &error) || !store.Documents(batch.id, before, &error)) {
    err << "capture-host: " << error << "\n";
    return kExitFailed;
  }

  ReportFile report;
  if (!settings.reportPath.empty()) {
    Json head;
    head["batch"] = batch.id;
    head["name"] = batch.name;
    head["class"] = batch.documentClass;
    head["file"] = batch.file;
    head["started"] = Now();
    // A report path that cannot be written counts as bad input, not a failed release.
    if (!report.Open(settings.reportPath, head, &error)) {
      err << "capture-host: " << error << "\n";
      return kExitBadInput;
    }
  }

  // The connector lives in this apartment for the whole batch.
  ScopedApartment apartment;
  CComPtr<IKfxReleaseScript> script;
  if (FAILED(CreateReleaseScript(c.connectorProgId, &script, &error))) {
    err << "capture-host: " << error << "\n";
    return kExitFailed;
  }
  std::size_t releasedBefore = 0;
  // Counts the documents the store already shows as released.
  for (const auto& [identity, d] : before) releasedBefore += d.state == DocumentState::Released;
  out << "Releasing " << Count(total, "document", "documents") << " of the class '" << U8(c.name) << "' from "
      << header.file << " (batch " << batch.id << (known ? ", released before" : "") << ")";
  if (releasedBefore > 0 && !settings.again) out << "; " << releasedBefore << " released before are left out";
  out << "\n" << std::flush;

  InterruptHandling interrupts;
  LastOutcome last;
  // keepOutcomes is false: LastOutcome keeps only the latest document's outcome, so memory stays
  // flat however long the batch.
  ReleaseOptions options{&errorLog, &messageLog, &last, false};
  ProgressLine progress(err, settings.terminal, total);
  Identities identities;
  Stop stop;
  // Every document ends in exactly one of these counters; the `done` counter tracks connector
  // handovers for the progress rate.
  std::size_t releasedNow = 0, skipped = 0, failed = 0, heldBack = 0, notReleased = 0, foundInLibrary = 0, done = 0;
  std::vector<std::string> changedSince;  // released before with other values
  std::vector<Cause> causes;
  std::string lastCause;
  std::size_t inARow = 0;
  std::string readError;
  bool read = false;
  {
    // Scoped so that Finish, and with it CloseScript, runs before the script is released below.
    BatchRelease release(c, header, total, script, options);
    read = reader.ForEachDocument(
        [&](std::size_t index, const BatchDocument& document) {
          const std::size_t position = index + 1;
          // Called for every document, skipped ones included, so duplicate-name numbering stays
          // the same as in the fingerprint pass.
          const std::string identity = identities.Of(document, index);
          const std::string label = PrintableText(DocumentLabel(document, position));
          const std::uint64_t fingerprint = fingerprintOf(index);
          auto was = before.find(identity);
          const DocumentRecord* previous = was == before.end() ? nullptr : &was->second;
          // Once stopped, each later document is only counted and listed as not released.
          if (InterruptHandling::Requested() && stop.kind == Stop::None) stop = {Stop::Interrupt, {}};
          if (stop.kind != Stop::None) {
            ++notReleased;
            report.Add(position, label, identity, "not released", "", {});
            return;
          }
          // Skipped unless --again; a released document whose fingerprint differs is listed in the
          // summary, not sent again.
          if (previous && previous->state == DocumentState::Released && !settings.again) {
            ++skipped;
            if (previous->fingerprint != fingerprint) changedSince.push_back(label);
            report.Add(position, label, identity, "released before", previous->time, {});
            return;
          }
          DocumentRecord record;
          record.identity = identity;
          record.position = position;
          record.label = label;
          record.fingerprint = fingerprint;
          // Carried over because Record replaces the whole row.
          record.attempts = previous ? previous->attempts : 0;
          if (previous && previous->state == DocumentState::Releasing && !settings.again) {
            // A host died while the connector had this document: it is in the library whole or not at all.
            std::string why;
            // --retry-interrupted skips the library check and treats the document as absent, so it
            // is handed over again.
            std::optional<bool> inLibrary = settings.retryInterrupted
                                                ? std::optional<bool>(false)
                                                : InvoiceInLibrary(c, header, document, index, &why);
            // When the host cannot tell, the document is held back and printed even in quiet mode,
            // since someone must check the library.
            if (!inLibrary) {
              ++heldBack;
              progress.Clear();
              PrintDocument(out, position, total, label, "interrupted, not released again",
                            {"A capture host stopped on " + previous->time +
                                 " while the connector had this document; " + why + ".",
                             "Look for it in the library (capture-host ecm-show --class " + U8(c.name) +
                                 " --where BHINV=...), then release the batch with --retry-interrupted if it is not "
                                 "there."});
              report.Add(position, label, identity, "interrupted", previous->time, {why});
              return;
            }
            if (*inLibrary) {
              record.state = DocumentState::Released;
              record.time = Now();
              record.reports = "found in the library after an interruption";
              // Recorded durably without calling the connector; a store failure stops the batch,
              // but this document still counts as found.
              if (!store.Record(batch.id, record, &error)) stop = {Stop::StoreFailure, error};
              ++foundInLibrary;
              progress.Clear();
              if (!settings.quiet)
                PrintDocument(out, position, total, label, "released (found in the library after an interruption)", {});
              report.Add(position, label, identity, "released", record.time, {record.reports});
              return;
            }
          }

          // Marked before the connector gets it, so that a host that dies now leaves it interrupted, not lost.
          record.state = DocumentState::Releasing;
          record.time = Now();
          // attempts counts every handover, this one included.
          ++record.attempts;
          // A durable write: if the mark cannot be stored, the document is not handed over at all.
          if (!store.Record(batch.id, record, &error)) {
            stop = {Stop::StoreFailure, error};
            ++notReleased;
            report.Add(position, label, identity, "not released", "", {});
            return;
          }
          progress.Show(position, done, failed, label);
          last.Reset();
          // The explicit index keeps positions right even though skipped documents never reach the
          // release.
          release.Release(document, index);
          const DocumentOutcome& outcome = last.Outcome();
          ++done;
          // Only the first handover can show an open failure; the durable mark is set back to not
          // released, since the connector never got the document.
          if (!release.OpenFailure().empty()) {
            // The connector never got the document.
            record.state = DocumentState::NotReleased;
            store.Record(batch.id, record, &error);
            progress.Clear();
            err << "capture-host: the connector did not start: " << release.OpenFailure() << "\n";
            stop = {Stop::NoConnector, release.OpenFailure()};
            ++notReleased;
            report.Add(position, label, identity, "not released", "", {});
            return;
          }
          std::vector<std::string> reports = outcome.released ? std::vector<std::string>() : FailureReports(outcome);
          record.state = outcome.released ? DocumentState::Released : DocumentState::Failed;
          record.time = Now();
          record.reports.clear();
          // Several reports are stored joined by blank lines.
          for (const std::string& r : reports) record.reports += (record.reports.empty() ? "" : "\n\n") + r;
          // Reaches the disk with the next document's durable mark (or when the store closes): lost with the
          // machine before then, the document is found interrupted and looked for in the library. One sync a
          // document instead of two.
          if (!store.Record(batch.id, record, &error, /*durable=*/false)) stop = {Stop::StoreFailure, error};
          progress.Clear();
          if (outcome.released) {
            ++releasedNow;
            inARow = 0;
            lastCause.clear();
            if (!settings.quiet) PrintDocument(out, position, total, label, "released", {});
          } else {
            ++failed;
            PrintDocument(out, position, total, label, "NOT released", reports);
            // Failures are grouped by the first line of the first report.
            const std::string first = FirstLine(reports.front());
            auto cause =
                std::find_if(causes.begin(), causes.end(), [&](const Cause& k) { return k.firstLine == first; });
            if (cause == causes.end()) cause = causes.insert(causes.end(), Cause{first, 0, {}});
            ++cause->count;
            if (cause->labels.size() < kLabelsPerCause) cause->labels.push_back(label);
            // Documents failing one after the other with the very same report: the database is gone, the disk
            // is full, the sign-on is refused. The rest of the batch is left for when the cause is mended.
            inARow = reports.front() == lastCause ? inARow + 1 : 1;
            lastCause = reports.front();
            if (settings.stopAfter > 0 && inARow >= settings.stopAfter && stop.kind == Stop::None)
              stop = {Stop::Outage, FirstLine(lastCause)};
          }
          report.Add(position, label, identity, outcome.released ? "released" : "failed", record.time, reports);
          // A log that cannot be written stops the batch after this document.
          if (!outcome.logFailure.empty() && stop.kind == Stop::None) {
            err << "capture-host: " << outcome.logFailure << "\n";
            stop = {Stop::LogFailure, outcome.logFailure};
          }
          // Checked again after the document, so the stop comes as soon as the current document is
          // done.
          if (InterruptHandling::Requested() && stop.kind == Stop::None) stop = {Stop::Interrupt, {}};
          if (stop.kind == Stop::None) progress.Show(position, done, failed, label);
        },
        &readError,
        // Once stopped, the rest of the batch is read only to list it in the report.
        [&] { return stop.kind != Stop::None && !report.IsOpen(); });
    // A read that failed while nothing else had stopped the batch becomes its stop reason, with
    // the reader's text.
    if (!read && stop.kind == Stop::None) stop = {Stop::BatchChanged, readError};
    // The documents came from the first read; the file is only checked for changes afterwards.
    if (read && !reader.FileUnchanged())
      err << "capture-host: warning: " << header.file
          << " was replaced or written to while it was released; its documents were released as they were when it "
             "was read\n";
    ReleaseReport r = release.Finish();
    if (!r.closeFailure.empty()) err << "capture-host: the connector did not close: " << r.closeFailure << "\n";
    if (!r.logWriteFailure.empty() && stop.kind != Stop::LogFailure)
      err << "capture-host: " << r.logWriteFailure << "\n";
  }
  // The last reference goes before CoFreeUnusedLibraries so the connector's module can be
  // unloaded.
  script.Release();
  CoFreeUnusedLibraries();  // the connector's module goes once nothing of it is in use
  progress.Clear();
  // Recomputed because the read may end early once stopped: with 100 documents, 40 released, 5
  // failed and nothing else, 55 are not released.
  if (stop.kind != Stop::None) notReleased = total - releasedNow - skipped - failed - heldBack - foundInLibrary;
  if (!report.Close(&error)) err << "capture-host: " << error << "\n";

  // The summary.
  out << "Released " << releasedNow + foundInLibrary << " of " << Count(total, "document", "documents");
  if (skipped > 0) out << "; " << skipped << " released before";
  if (failed > 0) out << "; " << failed << " failed";
  if (heldBack > 0) out << "; " << heldBack << " interrupted, not released again";
  if (notReleased > 0) out << "; " << notReleased << " not released";
  out << ". Error log: " << errorLog.Path() << "\n";
  if (!changedSince.empty()) {
    out << Count(changedSince.size(), "document was", "documents were")
        << " released before with other values than the batch has now, and not released again:";
    // At most kLabelsPerCause labels are listed, then ", ...".
    for (std::size_t i = 0; i < changedSince.size() && i < kLabelsPerCause; ++i)
      out << (i ? ", " : " ") << changedSince[i];
    if (changedSince.size() > kLabelsPerCause) out << ", ...";
    out << " (--again releases every document of the batch anew)\n";
  }
  if (!causes.empty()) {
    out << "Failures by cause:\n";
    for (const Cause& k : causes) {
      out << "  " << k.count << " x " << k.firstLine << "\n     ";
      for (std::size_t i = 0; i < k.labels.size(); ++i) out << (i ? ", " : " ") << k.labels[i];
      if (k.count > k.labels.size()) out << ", ...";
      out << "\n";
    }
  }
  // The command to repeat, when the settings give one, or else a generic phrase.
  const std::string again = settings.command.empty() ? "release the batch again" : settings.command;
  switch (stop.kind) {
    case Stop::None: break;
    case Stop::Interrupt:
      out << "Stopped on request. " << again << " releases the documents that are not released yet.\n";
      break;
    case Stop::Outage:
      out << "Stopped after " << settings.stopAfter << " documents in a row failed for the same cause (" << stop.text
          << "): the rest of the batch was not tried. When the cause is mended, " << again
          << " releases the documents that are not released yet.\n";
      break;
    case Stop::LogFailure:
      out << "Stopped: the error log cannot be written (" << stop.text << "). Make room for it, then " << again
          << ".\n";
      break;
    case Stop::StoreFailure:
      out << "Stopped: the outcome of a document cannot be recorded (" << stop.text
          << "). Make room for the batch store, then " << again << ".\n";
      break;
    case Stop::NoConnector: out << "Stopped: the connector did not start.\n"; break;
    case Stop::BatchChanged: out << "Stopped: " << stop.text << ".\n"; break;
  }
  // Interrupt and Outage leave a batch that can simply be run again, so they get their own exit
  // code. Any other stop, failure, held-back or unreleased document counts as failed.
  if (stop.kind == Stop::Interrupt || stop.kind == Stop::Outage) return kExitNotFinished;
  bool all = stop.kind == Stop::None && failed == 0 && heldBack == 0 && notReleased == 0;
  return all ? kExitOk : kExitFailed;
}

}  // namespace capture
