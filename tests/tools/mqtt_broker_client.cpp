// VELDRIX's MQTT session on a real TCP socket, for the test against a real
// broker (test_mqtt_broker.sh): connects to 127.0.0.1, publishes what it is
// told, prints what happens, one line each, as it happens:
//   online | subscribed | ready | message TOPIC PAYLOAD retain=0|1 | refused CODE TEXT | offline PROBLEM
// "ready": online, subscribed, and every message published was acknowledged.
// usage: mqtt_broker_client --port P --id ID [--user U] [--password W]
//          [--keepalive S] [--will TOPIC MESSAGE] [--sub FILTER]... [--retain TOPIC PAYLOAD]...
//          [--event TOPIC PAYLOAD]... [--await N] [--linger]
// Without --linger it sends DISCONNECT once ready and N messages came; with
// it, it stays until it is killed. Exit 0 done, 3 refused, 2 offline, 1 no
// connection or usage, 4 too long (20 s).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "peers/mqtt/mqtt_session.h"

namespace {

std::int64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  int await = 0;
  bool linger = false;
  veldrix::MqttSessionConfig config;
  config.connect.keepAliveS = 10;
  std::vector<std::pair<std::string, std::string>> retained, events;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(1);
      }
      return argv[++i];
    };
    if (a == "--port") {
      port = std::atoi(next().c_str());
    } else if (a == "--id") {
      config.connect.clientId = next();
    } else if (a == "--user") {
      config.connect.userName = next();
    } else if (a == "--password") {
      config.connect.password = next();
    } else if (a == "--keepalive") {
      config.connect.keepAliveS = static_cast<std::uint16_t>(std::atoi(next().c_str()));
    } else if (a == "--will") {
      const std::string topic = next();
      config.connect.will = veldrix::MqttWill{topic, next(), 1, true};
    } else if (a == "--sub") {
      config.subscriptions.push_back(next());
    } else if (a == "--retain" || a == "--event") {
      const std::string topic = next();
      (a == "--retain" ? retained : events).emplace_back(topic, next());
    } else if (a == "--await") {
      await = std::atoi(next().c_str());
    } else if (a == "--linger") {
      linger = true;
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 1;
    }
  }

  int received = 0;
  veldrix::MqttSession session(config, [&](const veldrix::MqttMessage& m) {
    ++received;
    Say("message " + m.topic + " " + m.payload + " retain=" + (m.retain ? "1" : "0"));
  });
  // Published before the connection: held, then sent after the CONNACK.
  for (const auto& [topic, payload] : retained) session.Publish(topic, payload, 1, true);
  for (const auto& [topic, payload] : events) session.Publish(topic, payload, 1, false);

  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    return 1;
  }
  if (!WriteAll(fd, session.Connect(NowMs()))) return 1;

  const std::int64_t deadline = NowMs() + 20000;
  bool saidOnline = false, saidSubscribed = false, saidReady = false;
  while (NowMs() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    std::string out;
    if (ready > 0) {
      char buffer[4096];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        session.ConnectionLost(NowMs(), n == 0 ? "closed by the broker" : std::strerror(errno));
      } else {
        out += session.OnBytes(buffer, static_cast<std::size_t>(n), NowMs());
      }
    }
    out += session.Tick(NowMs());
    if (!out.empty() && !WriteAll(fd, out)) session.ConnectionLost(NowMs(), "write failed");

    if (session.GetState() == veldrix::MqttSession::State::Offline) {
      if (session.Refusal()) {
        Say("refused " + std::to_string(*session.Refusal()) + " " + veldrix::MqttConnackText(*session.Refusal()));
        close(fd);
        return 3;
      }
      Say("offline " + session.Problem());
      close(fd);
      return 2;
    }
    if (session.GetState() != veldrix::MqttSession::State::Online) continue;
    if (!saidOnline) Say("online");
    saidOnline = true;
    const bool subscribed = config.subscriptions.empty() || session.Subscribed();
    if (subscribed && !saidSubscribed && !config.subscriptions.empty()) Say("subscribed");
    saidSubscribed = saidSubscribed || subscribed;
    if (subscribed && session.Held() == 0 && !saidReady) {
      Say("ready");
      saidReady = true;
    }
    if (saidReady && !linger && received >= await) {
      WriteAll(fd, session.Disconnect());
      close(fd);
      Say("disconnected");
      return 0;
    }
  }
  Say("too long");
  close(fd);
  return 4;
}
