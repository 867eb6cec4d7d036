/*
 * Keeps a tree of keys and values under HKEY_CLASSES_ROOT in one file and exposes it through
 * Win32-style Reg* functions and a CRegKey wrapper. A handle stores only the path of names to its
 * key, and every call finds that key again in a tree. Reads go through ReadOp and changes go
 * through WriteOp. Both use the calling thread's open RegistryTransaction when there is one, so
 * they see its unsaved changes; without one, a read parses the file afresh and a change runs its
 * own locked transaction. A transaction takes an exclusive lock on a file beside the store, copies
 * the parsed tree, and at Commit writes the whole tree to a temporary file that is renamed over
 * the store. Store faults are recorded per thread for RegistryLastFault.
 */
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/com/utf.h"
#include "platform/registry/store.h"

// A handle holds names, not a node pointer, so it stays usable while whole trees are copied,
// restored or re-read; a key removed since the handle was made shows up as ERROR_KEY_DELETED when
// its path no longer resolves.
struct HKEY__ {
  std::vector<std::u16string> path;  // names from HKEY_CLASSES_ROOT down
  // Set only for the static HKEY_CLASSES_ROOT object, which RegCloseKey must not delete.
  bool predefined = false;
};

namespace {

// An empty path resolves to the root itself.
HKEY__ g_classesRoot{{}, true};

// 64 << 20 bytes is 64 MiB; ReadStore rejects larger files before allocating a buffer for them.
constexpr std::size_t kMaxStoreBytes = 64u << 20;

// --- store location ---------------------------------------------------------------------------------------------

std::mutex g_configMutex;
// Empty means "not set", so RegistryStorePath falls through to the environment and then the home
// folder; guarded by g_configMutex.
std::string g_explicitPath;

// --- faults -----------------------------------------------------------------------------------------------------

thread_local RegistryFault t_fault;

// Records the HRESULT and message for the calling thread only, then returns the plain Win32 code
// so callers can pass it straight on as an LSTATUS.
LSTATUS Fault(DWORD code, std::string message) {
  t_fault.hr = HRESULT_FROM_WIN32(code);
  t_fault.message = std::move(message);
  return static_cast<LSTATUS>(code);
}

// Maps the common errno values to Win32 codes and returns the caller's fallback for everything
// else.
DWORD CodeFromErrno(int err, DWORD fallback) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOTDIR:
    case ENOENT: return ERROR_PATH_NOT_FOUND;
    default: return fallback;
  }
}

std::string ErrnoText(int err) { return std::strerror(err); }

// "/home/u/r.json" gives "/home/u", "/r.json" gives "/", and "r.json" gives ".", so the result can
// always be passed to stat or mkdir.
std::string DirectoryOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// mkdir -p; true when the folder exists afterwards.
bool MakeDirectories(const std::string& dir, int* err) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    *err = ENOTDIR;
    return false;
  }
  // stat failing for any reason other than absence (for example EACCES) is reported as is, without
  // trying to create anything.
  if (errno != ENOENT) {
    *err = errno;
    return false;
  }
  std::string parent = DirectoryOf(dir);
  // The check stops the recursion at "/" and ".", where DirectoryOf returns its own input.
  if (parent != dir && !MakeDirectories(parent, err)) return false;
  // EEXIST is accepted because another process may create the same folder between the stat and the
  // mkdir.
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    *err = errno;
    return false;
  }
  return true;
}

// --- reading ----------------------------------------------------------------------------------------------------

std::shared_ptr<const RegistryKeyNode> EmptyRoot() {
  // Used when the store file does not exist, so a fresh install reads as an empty root rather than
  // a fault.
  auto root = std::make_shared<RegistryKeyNode>();
  root->name = u"HKEY_CLASSES_ROOT";
  return root;
}

// Reads the store file. A missing file is an empty store. On a fault returns the error number (recorded).
LSTATUS ReadStore(const std::string& path, std::shared_ptr<const RegistryKeyNode>* out) {
  // Runs without the store lock. Readers still see a whole file, because writers only ever rename
  // a complete file into place.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) {
      // A missing folder or file: nothing registered yet.
      *out = EmptyRoot();
      return ERROR_SUCCESS;
    }
    // ENOTDIR means some part of the path is a file rather than a folder. Unlike ENOENT, that is a
    // fault and not an empty store.
    if (err == ENOTDIR)
      return Fault(ERROR_PATH_NOT_FOUND, "cannot read the registry store " + path + ": " + ErrnoText(err));
    return Fault(CodeFromErrno(err, ERROR_REGISTRY_IO_FAILED),
                 "cannot read the registry store " + path + ": " + ErrnoText(err));
  }
  // Closes the descriptor on every return path below, including each Fault return.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return Fault(ERROR_REGISTRY_IO_FAILED, "cannot read the registry store " + path + ": " + ErrnoText(errno));
  if (!S_ISREG(st.st_mode)) return Fault(ERROR_BADDB, "the registry store " + path + " is not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxStoreBytes)
    return Fault(ERROR_BADDB, "the registry store " + path + " is corrupt: larger than 64 MiB");
  std::string text;
  // The buffer is sized from fstat, and the loop stops early at end of file. The resize after it
  // drops any bytes the file lost between fstat and read.
  text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    // A read interrupted by a signal is retried instead of failing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return Fault(ERROR_REGISTRY_IO_FAILED, "cannot read the registry store " + path + ": " + ErrnoText(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  // An existing but empty file is corrupt, while a missing file is an empty store; a store written
  // by WriteStore always holds at least the format and version members.
  if (text.empty()) return Fault(ERROR_BADDB, "the registry store " + path + " is corrupt: the file is empty");
  auto root = std::make_shared<RegistryKeyNode>();
  std::string fault;
  // ParseRegistryStore fills the new node even on failure, but that node is dropped here and *out
  // is left untouched.
  if (!ParseRegistryStore(text, root.get(), &fault))
    return Fault(ERROR_BADDB, "the registry store " + path + " is corrupt: " + fault);
  *out = std::move(root);
  return ERROR_SUCCESS;
}

// --- writing ----------------------------------------------------------------------------------------------------

LSTATUS WriteStore(const std::string& path, const RegistryKeyNode& root) {
  // Serialization runs before any file is touched, so if it throws, the existing store stays as it
  // is.
  std::string text;
  try {
    text = SerializeRegistryStore(root);
  } catch (const std::exception& e) {
    return Fault(ERROR_CANTWRITE, "cannot write the registry store " + path + ": " + e.what());
  }
  std::string dir = DirectoryOf(path);
  auto fail = [&](int err, const std::string& what) {
    return Fault(CodeFromErrno(err, ERROR_REGISTRY_IO_FAILED),
                 "cannot write the registry store " + path + ": " + what + ": " + ErrnoText(err));
  };
  // The temporary file sits in the store's own folder, so the rename below stays within one
  // filesystem and replaces the store in a single step.
  std::string temp = path + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno, "cannot create a temporary file in " + dir);
  // Keep the mode of the store being replaced; a new store is readable by everyone.
  mode_t mode = 0644;
  struct stat st {};
  // Only the permission bits are kept. For example, an existing store with st_mode 0100600 gives
  // 0600.
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  auto abandon = [&](int err, const std::string& what) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(err, what);
  };
  // fchmod is needed because mkostemp creates the file readable by its owner only.
  if (::fchmod(fd, mode) != 0) return abandon(errno, "cannot set the mode of " + temp);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(errno, "cannot write " + temp);
    done += static_cast<std::size_t>(n);
  }
  // The data is flushed to disk before the rename, so a crash cannot leave a renamed but empty or
  // partial store.
  if (::fsync(fd) != 0) return abandon(errno, "cannot flush " + temp);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(err, "cannot close " + temp);
  }
  // Until this rename succeeds, the old store is intact. On any failure above, the temporary file
  // is removed and the store is never touched.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(err, "cannot replace the store");
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // If the folder cannot be opened or synced, the call still reports success, because the store
  // has already been replaced.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return ERROR_SUCCESS;
}

// --- transactions -----------------------------------------------------------------------------------------------

struct OpenTransaction {
  // The store path is fixed when the transaction begins, so a later RegistrySetStorePath does not
  // redirect an open transaction.
  std::string path;
  // Descriptor of "<store>.lock"; holding it with flock is what makes this thread's process the
  // only writer.
  int lockFd = -1;
  // Private copy of the tree that all Reg* calls on this thread read and change until the
  // outermost transaction ends.
  RegistryKeyNode root;
  // Set by WriteOp after a change succeeds; Commit skips writing the file while it is false.
  bool dirty = false;
  // Nesting count: 1 for the outermost transaction, plus one for each live inner transaction.
  int depth = 0;
};

// Owned by the outermost RegistryTransaction, which deletes it in its destructor; while it is set,
// every Reg* call on this thread works on its tree.
thread_local OpenTransaction* t_transaction = nullptr;

// The folder is created first, because the lock file lives beside the store and open with O_CREAT
// cannot create missing folders.
LSTATUS LockStore(const std::string& path, int* lockFd) {
  std::string dir = DirectoryOf(path);
  int err = 0;
  if (!MakeDirectories(dir, &err))
    return Fault(
        CodeFromErrno(err, ERROR_REGISTRY_IO_FAILED),
        "cannot write the registry store " + path + ": cannot create the folder " + dir + ": " + ErrnoText(err));
  std::string lockPath = path + ".lock";
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return Fault(CodeFromErrno(errno, ERROR_LOCK_FAILED),
                 "cannot lock the registry store " + path + ": cannot open " + lockPath + ": " + ErrnoText(errno));
  // LOCK_EX blocks until every other holder lets go. EINTR retries; any other error closes the
  // file and fails.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    return Fault(ERROR_LOCK_FAILED, "cannot lock the registry store " + path + ": " + ErrnoText(e));
  }
  *lockFd = fd;
  return ERROR_SUCCESS;
}

// Accepts -1 so it can be called on a transaction that never got a lock.
void UnlockStore(int fd) {
  if (fd < 0) return;
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

// --- key resolution ---------------------------------------------------------------------------------------------

bool SplitPath(std::u16string_view subKey, std::vector<std::u16string>* parts) {
  parts->clear();
  // An empty sub-key yields no parts, which callers read as "the key itself".
  if (subKey.empty()) return true;
  std::size_t start = 0;
  while (true) {
    std::size_t end = subKey.find(u'\\', start);
    // "A\\B\\C" yields "A", "B" and "C". An empty part, as in "A\\\\B" or "A\\", fails
    // RegistryValidKeyName, so the whole path is rejected.
    std::u16string_view part = subKey.substr(start, end == std::u16string_view::npos ? end : end - start);
    if (!RegistryValidKeyName(part)) return false;
    parts->emplace_back(part);
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return true;
}

// The node of a handle, or null when its key is gone.
RegistryKeyNode* Resolve(RegistryKeyNode& root, const std::vector<std::u16string>& path) {
  // Each name is looked up case-insensitively in turn; null as soon as one is missing.
  RegistryKeyNode* node = &root;
  for (const auto& name : path) {
    node = node->FindSubkey(name);
    if (!node) return nullptr;
  }
  return node;
}

// The const_cast is confined here, because the non-const Resolve only reads while walking.
const RegistryKeyNode* Resolve(const RegistryKeyNode& root, const std::vector<std::u16string>& path) {
  return Resolve(const_cast<RegistryKeyNode&>(root), path);
}

// Only null is rejected. Any other pointer is taken to be a handle from RegCreateKeyEx,
// RegOpenKeyEx or HKEY_CLASSES_ROOT.
bool ValidHandle(HKEY key) { return key != nullptr; }

// Runs a read on the thread's transaction, or on the store as it is in the file.
template <class F>
LSTATUS ReadOp(F f) {
  // Inside a transaction, reads see its uncommitted changes and touch no file.
  if (t_transaction) return f(static_cast<const RegistryKeyNode&>(t_transaction->root));
  std::shared_ptr<const RegistryKeyNode> root;
  // Outside a transaction, each read parses the whole file again, so two calls in a row may see
  // changes made by another process between them.
  if (LSTATUS s = ReadStore(RegistryStorePath(), &root); s != ERROR_SUCCESS) return s;
  return f(*root);
}

// Runs a change in the thread's transaction, or in a transaction of its own.
template <class F>
LSTATUS WriteOp(F f) {
  // Inside a transaction, the change stays in memory and is written only when the outermost
  // transaction commits.
  if (t_transaction) {
    LSTATUS s = f(t_transaction->root);
    if (s == ERROR_SUCCESS) t_transaction->dirty = true;
    return s;
  }
  // Outside a transaction, the change gets its own locked read-modify-write. If f fails, Commit is
  // skipped and the destructor just unlocks, so nothing is written.
  RegistryTransaction tx;
  if (FAILED(tx.Status())) return static_cast<LSTATUS>(HRESULT_CODE(tx.Status()));
  LSTATUS s = f(t_transaction->root);
  if (s != ERROR_SUCCESS) return s;
  t_transaction->dirty = true;
  if (HRESULT hr = tx.Commit(); FAILED(hr)) return static_cast<LSTATUS>(HRESULT_CODE(hr));
  return ERROR_SUCCESS;
}

// An unset or empty HOME falls back to /tmp.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  return "/tmp";
}

}  // namespace

HKEY const HKEY_CLASSES_ROOT = &g_classesRoot;

// --- configuration and faults -----------------------------------------------------------------------------------

void RegistrySetStorePath(const std::string& path) {
  // Taking the mutex lets the path be changed while other threads are resolving it.
  std::lock_guard lock(g_configMutex);
  g_explicitPath = path;
}

std::string RegistryStorePath() {
  {
    std::lock_guard lock(g_configMutex);
    // The lock covers only the explicit path; the environment and HOME are read outside it.
    if (!g_explicitPath.empty()) return g_explicitPath;
  }
  const char* env = std::getenv("QORVENA_REGISTRY");
  if (env && *env) return env;
  // With neither an explicit path nor the environment variable set, the store lives in a
  // dot-folder of the home folder.
  return HomeFolder() + "/.qorvena/registry.json";
}

// Returns a copy, so the caller's result does not change when a later call on this thread records
// a new fault.
RegistryFault RegistryLastFault() { return t_fault; }

// Callers clear before a call to tell whether that call, rather than an earlier one, recorded a
// fault.
void RegistryClearFault() { t_fault = RegistryFault{}; }

// --- transactions -----------------------------------------------------------------------------------------------

RegistryTransaction::RegistryTransaction() {
  // An inner transaction copies the whole current tree as its savepoint, so undoing it costs a
  // full tree copy when it begins.
  if (t_transaction) {
    ++t_transaction->depth;
    savepoint_ = new RegistryKeyNode(t_transaction->root);
    return;
  }
  auto tx = std::make_unique<OpenTransaction>();
  tx->path = RegistryStorePath();
  // If locking fails, the transaction stays unusable: Status reports the fault, done_ blocks
  // Commit, and outer_ stays false, so the destructor touches nothing.
  if (LSTATUS s = LockStore(tx->path, &tx->lockFd); s != ERROR_SUCCESS) {
    status_ = HRESULT_FROM_WIN32(static_cast<DWORD>(s));
    done_ = true;
    return;
  }
  std::shared_ptr<const RegistryKeyNode> root;
  // Under the lock the file is read afresh: another process may just have replaced it.
  if (LSTATUS s = ReadStore(tx->path, &root); s != ERROR_SUCCESS) {
    UnlockStore(tx->lockFd);
    status_ = HRESULT_FROM_WIN32(static_cast<DWORD>(s));
    done_ = true;
    return;
  }
  // A copy is needed because ReadStore returns a const shared tree.
  tx->root = *root;
  tx->depth = 1;
  outer_ = true;
  // Ownership moves to the thread-local pointer; the destructor of this outermost object deletes
  // it.
  t_transaction = tx.release();
}

RegistryTransaction::~RegistryTransaction() {
  if (!outer_) {
    if (auto* saved = static_cast<RegistryKeyNode*>(savepoint_)) {
      // An inner transaction that was not committed puts back the tree as it was when it began.
      // That also drops changes from any inner transactions it contained that did commit.
      if (!done_ && t_transaction) t_transaction->root = std::move(*saved);
      delete saved;
      if (t_transaction) --t_transaction->depth;
    }
    return;
  }
  // The outermost transaction just throws away its in-memory tree. Without a successful Commit the
  // file was never written, so there is nothing to undo on disk.
  OpenTransaction* tx = t_transaction;
  t_transaction = nullptr;
  if (tx) {
    UnlockStore(tx->lockFd);
    delete tx;
  }
}

HRESULT RegistryTransaction::Commit() {
  if (FAILED(status_)) return status_;
  if (done_) return E_UNEXPECTED;
  // done_ is set before the write, so a second Commit returns E_UNEXPECTED even when the first one
  // failed to write.
  done_ = true;
  // An inner Commit only marks its changes as kept: its destructor then skips the restore and they
  // reach the file when the outermost transaction commits.
  if (!outer_) return S_OK;
  OpenTransaction* tx = t_transaction;
  if (!tx) return E_UNEXPECTED;
  // No successful change means no write, so a transaction used only for reading never rewrites the
  // file.
  if (!tx->dirty) return S_OK;
  if (LSTATUS s = WriteStore(tx->path, tx->root); s != ERROR_SUCCESS) {
    status_ = HRESULT_FROM_WIN32(static_cast<DWORD>(s));
    return status_;
  }
  return S_OK;
}

// --- Win32-shaped functions -------------------------------------------------------------------------------------

LSTATUS RegCreateKeyEx(HKEY key, std::u16string_view subKey, HKEY* result, DWORD* disposition) {
  if (!ValidHandle(key) || !result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::vector<std::u16string> parts;
  if (!SplitPath(subKey, &parts)) return ERROR_INVALID_PARAMETER;
  // Depth counts names from the root. For example, a handle 510 levels deep plus a sub-key of 3
  // names is rejected before any change is made.
  if (key->path.size() + parts.size() > kRegMaxDepth) return ERROR_INVALID_PARAMETER;
  bool createdAny = false;
  // full collects the stored names rather than the caller's spelling, so the handle for an
  // existing key keeps the case the key was created with.
  std::vector<std::u16string> full = key->path;
  LSTATUS s = WriteOp([&](RegistryKeyNode& root) -> LSTATUS {
    RegistryKeyNode* node = Resolve(root, key->path);
    if (!node) return ERROR_KEY_DELETED;
    for (const auto& p : parts) {
      bool created = false;
      node = &node->AddSubkey(p, &created);
      // A single newly made key in the path, even an intermediate one, makes the disposition
      // REG_CREATED_NEW_KEY.
      createdAny = createdAny || created;
      full.push_back(node->name);
    }
    return ERROR_SUCCESS;
  });
  if (s != ERROR_SUCCESS) return s;
  if (disposition) *disposition = createdAny ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = new HKEY__{std::move(full), false};
  return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyEx(HKEY key, std::u16string_view subKey, HKEY* result) {
  if (!ValidHandle(key) || !result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::vector<std::u16string> parts;
  if (!SplitPath(subKey, &parts)) return ERROR_INVALID_PARAMETER;
  std::vector<std::u16string> full = key->path;
  LSTATUS s = ReadOp([&](const RegistryKeyNode& root) -> LSTATUS {
    const RegistryKeyNode* node = Resolve(root, key->path);
    if (!node) return ERROR_KEY_DELETED;
    for (const auto& p : parts) {
      node = node->FindSubkey(p);
      if (!node) return ERROR_FILE_NOT_FOUND;
      // As in RegCreateKeyEx, the stored name is used, so "clsid" opens a handle whose path reads
      // "CLSID" when the key was created that way.
      full.push_back(node->name);
    }
    return ERROR_SUCCESS;
  });
  if (s != ERROR_SUCCESS) return s;
  *result = new HKEY__{std::move(full), false};
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  if (!key) return ERROR_INVALID_HANDLE;
  // Closing HKEY_CLASSES_ROOT succeeds without freeing it; any other handle is deleted, so closing
  // it twice deletes it twice.
  if (!key->predefined) delete key;
  return ERROR_SUCCESS;
}

namespace {
// Names and text are checked before any lock is taken or file read, so bad input costs no I/O.
LSTATUS SetValue(HKEY key, RegistryValue value) {
  if (!ValidHandle(key)) return ERROR_INVALID_HANDLE;
  if (!RegistryValidValueName(value.name) || !RegistryValidText(value.text)) return ERROR_INVALID_PARAMETER;
  return WriteOp([&](RegistryKeyNode& root) -> LSTATUS {
    RegistryKeyNode* node = Resolve(root, key->path);
    if (!node) return ERROR_KEY_DELETED;
    node->SetValue(std::move(value));
    return ERROR_SUCCESS;
  });
}
}  // namespace

LSTATUS RegSetStringValue(HKEY key, std::u16string_view valueName, std::u16string_view text) {
  return SetValue(key, RegistryValue{std::u16string(valueName), REG_SZ, std::u16string(text), 0});
}

LSTATUS RegSetDwordValue(HKEY key, std::u16string_view valueName, DWORD number) {
  return SetValue(key, RegistryValue{std::u16string(valueName), REG_DWORD, {}, number});
}

LSTATUS RegQueryValueEx(HKEY key, std::u16string_view valueName, DWORD* type, std::u16string* text, DWORD* number) {
  if (!ValidHandle(key)) return ERROR_INVALID_HANDLE;
  return ReadOp([&](const RegistryKeyNode& root) -> LSTATUS {
    const RegistryKeyNode* node = Resolve(root, key->path);
    if (!node) return ERROR_KEY_DELETED;
    const RegistryValue* v = node->FindValue(valueName);
    if (!v) return ERROR_FILE_NOT_FOUND;
    if (type) *type = v->type;
    // A REG_DWORD value clears text rather than leaving the caller's old contents there.
    if (text) *text = v->type == REG_SZ ? v->text : std::u16string();
    // Likewise, a REG_SZ value reports 0 as its number.
    if (number) *number = v->type == REG_DWORD ? v->number : 0;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegGetString(HKEY key, std::u16string_view subKey, std::u16string_view valueName, std::u16string* text) {
  HKEY sub = nullptr;
  if (LSTATUS s = RegOpenKeyEx(key, subKey, &sub); s != ERROR_SUCCESS) return s;
  DWORD type = REG_NONE;
  LSTATUS s = RegQueryValueEx(sub, valueName, &type, text);
  RegCloseKey(sub);
  // The sub-key handle is closed before the type is checked. A REG_DWORD value is reported as
  // ERROR_INVALID_DATA, with *text already cleared.
  if (s == ERROR_SUCCESS && type != REG_SZ) return ERROR_INVALID_DATA;
  return s;
}

// The index points into the name-sorted vector of sub-keys. Outside a transaction, each call
// re-reads the file, so a change between calls can shift which name an index gives.
LSTATUS RegEnumKeyEx(HKEY key, DWORD index, std::u16string* name) {
  if (!ValidHandle(key) || !name) return ERROR_INVALID_PARAMETER;
  return ReadOp([&](const RegistryKeyNode& root) -> LSTATUS {
    const RegistryKeyNode* node = Resolve(root, key->path);
    if (!node) return ERROR_KEY_DELETED;
    if (index >= node->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    *name = node->subkeys[index].name;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumValue(HKEY key, DWORD index, std::u16string* name, DWORD* type) {
  if (!ValidHandle(key) || !name) return ERROR_INVALID_PARAMETER;
  return ReadOp([&](const RegistryKeyNode& root) -> LSTATUS {
    const RegistryKeyNode* node = Resolve(root, key->path);
    if (!node) return ERROR_KEY_DELETED;
    if (index >= node->values.size()) return ERROR_NO_MORE_ITEMS;
    *name = node->values[index].name;
    if (type) *type = node->values[index].type;
    return ERROR_SUCCESS;
  });
}

// Each count is a vector size taken from the same tree, so the two always agree with each other.
LSTATUS RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* values) {
  if (!ValidHandle(key)) return ERROR_INVALID_HANDLE;
  return ReadOp([&](const RegistryKeyNode& root) -> LSTATUS {
    const RegistryKeyNode* node = Resolve(root, key->path);
    if (!node) return ERROR_KEY_DELETED;
    if (subKeys) *subKeys = static_cast<DWORD>(node->subkeys.size());
    if (values) *values = static_cast<DWORD>(node->values.size());
    return ERROR_SUCCESS;
  });
}

// A missing value returns ERROR_FILE_NOT_FOUND. The transaction is not marked dirty then, so no
// file is written.
LSTATUS RegDeleteValue(HKEY key, std::u16string_view valueName) {
  if (!ValidHandle(key)) return ERROR_INVALID_HANDLE;
  return WriteOp([&](RegistryKeyNode& root) -> LSTATUS {
    RegistryKeyNode* node = Resolve(root, key->path);
    if (!node) return ERROR_KEY_DELETED;
    return node->RemoveValue(valueName) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

namespace {
LSTATUS DeleteKey(HKEY key, std::u16string_view subKey, bool tree) {
  if (!ValidHandle(key)) return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> parts;
  if (!SplitPath(subKey, &parts)) return ERROR_INVALID_PARAMETER;
  // RegDeleteKey with an empty path is rejected, because a key cannot delete itself through its
  // own handle.
  if (parts.empty() && !tree) return ERROR_INVALID_PARAMETER;
  return WriteOp([&](RegistryKeyNode& root) -> LSTATUS {
    RegistryKeyNode* node = Resolve(root, key->path);
    if (!node) return ERROR_KEY_DELETED;
    // RegDeleteTree with an empty path empties the key but keeps the key itself, so the handle
    // stays valid.
    if (parts.empty()) {
      node->subkeys.clear();
      node->values.clear();
      return ERROR_SUCCESS;
    }
    // Walks to the parent of the last name, which RemoveSubkey then removes from that parent's
    // vector.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      node = node->FindSubkey(parts[i]);
      if (!node) return ERROR_FILE_NOT_FOUND;
    }
    RegistryKeyNode* target = node->FindSubkey(parts.back());
    if (!target) return ERROR_FILE_NOT_FOUND;
    // RegDeleteKey refuses a key with sub-keys but allows one that holds values.
    if (!tree && !target->subkeys.empty()) return ERROR_ACCESS_DENIED;
    node->RemoveSubkey(parts.back());
    return ERROR_SUCCESS;
  });
}
}  // namespace

LSTATUS RegDeleteKey(HKEY key, std::u16string_view subKey) { return DeleteKey(key, subKey, false); }

LSTATUS RegDeleteTree(HKEY key, std::u16string_view subKey) { return DeleteKey(key, subKey, true); }

// --- CRegKey ----------------------------------------------------------------------------------------------------

CRegKey& CRegKey::operator=(CRegKey&& other) noexcept {
  // Attach closes the handle this object held before taking over the other one's.
  if (this != &other) Attach(other.Detach());
  return *this;
}

// On failure, the key held so far is kept; Attach, and with it Close, runs only on success.
LSTATUS CRegKey::Create(HKEY parent, std::u16string_view name, DWORD* disposition) {
  HKEY key = nullptr;
  LSTATUS s = RegCreateKeyEx(parent, name, &key, disposition);
  if (s == ERROR_SUCCESS) Attach(key);
  return s;
}

LSTATUS CRegKey::Open(HKEY parent, std::u16string_view name) {
  HKEY key = nullptr;
  LSTATUS s = RegOpenKeyEx(parent, name, &key);
  if (s == ERROR_SUCCESS) Attach(key);
  return s;
}

// m_hKey is always cleared, even when RegCloseKey reports an error.
LSTATUS CRegKey::Close() {
  LSTATUS s = ERROR_SUCCESS;
  if (m_hKey) s = RegCloseKey(m_hKey);
  m_hKey = nullptr;
  return s;
}

// Ownership passes to the caller, who must close the returned handle.
HKEY CRegKey::Detach() { return std::exchange(m_hKey, nullptr); }

// Attaching the handle already held would close it and then store a freed handle.
void CRegKey::Attach(HKEY key) {
  Close();
  m_hKey = key;
}

LSTATUS CRegKey::SetStringValue(std::u16string_view name, std::u16string_view text) {
  return RegSetStringValue(m_hKey, name, text);
}

// A non-text value gives ERROR_INVALID_DATA, as RegGetString does.
LSTATUS CRegKey::QueryStringValue(std::u16string_view name, std::u16string* text) const {
  DWORD type = REG_NONE;
  LSTATUS s = RegQueryValueEx(m_hKey, name, &type, text);
  if (s == ERROR_SUCCESS && type != REG_SZ) return ERROR_INVALID_DATA;
  return s;
}

LSTATUS CRegKey::SetDWORDValue(std::u16string_view name, DWORD number) {
  return RegSetDwordValue(m_hKey, name, number);
}

// Passes null for text, so only the number is filled; a REG_SZ value gives ERROR_INVALID_DATA.
LSTATUS CRegKey::QueryDWORDValue(std::u16string_view name, DWORD* number) const {
  DWORD type = REG_NONE;
  LSTATUS s = RegQueryValueEx(m_hKey, name, &type, nullptr, number);
  if (s == ERROR_SUCCESS && type != REG_DWORD) return ERROR_INVALID_DATA;
  return s;
}

// Outside a transaction, the create and the set are two separate locked writes, so a failed set
// can leave the new sub-key behind without its value.
LSTATUS CRegKey::SetKeyValue(std::u16string_view subKey, std::u16string_view text, std::u16string_view valueName) {
  CRegKey sub;
  if (LSTATUS s = sub.Create(m_hKey, subKey); s != ERROR_SUCCESS) return s;
  return sub.SetStringValue(valueName, text);
}

LSTATUS CRegKey::DeleteValue(std::u16string_view name) { return RegDeleteValue(m_hKey, name); }

LSTATUS CRegKey::DeleteSubKey(std::u16string_view name) { return RegDeleteKey(m_hKey, name); }

// An empty name is rejected here, so this can never empty the key this object holds, as
// RegDeleteTree with an empty path would.
LSTATUS CRegKey::RecurseDeleteKey(std::u16string_view name) {
  if (name.empty()) return ERROR_INVALID_PARAMETER;
  return RegDeleteTree(m_hKey, name);
}

LSTATUS CRegKey::EnumKey(DWORD index, std::u16string* name) const { return RegEnumKeyEx(m_hKey, index, name); }
