#pragma once
// What the simulated batch monitor shows and how it reacts to input, without
// any window: the grid pane's layout, the device window from the head device,
// the per-device states, the selection, head entry and inversion.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace msim {

// Grid pane layout in pane pixels (origin = the pane's window top-left).
// 33 bands of 36 px: band 0 is the header, band i + 1 shows device index i.
constexpr int kBandHeight = 36;
constexpr int kRows = 32;
constexpr int kPaneWidth = 800;
constexpr int kPaneHeight = kBandHeight * (kRows + 1);  // 1188

// Columns. The two solid cells are where a reader samples a row: the lamp
// (black when ON) around x 724 and the state cell (white when ON) around x 490;
// nothing else is drawn within them, so no text pixel lands there.
struct Column {
  int left, right;  // right is exclusive
};
constexpr Column kNumberColumn{0, 60};
constexpr Column kCommentColumn{60, 270};
constexpr Column kAddressColumn{270, 465};  // holds the head cell of row 0 (x around 370)
constexpr Column kStateCell{465, 555};
constexpr Column kOnOffColumn{555, 680};
constexpr Column kLamp{680, 770};
constexpr int kHeadCellRightLimit = 480;  // a click in band 1 left of this hits the head cell

// 0xRRGGBB. The pairs (lamp, state cell) are chosen so that a row reads ON
// exactly when its device is ON: (black, white) or, for a selected ON row,
// (white, teal: red 0, green and blue not 0).
constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kTeal = 0x008080;
constexpr std::uint32_t kLightGrey = 0xC0C0C0;
constexpr std::uint32_t kMidGrey = 0xA0A0A0;

// The pane's sizes, open for grids other than the default one: the distance
// between two rows (the header band as tall), where the two sample cells
// begin, and the display scaling every size is drawn at (truncated, rules
// stay one pixel wide). The address column runs from kAddressColumn.left to
// the first of the two cells; the ON/OFF text follows the state cell.
struct PaneLayout {
  int rowPitch = kBandHeight;
  int stateLeft = kStateCell.left;
  int lampLeft = kLamp.left;
  double scale = 1.0;

  // A size at 100 % as drawn.
  int S(double v) const { return static_cast<int>(v * scale); }
  Column StateCell() const { return {stateLeft, stateLeft + (kStateCell.right - kStateCell.left)}; }
  Column Lamp() const { return {lampLeft, lampLeft + (kLamp.right - kLamp.left)}; }
  Column Address() const;
  Column OnOffText() const;
  int Width() const;   // at 100 %
  int BandTop(int band) const { return S(band * rowPitch); }  // on the screen
  int Height() const { return BandTop(kRows + 1); }          // on the screen
  // The band at screen y (0 the header), or -1 above the pane.
  int BandAt(int y) const;
};

// Checks the options' layout: cells that do not overlap each other or the
// address column, a pitch and a scale a grid can be drawn at. False with why.
bool CheckLayout(const PaneLayout& layout, std::string& error);

enum class Focus { None, HeadCell, HeadEntry, Row };

struct Device {
  char letter = 'R';
  std::int64_t number = 0;  // channel * 100 + bit
};

// "R100", "r5", "M1000": one letter and 1 to 7 digits. Gives false otherwise.
bool ParseDevice(const std::string& text, Device& out);
std::string DeviceName(const Device& d);  // letter + "%03d"

class GridModel {
 public:
  GridModel();

  // Start-up options; false with a message when a device does not parse.
  bool SetHead(const std::string& text, std::string& error);
  bool SetOnList(const std::string& commaSeparated, std::string& error);
  void SetLayout(const PaneLayout& layout) { layout_ = layout; }
  const PaneLayout& Layout() const { return layout_; }

  std::string Head() const { return DeviceName(head_); }
  // Device index k (0..31) of the window from the head: channel n div 100 +
  // k div 16, bit n mod 100 + k mod 16, bits of 16 and more carried on.
  std::string DeviceAt(int index) const;
  bool IsOn(int index) const;
  bool IsOn(const std::string& device) const;
  std::vector<std::string> OnDevices() const;
  // The program behind the monitor turns a device ON or OFF (no input).
  void SetState(const std::string& device, bool on) { on_[device] = on; }

  Focus focus() const { return focus_; }
  int selectedRow() const { return focus_ == Focus::Row ? selectedRow_ : -1; }
  const std::string& entryText() const { return entry_; }

  std::uint32_t LampColour(int index) const;
  std::uint32_t StateCellColour(int index) const;

  // Input as the pane receives it, at pane pixels on the screen; each returns the log lines of the event.
  std::vector<std::string> Click(int x, int y);
  std::vector<std::string> KeyDown(unsigned vk);
  std::vector<std::string> Char(unsigned code);

 private:
  Device head_;
  PaneLayout layout_;
  std::map<std::string, bool> on_;  // by device name, so states outlive head changes
  Focus focus_ = Focus::None;
  int selectedRow_ = -1;
  std::string entry_;
};

}  // namespace msim
