/*
 * Runs one sampling cycle in order: find the pane, raise the monitor, capture, decode; an unusable
 * pane or a failed capture returns before the state table is touched.
 */
#include <exception>
#include <memory>

#include "control/monitor_actions.h"
#include "screen/monitor_access.h"

namespace veldrix {

SampleResult SampleMonitor(MonitorTools& tools, const CaptureGeometry& geometry, const std::u16string& headDevice,
                           DeviceStateTable& table, Image24& picture) {
  SampleResult result;
  // The pitch of the row lines is fixed for the whole cycle.
  const double rowLinePitch = RowLinePitch(geometry);
  const MonitorLookup lookup = FindGridPane(tools.desk);
  if (!lookup.usable) {
    // Minimized is tested first, so it wins even when paneWnd is 0; a pane that was found but is
    // unusable counts as Hidden.
    result.state = lookup.minimized ? MonitorState::Minimized
                   : lookup.paneWnd == 0 ? MonitorState::NotFound
                                         : MonitorState::Hidden;
    return result;
  }

  try {
    // Released on every path; a failure here skips the decoding.
    std::unique_ptr<Image24> capture = tools.images.CreateImage();
    result.covered = BringMonitorToFront(tools.desk, lookup);
    const CaptureRectangle rect = CaptureRectOf(geometry, lookup.paneRect.Left, lookup.paneRect.Top);
    // Copying into a scratch image first means an error here leaves `picture` as it was.
    CaptureRect(tools.desk, rect.x, rect.y, rect.width, rect.height, *capture);
    result.pictureChanged = true;
    picture.Assign(*capture);
  } catch (const std::exception& e) {
    result.state = MonitorState::CaptureFailed;
    result.error = e.what();
    return result;
  }

  result.state = MonitorState::Read;
  // Decoding runs on `picture` because it draws the markers into the image it reads.
  result.change = DecodeAndCompare(picture, geometry, rowLinePitch, table, headDevice);
  return result;
}

}  // namespace veldrix
