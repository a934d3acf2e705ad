#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "device/capture_geometry.h"
#include "screen/image.h"

namespace veldrix {

// Finds the capture geometry of a batch monitor from one copy of its grid pane.
//
// What it finds, from what the grid shows:
// - the row pitch and where the rows start: the pane's horizontal edges,
//   projected onto its height, repeat once a row; a comb of 32 teeth (the tops
//   of the 32 device rows below the header) is fitted to them;
// - the two sample columns: the cells that are black (first column) and white
//   (second column) in exactly the same rows, and not in all of them: a lamp
//   and a state cell that follow the relays. A selected ON row (white first,
//   a colour with red 0 second) reads ON with them as well;
// - the scale from the pitch (captureHeight / 33 stays, the scale takes the
//   rest; the plainest decimal that keeps every row line near its row's
//   middle), the row offset that puts the row lines in the rows' middles, and
//   a capture rectangle that holds the 32 row lines and both columns.
// What `current` already has right is kept: its scale, row offset, sample
// columns, capture left edge or width, each as long as it still reads every
// row; what nothing decides (the capture height) is kept too. So a geometry
// that reads the pane comes back unchanged.
//
// What it needs:
// - `pane`: a fresh copy of the grid pane, its (0, 0) the top-left corner of
//   the pane's window rectangle (where the capture's top and left edges are
//   measured from), with no sample markers drawn in. It must show the header
//   band and all 32 device rows below it (33 bands: 1188 px at 36 px a row),
//   uncovered, and both sample cells; a taller or wider copy is fine.
// - at least one relay ON outside the selected row (its black and white cells
//   show where the columns are), and at least one relay OFF (so that the
//   columns are seen to change);
// - rows at least kMinGridPitch px apart, evenly spaced, under a header band
//   no taller than one and a half rows.
// It is sure or it refuses: every row of the result reads, by the decode
// rule, the state its cells show, with its row line well inside the row.
// Nothing is guessed: two pitches or two pairs of columns that explain the
// pane nearly as well are a refusal.
//
// Cost: a few passes over the pixels; milliseconds for a 800 x 1188 copy.

constexpr int kMinGridPitch = 16;  // px on the screen

enum class GridRefusal : std::uint8_t {
  None,
  PaneTooSmall,      // the copy cannot hold 33 bands of the smallest pitch
  NoPeriod,          // nothing repeats down the pane as 32 rows would
  AmbiguousPeriod,   // two pitches (or starts) of the rows fit nearly as well
  NoRowOn,           // no row shows a black cell beside a white one
  NoRowOff,          // every row reads ON: nothing shows which cells follow the relays
  NoStateColumns,    // black and white cells, but none that turn together with the rows
  AmbiguousColumns,  // two pairs of columns read different states
  DoesNotFit,        // the rows found cannot all be read from one capture
};

struct GridFinding {
  bool found = false;
  // The geometry that reads every row; when refused, `current` unchanged.
  CaptureGeometry geometry;
  GridRefusal refusal = GridRefusal::None;
  std::string why;  // one line of English for the user, empty when found
  // When found: the distance between two rows on the screen, in px, and what
  // each row reads with `geometry` (1 = ON, device index 0 first).
  double rowPitch = 0;
  std::array<std::uint8_t, 32> on{};
};

GridFinding FindGridGeometry(const Image24& pane, const CaptureGeometry& current);

}  // namespace veldrix
