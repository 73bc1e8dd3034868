// Any message text from any caller gets exactly one reply, {"ok":...} or {"err":"..."}.
#include <cstdlib>

#include "bridge/permissions.h"
#include "commands/core_operations.h"
#include "commands/host_commands.h"
#include "test_support.h"
#include "tray/tray_timer.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The whole host is built once and kept across inputs. ready registers the commands a single
  // time, with a PopoverState and a TrayTimerState managed and a window named "main" present.
  static testing::FakePlatform platform;
  static shell::StateRegistry states;
  static facilities::Positioner positioner;
  static tray::TrayContext tray{platform, states, positioner};
  static shell::HostCommandContext commands{tray, [](int) {}};
  static shell::EventHub events{platform};
  static facilities::DeepLinks deep_links{events, "tessary-companion"};
  static shell::CoreServices services{config::embedded_bundle(), platform, events, deep_links, positioner};
  static shell::CommandBridge bridge{shell::host_permission_set()};
  static bool ready = [] {
    states.manage_new<tray::PopoverState>();
    states.manage_new<tray_timer::TrayTimerState>();
    platform.windows["main"] = std::make_shared<testing::FakeWindow>("main");
    shell::register_host_commands(bridge, commands);
    shell::register_core_operations(bridge, services);
    return true;
  }();
  (void)ready;
  // Cleared for each input, so the checks below look only at what this message caused.
  platform.emitted.clear();
  platform.opened_urls.clear();

  const std::string_view message(reinterpret_cast<const char*>(data), size);
  int replies = 0;
  // The caller's flag follows the input's parity, so both of its values reach the bridge.
  bridge.handle({"main", size % 2 == 0}, message, [&](std::string reply) {
    ++replies;
    auto parsed = shell::parse_json(reply);
    if (!parsed || !parsed.value().is_object() || parsed.value().size() != 1 ||
        !(parsed.value().contains("ok") || parsed.value()["err"].is_string())) {
      std::abort();
    }
  });
  if (replies != 1) std::abort();
  // Every event payload the commands emitted must parse as JSON, and every URL they opened must be
  // one the opener scope allows.
  for (const auto& sent : platform.emitted) {
    if (!shell::parse_json(sent.payload)) std::abort();
  }
  for (const auto& url : platform.opened_urls) {
    if (!shell::opener_scope_allows(url)) std::abort();
  }
  return 0;
}
