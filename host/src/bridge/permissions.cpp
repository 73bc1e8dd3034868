/*
 * Builds the popover page's grant and the opener's URL scope. granted_operations expands each
 * facility and its operation list into names "facility.op", and host_permission_set builds the
 * PermissionSet from them on its first call, bound to the window kPopoverWindow, then returns that
 * same object on every later call. refused_operations lists names kept out of the grant.
 */
#include "bridge/permissions.h"

#include <algorithm>
#include <cctype>

namespace tessary::shell {

namespace {

std::set<std::string, std::less<>> granted_operations() {
  // For example the entry {"log", {"log"}} contributes "log.log". Grouping by facility keeps the
  // prefix written once per facility.
  const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> grants{
      {"app", {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener",
               "remove_listener", "supports_multiple_windows"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"menu", {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
                "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text",
                "is_enabled", "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp",
                "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"}},
      {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
                "is_absolute"}},
      {"resources", {"close"}},
      {"tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
                "set_visible", "set_temp_dir_path", "set_icon_as_template",
                "set_icon_with_as_template", "set_show_menu_on_left_click"}},
      {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"window", {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
                  "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
                  "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
                  "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor",
                  "monitor_from_point", "available_monitors", "cursor_position", "theme",
                  "is_always_on_top", "activity_name", "scene_identifier",
                  "internal_toggle_maximize"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"log", {"log"}},
      {"deep_link", {"get_current"}},
      {"updater", {"check", "download", "install", "download_and_install"}},
      {"process", {"restart"}},
  };
  std::set<std::string, std::less<>> operations;
  // The set drops duplicates, so a name listed twice would be counted once.
  for (const auto& [facility, ops] : grants) {
    for (auto op : ops) operations.insert(std::string(facility) + "." + std::string(op));
  }
  return operations;
}

}  // namespace

const PermissionSet& host_permission_set() {
  // A function-local static is built once, with initialization safe across threads since C++11,
  // and the returned reference stays valid until the program ends.
  static const PermissionSet set(std::string(kPopoverWindow), granted_operations());
  return set;
}

const std::vector<std::string_view>& refused_operations() {
  // The page cannot end the process, and the popover is positioned by the host alone.
  static const std::vector<std::string_view> refused{
      "process.exit", "positioner.move_window", "positioner.move_window_constrained",
      "positioner.set_tray_icon_state"};
  // Returned by reference to a static, so callers may keep the reference.
  return refused;
}

bool opener_scope_allows(std::string_view url) {
  // Scheme comparison is case-insensitive, as in URL parsing.
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    // The size check comes first so std::equal never reads past the end of the url; an empty url
    // therefore matches nothing and falls through to false.
    if (url.size() >= prefix.size() &&
        std::equal(prefix.begin(), prefix.end(), url.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        })) {
      return true;
    }
  }
  return false;
}

}  // namespace tessary::shell
