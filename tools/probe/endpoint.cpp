/*
 * Splits an endpoint text at its last colon and checks both halves before it writes to an output.
 * "[::1]:5020" gives the host ::1, without brackets, and port 5020.
 */
#include "endpoint.h"

namespace probe {

bool ParseHostPort(const std::string& text, std::string& host, std::uint16_t& port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string name = text.substr(0, colon);
  const std::string digits = text.substr(colon + 1);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  } else if (name.find(':') != std::string::npos) {
    return false;  // an IPv6 address needs its brackets, or the port is ambiguous
  }
  // Five digits at most keep value within 99999, so the sum below cannot overflow.
  if (name.empty() || digits.empty() || digits.size() > 5) return false;
  unsigned long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value < 1 || value > 65535) return false;
  host = name;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace probe
