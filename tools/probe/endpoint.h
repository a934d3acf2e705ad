#pragma once
// The text of --tcp, kept free of any platform header so it is unit-tested natively.
#include <cstdint>
#include <string>

namespace probe {

// "HOST:PORT", or "[IPV6]:PORT": HOST not empty, PORT 1 to 65535 in decimal.
// False, with `host` and `port` untouched, for anything else.
bool ParseHostPort(const std::string& text, std::string& host, std::uint16_t& port);

}  // namespace probe
