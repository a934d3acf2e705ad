#include "win32/dib_image.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace veldrix {

namespace {
// Rounds the bytes of a row up to a multiple of four, as DIB rows require: width 5 gives 15 + 3 =
// 18, which is cut to 16.
std::int32_t RowStride(std::int32_t width) { return (width * 3 + 3) & ~3; }
}  // namespace

DibSectionCache::~DibSectionCache() {
  if (bitmap_) ::DeleteObject(bitmap_);
}

HBITMAP DibSectionCache::Take(std::int32_t w, std::int32_t h, std::uint8_t*& bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!bitmap_ || w != width_ || h != height_) return nullptr;
  HBITMAP taken = bitmap_;
  bits = bits_;
  bitmap_ = nullptr;
  bits_ = nullptr;
  return taken;
}

void DibSectionCache::Give(HBITMAP bitmap, std::uint8_t* bits, std::int32_t w, std::int32_t h) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bitmap_) ::DeleteObject(bitmap_);
  bitmap_ = bitmap;
  bits_ = bits;
  width_ = w;
  height_ = h;
}

DibImage::DibImage(DibSectionCache* cache) : cache_(cache) {
  dc_ = ::CreateCompatibleDC(nullptr);
  if (!dc_) throw std::runtime_error("Out of system resources");
  initialBitmap_ = ::GetCurrentObject(dc_, OBJ_BITMAP);
}

DibImage::~DibImage() {
  if (bitmap_) {
    ::SelectObject(dc_, initialBitmap_);
    Release(bitmap_, bits_, width_, height_);
  }
  ::DeleteDC(dc_);
}

// `bitmap` must be selected into no DC any more.
void DibImage::Release(HBITMAP bitmap, std::uint8_t* bits, std::int32_t w, std::int32_t h) {
  if (cache_) {
    ::GdiFlush();
    cache_->Give(bitmap, bits, w, h);
  } else {
    ::DeleteObject(bitmap);
  }
}

void DibImage::Resize(std::int32_t w, std::int32_t h) {
  w = std::max(w, 0);
  h = std::max(h, 0);
  if (w == width_ && h == height_) return;

  // The new section is ready before any member changes, so a throw leaves the image as it was. A
  // zero width or height makes no section.
  HBITMAP fresh = nullptr;
  std::uint8_t* freshBits = nullptr;
  if (w > 0 && h > 0) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top-down: row 0 is the top row
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    if (cache_) fresh = cache_->Take(w, h, freshBits);
    if (!fresh) {
      void* bits = nullptr;
      fresh = ::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
      if (!fresh || !bits) {
        if (fresh) ::DeleteObject(fresh);
        throw std::runtime_error("Out of system resources");
      }
      freshBits = static_cast<std::uint8_t*>(bits);
    }
    const std::int32_t stride = RowStride(w);
    std::memset(freshBits, 0xFF, static_cast<std::size_t>(stride) * static_cast<std::size_t>(h));
    // Like a bitmap that is resized: what both sizes share is kept.
    if (bits_) {
      ::GdiFlush();
      const std::int32_t rows = std::min(h, height_);
      const std::size_t bytes = static_cast<std::size_t>(std::min(w, width_)) * 3;
      for (std::int32_t y = 0; y < rows; ++y) {
        // Each side steps by its own stride, since the padded row lengths can differ when the
        // width changes.
        std::memcpy(freshBits + static_cast<std::size_t>(y) * stride, bits_ + static_cast<std::size_t>(y) * stride_, bytes);
      }
    }
  }

  ::SelectObject(dc_, fresh ? static_cast<HGDIOBJ>(fresh) : initialBitmap_);
  // The old bitmap left the DC in the step before, as Release needs.
  if (bitmap_) Release(bitmap_, bits_, width_, height_);
  bitmap_ = fresh;
  bits_ = freshBits;
  width_ = w;
  height_ = h;
  stride_ = RowStride(w);
}

std::uint8_t* DibImage::ScanLine(std::int32_t y) {
  ::GdiFlush();  // GDI may still hold drawing or a copy into the section
  // `y` must lie in [0, height): it is not checked. The pointer holds until the next size change.
  return bits_ + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride_);
}

const std::uint8_t* DibImage::ScanLine(std::int32_t y) const {
  ::GdiFlush();
  return bits_ + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride_);
}

void DibImage::Ellipse(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  if (!bitmap_) return;
  HPEN pen = ::CreatePen(PS_SOLID, 1, pen_);
  if (!pen) return;
  HBRUSH brush = solid_ ? ::CreateSolidBrush(brush_) : static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
  if (!brush) {
    ::DeleteObject(pen);
    return;
  }
  // The old pen and brush go back before the deletes, so that neither object is deleted while
  // selected.
  HGDIOBJ oldPen = ::SelectObject(dc_, pen);
  HGDIOBJ oldBrush = ::SelectObject(dc_, brush);
  ::Ellipse(dc_, left, top, right, bottom);
  ::SelectObject(dc_, oldBrush);
  ::SelectObject(dc_, oldPen);
  ::DeleteObject(pen);
  if (solid_) ::DeleteObject(brush);
}

void DibImage::Assign(const Image24& other) {
  if (&other == this) return;
  // On an image that is still 0 x 0 this only records the width; the one section is made when the
  // height follows.
  SetWidth(other.Width());
  SetHeight(other.Height());
  // The picture takes a capture every cycle: between two DIB sections of one
  // size the rows are laid out alike, so one flush and one copy do.
  if (const auto* dib = dynamic_cast<const DibImage*>(&other); dib && dib->stride_ == stride_) {
    if (bits_ && dib->bits_) {
      ::GdiFlush();
      std::memcpy(bits_, dib->bits_, static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height_));
    }
    return;
  }
  const std::size_t bytes = static_cast<std::size_t>(width_) * 3;
  for (std::int32_t y = 0; y < height_ && bytes > 0; ++y) {
    std::memcpy(ScanLine(y), other.ScanLine(y), bytes);
  }
}

}  // namespace veldrix
