#include "screen/image.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace veldrix {

namespace {

constexpr std::uint8_t kWhite = 0xFF;

void PutColor(std::uint8_t* px, std::uint32_t colorref) {
  px[0] = static_cast<std::uint8_t>((colorref >> 16) & 0xFF);  // blue
  px[1] = static_cast<std::uint8_t>((colorref >> 8) & 0xFF);   // green
  px[2] = static_cast<std::uint8_t>(colorref & 0xFF);          // red
}

}  // namespace

std::uint64_t MixDigest(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  h *= 0xBF58476D1CE4E5B9ULL;
  return h ^ (h >> 31);
}

std::uint64_t ImageDigest(const Image24& image) {
  const std::int32_t w = std::max(image.Width(), 0);
  const std::int32_t h = std::max(image.Height(), 0);
  std::uint64_t digest = MixDigest(MixDigest(0, static_cast<std::uint64_t>(w)), static_cast<std::uint64_t>(h));
  const std::size_t rowBytes = static_cast<std::size_t>(w) * 3;
  for (std::int32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = image.ScanLine(y);
    std::size_t i = 0;
    for (; i + 8 <= rowBytes; i += 8) {
      std::uint64_t v;
      std::memcpy(&v, row + i, sizeof v);
      digest = MixDigest(digest, v);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, row + i, rowBytes - i);
    digest = MixDigest(digest, tail);
  }
  return digest;
}

void MemoryImage::SetWidth(std::int32_t w) { Resize(w, height_); }

void MemoryImage::SetHeight(std::int32_t h) { Resize(width_, h); }

// Keeps the pixels that stay inside the new size; everything new is white.
void MemoryImage::Resize(std::int32_t w, std::int32_t h) {
  w = std::max<std::int32_t>(w, 0);
  h = std::max<std::int32_t>(h, 0);
  if (w == width_ && h == height_) return;
  std::vector<std::uint8_t> fresh(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3, kWhite);
  const std::int32_t keepW = std::min(w, width_);
  const std::int32_t keepH = std::min(h, height_);
  for (std::int32_t y = 0; y < keepH; ++y) {
    const auto* from = pixels_.data() + static_cast<std::size_t>(y) * width_ * 3;
    std::copy(from, from + static_cast<std::size_t>(keepW) * 3, fresh.data() + static_cast<std::size_t>(y) * w * 3);
  }
  pixels_.swap(fresh);
  width_ = w;
  height_ = h;
}

std::uint8_t* MemoryImage::ScanLine(std::int32_t y) {
  return const_cast<std::uint8_t*>(static_cast<const MemoryImage*>(this)->ScanLine(y));
}

const std::uint8_t* MemoryImage::ScanLine(std::int32_t y) const {
  if (y < 0 || y >= height_) throw std::out_of_range("Scan line index out of range");
  return pixels_.data() + static_cast<std::size_t>(y) * width_ * 3;
}

// A filled ellipse inscribed in [left,right) x [top,bottom): a pixel belongs to
// it when its centre lies inside the ellipse. Pixels at the border of the shape
// take the pen colour, the inner ones the brush colour (solid brush only). For
// the 4 x 4 sample marker this gives the box without its four corner pixels,
// as GDI draws it.
void MemoryImage::Ellipse(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  const std::int64_t l = left, t = top, r = right, b = bottom;
  if (r <= l || b <= t) return;
  // Twice the centre and the radii, so the test stays in integers:
  // ((2px + 1 - cx2) / rx2)^2 + ((2py + 1 - cy2) / ry2)^2 <= 1.
  const std::int64_t cx2 = l + r, cy2 = t + b;
  const std::int64_t rx2 = r - l, ry2 = b - t;
  const auto inside = [&](std::int64_t px, std::int64_t py) {
    if (px < l || px >= r || py < t || py >= b) return false;
    const long double dx = static_cast<long double>(2 * px + 1 - cx2) / static_cast<long double>(rx2);
    const long double dy = static_cast<long double>(2 * py + 1 - cy2) / static_cast<long double>(ry2);
    return dx * dx + dy * dy <= 1.0L;
  };
  const std::int64_t x0 = std::max<std::int64_t>(l, 0), x1 = std::min<std::int64_t>(r, width_);
  const std::int64_t y0 = std::max<std::int64_t>(t, 0), y1 = std::min<std::int64_t>(b, height_);
  for (std::int64_t py = y0; py < y1; ++py) {
    std::uint8_t* row = pixels_.data() + static_cast<std::size_t>(py) * width_ * 3;
    for (std::int64_t px = x0; px < x1; ++px) {
      if (!inside(px, py)) continue;
      const bool border = !inside(px - 1, py) || !inside(px + 1, py) || !inside(px, py - 1) || !inside(px, py + 1);
      if (border) {
        PutColor(row + px * 3, pen_);
      } else if (solid_) {
        PutColor(row + px * 3, brush_);
      }
    }
  }
}

void MemoryImage::Assign(const Image24& other) {
  if (&other == this) return;
  const std::int32_t w = other.Width(), h = other.Height();
  std::vector<std::uint8_t> copy(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  for (std::int32_t y = 0; y < h; ++y) {
    const std::uint8_t* from = other.ScanLine(y);
    std::copy(from, from + static_cast<std::size_t>(w) * 3, copy.data() + static_cast<std::size_t>(y) * w * 3);
  }
  pixels_.swap(copy);
  width_ = w;
  height_ = h;
}

void MemoryImage::SetPixel(std::int32_t x, std::int32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  if (x < 0 || x >= width_) throw std::out_of_range("pixel outside the image");
  std::uint8_t* px = ScanLine(y) + static_cast<std::size_t>(x) * 3;
  px[0] = b;
  px[1] = g;
  px[2] = r;
}

void MemoryImage::GetPixel(std::int32_t x, std::int32_t y, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) const {
  if (x < 0 || x >= width_) throw std::out_of_range("pixel outside the image");
  const std::uint8_t* px = ScanLine(y) + static_cast<std::size_t>(x) * 3;
  b = px[0];
  g = px[1];
  r = px[2];
}

}  // namespace veldrix
