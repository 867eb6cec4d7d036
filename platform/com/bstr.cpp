#include "platform/com/bstr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

// Layout: [uint32 block size][uint32 byte length][characters][two zero bytes]; the BSTR points at the characters,
// so the byte length sits just before them, where every BSTR has it.
//
// Freed blocks of up to kCachedMax bytes are kept per thread, by size class, and handed out again, as OLE
// Automation keeps them: a connector allocates and frees a BSTR for nearly every value it reads or writes, and
// malloc would pay for each. OANOCACHE in the environment turns the cache off, as it does on Windows; it is off
// under AddressSanitizer, which must see every block freed.
namespace {
constexpr std::size_t kHeader = 2 * sizeof(std::uint32_t);
constexpr UINT kMaxLength = (std::numeric_limits<std::uint32_t>::max() - 16) / 2;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr std::size_t kGranule = 16;
constexpr std::size_t kCachedMax = 512;  // block bytes
constexpr std::size_t kClasses = kCachedMax / kGranule;
constexpr std::uint32_t kPerClass = 64;             // blocks kept per size class
constexpr std::size_t kCachedBytesMax = 64 * 1024;  // bytes kept per thread

bool CacheEnabled() {
  static const bool enabled = !kSanitized && std::getenv("OANOCACHE") == nullptr;
  return enabled;
}

struct FreeBlock {
  FreeBlock* next;
};

// The thread's kept blocks. Plain data, so that reaching it costs one thread-local access and no guard; the
// blocks are freed when the thread ends, by a cleaner made the first time a block is kept.
struct BlockCache {
  struct Bucket {
    FreeBlock* head;
    std::uint32_t count;
  };
  Bucket buckets[kClasses];
  std::size_t bytes;
  bool cleanerMade;
  bool gone;  // the thread is ending: blocks go straight back to malloc
};
thread_local BlockCache t_cache;

struct CacheCleaner {
  ~CacheCleaner() {
    BlockCache& c = t_cache;
    c.gone = true;
    for (BlockCache::Bucket& b : c.buckets) {
      while (FreeBlock* f = b.head) {
        b.head = f->next;
        std::free(f);
      }
      b.count = 0;
    }
    c.bytes = 0;
  }
};

// A kept block of exactly `size` bytes (a multiple of kGranule, at most kCachedMax), or null.
void* TakeBlock(std::size_t size) {
  BlockCache& c = t_cache;
  BlockCache::Bucket& b = c.buckets[size / kGranule - 1];
  FreeBlock* f = b.head;
  if (!f) return nullptr;
  b.head = f->next;
  --b.count;
  c.bytes -= size;
  return f;
}

bool KeepBlock(void* block, std::size_t size) {
  BlockCache& c = t_cache;
  if (c.gone) return false;
  BlockCache::Bucket& b = c.buckets[size / kGranule - 1];
  if (b.count >= kPerClass || c.bytes + size > kCachedBytesMax) return false;
  if (!c.cleanerMade) {
    thread_local CacheCleaner cleaner;
    (void)cleaner;
    c.cleanerMade = true;
  }
  auto* f = static_cast<FreeBlock*>(block);
  f->next = b.head;
  b.head = f;
  ++b.count;
  c.bytes += size;
  return true;
}

unsigned char* BlockOf(BSTR b) { return reinterpret_cast<unsigned char*>(b) - kHeader; }

std::uint32_t BlockSize(const unsigned char* block) {
  std::uint32_t size;
  std::memcpy(&size, block, sizeof size);
  return size;
}

void ReleaseBlock(unsigned char* block) {
  std::size_t size = BlockSize(block);
  if (size <= kCachedMax && size % kGranule == 0 && CacheEnabled() && KeepBlock(block, size)) return;
  std::free(block);
}

// Writes the length prefix, the characters (zeros when text is null) and the terminator into a block.
BSTR Fill(unsigned char* block, LPCOLESTR text, UINT length) {
  std::size_t bytes = static_cast<std::size_t>(length) * 2;
  auto byteLen = static_cast<std::uint32_t>(bytes);
  std::memcpy(block + sizeof(std::uint32_t), &byteLen, sizeof byteLen);
  if (text) std::memmove(block + kHeader, text, bytes);
  else std::memset(block + kHeader, 0, bytes);
  block[kHeader + bytes] = 0;
  block[kHeader + bytes + 1] = 0;
  return reinterpret_cast<BSTR>(block + kHeader);
}

std::size_t BlockBytesFor(UINT length) { return kHeader + static_cast<std::size_t>(length) * 2 + 2; }
}  // namespace

BSTR SysAllocStringLen(LPCOLESTR text, UINT length) {
  if (length > kMaxLength) return nullptr;
  std::size_t size = BlockBytesFor(length);
  void* block = nullptr;
  if (size <= kCachedMax && CacheEnabled()) {
    size = (size + kGranule - 1) / kGranule * kGranule;  // a whole size class, so the block can be kept
    block = TakeBlock(size);
  }
  if (!block) block = std::malloc(size);
  if (!block) return nullptr;
  auto size32 = static_cast<std::uint32_t>(size);
  std::memcpy(block, &size32, sizeof size32);
  return Fill(static_cast<unsigned char*>(block), text, length);
}

int SysReAllocStringLen(BSTR* target, LPCOLESTR text, UINT length) {
  if (!target || length > kMaxLength) return 0;
  std::size_t needed = BlockBytesFor(length);
  // A block much larger than the text is not kept: one long value must not pin its memory for short ones.
  std::size_t room = *target ? BlockSize(BlockOf(*target)) : 0;
  if (room >= needed && room - needed <= std::max<std::size_t>(needed, 256)) {
    Fill(BlockOf(*target), text, length);  // memmove: the text may be the old contents
    return 1;
  }
  BSTR b = SysAllocStringLen(text, length);
  if (!b) return 0;
  SysFreeString(*target);
  *target = b;
  return 1;
}

BSTR SysAllocString(LPCOLESTR text) {
  if (!text) return nullptr;
  return SysAllocString(std::u16string_view(text));
}

BSTR SysAllocString(std::u16string_view text) {
  if (text.size() > std::numeric_limits<UINT>::max()) return nullptr;
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

void SysFreeString(BSTR text) {
  if (text) ReleaseBlock(BlockOf(text));
}

UINT SysStringByteLen(BSTR text) {
  if (!text) return 0;
  std::uint32_t byteLen;
  std::memcpy(&byteLen, reinterpret_cast<unsigned char*>(text) - sizeof(std::uint32_t), sizeof byteLen);
  return byteLen;
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / 2; }

int SysReAllocString(BSTR* target, LPCOLESTR text) {
  if (!target) return 0;
  BSTR b = SysAllocString(text);
  if (text && !b) return 0;
  SysFreeString(*target);
  *target = b;
  return 1;
}
