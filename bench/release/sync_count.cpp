/*
 * Counts every xSync that SQLite issues in this process by registering, as the new default, a VFS
 * that copies the real default VFS and forwards each call to it. Each file it opens is laid out as
 * a CountingFile header followed directly by the real VFS's file object. The header's method table
 * points at forwarders that find the real file just past the header and call its own methods; only
 * Sync bumps the shared atomic counter on the way. CountSqliteSyncs must run before any connection
 * opens, because files opened through the old default never pass through the wrapper.
 */
#include "bench/release/sync_count.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace bench {
namespace {

// Shared by every counting file on every thread, hence atomic; it is never reset, so callers
// compare readings taken before and after a run.
std::atomic<std::uint64_t> g_syncs{0};
// The default VFS that every forwarder calls through; null until CountSqliteSyncs accepts one, and
// also the mark that installation already happened.
sqlite3_vfs* g_real = nullptr;
// Copy of the real VFS with its own name, a larger file size and forwarding methods; SQLite keeps
// using it after registration, so it has static storage.
sqlite3_vfs g_counting;

// A file of the real VFS, preceded by the methods that count its syncs. Every other method is the real one.
struct CountingFile {
  // Must be the first member, so a pointer to the CountingFile is also a valid sqlite3_file
  // pointer for SQLite.
  sqlite3_file base;
  // The real file object starts at the first byte past this header, inside the block of szOsFile
  // bytes that SQLite allocated for the counting file.
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

// Indexed by the real file's iVersion, 1 to 3, so entry 0 stays unused. All files of one version
// share an entry, and Open rewrites it with the same pointers each time.
sqlite3_io_methods g_methods[4];  // one per io_methods version the real files may have

// A plain cast is enough because base is the first member.
CountingFile* Counting(sqlite3_file* f) { return reinterpret_cast<CountingFile*>(f); }

// SQLite reaches this only after the real open left methods on the real file; the null check makes
// a real file without methods close as a no-op.
int Close(sqlite3_file* f) {
  sqlite3_file* real = Counting(f)->real();
  return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
}
int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 at) {
  sqlite3_file* r = Counting(f)->real();
  return r->pMethods->xRead(r, p, n, at);
}
int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
  sqlite3_file* r = Counting(f)->real();
  return r->pMethods->xWrite(r, p, n, at);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  sqlite3_file* r = Counting(f)->real();
  return r->pMethods->xTruncate(r, size);
}
int Sync(sqlite3_file* f, int flags) {
  // The one place the count grows, and it grows before forwarding, so a sync that the real VFS
  // fails is still counted.
  ++g_syncs;
  sqlite3_file* r = Counting(f)->real();
  return r->pMethods->xSync(r, flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  sqlite3_file* r = Counting(f)->real();
  return r->pMethods->xFileSize(r, size);
}
int Lock(sqlite3_file* f, int level) {
  sqlite3_file* r = Counting(f)->real();
  return r->pMethods->xLock(r, level);
}
int Unlock(sqlite3_file* f, int level) {
  sqlite3_file* r = Counting(f)->real();
  return r->pMethods->xUnlock(r, level);
}
int CheckReservedLock(sqlite3_file* f, int* out) {
  sqlite3_file* r = Counting(f)->real();
  return r->pMethods->xCheckReservedLock(r, out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
  sqlite3_file* r = Counting(f)->real();
  return r->pMethods->xFileControl(r, op, arg);
}
int SectorSize(sqlite3_file* f) {
  sqlite3_file* r = Counting(f)->real();
  return r->pMethods->xSectorSize(r);
}
int DeviceCharacteristics(sqlite3_file* f) {
  sqlite3_file* r = Counting(f)->real();
  return r->pMethods->xDeviceCharacteristics(r);
}
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** p) {
  sqlite3_file* r = Counting(f)->real();
  return r->pMethods->xShmMap(r, region, size, extend, p);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  sqlite3_file* r = Counting(f)->real();
  return r->pMethods->xShmLock(r, offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) {
  sqlite3_file* r = Counting(f)->real();
  r->pMethods->xShmBarrier(r);
}
int ShmUnmap(sqlite3_file* f, int deleteFlag) {
  sqlite3_file* r = Counting(f)->real();
  return r->pMethods->xShmUnmap(r, deleteFlag);
}
int Fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** p) {
  sqlite3_file* r = Counting(f)->real();
  return r->pMethods->xFetch(r, at, n, p);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) {
  sqlite3_file* r = Counting(f)->real();
  return r->pMethods->xUnfetch(r, at, p);
}

// The real file is zeroed and the wrapper's methods are cleared first. If the real open fails and
// leaves pMethods null, SQLite then sees a file without methods and does not call the wrapper's
// xClose on it.
int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  CountingFile* c = Counting(f);
  sqlite3_file* real = c->real();
  std::memset(real, 0, static_cast<std::size_t>(g_real->szOsFile));
  c->base.pMethods = nullptr;
  int rc = g_real->xOpen(g_real, name, real, flags, outFlags);
  // A failed open that left no methods returns the real code with the wrapper's methods still
  // null.
  if (!real->pMethods) return rc;
  int version = real->pMethods->iVersion;
  // A version outside 1 to 3 is treated as 1, so only the version-1 methods are forwarded for such
  // a file.
  if (version < 1 || version > 3) version = 1;
  sqlite3_io_methods& m = g_methods[version];
  m.iVersion = version;
  m.xClose = Close;
  m.xRead = Read;
  m.xWrite = Write;
  m.xTruncate = Truncate;
  m.xSync = Sync;
  m.xFileSize = FileSize;
  m.xLock = Lock;
  m.xUnlock = Unlock;
  m.xCheckReservedLock = CheckReservedLock;
  m.xFileControl = FileControl;
  m.xSectorSize = SectorSize;
  m.xDeviceCharacteristics = DeviceCharacteristics;
  // The shared-memory methods exist only from version 2 and the memory-map methods only from
  // version 3; the tables for lower versions leave them null, as SQLite expects of such a file.
  if (version >= 2) {
    m.xShmMap = ShmMap;
    m.xShmLock = ShmLock;
    m.xShmBarrier = ShmBarrier;
    m.xShmUnmap = ShmUnmap;
  }
  if (version >= 3) {
    m.xFetch = Fetch;
    m.xUnfetch = Unfetch;
  }
  // Only from here does SQLite see methods on the wrapper, and so only from here will it call
  // Close for this file.
  c->base.pMethods = &m;
  return rc;
}

// The VFS-level calls need no wrapping: each passes straight to the real VFS and ignores the
// counting VFS pointer it receives.
int Delete(sqlite3_vfs*, const char* name, int syncDir) { return g_real->xDelete(g_real, name, syncDir); }
int Access(sqlite3_vfs*, const char* name, int flags, int* out) { return g_real->xAccess(g_real, name, flags, out); }
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_real->xFullPathname(g_real, name, n, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
void DlError(sqlite3_vfs*, int n, char* out) { g_real->xDlError(g_real, n, out); }
void (*DlSym(sqlite3_vfs*, void* h, const char* name))(void) { return g_real->xDlSym(g_real, h, name); }
void DlClose(sqlite3_vfs*, void* h) { g_real->xDlClose(g_real, h); }
int Randomness(sqlite3_vfs*, int n, char* out) { return g_real->xRandomness(g_real, n, out); }
int Sleep(sqlite3_vfs*, int us) { return g_real->xSleep(g_real, us); }
int CurrentTime(sqlite3_vfs*, double* t) { return g_real->xCurrentTime(g_real, t); }
int GetLastError(sqlite3_vfs*, int n, char* out) { return g_real->xGetLastError(g_real, n, out); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) { return g_real->xCurrentTimeInt64(g_real, t); }
int SetSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr p) {
  return g_real->xSetSystemCall(g_real, name, p);
}
sqlite3_syscall_ptr GetSystemCall(sqlite3_vfs*, const char* name) { return g_real->xGetSystemCall(g_real, name); }
const char* NextSystemCall(sqlite3_vfs*, const char* name) { return g_real->xNextSystemCall(g_real, name); }

}  // namespace

// Installs once: a call after a successful first one returns true without touching SQLite.
bool CountSqliteSyncs() {
  if (g_real) return true;
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  // Needs at least version 3 of the default VFS, because the copy forwards the system-call
  // members, which exist only from that version.
  if (!real || real->iVersion < 3) return false;
  g_real = real;
  g_counting = *real;
  // Each file that SQLite allocates for this VFS holds the header and then the real file: an
  // 8-byte header and a real szOsFile of 120 give 128 bytes.
  g_counting.szOsFile = static_cast<int>(sizeof(CountingFile)) + real->szOsFile;
  g_counting.zName = "bench-counting";
  // The copy would otherwise carry the real VFS's list link; SQLite sets the link again when it
  // registers the VFS.
  g_counting.pNext = nullptr;
  g_counting.xOpen = Open;
  g_counting.xDelete = Delete;
  g_counting.xAccess = Access;
  g_counting.xFullPathname = FullPathname;
  g_counting.xDlOpen = DlOpen;
  g_counting.xDlError = DlError;
  g_counting.xDlSym = DlSym;
  g_counting.xDlClose = DlClose;
  g_counting.xRandomness = Randomness;
  g_counting.xSleep = Sleep;
  g_counting.xCurrentTime = CurrentTime;
  g_counting.xGetLastError = GetLastError;
  g_counting.xCurrentTimeInt64 = CurrentTimeInt64;
  g_counting.xSetSystemCall = SetSystemCall;
  g_counting.xGetSystemCall = GetSystemCall;
  g_counting.xNextSystemCall = NextSystemCall;
  // The 1 makes this VFS the default, so connections opened without naming a VFS use it.
  return sqlite3_vfs_register(&g_counting, 1) == SQLITE_OK;
}

// The total since installation; 0 when installation never happened or no sync was requested.
std::uint64_t SqliteSyncs() { return g_syncs.load(); }

}  // namespace bench
