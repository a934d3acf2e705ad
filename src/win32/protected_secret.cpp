#include "win32/protected_secret.h"

#include <windows.h>

#include <dpapi.h>

#include <vector>

namespace veldrix {

namespace {

constexpr char kMark[] = "dpapi:";
constexpr char kDigits[] = "0123456789abcdef";

// The protected bytes are VELDRIX's own: another program's blob is not taken for one.
DATA_BLOB Entropy() {
  static char entropy[] = "VELDRIX MQTT password";
  return DATA_BLOB{static_cast<DWORD>(sizeof entropy - 1), reinterpret_cast<BYTE*>(entropy)};
}

}  // namespace

std::optional<std::string> ProtectSecret(const std::string& secret) {
  DATA_BLOB in{static_cast<DWORD>(secret.size()), reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
  DATA_BLOB entropy = Entropy();
  DATA_BLOB out{};
  if (!::CryptProtectData(&in, L"VELDRIX", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return std::nullopt;
  }
  std::string text = kMark;
  for (DWORD i = 0; i < out.cbData; ++i) {
    text += kDigits[out.pbData[i] >> 4];
    text += kDigits[out.pbData[i] & 15];
  }
  ::SecureZeroMemory(out.pbData, out.cbData);
  ::LocalFree(out.pbData);
  return text;
}

std::optional<std::string> UnprotectSecret(const std::string& stored) {
  const std::string mark = kMark;
  if (stored.rfind(mark, 0) != 0 || (stored.size() - mark.size()) % 2 != 0) return std::nullopt;
  std::vector<BYTE> bytes;
  for (std::size_t i = mark.size(); i < stored.size(); i += 2) {
    const auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int high = digit(stored[i]), low = digit(stored[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<BYTE>(high * 16 + low));
  }
  DATA_BLOB in{static_cast<DWORD>(bytes.size()), bytes.data()};
  DATA_BLOB entropy = Entropy();
  DATA_BLOB out{};
  if (!::CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return std::nullopt;
  }
  std::string secret(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::SecureZeroMemory(out.pbData, out.cbData);
  ::LocalFree(out.pbData);
  return secret;
}

}  // namespace veldrix
