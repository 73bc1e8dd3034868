// Which of GDK's backends the host runs on. In a Wayland session with
// XWayland the X11 backend lets the host place the popover and see it lose
// focus (GNOME, KDE); wlroots compositors (sway and kin) place X11 windows
// themselves, so there the host stays on Wayland and uses layer shell. A
// GDK_BACKEND the user set always wins.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::facilities {

enum class DisplayBackend {
  AsGiven,           // GDK's own choice (or the user's GDK_BACKEND)
  PreferX11,         // X11 first, Wayland if X11 cannot open
  WaylandLayerShell  // Wayland, the popover as a layer surface
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

DisplayBackend choose_display_backend(const EnvLookup& env);

// The process environment.
EnvLookup process_env();

}  // namespace tessary::facilities
