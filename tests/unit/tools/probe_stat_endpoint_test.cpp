// The probe's reading of STAT replies and of its --tcp text.
#include <gtest/gtest.h>

#include <string>

#include "endpoint.h"
#include "stat_reply.h"

namespace {

// The age is five digits read as decimal: 00120 gives 120 and 01000 gives 1000, where reading the
// leading zeros as octal would give 80 and 512.
TEST(ProbeStatReply, LiveWithItsAge) {
  struct Case {
    const char* line;
    int ageMs;
  } cases[] = {{"OK 00000\r\n", 0}, {"OK 00120\r\n", 120}, {"OK 99999\r\n", 99999}, {"OK 01000\r\n", 1000}};
  for (const auto& c : cases) {
    probe::StatReply r;
    std::string error;
    ASSERT_TRUE(probe::ParseStatReply(c.line, r, &error)) << c.line << ": " << error;
    EXPECT_TRUE(r.live) << c.line;
    EXPECT_EQ(r.ageMs, c.ageMs) << c.line;
    EXPECT_EQ(r.reason, "") << c.line;
  }
}

TEST(ProbeStatReply, NotLiveWithItsWordAndMeaning) {
  const char* const words[] = {"STOPPED", "PENDING", "NOWINDOW", "HIDDEN", "MINIMIZED", "COVERED", "CAPTURE"};
  for (const char* word : words) {
    probe::StatReply r;
    ASSERT_TRUE(probe::ParseStatReply(std::string("NG ") + word + "\r\n", r)) << word;
    EXPECT_FALSE(r.live);
    EXPECT_EQ(r.reason, word);
    // Each word in the list must have a text to show. An empty text marks an unknown word, as
    // LOCKED below shows, and does not make the reply malformed.
    EXPECT_FALSE(probe::StatReasonText(word).empty()) << word;
  }
  // A word this probe does not know yet is still a reason, shown as it is.
  probe::StatReply r;
  ASSERT_TRUE(probe::ParseStatReply("NG LOCKED\r\n", r));
  EXPECT_EQ(r.reason, "LOCKED");
  EXPECT_EQ(probe::StatReasonText("LOCKED"), "");
}

// The form is exact: one blank, five digits or an upper-case word, then CR LF. "OK 120" and "OK
// 000120" fail on their width alone.
TEST(ProbeStatReply, RejectsAnythingElse) {
  const char* const bad[] = {
      "",           "\r\n",           "??\r\n",         "KV\r\n",        "OK 120\r\n",   "OK 000120\r\n",
      "OK 0012a\r\n", "OK  0120\r\n", "OK 00120\n",     "OK 00120",      "ok 00120\r\n", "NG \r\n",
      "NG\r\n",     "NG nowindow\r\n", "NG NO WINDOW\r\n", "NG NOWINDOW \r\n", "OK 00120 \r\n",
  };
  for (const char* line : bad) {
    probe::StatReply r;
    // A mark set beforehand shows that a rejected reply leaves the caller's result as it was.
    r.reason = "untouched";
    std::string error;
    EXPECT_FALSE(probe::ParseStatReply(line, r, &error)) << "accepted: " << line;
    EXPECT_FALSE(error.empty()) << line;
    EXPECT_EQ(r.reason, "untouched") << "output written for a rejected reply: " << line;
  }
}

// The brackets around an IPv6 address are taken off and its zone is kept, so "[fe80::1%eth0]:80"
// gives the host "fe80::1%eth0". Leading zeros in the port are allowed: 00080 is 80.
TEST(ProbeEndpoint, HostAndPort) {
  struct Case {
    const char* text;
    const char* host;
    int port;
  } cases[] = {
      {"127.0.0.1:5020", "127.0.0.1", 5020}, {"localhost:1", "localhost", 1},
      {"pc-7.example:65535", "pc-7.example", 65535}, {"[::1]:5020", "::1", 5020},
      {"[fe80::1%eth0]:80", "fe80::1%eth0", 80}, {"h:00080", "h", 80},
  };
  for (const auto& c : cases) {
    std::string host;
    std::uint16_t port = 0;
    ASSERT_TRUE(probe::ParseHostPort(c.text, host, port)) << c.text;
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

// The port must be checked before it is narrowed to 16 bits: 65536 would wrap to 0 and 99999 to
// 34463. An IPv6 address without brackets is refused, because its last colon could belong to the
// address.
TEST(ProbeEndpoint, RejectsWhatIsNotHostColonPort) {
  const char* const bad[] = {"",          "5020",        ":5020",      "host:",     "host:0",   "host:65536",
                             "host:-1",   "host:+80",    "host:80x",   "host: 80",  "::1:5020", "[]:5020",
                             "[::1]5020", "host:123456", "host:99999",
  };
  for (const char* text : bad) {
    std::string host = "untouched";
    // Neither output may change on failure, not even when the host was good and only the port was
    // bad.
    std::uint16_t port = 7;
    EXPECT_FALSE(probe::ParseHostPort(text, host, port)) << "accepted: " << text;
    EXPECT_EQ(host, "untouched") << text;
    EXPECT_EQ(port, 7) << text;
  }
}

}  // namespace
