#include "screen/grid_finder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "screen/decode.h"
#include "screen/geometry.h"

namespace veldrix {

namespace {

constexpr int kRows = 32;
constexpr std::uint32_t kAllRows = 0xFFFFFFFFu;
constexpr int kPitchSteps = 32;        // candidate pitches per pixel: 32 rows drift by one pixel at most
constexpr double kDoubt = 0.8;         // a second layout scoring this much of the best is a doubt
constexpr double kMaxHeaderRows = 1.5; // the header's height in rows, at most: row 32 must end inside 33 pitches
constexpr std::int32_t kDefaultCaptureHeight = 1188;

template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[240];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

GridFinding Refuse(const CaptureGeometry& current, GridRefusal refusal, std::string why) {
  GridFinding f;
  f.geometry = current;
  f.refusal = refusal;
  f.why = std::move(why);
  return f;
}

// --- The rows' period ---------------------------------------------------------------

// e[y]: how many pixels of row y differ from the pixel above. Row rules,
// cell tops and the text's strokes all repeat once a row.
std::vector<std::int64_t> EdgeProfile(const Image24& pane) {
  const std::int32_t w = pane.Width();
  const std::int32_t h = pane.Height();
  std::vector<std::int64_t> e(static_cast<std::size_t>(h), 0);
  for (std::int32_t y = 1; y < h; ++y) {
    const std::uint8_t* above = pane.ScanLine(y - 1);
    const std::uint8_t* row = pane.ScanLine(y);
    std::int64_t n = 0;
    for (std::int32_t i = 0; i < 3 * w; i += 3) {
      n += (above[i] != row[i]) | (above[i + 1] != row[i + 1]) | (above[i + 2] != row[i + 2]);
    }
    e[static_cast<std::size_t>(y)] = n;
  }
  return e;
}

// A comb of 32 teeth, one on the top of each device row.
struct Comb {
  double pitch = 0;
  int first = 0;  // y of the first device row's top (the header lies above it)
  std::int64_t score = 0;
  bool low = false;  // the header more than 1.5 rows tall: row 32 falls below 33 pitches
  int Tooth(int i) const { return first + static_cast<int>(std::lround(i * pitch)); }  // row i + 1
};

// Every comb that fits the pane with a header up to 2.5 rows tall, scored on
// `near` (a tooth counts the strongest edge within one pixel of it, so a
// rule's two edges or a monitor's rounding of a fractional pitch both hit).
// Those whose header is over 1.5 rows only say why a pane cannot be read.
std::vector<Comb> AllCombs(const std::vector<std::int64_t>& near, int height) {
  std::vector<Comb> combs;
  for (int step = 0;; ++step) {
    const double p = kMinGridPitch + static_cast<double>(step) / kPitchSteps;
    const int lastFirst = std::min(static_cast<int>(std::floor((kMaxHeaderRows + 1) * p)),
                                   static_cast<int>(std::floor(height - kRows * p)));
    if (lastFirst < 1) break;
    int offsets[kRows];
    for (int i = 0; i < kRows; ++i) offsets[i] = static_cast<int>(std::lround(i * p));
    for (int first = 1; first <= lastFirst; ++first) {
      std::int64_t score = 0;
      for (int i = 0; i < kRows; ++i) score += near[static_cast<std::size_t>(first + offsets[i])];
      combs.push_back(Comb{p, first, score, first > kMaxHeaderRows * p});
    }
  }
  return combs;
}

// Every tooth on an edge much stronger than the pane's average: rows, not noise.
bool IsClearPeriod(const Comb& c, const std::vector<std::int64_t>& e, const std::vector<std::int64_t>& near) {
  std::array<std::int64_t, kRows> teeth{};
  for (int i = 0; i < kRows; ++i) teeth[static_cast<std::size_t>(i)] = near[static_cast<std::size_t>(c.Tooth(i))];
  std::array<std::int64_t, kRows> sorted = teeth;
  std::sort(sorted.begin(), sorted.end());
  const std::int64_t median = (sorted[kRows / 2 - 1] + sorted[kRows / 2]) / 2;
  if (median <= 0) return false;
  for (std::int64_t t : teeth) {
    if (2 * t < median) return false;
  }
  const int end = c.first + static_cast<int>(std::lround(kRows * c.pitch));
  std::int64_t sum = 0;
  for (int y = c.first; y < end; ++y) sum += e[static_cast<std::size_t>(y)];
  const double mean = static_cast<double>(sum) / (end - c.first);
  return static_cast<double>(median) >= 3.0 * mean;
}

// Two combs put the rows in the same places, give or take a rule's width.
bool SameRows(const Comb& a, const Comb& b) {
  const int tolerance = std::max(4, static_cast<int>(a.pitch / 4));
  return std::abs(a.first - b.first) <= tolerance && std::abs(a.Tooth(kRows - 1) - b.Tooth(kRows - 1)) <= tolerance;
}

// The 32 device rows as found: top[i] is the top of row i + 1, top[32] the
// bottom of row 32. A row is read only inside [top + margin, next top - margin).
struct Bands {
  std::array<int, kRows + 1> top{};
  double pitch = 0;
  int margin = 0;
  int Low(int i) const { return top[static_cast<std::size_t>(i)] + margin; }
  int High(int i) const { return top[static_cast<std::size_t>(i) + 1] - margin; }
  double Middle(int i) const {
    return (top[static_cast<std::size_t>(i)] + top[static_cast<std::size_t>(i) + 1]) / 2.0;
  }
};

// Each tooth moved onto the strongest edge beside it; the pitch fitted over
// all 32 (least squares), so a fractional pitch comes out to a few hundredths.
std::optional<Bands> RefineRows(const Comb& c, const std::vector<std::int64_t>& e, int height) {
  Bands b;
  for (int i = 0; i < kRows; ++i) {
    const int t = c.Tooth(i);
    const int lo = std::max(1, t - 2);
    const int hi = std::min(height - 1, t + 2);
    int best = lo;
    for (int y = lo + 1; y <= hi; ++y) {
      if (e[static_cast<std::size_t>(y)] > e[static_cast<std::size_t>(best)]) best = y;
    }
    b.top[static_cast<std::size_t>(i)] = best;
  }
  double meanX = 0, meanY = 0;
  for (int i = 0; i < kRows; ++i) {
    meanX += i;
    meanY += b.top[static_cast<std::size_t>(i)];
  }
  meanX /= kRows;
  meanY /= kRows;
  double sxy = 0, sxx = 0;
  for (int i = 0; i < kRows; ++i) {
    sxy += (i - meanX) * (b.top[static_cast<std::size_t>(i)] - meanY);
    sxx += (i - meanX) * (i - meanX);
  }
  b.pitch = sxy / sxx;
  const double start = meanY - b.pitch * meanX;
  b.top[kRows] = std::min(height, static_cast<int>(std::lround(start + kRows * b.pitch)));
  for (int i = 0; i < kRows; ++i) {
    const int d = b.top[static_cast<std::size_t>(i) + 1] - b.top[static_cast<std::size_t>(i)];
    if (std::fabs(d - b.pitch) > 2.0) return std::nullopt;
  }
  b.margin = std::max(2, static_cast<int>(std::ceil(0.15 * b.pitch)));
  return b;
}

// "36.00 px apart from y 36": where a comb puts the rows, refined when it can be.
std::string RowsText(const Comb& c, const std::vector<std::int64_t>& e, int height) {
  if (const auto b = RefineRows(c, e, height)) return Format("%.2f px apart from y %d", b->pitch, b->top[0]);
  return Format("%.2f px apart from y %d", c.pitch, c.first);
}

// --- The sample columns ---------------------------------------------------------------

// What the decode rule sees in a pixel.
enum Ink : std::uint8_t { kOther, kBlack, kWhite, kTinted /* red 0, green and blue not 0 */, kMixed };

Ink InkOf(const std::uint8_t* px) {
  const std::uint8_t b = px[0], g = px[1], r = px[2];
  if (r == 0 && g == 0 && b == 0) return kBlack;
  if (r == 255 && g == 255 && b == 255) return kWhite;
  if (r == 0 && g != 0 && b != 0) return kTinted;
  return kOther;
}

// A run of pane columns that look alike in every row: bit i of a mask is row
// i + 1 being black, white or tinted there all through its inside.
struct Run {
  int left = 0, right = 0;  // right exclusive
  std::uint32_t black = 0, white = 0, tinted = 0;
  int Width() const { return right - left; }
  int Middle() const { return (left + right - 1) / 2; }
  bool Contains(int x) const { return x >= left && x < right; }
};

// The runs of columns whose every row is one ink from top to bottom of its
// inside; a column that text crosses in any row is in none.
std::vector<Run> RunsOf(const Image24& pane, const Bands& b) {
  const std::int32_t w = pane.Width();
  std::vector<std::uint8_t> ink(static_cast<std::size_t>(w));
  std::vector<Run> columns(static_cast<std::size_t>(w));
  std::vector<bool> mixed(static_cast<std::size_t>(w), false);
  for (int i = 0; i < kRows; ++i) {
    const std::uint32_t bit = 1u << i;
    for (int y = b.Low(i); y < b.High(i); ++y) {
      const std::uint8_t* row = pane.ScanLine(y);
      for (std::int32_t x = 0; x < w; ++x) {
        const Ink here = InkOf(row + 3 * x);
        std::uint8_t& seen = ink[static_cast<std::size_t>(x)];
        if (y == b.Low(i)) {
          seen = here;
        } else if (seen != here) {
          seen = kMixed;
        }
      }
    }
    for (std::int32_t x = 0; x < w; ++x) {
      Run& c = columns[static_cast<std::size_t>(x)];
      switch (ink[static_cast<std::size_t>(x)]) {
        case kBlack: c.black |= bit; break;
        case kWhite: c.white |= bit; break;
        case kTinted: c.tinted |= bit; break;
        case kMixed: mixed[static_cast<std::size_t>(x)] = true; break;
        default: break;
      }
    }
  }
  std::vector<Run> runs;
  for (std::int32_t x = 0; x < w;) {
    const Run& c = columns[static_cast<std::size_t>(x)];
    std::int32_t end = x + 1;
    while (end < w && mixed[static_cast<std::size_t>(end)] == mixed[static_cast<std::size_t>(x)] &&
           columns[static_cast<std::size_t>(end)].black == c.black &&
           columns[static_cast<std::size_t>(end)].white == c.white &&
           columns[static_cast<std::size_t>(end)].tinted == c.tinted) {
      ++end;
    }
    if (!mixed[static_cast<std::size_t>(x)]) runs.push_back(Run{x, end, c.black, c.white, c.tinted});
    x = end;
  }
  return runs;
}

// The first column is black in exactly the rows where the second is white,
// and those are some rows, not all: a lamp and a state cell that follow the
// relays, not a black rule beside a white margin.
bool TellsOnFromOff(const Run& first, const Run& second) {
  return first.black != 0 && first.black != kAllRows && first.black == second.white;
}

// The rows the decode rule reads ON with these two columns.
std::uint32_t RowsOn(const Run& first, const Run& second) { return first.black | (first.white & second.tinted); }

struct ColumnPair {
  const Run* first = nullptr;
  const Run* second = nullptr;
};

// --- Placing the rows ---------------------------------------------------------------

struct RowFit {
  bool inside = true;      // every row line inside its row, the capture and the pane
  double deviation = 0;    // the largest distance of a row line from its row's middle
};

RowFit FitRows(const CaptureGeometry& g, const Bands& b, int paneHeight) {
  const double pitch = RowLinePitch(g);
  const std::int32_t captureHeight = CaptureRectOf(g, 0, 0).height;
  RowFit fit;
  for (int k = 1; k <= kRows; ++k) {
    const std::int32_t y = RowLine(g, pitch, k);
    if (y < b.Low(k - 1) || y >= b.High(k - 1) || y >= captureHeight || y >= paneHeight) fit.inside = false;
    fit.deviation = std::max(fit.deviation, std::fabs(y - b.Middle(k - 1)));
  }
  return fit;
}

// The row offset (near the one that puts the row lines in the rows' middles on
// average) whose row lines are all inside and deviate least.
std::optional<std::pair<CaptureGeometry, double>> CentredRows(CaptureGeometry g, const Bands& b, int paneHeight) {
  const double pitch = RowLinePitch(g);
  double sum = 0;
  for (int k = 1; k <= kRows; ++k) sum += b.Middle(k - 1) - k * pitch * g.scale;
  const auto centre = static_cast<std::int32_t>(std::lround(sum / kRows / g.scale));
  std::optional<std::pair<CaptureGeometry, double>> best;
  for (std::int32_t d = -2; d <= 2; ++d) {
    g.rowOffset = centre + d;
    const RowFit fit = FitRows(g, b, paneHeight);
    if (fit.inside && (!best || fit.deviation < best->second)) best = std::make_pair(g, fit.deviation);
  }
  return best;
}

// Scale and row offset. The capture height stays (it only says how many pixels
// a row has at the scale); the scale takes the pitch. Tried in turn: the
// current scale, then the pitch's scale to 2, 3, ... 6 decimals (what the
// settings panel shows), each taken when its row lines stay near the rows'
// middles; failing that, the one whose rows deviate least. A current row
// offset that still reads every row is kept.
std::optional<CaptureGeometry> PlaceRows(const CaptureGeometry& current, const Bands& b, int paneHeight) {
  CaptureGeometry base = current;
  if (base.captureHeight <= 0) base.captureHeight = kDefaultCaptureHeight;
  std::vector<double> scales;
  const bool currentScaleUsable = std::isfinite(current.scale) && current.scale > 0;
  if (currentScaleUsable) scales.push_back(current.scale);
  const double exact = b.pitch * 33.0 / base.captureHeight;
  for (int digits = 2; digits <= 6; ++digits) {
    const double unit = std::pow(10.0, digits);
    const double s = std::round(exact * unit) / unit;
    if (s > 0 && std::find(scales.begin(), scales.end(), s) == scales.end()) scales.push_back(s);
  }
  const double tolerance = 0.1 * b.pitch + 1.0;
  auto keepOffset = [&](const CaptureGeometry& g) {
    CaptureGeometry kept = g;
    kept.rowOffset = current.rowOffset;
    return FitRows(kept, b, paneHeight).inside ? std::optional<CaptureGeometry>(kept) : std::nullopt;
  };
  std::optional<std::pair<CaptureGeometry, double>> closest;
  for (double s : scales) {
    CaptureGeometry g = base;
    g.scale = s;
    const auto centred = CentredRows(g, b, paneHeight);
    if (currentScaleUsable && s == current.scale && base.captureHeight == current.captureHeight) {
      if (const auto kept = keepOffset(g)) return kept;
    }
    if (!centred) continue;
    if (centred->second <= tolerance) {
      if (const auto kept = keepOffset(centred->first)) return kept;
      return centred->first;
    }
    if (!closest || centred->second < closest->second) closest = centred;
  }
  if (closest) return closest->first;
  return std::nullopt;
}

// --- Placing the columns ---------------------------------------------------------------

// T(v * scale), as every position of the geometry is computed.
std::int32_t ScaledBy(std::int32_t v, double scale) {
  CaptureGeometry g;
  g.scale = scale;
  g.firstSampleX = v;
  return FirstSampleColumn(g);
}

// The offset from the capture's left edge whose scaled column lands in `run`
// nearest its middle.
std::optional<std::int32_t> OffsetInto(const Run& run, std::int32_t captureLeft, double scale) {
  const auto guess = static_cast<std::int32_t>(std::lround((run.Middle() - captureLeft) / scale));
  std::optional<std::int32_t> best;
  int bestDistance = 0;
  for (std::int32_t v = guess - 3; v <= guess + 3; ++v) {
    const std::int32_t x = captureLeft + ScaledBy(v, scale);
    const int distance = std::abs(x - run.Middle());
    if (run.Contains(x) && (!best || distance < bestDistance)) {
      best = v;
      bestDistance = distance;
    }
  }
  return best;
}

const Run* RunAt(const std::vector<Run>& runs, int x) {
  for (const Run& r : runs) {
    if (r.Contains(x)) return &r;
  }
  return nullptr;
}

// Sample columns, capture left edge and width for the scale in `g`. The
// current columns stay when they lie in a pair that tells ON from OFF; the
// current left edge when both columns lie right of it; the current width
// when both lie inside it.
std::optional<CaptureGeometry> PlaceColumns(CaptureGeometry g, const std::vector<Run>& runs, ColumnPair chosen) {
  const double s = g.scale;
  std::int32_t left = CaptureRectOf(g, 0, 0).x;
  const Run* first = RunAt(runs, left + FirstSampleColumn(g));
  const Run* second = RunAt(runs, left + SecondSampleColumn(g));
  const bool keepColumns = first && second && TellsOnFromOff(*first, *second) && FirstSampleColumn(g) >= 0 &&
                           SecondSampleColumn(g) >= 0;
  if (!keepColumns) {
    first = chosen.first;
    second = chosen.second;
    if (left < 0 || left > std::min(first->Middle(), second->Middle())) {
      const int edge = std::min(first->left, second->left);
      g.captureLeft = static_cast<std::int32_t>(std::floor(edge / s));
      while (CaptureRectOf(g, 0, 0).x > edge) --g.captureLeft;
      left = CaptureRectOf(g, 0, 0).x;
    }
    const auto x1 = OffsetInto(*first, left, s);
    const auto x2 = OffsetInto(*second, left, s);
    if (!x1 || !x2) return std::nullopt;
    g.firstSampleX = *x1;
    g.secondSampleX = *x2;
  }
  const std::int32_t rightmost = std::max(FirstSampleColumn(g), SecondSampleColumn(g));
  if (CaptureRectOf(g, 0, 0).width <= rightmost) {
    // Wide enough to hold both sample cells to their right ends.
    const int end = std::max(first->right, second->right);
    g.captureWidth = static_cast<std::int32_t>(std::ceil((end - left) / s));
    while (CaptureRectOf(g, 0, 0).width <= rightmost) ++g.captureWidth;
  }
  return g;
}

// What the decode rule reads with `g` from a capture of the pane, or nothing
// when a row could not be read.
std::optional<std::uint32_t> ReadRows(const Image24& pane, const CaptureGeometry& g) {
  const CaptureRectangle r = CaptureRectOf(g, 0, 0);
  const std::int32_t x1 = FirstSampleColumn(g);
  const std::int32_t x2 = SecondSampleColumn(g);
  for (std::int32_t x : {x1, x2}) {
    if (x < 0 || x >= r.width || r.x + x < 0 || r.x + x >= pane.Width()) return std::nullopt;
  }
  const double pitch = RowLinePitch(g);
  std::uint32_t on = 0;
  for (int k = 1; k <= kRows; ++k) {
    const std::int32_t y = RowLine(g, pitch, k);
    if (y < 0 || y >= r.height || y >= pane.Height()) return std::nullopt;
    const std::uint8_t* row = pane.ScanLine(y);
    const std::uint8_t* p1 = row + 3 * (r.x + x1);
    const std::uint8_t* p2 = row + 3 * (r.x + x2);
    if (RowIsOn(p1[2], p1[1], p1[0], p2[2], p2[1], p2[0])) on |= 1u << (k - 1);
  }
  return on;
}

}  // namespace

GridFinding FindGridGeometry(const Image24& pane, const CaptureGeometry& current) {
  const std::int32_t width = pane.Width();
  const std::int32_t height = pane.Height();
  const int smallest = (kRows + 1) * kMinGridPitch;
  if (width < 2 || height < smallest) {
    return Refuse(current, GridRefusal::PaneTooSmall,
                  Format("the pane copy is %d x %d px: it must show the header and all 32 rows (at least %d px high)",
                         static_cast<int>(width), static_cast<int>(height), smallest));
  }

  // The rows: the best comb, and no other nearly as good.
  const std::vector<std::int64_t> e = EdgeProfile(pane);
  std::vector<std::int64_t> near(e.size(), 0);
  for (std::size_t y = 0; y < e.size(); ++y) {
    near[y] = std::max({e[y], y > 0 ? e[y - 1] : 0, y + 1 < e.size() ? e[y + 1] : 0});
  }
  const std::vector<Comb> combs = AllCombs(near, height);
  const Comb* best = nullptr;
  const Comb* lowest = nullptr;
  for (const Comb& c : combs) {
    const Comb*& top = c.low ? lowest : best;
    if (!top || c.score > top->score) top = &c;
  }
  if (!best || !IsClearPeriod(*best, e, near)) {
    if (lowest && IsClearPeriod(*lowest, e, near)) {
      return Refuse(current, GridRefusal::DoesNotFit,
                    "the rows " + RowsText(*lowest, e, height) +
                        " lie below a header taller than a row and a half: the last row would fall below the capture");
    }
    return Refuse(current, GridRefusal::NoPeriod,
                  Format("no row pitch found: nothing repeats down the pane as %d rows would (is it covered?)", kRows));
  }
  // A rival must hit every row too: a comb that slips the header in as the
  // first row misses one tooth only, and is no layout of 32 rows.
  const Comb* rival = nullptr;
  for (const Comb& c : combs) {
    if (c.low || static_cast<double>(c.score) < kDoubt * static_cast<double>(best->score)) continue;
    if (!SameRows(*best, c) && (!rival || c.score > rival->score) && IsClearPeriod(c, e, near)) rival = &c;
  }
  if (rival) {
    return Refuse(current, GridRefusal::AmbiguousPeriod,
                  "two row layouts fit nearly as well: rows " + RowsText(*best, e, height) + ", or " +
                      RowsText(*rival, e, height));
  }
  const std::optional<Bands> bands = RefineRows(*best, e, height);
  if (!bands) {
    return Refuse(current, GridRefusal::NoPeriod,
                  Format("the rows near %.1f px apart are not evenly spaced", best->pitch));
  }

  // The columns: every pair that tells ON from OFF must read the same rows.
  const std::vector<Run> runs = RunsOf(pane, *bands);
  bool anyOn = false, constantOn = false;
  std::optional<std::uint32_t> rowsOn;
  ColumnPair chosen;
  for (const Run& first : runs) {
    if (first.black == 0) continue;
    for (const Run& second : runs) {
      if ((first.black & second.white) == 0) continue;
      anyOn = true;
      if (first.black == kAllRows && second.white == kAllRows) constantOn = true;
      if (!TellsOnFromOff(first, second)) continue;
      const std::uint32_t on = RowsOn(first, second);
      if (rowsOn && *rowsOn != on) {
        return Refuse(current, GridRefusal::AmbiguousColumns,
                      Format("two pairs of columns read different rows ON: x %d and %d, or x %d and %d",
                             chosen.first->Middle(), chosen.second->Middle(), first.Middle(), second.Middle()));
      }
      rowsOn = on;
      const int widthNow = std::min(first.Width(), second.Width());
      if (!chosen.first || widthNow > std::min(chosen.first->Width(), chosen.second->Width())) {
        chosen = ColumnPair{&first, &second};
      }
    }
  }
  if (!anyOn) {
    return Refuse(current, GridRefusal::NoRowOn,
                  Format("no row reads ON: at least one relay must be ON, outside the selected row (rows %.2f px apart)",
                         bands->pitch));
  }
  if (!rowsOn) {
    if (constantOn) {
      return Refuse(current, GridRefusal::NoRowOff,
                    Format("every row reads ON: at least one of the %d relays must be OFF", kRows));
    }
    return Refuse(current, GridRefusal::NoStateColumns,
                  Format("no black and white cells turn together with the rows (rows %.2f px apart)", bands->pitch));
  }
  if (*rowsOn == kAllRows) {
    return Refuse(current, GridRefusal::NoRowOff,
                  Format("every row reads ON: at least one of the %d relays must be OFF", kRows));
  }

  const std::optional<CaptureGeometry> rows = PlaceRows(current, *bands, height);
  if (!rows) {
    return Refuse(current, GridRefusal::DoesNotFit,
                  Format("the rows %.2f px apart from y %d do not fit one capture: is the header taller than a row "
                         "and a half?",
                         bands->pitch, bands->top[0]));
  }
  const std::optional<CaptureGeometry> found = PlaceColumns(*rows, runs, chosen);
  if (!found) {
    return Refuse(current, GridRefusal::DoesNotFit,
                  Format("the sample cells at x %d and %d are too narrow for the scale %.6f", chosen.first->Middle(),
                         chosen.second->Middle(), rows->scale));
  }
  // What the geometry reads through the decode rule is what the cells show.
  const std::optional<std::uint32_t> read = ReadRows(pane, *found);
  if (!read || *read != *rowsOn) {
    return Refuse(current, GridRefusal::DoesNotFit,
                  Format("the geometry found does not read the rows the cells show (rows %.2f px apart)",
                         bands->pitch));
  }

  GridFinding f;
  f.found = true;
  f.geometry = *found;
  f.rowPitch = bands->pitch;
  for (int i = 0; i < kRows; ++i) f.on[static_cast<std::size_t>(i)] = (*rowsOn >> i) & 1u;
  return f;
}

}  // namespace veldrix
