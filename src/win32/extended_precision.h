#pragma once
// Screen positions are computed with 80-bit intermediates (screen/geometry.cpp).
// The runtime's start-up normally leaves the x87 unit at full precision, but a
// loader or an injected DLL may not, and a thread may start with less: each
// thread that works out positions sets it for itself.

namespace veldrix {

inline void UseExtendedPrecision() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned short cw = 0;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  cw = static_cast<unsigned short>(cw | 0x0300);  // precision control: 64-bit significand
  __asm__ volatile("fldcw %0" : : "m"(cw));
#endif
}

}  // namespace veldrix
