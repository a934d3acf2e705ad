#pragma once
// UTF-16 in the core (char16_t) and in the Windows API (wchar_t) are the same
// code units on Windows; these helpers only change the pointer type.
#include <string>

namespace veldrix {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 code units");

inline const wchar_t* WidePtr(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
inline const wchar_t* WidePtr(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }

inline std::u16string ToU16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }
inline std::u16string ToU16(const wchar_t* s) { return s ? ToU16(std::wstring(s)) : std::u16string(); }
inline std::wstring ToWide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace veldrix
