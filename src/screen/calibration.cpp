/*
 * Works out what the calibration view shows, without drawing any of it. DescribeCalibration
 * applies the sampling geometry to a capture's size and yields one row per table entry;
 * LayoutCalibration turns those rows into placed, inked labels, with the wording from
 * CalibrationStateText. The scroll functions keep a position within the resulting content. Nothing
 * is kept between calls.
 */
#include "screen/calibration.h"

#include <algorithm>

#include "device/device_address.h"

namespace veldrix {

CalibrationView DescribeCalibration(const CaptureGeometry& geometry, const DeviceStateTable& table,
                                    const std::u16string& headDevice, std::int32_t width, std::int32_t height,
                                    const RowSights& sights) {
  CalibrationView view;
  view.firstX = FirstSampleColumn(geometry);
  view.secondX = SecondSampleColumn(geometry);
  // Both columns serve every row, so one of them outside the capture leaves all rows unsampled.
  const bool columnsInside = view.firstX >= 0 && view.firstX < width && view.secondX >= 0 && view.secondX < width;
  const double pitch = RowLinePitch(geometry);
  for (int i = 0; i < static_cast<int>(table.curBits.size()); ++i) {
    CalibrationRow row;
    row.index = i;
    row.y = RowLine(geometry, pitch, i + 1);
    // The same rule as decoding: a row is read only when both points are in the capture.
    row.sampled = columnsInside && row.y >= 0 && row.y < height;
    // `sights` is indexed like curBits and needs an entry for each; the geometry overrides what it
    // says.
    row.sight = row.sampled ? sights[static_cast<std::size_t>(i)] : RowSight::Unsampled;
    // Filled for unread rows too, where it is the state kept from before.
    row.on = table.curBits[static_cast<std::size_t>(i)] != 0;
    row.device = DeviceAtIndex(headDevice, i);
    view.rows.push_back(row);
  }
  return view;
}

std::u16string CalibrationStateText(const CalibrationRow& row) {
  if (!row.sampled) return u"-";
  switch (row.sight) {
    case RowSight::Covered: return u"covered";
    case RowSight::OffScreen: return u"off screen";
    case RowSight::Settling: return u"wait";
    case RowSight::Unsampled: return u"-";
    case RowSight::Seen: break;
  }
  return row.on ? u"ON" : u"OFF";
}

namespace {

// Between a row's line and its label, in pixels.
constexpr int kLineToLabel = 2;

LabelInk InkOf(const CalibrationRow& row) {
  if (!row.sampled) return LabelInk::Unread;
  if (row.sight != RowSight::Seen) return LabelInk::Unseen;
  return row.on ? LabelInk::On : LabelInk::Off;
}

}  // namespace

CalibrationLayout LayoutCalibration(const CalibrationView& view, int pictureWidth, int pictureHeight, int textHeight,
                                    int labelWidth, int gap) {
  CalibrationLayout layout;
  pictureWidth = std::max(pictureWidth, 0);
  pictureHeight = std::max(pictureHeight, 0);
  layout.labelLeft = pictureWidth + gap;
  layout.lineEnd = layout.labelLeft - kLineToLabel;
  layout.width = layout.labelLeft + labelWidth + gap;
  layout.height = std::max(pictureHeight, textHeight);
  for (const CalibrationRow& row : view.rows) {
    // A row whose line is outside the capture is not read; it has no place to be shown.
    if (row.y < 0 || row.y >= pictureHeight) continue;
    // A row unread only because of a column still gets its label, with "-".
    CalibrationLabel label;
    label.text = row.device + u" " + CalibrationStateText(row);
    label.rowY = row.y;
    // With text 16 high in a picture of 100, a line at 3 gives -5, raised to 0, and one at 98
    // gives 90, lowered to 84. The inner max keeps the upper bound from falling below 0, which
    // std::clamp does not allow.
    label.top = std::clamp(row.y - textHeight / 2, 0, std::max(pictureHeight - textHeight, 0));
    label.ink = InkOf(row);
    layout.labels.push_back(label);
  }
  return layout;
}

int ClampScroll(int position, int page, int content) { return std::clamp(position, 0, std::max(content - page, 0)); }

int ScrollPositionFor(ScrollRequest request, int position, int thumbPosition, int page, int content, int line) {
  int target = position;
  switch (request) {
    case ScrollRequest::Stay: break;
    case ScrollRequest::LineBack: target = position - line; break;
    case ScrollRequest::LineForward: target = position + line; break;
    case ScrollRequest::PageBack: target = position - page; break;
    case ScrollRequest::PageForward: target = position + page; break;
    case ScrollRequest::First: target = 0; break;
    // Past the end on purpose: the clamp brings it back to content - page, so 300 with a page of
    // 100 gives 200.
    case ScrollRequest::Last: target = content; break;
    case ScrollRequest::Thumb: target = thumbPosition; break;
  }
  // Stay passes through here as well, which pulls the position back in after the page or content
  // changed size.
  return ClampScroll(target, page, content);
}

}  // namespace veldrix
