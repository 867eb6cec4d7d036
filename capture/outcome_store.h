// What became of every document of every batch a capture host released, kept in HOME/batches.db, as the
// platform remembers it: a batch released again releases only what is not released yet.
//
// A document's outcome is written before the connector gets it ("releasing") and again when the connector is done
// with it ("released" or "failed"), each time durably: a host that dies in between leaves the document marked as
// being released, and the next run of the batch finds it interrupted. One host at a time releases a batch (a lock
// on the batch, which the operating system drops with the process).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ado/sqlite/sqlite_file.h"

namespace capture {

enum class DocumentState {
  NotReleased,  // never handed to the connector, or left when a release stopped before it
  Releasing,    // handed to the connector; seen by a later run, the host died meanwhile: interrupted
  Released,
  Failed,
};

const char* StateName(DocumentState state);  // "not released", "interrupted", "released", "failed"

struct BatchRecord {
  std::int64_t id = 0;
  std::string documentClass;
  std::string name;           // the batch's own name; empty when it has none
  std::string file;           // the file it was last released from
  std::uint64_t content = 0;  // digest of the whole batch when it was last released
  std::size_t documents = 0;
  std::string firstRelease, lastRelease;        // "2024-06-12 08:41:07 +0200"
  std::map<DocumentState, std::size_t> counts;  // of the documents the store knows
};

struct DocumentRecord {
  std::string identity;  // its name, or "#position"
  std::size_t position = 0;
  std::string label;
  std::uint64_t fingerprint = 0;  // digest of what it was when it was last handed to the connector
  DocumentState state = DocumentState::NotReleased;
  std::string time;     // when the state was set
  std::string reports;  // what the connector reported, for a failure
  int attempts = 0;     // how often it was handed to the connector
};

class OutcomeStore {
 public:
  // Opens or creates the store (readable by its owner only). Null and `error` when it cannot be used.
  static std::unique_ptr<OutcomeStore> Open(const std::string& path, std::string* error);
  ~OutcomeStore();
  OutcomeStore(const OutcomeStore&) = delete;
  OutcomeStore& operator=(const OutcomeStore&) = delete;

  const std::string& Path() const { return path_; }

  // The batch a release is for. A batch with a name is known by its class and name, whatever its file is called
  // and however its documents were edited. A batch without a name is known by its content, wherever the file is;
  // failing that, by the file it was released from, when that release did not finish and every document it
  // released is unchanged (an unnamed batch edited only to mend what failed). Otherwise it is a new batch.
  // `fingerprints` are the digests of the batch's documents by identity.
  std::optional<BatchRecord> FindBatch(const std::string& documentClass, const std::string& name,
                                       const std::string& file, std::uint64_t content,
                                       const std::map<std::string, std::uint64_t>& fingerprints, std::string* error);
  // Records a release of the batch (a new one when `id` is 0); the batch's id.
  std::int64_t SaveBatch(const BatchRecord& batch, std::string* error);

  // The documents the store knows of a batch, by identity.
  bool Documents(std::int64_t batch, std::map<std::string, DocumentRecord>& documents, std::string* error);
  // Records a document's state. A durable record is on the disk when this returns, and with it every record made
  // before; one that is not gets there with the next durable one (a host that dies before then leaves the document
  // as it was last durably recorded).
  bool Record(std::int64_t batch, const DocumentRecord& document, std::string* error, bool durable = true);
  // Every batch, the newest release first.
  bool Batches(std::vector<BatchRecord>& batches, std::string* error);
  // A batch by id ("7") or by name (the newest of that name, any class).
  std::optional<BatchRecord> FindByKey(const std::string& key, std::string* error);

  // Takes the lock of a batch for this process (held until the store is closed or the process ends); false when
  // another process holds it. A document found "releasing" while the lock is ours was left by a host that died.
  bool LockBatch(std::int64_t batch, std::string* error);

 private:
  OutcomeStore(std::unique_ptr<ado::sqlite::File> file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}
  // Batches matching a condition on the batches table, with their counts.
  bool Load(const std::string& condition, const std::vector<std::string>& arguments, std::vector<BatchRecord>& out,
            std::string* error);

  std::unique_ptr<ado::sqlite::File> file_;
  std::string path_;
  int lockFd_ = -1;
  bool durable_ = true;  // the connection's synchronous setting is FULL
};

}  // namespace capture
