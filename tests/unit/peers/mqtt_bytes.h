#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "hex_bytes.h"

namespace veldrix {

// A packet the client wrote, cut out as a broker reads it: the first byte
// and what follows the remaining length.
struct ClientPacket {
  std::uint8_t header = 0;
  std::string body;

  unsigned Type() const { return header >> 4; }
  std::uint16_t Word(std::size_t at) const {
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(body[at]) << 8) |
                                      static_cast<std::uint8_t>(body[at + 1]));
  }
  // PUBLISH
  int Qos() const { return (header >> 1) & 3; }
  bool Dup() const { return (header & 0x08) != 0; }
  bool Retain() const { return (header & 0x01) != 0; }
  std::string Topic() const { return body.substr(2, Word(0)); }
  std::uint16_t PublishId() const { return Qos() > 0 ? Word(2u + Word(0)) : 0; }
  std::string Payload() const { return body.substr(2u + Word(0) + (Qos() > 0 ? 2u : 0u)); }
};

// Every packet in `bytes`, which must hold whole ones only.
inline std::vector<ClientPacket> SplitPackets(const std::string& bytes) {
  std::vector<ClientPacket> packets;
  std::size_t at = 0;
  while (at < bytes.size()) {
    ClientPacket p;
    p.header = static_cast<std::uint8_t>(bytes[at++]);
    std::size_t length = 0;
    for (int shift = 0;; shift += 7) {
      const auto digit = static_cast<std::uint8_t>(bytes.at(at++));
      length |= static_cast<std::size_t>(digit & 0x7F) << shift;
      if ((digit & 0x80) == 0) break;
    }
    p.body = bytes.substr(at, length);
    if (p.body.size() != length) throw std::runtime_error("a packet cut short");
    at += length;
    packets.push_back(p);
  }
  return packets;
}

}  // namespace veldrix
