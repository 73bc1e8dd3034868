/*
 * Registers the tray.* commands, which let the page create its own menu-bar items and change them
 * through resource ids. tray.new checks every argument, builds a shared TrayState and the platform
 * item, and stores both in a TrayResource in the shared ResourceTable; closing that resource
 * removes the item from the platform. Clicks flow through on_click, which emits a click event and
 * may pop up the item's menu, then emits the chosen item. Every per-item setter goes through
 * on_item, which looks up the resource by rid before changing the item or its state.
 */
#include "commands/tray_operations.h"

#include "bridge/operation_args.h"
#include "page/page_resources.h"

namespace tessary::shell {
namespace {

using platform::ButtonState;
using platform::MenuChoice;
using platform::MouseButton;
using platform::PageTrayItem;
using platform::Platform;
using platform::RgbaImage;
using platform::TrayEvent;
using platform::TrayItemOptions;

// The id of the program's own item, which tray.remove_by_id refuses by name.
constexpr std::string_view kProgramItem = "main";
// Each page-made item holds a bus name, a name watch and its state in the
// host, so their number is bounded.
constexpr std::size_t kMaxPageItems = 16;

// What the page set on its item beyond what the bus shows.
struct TrayState {
  // The id the platform knows the item by; click and menu events carry it.
  std::string id;
  // Null means clicks never pop up a menu. on_click reads this at click time, so tray.set_menu
  // applies from the next click on.
  std::shared_ptr<MenuResource> menu;
  // Read on each click, so tray.set_show_menu_on_left_click takes effect at once.
  bool show_menu_on_left_click = true;
  // Tray hosts recolour only named symbolic icons, never pixels: the flag is
  // kept and reported, the pixels are shown as they are.
  bool icon_as_template = false;
  // Icons travel as pixels over the bus, so no icon file is ever written here.
  std::optional<std::string> temp_dir_path;
};

// Holds the platform item and the TrayState it shares with the click callback; close removes the
// item from the platform by its id.
class TrayResource final : public Resource {
 public:
  static constexpr std::string_view kKind = "tray item";
  TrayResource(Platform& platform, std::shared_ptr<PageTrayItem> item, std::shared_ptr<TrayState> state)
      : platform_(platform), item_(std::move(item)), state_(std::move(state)) {}
  std::string_view kind() const override { return kKind; }
  void close() override { platform_.remove_tray_item(state_->id); }

  // Accessors for the on_item setters; the resource holds shared owners of both objects, so the
  // references stay valid while it lives.
  PageTrayItem& item() { return *item_; }
  TrayState& state() { return *state_; }

 private:
  Platform& platform_;
  std::shared_ptr<PageTrayItem> item_;
  std::shared_ptr<TrayState> state_;
};

// Gives each button its event name; the trailing return covers values outside the three
// enumerators.
const char* button_name(MouseButton button) {
  switch (button) {
    case MouseButton::Left: return "left";
    case MouseButton::Middle: return "middle";
    case MouseButton::Right: return "right";
  }
  return "left";
}

// Only Click events are handled. The click event with the rect's position is emitted first, then
// the menu pops up if one is wanted. A left click with show_menu_on_left_click false emits the
// event but shows no menu, and a middle click never shows one.
void on_click(Platform& platform, EventHub& events, const std::shared_ptr<TrayState>& state,
              const TrayEvent& event) {
  if (event.kind != TrayEvent::Kind::Click) return;
  events.emit(kTrayClickEvent, Json{{"id", state->id},
                                    {"button", button_name(event.button)},
                                    {"position", {{"x", event.rect.x}, {"y", event.rect.y}}}}
                                   .dump());
  const bool wants_menu = event.button == MouseButton::Right ||
                          (event.button == MouseButton::Left && state->show_menu_on_left_click);
  if (!state->menu || !wants_menu) return;
  // The callback captures the id by value and the hub by reference, so it does not keep the
  // TrayState alive.
  platform.popup_menu("", state->menu->items(), [&events, id = state->id](MenuChoice choice) {
    // Emits only when the popup succeeded and an item was chosen; closing the menu without a
    // choice sends nothing.
    if (choice && choice.value()) events.emit(kTrayMenuEvent, Json{{"id", id}, {"item", *choice.value()}}.dump());
  });
}

// With no icon rid the result is a null image pointer, meaning no icon. A rid that is not an image
// resource fails with the table's error.
Result<std::shared_ptr<const RgbaImage>> icon_arg(const Invocation& call, const ResourceTable& resources) {
  auto rid = args::optional_rid(call, "icon");
  if (!rid) return Error{rid.error()};
  if (!rid.value()) return std::shared_ptr<const RgbaImage>{};
  auto image = resources.get<ImageResource>(*rid.value());
  if (!image) return Error{image.error()};
  return image.value()->image();
}

// Works like icon_arg: no rid means no menu, otherwise the rid must name a menu resource.
Result<std::shared_ptr<MenuResource>> menu_arg(const Invocation& call, const ResourceTable& resources) {
  auto rid = args::optional_rid(call, "menu");
  if (!rid) return Error{rid.error()};
  if (!rid.value()) return std::shared_ptr<MenuResource>{};
  return resources.get<MenuResource>(*rid.value());
}

// {rid, ...} on a page-made item -> null.
template <class F>
SyncHandler on_item(std::shared_ptr<ResourceTable> resources, F change) {
  // Looks up the TrayResource by rid, so a rid of another kind or an unknown rid fails before
  // `change` runs. A failing change becomes the error reply; success replies null.
  return SyncHandler([resources, change](const Invocation& call) -> Reply {
    auto rid = args::rid(call);
    if (!rid) return Error{rid.error()};
    auto tray = resources->get<TrayResource>(rid.value());
    if (!tray) return Error{tray.error()};
    if (Status changed = change(call, *tray.value()); !changed) return Error{changed.error()};
    return Json(nullptr);
  });
}

// An absent path is allowed; a given one must start with '/', so "" and "tmp/x" are refused.
Result<std::optional<std::string>> absolute_folder_arg(const Invocation& call) {
  auto path = args::optional_text(call, "path");
  if (!path) return path;
  if (path.value() && (path.value()->empty() || path.value()->front() != '/')) {
    return args::invalid(call, "path", "expected an absolute path, got `" + *path.value() + "`");
  }
  return path;
}

}  // namespace

// platform and events are captured by reference in the handlers, so both must outlive the bridge's
// use of them.
void register_tray_operations(CommandBridge& bridge, Platform& platform, EventHub& events,
                              std::shared_ptr<ResourceTable> resources) {
  // Counter for generated ids, starting at 1 and shared by every copy of the tray.new handler.
  auto serial = std::make_shared<unsigned>(1);
  bridge.add_operation(
      "tray.new", SyncHandler([resources, &platform, &events, serial](const Invocation& call) -> Reply {
        // Counts the live page-made items, so closing one frees a slot; a new item is refused
        // while 16 exist.
        if (resources->all<TrayResource>().size() >= kMaxPageItems) {
          return Error{"the page may keep at most " + std::to_string(kMaxPageItems) + " menu-bar items of its own"};
        }
        auto id = args::optional_text(call, "id");
        if (!id) return Error{id.error()};
        auto tooltip = args::optional_text(call, "tooltip");
        if (!tooltip) return Error{tooltip.error()};
        auto title = args::optional_text(call, "title");
        if (!title) return Error{title.error()};
        auto icon = icon_arg(call, *resources);
        if (!icon) return Error{icon.error()};
        auto menu = menu_arg(call, *resources);
        if (!menu) return Error{menu.error()};
        auto state = std::make_shared<TrayState>();
        // An explicit id is taken as given; only the empty id is refused.
        if (id.value()) {
          if (id.value()->empty()) return args::invalid(call, "id", "the id is empty");
          state->id = *id.value();
        } else {
          // A fresh id nobody holds yet.
          do state->id = "tray-" + std::to_string((*serial)++);
          while (platform.tray_item(state->id));
        }
        state->menu = menu.value();
        // Defaults to true: without the key, a left click shows the menu.
        auto on_left_click = args::optional_boolean(call, "showMenuOnLeftClick", true);
        if (!on_left_click) return Error{on_left_click.error()};
        state->show_menu_on_left_click = on_left_click.value();
        auto as_template = args::optional_boolean(call, "iconAsTemplate", false);
        if (!as_template) return Error{as_template.error()};
        state->icon_as_template = as_template.value();

        // Options for the platform item; the TrayState keeps what the platform item does not hold.
        TrayItemOptions options;
        options.id = state->id;
        options.tooltip = tooltip.value().value_or("");
        options.icon_is_template = state->icon_as_template;
        // Without an icon the image fields keep their defaults.
        if (icon.value()) {
          options.icon_rgba = icon.value()->rgba;
          options.icon_width = icon.value()->width;
          options.icon_height = icon.value()->height;
        }
        // The callback shares the state, so changes made later by the setters reach the next
        // click.
        options.on_event = [&platform, &events, state](const TrayEvent& event) {
          on_click(platform, events, state, event);
        };
        auto item = platform.create_page_tray_item(std::move(options));
        if (!item) return Error{item.error()};
        if (title.value()) {
          // If setting the title fails, the newly created item is removed before the error reply,
          // so no item is left without a resource.
          if (Status set = item.value()->set_title(title.value()); !set) {
            platform.remove_tray_item(state->id);
            return Error{set.error()};
          }
        }
        // Only here does the item get a rid; the reply carries both the rid and the id.
        const auto rid = resources->add(std::make_shared<TrayResource>(platform, item.value(), state));
        return Json{{"rid", rid}, {"id", state->id}};
      }));
  // Looks up any platform item, including the program's "main", and replies with its id or null.
  bridge.add_operation("tray.get_by_id", SyncHandler([&platform](const Invocation& call) -> Reply {
                         auto id = args::text(call, "id");
                         if (!id) return Error{id.error()};
                         auto item = platform.tray_item(id.value());
                         return item ? Json(item->id()) : Json(nullptr);
                       }));
  bridge.add_operation("tray.remove_by_id", SyncHandler([resources](const Invocation& call) -> Reply {
                         auto id = args::text(call, "id");
                         if (!id) return Error{id.error()};
                         if (id.value() == kProgramItem) {
                           return Error{"the menu-bar item `main` belongs to the program and cannot be removed"};
                         }
                         // Only page-made items are searched. Closing through the table runs
                         // TrayResource::close, which removes the item from the platform.
                         for (const auto& [rid, tray] : resources->all<TrayResource>()) {
                           if (tray->state().id == id.value()) {
                             if (Status closed = resources->close(rid); !closed) return Error{closed.error()};
                             return Json(nullptr);
                           }
                         }
                         // Any id not held by a page-made item, other than "main", is reported as
                         // not found.
                         return Error{"no menu-bar item with id `" + id.value() + "`"};
                       }));
  // With no icon rid, a null image is passed to set_icon.
  bridge.add_operation("tray.set_icon", on_item(resources, [resources](const Invocation& call, TrayResource& tray) -> Status {
                         auto icon = icon_arg(call, *resources);
                         if (!icon) return Error{icon.error()};
                         tray.item().set_icon(icon.value());
                         return {};
                       }));
  bridge.add_operation("tray.set_icon_with_as_template",
                       on_item(resources, [resources](const Invocation& call, TrayResource& tray) -> Status {
                         auto icon = icon_arg(call, *resources);
                         if (!icon) return Error{icon.error()};
                         auto as_template = args::boolean(call, "asTemplate");
                         if (!as_template) return Error{as_template.error()};
                         tray.item().set_icon(icon.value());
                         // The flag is only stored and reported; it does not change how the pixels
                         // are shown.
                         tray.state().icon_as_template = as_template.value();
                         return {};
                       }));
  bridge.add_operation("tray.set_icon_as_template", on_item(resources, [](const Invocation& call, TrayResource& tray) -> Status {
                         auto as_template = args::boolean(call, "asTemplate");
                         if (!as_template) return Error{as_template.error()};
                         tray.state().icon_as_template = as_template.value();
                         return {};
                       }));
  // The new menu, or null for none, applies from the next click, since on_click reads it from the
  // shared state.
  bridge.add_operation("tray.set_menu", on_item(resources, [resources](const Invocation& call, TrayResource& tray) -> Status {
                         auto menu = menu_arg(call, *resources);
                         if (!menu) return Error{menu.error()};
                         tray.state().menu = menu.value();
                         return {};
                       }));
  bridge.add_operation("tray.set_tooltip", on_item(resources, [](const Invocation& call, TrayResource& tray) -> Status {
                         auto tooltip = args::optional_text(call, "tooltip");
                         if (!tooltip) return Error{tooltip.error()};
                         // An absent tooltip is sent as the empty string.
                         tray.item().set_tooltip(tooltip.value().value_or(""));
                         return {};
                       }));
  bridge.add_operation("tray.set_title", on_item(resources, [](const Invocation& call, TrayResource& tray) -> Status {
                         auto title = args::optional_text(call, "title");
                         if (!title) return Error{title.error()};
                         // The optional title is passed on as it is, and the item's status becomes
                         // the reply.
                         return tray.item().set_title(title.value());
                       }));
  bridge.add_operation("tray.set_visible", on_item(resources, [](const Invocation& call, TrayResource& tray) -> Status {
                         auto visible = args::boolean(call, "visible");
                         if (!visible) return Error{visible.error()};
                         tray.item().set_visible(visible.value());
                         return {};
                       }));
  // The path is only stored: it must be absolute when given, and an absent path clears it.
  bridge.add_operation("tray.set_temp_dir_path", on_item(resources, [](const Invocation& call, TrayResource& tray) -> Status {
                         auto path = absolute_folder_arg(call);
                         if (!path) return Error{path.error()};
                         tray.state().temp_dir_path = path.value();
                         return {};
                       }));
  bridge.add_operation("tray.set_show_menu_on_left_click",
                       on_item(resources, [](const Invocation& call, TrayResource& tray) -> Status {
                         auto on_left = args::boolean(call, "onLeftClick");
                         if (!on_left) return Error{on_left.error()};
                         tray.state().show_menu_on_left_click = on_left.value();
                         return {};
                       }));
}

}  // namespace tessary::shell
