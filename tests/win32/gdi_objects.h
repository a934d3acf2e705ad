#pragma once
// How many GDI objects this process holds, for the tests that look for leaks.
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace veldrix {

// The GDI objects this process holds. Windows counts them for GetGuiResources;
// Wine answers 0 there, but keeps the process's GDI handle table where Windows
// has its own, at the PEB's GdiSharedHandleTable: entries of 24 bytes, the
// object type in the low 7 bits at byte 20, 0 for a free entry.
inline int LiveGdiObjects() {
  const DWORD counted = ::GetGuiResources(::GetCurrentProcess(), GR_GDIOBJECTS);
  if (counted != 0) return static_cast<int>(counted);
  struct HandleEntry {
    std::uint64_t object;
    std::uint16_t processId;
    std::uint16_t count;
    std::uint16_t unique;
    std::uint8_t type;
    std::uint8_t flags;
    std::uint64_t user;
  };
  static_assert(sizeof(HandleEntry) == 24, "the table's entry layout");
  constexpr std::size_t kPebGdiSharedHandleTable = 0xF8;  // x64
  const std::uint8_t* peb = nullptr;
  __asm__("movq %%gs:0x60, %0" : "=r"(peb));  // the TEB's ProcessEnvironmentBlock (x64)
  const auto* table = *reinterpret_cast<const HandleEntry* const*>(peb + kPebGdiSharedHandleTable);
  if (!table) return -1;
  int live = 0;
  for (std::size_t i = 0; i < 0x10000; ++i) {
    if (table[i].type & 0x7F) ++live;
  }
  return live;
}

}  // namespace veldrix
