// Contrast of the clock glyph on tray panels. Hosts recolour a symbolic icon
// name to the panel's text colour; a glyph that must travel as pixels is
// never recoloured, so it is drawn to read on light and dark panels alike.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tessary::tray {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

// A pixel glyph is drawn light with a dark outline: the outline reads on
// light panels, the light core on dark ones, each at 4.5:1 or better.
inline constexpr Rgb kGlyphCore{0xf4, 0xf4, 0xf4};
inline constexpr Rgb kGlyphOutline{0x1c, 0x1c, 0x1c};

// Relative luminance of an sRGB colour (0 black .. 1 white).
double relative_luminance(Rgb colour);
// (lighter + 0.05) / (darker + 0.05), 1 .. 21.
double contrast_ratio(Rgb a, Rgb b);

// Tray hosts, by process name, that paint an icon name in the icon's own
// colours instead of the panel's text colour (waybar).
bool paints_icon_names_as_drawn(std::string_view process_name);

// A template image (shape in the alpha channel, `width` pixels a row) as a
// kGlyphCore glyph inside a kGlyphOutline outline two pixels wide; the image
// keeps its size, so the shape must leave that much room at its edges.
std::vector<std::uint8_t> panel_safe_template(const std::vector<std::uint8_t>& rgba, std::uint32_t width);

}  // namespace tessary::tray
