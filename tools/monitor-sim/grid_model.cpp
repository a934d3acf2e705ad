#include "grid_model.h"

#include <algorithm>
#include <cstdio>

namespace msim {

namespace {

constexpr unsigned kVkBack = 0x08;
constexpr unsigned kVkReturn = 0x0D;
constexpr unsigned kVkEscape = 0x1B;
constexpr unsigned kVkSpace = 0x20;
// More than the 8 characters ParseDevice accepts, so an entry that is too long can be typed and is
// then rejected on Return, not silently cut to a valid device.
constexpr std::size_t kMaxEntry = 12;

// Formats with fewer than three conversions are fine: printf ignores surplus arguments.
std::string Printf(const char* format, int a, int b, int c) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

std::string Visible(const std::string& s) {
  std::string out;
  // Unsigned, because as a negative char the byte 0x80 would be widened and printed as FFFFFF80.
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out.empty() ? "(empty)" : out;
}

}  // namespace

bool ParseDevice(const std::string& text, Device& out) {
  if (text.size() < 2 || text.size() > 8) return false;
  char letter = text[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return false;
  std::int64_t number = 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    number = number * 10 + (text[i] - '0');
  }
  // Written only once the whole text has passed, so a failed parse leaves `out` as it was. Seven
  // digits at most keep the number far from overflow.
  out.letter = letter;
  out.number = number;
  return true;
}

std::string DeviceName(const Device& d) {
  char text[32];
  // Pads to three digits, so `r5` and `R0005` both become `R005` and share one entry in the state
  // map.
  std::snprintf(text, sizeof text, "%c%03lld", d.letter, static_cast<long long>(d.number));
  return text;
}

Column PaneLayout::Address() const { return {kAddressColumn.left, std::min(stateLeft, lampLeft)}; }

Column PaneLayout::OnOffText() const {
  const Column state = StateCell();
  const int end = lampLeft > stateLeft ? std::min(lampLeft, state.right + 125) : state.right + 125;
  return {state.right, end};
}

int PaneLayout::Width() const { return std::max(kPaneWidth, std::max(StateCell().right, Lamp().right) + 30); }

int PaneLayout::BandAt(int y) const {
  if (y < 0) return -1;
  int band = 0;
  while (band <= kRows && BandTop(band + 1) <= y) ++band;
  return band;
}

bool CheckLayout(const PaneLayout& l, std::string& error) {
  if (l.rowPitch < 16 || l.rowPitch > 200) {
    error = "--row-pitch wants 16 to 200 px";
    return false;
  }
  if (!(l.scale >= 0.5 && l.scale <= 4)) {
    error = "--scale wants 0.5 to 4";
    return false;
  }
  const Column a = l.StateCell(), b = l.Lamp();
  if (a.left < b.right && b.left < a.right) {
    error = "--columns: the state cell and the lamp overlap";
    return false;
  }
  if (std::min(a.left, b.left) < kAddressColumn.left + 60 || std::max(a.right, b.right) > 2000) {
    error = "--columns wants both cells right of x 330 and inside 2000 px";
    return false;
  }
  return true;
}

GridModel::GridModel() { head_ = Device{'R', 0}; }

bool GridModel::SetHead(const std::string& text, std::string& error) {
  Device d;
  if (!ParseDevice(text, d)) {
    error = "not a device: " + text;
    return false;
  }
  head_ = d;
  return true;
}

bool GridModel::SetOnList(const std::string& list, std::string& error) {
  std::size_t start = 0;
  // An empty item is skipped, so an empty list or a trailing comma is no error: `R0,,r5,` turns on
  // R000 and R005. Items before a bad one stay on.
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string item = list.substr(start, comma - start);
    if (!item.empty()) {
      Device d;
      if (!ParseDevice(item, d)) {
        error = "not a device: " + item;
        return false;
      }
      on_[DeviceName(d)] = true;
    }
    start = comma + 1;
  }
  return true;
}

std::string GridModel::DeviceAt(int index) const {
  // Head R014, index 3: bit 14 + 3 = 17 carries to channel 1, bit 1, giving R101. The carry can
  // exceed one channel: head R099, index 15 gives bit 114, which is 7 channels and bit 2, so R702.
  std::int64_t channel = head_.number / 100 + index / 16;
  std::int64_t bit = head_.number % 100 + index % 16;
  if (bit >= 16) {
    channel += bit / 16;
    bit %= 16;
  }
  return DeviceName(Device{head_.letter, channel * 100 + bit});
}

bool GridModel::IsOn(const std::string& device) const {
  const auto it = on_.find(device);
  return it != on_.end() && it->second;
}

bool GridModel::IsOn(int index) const { return IsOn(DeviceAt(index)); }

std::vector<std::string> GridModel::OnDevices() const {
  std::vector<std::string> out;
  // In text order, not numeric: R1000 comes before R200. Devices inverted back to OFF remain in
  // the map as false and are left out here.
  for (const auto& [name, on] : on_)
    if (on) out.push_back(name);
  return out;
}

std::uint32_t GridModel::LampColour(int index) const {
  const bool selected = focus_ == Focus::Row && selectedRow_ == index;
  if (IsOn(index)) return selected ? kWhite : kBlack;
  return selected ? kMidGrey : kWhite;
}

std::uint32_t GridModel::StateCellColour(int index) const {
  const bool selected = focus_ == Focus::Row && selectedRow_ == index;
  // Teal whether ON or OFF, so on a selected row the lamp alone tells the state: white for ON, mid
  // grey for OFF.
  if (selected) return kTeal;
  return IsOn(index) ? kWhite : kLightGrey;
}

std::vector<std::string> GridModel::Click(int x, int y) {
  const int band = layout_.BandAt(y);
  const int row = band - 1;
  // The head cell reaches a little past the address column, as kHeadCellRightLimit does.
  if (band == 1 && x < layout_.S(layout_.Address().right + (kHeadCellRightLimit - kAddressColumn.right))) {
    focus_ = Focus::HeadCell;
    entry_.clear();
    return {Printf("click %d,%d row=%d head-cell", x, y, row)};
  }
  if (band >= 1 && band <= kRows && x >= 0 && x < layout_.S(layout_.Width())) {
    focus_ = Focus::Row;
    selectedRow_ = row;
    entry_.clear();
    return {Printf("click %d,%d row=%d", x, y, row)};
  }
  // The header and the margins select nothing.
  focus_ = Focus::None;
  entry_.clear();
  return {Printf("click %d,%d row=%d none", x, y, row)};
}

std::vector<std::string> GridModel::KeyDown(unsigned vk) {
  std::vector<std::string> log{Printf("key VK=0x%02X", static_cast<int>(vk & 0xFF), 0, 0)};
  // Return works in two steps: on the head cell it opens an empty entry, and in the entry it
  // commits. A rejected text leaves the old head, and both outcomes go back to the head cell.
  if (vk == kVkReturn) {
    if (focus_ == Focus::HeadCell) {
      focus_ = Focus::HeadEntry;
      entry_.clear();
      log.push_back("head-entry");
    } else if (focus_ == Focus::HeadEntry) {
      Device d;
      if (ParseDevice(entry_, d)) {
        head_ = d;
        log.push_back("head " + DeviceName(d));
      } else {
        log.push_back("head-rejected " + Visible(entry_));
      }
      entry_.clear();
      focus_ = Focus::HeadCell;
    }
  } else if (vk == kVkSpace) {
    // Space is consumed by this branch whatever the focus, so it never gets into a head entry.
    if (focus_ == Focus::Row) {
      const std::string device = DeviceAt(selectedRow_);
      const bool now = !IsOn(device);
      on_[device] = now;
      log.push_back("invert " + device + (now ? " ON" : " OFF"));
    }
  } else if (focus_ == Focus::HeadEntry) {
    // Keys come as virtual-key codes: A-Z and 0-9 are their own characters,
    // whatever the shift state, so the entry is always upper case.
    if (((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) && entry_.size() < kMaxEntry) {
      entry_ += static_cast<char>(vk);
    } else if (vk == kVkBack && !entry_.empty()) {
      entry_.pop_back();
    } else if (vk == kVkEscape) {
      entry_.clear();
      focus_ = Focus::HeadCell;
      log.push_back("head-entry cancelled");
    }
  }
  return log;
}

std::vector<std::string> GridModel::Char(unsigned code) {
  // Logs without touching the entry, which KeyDown has already filled from the key codes. A space
  // is written as \x20 so that it can be seen in the log.
  if (code > 0x20 && code < 0x7F) return {std::string("char ") + static_cast<char>(code)};
  return {Printf("char \\x%02X", static_cast<int>(code & 0xFFFF), 0, 0)};
}

}  // namespace msim
