#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "device/state_table.h"
#include "screen/geometry.h"
#include "screen/pane_view.h"

namespace veldrix {

// One device row as the calibration view shows it over the last capture.
struct CalibrationRow {
  int index = 0;             // device index, 0 to 31 (row index + 1 of the grid pane)
  std::int32_t y = 0;        // the row's sample line in the capture
  bool sampled = false;      // both sample points lie inside the capture
  // What the last sampling cycle saw there: a sampled row that was not Seen
  // (covered, off the screen, just uncovered) kept its state.
  RowSight sight = RowSight::Seen;
  bool on = false;           // the state the table holds for it
  std::u16string device;     // the device at this index
};

// Where sampling looks in a capture and what it found there: the two sample
// columns, and the 32 rows with their sample lines and states.
struct CalibrationView {
  std::int32_t firstX = 0;
  std::int32_t secondX = 0;
  std::vector<CalibrationRow> rows;
  // A geometry found and not yet in use: the rows are what it would read,
  // over the capture it would take (not the last capture), and the user may
  // take it into use.
  bool found = false;
  // What the last search for the grid came to, shown above the capture; empty: nothing.
  std::u16string note;
  // The buttons' captions, in the user's language.
  std::u16string findCaption = u"Find the grid";
  std::u16string useCaption = u"Use these values";
};

// For a capture of `width` x `height` pixels (the picture), with the geometry
// in force, the states of `table`, the head device the rows are named from,
// and what the last sampling cycle saw of each row.
CalibrationView DescribeCalibration(const CaptureGeometry& geometry, const DeviceStateTable& table,
                                    const std::u16string& headDevice, std::int32_t width, std::int32_t height,
                                    const RowSights& sights = AllRowsSeen());

// A row's state as the calibration view shows it beside the row: "ON",
// "OFF", "-" when sampling does not read the row (the geometry puts a sample
// point outside the capture), or why the last cycle did not read it: "covered"
// (another window over it), "off screen", "wait" (just back in view).
std::u16string CalibrationStateText(const CalibrationRow& row);

// How a label is coloured: grey for a row sampling does not read, its own
// colour for one read before but not by the last cycle, green for ON, the
// window's text colour for OFF.
enum class LabelInk { Unread, Unseen, On, Off };

// Where things go in the calibration view, in content pixels: the capture at
// 1:1 from (0, 0), a line along each row, and a column of row labels to the
// right of the capture.
struct CalibrationLabel {
  std::u16string text;  // "R003 ON"
  int rowY = 0;         // the row's line
  int top = 0;          // the text's top: centred on the line, kept inside the capture's height
  LabelInk ink = LabelInk::Off;
};

struct CalibrationLayout {
  int width = 0;  // the whole content, labels included
  int height = 0;
  int labelLeft = 0;
  // A row's line runs from the capture's left edge across the gap to here,
  // just short of its label.
  int lineEnd = 0;
  std::vector<CalibrationLabel> labels;  // the rows whose line lies in the capture
};

// The layout for `view` over a capture of `pictureWidth` x `pictureHeight`;
// `textHeight` and `labelWidth` are those of the label font, `gap` the room
// between the capture and the labels and after them.
CalibrationLayout LayoutCalibration(const CalibrationView& view, int pictureWidth, int pictureHeight, int textHeight,
                                    int labelWidth, int gap);

// What a scroll bar or a key asks of one axis of the view.
enum class ScrollRequest { Stay, LineBack, LineForward, PageBack, PageForward, First, Last, Thumb };

// A scroll position kept within [0, content - page] (0 when all of the
// content fits the page).
int ClampScroll(int position, int page, int content);
// The new scroll position for `request`, from `position`: a line is `line`
// pixels, a page `page`; Thumb goes to `thumbPosition`. Always clamped.
int ScrollPositionFor(ScrollRequest request, int position, int thumbPosition, int page, int content, int line);

}  // namespace veldrix
