#include "platform/com/bstr.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

// Layout: [uint32 byte length][characters][two zero bytes]; the BSTR points at the characters.
namespace {
constexpr std::size_t kPrefix = sizeof(std::uint32_t);

constexpr UINT kMaxLength = (std::numeric_limits<std::uint32_t>::max() - 8) / 2;

unsigned char* BlockOf(BSTR b) { return reinterpret_cast<unsigned char*>(b) - kPrefix; }

// Writes the length prefix, the characters (zeros when text is null) and the terminator into a block.
BSTR Fill(unsigned char* block, LPCOLESTR text, UINT length) {
  std::size_t bytes = static_cast<std::size_t>(length) * 2;
  auto byteLen = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &byteLen, kPrefix);
  if (text) std::memmove(block + kPrefix, text, bytes);
  else std::memset(block + kPrefix, 0, bytes);
  block[kPrefix + bytes] = 0;
  block[kPrefix + bytes + 1] = 0;
  return reinterpret_cast<BSTR>(block + kPrefix);
}
}  // namespace

BSTR SysAllocStringLen(LPCOLESTR text, UINT length) {
  if (length > kMaxLength) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + static_cast<std::size_t>(length) * 2 + 2));
  if (!block) return nullptr;
  return Fill(block, text, length);
}

int SysReAllocStringLen(BSTR* target, LPCOLESTR text, UINT length) {
  if (!target || length > kMaxLength) return 0;
  std::size_t needed = kPrefix + static_cast<std::size_t>(length) * 2 + 2;
  // A block much larger than the text is not kept: one long value must not pin its memory for short ones.
  std::size_t room = *target ? malloc_usable_size(BlockOf(*target)) : 0;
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
  if (text) std::free(BlockOf(text));
}

UINT SysStringByteLen(BSTR text) {
  if (!text) return 0;
  std::uint32_t byteLen;
  std::memcpy(&byteLen, BlockOf(text), kPrefix);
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
