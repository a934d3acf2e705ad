// The listener's address as the command line and the settings file give it.
#include "peers/tcp_endpoint.h"

#include <gtest/gtest.h>

namespace veldrix {
namespace {

// A port alone gets the address 127.0.0.1. An address must be four decimal parts of at most 255,
// and a port lies in 1 to 65535; host names, IPv6 and signs are refused.
TEST(TcpEndpoint, PortAloneOrAddressAndPort) {
  struct Case {
    std::u16string text;
    std::u16string endpoint;  // empty: refused
  };
  const Case cases[] = {
      {u"5020", u"127.0.0.1:5020"},
      {u"127.0.0.1:5020", u"127.0.0.1:5020"},
      {u"0.0.0.0:1", u"0.0.0.0:1"},
      {u"192.168.10.254:65535", u"192.168.10.254:65535"},
      {u"0", u""},
      {u"65536", u""},
      {u"", u""},
      {u":5020", u""},
      {u"localhost:5020", u""},
      {u"1.2.3:5020", u""},
      {u"1.2.3.4.5:5020", u""},
      {u"1.2.3.256:5020", u""},
      {u"1..3.4:5020", u""},
      {u"1.2.3.4:", u""},
      {u"1.2.3.4:50x", u""},
      {u"+5020", u""},
      {u"[::1]:5020", u""},
  };
  for (const Case& c : cases) {
    std::u16string error;
    const auto endpoint = ParseTcpEndpoint(c.text, error);
    // Narrowed character by character for the failure messages, which works because the texts are
    // plain ASCII.
    const std::string shown(c.text.begin(), c.text.end());
    if (c.endpoint.empty()) {
      EXPECT_FALSE(endpoint) << shown;
      EXPECT_FALSE(error.empty()) << shown;
    } else {
      // ASSERT rather than EXPECT, as the next line dereferences the result.
      ASSERT_TRUE(endpoint) << shown;
      EXPECT_EQ(EndpointText(*endpoint), c.endpoint) << shown;
    }
  }
}

TEST(TcpEndpoint, OnlyLoopbackStaysOnThisPc) {
  std::u16string error;
  EXPECT_TRUE(ParseTcpEndpoint(u"5020", error)->Loopback());
  EXPECT_TRUE(ParseTcpEndpoint(u"127.0.0.2:5020", error)->Loopback());
  EXPECT_FALSE(ParseTcpEndpoint(u"0.0.0.0:5020", error)->Loopback());
  EXPECT_FALSE(ParseTcpEndpoint(u"10.0.0.1:5020", error)->Loopback());
}

}  // namespace
}  // namespace veldrix
