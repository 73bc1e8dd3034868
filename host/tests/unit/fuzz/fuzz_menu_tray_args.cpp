// The argument readers of the menu and menu-bar item operations, on live
// resources: every input starts on an emptied table with an image (rid 1), a menu (rid 2)
// and a page-made item (rid 3, id "t"), then runs one call per line, the
// line's first byte picking the operation and the rest being its arguments.
// Each call gets exactly one reply, {"ok":...} or {"err":"..."}, and the
// limits on menus and items hold throughout.
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string_view>

#include "base/json_value.h"
#include "bridge/permissions.h"
#include "commands/menu_operations.h"
#include "commands/tray_operations.h"
#include "page/page_resources.h"
#include "bridge_calls.h"
#include "test_support.h"

using namespace tessary;

namespace {

constexpr const char* kOperations[] = {
    "menu.new", "menu.append", "menu.prepend", "menu.insert", "menu.remove", "menu.remove_at",
    "menu.items", "menu.get", "menu.popup", "menu.create_default", "menu.text", "menu.set_text",
    "menu.is_enabled", "menu.set_enabled", "menu.set_accelerator", "menu.is_checked", "menu.set_checked",
    "menu.set_icon", "menu.set_as_app_menu", "resources.close",
    "tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon", "tray.set_menu", "tray.set_tooltip",
    "tray.set_title", "tray.set_visible", "tray.set_temp_dir_path", "tray.set_icon_as_template",
    "tray.set_icon_with_as_template", "tray.set_show_menu_on_left_click",
};

// The toolkit's shortcut reader needs GDK; any "Modifier+Key" shape stands in.
bool accelerator_readable(std::string_view text) {
  return !text.empty() && text.back() != '+' && text.find("++") == std::string_view::npos;
}

void call(shell::CommandBridge& bridge, std::string_view command, std::string_view args) {
  int replies = 0;
  bridge.handle({"main", true}, fuzzing::call_message(command, args), [&replies](std::string reply) {
    fuzzing::one_reply(reply);
    ++replies;
  });
  if (replies != 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testing::FakePlatform platform;
  static shell::EventHub events{platform};
  static auto resources = std::make_shared<shell::ResourceTable>();
  static shell::CommandBridge bridge{shell::host_permission_set()};
  static platform::MenuItem undo = [] {
    platform::MenuItem item;
    item.id = item.role = "undo";
    item.text = "Undo";
    return item;
  }();
  static bool ready = [] {
    platform.windows["main"] = std::make_shared<testing::FakeWindow>("main");
    shell::MenuPlatform menus;
    menus.default_items = {undo};
    menus.accelerator_readable = accelerator_readable;
    shell::register_menu_operations(bridge, platform, resources, menus);
    shell::register_tray_operations(bridge, platform, events, resources);
    return true;
  }();
  (void)ready;
  // A fresh table (ids from 1 again) and no items left from the last input;
  // the operations keep pointing at the same table.
  std::destroy_at(resources.get());
  std::construct_at(resources.get());
  platform.page_items.clear();

  resources->add(std::make_shared<shell::ImageResource>(shell::rgba_image({1, 2, 3, 4}, 1, 1).value()));
  platform::MenuItem check;
  check.id = "c";
  check.text = "Check";
  check.checkable = true;
  resources->add(std::make_shared<shell::MenuResource>(std::vector<platform::MenuItem>{undo, check}));
  call(bridge, "tray.new", R"({"id":"t","icon":1,"menu":2})");

  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    if (line.empty()) continue;
    call(bridge, kOperations[static_cast<unsigned char>(line[0]) % std::size(kOperations)], line.substr(1));
  }
  std::size_t held = 0;
  for (const auto& [rid, menu] : resources->all<shell::MenuResource>()) {
    if (menu->size() > shell::kMaxMenuItems) std::abort();
    held += menu->size();
  }
  if (held > shell::kMaxMenuItemsInAll || platform.page_items.size() > 16) std::abort();
  return 0;
}
