#include "tray/popover_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace tessary::tray {

namespace {

// One axis: the length shrinks to the area's (never below one pixel), then
// the start moves inside the area.
std::pair<std::int64_t, std::int64_t> fit_axis(std::int64_t wanted, std::int64_t length, double area_start,
                                               double area_length) {
  const auto start = static_cast<std::int64_t>(std::ceil(area_start));
  const auto end = static_cast<std::int64_t>(std::floor(area_start + area_length));
  if (end <= start) return {wanted, length};  // no usable area known: as asked
  const std::int64_t fitted = std::clamp<std::int64_t>(length, 1, end - start);
  return {std::clamp(wanted, start, end - fitted), fitted};
}

}  // namespace

PopoverFrame fit_popover(platform::PhysicalPosition wanted, platform::PhysicalSize declared,
                         const platform::TrayRect& work_area) {
  const auto [x, width] = fit_axis(wanted.x, declared.width, work_area.x, work_area.width);
  const auto [y, height] = fit_axis(wanted.y, declared.height, work_area.y, work_area.height);
  return {{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)},
          {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}};
}

}  // namespace tessary::tray
