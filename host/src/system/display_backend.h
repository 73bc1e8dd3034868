// Which of GDK's backends the host runs on. In a Wayland session with
// XWayland the X11 backend lets the host place the popover and see it lose
// focus (GNOME); wlroots compositors (sway and kin) place X11 windows
// themselves, so there the host stays on Wayland and uses layer shell, as it
// does on Plasma when KWin offers layer shell (XWayland windows on a scaled
// output come out blurred, and Plasma's panel reports points in the output's
// device pixels, which XWayland's screen does not reach). A GDK_BACKEND the
// user set always wins.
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

// Whether the session's Wayland compositor offers a global interface; asked
// only where the choice depends on it.
using CompositorOffers = std::function<bool(std::string_view interface)>;

inline constexpr std::string_view kLayerShellInterface = "zwlr_layer_shell_v1";

DisplayBackend choose_display_backend(const EnvLookup& env, const CompositorOffers& compositor_offers);

// The process environment.
EnvLookup process_env();

}  // namespace tessary::facilities
