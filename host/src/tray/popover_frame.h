// The popover's frame on its monitor: its declared size where the work area
// has room for it, else as large as the work area (the page scrolls inside),
// placed as near the wanted corner as the area allows.
#pragma once

#include "platform/platform.h"

namespace tessary::tray {

struct PopoverFrame {
  platform::PhysicalPosition position;
  platform::PhysicalSize size;
};

// `declared` is the size the page is laid out for; `work_area` the work area
// of the monitor that holds `wanted`, in the same logical pixels.
PopoverFrame fit_popover(platform::PhysicalPosition wanted, platform::PhysicalSize declared,
                         const platform::TrayRect& work_area);

}  // namespace tessary::tray
