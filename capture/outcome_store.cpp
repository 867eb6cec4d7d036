/*
 * Keeps, in a SQLite file, one row for each batch release and one row for each document's outcome,
 * and works out which stored batch a new release continues. Open sets up the connection and the
 * schema. FindBatch and FindByKey both go through Load, which reads batch rows newest first and
 * adds per-state document counts. SaveBatch inserts or updates the batch row, and Record writes a
 * document row keyed by batch and identity, changing the connection's sync level only when asked
 * for a different one. LockBatch holds an exclusive flock on a side file for each batch; digests
 * are stored as hexadecimal text and states as words.
 */
#include "capture/outcome_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "capture/release_log.h"

namespace capture {

namespace {

using ado::sqlite::File;
using Statement = ado::sqlite::FileStatement;
using Result = Statement::Result;

// Passed with kSchema and the text "a newer capture host" to File::OpenPrivate when the store is
// opened.
constexpr int kSchemaVersion = 1;

// Document rows hang off their batch and go with it (the cascade works because Open turns
// foreign_keys on). The (batch, identity) key allows one row per identity in a batch, which
// Record's INSERT OR REPLACE relies on. The two indexes serve FindBatch's case-insensitive class
// lookups by name and by content.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS batch (
  id INTEGER PRIMARY KEY,
  class TEXT NOT NULL,
  name TEXT NOT NULL,
  file TEXT NOT NULL,
  content TEXT NOT NULL,
  documents INTEGER NOT NULL,
  first_release TEXT NOT NULL,
  last_release TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS batch_by_name ON batch (class COLLATE NOCASE, name);
CREATE INDEX IF NOT EXISTS batch_by_content ON batch (class COLLATE NOCASE, content);
CREATE TABLE IF NOT EXISTS document (
  batch INTEGER NOT NULL REFERENCES batch(id) ON DELETE CASCADE,
  identity TEXT NOT NULL,
  position INTEGER NOT NULL,
  label TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  state TEXT NOT NULL,
  time TEXT NOT NULL,
  reports TEXT NOT NULL,
  attempts INTEGER NOT NULL,
  PRIMARY KEY (batch, identity));
)sql";

// The state as stored, and back.
const char* StoredState(DocumentState state) {
  // These words are what document.state holds; NotReleased falls through to "not released".
  switch (state) {
    case DocumentState::Releasing: return "releasing";
    case DocumentState::Released: return "released";
    case DocumentState::Failed: return "failed";
    case DocumentState::NotReleased: break;
  }
  return "not released";
}
// Inverse of StoredState; "not released" and any unknown text both read back as NotReleased.
DocumentState StateFrom(const std::string& text) {
  if (text == "releasing") return DocumentState::Releasing;
  if (text == "released") return DocumentState::Released;
  if (text == "failed") return DocumentState::Failed;
  return DocumentState::NotReleased;
}

// Digests are kept as hexadecimal text: SQLite's integers are signed.
std::string Hex(std::uint64_t value) {
  // 16 zero-padded hex digits cover any 64-bit value, plus the terminating NUL; 255 becomes
  // "00000000000000ff", so equal digests always give equal text for SQL comparison.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}
// Base-16 parse with no error check: empty or non-hex text yields 0. Values above the signed range
// come back intact because they never pass through an SQLite integer.
std::uint64_t FromHex(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 16); }

// Timestamps are stored as FormatTime text in first_release, last_release and time.
std::string Now() { return FormatTime(std::chrono::system_clock::now()); }

}  // namespace

// Display names; they differ from StoredState only for Releasing, because a row still marked
// releasing when read later means a host died holding that document.
const char* StateName(DocumentState state) {
  switch (state) {
    case DocumentState::Releasing: return "interrupted";
    case DocumentState::Released: return "released";
    case DocumentState::Failed: return "failed";
    case DocumentState::NotReleased: break;
  }
  return "not released";
}

std::unique_ptr<OutcomeStore> OutcomeStore::Open(const std::string& path, std::string* error) {
  // Each record must survive a crash of the host and of the machine. The log is kept short (checkpointed every
  // 64 pages, cut back to 256 KiB): two records a document would otherwise grow it to 4 MiB, too much for a home
  // folder on a small disk.
  std::unique_ptr<File> file =
      File::OpenPrivate(path,
                        {"the batch store",
                         "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA wal_autocheckpoint=64; "
                         "PRAGMA journal_size_limit=262144; PRAGMA foreign_keys=ON",
                         kSchema, kSchemaVersion, "a newer capture host"},
                        error);
  // OpenPrivate has already filled `error`.
  if (!file) return nullptr;
  // The constructor is private, so a store exists only once its file has opened.
  return std::unique_ptr<OutcomeStore>(new OutcomeStore(std::move(file), path));
}

OutcomeStore::~OutcomeStore() {
  // Closing the descriptor drops the flock taken in LockBatch; file_ closes afterwards as a
  // member.
  if (lockFd_ >= 0) ::close(lockFd_);
}

// `condition` is spliced into the SQL text and `arguments` fill ?1, ?2, ... as text. Rows are
// appended to `out` without clearing it, newest id first, so callers take front() for the latest
// match.
bool OutcomeStore::Load(const std::string& condition, const std::vector<std::string>& arguments,
                        std::vector<BatchRecord>& out, std::string* error) {
  std::string sql = "SELECT id, class, name, file, content, documents, first_release, last_release FROM batch WHERE " +
                    condition + " ORDER BY id DESC";
  Statement st(*file_, sql);
  if (!st.ok()) {
    if (error) *error = path_ + ": " + st.Error();
    return false;
  }
  // Every argument is bound as text, in order, starting at parameter 1.
  for (std::size_t i = 0; i < arguments.size(); ++i) st.Bind(static_cast<int>(i) + 1, arguments[i]);
  Result rc;
  while ((rc = st.Step()) == Result::Row) {
    BatchRecord b;
    b.id = st.Integer(0);
    b.documentClass = st.Text(1);
    b.name = st.Text(2);
    b.file = st.Text(3);
    b.content = FromHex(st.Text(4));
    b.documents = static_cast<std::size_t>(st.Integer(5));
    b.firstRelease = st.Text(6);
    b.lastRelease = st.Text(7);
    out.push_back(std::move(b));
  }
  // Anything other than Done after the rows is an error, and the rows already appended stay in
  // `out`.
  if (rc != Result::Done) {
    if (error) *error = path_ + ": " + st.Error();
    return false;
  }
  // A second query per batch groups its documents by state; a state with no rows is absent from
  // `counts`, not zero.
  for (BatchRecord& b : out) {
    Statement counts(*file_, "SELECT state, count(*) FROM document WHERE batch = ?1 GROUP BY state");
    counts.Bind(1, b.id);
    while (counts.Step() == Result::Row)
      b.counts[StateFrom(counts.Text(0))] = static_cast<std::size_t>(counts.Integer(1));
  }
  return true;
}

// Three lookups, each newest first: by class and name, by class and exact content digest, then by
// class and absolute file path with the check described in the header.
std::optional<BatchRecord> OutcomeStore::FindBatch(const std::string& documentClass, const std::string& name,
                                                   const std::string& file, std::uint64_t content,
                                                   const std::map<std::string, std::uint64_t>& fingerprints,
                                                   std::string* error) {
  std::vector<BatchRecord> found;
  // A named batch is decided here alone; even with no match it never falls back to content or
  // file.
  if (!name.empty()) {
    if (!Load("class = ?1 COLLATE NOCASE AND name = ?2", {documentClass, name}, found, error)) return std::nullopt;
    if (!found.empty()) return found.front();
    return std::nullopt;
  }
  if (!Load("class = ?1 COLLATE NOCASE AND name = '' AND content = ?2", {documentClass, Hex(content)}, found, error))
    return std::nullopt;
  // `found` is still empty here, so the file lookup below starts from nothing.
  if (!found.empty()) return found.front();
  // The same file with another content: the same batch only when its release did not finish and nothing it
  // released has changed since.
  if (!Load("class = ?1 COLLATE NOCASE AND name = '' AND file = ?2", {documentClass, file}, found, error))
    return std::nullopt;
  // The first candidate that passes wins. Example: a candidate of 10 documents with 4 released,
  // whose 4 fingerprints all match, is returned. With all 10 released, `released <
  // candidate.documents` fails. If one released identity is missing from `fingerprints` or has
  // another digest, the candidate is skipped.
  for (const BatchRecord& candidate : found) {
    std::map<std::string, DocumentRecord> documents;
    // A read error ends the whole search, and the caller sees a non-empty `error` beside nullopt.
    if (!Documents(candidate.id, documents, error)) return std::nullopt;
    std::size_t released = 0;
    bool unchanged = true;
    for (const auto& [identity, d] : documents) {
      if (d.state != DocumentState::Released) continue;
      ++released;
      auto it = fingerprints.find(identity);
      if (it == fingerprints.end() || it->second != d.fingerprint) unchanged = false;
    }
    if (unchanged && released < candidate.documents) return candidate;
  }
  return std::nullopt;
}

// Returns 0 on failure, which callers take as the sign of an error. An insert sets first_release
// and last_release to the same time (both ?6). An update leaves class, name and first_release
// alone.
std::int64_t OutcomeStore::SaveBatch(const BatchRecord& batch, std::string* error) {
  const std::string now = Now();
  if (batch.id == 0) {
    Statement st(*file_,
                 "INSERT INTO batch (class, name, file, content, documents, first_release, last_release) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)");
    st.Bind(1, batch.documentClass).Bind(2, batch.name).Bind(3, batch.file).Bind(4, Hex(batch.content));
    st.Bind(5, static_cast<std::int64_t>(batch.documents)).Bind(6, now);
    if (!st.ok() || st.Step() != Result::Done) {
      if (error) *error = path_ + ": " + st.Error();
      return 0;
    }
    // SQLite's id for the new row becomes the batch id.
    return file_->LastInsertRowid();
  }
  Statement st(*file_, "UPDATE batch SET file = ?2, content = ?3, documents = ?4, last_release = ?5 WHERE id = ?1");
  st.Bind(1, batch.id).Bind(2, batch.file).Bind(3, Hex(batch.content));
  st.Bind(4, static_cast<std::int64_t>(batch.documents)).Bind(5, now);
  if (!st.ok() || st.Step() != Result::Done) {
    if (error) *error = path_ + ": " + st.Error();
    return 0;
  }
  return batch.id;
}

// Entries are added to `documents` by identity without clearing it first, so a caller's existing
// entry for the same identity is overwritten.
bool OutcomeStore::Documents(std::int64_t batch, std::map<std::string, DocumentRecord>& documents, std::string* error) {
  Statement st(*file_,
               "SELECT identity, position, label, fingerprint, state, time, reports, attempts FROM document "
               "WHERE batch = ?1");
  if (!st.ok()) {
    if (error) *error = path_ + ": " + st.Error();
    return false;
  }
  st.Bind(1, batch);
  Result rc;
  while ((rc = st.Step()) == Result::Row) {
    DocumentRecord d;
    d.identity = st.Text(0);
    d.position = static_cast<std::size_t>(st.Integer(1));
    d.label = st.Text(2);
    d.fingerprint = FromHex(st.Text(3));
    d.state = StateFrom(st.Text(4));
    d.time = st.Text(5);
    d.reports = st.Text(6);
    d.attempts = static_cast<int>(st.Integer(7));
    documents[d.identity] = std::move(d);
  }
  if (rc != Result::Done) {
    if (error) *error = path_ + ": " + st.Error();
    return false;
  }
  return true;
}

bool OutcomeStore::Record(std::int64_t batch, const DocumentRecord& d, std::string* error, bool durable) {
  // In the log's mode a commit is synced only with synchronous=FULL, and the sync takes every earlier commit along.
  if (durable != durable_) {
    if (!file_->Exec(durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL", error)) return false;
    durable_ = durable;
  }
  // REPLACE swaps out the whole earlier row for this batch and identity, so the caller must carry
  // forward fields such as attempts.
  Statement st(*file_,
               "INSERT OR REPLACE INTO document (batch, identity, position, label, fingerprint, state, time, reports, "
               "attempts) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  st.Bind(1, batch).Bind(2, d.identity).Bind(3, static_cast<std::int64_t>(d.position)).Bind(4, d.label);
  // An empty time is stamped with the current time.
  st.Bind(5, Hex(d.fingerprint)).Bind(6, StoredState(d.state)).Bind(7, d.time.empty() ? Now() : d.time);
  st.Bind(8, d.reports).Bind(9, static_cast<std::int64_t>(d.attempts));
  if (st.ok() && st.Step() == Result::Done) return true;
  if (error) *error = "cannot record the outcome of " + d.label + " in " + path_ + ": " + st.Error();
  return false;
}

bool OutcomeStore::Batches(std::vector<BatchRecord>& batches, std::string* error) {
  // The condition "1" matches every batch.
  return Load("1", {}, batches, error);
}

std::optional<BatchRecord> OutcomeStore::FindByKey(const std::string& key, std::string* error) {
  std::vector<BatchRecord> found;
  // An all-digit key is tried as an id first. When no batch has that id, or the key has any other
  // character, it is tried as a name in any class; "7" can thus find a batch named "7".
  bool number = !key.empty() && key.find_first_not_of("0123456789") == std::string::npos;
  if (number && !Load("id = ?1", {key}, found, error)) return std::nullopt;
  if (found.empty() && !Load("name = ?1", {key}, found, error)) return std::nullopt;
  if (found.empty()) return std::nullopt;
  return found.front();
}

bool OutcomeStore::LockBatch(std::int64_t batch, std::string* error) {
  // One lock file per batch next to the store, e.g. "batches.db-lock-7", created owner-only.
  std::string path = path_ + "-lock-" + std::to_string(batch);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = "cannot lock the batch: " + path + ": " + std::strerror(errno);
    return false;
  }
  // Non-blocking, so a second host fails at once instead of waiting for the first to finish.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is saved before close can change it.
    int e = errno;
    ::close(fd);
    if (error)
      *error = e == EWOULDBLOCK ? "the batch is being released by another capture host right now"
                                : "cannot lock the batch: " + path + ": " + std::strerror(e);
    return false;
  }
  // A store holds at most one batch lock; taking another releases the previous one.
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = fd;
  return true;
}

}  // namespace capture
