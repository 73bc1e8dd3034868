// The clock glyph, drawn procedurally: a ring and two hands (12 and 3
// o'clock), black with anti-aliased coverage in the alpha channel.
#include <algorithm>
#include <cmath>

#include "tray/tray.h"

namespace tessary::tray {

namespace {

constexpr double kCentre = kIconSize / 2.0;  // 18: the ring is centred in the bitmap
constexpr double kRingRadius = 14.0;         // to the middle of the stroke: 31 px across
constexpr double kStroke = 3.0;
constexpr double kHalfStroke = kStroke / 2.0;
constexpr double kLongHand = 10.0;   // towards 12 o'clock
constexpr double kShortHand = 7.0;   // towards 3 o'clock
constexpr int kSamples = 4;          // 4 x 4 supersampling per pixel

double distance_to_segment(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

bool inside(double x, double y) {
  const double from_centre = std::hypot(x - kCentre, y - kCentre);
  if (std::abs(from_centre - kRingRadius) <= kHalfStroke) return true;
  // Hands with round caps, both from the centre.
  if (distance_to_segment(x, y, kCentre, kCentre, kCentre, kCentre - kLongHand) <= kHalfStroke) {
    return true;
  }
  return distance_to_segment(x, y, kCentre, kCentre, kCentre + kShortHand, kCentre) <= kHalfStroke;
}

}  // namespace

std::vector<std::uint8_t> clock_icon_rgba() {
  std::vector<std::uint8_t> pixels(kIconSize * kIconSize * 4, 0);
  for (std::uint32_t row = 0; row < kIconSize; ++row) {
    for (std::uint32_t column = 0; column < kIconSize; ++column) {
      int covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          if (inside(column + (sx + 0.5) / kSamples, row + (sy + 0.5) / kSamples)) ++covered;
        }
      }
      // RGB stay 0 (black); coverage becomes alpha.
      pixels[(row * kIconSize + column) * 4 + 3] =
          static_cast<std::uint8_t>(std::lround(255.0 * covered / (kSamples * kSamples)));
    }
  }
  return pixels;
}

}  // namespace tessary::tray
