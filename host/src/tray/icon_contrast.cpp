/*
 * Computes sRGB relative luminance and contrast ratios by the WCAG definitions, and recolours a
 * template image into a light glyph with a dark outline. panel_safe_template reads only the alpha
 * channel of its input. It uses kGlyphCore and kGlyphOutline for the output colours, so the ratios
 * here can be used to check those two constants against panels.
 */
#include "tray/icon_contrast.h"

#include <algorithm>
#include <cmath>

namespace tessary::tray {

namespace {

double linear(std::uint8_t channel) {
  const double value = channel / 255.0;
  return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

}  // namespace

double relative_luminance(Rgb colour) {
  return 0.2126 * linear(colour.r) + 0.7152 * linear(colour.g) + 0.0722 * linear(colour.b);
}

// The order of the arguments does not matter; white against black gives (1 + 0.05) / (0 + 0.05) =
// 21.
double contrast_ratio(Rgb a, Rgb b) {
  const double la = relative_luminance(a);
  const double lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool paints_icon_names_as_drawn(std::string_view process_name) {
  return process_name == "waybar" || process_name == ".waybar-wrapped";
}

std::vector<std::uint8_t> panel_safe_template(const std::vector<std::uint8_t>& rgba, std::uint32_t width) {
  // A width of 0 returns the input unchanged, which avoids dividing by zero.
  if (width == 0) return rgba;
  const std::size_t pixels = rgba.size() / 4;
  const auto columns = static_cast<std::ptrdiff_t>(width);
  // Rows are counted whole, so the bytes of any partial last row stay zero in the output.
  const auto rows = static_cast<std::ptrdiff_t>(pixels / width);
  auto alpha = [&](std::ptrdiff_t row, std::ptrdiff_t column) -> double {
    // Outside the image, alpha reads as 0, so a shape touching the border gets no outline beyond
    // it.
    if (row < 0 || column < 0 || row >= rows || column >= columns) return 0;
    return rgba[static_cast<std::size_t>(row * columns + column) * 4 + 3] / 255.0;
  };
  std::vector<std::uint8_t> out(rgba.size(), 0);
  for (std::ptrdiff_t row = 0; row < rows; ++row) {
    for (std::ptrdiff_t column = 0; column < columns; ++column) {
      // The outline: the shape grown by two pixels, thick enough to stay
      // dark where a host scales the 36-pixel glyph down to 16 or 22.
      double ring = 0;
      for (std::ptrdiff_t dy = -2; dy <= 2; ++dy) {
        for (std::ptrdiff_t dx = -2; dx <= 2; ++dx) {
          // dx² + dy² ≤ 5 keeps 21 of the 25 offsets: (2, 1) is in, the corners (2, 2) are out,
          // giving a rounded two-pixel growth.
          if (dx * dx + dy * dy <= 5) ring = std::max(ring, alpha(row + dy, column + dx));
        }
      }
      const double core = alpha(row, column);
      // The core over the outline (straight alpha).
      const double under = ring * (1 - core);
      const double total = core + under;
      auto* px = &out[static_cast<std::size_t>(row * columns + column) * 4];
      // Pixels that neither the shape nor its outline reach stay fully transparent zeros.
      if (total <= 0) continue;
      auto mix = [&](std::uint8_t light, std::uint8_t dark) {
        return static_cast<std::uint8_t>(std::lround((light * core + dark * under) / total));
      };
      px[0] = mix(kGlyphCore.r, kGlyphOutline.r);
      px[1] = mix(kGlyphCore.g, kGlyphOutline.g);
      px[2] = mix(kGlyphCore.b, kGlyphOutline.b);
      px[3] = static_cast<std::uint8_t>(std::lround(255 * total));
    }
  }
  return out;
}

}  // namespace tessary::tray
