// The many-client listener on real loopback sockets under Wine: clients told
// apart, each one's bytes and replies its own, a close told apart from a reset
// however early it came, a half-closed client still written to, reading held
// back and let go, a client that reads nothing refused more once its send
// buffer is full, and nothing left open.
#include "win32/win32_client_listener.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "win32/pump.h"

namespace veldrix {
namespace {

struct Recorder : ClientEvents {
  std::map<ClientId, std::string> names;
  std::map<ClientId, std::string> bytes;
  std::vector<ClientId> ended;
  std::vector<ClientId> gone;
  int retries = 0;
  std::function<void(ClientId)> onBytes;
  // As a user that has nothing left to answer: a client that ended is closed.
  ClientListener* closeEnded = nullptr;

  void OnClientEnded(ClientId id) override {
    ended.push_back(id);
    if (closeEnded) closeEnded->CloseClient(id);
  }
  void OnClientCame(ClientId id, const std::string& name) override { names[id] = name; }
  void OnClientBytes(ClientId id, const char* data, std::size_t size) override {
    bytes[id].append(data, size);
    if (onBytes) onBytes(id);
  }
  void OnClientGone(ClientId id) override { gone.push_back(id); }
  void OnListenerFailed() override {}
  void OnRetryTimer() override { ++retries; }
};

// A client socket of the test's own, non-blocking so that the test can pump
// the listener's messages while it waits.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    s_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(s_, reinterpret_cast<const sockaddr*>(&at), sizeof(at)) == 0;
    u_long nonBlocking = 1;
    ::ioctlsocket(s_, FIONBIO, &nonBlocking);
  }
  ~Client() { Close(); }
  bool Connected() const { return connected_; }
  // "127.0.0.1:PORT" of this end, as the listener names it.
  std::string Name() const {
    sockaddr_in at{};
    int size = sizeof(at);
    ::getsockname(s_, reinterpret_cast<sockaddr*>(&at), &size);
    return "127.0.0.1:" + std::to_string(ntohs(at.sin_port));
  }
  void Send(const std::string& bytes) { ::send(s_, bytes.data(), static_cast<int>(bytes.size()), 0); }
  // Sends no more, but still reads.
  void HalfClose() { ::shutdown(s_, SD_SEND); }
  // Reads what came; false once the other end closed.
  bool Receive() {
    char chunk[4096];
    for (;;) {
      const int got = ::recv(s_, chunk, sizeof chunk, 0);
      if (got > 0) {
        received_.append(chunk, static_cast<std::size_t>(got));
        continue;
      }
      if (got == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) closed_ = true;
      return !closed_;
    }
  }
  // Pumps until `n` bytes have come.
  std::string Await(std::size_t n) {
    PumpUntil([&] { Receive(); return received_.size() >= n || closed_; });
    std::string got = received_.substr(0, n);
    received_.erase(0, got.size());
    return got;
  }
  bool AwaitClosed() {
    return PumpUntil([&] {
      Receive();
      return closed_;
    });
  }
  // Closed with a reset (as a client killed, or one that sets no linger).
  void Reset() {
    linger hard{1, 0};
    ::setsockopt(s_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof(hard));
    Close();
  }
  void Close() {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
    s_ = INVALID_SOCKET;
  }

 private:
  SOCKET s_ = INVALID_SOCKET;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

class ClientListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data{};
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    listener_ = std::make_unique<Win32ClientListener>();
    listener_->SetEvents(&events_);
    events_.closeEnded = listener_.get();
    // A port the system picks is free now; listening on it right after almost always works.
    for (int tries = 0; tries < 20 && !listener_->IsListening(); ++tries) {
      port_ = FreePort();
      listener_->Listen({127, 0, 0, 1}, port_);
    }
    ASSERT_TRUE(listener_->IsListening());
  }
  void TearDown() override {
    listener_.reset();
    ::WSACleanup();
  }
  static std::uint16_t FreePort() {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof(at));
    int size = sizeof(at);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&at), &size);
    ::closesocket(s);
    return ntohs(at.sin_port);
  }
  // The id the listener gave the client of this name, once it has come.
  ClientId IdOf(const Client& client) {
    ClientId id = 0;
    PumpUntil([&] {
      for (const auto& entry : events_.names) {
        if (entry.second == client.Name()) id = entry.first;
      }
      return id != 0;
    });
    return id;
  }

  Recorder events_;
  std::unique_ptr<Win32ClientListener> listener_;
  std::uint16_t port_ = 0;
};

TEST_F(ClientListenerTest, ClientsAreToldApartAndEachGetsItsOwnBytes) {
  Client a(port_), b(port_);
  ASSERT_TRUE(a.Connected() && b.Connected());
  const ClientId idA = IdOf(a), idB = IdOf(b);
  ASSERT_NE(idA, 0u);
  ASSERT_NE(idB, 0u);
  EXPECT_NE(idA, idB);

  a.Send("from a");
  b.Send("from b");
  ASSERT_TRUE(PumpUntil([&] { return events_.bytes[idA] == "from a" && events_.bytes[idB] == "from b"; }))
      << events_.bytes[idA] << " / " << events_.bytes[idB];
  EXPECT_EQ(listener_->Write(idA, "to a"), WriteResult::Queued);
  EXPECT_EQ(listener_->Write(idB, "to b"), WriteResult::Queued);
  EXPECT_EQ(a.Await(4), "to a");
  EXPECT_EQ(b.Await(4), "to b");

  // Closed by the listener: the client sees its end go, the other goes on, and
  // the listener tells nothing of a close it was asked for.
  listener_->CloseClient(idA);
  EXPECT_TRUE(a.AwaitClosed());
  EXPECT_EQ(listener_->Write(idA, "x"), WriteResult::Closed);
  b.Send("more");
  ASSERT_TRUE(PumpUntil([&] { return events_.bytes[idB] == "from bmore"; }));
  EXPECT_TRUE(events_.gone.empty());

  // The client closes after a last request: the bytes come first, then its end.
  b.Send("last");
  b.Close();
  ASSERT_TRUE(PumpUntil([&] { return !events_.ended.empty(); }));
  EXPECT_EQ(events_.bytes[idB], "from bmorelast");
  EXPECT_EQ(events_.ended, (std::vector<ClientId>{idB}));
  EXPECT_TRUE(events_.gone.empty()) << "a close is no reset";
  EXPECT_EQ(listener_->ClientCount(), 0u);

  // Ids are not reused.
  Client c(port_);
  EXPECT_GT(IdOf(c), idB);
}

// Clients that go with a reset, half a request sent or none, are told gone
// every one: one kept would hold one of the few places for clients for ever.
TEST_F(ClientListenerTest, EveryClientThatGoesIsToldGoneResetOrNot) {
  std::vector<ClientId> ids;
  for (int i = 0; i < 30; ++i) {
    Client c(port_);
    ASSERT_TRUE(c.Connected());
    ids.push_back(IdOf(c));
    if (i % 2 == 0) c.Send("half");
    if (i % 3 == 0) {
      c.Close();
    } else {
      c.Reset();
    }
  }
  ASSERT_TRUE(PumpUntil([&] { return events_.gone.size() + events_.ended.size() == ids.size(); }))
      << events_.gone.size() << " gone and " << events_.ended.size() << " ended of " << ids.size();
  EXPECT_EQ(listener_->ClientCount(), 0u);
}

// Clients that connect, send and reset while the UI thread is busy (a head
// entry under way): by the time the listener takes them their reset has come
// already, before their events were asked for. Each one that is taken (the
// system may drop some from the queue) is told all the same; a client that
// stays, taken after them, is the only one left.
TEST_F(ClientListenerTest, ClientsThatResetBeforeTheyWereTakenAreToldGone) {
  constexpr int kClients = 50;
  for (int i = 0; i < kClients; ++i) {
    Client c(port_);
    ASSERT_TRUE(c.Connected());
    c.Send(std::string(12, 'r'));
    c.Reset();
  }
  Client stays(port_);
  const ClientId last = IdOf(stays);
  ASSERT_NE(last, 0u);
  ASSERT_TRUE(PumpUntil([&] { return events_.gone.size() + events_.ended.size() == events_.names.size() - 1; }))
      << events_.names.size() << " came, " << events_.gone.size() << " gone, " << events_.ended.size() << " ended";
  EXPECT_EQ(listener_->ClientCount(), 1u);
  stays.Send("x");
  ASSERT_TRUE(PumpUntil([&] { return events_.bytes[last] == "x"; }));
}

// A client that half-closes after its request is told ended once the request
// has come, and its answer still reaches it until it is closed.
TEST_F(ClientListenerTest, AHalfClosedClientIsStillWrittenTo) {
  events_.closeEnded = nullptr;
  Client c(port_);
  const ClientId id = IdOf(c);
  c.Send("ask");
  c.HalfClose();
  ASSERT_TRUE(PumpUntil([&] { return !events_.ended.empty(); }));
  EXPECT_EQ(events_.bytes[id], "ask");
  EXPECT_EQ(listener_->Write(id, "answer"), WriteResult::Queued);
  EXPECT_EQ(c.Await(6), "answer");
  listener_->CloseClient(id);
  EXPECT_TRUE(c.AwaitClosed());
  EXPECT_TRUE(events_.gone.empty());
}

// Held, a client's bytes stay in its socket; let go, they come, and its close
// behind them is told after them.
TEST_F(ClientListenerTest, AHeldClientsBytesComeOnceItIsLetGo) {
  Client c(port_);
  const ClientId id = IdOf(c);
  listener_->HoldReading(id, true);
  c.Send("held");
  c.Close();
  PumpUntil([] { return false; }, 300);
  EXPECT_TRUE(events_.bytes[id].empty());
  EXPECT_TRUE(events_.ended.empty() && events_.gone.empty());
  listener_->HoldReading(id, false);
  ASSERT_TRUE(PumpUntil([&] { return !events_.ended.empty(); }));
  EXPECT_EQ(events_.bytes[id], "held");
  EXPECT_EQ(listener_->ClientCount(), 0u);
}

TEST_F(ClientListenerTest, ClosingFromInsideAnEventIsSafe) {
  Client a(port_), b(port_);
  const ClientId idA = IdOf(a), idB = IdOf(b);
  events_.onBytes = [&](ClientId id) {
    listener_->CloseClient(id);
    if (id == idB) listener_->Close();
  };
  a.Send("x");
  EXPECT_TRUE(a.AwaitClosed());
  b.Send("y");
  EXPECT_TRUE(b.AwaitClosed());
  EXPECT_FALSE(listener_->IsListening());
  EXPECT_EQ(listener_->Write(idA, "x"), WriteResult::Closed);
  Client late(port_);
  EXPECT_FALSE(late.Connected()) << "nothing listens after Close";
}

// Nothing more is taken than the send buffer holds once the client's socket is
// full; what was queued stays in order.
TEST_F(ClientListenerTest, AClientThatReadsNothingGetsNoRoomOnceItsBufferIsFull) {
  Client sleeper(port_);
  const ClientId id = IdOf(sleeper);
  const std::string block(1024, 'z');
  std::size_t queued = 0;
  WriteResult result = WriteResult::Queued;
  // The sockets' buffers take a few MB at most; the bound keeps a failing run short.
  while (queued < 64u * 1024 * 1024 && (result = listener_->Write(id, block)) == WriteResult::Queued) {
    queued += block.size();
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
  }
  EXPECT_EQ(result, WriteResult::NoRoom);
  EXPECT_EQ(listener_->Write(id, std::string(ClientListener::kSendBufferSize + 1, 'x')), WriteResult::NoRoom);
  listener_->CloseClient(id);
  EXPECT_TRUE(sleeper.AwaitClosed());
  EXPECT_EQ(listener_->ClientCount(), 0u);
}

TEST_F(ClientListenerTest, APortTakenOrAnAddressNotThisPcsCannotBeListenedOn) {
  Win32ClientListener other;
  EXPECT_FALSE(other.Listen({127, 0, 0, 1}, port_)) << "taken by the fixture's listener";
  EXPECT_FALSE(other.Listen({192, 0, 2, 1}, FreePort())) << "a documentation address, nobody's";
  EXPECT_FALSE(other.IsListening());
  listener_->Close();
  EXPECT_TRUE(other.Listen({127, 0, 0, 1}, port_)) << "free again once closed";
}

TEST_F(ClientListenerTest, TheRetryTimerTicksUntilStopped) {
  listener_->StartRetryTimer(20);
  ASSERT_TRUE(PumpUntil([&] { return events_.retries >= 2; }));
  listener_->StopRetryTimer();
  const int ticks = events_.retries;
  // A tick already posted may still come; none after it.
  PumpUntil([] { return false; }, 100);
  EXPECT_LE(events_.retries, ticks + 1);
}

}  // namespace
}  // namespace veldrix
