/*
 * Implements the program's own commands, each a free function that takes the shared
 * HostCommandContext and answers null, a value or an Error. register_host_commands binds each to
 * its name with a lambda that holds the context by reference. Tray-facing commands go through
 * context.tray: its platform for windows and tray items, and its state store for the timer and the
 * menu.
 */
#include "commands/host_commands.h"

#include "bridge/operation_args.h"
#include "system/log.h"
#include "system/unsynced_changes.h"
#include "tray/tray_menu.h"
#include "tray/tray_timer_args.h"

namespace tessary::shell {

Reply quit_app(HostCommandContext& context) {
  // When the event loop refuses the exit request, the failure is logged and force_exit ends the
  // process. With the default std::exit, the null reply below is reached only if the request was
  // accepted or force_exit was replaced.
  if (Status requested = context.tray.platform.request_exit(0); !requested) {
    log::error(kShellLogTarget, "failed to exit: " + requested.error());
    context.force_exit(0);
  }
  return Json(nullptr);
}

Reply set_tray_timer(HostCommandContext& context, const Invocation& call) {
  // Timer data must arrive as JSON; a bytes payload is refused before any parsing.
  if (call.bytes) return Error{std::string(tray_timer::kBytesPayloadError)};
  auto timer = tray_timer::read_tray_timer_arg(call.args);
  if (!timer) return Error{timer.error()};
  context.tray.states.state<tray_timer::TrayTimerState>().set(timer.value());
  return Json(nullptr);
}

Reply show_popover(HostCommandContext& context) {
  if (Status shown = tray::show_popover_window(context.tray); !shown) return Error{shown.error()};
  return Json(nullptr);
}

Reply hide_popover(HostCommandContext& context) {
  auto window = context.tray.platform.window(tray::kPopoverLabel);
  if (!window) return Error{"popover window is missing"};
  if (Status hidden = window->hide(); !hidden) return Error{hidden.error()};
  return Json(nullptr);
}

Reply set_tray_menu(HostCommandContext& context, const Invocation& call) {
  if (call.bytes) return Error{std::string(tray::kTrayMenuBytesError)};
  auto menu = tray::read_tray_menu_arg(call.args);
  if (!menu) return Error{menu.error()};
  auto& store = context.tray.states.state<tray::TrayMenuStore>();
  // An unchanged menu is neither stored again nor refreshed on the tray item.
  if (store.get() == menu.value()) return Json(nullptr);
  store.set(std::move(menu.value()));
  // When the tray item does not exist the refresh is skipped, but the new menu stays stored.
  if (auto item = context.tray.platform.tray_item(tray::kTrayItemId)) item->refresh_menu();
  return Json(nullptr);
}

Reply keep_unsynced_changes(HostCommandContext& context, const Invocation& call) {
  if (call.bytes) {
    return Error{"command keep_unsynced_changes expected a value for key changes but the IPC call used a bytes payload"};
  }
  const Json* changes = args::find(call, "changes");
  if (changes == nullptr) return args::invalid(call, "changes", "missing field `changes`");
  // The changes are validated before the file is located, so bad input never touches the file; the
  // reply is the file's path as text.
  auto lines = unsynced::lines_of(*changes);
  if (!lines) return args::invalid(call, "changes", lines.error());
  auto file = unsynced::changes_file(context.app_identifier, context.getenv);
  if (!file) return Error{file.error()};
  if (Status kept = unsynced::append(file.value(), lines.value()); !kept) return Error{kept.error()};
  return Json(file.value().string());
}

void register_host_commands(CommandBridge& bridge, HostCommandContext& context) {
  bridge.add_host_command("quit_app", [&context](const Invocation&) { return quit_app(context); });
  bridge.add_host_command("set_tray_timer", [&context](const Invocation& call) {
    return set_tray_timer(context, call);
  });
  bridge.add_host_command("show_popover",
                          [&context](const Invocation&) { return show_popover(context); });
  bridge.add_host_command("hide_popover",
                          [&context](const Invocation&) { return hide_popover(context); });
  bridge.add_host_command("set_tray_menu", [&context](const Invocation& call) {
    return set_tray_menu(context, call);
  });
  bridge.add_host_command("keep_unsynced_changes", [&context](const Invocation& call) {
    return keep_unsynced_changes(context, call);
  });
}

}  // namespace tessary::shell
