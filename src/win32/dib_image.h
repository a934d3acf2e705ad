#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "screen/image.h"
#include "win32/core_handles.h"

namespace veldrix {

// Keeps the last DIB section an image let go of, so that the capture of the next
// sampling cycle, of the same size, does not allocate and fault in another
// 1.7 MB. A capture made on the copying thread is let go of on the UI thread,
// hence the lock. It must outlive the images that use it.
class DibSectionCache {
 public:
  DibSectionCache() = default;
  ~DibSectionCache();
  DibSectionCache(const DibSectionCache&) = delete;
  DibSectionCache& operator=(const DibSectionCache&) = delete;

  // A section of exactly w x h, selected into no DC, or nullptr.
  HBITMAP Take(std::int32_t w, std::int32_t h, std::uint8_t*& bits);
  // Takes over a section that is selected into no DC; an older one is deleted.
  void Give(HBITMAP bitmap, std::uint8_t* bits, std::int32_t w, std::int32_t h);

 private:
  std::mutex mutex_;
  HBITMAP bitmap_ = nullptr;
  std::uint8_t* bits_ = nullptr;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
};

// A 24-bit top-down DIB section selected into its own memory DC, so BitBlt can
// copy the screen straight into it and its rows are plain memory.
class DibImage : public Image24 {
 public:
  explicit DibImage(DibSectionCache* cache = nullptr);
  ~DibImage() override;
  DibImage(const DibImage&) = delete;
  DibImage& operator=(const DibImage&) = delete;

  void SetWidth(std::int32_t w) override { Resize(w, height_); }
  void SetHeight(std::int32_t h) override { Resize(width_, h); }
  std::int32_t Width() const override { return width_; }
  std::int32_t Height() const override { return height_; }
  std::uint8_t* ScanLine(std::int32_t y) override;
  const std::uint8_t* ScanLine(std::int32_t y) const override;
  void SetPenColor(std::uint32_t colorref) override { pen_ = colorref; }
  void SetBrushColor(std::uint32_t colorref) override { brush_ = colorref; }
  void SetBrushSolid() override { solid_ = true; }
  void Ellipse(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) override;
  Hdc DrawingContext() override { return AsCoreHdc(dc_); }
  void Assign(const Image24& other) override;

  HDC Dc() const { return dc_; }
  // Bytes from one row to the next (rows are padded to 4 bytes).
  std::int32_t Stride() const { return stride_; }

 private:
  void Resize(std::int32_t w, std::int32_t h);
  void Release(HBITMAP bitmap, std::uint8_t* bits, std::int32_t w, std::int32_t h);

  DibSectionCache* cache_ = nullptr;
  HDC dc_ = nullptr;
  HGDIOBJ initialBitmap_ = nullptr;  // the DC's own 1x1 bitmap, put back before deleting ours
  HBITMAP bitmap_ = nullptr;
  std::uint8_t* bits_ = nullptr;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t stride_ = 0;
  COLORREF pen_ = RGB(0, 0, 0);
  COLORREF brush_ = RGB(255, 255, 255);
  bool solid_ = true;  // a canvas brush starts solid white
};

class DibImageFacility : public ImageFacility {
 public:
  std::unique_ptr<Image24> CreateImage() override { return std::make_unique<DibImage>(&cache_); }

 private:
  DibSectionCache cache_;
};

}  // namespace veldrix
