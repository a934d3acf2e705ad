#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace veldrix {

using Hdc = std::uintptr_t;  // an opaque drawing-context handle; 0 is none

// A 24-bit image: rows from the top, 3 bytes a pixel in the order blue, green,
// red. Freshly sized pixels are white. The Win32 build backs it with a DIB
// section; the portable build with plain memory.
class Image24 {
 public:
  virtual ~Image24() = default;
  // Width first, then height, as callers always do. Negative sizes count as 0.
  virtual void SetWidth(std::int32_t w) = 0;
  virtual void SetHeight(std::int32_t h) = 0;
  virtual std::int32_t Width() const = 0;
  virtual std::int32_t Height() const = 0;
  // Row y (0 = top). Only valid for 0 <= y < Height().
  virtual std::uint8_t* ScanLine(std::int32_t y) = 0;
  virtual const std::uint8_t* ScanLine(std::int32_t y) const = 0;
  // Drawing surface: pen and brush colour as 0x00BBGGRR (Windows COLORREF),
  // a solid brush, and an ellipse inscribed in [left,right) x [top,bottom).
  // Drawing outside the image draws nothing there.
  virtual void SetPenColor(std::uint32_t colorref) = 0;
  virtual void SetBrushColor(std::uint32_t colorref) = 0;
  virtual void SetBrushSolid() = 0;
  virtual void Ellipse(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) = 0;
  // A context that BitBlt can copy into (the image's own canvas handle).
  virtual Hdc DrawingContext() = 0;
  // Becomes a copy of `other`: its size and its pixels.
  virtual void Assign(const Image24& other) = 0;
};

// A digest of an image's size and pixels: two images with the same digest
// are taken to be the same picture (a 64-bit mix of every 8 bytes, so a
// change of any pixel changes it but for a chance of one in 2^64).
std::uint64_t ImageDigest(const Image24& image);
// A digest with one value more mixed in.
std::uint64_t MixDigest(std::uint64_t digest, std::uint64_t value);

// Plain-memory image; rows are packed at 3 * width bytes.
class MemoryImage : public Image24 {
 public:
  void SetWidth(std::int32_t w) override;
  void SetHeight(std::int32_t h) override;
  std::int32_t Width() const override { return width_; }
  std::int32_t Height() const override { return height_; }
  std::uint8_t* ScanLine(std::int32_t y) override;
  const std::uint8_t* ScanLine(std::int32_t y) const override;
  void SetPenColor(std::uint32_t colorref) override { pen_ = colorref; }
  void SetBrushColor(std::uint32_t colorref) override { brush_ = colorref; }
  void SetBrushSolid() override { solid_ = true; }
  void Ellipse(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) override;
  Hdc DrawingContext() override { return reinterpret_cast<Hdc>(this); }
  void Assign(const Image24& other) override;

  // Test and simulator helpers.
  void SetPixel(std::int32_t x, std::int32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b);
  void GetPixel(std::int32_t x, std::int32_t y, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) const;
  // The MemoryImage behind a handle from DrawingContext().
  static MemoryImage* FromContext(Hdc dc) { return reinterpret_cast<MemoryImage*>(dc); }

 private:
  void Resize(std::int32_t w, std::int32_t h);
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::vector<std::uint8_t> pixels_;
  std::uint32_t pen_ = 0;
  std::uint32_t brush_ = 0x00FFFFFF;
  bool solid_ = false;
};

// Creates the empty 24-bit images that captures go into.
class ImageFacility {
 public:
  virtual ~ImageFacility() = default;
  virtual std::unique_ptr<Image24> CreateImage() = 0;
};

class MemoryImageFacility : public ImageFacility {
 public:
  std::unique_ptr<Image24> CreateImage() override { return std::make_unique<MemoryImage>(); }
};

}  // namespace veldrix
