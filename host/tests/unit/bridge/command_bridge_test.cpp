/*
 * Drives the command bridge end to end through its JSON message interface. BridgeRig wires a fake
 * platform, a state registry, the tray context, an event hub, deep links and the core services
 * into one CommandBridge built from the host permission set, then registers both the host commands
 * and the core operations on it. Each test sends a raw message text with a caller context (a
 * window label and a flag) and compares the single reply string, so exact error wording is pinned
 * down. Tests also check side effects recorded by the fake platform: exit and restart requests,
 * opened URLs and emitted events. Some tests skip the rig and call opener_scope_allows, quit_app,
 * args::pixel or facilities::normalise_url directly.
 */
#include "bridge/command_bridge.h"

#include <gtest/gtest.h>

#include "bridge/operation_args.h"
#include "bridge/permissions.h"
#include "commands/core_operations.h"
#include "commands/host_commands.h"
#include "test_support.h"
#include "tray/tray_timer.h"

namespace tessary::shell {
namespace {

// A function-local static, so every rig's CoreServices refers to one bundle that outlives it. Its
// version field 1.1.0 is what app.version answers, and its name and identifier fields are what
// app.name and app.identifier answer.
const config::Bundle& test_bundle() {
  static const config::Bundle bundle{
      "Tessary Vodivuved", "1.1.0", "com.tessary.vodivuved.desktop", "tessary-companion",
      "https://127.0.0.1:54322/latest.json", "a2V5", {}, {}, "'sha256-x'", {}};
  return bundle;
}

// The whole core side of the bridge over a fake desktop.
struct BridgeRig {
  testing::FakePlatform platform;
  StateRegistry states;
  facilities::Positioner positioner;
  // Member order matters here: tray, commands, events, deep_links and services take members
  // declared above them, and members are built in declaration order. Moving one of those fields
  // above what it uses would hand it an unbuilt object.
  tray::TrayContext tray{platform, states, positioner};
  std::vector<int> forced_exits;
  // Instead of ending the test process, the forced-exit callback records the exit code, which lets
  // ShowHideAndQuit check that it stays unused when the platform accepts the exit request.
  HostCommandContext commands{tray, [this](int code) { forced_exits.push_back(code); }};
  EventHub events{platform};
  facilities::DeepLinks deep_links{events, "tessary-companion"};
  CoreServices services{test_bundle(), platform, events, deep_links, positioner};
  // Built from host_permission_set(), so the same grant list the PermissionSet test counts decides
  // what this bridge lets through.
  CommandBridge bridge{host_permission_set()};
  // The popover is the window labelled main. The same shared object goes into platform.windows, so
  // tests can read its visibility or inject failures into it and see what the commands did.
  std::shared_ptr<testing::FakeWindow> popover = std::make_shared<testing::FakeWindow>("main");

  // Registers the popover and tray-timer state types before any message is handled, because the
  // host commands look them up through states. This runs in the constructor body, after every
  // member exists.
  BridgeRig() {
    states.manage_new<tray::PopoverState>();
    states.manage_new<tray_timer::TrayTimerState>();
    platform.windows["main"] = popover;
    register_host_commands(bridge, commands);
    register_core_operations(bridge, services);
  }

  // Sends one message and expects exactly one reply, so a handler that answered twice or never
  // fails the expectation, tagged with the message. With no reply it returns an empty string so
  // the caller's comparison fails too. The default caller {"main", true} is the one the grants
  // allow.
  std::string call(std::string_view message, CallContext caller = {"main", true}) {
    std::vector<std::string> replies;
    bridge.handle(caller, message, [&](std::string reply) { replies.push_back(std::move(reply)); });
    EXPECT_EQ(replies.size(), 1u) << message;
    return replies.empty() ? "" : replies.front();
  }
};

// The count of 101 must change whenever a grant is added or removed; the loop only spot-checks a
// sample across namespaces.
TEST(PermissionSet, GrantsExactlyThePageOperations) {
  const auto& operations = host_permission_set().operations();
  EXPECT_EQ(operations.size(), 101u);
  for (const char* granted : {"window.is_visible", "tray.set_title", "event.listen", "menu.popup",
                              "opener.open_url", "log.log", "deep_link.get_current", "updater.check",
                              "process.restart", "app.supports_multiple_windows", "path.is_absolute",
                              "resources.close", "image.rgba", "webview.internal_toggle_devtools"}) {
    EXPECT_TRUE(operations.count(granted)) << granted;
  }
  // Every name in refused_operations() must be missing from the grants, so the two lists cannot
  // overlap.
  for (auto refused : refused_operations()) EXPECT_FALSE(operations.count(refused)) << refused;
  // set_tray_timer and quit_app are absent here, yet the main page calls them successfully in
  // other tests. Host commands are therefore let through by something other than this operations
  // set.
  for (const char* absent : {"process.exit", "window.show", "window.hide", "window.set_position",
                             "deep_link.register", "quit_app", "set_tray_timer"}) {
    EXPECT_FALSE(operations.count(absent)) << absent;
  }
}

// Only http, https (with the scheme in any case), mailto and tel pass. An https URL needs both
// slashes after the colon, and the app's own deep-link scheme is refused like file and javascript.
TEST(OpenerScope, OnlyMailTelAndWebAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"https://app.tessary.com/time", true}, {"http://127.0.0.1:54323/", true},
      {"HTTPS://example.test", true},        {"mailto:someone@example.test", true},
      {"tel:+4312345", true},                {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},        {"tessary-companion://auth", false},
      {"https:/missing-slash", false},       {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(opener_scope_allows(url), allowed) << url;
}

// Even a harmless app.version is refused with the ACL error for another window or a false flag,
// and hide_popover with a false flag gets the same wording. An unregistered name is reported as
// not found even when it is not granted, as no_such_command shows. window.is_visible is granted
// but has no handler in this rig, so it also gets "not found".
TEST(CommandBridge, RefusesByWindowPageAndGrant) {
  BridgeRig rig;
  const struct {
    const char* message;
    CallContext caller;
    std::string reply;
  } cases[] = {
      {R"({"cmd":"app.version"})", {"main", true}, R"({"ok":"1.1.0"})"},
      {R"({"cmd":"app.version"})", {"other", true}, R"({"err":"Command app.version not allowed by ACL"})"},
      {R"({"cmd":"app.version"})", {"main", false}, R"({"err":"Command app.version not allowed by ACL"})"},
      {R"({"cmd":"hide_popover"})", {"main", false}, R"({"err":"Command hide_popover not allowed by ACL"})"},
      {R"({"cmd":"process.exit","args":{"code":0}})", {"main", true}, R"({"err":"Command process.exit not allowed by ACL"})"},
      {R"({"cmd":"positioner.move_window","args":{"position":"TrayCenter"}})", {"main", true},
       R"({"err":"Command positioner.move_window not allowed by ACL"})"},
      {R"({"cmd":"positioner.set_tray_icon_state","args":{}})", {"main", true},
       R"({"err":"Command positioner.set_tray_icon_state not allowed by ACL"})"},
      {R"({"cmd":"no_such_command"})", {"main", true}, R"({"err":"Command no_such_command not found"})"},
      {R"({"cmd":"window.is_visible"})", {"main", true}, R"({"err":"Command window.is_visible not found"})"},
      {R"({"cmd":7})", {"main", true}, R"({"err":"invalid IPC message: no command name"})"},
      {R"(not json)", {"main", true}, R"({"err":"invalid IPC message"})"},
  };
  // A non-string cmd gets its own error, while text that is not JSON at all gets the bare "invalid
  // IPC message".
  for (const auto& c : cases) EXPECT_EQ(rig.call(c.message, c.caller), c.reply) << c.message;
  // None of the refused process.exit attempts reached the platform.
  EXPECT_TRUE(rig.platform.exit_requests.empty());
}

TEST(CommandBridge, DeeplyNestedArgumentsAreRefused) {
  BridgeRig rig;
  // Wraps 1 in depth copies of the opening token and the same number of closers, e.g. nested(2,
  // "[", "]") gives [[1]].
  auto nested = [](std::size_t depth, const char* open, const char* close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  // The limit counts the message's own object as one level.
  const struct {
    std::string args;
    std::string reply;
  } cases[] = {
      {nested(100'000, "[", "]"), R"({"err":"invalid IPC message"})"},
      {nested(50'000, R"({"a":)", "}"), R"({"err":"invalid IPC message"})"},
      {nested(kMaxJsonDepth, "[", "]"), R"({"err":"invalid IPC message"})"},
      {nested(kMaxJsonDepth - 1, "[", "]"), R"({"err":"Command no_such_command not found"})"},
  };
  // With kMaxJsonDepth - 1 arrays plus the outer message object, parsing succeeds and the message
  // reaches command lookup. With kMaxJsonDepth arrays it is one level over and fails as invalid.
  // The argument size in the failure tag tells the cases apart.
  for (const auto& c : cases) {
    EXPECT_EQ(rig.call(R"({"cmd":"no_such_command","args":)" + c.args + "}"), c.reply) << c.args.size();
  }
}

// Restart is granted only to the main page. The other window gets the ACL error and the counter
// stays 0, while the main page moves it to 1 and gets null.
TEST(CommandBridge, PageMayRestartButNotEndTheProcess) {
  BridgeRig rig;
  EXPECT_EQ(rig.call(R"({"cmd":"process.restart","args":{}})", {"other", true}),
            R"({"err":"Command process.restart not allowed by ACL"})");
  EXPECT_EQ(rig.platform.restart_requests, 0);
  EXPECT_EQ(rig.call(R"({"cmd":"process.restart","args":{}})"), R"({"ok":null})");
  EXPECT_EQ(rig.platform.restart_requests, 1);
  // A platform restart failure text is passed back verbatim as err. The call also shows that a
  // restart with no args key at all is accepted.
  rig.platform.restart_failure = "no program file to start";
  EXPECT_EQ(rig.call(R"({"cmd":"process.restart"})"), R"({"err":"no program file to start"})");
  EXPECT_EQ(rig.call(R"({"cmd":"process.exit","args":{"code":0}})"),
            R"({"err":"Command process.exit not allowed by ACL"})");
  EXPECT_TRUE(rig.platform.exit_requests.empty());
}

// The message is a valid set_tray_timer call padded with an extra string field x, so its total
// length is exactly kMaxMessageBytes. The padding is the limit minus the prefix and suffix
// lengths.
TEST(CommandBridge, OversizedMessagesAreRefusedUnread) {
  BridgeRig rig;
  auto& state = rig.states.state<tray_timer::TrayTimerState>();
  const std::string prefix = R"({"cmd":"set_tray_timer","args":{"timer":{"startedAtMs":5,"pausedSeconds":1},"x":")";
  const std::string suffix = R"("}})";
  std::string at_limit = prefix + std::string(CommandBridge::kMaxMessageBytes - prefix.size() - suffix.size(), 'a') + suffix;
  // At exactly the limit the message is handled, and the unknown key x does not cause an error.
  EXPECT_EQ(rig.call(at_limit), R"({"ok":null})");
  // Clears the timer so the last check can tell whether the oversized message set it.
  rig.call(R"({"cmd":"set_tray_timer","args":{"timer":null}})");
  // One more padding byte makes 16777217 bytes. This is refused by size before parsing, so the
  // timer inside it never lands.
  std::string over = prefix + std::string(CommandBridge::kMaxMessageBytes - prefix.size() - suffix.size() + 1, 'a') + suffix;
  EXPECT_EQ(rig.call(over), R"({"err":"IPC message too large: 16777217 bytes, at most 16777216"})");
  EXPECT_EQ(state.get(), std::nullopt) << "a refused message changes nothing";
}

// Replaces two granted operations with test handlers: an async one that responds twice and a sync
// one that throws.
TEST(CommandBridge, HandlerExceptionsBecomeErrorsAndAsyncRepliesGoOutOnce) {
  BridgeRig rig;
  rig.bridge.add_operation("menu.popup", AsyncHandler([](const Invocation&, Respond respond) {
                             // Only the first respond reaches the caller; rig.call's one-reply
                             // check would fail if the second also went out.
                             respond(Json("first"));
                             respond(Json("second"));
                           }));
  rig.bridge.add_operation("menu.new", SyncHandler([](const Invocation&) -> Reply {
                             // The bridge turns the exception into an err reply of the form
                             // "command <name> failed: <what>".
                             throw std::runtime_error("boom");
                           }));
  EXPECT_EQ(rig.call(R"({"cmd":"menu.popup","args":{"rid":1}})"), R"({"ok":"first"})");
  EXPECT_EQ(rig.call(R"({"cmd":"menu.new","args":{}})"), R"({"err":"command menu.new failed: boom"})");
}

TEST(HostCommands, SetTrayTimerReplacesOrKeepsTheState) {
  BridgeRig rig;
  auto& state = rig.states.state<tray_timer::TrayTimerState>();
  EXPECT_EQ(rig.call(R"({"cmd":"set_tray_timer","args":{"timer":{"startedAtMs":5,"pausedSeconds":1}}})"),
            R"({"ok":null})");
  // Checks startedAtMs 5 and pausedSeconds 1, with the member between them left empty.
  EXPECT_EQ(state.get(), (tray_timer::TrayTimer{5, {}, 1}));
  // A wrongly typed field reports the argument key, the command name and the type mismatch. The
  // stored timer is untouched.
  EXPECT_EQ(rig.call(R"({"cmd":"set_tray_timer","args":{"timer":{"startedAtMs":"today","pausedSeconds":1}}})"),
            R"({"err":"invalid args `timer` for command `set_tray_timer`: invalid type: string \"today\", expected i64"})");
  // A bytes payload is refused because the command reads a keyed value from args.
  EXPECT_EQ(rig.call(R"({"cmd":"set_tray_timer","bytes":"AAEC"})"),
            R"({"err":"command set_tray_timer expected a value for key timer but the IPC call used a bytes payload"})");
  EXPECT_EQ(state.get(), (tray_timer::TrayTimer{5, {}, 1})) << "refusals leave the state alone";
  // A missing timer key counts as no timer and clears the state, the same as an explicit null
  // below.
  EXPECT_EQ(rig.call(R"({"cmd":"set_tray_timer","args":{}})"), R"({"ok":null})");
  EXPECT_EQ(state.get(), std::nullopt);
  // Its reply is not checked; the null that follows clears the state either way.
  rig.call(R"({"cmd":"set_tray_timer","args":{"timer":[1,2,3]}})");
  EXPECT_EQ(rig.call(R"({"cmd":"set_tray_timer","args":{"timer":null}})"), R"({"ok":null})");
  EXPECT_EQ(state.get(), std::nullopt);
}

TEST(HostCommands, ShowHideAndQuit) {
  BridgeRig rig;
  testing::LogCapture log;
  // With no tray position recorded, show_popover still shows the window and only logs a warning.
  EXPECT_EQ(rig.call(R"({"cmd":"show_popover"})"), R"({"ok":null})") << "no tray position: still shown";
  EXPECT_TRUE(rig.popover->visible);
  // The warning is compared word for word, including its log target.
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "[WARN][tessary_vodivuved_desktop_lib::tray] couldn't position the popover "
                             "under the tray icon: Tray position not set"});
  EXPECT_EQ(rig.call(R"({"cmd":"hide_popover"})"), R"({"ok":null})");
  EXPECT_FALSE(rig.popover->visible);
  EXPECT_EQ(rig.call(R"({"cmd":"hide_popover"})"), R"({"ok":null})") << "already hidden";

  // failures maps a window action to the error the fake window returns for it. The injected text
  // comes back as the command's err.
  rig.popover->failures["set_focus"] = "focus refused";
  EXPECT_EQ(rig.call(R"({"cmd":"show_popover"})"), R"({"err":"focus refused"})");
  rig.popover->failures["hide"] = "hide refused";
  EXPECT_EQ(rig.call(R"({"cmd":"hide_popover"})"), R"({"err":"hide refused"})");
  // With no windows at all, hide reports the missing popover, but show still answers ok.
  rig.platform.windows.clear();
  EXPECT_EQ(rig.call(R"({"cmd":"hide_popover"})"), R"({"err":"popover window is missing"})");
  EXPECT_EQ(rig.call(R"({"cmd":"show_popover"})"), R"({"ok":null})");

  // quit_app asks the platform to exit with code 0. Because that request succeeds, the forced-exit
  // callback is never used.
  EXPECT_EQ(rig.call(R"({"cmd":"quit_app"})"), R"({"ok":null})");
  EXPECT_EQ(rig.platform.exit_requests, std::vector<int>{0});
  EXPECT_TRUE(rig.forced_exits.empty());
}

// Built without a rig so the platform can refuse the exit request with "loop gone". quit_app still
// reports ok, logs the failure as an error and falls back to the forced-exit callback with code 0.
TEST(HostCommands, QuitEndsTheProcessWhenTheLoopCannotTakeTheRequest) {
  testing::FakePlatform platform;
  platform.exit_failure = "loop gone";
  StateRegistry states;
  facilities::Positioner positioner;
  tray::TrayContext tray{platform, states, positioner};
  std::vector<int> forced;
  HostCommandContext context{tray, [&](int code) { forced.push_back(code); }};
  testing::LogCapture log;
  EXPECT_TRUE(quit_app(context).ok());
  EXPECT_EQ(forced, std::vector<int>{0});
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "[ERROR][tessary_vodivuved_desktop_lib::shell] failed to exit: loop gone"});
}

TEST(CoreOperations, AppInfoOpenerAndPageLog) {
  BridgeRig rig;
  EXPECT_EQ(rig.call(R"({"cmd":"app.name"})"), R"({"ok":"Tessary Vodivuved"})");
  EXPECT_EQ(rig.call(R"({"cmd":"app.identifier"})"), R"({"ok":"com.tessary.vodivuved.desktop"})");
  EXPECT_EQ(rig.call(R"({"cmd":"opener.open_url","args":{"url":"https://app.tessary.com/time"}})"), R"({"ok":null})");
  EXPECT_EQ(rig.call(R"({"cmd":"opener.open_url","args":{"url":"file:///etc/passwd"}})"),
            R"({"err":"Not allowed to open url file:///etc/passwd"})");
  EXPECT_EQ(rig.call(R"({"cmd":"opener.open_url","args":{}})"),
            R"({"err":"invalid args `url` for command `opener.open_url`: missing field `url`"})");
  // Only the allowed URL reaches the platform. The refused file URL and the call missing url never
  // get that far.
  EXPECT_EQ(rig.platform.opened_urls, std::vector<std::string>{"https://app.tessary.com/time"});

  // Capture starts after the opener calls, so only the page's log lines are recorded.
  testing::LogCapture log;
  const struct {
    const char* message;
    const char* reply;
  } cases[] = {
      {R"({"cmd":"log.log","args":{"level":2,"message":"dropped"}})", R"({"ok":null})"},
      {R"({"cmd":"log.log","args":{"level":1,"message":"dropped"}})", R"({"ok":null})"},
      {R"({"cmd":"log.log","args":{"level":3,"message":"hello","file":"a.ts","line":4,"keyValues":{"k":"v"}}})", R"({"ok":null})"},
      {R"({"cmd":"log.log","args":{"level":4,"message":"careful","location":"src/x.ts:9"}})", R"({"ok":null})"},
      {R"({"cmd":"log.log","args":{"level":5,"message":"Update check failed: offline","location":"update"}})", R"({"ok":null})"},
      {R"({"cmd":"log.log","args":{"level":6,"message":"x"}})",
       R"({"err":"invalid args `level` for command `log.log`: invalid value: integer `6`, expected a level from 1 to 5"})"},
      {R"({"cmd":"log.log","args":{"level":5}})",
       R"({"err":"invalid args `message` for command `log.log`: missing field `message`"})"},
  };
  // Levels 1 and 2 answer ok but write nothing. Level 6 is outside 1 to 5, and a missing message
  // is a missing-field error.
  for (const auto& c : cases) EXPECT_EQ(rig.call(c.message), c.reply) << c.message;
  // Levels 3, 4 and 5 come out as INFO, WARN and ERROR. A location is appended to the webview
  // target after a colon, while file, line and keyValues leave nothing in the line.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[INFO][webview] hello",
                             "[WARN][webview:src/x.ts:9] careful",
                             "[ERROR][webview:update] Update check failed: offline"}));
}

TEST(CoreOperations, EventsReachOnlyListeningWindows) {
  BridgeRig rig;
  // The first listener gets id 1, which is the eventId unlisten uses at the end.
  EXPECT_EQ(rig.call(R"({"cmd":"event.listen","args":{"event":"deep-link://new-url","handler":3}})"), R"({"ok":1})");
  EXPECT_EQ(rig.call(R"({"cmd":"event.listen","args":{"event":"bad name!","handler":4}})"),
            R"({"err":"invalid event name `bad name!`"})");
  // Emitting an event no window listens to records nothing on the platform.
  rig.call(R"({"cmd":"event.emit","args":{"event":"other","payload":1}})");
  EXPECT_TRUE(rig.platform.emitted.empty()) << "nobody listens to `other`";
  rig.call(R"({"cmd":"event.emit","args":{"event":"deep-link://new-url","payload":["a"]}})");
  rig.call(R"({"cmd":"event.emit_to","args":{"target":{"kind":"WebviewWindow","label":"main"},"event":"deep-link://new-url"}})");
  rig.call(R"({"cmd":"event.emit_to","args":{"target":"elsewhere","event":"deep-link://new-url"}})");
  rig.call(R"({"cmd":"event.emit","args":{"event":"deep-link://new-url","payload":{"n":[123456789012345678901234]}}})");
  // Three of the four emits above reach the platform: the array payload, the emit_to aimed at
  // main, and the big-number payload. The emit_to with target elsewhere records nothing, and the
  // main one has no payload, which arrives as null.
  ASSERT_EQ(rig.platform.emitted.size(), 3u);
  EXPECT_EQ(rig.platform.emitted[0].payload, R"(["a"])");
  EXPECT_EQ(rig.platform.emitted[1].payload, "null");
  // The 24-digit integer lies beyond the 64-bit integer range, so it is relayed as a
  // floating-point number equal to the same literal read as a double.
  const auto relayed = Json::parse(rig.platform.emitted[2].payload);
  EXPECT_TRUE(relayed["n"][0].is_number_float()) << "a plain number again";
  EXPECT_EQ(relayed["n"][0].get<double>(), 123456789012345678901234.0);
  // After the only listener is removed by its id, a later emit of the same event records nothing.
  EXPECT_EQ(rig.call(R"({"cmd":"event.unlisten","args":{"event":"deep-link://new-url","eventId":1}})"), R"({"ok":null})");
  rig.call(R"({"cmd":"event.emit","args":{"event":"deep-link://new-url"}})");
  EXPECT_EQ(rig.platform.emitted.size(), 3u) << "unlistened";
}

TEST(DeepLinks, BatchesReplaceFilterAndAnnounce) {
  BridgeRig rig;
  // Before any link arrives, get_current answers null.
  EXPECT_EQ(rig.call(R"({"cmd":"deep_link.get_current"})"), R"({"ok":null})");

  // A link received before any page listens is stored but not emitted, so a page that starts later
  // can still fetch it.
  rig.deep_links.receive({"tessary-companion://auth?state=early&payload=p"});
  EXPECT_TRUE(rig.platform.emitted.empty()) << "no page listens yet";
  EXPECT_EQ(rig.call(R"({"cmd":"deep_link.get_current"})"),
            R"({"ok":["tessary-companion://auth?state=early&payload=p"]})") << "launch URL still answered";

  rig.call(R"({"cmd":"event.listen","args":{"event":"deep-link://new-url"}})");
  // Only links in the app's scheme survive this batch, with the scheme lowercased and the rest
  // kept as sent. The https link and the non-URL are dropped, and the survivors go out together in
  // one event to main.
  rig.deep_links.receive({"TESSARY-COMPANION://auth?state=a&payload=B", "https://elsewhere.test/",
                          "not a url", "tessary-companion://auth?state=c"});
  ASSERT_EQ(rig.platform.emitted.size(), 1u);
  EXPECT_EQ(rig.platform.emitted[0].event, "deep-link://new-url");
  EXPECT_EQ(rig.platform.emitted[0].window, "main");
  EXPECT_EQ(rig.platform.emitted[0].payload,
            R"(["tessary-companion://auth?state=a&payload=B","tessary-companion://auth?state=c"])");
  const std::string second = R"({"ok":["tessary-companion://auth?state=a&payload=B","tessary-companion://auth?state=c"]})";
  EXPECT_EQ(rig.call(R"({"cmd":"deep_link.get_current"})"), second);
  // The batch replaced the earlier launch link rather than adding to it, and repeated reads keep
  // returning it.
  EXPECT_EQ(rig.call(R"({"cmd":"deep_link.get_current"})"), second) << "reading does not clear";

  // A batch with no link in the scheme neither emits nor replaces the stored links.
  rig.deep_links.receive({"mailto:x@example.test", "::"});
  EXPECT_EQ(rig.platform.emitted.size(), 1u) << "nothing of our scheme: nothing happens";
  EXPECT_EQ(rig.call(R"({"cmd":"deep_link.get_current"})"), second);
}

TEST(DeepLinks, OverlongLinksAndOverfullBatchesAreCutBeforeAnyWork) {
  BridgeRig rig;
  rig.call(R"({"cmd":"event.listen","args":{"event":"deep-link://new-url"}})");
  const std::string prefix = "tessary-companion://auth?payload=";
  // longest is exactly kMaxUrlBytes bytes; adding one more byte makes it one over.
  const std::string longest = prefix + std::string(facilities::kMaxUrlBytes - prefix.size(), 'a');
  // Both links are over the limit, one by 10 MiB and one by a single byte, so the batch yields
  // nothing and get_current stays null.
  rig.deep_links.receive({prefix + std::string(10 * 1024 * 1024, 'a'), longest + "a"});
  EXPECT_TRUE(rig.platform.emitted.empty()) << "a link one byte too long is dropped";
  EXPECT_EQ(rig.call(R"({"cmd":"deep_link.get_current"})"), R"({"ok":null})");
  rig.deep_links.receive({longest});
  ASSERT_EQ(rig.platform.emitted.size(), 1u) << "the longest allowed link still comes through";

  std::vector<std::string> batch;
  // kMaxUrlsPerBatch + 1 links, numbered 0 up to kMaxUrlsPerBatch. Only the first kMaxUrlsPerBatch
  // are announced, so the last one announced ends in kMaxUrlsPerBatch - 1.
  for (std::size_t i = 0; i <= facilities::kMaxUrlsPerBatch; ++i) batch.push_back(prefix + std::to_string(i));
  rig.deep_links.receive(batch);
  ASSERT_EQ(rig.platform.emitted.size(), 2u);
  auto announced = shell::parse_json(rig.platform.emitted[1].payload);
  ASSERT_TRUE(announced.ok());
  EXPECT_EQ(announced.value().size(), facilities::kMaxUrlsPerBatch);
  EXPECT_EQ(announced.value().back(), prefix + std::to_string(facilities::kMaxUrlsPerBatch - 1));
}

TEST(OperationArgs, APixelPositionFitsAnIntOrIsRefused) {
  Invocation call;
  call.command = "window.monitor_from_point";
  call.caller.window_label = "main";
  // Fractions are truncated toward zero: -7.9 gives -7 and -2147483648.5 gives the int minimum.
  // Anything outside the int range, a string or null is refused.
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"12", 12}, {"-7.9", -7}, {"2147483647", 2147483647}, {"-2147483648.5", -2147483648},
      // Once converted to int as they came: undefined, a crash under UBSan.
      {"2147483648", std::nullopt}, {"1e300", std::nullopt}, {"-1e300", std::nullopt},
      {"18446744073709551615", std::nullopt}, {"\"12\"", std::nullopt}, {"null", std::nullopt}};
  for (const auto& [x, expected] : cases) {
    call.args = parse_json(std::string(R"({"x":)") + x + "}").value();
    auto pixel = args::pixel(call, "x");
    // A refused pixel compares as nullopt, so it matches the cases that expect refusal.
    EXPECT_EQ(pixel ? std::optional<int>(pixel.value()) : std::nullopt, expected) << x;
  }
  // A missing key names the key and the command in the error.
  EXPECT_EQ(args::pixel(call, "y").error(), "invalid args `y` for command `window.monitor_from_point`: missing field `y`");
  call.args = parse_json(R"({"label":"other"})").value();
  // A string label names the target window. Any other type falls back to the caller's own label,
  // main.
  EXPECT_EQ(args::window_label(call), "other");
  call.args = parse_json(R"({"label":7})").value();
  EXPECT_EQ(args::window_label(call), "main") << "only a text names another window";
}

// Only the scheme is lowercased; percent escapes stay as written. Refused inputs include a bare
// scheme, an empty scheme, a scheme starting with a digit or containing a space, a space in the
// query, and a raw 0xff byte.
TEST(DeepLinks, UrlNormalisation) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Tessary-Companion://auth?x=1", "tessary-companion://auth?x=1"},
      {"tessary-companion://auth?state=a&payload=%2F", "tessary-companion://auth?state=a&payload=%2F"},
      {"tessary-companion:", std::nullopt},
      {"://auth", std::nullopt},
      {"1abc://x", std::nullopt},
      {"tessary companion://x", std::nullopt},
      {"tessary-companion://auth?a=b c", std::nullopt},
      {"tessary-companion://auth?a=\xff", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(facilities::normalise_url(text), expected) << text;
}

}  // namespace
}  // namespace tessary::shell
