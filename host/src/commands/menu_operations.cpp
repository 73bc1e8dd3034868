/*
 * Registers the menu.* operations and resources.close, keeping each menu as a MenuResource inside
 * a shared ResourceTable and addressing it by resource id. Incoming item lists are parsed by
 * menu_items_arg, and items are reported back through menu_item_json. Per-item getters and setters
 * are built from item_query and item_change, which both resolve {rid, id} through item_call.
 * Handlers hold copies of the table's shared_ptr, while platform is captured by reference for
 * menu.popup. Operations that would attach a menu to a menu bar always answer an error.
 */
#include "commands/menu_operations.h"

#include "bridge/operation_args.h"

namespace tessary::shell {
namespace {

using platform::MenuChoice;
using platform::MenuItem;

// Fails when the call has no readable rid or the table holds no MenuResource under it; on success
// it yields a shared_ptr to the menu.
Result<std::shared_ptr<MenuResource>> menu_of(const Invocation& call, const ResourceTable& resources) {
  auto rid = args::rid(call);
  if (!rid) return Error{rid.error()};
  return resources.get<MenuResource>(rid.value());
}

// {rid, id}: the menu and the item id the call is about.
struct ItemCall {
  std::shared_ptr<MenuResource> menu;
  std::string id;
};
// The menu is resolved before the id is read, so a bad rid is reported even when id is also
// missing.
Result<ItemCall> item_call(const Invocation& call, const ResourceTable& resources) {
  auto menu = menu_of(call, resources);
  if (!menu) return Error{menu.error()};
  auto id = args::text(call, "id");
  if (!id) return Error{id.error()};
  return ItemCall{std::move(menu.value()), std::move(id.value())};
}

// Reads one property of an item: {rid, id} -> value.
template <class F>
SyncHandler item_query(std::shared_ptr<ResourceTable> resources, F read) {
  return SyncHandler([resources, read](const Invocation& call) -> Reply {
    auto target = item_call(call, *resources);
    if (!target) return Error{target.error()};
    auto item = target.value().menu->find(target.value().id);
    if (!item) return MenuResource::no_item(target.value().id);
    return read(*item);
  });
}

// Changes one item: {rid, id, ...} -> null.
template <class F>
SyncHandler item_change(std::shared_ptr<ResourceTable> resources, F change) {
  return SyncHandler([resources, change](const Invocation& call) -> Reply {
    auto target = item_call(call, *resources);
    if (!target) return Error{target.error()};
    Status changed = target.value().menu->update(target.value().id,
                                                 [&](MenuItem& item) { return change(call, item); });
    if (!changed) return Error{changed.error()};
    return Json(nullptr);
  });
}

Error not_a_check_item(std::string_view id) {
  return Error{"menu item `" + std::string(id) + "` is not a check item"};
}

// The reply names the command, e.g. "menu.set_as_app_menu is not available on Linux: " followed by
// the reason.
SyncHandler unavailable(std::string reason) {
  return SyncHandler([reason](const Invocation& call) -> Reply {
    return Error{call.command + " is not available on Linux: " + reason};
  });
}

}  // namespace

// Every entry is validated before the list is returned, so one bad entry fails the whole call and
// nothing is added. Accelerator syntax is judged by the caller-supplied accelerator_readable, and
// icons are looked up in resources by id.
Result<std::vector<MenuItem>> menu_items_arg(const Invocation& call, std::string_view key,
                                             const ResourceTable& resources,
                                             const std::function<bool(std::string_view)>& accelerator_readable) {
  const Json* value = args::find(call, key);
  // A missing or null key yields an empty list rather than an error.
  if (value == nullptr || value->is_null()) return std::vector<MenuItem>{};
  if (!value->is_array()) {
    return args::invalid(call, key, "invalid type: " + describe_value(*value) + ", expected a sequence");
  }
  // The count is checked against room_for with no existing menu before any entry is parsed, so an
  // oversized list fails without its entries being read.
  if (Status room = MenuResource::room_for(nullptr, value->size()); !room) return Error{room.error()};
  std::vector<MenuItem> items;
  for (const Json& entry : *value) {
    if (!entry.is_object()) return args::invalid(call, key, "each item must be a map");
    MenuItem item;
    // A separator entry keeps only the separator flag; any id, text or other field on it is
    // ignored.
    if (entry.value("separator", false)) {
      item.separator = true;
      items.push_back(std::move(item));
      continue;
    }
    auto id = entry.find("id");
    auto text = entry.find("text");
    if (id == entry.end() || !id->is_string()) return args::invalid(call, key, "missing field `id`");
    if (text == entry.end() || !text->is_string()) return args::invalid(call, key, "missing field `text`");
    item.id = id->get<std::string>();
    item.text = text->get<std::string>();
    auto enabled = entry.find("enabled");
    // enabled defaults to true when it is absent or not a boolean; only an explicit false disables
    // the item.
    item.enabled = enabled == entry.end() || !enabled->is_boolean() || enabled->get<bool>();
    // A null or absent checked leaves a plain item; a boolean makes it a check item with that
    // state, and any other type is an error.
    if (auto checked = entry.find("checked"); checked != entry.end() && !checked->is_null()) {
      if (!checked->is_boolean()) return args::invalid(call, key, "`checked` of item `" + item.id + "` must be a boolean");
      item.checkable = true;
      item.checked = checked->get<bool>();
    }
    if (auto accelerator = entry.find("accelerator"); accelerator != entry.end() && !accelerator->is_null()) {
      // A non-string accelerator gets the same unreadable-accelerator error as text the callback
      // rejects.
      if (!accelerator->is_string() || !accelerator_readable(accelerator->get<std::string>())) {
        return args::invalid(call, key, "unreadable accelerator " + describe_value(*accelerator) +
                                            " of item `" + item.id + "`");
      }
      item.accelerator = accelerator->get<std::string>();
    }
    if (auto icon = entry.find("icon"); icon != entry.end() && !icon->is_null()) {
      // Icon ids must be unsigned JSON numbers naming an image resource in the table; the item
      // keeps the resource's image, not the id.
      if (!icon->is_number_unsigned()) return args::invalid(call, key, "`icon` of item `" + item.id + "` must be an image resource id");
      auto image = resources.get<ImageResource>(icon->get<ResourceId>());
      if (!image) return args::invalid(call, key, image.error());
      item.icon = image.value()->image();
    }
    items.push_back(std::move(item));
  }
  return items;
}

// Mirrors the parser only in part: a separator is just {"separator": true}, checked and
// accelerator appear only when set, and an icon is reported as its width and height rather than a
// resource id.
Json menu_item_json(const MenuItem& item) {
  if (item.separator) return Json{{"separator", true}};
  Json json{{"id", item.id}, {"text", item.text}, {"enabled", item.enabled}};
  if (item.checkable) json["checked"] = item.checked;
  if (!item.accelerator.empty()) json["accelerator"] = item.accelerator;
  if (item.icon) json["icon"] = Json{{"width", item.icon->width}, {"height", item.icon->height}};
  return json;
}

void register_menu_operations(CommandBridge& bridge, platform::Platform& platform,
                              std::shared_ptr<ResourceTable> resources, MenuPlatform menus) {
  // Taken out so the handlers capture only the accelerator check rather than the whole
  // MenuPlatform.
  auto readable = menus.accelerator_readable;
  bridge.add_operation("menu.new", SyncHandler([resources, readable](const Invocation& call) -> Reply {
                         auto items = menu_items_arg(call, "items", *resources, readable);
                         if (!items) return Error{items.error()};
                         // The count is checked again after parsing; menu_items_arg already
                         // checked the same count with no menu.
                         if (Status room = MenuResource::room_for(nullptr, items.value().size()); !room) {
                           return Error{room.error()};
                         }
                         return Json(resources->add(std::make_shared<MenuResource>(std::move(items.value()))));
                       }));
  // Each call copies the default items into a new menu resource, so menus from separate calls
  // don't share item lists.
  bridge.add_operation("menu.create_default", SyncHandler([resources, defaults = menus.default_items](const Invocation&) -> Reply {
                         auto items = defaults;
                         if (Status room = MenuResource::room_for(nullptr, items.size()); !room) {
                           return Error{room.error()};
                         }
                         return Json(resources->add(std::make_shared<MenuResource>(std::move(items))));
                       }));
  // append, prepend and insert: {rid, items, position?} -> null.
  const auto add_items = [resources, readable](auto where) {
    return SyncHandler([resources, readable, where](const Invocation& call) -> Reply {
      auto menu = menu_of(call, *resources);
      if (!menu) return Error{menu.error()};
      auto items = menu_items_arg(call, "items", *resources, readable);
      if (!items) return Error{items.error()};
      auto position = where(call, *menu.value());
      if (!position) return Error{position.error()};
      // Room is checked against this menu's existing items, after the position is known and before
      // anything is inserted.
      if (Status room = MenuResource::room_for(menu.value().get(), items.value().size()); !room) {
        return Error{room.error()};
      }
      // A refused position is reported with the menu's current size; e.g. position 7 in a 3-item
      // menu gives "position 7 is past the end of the menu (3 items)".
      if (!menu.value()->insert(position.value(), std::move(items.value()))) {
        return args::invalid(call, "position", "position " + std::to_string(position.value()) +
                                                   " is past the end of the menu (" +
                                                   std::to_string(menu.value()->size()) + " items)");
      }
      return Json(nullptr);
    });
  };
  bridge.add_operation("menu.append", add_items([](const Invocation&, const MenuResource& menu) {
                         return Result<std::size_t>(menu.size());
                       }));
  bridge.add_operation("menu.prepend", add_items([](const Invocation&, const MenuResource&) {
                         return Result<std::size_t>(std::size_t{0});
                       }));
  bridge.add_operation("menu.insert", add_items([](const Invocation& call, const MenuResource&) {
                         auto position = args::unsigned_int(call, "position");
                         if (!position) return Result<std::size_t>(Error{position.error()});
                         return Result<std::size_t>(static_cast<std::size_t>(position.value()));
                       }));
  bridge.add_operation("menu.items", SyncHandler([resources](const Invocation& call) -> Reply {
                         auto menu = menu_of(call, *resources);
                         if (!menu) return Error{menu.error()};
                         Json list = Json::array();
                         for (const auto& item : menu.value()->items()) list.push_back(menu_item_json(item));
                         return list;
                       }));
  bridge.add_operation("menu.get", SyncHandler([resources](const Invocation& call) -> Reply {
                         auto target = item_call(call, *resources);
                         if (!target) return Error{target.error()};
                         auto item = target.value().menu->find(target.value().id);
                         // Unlike menu.text and the other item queries, an unknown id answers null
                         // instead of an error.
                         return item ? menu_item_json(*item) : Json(nullptr);
                       }));
  bridge.add_operation("menu.remove", SyncHandler([resources](const Invocation& call) -> Reply {
                         auto target = item_call(call, *resources);
                         if (!target) return Error{target.error()};
                         // Removes by id and answers the no_item error when nothing matched.
                         if (!target.value().menu->remove(target.value().id)) {
                           return MenuResource::no_item(target.value().id);
                         }
                         return Json(nullptr);
                       }));
  bridge.add_operation("menu.remove_at", SyncHandler([resources](const Invocation& call) -> Reply {
                         auto menu = menu_of(call, *resources);
                         if (!menu) return Error{menu.error()};
                         auto position = args::unsigned_int(call, "position");
                         if (!position) return Error{position.error()};
                         // Removes by index and answers the removed item in menu_item_json form.
                         auto removed = menu.value()->remove_at(static_cast<std::size_t>(position.value()));
                         if (!removed) {
                           return args::invalid(call, "position", "no item at position " +
                                                                      std::to_string(position.value()) + " (" +
                                                                      std::to_string(menu.value()->size()) + " items)");
                         }
                         return menu_item_json(*removed);
                       }));
  bridge.add_operation("menu.text", item_query(resources, [](const MenuItem& item) -> Reply { return Json(item.text); }));
  bridge.add_operation("menu.is_enabled",
                       item_query(resources, [](const MenuItem& item) -> Reply { return Json(item.enabled); }));
  bridge.add_operation("menu.is_checked", item_query(resources, [](const MenuItem& item) -> Reply {
                         // Asking for the state of an item that was given no checked field is an
                         // error, not false.
                         if (!item.checkable) return not_a_check_item(item.id);
                         return Json(item.checked);
                       }));
  bridge.add_operation("menu.set_text", item_change(resources, [](const Invocation& call, MenuItem& item) -> Status {
                         auto text = args::text(call, "text");
                         if (!text) return Error{text.error()};
                         item.text = std::move(text.value());
                         return {};
                       }));
  bridge.add_operation("menu.set_enabled", item_change(resources, [](const Invocation& call, MenuItem& item) -> Status {
                         auto enabled = args::boolean(call, "enabled");
                         if (!enabled) return Error{enabled.error()};
                         item.enabled = enabled.value();
                         return {};
                       }));
  bridge.add_operation("menu.set_checked", item_change(resources, [](const Invocation& call, MenuItem& item) -> Status {
                         auto checked = args::boolean(call, "checked");
                         if (!checked) return Error{checked.error()};
                         // The checked argument is read first, so a missing value is reported even
                         // for an item that cannot be checked.
                         if (!item.checkable) return not_a_check_item(item.id);
                         item.checked = checked.value();
                         return {};
                       }));
  bridge.add_operation("menu.set_accelerator",
                       item_change(resources, [readable](const Invocation& call, MenuItem& item) -> Status {
                         // A null or absent accelerator becomes empty text, which skips the
                         // readability check and clears the item's accelerator.
                         auto accelerator = args::optional_text(call, "accelerator");
                         if (!accelerator) return Error{accelerator.error()};
                         const std::string text = accelerator.value().value_or("");
                         if (!text.empty() && !readable(text)) {
                           return args::invalid(call, "accelerator", "unreadable accelerator `" + text + "`");
                         }
                         item.accelerator = text;
                         return {};
                       }));
  bridge.add_operation("menu.set_icon", item_change(resources, [resources](const Invocation& call, MenuItem& item) -> Status {
                         auto icon = args::optional_rid(call, "icon");
                         if (!icon) return Error{icon.error()};
                         // A null or absent icon clears the item's image; otherwise the id must
                         // name an image resource.
                         if (!icon.value()) {
                           item.icon.reset();
                           return {};
                         }
                         auto image = resources->get<ImageResource>(*icon.value());
                         if (!image) return Error{image.error()};
                         item.icon = image.value()->image();
                         return {};
                       }));
  bridge.add_operation(
      "menu.popup", AsyncHandler([resources, &platform, run_role = menus.run_role](const Invocation& call,
                                                                                  Respond respond) {
        // The reply is sent later, from the callback that platform.popup_menu invokes with the
        // choice.
        auto menu = menu_of(call, *resources);
        if (!menu) return respond(Error{menu.error()});
        // The item list is copied before the popup opens, and the callback looks roles up in that
        // copy rather than in the menu as it stands when the choice arrives.
        auto items = menu.value()->items();
        const std::string window = call.caller.window_label;
        platform.popup_menu(window, items, [respond, items, window, run_role](MenuChoice choice) {
          // A failed popup answers its error; otherwise the reply is the chosen item's id, or null
          // when nothing was chosen.
          if (!choice) return respond(Error{choice.error()});
          const auto& chosen = choice.value();
          if (chosen) {
            for (const auto& item : items) {
              // Every non-separator item whose id matches and that has a role runs that role for
              // the calling window, but only when a run_role callback was supplied.
              if (!item.separator && item.id == *chosen && !item.role.empty() && run_role) run_role(window, item.role);
            }
          }
          respond(chosen ? Json(*chosen) : Json(nullptr));
        });
      }));
  // The popover is a borderless panel: it has no menu bar, and the desktop has
  // no application-wide one.
  bridge.add_operation("menu.set_as_app_menu",
                       unavailable("the desktop has no application menu bar"));
  bridge.add_operation("menu.set_as_window_menu",
                       unavailable("the popover is a borderless window without a menu bar"));
  bridge.add_operation("menu.set_as_windows_menu_for_nsapp",
                       unavailable("the Window menu belongs to the macOS application menu"));
  bridge.add_operation("menu.set_as_help_menu_for_nsapp",
                       unavailable("the Help menu belongs to the macOS application menu"));

  // Closes whatever resource the rid names through the shared table, not only menus; the table's
  // error text is passed through unchanged.
  bridge.add_operation("resources.close", SyncHandler([resources](const Invocation& call) -> Reply {
                         auto rid = args::rid(call);
                         if (!rid) return Error{rid.error()};
                         if (Status closed = resources->close(rid.value()); !closed) return Error{closed.error()};
                         return Json(nullptr);
                       }));
}

}  // namespace tessary::shell
