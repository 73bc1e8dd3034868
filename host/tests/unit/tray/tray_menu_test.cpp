/*
 * Tests the tray menu. It covers the builder that turns the page's timer state and the title clock
 * into nine numbered entries, the shortening of entry names, and the parser of the set_tray_menu
 * argument. It also covers the command and the menu choices, wired over FakePlatform by MenuRig.
 * Further tests check where the popover hangs from a panel, which click points are kept, how the
 * display backend is chosen from the environment, and whether the icon glyph contrasts with light
 * and dark panels. Each table test runs its cases through one function and labels failures with
 * the case name.
 */
#include "tray/tray_menu.h"

#include <gtest/gtest.h>

#include "app/host_setup.h"
#include "bridge/command_bridge.h"
#include "commands/host_commands.h"
#include "system/display_backend.h"
#include "test_support.h"
#include "tray/click_point.h"
#include "tray/icon_contrast.h"
#include "tray/tray.h"

namespace tessary::tray {
namespace {

using shell::Json;
using Timer = TrayMenuState::Timer;

// The separator the state line puts between its parts; every expected state line below is built
// with it.
const std::string kDot = "\xC2\xB7";

// running and paused carry an entry and no continue entry. idle carries only the optional entry to
// continue.
TrayMenuState running(std::string entry) { return {Timer::Running, std::move(entry), std::nullopt}; }
TrayMenuState paused(std::string entry) { return {Timer::Paused, std::move(entry), std::nullopt}; }
TrayMenuState idle(std::optional<std::string> last) { return {Timer::Idle, "", std::move(last)}; }
// Takes the state by value and sets only the flag, so any state can be marked offline.
TrayMenuState offline(TrayMenuState state) {
  state.offline = true;
  return state;
}

// The visible entries as "number:text" ("number:-" for a separator), disabled
// ones marked with "(off)".
std::vector<std::string> shown(const std::vector<platform::TrayMenuEntry>& entries) {
  // Hidden entries are skipped but keep their numbers, so a gap such as 3 then 5 shows which entry
  // is hidden.
  std::vector<std::string> lines;
  for (const auto& entry : entries) {
    if (!entry.visible) continue;
    std::string line = std::to_string(entry.number) + ":" + (entry.item.separator ? "-" : entry.item.text);
    if (!entry.item.enabled) line += "(off)";
    lines.push_back(line);
  }
  return lines;
}

// Entries 1, 2, 8 and 9 always show. Entry 4 (Pause) shows while running, 5 (Resume) while paused,
// 6 (Stop) in both, and 7 (Continue) when idle with an entry to continue. The separator at 3 shows
// only when some quick action does. The title clock replaces "Running" in the first line, but only
// while running.
TEST(TrayMenuModel, EntriesFollowTheTimerState) {
  const struct {
    const char* name;
    std::optional<TrayMenuState> state;
    std::string title;
    std::vector<std::string> expected;
  } cases[] = {
      {"signed out", std::nullopt, "",
       {"1:No timer running(off)", "2:Open Tessary Vodivuved", "8:-", "9:Quit Tessary Vodivuved"}},
      {"signed out, host keeps the last title", std::nullopt, "1:05",
       {"1:No timer running(off)", "2:Open Tessary Vodivuved", "8:-", "9:Quit Tessary Vodivuved"}},
      {"running", running("Website redesign"), "1:05",
       {"1:1:05 " + kDot + " Website redesign(off)", "2:Open Tessary Vodivuved", "3:-", "4:Pause", "6:Stop",
        "8:-", "9:Quit Tessary Vodivuved"}},
      {"running before the title clock caught up", running("Website redesign"), "",
       {"1:Running " + kDot + " Website redesign(off)", "2:Open Tessary Vodivuved", "3:-", "4:Pause",
        "6:Stop", "8:-", "9:Quit Tessary Vodivuved"}},
      {"paused", paused("Website redesign"), "1:05",
       {"1:Paused " + kDot + " Website redesign(off)", "2:Open Tessary Vodivuved", "3:-", "5:Resume",
        "6:Stop", "8:-", "9:Quit Tessary Vodivuved"}},
      {"idle with a last entry", idle("Website redesign"), "",
       {"1:No timer running(off)", "2:Open Tessary Vodivuved", "3:-", "7:Continue Website redesign", "8:-",
        "9:Quit Tessary Vodivuved"}},
      {"idle with nothing to continue", idle(std::nullopt), "",
       {"1:No timer running(off)", "2:Open Tessary Vodivuved", "8:-", "9:Quit Tessary Vodivuved"}},
      // Offline changes the state line only; the quick actions stay as they are.
      {"offline, running", offline(running("Website redesign")), "1:05",
       {"1:Offline " + kDot + " 1:05 " + kDot + " Website redesign(off)", "2:Open Tessary Vodivuved", "3:-",
        "4:Pause", "6:Stop", "8:-", "9:Quit Tessary Vodivuved"}},
      {"offline, running before the title clock caught up", offline(running("Web")), "",
       {"1:Offline " + kDot + " Running " + kDot + " Web(off)", "2:Open Tessary Vodivuved", "3:-", "4:Pause",
        "6:Stop", "8:-", "9:Quit Tessary Vodivuved"}},
      {"offline, paused", offline(paused("Website redesign")), "1:05",
       {"1:Offline " + kDot + " Paused " + kDot + " Website redesign(off)", "2:Open Tessary Vodivuved", "3:-",
        "5:Resume", "6:Stop", "8:-", "9:Quit Tessary Vodivuved"}},
      {"offline, idle with a last entry", offline(idle("Website redesign")), "",
       {"1:Offline " + kDot + " No timer running(off)", "2:Open Tessary Vodivuved", "3:-",
        "7:Continue Website redesign", "8:-", "9:Quit Tessary Vodivuved"}},
      {"offline, idle with nothing to continue", offline(idle(std::nullopt)), "0:00",
       {"1:Offline " + kDot + " No timer running(off)", "2:Open Tessary Vodivuved", "8:-",
        "9:Quit Tessary Vodivuved"}},
  };
  for (const auto& c : cases) {
    // The app name is passed third and ends up in the Open and Quit labels.
    const auto entries = tray_menu_entries(c.state, c.title, "Tessary Vodivuved");
    EXPECT_EQ(shown(entries), c.expected) << c.name;
    // Hidden entries keep their numbers: the layout never changes shape.
    ASSERT_EQ(entries.size(), 9u) << c.name;
    // Numbers run from 1 to 9 in order, so the entry at index i has number i + 1.
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].number, int(i) + 1) << c.name;
  }
}

TEST(TrayMenuModel, ActionsOnOfferMatchTheVisibleEntries) {
  // The states checked are signed out, running, paused, and idle with and without an entry to
  // continue.
  for (const auto& state : {std::optional<TrayMenuState>{}, std::optional{running("a")},
                            std::optional{paused("a")}, std::optional{idle("a")}, std::optional{idle({})}}) {
    for (const auto& entry : tray_menu_entries(state, "0:01", "X")) {
      if (entry.item.id == "pause" || entry.item.id == "resume" || entry.item.id == "stop" ||
          entry.item.id == "continue") {
        // For each quick-action id, offers_action must agree with the entry's visibility. The menu
        // then never shows an action the choice handler would drop, and never hides one it would
        // accept.
        EXPECT_EQ(offers_action(state, entry.item.id), entry.visible) << entry.item.id;
      }
    }
  }
  EXPECT_FALSE(offers_action(running("a"), "open")) << "only quick timer actions are offered to the page";
}

std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Runs of whitespace, newlines and tabs included, collapse to one space, and both ends are
// trimmed. A name over 48 characters keeps 48 and gets the suffix, so 60 x's become 48 x's plus
// the suffix.
TEST(TrayMenuModel, NamesBecomeOneShortLine) {
  const std::string long_name(60, 'x');
  const struct {
    std::string in, out;
  } cases[] = {
      {"Website redesign", "Website redesign"},
      {"  Client call\n\tnotes  ", "Client call notes"},
      {long_name, std::string(48, 'x') + "\xE2\x80\xA6"},
      // 47 letters, then a space at the cut: no space before the ellipsis.
      {std::string(47, 'a') + " bbbb", std::string(47, 'a') + "\xE2\x80\xA6"},
      // Two-byte characters are counted as one and never split.
      {repeat("\xC3\xA9", 50), repeat("\xC3\xA9", 48) + "\xE2\x80\xA6"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(menu_name(c.in), c.out) << c.in;
  // state_line shortens the entry the same way: "  Line\none " becomes "Line one" after the clock
  // and the separator.
  EXPECT_EQ(state_line(running("  Line\none "), "0:07"), "0:07 " + kDot + " Line one");
}

TEST(TrayMenuArgs, ReadsTheMenuOrRefusesWithTheBridgeWording) {
  const std::string prefix = "invalid args `menu` for command `set_tray_menu`: ";
  const struct {
    const char* args;
    std::optional<TrayMenuState> value;
    std::string error;
  } cases[] = {
      {R"({})", std::nullopt, ""},
      {R"({"menu": null})", std::nullopt, ""},
      {R"([1])", std::nullopt, ""},
      {R"({"menu": {"timer": "running", "entry": "Website redesign"}})", running("Website redesign"), ""},
      {R"({"menu": {"timer": "paused", "entry": "Web", "continueEntry": null}})", paused("Web"), ""},
      {R"({"menu": {"timer": "idle", "continueEntry": "Web"}})", idle("Web"), ""},
      {R"({"menu": {"timer": "idle", "entry": null, "extra": 1}})", idle(std::nullopt), ""},
      {R"({"menu": {"timer": "running", "entry": "Web", "offline": true}})", offline(running("Web")), ""},
      {R"({"menu": {"timer": "idle", "offline": false}})", idle(std::nullopt), ""},
      {R"({"menu": {"timer": "idle", "offline": null}})", idle(std::nullopt), ""},
      {R"({"menu": "running"})", std::nullopt, prefix + "invalid type: string \"running\", expected struct TrayMenu"},
      {R"({"menu": {}})", std::nullopt, prefix + "missing field `timer`"},
      {R"({"menu": {"timer": 1}})", std::nullopt, prefix + "invalid type: integer `1`, expected a string"},
      {R"({"menu": {"timer": "stopped"}})", std::nullopt,
       prefix + "unknown variant `stopped`, expected one of `idle`, `running`, `paused`"},
      {R"({"menu": {"timer": "running"}})", std::nullopt, prefix + "missing field `entry`"},
      {R"({"menu": {"timer": "paused", "entry": null}})", std::nullopt, prefix + "missing field `entry`"},
      {R"({"menu": {"timer": "running", "entry": true}})", std::nullopt,
       prefix + "invalid type: boolean `true`, expected a string"},
      {R"({"menu": {"timer": "idle", "continueEntry": 5}})", std::nullopt,
       prefix + "invalid type: integer `5`, expected a string"},
      {R"({"menu": {"timer": "idle", "offline": "yes"}})", std::nullopt,
       prefix + "invalid type: string \"yes\", expected a boolean"},
      {R"({"menu": {"timer": "idle", "offline": 1}})", std::nullopt,
       prefix + "invalid type: integer `1`, expected a boolean"},
  };
  // Absent, null or non-object args read as signed out (nullopt) rather than as an error. A null
  // entry counts as missing for running and paused. Unknown keys are ignored, and a null offline
  // reads as false.
  for (const auto& c : cases) {
    auto parsed = shell::parse_json(c.args);
    // parse_json accepts every case; refusals come only from read_tray_menu_arg, with the
    // command's prefix.
    ASSERT_TRUE(parsed.ok()) << c.args;
    auto read = read_tray_menu_arg(parsed.value());
    if (c.error.empty()) {
      ASSERT_TRUE(read.ok()) << c.args << ": " << read.error();
      EXPECT_EQ(read.value(), c.value) << c.args;
    } else {
      ASSERT_FALSE(read.ok()) << c.args;
      EXPECT_EQ(read.error(), c.error);
    }
  }
  // 1025 bytes is one over the 1024-byte limit, and the error reports the actual length.
  const Json huge{{"menu", {{"timer", "running"}, {"entry", std::string(1025, 'x')}}}};
  auto refused = read_tray_menu_arg(huge);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), prefix + "invalid length 1025, expected at most 1024 bytes");
}

// The command and the choices over the fake desktop, as the host wires them.
struct MenuRig {
  testing::FakePlatform platform;
  shell::StateRegistry states;
  // Members are built in declaration order. platform, states and positioner therefore exist before
  // `tray` binds to them, and `tray` exists before `commands`.
  facilities::Positioner positioner;
  TrayContext tray{platform, states, positioner};
  shell::HostCommandContext commands{tray};
  shell::CommandBridge bridge{shell::host_permission_set()};
  // Labelled "main", the one window label that set_tray_menu's ACL lets through.
  std::shared_ptr<testing::FakeWindow> popover = std::make_shared<testing::FakeWindow>("main");
  std::vector<std::string> actions;

  MenuRig() {
    // Both states are registered before the item is made and before any command or choice can
    // reach them.
    states.manage_new<PopoverState>();
    states.manage_new<TrayMenuStore>();
    platform.windows["main"] = popover;
    // Quick actions meant for the page are recorded in `actions`.
    tray.on_timer_action = [this](std::string_view action) { actions.emplace_back(action); };
    shell::register_host_commands(bridge, commands);
    // A successful creation stores the options in platform.created_tray, which options()
    // dereferences.
    EXPECT_TRUE(create_menu_bar_item(tray, "Tessary Vodivuved").ok());
  }
  // By default the caller is the "main" window with the flag set to true. Returns the reply the
  // bridge passed to its callback, or an empty string if none came.
  std::string call(std::string_view message, shell::CallContext caller = {"main", true}) {
    std::string answer;
    bridge.handle(caller, message, [&](std::string reply) { answer = std::move(reply); });
    return answer;
  }
  const platform::TrayItemOptions& options() { return *platform.created_tray; }
  std::vector<std::string> menu(std::string_view title = "") { return shown(options().menu(title)); }
};

TEST(SetTrayMenu, OnlyThePopoverPageMayCallIt) {
  MenuRig rig;
  const std::string message = R"({"cmd":"set_tray_menu","args":{"menu":{"timer":"running","entry":"Web"}}})";
  // A different label, or "main" with the flag false, gets the same ACL error. Neither call
  // touches the store or the tray.
  EXPECT_EQ(rig.call(message, {"other", true}), R"({"err":"Command set_tray_menu not allowed by ACL"})");
  EXPECT_EQ(rig.call(message, {"main", false}), R"({"err":"Command set_tray_menu not allowed by ACL"})");
  EXPECT_FALSE(rig.states.state<TrayMenuStore>().get().has_value());
  EXPECT_EQ(rig.platform.tray->menu_refreshes, 0);

  EXPECT_EQ(rig.call(message), R"({"ok":null})");
  // A valid call stores the state and refreshes the main tray menu once.
  EXPECT_EQ(rig.states.state<TrayMenuStore>().get(), running("Web"));
  EXPECT_EQ(rig.platform.tray->menu_refreshes, 1);
  EXPECT_EQ(rig.menu("0:12").front(), "1:0:12 " + kDot + " Web(off)");
  EXPECT_EQ(rig.options().status_text("0:12"), "0:12 " + kDot + " Web") << "the tooltip carries the timer";

  EXPECT_EQ(rig.call(message), R"({"ok":null})");
  EXPECT_EQ(rig.platform.tray->menu_refreshes, 1) << "an unchanged menu is not sent again";

  EXPECT_EQ(rig.call(R"({"cmd":"set_tray_menu","args":{"menu":{"timer":"nope"}}})"),
            R"({"err":"invalid args `menu` for command `set_tray_menu`: unknown variant `nope`, expected one of `idle`, `running`, `paused`"})");
  EXPECT_EQ(rig.states.state<TrayMenuStore>().get(), running("Web")) << "a refused call changes nothing";

  // A bytes payload is refused with its own wording, before the menu argument is read.
  EXPECT_EQ(rig.call(R"({"cmd":"set_tray_menu","bytes":"AAE="})"),
            R"({"err":"command set_tray_menu expected a value for key menu but the IPC call used a bytes payload"})");
  EXPECT_EQ(rig.call(R"({"cmd":"set_tray_menu","args":{"menu":{"timer":"running","entry":"Web","offline":true}}})"),
            R"({"ok":null})");
  EXPECT_EQ(rig.platform.tray->menu_refreshes, 2) << "going offline alone changes the menu";
  EXPECT_EQ(rig.menu("0:12").front(), "1:Offline " + kDot + " 0:12 " + kDot + " Web(off)");
  EXPECT_EQ(rig.options().status_text("0:12"), "Offline " + kDot + " 0:12 " + kDot + " Web")
      << "the tooltip says offline too";

  // A null menu signs out, so the layout falls back to the signed-out entries.
  EXPECT_EQ(rig.call(R"({"cmd":"set_tray_menu","args":{"menu":null}})"), R"({"ok":null})");
  EXPECT_EQ(rig.menu().front(), "1:No timer running(off)");
  EXPECT_EQ(rig.options().status_text("1:05"), "1:05") << "signed out, the tooltip shows the title alone";
}

TEST(TrayMenuChoice, QuickActionsGoToThePageOnlyWhileOffered) {
  MenuRig rig;
  // The store is still empty, so even "stop" is dropped.
  rig.options().on_menu_choice("stop");
  EXPECT_TRUE(rig.actions.empty()) << "signed out: no quick actions";
  rig.states.state<TrayMenuStore>().set(running("Web"));
  // While running, only pause and stop pass. resume, continue and ids that are not quick actions
  // are ignored.
  for (auto choice : {"pause", "resume", "stop", "continue", "state", "bogus"}) rig.options().on_menu_choice(choice);
  EXPECT_EQ(rig.actions, (std::vector<std::string>{"pause", "stop"}));
  rig.actions.clear();
  // Idle with an entry to continue offers only continue.
  rig.states.state<TrayMenuStore>().set(idle("Web"));
  for (auto choice : {"pause", "resume", "stop", "continue"}) rig.options().on_menu_choice(choice);
  EXPECT_EQ(rig.actions, (std::vector<std::string>{"continue"}));
}

TEST(TrayMenuChoice, OpenShowsThePopoverUnderTheItemElseUnderThePointer) {
  MenuRig rig;
  rig.platform.pointer = platform::TrayRect{500, 30, 0, 0};
  rig.options().on_menu_choice("open");
  EXPECT_TRUE(rig.popover->visible);
  ASSERT_TRUE(rig.popover->position.has_value());
  // 500 - 180 centres the fake's default 360-pixel width on the pointer.
  EXPECT_EQ(rig.popover->position->x, 500 - 180) << "no item rectangle yet: under the pointer";
  EXPECT_EQ(rig.popover->position->y, 30) << "no monitor known: at the pointer";

  // The pointer rests on the menu entry, below the top bar: the popover hangs
  // from the bar at the pointer's x.
  {
    MenuRig menu_at_bar;
    menu_at_bar.platform.pointer = platform::TrayRect{500, 99, 0, 0};
    // Each MonitorArea pairs the full monitor rect with its work area; here the work area starts
    // below a 32-pixel top bar.
    menu_at_bar.platform.monitor_areas = {{{0, 0, 1280, 800}, {0, 32, 1280, 768}}};
    menu_at_bar.options().on_menu_choice("open");
    ASSERT_TRUE(menu_at_bar.popover->position.has_value());
    EXPECT_EQ(menu_at_bar.popover->position->x, 500 - 180);
    // y is the top of the work area, 32, not the pointer's 99.
    EXPECT_EQ(menu_at_bar.popover->position->y, 32);
  }
  // No pointer known (an X11 program on a Wayland compositor, the pointer over
  // the shell's menu): under the right end of the top bar (the window manager
  // keeps the window on the screen).
  {
    MenuRig unseen;
    unseen.platform.monitor_areas = {{{0, 0, 1280, 800}, {0, 32, 1280, 768}}};
    unseen.options().on_menu_choice("open");
    ASSERT_TRUE(unseen.popover->position.has_value());
    // 1279 is the last column of the first monitor, less half the popover width.
    EXPECT_EQ(unseen.popover->position->x, 1279 - 180);
    EXPECT_EQ(unseen.popover->position->y, 32);
  }

  rig.popover->visible = false;
  // The rect's centre is 1000 + 44 / 2 = 1022, so x = 1022 - 180 = 842.
  rig.positioner.set_tray_rect({1000, 0, 44, 24});
  rig.options().on_menu_choice("open");
  EXPECT_TRUE(rig.popover->visible);
  EXPECT_EQ(rig.popover->position->x, 1000 + 22 - 180) << "a known item rectangle wins";

  rig.options().on_menu_choice("open");
  EXPECT_TRUE(rig.popover->visible) << "Open never toggles the popover away";

  rig.options().on_menu_choice("quit");
  // Quit asks the platform to exit with code 0.
  EXPECT_EQ(rig.platform.exit_requests, (std::vector<int>{0}));
}

TEST(HangFromPanel, TheWorkAreaEdgeBesideThePanelNearestThePointer) {
  const platform::MonitorArea top_bar{{0, 0, 1280, 800}, {0, 32, 1280, 768}};
  const platform::MonitorArea bottom_bar{{1280, 0, 1920, 1080}, {1280, 0, 1920, 1040}};
  const platform::MonitorArea both_bars{{0, 0, 1280, 800}, {0, 30, 1280, 730}};
  const platform::MonitorArea no_bar{{0, 0, 1280, 800}, {0, 0, 1280, 800}};
  // x always stays at the pointer's x. The panel side is where the work area is shorter than the
  // monitor. With bars on both edges, or with none, the pointer's half of the screen picks the
  // edge. For example, with both bars the work area spans 30 to 760: a pointer at y 200 gets 30,
  // and one at 600 gets 760. A pointer on no monitor is returned unchanged.
  const struct {
    const char* name;
    platform::MonitorArea monitor;
    platform::TrayRect pointer;
    double x, y;
  } cases[] = {
      {"top bar, pointer on a menu below it", top_bar, {500, 99, 0, 0}, 500, 32},
      {"top bar, pointer low on the screen", top_bar, {500, 700, 0, 0}, 500, 32},
      {"bottom bar on a second monitor", bottom_bar, {2000, 900, 0, 0}, 2000, 1040},
      {"bottom bar, pointer high on the screen", bottom_bar, {2000, 40, 0, 0}, 2000, 1040},
      {"bars on both edges, pointer near the top", both_bars, {100, 200, 0, 0}, 100, 30},
      {"bars on both edges, pointer near the bottom", both_bars, {100, 600, 0, 0}, 100, 760},
      {"no bar, pointer in the upper half", no_bar, {100, 200, 0, 0}, 100, 0},
      {"no bar, pointer in the lower half", no_bar, {100, 600, 0, 0}, 100, 800},
      {"pointer on no monitor", top_bar, {3000, 99, 0, 0}, 3000, 99},
  };
  for (const auto& c : cases) {
    const auto point = hang_from_panel(c.pointer, {c.monitor});
    EXPECT_EQ(point.x, c.x) << c.name;
    EXPECT_EQ(point.y, c.y) << c.name;
  }
  EXPECT_EQ(hang_from_panel({5, 99, 0, 0}, {}).y, 99) << "no monitors known";
}

// x is the last column of the first listed monitor, x + width - 1 (1280 + 1920 - 1 = 3199 for two
// monitors). y is the work area's edge at the bar, 0 with no bar. With no monitor the result is
// 0,0.
TEST(PanelEnd, TheRightEndOfTheFirstMonitorsPanel) {
  const struct {
    const char* name;
    std::vector<platform::MonitorArea> monitors;
    double x, y;
  } cases[] = {
      {"top bar", {{{0, 0, 1280, 800}, {0, 32, 1280, 768}}}, 1279, 32},
      {"bottom bar", {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}}, 1919, 1040},
      {"bars on both edges", {{{0, 0, 1280, 800}, {0, 30, 1280, 730}}}, 1279, 30},
      {"no bar", {{{0, 0, 1280, 800}, {0, 0, 1280, 800}}}, 1279, 0},
      {"a dock on the left narrows the free area", {{{0, 0, 1280, 800}, {64, 32, 1216, 768}}}, 1279, 32},
      {"the first of two monitors",
       {{{1280, 0, 1920, 1080}, {1280, 0, 1920, 1040}}, {{0, 0, 1280, 800}, {0, 32, 1280, 768}}}, 3199, 1040},
      {"no monitor known", {}, 0, 0},
  };
  for (const auto& c : cases) {
    const auto point = panel_end(c.monitors);
    EXPECT_EQ(point.x, c.x) << c.name;
    EXPECT_EQ(point.y, c.y) << c.name;
  }
}

TEST(ClickPoint, ReportedPointUnlessItCannotBeTrusted) {
  // A reported point is kept when it lies inside a monitor. Otherwise the pointer is used: for 0,0
  // (rejected although inside the first monitor), for a point outside every monitor, and for a
  // widget-relative host. (100, 900) falls outside both monitors: x is within the first but y is
  // past its 800, and the taller second does not reach x 100.
  const std::vector<platform::TrayRect> monitors{{0, 0, 1280, 800}, {1280, 0, 1920, 1080}};
  const platform::TrayRect pointer{640, 12, 0, 0};
  const struct {
    const char* name;
    platform::TrayRect reported;
    bool widget_relative;
    std::optional<platform::TrayRect> pointer;
    double x, y;
  } cases[] = {
      {"real point", {1200, 10, 0, 0}, false, pointer, 1200, 10},
      {"real point on the second monitor", {2000, 1070, 0, 0}, false, pointer, 2000, 1070},
      {"zero point", {0, 0, 0, 0}, false, pointer, 640, 12},
      {"right of every monitor", {3300, 10, 0, 0}, false, pointer, 640, 12},
      {"above every monitor", {100, -5, 0, 0}, false, pointer, 640, 12},
      {"under the first, beside the taller second", {100, 900, 0, 0}, false, pointer, 640, 12},
      {"widget-relative host", {20, 12, 0, 0}, true, pointer, 640, 12},
      {"real point, no pointer known", {1200, 10, 0, 0}, false, std::nullopt, 1200, 10},
  };
  for (const auto& c : cases) {
    const auto point = click_point(c.reported, monitors, c.widget_relative, c.pointer);
    ASSERT_TRUE(point) << c.name;
    EXPECT_EQ(point->x, c.x) << c.name;
    EXPECT_EQ(point->y, c.y) << c.name;
  }
  for (const platform::TrayRect untrusted : {platform::TrayRect{0, 0, 0, 0}, platform::TrayRect{3300, 10, 0, 0}}) {
    EXPECT_FALSE(click_point(untrusted, monitors, false, std::nullopt)) << "no pointer known at " << untrusted.x;
  }
  EXPECT_FALSE(click_point({20, 12, 0, 0}, monitors, true, std::nullopt)) << "widget-relative, no pointer";
  // With an empty monitor list, any reported point is kept as it is.
  EXPECT_EQ(click_point({5, 5, 0, 0}, {}, false, pointer)->x, 5) << "no monitors known: nothing to judge by";
  EXPECT_TRUE(sends_widget_relative_points("waybar"));
  EXPECT_FALSE(sends_widget_relative_points("xfce4-panel"));
  EXPECT_FALSE(sends_widget_relative_points(""));
}

// A non-empty GDK_BACKEND, or no WAYLAND_DISPLAY, gives AsGiven. Layer shell is chosen when a
// recognised desktop token or SWAYSOCK is present and zwlr_layer_shell_v1 is offered. Otherwise
// DISPLAY gives PreferX11, and without it AsGiven. Desktop names are matched as whole entries of
// the colon-separated list, so "KDEish" and "swayfx-ish" do not match.
TEST(DisplayBackend, X11UnderXWaylandLayerShellOnWlrootsAndOfferingKWinUserChoiceWins) {
  using facilities::DisplayBackend;
  using Env = std::map<std::string, std::string, std::less<>>;
  const Env plasma{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"}, {"XDG_CURRENT_DESKTOP", "KDE"}};
  const struct {
    const char* name;
    Env env;
    bool offers_layer_shell;
    DisplayBackend expected;
  } cases[] = {
      {"plain X11 session", {{"DISPLAY", ":0"}}, false, DisplayBackend::AsGiven},
      {"GNOME on Wayland with XWayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
       false, DisplayBackend::PreferX11},
      {"Plasma on Wayland, KWin offering layer shell", plasma, true, DisplayBackend::WaylandLayerShell},
      {"Plasma on Wayland, a KWin without layer shell", plasma, false, DisplayBackend::PreferX11},
      {"Plasma in a list", {{"WAYLAND_DISPLAY", "w"}, {"XDG_CURRENT_DESKTOP", "Custom:KDE"}}, true,
       DisplayBackend::WaylandLayerShell},
      {"layer shell alone does not make Plasma", {{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "KDEish"}},
       true, DisplayBackend::PreferX11},
      {"Plasma on X11", {{"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "KDE"}}, true, DisplayBackend::AsGiven},
      {"the user's GDK_BACKEND on Plasma", {{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "KDE"},
       {"GDK_BACKEND", "x11"}}, true, DisplayBackend::AsGiven},
      {"Wayland without XWayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, false, DisplayBackend::AsGiven},
      {"the user's GDK_BACKEND", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"GDK_BACKEND", "wayland"}},
       false, DisplayBackend::AsGiven},
      {"empty GDK_BACKEND counts as unset", {{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":0"}, {"GDK_BACKEND", ""}},
       false, DisplayBackend::PreferX11},
      {"sway by its socket", {{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":0"}, {"SWAYSOCK", "/run/sway.sock"}},
       true, DisplayBackend::WaylandLayerShell},
      {"wlroots desktop in a list", {{"WAYLAND_DISPLAY", "w"}, {"XDG_CURRENT_DESKTOP", "ubuntu:Wayfire"}}, true,
       DisplayBackend::WaylandLayerShell},
      {"a name that merely contains sway", {{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "swayfx-ish"}},
       true, DisplayBackend::PreferX11},
  };
  for (const auto& c : cases) {
    // Looks names up in the case's map; a name missing from the map reads as unset.
    const auto env = [&c](std::string_view name) -> std::optional<std::string> {
      auto found = c.env.find(name);
      return found == c.env.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    // Reports only zwlr_layer_shell_v1 as offered, and only when the case allows it.
    const auto offers = [&c](std::string_view interface) {
      return c.offers_layer_shell && interface == "zwlr_layer_shell_v1";
    };
    EXPECT_EQ(facilities::choose_display_backend(env, offers), c.expected) << c.name;
  }
}

TEST(PixelGlyph, ReadsOnLightAndDarkPanels) {
  // Panels the glyph may sit on: plain white and black, Breeze and Breeze
  // Dark, Adwaita's light bar, GNOME Shell's top bar, waybar's light and dark
  // bars, a dark grey panel. On each, the outline or the core stands out.
  const struct {
    const char* name;
    Rgb panel;
  } panels[] = {{"white", {255, 255, 255}},      {"black", {0, 0, 0}},
                {"Breeze", {0xef, 0xf0, 0xf1}},   {"Breeze Dark", {0x31, 0x36, 0x3b}},
                {"Adwaita", {0xf6, 0xf5, 0xf4}},  {"GNOME Shell", {0, 0, 0}},
                {"light bar", {0xe5, 0xe9, 0xf0}}, {"dark bar", {0x2e, 0x34, 0x40}},
                {"dark grey", {0x3c, 0x3c, 0x3c}}};
  for (const auto& p : panels) {
    // On each panel, either the core colour or the outline colour must reach a ratio of 4.5.
    const double best = std::max(contrast_ratio(kGlyphCore, p.panel), contrast_ratio(kGlyphOutline, p.panel));
    EXPECT_GE(best, 4.5) << p.name;
  }
  // Black on white gives 21, the largest ratio contrast_ratio can return.
  EXPECT_NEAR(contrast_ratio({0, 0, 0}, {255, 255, 255}), 21.0, 1e-9);
  EXPECT_LT(contrast_ratio({0x88, 0x88, 0x88}, {0xef, 0xf0, 0xf1}), 4.5) << "why one grey tone is not enough";

  const auto original = clock_icon_rgba();
  // panel_safe_template must keep the image's byte size.
  const auto outlined = panel_safe_template(original, kIconSize);
  ASSERT_EQ(outlined.size(), original.size());
  // Pixels are RGBA, four bytes each, stored row by row with kIconSize pixels per row.
  auto at = [&](const std::vector<std::uint8_t>& image, std::uint32_t x, std::uint32_t y) {
    return &image[(y * kIconSize + x) * 4];
  };
  // Across the ring's stroke on the middle row, from the left edge: outline
  // (from the edge or after a clear margin), core, outline, clear inside.
  const std::uint32_t row = kIconSize / 2;
  std::vector<char> kinds;
  for (std::uint32_t x = 0; x < 9; ++x) {
    const auto* px = at(outlined, x, row);
    // Alpha below 128 counts as clear, red below 0x80 as outline, anything else as core. Equal
    // neighbours are merged, so only the order of kinds is compared.
    const char kind = px[3] < 128 ? '.' : px[0] < 0x80 ? 'o' : 'c';
    if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
  }
  std::string across(kinds.begin(), kinds.end());
  if (across.front() == '.') across.erase(0, 1);
  EXPECT_EQ(across, "oco.");
  for (std::uint32_t y = 0; y < kIconSize; ++y) {
    for (std::uint32_t x = 0; x < kIconSize; ++x) {
      const auto* before = at(original, x, y);
      const auto* after = at(outlined, x, y);
      // Outlining may add coverage but never remove it. Every fully opaque source pixel must come
      // out core-coloured, which is checked on the red channel.
      ASSERT_GE(after[3], before[3]) << "the shape stays covered at " << x << "," << y;
      if (before[3] == 255) {
        ASSERT_EQ(after[0], kGlyphCore.r) << "a solid pixel is core at " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace tessary::tray
