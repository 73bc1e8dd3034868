/*
 * Chooses the GDK backend from environment variables and, only for Plasma, from whether the
 * compositor offers layer shell. The environment is read through an EnvLookup, so callers can pass
 * any lookup; process_env gives the real one.
 */
#include "system/display_backend.h"

#include <array>
#include <cctype>
#include <cstdlib>

namespace tessary::facilities {

namespace {

// A variable set to "" counts as unset.
bool set(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  return value && !value->empty();
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// XDG_CURRENT_DESKTOP is a colon-separated list ("sway", "Hyprland", "KDE", ...).
template <std::size_t N>
bool desktop_listed(const EnvLookup& env, const std::array<std::string_view, N>& names) {
  // Matching ignores case: "Hyprland" is lowered to "hyprland". An unset variable gives "", which
  // the loop still checks once as one empty entry.
  const std::string desktops = lower(env("XDG_CURRENT_DESKTOP").value_or(""));
  std::size_t start = 0;
  // The `<=` lets the last entry run to the end. For "ubuntu:gnome" the pieces are "ubuntu" then
  // "gnome": find returns npos, which is clamped to size, and start then moves past size, which
  // ends the loop.
  while (start <= desktops.size()) {
    const std::size_t end = std::min(desktops.find(':', start), desktops.size());
    const std::string_view one = std::string_view(desktops).substr(start, end - start);
    for (auto name : names) {
      if (one == name) return true;
    }
    start = end + 1;
  }
  return false;
}

bool wlroots_desktop(const EnvLookup& env) {
  // These socket variables decide even when XDG_CURRENT_DESKTOP names another desktop.
  if (set(env, "SWAYSOCK") || set(env, "HYPRLAND_INSTANCE_SIGNATURE")) return true;
  static constexpr std::array<std::string_view, 6> kWlroots{"sway", "hyprland", "river", "wayfire", "labwc", "dwl"};
  return desktop_listed(env, kWlroots);
}

bool plasma_desktop(const EnvLookup& env) {
  static constexpr std::array<std::string_view, 1> kPlasma{"kde"};
  return desktop_listed(env, kPlasma);
}

}  // namespace

DisplayBackend choose_display_backend(const EnvLookup& env, const CompositorOffers& compositor_offers) {
  // A user-set GDK_BACKEND, or no Wayland session at all, leaves the choice to GDK.
  if (set(env, "GDK_BACKEND") || !set(env, "WAYLAND_DISPLAY")) return DisplayBackend::AsGiven;
  if (wlroots_desktop(env)) return DisplayBackend::WaylandLayerShell;
  // KWin places layer surfaces too: natively the popover stays crisp on a
  // scaled output, and the panel's device-pixel points meet GDK's own scale.
  if (plasma_desktop(env) && compositor_offers(kLayerShellInterface)) return DisplayBackend::WaylandLayerShell;
  // Every other Wayland desktop prefers X11 only when DISPLAY is set.
  return set(env, "DISPLAY") ? DisplayBackend::PreferX11 : DisplayBackend::AsGiven;
}

EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

}  // namespace tessary::facilities
