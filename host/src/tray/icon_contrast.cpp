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

double contrast_ratio(Rgb a, Rgb b) {
  const double la = relative_luminance(a);
  const double lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::vector<std::uint8_t> panel_safe_template(std::vector<std::uint8_t> rgba) {
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    rgba[i] = kPanelSafeTone.r;
    rgba[i + 1] = kPanelSafeTone.g;
    rgba[i + 2] = kPanelSafeTone.b;
  }
  return rgba;
}

}  // namespace tessary::tray
