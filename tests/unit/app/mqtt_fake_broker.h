#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "../peers/mqtt_bytes.h"
#include "sim/sim_broker_connection.h"

namespace veldrix {

// The broker's side of a SimBrokerConnection, as far as the tests need it:
// it accepts a CONNECT (or refuses it), grants every subscription,
// acknowledges every QoS 1 message, and keeps the retained ones as a broker
// does (an empty one clears its topic).
class FakeBroker {
 public:
  struct Published {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = false;
  };

  explicit FakeBroker(SimBrokerConnection& connection) : connection_(connection) {}

  // Answers what the client wrote until it writes no more; returns the
  // messages it published meanwhile. `connack`: CONNACK's return code.
  std::vector<Published> Serve(std::uint8_t connack = 0) {
    std::vector<Published> out;
    for (std::string bytes = connection_.Take(); !bytes.empty(); bytes = connection_.Take()) {
      for (const ClientPacket& p : SplitPackets(bytes)) {
        packets.push_back(p);
        switch (p.Type()) {
          case 1:
            connects.push_back(p.body);
            connection_.Deliver(std::string("\x20\x02\x00", 3) + static_cast<char>(connack));
            break;
          case 3: {
            const Published m{p.Topic(), p.Payload(), p.Qos(), p.Retain()};
            out.push_back(m);
            if (m.retain) {
              if (m.payload.empty()) {
                retained.erase(m.topic);
              } else {
                retained[m.topic] = m.payload;
              }
            }
            if (p.Qos() == 1) connection_.Deliver(Ack(4, p.PublishId()));
            break;
          }
          case 8: {
            std::string suback = Ack(9, p.Word(0));
            for (std::size_t at = 2; at < p.body.size(); at += 3u + p.Word(at)) {
              filters.push_back(p.body.substr(at + 2, p.Word(at)));
              suback.push_back('\x01');
            }
            suback[1] = static_cast<char>(suback.size() - 2);
            connection_.Deliver(suback);
            break;
          }
          case 14: disconnected = true; break;
          default: break;
        }
      }
    }
    return out;
  }

  // A message to the client, QoS 1, as from another client of the broker.
  void Send(const std::string& topic, const std::string& payload) {
    std::string body;
    body += static_cast<char>(topic.size() >> 8);
    body += static_cast<char>(topic.size() & 0xFF);
    body += topic;
    body += std::string("\x00\x07", 2) + payload;
    connection_.Deliver(std::string(1, '\x32') + static_cast<char>(body.size()) + body);
  }

  std::vector<ClientPacket> packets;
  std::vector<std::string> connects;  // each CONNECT's body
  std::vector<std::string> filters;   // every filter subscribed to
  std::map<std::string, std::string> retained;
  bool disconnected = false;

 private:
  static std::string Ack(unsigned type, std::uint16_t id) {
    return std::string(1, static_cast<char>(type << 4)) + '\x02' + static_cast<char>(id >> 8) +
           static_cast<char>(id & 0xFF);
  }
  SimBrokerConnection& connection_;
};

inline std::vector<std::string> Topics(const std::vector<FakeBroker::Published>& published) {
  std::vector<std::string> topics;
  for (const auto& m : published) topics.push_back(m.topic);
  return topics;
}

}  // namespace veldrix
