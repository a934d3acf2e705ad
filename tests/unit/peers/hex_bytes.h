#pragma once
#include <string>

namespace veldrix {

// "00 01 FF" -> those three bytes; blanks are for the reader.
inline std::string Hex(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

}  // namespace veldrix
