/*
 * Paints the service form's small pictures from geometric shapes. Each shape helper returns a test
 * that tells whether a point lies inside the shape, and TGlyphCanvas::Fill samples that test over
 * the canvas and blends the colour over what is there already. The order of the Fill calls
 * therefore decides which shape covers which. Helpers for drive, cross, arrow and disc combine
 * shapes, and the public functions each paint on a fresh canvas and hand its pixels out through
 * Take.
 */
#include "dialogs/service/ServiceImages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace zov {

namespace {

// Straight colours 0xAARRGGBB.
constexpr uint32_t kDriveEdge = 0xFF5A5A5A;
constexpr uint32_t kDriveBody = 0xFFB4B4B4;
constexpr uint32_t kDriveTop = 0xFFE2E2E2;
constexpr uint32_t kDriveLight = 0xFF22B522;
constexpr uint32_t kCrossEdge = 0xFF8C1010;
constexpr uint32_t kCrossBody = 0xFFE52424;
constexpr uint32_t kArrow = 0xFF202020;
constexpr uint32_t kDiscEdge = 0xFF17458F;
constexpr uint32_t kDiscBody = 0xFF2F80E0;
constexpr uint32_t kWhite = 0xFFFFFFFF;

struct TPoint {
  double x, y;
};

// A small canvas that paints shapes over each other with their edges smoothed (every pixel
// sampled 4 by 4 times), in premultiplied colour.
class TGlyphCanvas {
 public:
  TGlyphCanvas(int width, int height)
      : width_(width), height_(height), pixels_(static_cast<size_t>(width) * static_cast<size_t>(height)) {}

  // Paints Color where Inside(x, y) holds; x and y are pixel coordinates (0.0 at the left or
  // top edge), shifted by the canvas's current offset.
  template <class Inside>
  void Fill(uint32_t color, Inside inside) {
    constexpr int kSamples = 4;
    const double alpha = ((color >> 24) & 0xFF) / 255.0;
    const std::array<double, 3> rgb = {((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                                       (color & 0xFF) / 255.0};
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) {
        int hits = 0;
        // Samples sit at 0.125, 0.375, 0.625 and 0.875 of the pixel in both directions.
        // Subtracting the offset moves the shape by it, and parts that fall outside the canvas are
        // simply cut off.
        for (int sy = 0; sy < kSamples; ++sy)
          for (int sx = 0; sx < kSamples; ++sx)
            hits += inside(x + (sx + 0.5) / kSamples - offset_.x, y + (sy + 0.5) / kSamples - offset_.y);
        if (!hits) continue;
        // Coverage times opacity: 8 hits of 16 with an opaque colour give 0.5.
        const double cover = alpha * hits / (kSamples * kSamples);
        auto& px = pixels_[static_cast<size_t>(y) * width_ + x];
        // The new colour is premultiplied by its cover and laid over the old one. Half-covered
        // white on an empty pixel leaves 0.5 in all four channels.
        for (int c = 0; c < 3; ++c) px[c] = rgb[c] * cover + px[c] * (1.0 - cover);
        px[3] = cover + px[3] * (1.0 - cover);
      }
  }

  // The whole canvas in an opaque system colour.
  void FillAll(COLORREF color) {
    // COLORREF keeps red in its lowest byte, so the channels are put in the other order:
    // 0x00030201 becomes 0xFF010203.
    Fill(0xFF000000u | GetRValue(color) << 16 | GetGValue(color) << 8 | GetBValue(color),
         [](double, double) { return true; });
  }

  // The offset stays until the next call, so a helper that shifts the canvas sets it back to 0, 0
  // for those that draw without setting one.
  void SetOffset(double x, double y) { offset_ = {x, y}; }

  Bitmap32 Take() const {
    Bitmap32 out;
    out.Width = width_;
    out.Height = height_;
    out.Pixels.reserve(pixels_.size());
    // The clamp absorbs rounding errors that would spill into the neighbouring channel; 0.5
    // becomes 128.
    auto byte = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    for (const auto& px : pixels_)
      out.Pixels.push_back(byte(px[3]) << 24 | byte(px[0]) << 16 | byte(px[1]) << 8 | byte(px[2]));
    return out;
  }

 private:
  int width_, height_;
  TPoint offset_{0, 0};
  std::vector<std::array<double, 4>> pixels_;  // premultiplied red, green, blue, alpha
};

auto Disc(double cx, double cy, double r) {
  return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
}

auto Box(double left, double top, double right, double bottom) {
  return [=](double x, double y) { return x >= left && x < right && y >= top && y < bottom; };
}

auto RoundBox(double left, double top, double right, double bottom, double radius) {
  return [=](double x, double y) {
    if (x < left || x >= right || y < top || y >= bottom) return false;
    // Distance by which the point lies outside the box shrunk by the radius, 0 between the
    // corners. In RoundBox(1, 4, 15, 13, 2) the point (1.2, 4.2) gives 1.8 twice, and 6.48 > 4
    // leaves it out.
    const double dx = std::max({left + radius - x, 0.0, x - (right - radius)});
    const double dy = std::max({top + radius - y, 0.0, y - (bottom - radius)});
    return dx * dx + dy * dy <= radius * radius;
  };
}

// A stroke from A to B with round ends.
auto Stroke(TPoint a, TPoint b, double halfWidth) {
  return [=](double x, double y) {
    const double vx = b.x - a.x, vy = b.y - a.y;
    // Position of the nearest point on the segment, 0 at A and 1 at B; the clamp makes the ends
    // round. A and B must differ, or this divides by zero.
    const double t = std::clamp(((x - a.x) * vx + (y - a.y) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
    const double dx = x - (a.x + t * vx), dy = y - (a.y + t * vy);
    return dx * dx + dy * dy <= halfWidth * halfWidth;
  };
}

auto Triangle(TPoint a, TPoint b, TPoint c) {
  return [=](double x, double y) {
    auto side = [&](TPoint p, TPoint q) { return (q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x); };
    const double d1 = side(a, b), d2 = side(b, c), d3 = side(c, a);
    // Accepting both signs makes the order of the corners irrelevant.
    return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
  };
}

// A hard drive seen from the front, within a 16 by 16 cell at (X, Y).
void DrawDrive(TGlyphCanvas& canvas, double x, double y) {
  canvas.SetOffset(x, y);
  canvas.Fill(kDriveEdge, RoundBox(1, 4, 15, 13, 2));
  canvas.Fill(kDriveBody, RoundBox(2, 5, 14, 12, 1.5));
  canvas.Fill(kDriveTop, Box(2.5, 5.5, 13.5, 8));
  canvas.Fill(kDriveLight, Disc(11.5, 10, 1));
  canvas.SetOffset(0, 0);
}

void DrawCross(TGlyphCanvas& canvas, double x, double y) {
  canvas.SetOffset(x, y);
  // Both strokes get the edge colour before either gets the body colour, so no dark rim runs
  // through the crossing.
  for (const auto& [color, width] : {std::pair{kCrossEdge, 2.3}, std::pair{kCrossBody, 1.4}}) {
    canvas.Fill(color, Stroke({4, 3.5}, {12, 12.5}, width));
    canvas.Fill(color, Stroke({12, 3.5}, {4, 12.5}, width));
  }
  canvas.SetOffset(0, 0);
}

// The menu's arrow beside the feature's picture.
void DrawMenuArrow(TGlyphCanvas& canvas) { canvas.Fill(kArrow, Triangle({19, 6.5}, {27, 6.5}, {23, 10.5})); }

void DrawDisc(TGlyphCanvas& canvas, double side) {
  const double c = side / 2;
  // The rim grows with the size: side 32 gives radii 15.5 and 13.5, side 24 gives 11.5 and 10.
  canvas.Fill(kDiscEdge, Disc(c, c, c - 0.5));
  canvas.Fill(kDiscBody, Disc(c, c, c - 0.5 - side / 16));
}

// The letter i on a disc, scaled to Side.
void DrawInfoGlyph(TGlyphCanvas& canvas, double side) {
  DrawDisc(canvas, side);
  const double u = side / 24;
  canvas.Fill(kWhite, Disc(12 * u, 7 * u, 1.9 * u));
  canvas.Fill(kWhite, Box(10.4 * u, 10 * u, 13.6 * u, 18.5 * u));
}

}  // namespace

std::vector<Bitmap32> DrawFeatureMenuImages(COLORREF background) {
  std::vector<Bitmap32> images;
  for (int index = 0; index < 6; ++index) {
    TGlyphCanvas canvas(kFeatureMenuImageWidth, kFeatureMenuImageHeight);
    canvas.FillAll(background);
    switch (index) {
      case 0:
        DrawDrive(canvas, 0, 0);
        DrawMenuArrow(canvas);
        break;
      case 1:
        DrawCross(canvas, 0, 0);
        DrawMenuArrow(canvas);
        break;
      case 2: DrawCross(canvas, 0, 0); break;
      case 3:
        // The rear drive comes first, up and to the right (y 1 to 10); the front one (y 5.5 to
        // 14.5) then covers part of it.
        DrawDrive(canvas, 1.5, -3);
        DrawDrive(canvas, -1, 1.5);
        DrawCross(canvas, 0, 0);
        break;
      case 4: DrawDrive(canvas, 0, 0); break;
      default:
        DrawDrive(canvas, 1.5, -3);
        DrawDrive(canvas, -1, 1.5);
        break;
    }
    images.push_back(canvas.Take());
  }
  return images;
}

Bitmap32 DrawOverlayImage() {
  TGlyphCanvas canvas(kOverlayImageSide, kOverlayImageSide);
  DrawDisc(canvas, kOverlayImageSide);
  // The shaft reaches 1 pixel into the arrow head, which starts at 15.5, so no seam shows between
  // them.
  canvas.Fill(kWhite, Box(13, 6.5, 19, 16.5));
  canvas.Fill(kWhite, Triangle({8.5, 15.5}, {23.5, 15.5}, {16, 23}));
  canvas.Fill(kWhite, Box(8.5, 24.5, 23.5, 27));
  return canvas.Take();
}

Bitmap32 DrawThumbnailImage() {
  TGlyphCanvas canvas(kThumbnailImageSide, kThumbnailImageSide);
  DrawInfoGlyph(canvas, kThumbnailImageSide);
  return canvas.Take();
}

Bitmap32 DrawAboutImage(int side, COLORREF background) {
  // The result can differ from the size asked for: 0 gives 8 by 8, 100 gives 64 by 64.
  side = std::clamp(side, 8, 64);
  TGlyphCanvas canvas(side, side);
  canvas.FillAll(background);
  DrawInfoGlyph(canvas, side);
  return canvas.Take();
}

}  // namespace zov
