#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace veldrix {

// Where the TCP listener listens: an IPv4 address and a port.
struct TcpEndpoint {
  std::array<std::uint8_t, 4> address{127, 0, 0, 1};
  std::uint16_t port = 0;

  bool Loopback() const { return address[0] == 127; }
};

// "[ADDR:]PORT": PORT 1 to 65535, ADDR a dotted IPv4 address; without ADDR
// the listener stays on this PC (127.0.0.1). None, with `error` set, when the
// text is no such thing.
std::optional<TcpEndpoint> ParseTcpEndpoint(const std::u16string& text, std::u16string& error);

// "127.0.0.1:5020".
std::u16string EndpointText(const TcpEndpoint& endpoint);

}  // namespace veldrix
