#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/sim_desktop.h"

namespace veldrix {

// What the desktop's input brought to which window, told as a person at the
// PC would see it, in order:
//   "click 420,86"                    a press and its release at one point
//   "type {Return}R000{Return}"       keys pressed and released one after another
//   "press 420,86", "key down {Space}" and the like for halves without a pair
// Input that reached the window `main` (the one the test is about) is told
// as it is; input to any other window has that window's title in front:
// "Chat: type {Space}". Holds the desktop's input hook while it lives.
class SeenInput {
 public:
  SeenInput(SimDesktop& desk, Hwnd main) : desk_(desk), main_(main) {
    desk_.SetInputHook([this](const SimInput& in) {
      const bool key = in.kind == SimInput::Kind::KeyDown || in.kind == SimInput::Kind::KeyUp;
      events_.push_back(Event{in.kind, in.vk, in.pointer, key ? in.focus : in.underPointer});
    });
  }
  ~SeenInput() { desk_.SetInputHook(nullptr); }
  SeenInput(const SeenInput&) = delete;
  SeenInput& operator=(const SeenInput&) = delete;

  std::vector<std::string> Story() const {
    std::vector<std::string> story;
    Hwnd typingTo = 0;  // the window of the last "type" entry, while keys follow
    for (std::size_t i = 0; i < events_.size(); ++i) {
      const Event& e = events_[i];
      const Event* next = i + 1 < events_.size() ? &events_[i + 1] : nullptr;
      const std::string to = e.to == main_ ? "" : Utf8(desk_.TitleOf(e.to)) + ": ";
      const bool paired = next && next->to == e.to &&
                          ((e.kind == SimInput::Kind::MouseDown && next->kind == SimInput::Kind::MouseUp &&
                            next->at == e.at) ||
                           (e.kind == SimInput::Kind::KeyDown && next->kind == SimInput::Kind::KeyUp && next->vk == e.vk));
      if (paired && e.kind == SimInput::Kind::KeyDown) {
        if (typingTo == e.to && !story.empty()) {
          story.back() += KeyName(e.vk);
        } else {
          story.push_back(to + "type " + KeyName(e.vk));
          typingTo = e.to;
        }
        ++i;
        continue;
      }
      typingTo = 0;
      const std::string at = std::to_string(e.at.x) + "," + std::to_string(e.at.y);
      if (paired) {
        story.push_back(to + "click " + at);
        ++i;
      } else if (e.kind == SimInput::Kind::MouseDown) {
        story.push_back(to + "press " + at);
      } else if (e.kind == SimInput::Kind::MouseUp) {
        story.push_back(to + "release " + at);
      } else {
        story.push_back(to + (e.kind == SimInput::Kind::KeyDown ? "key down " : "key up ") + KeyName(e.vk));
      }
    }
    return story;
  }
  // How many presses, releases and keys reached windows other than `main`.
  std::size_t Elsewhere() const {
    std::size_t n = 0;
    for (const Event& e : events_) n += e.to != main_ ? 1 : 0;
    return n;
  }
  void Clear() { events_.clear(); }

 private:
  struct Event {
    SimInput::Kind kind;
    std::uint8_t vk;
    ScreenPoint at;
    Hwnd to;
  };
  static std::string KeyName(std::uint8_t vk) {
    if (vk == 0x0D) return "{Return}";
    if (vk == 0x20) return "{Space}";
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return std::string(1, static_cast<char>(vk));
    char text[8];
    std::snprintf(text, sizeof text, "{0x%02X}", vk);
    return text;
  }

  SimDesktop& desk_;
  Hwnd main_;
  std::vector<Event> events_;
};

}  // namespace veldrix
