// The argument readers of the image and updater operations (those of menus
// and menu-bar items: fuzz_menu_tray_args): any arguments get exactly one
// reply, {"ok":...} or {"err":"..."}. The first input byte picks the
// operation; the rest is its argument text.
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <iterator>

#include "bridge/permissions.h"
#include "bridge_calls.h"
#include "commands/core_operations.h"
#include "commands/updater_operations.h"
#include "platform/gtk/image_operations.h"
#include "test_support.h"
#include "update/updater.h"

using namespace tessary;

namespace {

// No network: every request fails at once.
class NoNetwork final : public update::HttpTransport {
 public:
  // Fails every request with an error and never calls the head or body callbacks.
  Status get(const update::HttpRequest&, const std::function<bool(const update::HttpResponseHead&)>&,
             const std::function<bool(std::span<const std::uint8_t>)>&) override {
    return make_error("no network here");
  }
};

constexpr const char* kOperations[] = {
    "image.new", "image.from_bytes", "image.rgba", "image.size",
    "updater.check", "updater.download", "updater.download_and_install", "updater.install",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testing::FakePlatform platform;
  static shell::EventHub events{platform};
  static auto resources = std::make_shared<shell::ResourceTable>();
  static NoNetwork network;
  // The updater gets a fixed endpoint, current version and target, and an install step that fails
  // every time.
  static update::Updater updater{
      [] {
        update::UpdaterSettings settings;
        settings.endpoints = {"https://127.0.0.1:1/latest.json"};
        settings.current_version = update::SemVer::parse("1.1.0").value();
        settings.target = update::UpdateTarget{"linux", "x86_64", "app"};
        settings.user_agent = "fuzz";
        return settings;
      }(),
      network, [](std::span<const std::uint8_t>) -> Status { return make_error("no installs here"); }, resources};
  static shell::CommandBridge bridge{shell::host_permission_set()};
  static bool ready = [] {
    platform.windows["main"] = std::make_shared<testing::FakeWindow>("main");
    platform::gtk::register_image_operations(bridge, resources);
    shell::register_updater_operations(bridge, updater, platform, events);
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  // The first byte picks one of the eight operations; for example 12 gives 12 % 8 = 4, which is
  // updater.check.
  const std::string command = kOperations[data[0] % std::size(kOperations)];
  const std::string args(reinterpret_cast<const char*>(data + 1), size - 1);
  // Updater operations answer from their worker thread.
  struct Replies {
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
  };
  auto replies = std::make_shared<Replies>();
  bridge.handle({"main", true}, fuzzing::call_message(command, args), [replies](std::string reply) {
    fuzzing::one_reply(reply);
    std::lock_guard lock(replies->mutex);
    // A second reply aborts the run, even one that arrives during a later input.
    if (++replies->count > 1) std::abort();
    replies->arrived.notify_all();
  });
  // Blocks until the first reply arrives, whichever thread sends it, so the next input does not
  // start before this call has answered.
  std::unique_lock lock(replies->mutex);
  replies->arrived.wait(lock, [&] { return replies->count > 0; });
  return 0;
}
