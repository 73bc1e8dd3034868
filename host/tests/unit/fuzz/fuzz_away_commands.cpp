// The page's away commands: set_preferences, show_notification and
// withdraw_notification (and get_preferences) with any arguments. Each call
// gets exactly one reply; preferences the host accepted are valid, written
// whole and read back the same; a notification it accepted keeps to its limits.
#include <cstdlib>
#include <iterator>

#include "commands/away_commands.h"
#include "base/json_value.h"
#include "bridge/permissions.h"
#include "bridge_calls.h"

using namespace tessary;

namespace {

// Keeps the preferences in a map so the fuzzer can read back exactly what the service wrote. write
// replaces every entry, so a key left out of a later write is gone.
class MemoryStore final : public away::PreferencesStore {
 public:
  Result<std::map<std::string, std::string>> read() override { return entries; }
  Status write(const std::vector<std::pair<std::string, std::string>>& written) override {
    entries = {written.begin(), written.end()};
    return {};
  }
  std::map<std::string, std::string> entries;
};

class CheckingNotifier final : public away::Notifier {
 public:
  // Any request the host passes on must already be within these limits: a non-empty id and title,
  // at most 1000 bytes each, a body of at most 1000 bytes, and at most three actions, each with an
  // id and label. A breach aborts the run.
  Status show(const away::NotificationRequest& request) override {
    if (request.id.empty() || request.id.size() > 1000 || request.title.empty() || request.title.size() > 1000 ||
        request.body.size() > 1000 || request.actions.size() > 3) {
      std::abort();
    }
    for (const auto& action : request.actions) {
      if (action.id.empty() || action.label.empty()) std::abort();
    }
    // Records the token, id and action ids of the last shown notification for the check made after
    // the call.
    last_token = shown.add(request);
    last_actions.clear();
    for (const auto& action : request.actions) last_actions.push_back(action.id);
    last_id = request.id;
    return {};
  }
  void withdraw(const std::string& id) override { shown.remove(id); }
  away::ShownNotifications shown;
  std::string last_token, last_id;
  std::vector<std::string> last_actions;
};

constexpr const char* kCommands[] = {"set_preferences", "show_notification", "withdraw_notification",
                                     "get_preferences"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The objects are static so their state carries across inputs. The store and notifier are built
  // before the service and context that take them.
  static MemoryStore store;
  static away::PreferencesService preferences{store};
  static CheckingNotifier notifier;
  static away::AwayCommandContext context{preferences, notifier};
  static shell::CommandBridge bridge{shell::host_permission_set()};
  static bool ready = [] {
    away::register_away_commands(bridge, context);
    return true;
  }();
  (void)ready;
  // An empty input has no byte to pick the command. data[0] modulo four picks it, so 5 picks
  // show_notification.
  if (size == 0) return 0;
  const std::string command = kCommands[data[0] % std::size(kCommands)];
  const std::string args(reinterpret_cast<const char*>(data + 1), size - 1);
  // Cleared so that a last_id left from an earlier input is not taken for a notification this call
  // showed.
  notifier.last_id.clear();
  int replies = 0;
  bool ok = false;
  // one_reply aborts on anything but a one-key object, and ok is set only for an {"ok":...} reply.
  bridge.handle({"main", true}, fuzzing::call_message(command, args), [&](std::string reply) {
    ok = fuzzing::one_reply(reply).contains("ok");
    ++replies;
  });
  if (replies != 1) std::abort();
  if (ok && command == "set_preferences") {
    // What was kept reads back from the file the same, without a complaint.
    std::vector<std::string> problems;
    const away::Preferences read_back = away::from_file_entries(store.entries, problems);
    if (!problems.empty() || !(read_back == preferences.current())) std::abort();
    auto again = away::normalize_shortcut(read_back.shortcut);
    if (!again || again.value() != read_back.shortcut) std::abort();
  }
  if (ok && command == "show_notification" && !notifier.last_id.empty()) {
    // Its token answers an action it offered, once.
    const std::string action = notifier.last_actions.empty() ? "" : notifier.last_actions.back();
    // The first take with the last offered action, or an empty action when none was offered, must
    // give back the notification's id. The second take must give nothing.
    if (notifier.shown.take(notifier.last_token, action) != notifier.last_id) std::abort();
    if (notifier.shown.take(notifier.last_token, action)) std::abort();
  }
  return 0;
}
