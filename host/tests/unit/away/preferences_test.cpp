/*
 * Tests the away preferences: their defaults, their JSON form as sent by the page, their key-value
 * file form, shortcut normalization, and the messages for bad values. MemoryStore stands in for
 * the PreferencesStore, counting writes and failing on demand. This lets the tests check that
 * PreferencesService writes only valid values and keeps in force only what was saved. The away
 * commands are tested on a CommandBridge, where the tests accept them only from the main window on
 * a local call. ShownNotifications is tested too: it hands out a random token per shown
 * notification and accepts one offered answer for it.
 */
#include "away/preferences.h"

#include <gtest/gtest.h>

#include "commands/away_commands.h"
#include "test_support.h"

namespace tessary::away {
namespace {

class MemoryStore final : public PreferencesStore {
 public:
  // A set read_failure is returned as the error instead of the entries.
  Result<std::map<std::string, std::string>> read() override {
    if (read_failure) return make_error(*read_failure);
    return entries;
  }
  // Every attempt counts, failed ones too. A successful write replaces all entries, so keys left
  // out of it disappear.
  Status write(const std::vector<std::pair<std::string, std::string>>& written) override {
    ++writes;
    if (write_failure) return make_error(*write_failure);
    entries = {written.begin(), written.end()};
    return {};
  }
  std::map<std::string, std::string> entries;
  std::optional<std::string> read_failure, write_failure;
  int writes = 0;
};

// A JSON object with every preference at its default; the tests change one key at a time.
shell::Json valid() { return to_json(Preferences{}); }

TEST(Preferences, DefaultsRoundTripThroughBothForms) {
  Preferences defaults;
  EXPECT_FALSE(defaults.start_at_login);
  EXPECT_TRUE(defaults.idle_detection);
  EXPECT_EQ(defaults.idle_minutes, 5);
  EXPECT_FALSE(defaults.reminder);
  EXPECT_EQ(defaults.reminder_minutes, 30);
  EXPECT_FALSE(defaults.global_shortcut);
  EXPECT_EQ(defaults.shortcut, "Super+Shift+T");
  auto parsed = from_json(valid());
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed.value(), defaults);

  // Every field differs from its default, so a field lost on the way through the file form would
  // show.
  Preferences changed{true, false, 12, true, 45, true, "Ctrl+Alt+F9"};
  auto entries = to_file_entries(changed);
  std::vector<std::string> problems;
  // from_file_entries takes a map and collects problems instead of failing.
  EXPECT_EQ(from_file_entries({entries.begin(), entries.end()}, problems), changed);
  EXPECT_TRUE(problems.empty());
}

TEST(Preferences, ShortcutsAreNormalizedOrRefused) {
  const std::pair<const char*, const char*> accepted[] = {
      {"Super+Shift+T", "Super+Shift+T"}, {"shift+super+t", "Super+Shift+T"},
      {"Control+Alt+9", "Ctrl+Alt+9"},    {"Meta+F12", "Super+F12"},
      {"ctrl+space", "Ctrl+Space"}};
  // Case doesn't matter. Super goes before Shift, Control becomes Ctrl, Meta becomes Super, a
  // letter is uppercased and space becomes Space.
  for (auto [text, expected] : accepted) {
    auto normalized = normalize_shortcut(text);
    ASSERT_TRUE(normalized.ok()) << text;
    EXPECT_EQ(normalized.value(), expected);
  }
  for (const char* refused : {"T", "Shift+T", "Super+", "Super+Shift", "Super+T+U", "Ctrl+Ctrl+T",
                              "Super+F0", "Super+F25", "Super+F01", "Super+Tab", "", "+",
                              "Super+Shift+é"}) {
    // Refused texts lack Ctrl, Alt or Super, lack a key or have two keys, repeat a modifier, use
    // F0, F25 or a leading zero, use Tab, are empty, or end in a non-ASCII key. Every one gets the
    // same message.
    auto normalized = normalize_shortcut(refused);
    ASSERT_FALSE(normalized.ok()) << refused;
    EXPECT_EQ(normalized.error(),
              "The shortcut needs Ctrl, Alt or Super and one key, such as Super+Shift+T.");
  }
}

TEST(Preferences, BadValuesAreRefusedWithAClearMessage) {
  struct Case {
    const char* key;
    shell::Json value;
    const char* message;
  };
  // Idle minutes run from 1 to 240 and reminder minutes from 5 to 480. A fraction, a string of
  // digits or an unsigned value too large for any signed type all get the range message too.
  const Case cases[] = {
      {"idleMinutes", 0, "Idle time must be a whole number of minutes from 1 to 240."},
      {"idleMinutes", 241, "Idle time must be a whole number of minutes from 1 to 240."},
      {"idleMinutes", 5.5, "Idle time must be a whole number of minutes from 1 to 240."},
      {"idleMinutes", "5", "Idle time must be a whole number of minutes from 1 to 240."},
      {"idleMinutes", 18446744073709551615ull,
       "Idle time must be a whole number of minutes from 1 to 240."},
      {"reminderMinutes", 4, "Reminder time must be a whole number of minutes from 5 to 480."},
      {"reminderMinutes", -30, "Reminder time must be a whole number of minutes from 5 to 480."},
      {"startAtLogin", "yes", "`startAtLogin` must be true or false."},
      {"globalShortcut", nullptr, "`globalShortcut` must be true or false."},
      {"shortcut", "Shift+T", "The shortcut needs Ctrl, Alt or Super and one key, such as Super+Shift+T."},
      {"shortcut", 7, "The shortcut needs Ctrl, Alt or Super and one key, such as Super+Shift+T."},
      {"colour", "green", "Unknown preference `colour`."},
  };
  for (const Case& c : cases) {
    shell::Json value = valid();
    // Assigning an unknown key adds it to the object, which brings the unknown-preference error.
    value[c.key] = c.value;
    auto parsed = from_json(value);
    ASSERT_FALSE(parsed.ok()) << c.key << " " << c.value.dump();
    EXPECT_EQ(parsed.error(), c.message) << c.key << " " << c.value.dump();
  }
  // As the bridge reads them: JSON text makes non-negative integers unsigned.
  for (const char* text : {R"(0)", R"(241)", R"(-1)", R"(1e2)"}) {
    // Values parsed from text may take other number types than the literals above, including the
    // exponent form 1e2, and must be refused the same way.
    shell::Json value = valid();
    value["idleMinutes"] = shell::parse_json(text).value();
    EXPECT_FALSE(from_json(value).ok()) << text;
  }
  shell::Json missing = valid();
  // A missing key gets a message naming it.
  missing.erase("reminder");
  EXPECT_EQ(from_json(missing).error(), "Missing preference `reminder`.");
  EXPECT_EQ(from_json(shell::Json::array()).error(), "Preferences must be sent as an object.");
}

TEST(Preferences, ADamagedFileKeepsTheDefaultsOfItsBadValues) {
  std::vector<std::string> problems;
  // Four values are bad: 0 is out of range, "ten" is no number, "T" has no modifier and "TRUE" is
  // in capitals. Each keeps its default and adds one problem, while the valid idle-detection value
  // is kept.
  Preferences loaded = from_file_entries({{"idle-minutes", "0"},
                                          {"idle-detection", "false"},
                                          {"reminder-minutes", "ten"},
                                          {"shortcut", "T"},
                                          {"reminder", "TRUE"}},
                                         problems);
  Preferences expected;
  expected.idle_detection = false;
  EXPECT_EQ(loaded, expected);
  EXPECT_EQ(problems.size(), 4u);
}

TEST(PreferencesService, SetWritesValidValuesOnlyAndTellsListeners) {
  testing::LogCapture log;
  MemoryStore store;
  // A valid key sits beside an unknown one, and loading still takes 15.
  store.entries = {{"idle-minutes", "15"}, {"idle-minutes-typo", "x"}};
  PreferencesService service(store);
  std::vector<Preferences> seen;
  service.on_change([&](const Preferences& p) { seen.push_back(p); });
  // Loading tells listeners once.
  service.load();
  EXPECT_EQ(service.current().idle_minutes, 15);
  ASSERT_EQ(seen.size(), 1u);

  shell::Json bad = to_json(service.current());
  bad["idleMinutes"] = 0;
  EXPECT_FALSE(service.set(bad).ok());
  EXPECT_EQ(store.writes, 0) << "a refused value is never written";
  EXPECT_EQ(service.current().idle_minutes, 15);

  shell::Json good = bad;
  good["idleMinutes"] = 10;
  // The lowercase shortcut is stored normalized.
  good["shortcut"] = "super+shift+k";
  auto stored = service.set(good);
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(store.entries.at("idle-minutes"), "10");
  EXPECT_EQ(store.entries.at("shortcut"), "Super+Shift+K");
  EXPECT_EQ(seen.back().idle_minutes, 10);

  // On a failed write the service keeps the last saved value, 10, and puts its own prefix before
  // the store's error.
  store.write_failure = "disk full";
  good["idleMinutes"] = 20;
  auto failed = service.set(good);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Couldn't save the preferences: disk full");
  EXPECT_EQ(service.current().idle_minutes, 10) << "what is in force is what is on disk";
}

TEST(AwayCommands, OnlyThePopoverPageMayUseThem) {
  MemoryStore store;
  PreferencesService service(store);
  struct NullNotifier final : Notifier {
    Status show(const NotificationRequest& r) override {
      shown.push_back(r);
      return {};
    }
    void withdraw(const std::string& id) override { withdrawn.push_back(id); }
    std::vector<NotificationRequest> shown;
    std::vector<std::string> withdrawn;
  } notifier;
  std::string problem;
  // The two lambdas give the shortcut route and problem text the commands report. problem is
  // captured by reference, so a later change shows in the next call.
  AwayCommandContext context{service, notifier, [] { return std::string("x11"); }, [&] { return problem; }};
  shell::CommandBridge bridge(shell::host_permission_set());
  register_away_commands(bridge, context);
  auto call = [&](const char* window, bool local, const std::string& message) {
    std::string answer;
    // handle takes the window label and whether the call is local, and answers through the
    // callback. The test reads the answer right after the call, so it relies on the reply arriving
    // before handle returns.
    bridge.handle({window, local}, message, [&](std::string reply) { answer = std::move(reply); });
    return shell::parse_json(answer).value();
  };
  auto got = call("main", true, R"({"cmd":"get_preferences","args":{}})");
  EXPECT_EQ(got["ok"]["shortcutRoute"], "x11");
  // An empty problem is sent as null.
  EXPECT_TRUE(got["ok"]["shortcutProblem"].is_null());
  problem = "The shortcut isn't set: Super+Shift+T is taken by another program.";
  EXPECT_EQ(call("main", true, R"({"cmd":"get_preferences","args":{}})")["ok"]["shortcutProblem"], problem);
  // Another window or a non-local call gets err, and the refused set_preferences writes nothing.
  EXPECT_TRUE(call("other", true, R"({"cmd":"get_preferences","args":{}})").contains("err"));
  EXPECT_TRUE(call("main", false, R"({"cmd":"set_preferences","args":{}})").contains("err"));
  EXPECT_EQ(store.writes, 0);

  auto shown = call("main", true,
                    R"({"cmd":"show_notification","args":{"id":"away-1","title":"Tessary",)"
                    R"("body":"You were away.","actions":[{"id":"keep","label":"Keep"}]}})");
  EXPECT_TRUE(shown.contains("ok")) << shown.dump();
  ASSERT_EQ(notifier.shown.size(), 1u);
  EXPECT_EQ(notifier.shown[0].actions[0].label, "Keep");
  // An empty id is refused with a length message, and an action without a label is refused too.
  EXPECT_EQ(call("main", true, R"({"cmd":"show_notification","args":{"id":"","title":"t","body":""}})")["err"],
            "invalid args `id` for command `show_notification`: expected 1 to 1000 bytes");
  EXPECT_TRUE(call("main", true,
                   R"({"cmd":"show_notification","args":{"id":"a","title":"t","body":"",)"
                   R"("actions":[{"id":"x"}]}})")
                  .contains("err"));
  call("main", true, R"({"cmd":"withdraw_notification","args":{"id":"away-1"}})");
  EXPECT_EQ(notifier.withdrawn, std::vector<std::string>{"away-1"});
}

TEST(ShownNotifications, OnlyAnOfferedAnswerToANotificationStillShownIsTakenOnce) {
  ShownNotifications shown;
  const NotificationRequest prompt{"away-1", "Tessary", "", {{"keep", "Keep"}, {"discard", "Discard"}}};
  const std::string token = shown.add(prompt);
  EXPECT_EQ(token.size(), 32u) << "128 random bits as hex";
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);

  EXPECT_EQ(shown.take("away-1", "discard"), std::nullopt) << "the page's own id is no token";
  // A token that differs only in its last hex digit is refused.
  EXPECT_EQ(shown.take(token.substr(0, 31) + (token[31] == '0' ? "1" : "0"), "discard"), std::nullopt);
  EXPECT_EQ(shown.take(token, "stop"), std::nullopt) << "an action it did not offer";
  EXPECT_EQ(shown.take(token, "discard"), "away-1");
  EXPECT_EQ(shown.take(token, "discard"), std::nullopt) << "answered once, gone";

  // A click on the notification itself; a second request of one id replaces the first.
  const std::string first = shown.add(prompt);
  const std::string second = shown.add(prompt);
  EXPECT_NE(first, second);
  // Only the newest token for an id is honoured.
  EXPECT_EQ(shown.take(first, ""), std::nullopt);
  EXPECT_EQ(shown.take(second, ""), "away-1");

  const std::string withdrawn = shown.add(prompt);
  // remove works by the page's id, not by token.
  shown.remove("away-1");
  EXPECT_EQ(shown.take(withdrawn, "keep"), std::nullopt);

  // The oldest of too many goes.
  std::vector<std::string> tokens;
  // Adds kMaxShown + 1 entries, one past the limit, so the first is dropped and the last still
  // answers.
  for (std::size_t i = 0; i <= ShownNotifications::kMaxShown; ++i) {
    tokens.push_back(shown.add({"n" + std::to_string(i), "t", "", {}}));
  }
  EXPECT_EQ(shown.take(tokens.front(), ""), std::nullopt);
  EXPECT_EQ(shown.take(tokens.back(), ""), "n" + std::to_string(ShownNotifications::kMaxShown));
}

}  // namespace
}  // namespace tessary::away
