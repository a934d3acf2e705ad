#include "peers/tcp_endpoint.h"

#include "text/int_text.h"

namespace veldrix {

namespace {

// Plain decimal digits, 1 to `digits` of them, at most `max`.
std::optional<std::uint32_t> Decimal(const std::u16string& text, std::size_t digits, std::uint32_t max) {
  // The length check comes before the sum so that `value` cannot overflow: five digits reach 99999
  // at most. Leading zeros count as digits.
  if (text.empty() || text.size() > digits) return std::nullopt;
  std::uint32_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - u'0');
  }
  if (value > max) return std::nullopt;
  return value;
}

}  // namespace

std::optional<TcpEndpoint> ParseTcpEndpoint(const std::u16string& text, std::u16string& error) {
  TcpEndpoint endpoint;
  const std::size_t colon = text.rfind(u':');
  const std::u16string portText = colon == std::u16string::npos ? text : text.substr(colon + 1);
  const auto port = Decimal(portText, 5, 65535);
  if (!port || *port == 0) {
    error = u"Not a TCP port (1 to 65535): " + text;
    return std::nullopt;
  }
  endpoint.port = static_cast<std::uint16_t>(*port);
  if (colon == std::u16string::npos) return endpoint;

  const std::u16string address = text.substr(0, colon);
  std::size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = address.find(u'.', start);
    const bool last = part == 3;
    // Only the fourth part may lack a dot after it: "1.2.3" fails at the third part, "1.2.3.4.5"
    // at the fourth.
    if (last != (dot == std::u16string::npos)) {
      error = u"Not an IPv4 address: " + address;
      return std::nullopt;
    }
    const auto byte = Decimal(address.substr(start, last ? std::u16string::npos : dot - start), 3, 255);
    if (!byte) {
      error = u"Not an IPv4 address: " + address;
      return std::nullopt;
    }
    endpoint.address[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(*byte);
    start = dot + 1;
  }
  return endpoint;
}

std::u16string EndpointText(const TcpEndpoint& endpoint) {
  std::u16string text;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) text += u'.';
    text += IntToText(endpoint.address[i]);
  }
  return text + u":" + IntToText(endpoint.port);
}

}  // namespace veldrix
