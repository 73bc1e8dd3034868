/*
 * Registers the core's bridge operations, each a SyncHandler that reads its arguments from the
 * call's JSON object through the helpers in the anonymous namespace and answers null, a value or
 * an Error text. Handlers capture CoreServices by reference, so every call reaches the same event
 * hub, platform, deep-link store and positioner. Listeners added through event.listen or
 * app.register_listener land in one hub, tied to the caller's window label. The positioner's move
 * handlers only succeed after set_tray_icon_state has stored a rectangle.
 */
#include "commands/core_operations.h"

#include "bridge/permissions.h"
#include "commands/path_operations.h"
#include "system/log.h"
#include "tray/tray.h"

namespace tessary::shell {

namespace {

// Builds the shared error text: for key "level" on command "log.log" it reads "invalid args
// `level` for command `log.log`: " followed by the detail.
Error invalid_arg(const Invocation& call, std::string_view key, const std::string& detail) {
  return Error{"invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + detail};
}

// Returns null both when the key is absent and when the arguments are not an object at all, so
// callers report either case as a missing field.
const Json* find_arg(const Invocation& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  return it == call.args.end() ? nullptr : &*it;
}

// Accepts only JSON integers that fit in a signed 64-bit value: an unsigned number above INT64_MAX
// gets "invalid value", while a float, string or any other type gets "invalid type".
Result<std::int64_t> int_arg(const Invocation& call, std::string_view key) {
  const Json* value = find_arg(call, key);
  if (!value) return invalid_arg(call, key, "missing field `" + std::string(key) + "`");
  if (value->is_number_integer()) {
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > INT64_MAX) {
      return invalid_arg(call, key, "invalid value: " + describe_value(*value) + ", expected i64");
    }
    return value->get<std::int64_t>();
  }
  return invalid_arg(call, key, "invalid type: " + describe_value(*value) + ", expected i64");
}

// A missing payload becomes JSON null, so the emit handlers still send the text of null rather
// than nothing.
Json payload_arg(const Invocation& call) {
  const Json* payload = find_arg(call, "payload");
  return payload ? plain_json(*payload) : Json(nullptr);
}

// emit_to targets: a window label, or {"kind": ..., "label": ...}; "Any" kinds reach all.
std::optional<std::string> target_label(const Json& target) {
  // A bare string is the label itself; an object counts only if its "label" member is a string.
  // Anything else, such as {"kind": "Any"} with no label or a number, yields no label and the
  // caller broadcasts.
  if (target.is_string()) return target.get<std::string>();
  if (target.is_object()) {
    if (auto label = target.find("label"); label != target.end() && label->is_string()) {
      return label->get<std::string>();
    }
  }
  return std::nullopt;
}

}  // namespace

// Any non-string value, null included, is reported as an invalid type; a string is copied out.
Result<std::string> string_arg(const Invocation& call, std::string_view key) {
  const Json* value = find_arg(call, key);
  if (!value) return invalid_arg(call, key, "missing field `" + std::string(key) + "`");
  if (!value->is_string()) {
    return invalid_arg(call, key, "invalid type: " + describe_value(*value) + ", expected a string");
  }
  return value->get<std::string>();
}

Reply page_log(const Invocation& call) {
  auto level = int_arg(call, "level");
  if (!level) return Error{level.error()};
  // The range is checked before the message is read, so a call with a bad level and no message
  // reports only the level.
  if (level.value() < 1 || level.value() > 5) {
    return invalid_arg(call, "level", "invalid value: integer `" + std::to_string(level.value()) +
                                          "`, expected a level from 1 to 5");
  }
  auto message = string_arg(call, "message");
  if (!message) return Error{message.error()};
  std::string target = "webview";
  // A location that is missing or not a string is ignored; for location "app.js" the target
  // becomes "webview:app.js".
  if (const Json* location = find_arg(call, "location"); location && location->is_string()) {
    target += ":" + location->get<std::string>();
  }
  // The page numbers levels from Trace (1) up to Error (5).
  const auto logger_level = static_cast<log::Level>(6 - level.value());
  // The cast above uses 6 minus the page's number, so page level 1 becomes logger level 5 and page
  // level 5 becomes 1.
  log::logger().log(logger_level, target, message.value());
  return Json(nullptr);
}

void register_core_operations(CommandBridge& bridge, CoreServices& services) {
  bridge.add_operation("log.log", SyncHandler(page_log));

  // Answers the current deep link as a JSON value, or null when the store holds none.
  bridge.add_operation("deep_link.get_current", SyncHandler([&services](const Invocation&) -> Reply {
    auto current = services.deep_links.current();
    return current ? Json(*current) : Json(nullptr);
  }));

  // Kept in a variable because the same handler serves event.listen and app.register_listener; the
  // listener is tied to the calling window's label and the reply is the hub's new id.
  const SyncHandler listen([&services](const Invocation& call) -> Reply {
    auto event = string_arg(call, "event");
    if (!event) return Error{event.error()};
    auto id = services.events.listen(call.caller.window_label, event.value());
    if (!id) return Error{id.error()};
    return Json(id.value());
  });
  bridge.add_operation("event.listen", listen);
  bridge.add_operation("event.unlisten", SyncHandler([&services](const Invocation& call) -> Reply {
    auto event = string_arg(call, "event");
    if (!event) return Error{event.error()};
    // Reads the id under the key `eventId`, unlike app.remove_listener, which reads `id` and
    // rejects negatives before the same cast.
    auto id = int_arg(call, "eventId");
    if (!id) return Error{id.error()};
    if (Status removed = services.events.unlisten(event.value(), static_cast<std::uint64_t>(id.value()));
        !removed) {
      return Error{removed.error()};
    }
    return Json(nullptr);
  }));
  bridge.add_operation("event.emit", SyncHandler([&services](const Invocation& call) -> Reply {
    auto event = string_arg(call, "event");
    if (!event) return Error{event.error()};
    // The name is validated before the payload is serialized, so an invalid name never reaches the
    // hub.
    if (!valid_event_name(event.value())) return Error{"invalid event name `" + event.value() + "`"};
    services.events.emit(event.value(), payload_arg(call).dump());
    return Json(nullptr);
  }));
  bridge.add_operation("event.emit_to", SyncHandler([&services](const Invocation& call) -> Reply {
    auto event = string_arg(call, "event");
    if (!event) return Error{event.error()};
    if (!valid_event_name(event.value())) return Error{"invalid event name `" + event.value() + "`"};
    const Json* target = find_arg(call, "target");
    if (!target) return invalid_arg(call, "target", "missing field `target`");
    const std::string payload = payload_arg(call).dump();
    // A labelled target reaches only that window through emit_to; any target without a readable
    // label falls back to the same broadcast as event.emit.
    if (auto label = target_label(*target)) {
      services.events.emit_to(*label, event.value(), payload);
    } else {
      services.events.emit(event.value(), payload);  // a target of any kind
    }
    return Json(nullptr);
  }));

  // Application-wide listeners share the hub (and its ids) with event.listen:
  // an id from either call can be removed by either.
  bridge.add_operation("app.register_listener", listen);
  bridge.add_operation("app.remove_listener", SyncHandler([&services](const Invocation& call) -> Reply {
    auto event = string_arg(call, "event");
    if (!event) return Error{event.error()};
    auto id = int_arg(call, "id");
    if (!id) return Error{id.error()};
    // Negative ids are rejected here, before the cast to unsigned, with the same message style as
    // other invalid values.
    if (id.value() < 0) return invalid_arg(call, "id", "invalid value: integer `" + std::to_string(id.value()) + "`, expected u64");
    if (Status removed = services.events.unlisten(event.value(), static_cast<std::uint64_t>(id.value()));
        !removed) {
      return Error{removed.error()};
    }
    return Json(nullptr);
  }));
  register_path_operations(bridge, std::string(services.bundle.app_identifier));

  const config::Bundle& bundle = services.bundle;
  // Each constant handler owns its JSON value and returns a copy of it on every call, ignoring the
  // arguments.
  auto constant = [](Json value) {
    return SyncHandler([value = std::move(value)](const Invocation&) -> Reply { return value; });
  };
  bridge.add_operation("app.version", constant(std::string(bundle.version)));
  bridge.add_operation("app.name", constant(std::string(bundle.product_name)));
  // Reports the bundle's version, the same value that app.version answers.
  bridge.add_operation("app.shell_version", constant(std::string(bundle.version)));
  bridge.add_operation("app.identifier", constant(std::string(bundle.app_identifier)));
  // Installed as a plain folder: no package format to report.
  bridge.add_operation("app.bundle_type", constant(Json(nullptr)));
  bridge.add_operation("app.supports_multiple_windows", constant(true));

  bridge.add_operation("opener.open_url", SyncHandler([&services](const Invocation& call) -> Reply {
    auto url = string_arg(call, "url");
    if (!url) return Error{url.error()};
    // The scope check runs before the platform is asked, so a refused URL is never opened; a
    // platform failure is answered with its own error text.
    if (!opener_scope_allows(url.value())) return Error{"Not allowed to open url " + url.value()};
    if (Status opened = services.platform.open_url(url.value()); !opened) return Error{opened.error()};
    return Json(nullptr);
  }));

  // Granted to no page: the permission set refuses these before they run.
  bridge.add_operation("process.exit", SyncHandler([&services](const Invocation& call) -> Reply {
    // A missing or non-integer code is not an error here: the exit is requested with 0 instead.
    auto code = int_arg(call, "code");
    if (Status requested = services.platform.request_exit(code ? static_cast<int>(code.value()) : 0);
        !requested) {
      return Error{requested.error()};
    }
    return Json(nullptr);
  }));
  bridge.add_operation("process.restart", SyncHandler([&services](const Invocation&) -> Reply {
    if (Status requested = services.platform.request_restart(); !requested) return Error{requested.error()};
    return Json(nullptr);
  }));
  bridge.add_operation("positioner.set_tray_icon_state",
                       SyncHandler([&services](const Invocation& call) -> Reply {
                         const Json* rect = find_arg(call, "rect");
                         // A rect that is missing or not an object is reported as a missing field;
                         // inside it, any absent coordinate defaults to 0.0.
                         if (!rect || !rect->is_object()) return invalid_arg(call, "rect", "missing field `rect`");
                         platform::TrayRect stored;
                         stored.x = rect->value("x", 0.0);
                         stored.y = rect->value("y", 0.0);
                         stored.width = rect->value("width", 0.0);
                         stored.height = rect->value("height", 0.0);
                         // The stored rectangle replaces any earlier one and is what the move
                         // handlers read back.
                         services.positioner.set_tray_rect(stored);
                         return Json(nullptr);
                       }));
  // Moves the calling window to the popover position derived from the stored tray rectangle and
  // the window's outer width; it answers "Tray position not set" until set_tray_icon_state has
  // run.
  auto move_under_tray = SyncHandler([&services](const Invocation& call) -> Reply {
    auto window = services.platform.window(call.caller.window_label);
    if (!window) return Error{"window not found"};
    auto rect = services.positioner.tray_rect();
    if (!rect) return Error{"Tray position not set"};
    auto size = window->outer_size();
    if (!size) return Error{size.error()};
    if (Status moved = window->set_position(tray::popover_position(*rect, size.value().width)); !moved) {
      return Error{moved.error()};
    }
    return Json(nullptr);
  });
  bridge.add_operation("positioner.move_window", move_under_tray);
  // Both move operations share one handler, so the constrained variant moves the window exactly as
  // move_window does.
  bridge.add_operation("positioner.move_window_constrained", move_under_tray);
}

}  // namespace tessary::shell
