#pragma once
#include <string>

#include "text/encoding.h"

namespace veldrix {

// A double-byte code page of one character: the bytes 0x82 0xA0 are あ, every
// other byte stands for itself.
inline AnsiCodec DoubleByteCodec() {
  AnsiCodec codec;
  codec.decode = [](const std::string& bytes) {
    std::u16string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (static_cast<unsigned char>(bytes[i]) == 0x82 && i + 1 < bytes.size()) {
        out.push_back(u'あ');
        ++i;
      } else {
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i])));
      }
    }
    return out;
  };
  codec.encode = [](const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
      if (c == u'あ') {
        out += "\x82\xA0";
      } else {
        out.push_back(static_cast<char>(c));
      }
    }
    return out;
  };
  return codec;
}

}  // namespace veldrix
