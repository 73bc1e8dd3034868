// Contrast of the clock glyph on tray panels. Hosts recolour a symbolic icon
// name to the panel's text colour; a glyph that must travel as pixels is
// never recoloured, so it gets one tone that reads on light and dark panels.
#pragma once

#include <cstdint>
#include <vector>

namespace tessary::tray {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

// The tone of a pixel glyph: at least 3:1 against white, black, and the
// light and dark panels of the common desktops.
inline constexpr Rgb kPanelSafeTone{0x88, 0x88, 0x88};

// Relative luminance of an sRGB colour (0 black .. 1 white).
double relative_luminance(Rgb colour);
// (lighter + 0.05) / (darker + 0.05), 1 .. 21.
double contrast_ratio(Rgb a, Rgb b);

// A template image (shape in the alpha channel) in kPanelSafeTone.
std::vector<std::uint8_t> panel_safe_template(std::vector<std::uint8_t> rgba);

}  // namespace tessary::tray
