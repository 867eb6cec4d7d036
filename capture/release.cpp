/*
 * Drives an export connector through one batch. A BatchRelease keeps a State holding copies of the
 * class, the batch's own members, the script and the options. The first Release (or Finish, if no
 * document came) puts that document's data and calls OpenScript; each Release then puts its data
 * and calls ReleaseDoc, and Finish calls CloseScript, detaches the Recorder and hands back the
 * report. The Recorder is shared with every release-data object, so whatever the connector logs or
 * sends lands in the current document's outcome or the session log, and in the optional log files.
 * Each connector call goes through Guarded.
 */
#include "capture/release.h"

#include <exception>
#include <memory>

#include "capture/connector.h"
#include "capture/host_objects.h"
#include "capture/resolve.h"
#include "platform/com/utf.h"

namespace capture {

namespace {

// Collects what the connector reports. Once the release is over it is detached, so a connector that keeps
// a document's data and reports later reaches nothing that is gone.
class Recorder final : public ReleaseEvents {
 public:
  // The report is held by pointer so that Detach can cut it off while release-data objects still
  // hold this recorder.
  Recorder(ReleaseReport& report, const ReleaseOptions& options, std::string batchContext)
      : report_(&report), options_(options), batchContext_(std::move(batchContext)) {}

  // Release sets the outcome just before putting the data and clears it after ReleaseDoc, so
  // entries made between documents count as session entries.
  void SetDocument(DocumentOutcome* outcome) { current_ = outcome; }
  // Afterwards LogError and SendMessage return at once, because the report they would reach is
  // moved out and its State destroyed.
  void Detach() {
    report_ = nullptr;
    current_ = nullptr;
  }

  // The entry goes to the error log file first; a write failure is noted but the entry is still
  // kept in memory, with the current document or else in the session log.
  void LogError(LONG err1, LONG err2, LONG err3, std::u16string_view message, std::u16string_view module,
                LONG line) override {
    if (!report_) return;
    LogEntry entry{std::chrono::system_clock::now(), err1, err2, err3, std::u16string(message),
                   std::u16string(module),           line};
    if (options_.errorLog) {
      std::string failure;
      if (!options_.errorLog->Append(FormatLogEntry(entry, Context()), &failure)) NoteLogFailure(failure);
    }
    (current_ ? current_->log : report_->sessionLog).push_back(std::move(entry));
  }

  // A message sent while no document is current is written only to the message log file, not kept.
  void SendMessage(std::u16string_view message, LONG errorNumber, LONG infoRet) override {
    if (!report_) return;
    MessageEntry entry{std::chrono::system_clock::now(), std::u16string(message), errorNumber, infoRet};
    if (options_.messageLog) {
      std::string failure;
      if (!options_.messageLog->Append(FormatMessageEntry(entry, Context()), &failure)) NoteLogFailure(failure);
    }
    if (current_) current_->messages.push_back(std::u16string(message));
  }

 private:
  // Only the first failure is kept in the report and in each document; callers have already
  // checked report_.
  void NoteLogFailure(const std::string& failure) {
    if (report_->logWriteFailure.empty()) report_->logWriteFailure = failure;
    if (current_ && current_->logFailure.empty()) current_->logFailure = failure;
  }

  // E.g. "[Invoices / March] document 3 (label)"; outside a document, just the batch part.
  std::string Context() const {
    if (!current_) return batchContext_;
    return batchContext_ + " document " + std::to_string(current_->position) + " (" + Utf16ToUtf8(current_->label) +
           ")";
  }

  ReleaseReport* report_;
  ReleaseOptions options_;
  std::string batchContext_;
  DocumentOutcome* current_ = nullptr;
};

// A failed HRESULT takes precedence; otherwise the text gives the connector's own return value,
// e.g. "OpenScript returned " and the number.
std::string CallFailure(const char* operation, HRESULT hr, LONG ret) {
  if (hr != S_OK) return std::string(operation) + " failed: " + HResultText(hr);
  return std::string(operation) + " returned " + std::to_string(ret);
}

}  // namespace

bool ReleaseReport::AllReleased() const {
  // With no failure text, zero documents in a zero-document batch counts as all released.
  return openFailure.empty() && closeFailure.empty() && readFailure.empty() && released == total;
}

// A connector must not take the host down: anything it throws fails the call it came from.
template <class Call>
HRESULT Guarded(Call&& call) {
  // Only C++ exceptions are caught; any of them becomes E_UNEXPECTED for the call it came from.
  try {
    return call();
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// The whole state sits behind a pointer that Finish resets, which is how the object marks itself
// done.
struct BatchRelease::State {
  DocumentClass documentClass;
  Batch batch;  // the batch's own members
  CComPtr<IKfxReleaseScript> script;
  ReleaseOptions options;
  ReleaseReport report;
  std::shared_ptr<Recorder> recorder;
  // Drives the one-argument Release: after Release(document, 4) it is 5, so the next one-argument
  // call uses index 5, position 6.
  std::size_t position = 0;  // the place after the last document handed over
  bool opened = false;       // OpenScript has been called
  bool started = false;      // ... and succeeded

  // Only the batch's own members are copied, not its documents, so no document is kept beyond its
  // Release.
  State(const DocumentClass& c, const Batch& b, IKfxReleaseScript* s, const ReleaseOptions& o)
      : documentClass(c), script(s), options(o) {
    batch.file = b.file;
    batch.name = b.name;
    batch.batchClass = b.batchClass;
    batch.documentClass = b.documentClass;
    batch.batchFields = b.batchFields;
    batch.values = b.values;
  }

  void Open(IReleaseData* first) {
    // Set first so OpenScript is tried at most once, even when it fails.
    opened = true;
    if (!script) {
      report.openFailure = "no export connector";
      return;
    }
    // The result of this put is ignored; OpenScript is called either way. With no first document
    // (Finish before any Release), nothing is put.
    if (first) Guarded([&] { return script->putref_DocumentData(first); });
    KfxReturnValue ret = KFX_REL_ERROR;
    // ret starts as an error value so a connector that leaves it unset does not count as started.
    HRESULT hr = Guarded([&] { return script->OpenScript(&ret); });
    if (hr != S_OK || ret != KFX_REL_SUCCESS) report.openFailure = CallFailure("OpenScript", hr, ret);
    else started = true;
  }
};

BatchRelease::BatchRelease(const DocumentClass& c, const Batch& batch, std::size_t total, IKfxReleaseScript* script,
                           const ReleaseOptions& options)
    : state_(std::make_unique<State>(c, batch, script, options)) {
  state_->report.total = total;
  // Shared because every release-data object made in Release keeps a reference to it.
  state_->recorder = std::make_shared<Recorder>(
      state_->report, options,
      "[" + Utf16ToUtf8(c.name) + (batch.name.empty() ? "" : " / " + Utf16ToUtf8(batch.name)) + "]");
}

BatchRelease::~BatchRelease() {
  // A release never finished still gets CloseScript; after Finish state_ is null, so it does not
  // run twice.
  if (state_) Finish();
}

void BatchRelease::Release(const BatchDocument& document) { Release(document, state_->position); }

void BatchRelease::Release(const BatchDocument& document, std::size_t index) {
  State& st = *state_;
  st.position = index + 1;
  DocumentOutcome outcome;
  outcome.position = index + 1;
  outcome.label = DocumentLabel(document, index + 1);
  // Built before opening, since OpenScript needs the first document's data in place.
  CComPtr<IReleaseData> data =
      MakeReleaseData(MakeReleaseDocument(st.documentClass, st.batch, document, index), st.recorder);
  if (!st.opened) st.Open(data);
  // Without a started connector nothing is sent, and the outcome keeps released false.
  if (st.started) {
    if (st.options.observer) st.options.observer->DocumentStarting(index + 1, st.report.total);
    st.recorder->SetDocument(&outcome);
    // Put again even for the first document, whose data already went in before OpenScript.
    HRESULT put = Guarded([&] { return st.script->putref_DocumentData(data); });
    if (put != S_OK) {
      outcome.hr = put;
      outcome.hostFailure = CallFailure("DocumentData", put, 0);
    } else {
      KfxReturnValue docRet = KFX_REL_ERROR;
      outcome.hr = Guarded([&] { return st.script->ReleaseDoc(&docRet); });
      outcome.result = docRet;
      outcome.released = outcome.hr == S_OK && docRet == KFX_REL_SUCCESS;
      // A failed HRESULT is the host's fault to report; S_OK with an unsuccessful return is left
      // to what the connector itself sent or logged.
      if (outcome.hr != S_OK) outcome.hostFailure = CallFailure("ReleaseDoc", outcome.hr, docRet);
    }
    st.recorder->SetDocument(nullptr);
    if (outcome.released) ++st.report.released;
    // The observer sees the outcome before it may be dropped below.
    if (st.options.observer) st.options.observer->DocumentDone(outcome, st.report.total);
  }
  // With keepOutcomes false the outcome is discarded here, so memory does not grow with the batch.
  if (st.options.keepOutcomes) st.report.documents.push_back(std::move(outcome));
}

const std::string& BatchRelease::OpenFailure() const { return state_->report.openFailure; }

void BatchRelease::ReadFailed(std::string failure) {
  // Only the first read failure is kept.
  if (state_->report.readFailure.empty()) state_->report.readFailure = std::move(failure);
}

ReleaseReport BatchRelease::Finish() {
  State& st = *state_;
  // Opening here guarantees that CloseScript follows an OpenScript attempt, even for a batch with
  // no document handed over.
  if (!st.opened) st.Open(nullptr);
  if (st.script) {
    KfxReturnValue ret = KFX_REL_ERROR;
    HRESULT hr = Guarded([&] { return st.script->CloseScript(&ret); });
    if (hr != S_OK || ret != KFX_REL_SUCCESS) st.report.closeFailure = CallFailure("CloseScript", hr, ret);
  }
  // Detached before the report is moved out, so later connector calls find nothing.
  st.recorder->Detach();
  // Documents never handed over (the batch could not be read to its end) are not released; with their outcomes
  // kept, they are listed as such.
  if (st.options.keepOutcomes) {
    // Fills the positions after the last kept outcome: with total 10 and 6 kept, positions 7 to 10
    // are added as "document 7" and so on, not released.
    for (std::size_t i = st.report.documents.size(); i < st.report.total; ++i) {
      DocumentOutcome missing;
      missing.position = i + 1;
      missing.label = u"document " + Utf8ToUtf16(std::to_string(i + 1));
      st.report.documents.push_back(std::move(missing));
    }
  }
  ReleaseReport report = std::move(st.report);
  // The object is done with; its destructor will not finish it again.
  state_.reset();
  return report;
}

ReleaseReport ReleaseBatch(const DocumentClass& c, const Batch& batch, IKfxReleaseScript* script,
                           const ReleaseOptions& options) {
  // total is the batch's own document count, so every document is expected.
  BatchRelease release(c, batch, batch.documents.size(), script, options);
  for (const BatchDocument& document : batch.documents) release.Release(document);
  return release.Finish();
}

}  // namespace capture
