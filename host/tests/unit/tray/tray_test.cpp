/*
 * Exercises the tray popover: where it is placed under the menu bar item, how clicks, hover and
 * double clicks on the item toggle it, how show and toggle failures are logged or returned, and
 * how focus loss hides it after a grace period. It also covers creating the menu bar item, the
 * clock icon's pixels and the state registry. Most tests build a TrayRig, whose TrayContext joins
 * a fake platform holding the popover window main, a state registry with PopoverState registered,
 * a positioner that keeps the last tray rectangle, and a settable clock. Tests move rig.now by
 * hand to step through the timing rules, and they run tasks that the fake platform queued in later
 * directly.
 */
#include "tray/tray.h"
#include "tray/tray_timer.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace tessary::tray {
namespace {

using platform::ButtonState;
using platform::MouseButton;
using platform::TrayEvent;
using platform::WindowEvent;
using std::chrono::milliseconds;

// Prefix carried by every log line from the tray code, after its level tag such as [WARN] or
// [ERROR].
const std::string kTray = "[tessary_vodivuved_desktop_lib::tray] ";

struct TrayRig {
  testing::FakePlatform platform;
  shell::StateRegistry states;
  facilities::Positioner positioner;
  // Fixed start of 100 s on the steady clock. Tests advance it by hand and the context reads it
  // through the lambda below, so every timing rule runs the same way each time.
  std::chrono::steady_clock::time_point now{std::chrono::seconds(100)};
  // The clock lambda captures this, so the context reads this rig's now; a copied or moved TrayRig
  // would keep reading the original object.
  TrayContext context{platform, states, positioner, [this] { return now; }};
  std::shared_ptr<testing::FakeWindow> popover = std::make_shared<testing::FakeWindow>("main");

  TrayRig() {
    // PopoverState must be registered before any tray call reads it; StateRegistryDeathTest shows
    // that state() on an unregistered type stops the process.
    states.manage_new<PopoverState>();
    // The tray code finds the popover by the label main in the platform's window map; clearing the
    // map is how TogglePopover tests a missing window.
    platform.windows["main"] = popover;
  }
  // Sends a Click with the given state, button and rectangle; the default rectangle is a 44 px
  // wide item at x 1000.
  void click(ButtonState state, MouseButton button = MouseButton::Left,
             platform::TrayRect rect = {1000, 0, 44, 24}) {
    on_menu_bar_event(context, TrayEvent{TrayEvent::Kind::Click, button, state, rect});
  }
};

// x is the item's left edge plus half its width minus half the window width, each part truncated
// toward zero, and y is the item's top truncated; e.g. {1000.9, 27.7, 45.9, 24} with width 361
// gives 1000 + 22 - 180 = 842 and y 27, and a left edge of -50.5 truncates to -50.
TEST(PopoverPlacement, CentredUnderTheItemWithTruncatingHalves) {
  const struct {
    platform::TrayRect item;
    std::uint32_t window_width;
    std::int32_t x, y;
  } cases[] = {
      {{1000, 0, 44, 24}, 360, 842, 0},
      {{1000.9, 27.7, 45.9, 24}, 361, 1000 + 22 - 180, 27},
      {{10, 5, 0, 0}, 360, -170, 5},
      {{-50.5, 0, 3, 0}, 101, -50 + 1 - 50, 0},
  };
  for (const auto& c : cases) {
    const auto position = popover_position(c.item, c.window_width);
    EXPECT_EQ(position.x, c.x);
    EXPECT_EQ(position.y, c.y);
  }
}

// Only a Released click toggles, whatever the button, and each toggle here is a second apart so
// none falls inside the double-click window. A shown popover is first positioned from the recorded
// rectangle and then focused.
TEST(MenuBarEvents, ReleasedClicksOfAnyButtonToggle) {
  TrayRig rig;
  rig.click(ButtonState::Pressed);
  EXPECT_FALSE(rig.popover->visible) << "a press does nothing but record the rectangle";
  rig.click(ButtonState::Released);
  EXPECT_TRUE(rig.popover->visible);
  ASSERT_TRUE(rig.popover->position.has_value());
  EXPECT_EQ(rig.popover->position->x, 842);
  EXPECT_EQ(rig.popover->calls.back(), "set_focus");
  rig.now += std::chrono::seconds(1);
  rig.click(ButtonState::Released, MouseButton::Right);
  EXPECT_FALSE(rig.popover->visible);
  rig.now += std::chrono::seconds(1);
  rig.click(ButtonState::Released, MouseButton::Middle);
  EXPECT_TRUE(rig.popover->visible);
}

// A DoubleClick neither records the rectangle nor touches the window, while Enter, Move and Leave
// only record it; each of those uses the kind's numeric value as x, so the check proves that this
// event stored the rectangle.
TEST(MenuBarEvents, DoubleClickIsIgnoredOtherEventsRecordTheRectangle) {
  TrayRig rig;
  on_menu_bar_event(rig.context, TrayEvent{TrayEvent::Kind::DoubleClick, MouseButton::Left,
                                           ButtonState::Released, {5, 5, 5, 5}});
  EXPECT_FALSE(rig.positioner.tray_rect().has_value());
  EXPECT_TRUE(rig.popover->calls.empty());
  for (auto kind : {TrayEvent::Kind::Enter, TrayEvent::Kind::Move, TrayEvent::Kind::Leave}) {
    on_menu_bar_event(rig.context, TrayEvent{kind, MouseButton::Left, ButtonState::Released,
                                             {static_cast<double>(kind), 1, 2, 3}});
    ASSERT_TRUE(rig.positioner.tray_rect().has_value());
    EXPECT_EQ(rig.positioner.tray_rect()->x, static_cast<double>(kind));
  }
  EXPECT_TRUE(rig.popover->calls.empty()) << "hovering never toggles";
}

// A released click less than 400 ms after the last toggle is dropped, rectangle included; at 400
// ms or more, or when the clock reads earlier than the toggle, it toggles again.
TEST(MenuBarEvents, AClickWithinTheDoubleClickTimeOfTheLastToggleIsTheSameGesture) {
  const struct {
    milliseconds gap;
    bool second_toggles;
  } cases[] = {
      {milliseconds(0), false},   {milliseconds(120), false}, {milliseconds(399), false},
      {milliseconds(400), true},  {milliseconds(900), true},  {milliseconds(-50), true},  // clock reads earlier
  };
  for (const auto& c : cases) {
    TrayRig rig;
    rig.click(ButtonState::Released);
    ASSERT_TRUE(rig.popover->visible);
    rig.now += c.gap;
    // The new rectangle at x 10 shows whether this click was taken: x stays 1000 when the click is
    // dropped.
    rig.click(ButtonState::Released, MouseButton::Middle, {10, 0, 44, 24});
    EXPECT_EQ(!rig.popover->visible, c.second_toggles) << c.gap.count();
    EXPECT_EQ(rig.positioner.tray_rect()->x, c.second_toggles ? 10 : 1000)
        << "the second half of a double click places nothing";
  }
  // An ignored click does not stretch the gesture: the next one is timed from
  // the toggle.
  TrayRig rig;
  rig.click(ButtonState::Released);
  rig.now += milliseconds(300);
  rig.click(ButtonState::Released);
  rig.now += milliseconds(150);
  // Toggle at 0, a dropped click at 300 ms, then this click at 450 ms from the toggle, so it hides
  // the popover.
  rig.click(ButtonState::Released);
  EXPECT_FALSE(rig.popover->visible);
}

// Each placement problem (no tray rectangle, no monitor, outer_size or set_position failing) gives
// one WARN line with its reason. Show still succeeds, the window is visible and PopoverState holds
// the show time.
TEST(ShowPopoverWindow, PlacementFailuresWarnAndStillShow) {
  const struct {
    bool has_rect;
    bool on_monitor;
    std::map<std::string, std::string> failures;
    std::string reason;
  } cases[] = {
      {false, true, {}, "Tray position not set"},
      {true, false, {}, "No monitor found for the window"},
      {true, true, {{"outer_size", "size unknown"}}, "size unknown"},
      {true, true, {{"set_position", "move refused"}}, "move refused"},
  };
  for (const auto& c : cases) {
    testing::LogCapture log;
    TrayRig rig;
    if (c.has_rect) rig.positioner.set_tray_rect({1000, 0, 44, 24});
    rig.popover->on_monitor = c.on_monitor;
    // The fake window fails each named operation with the given message.
    rig.popover->failures = c.failures;
    EXPECT_TRUE(show_popover_window(rig.context).ok()) << c.reason;
    EXPECT_TRUE(rig.popover->visible) << c.reason;
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[WARN]" + kTray + "couldn't position the popover under the tray icon: " + c.reason}));
    EXPECT_EQ(rig.states.state<PopoverState>().get(), rig.now);
  }
}

// Unlike placement errors, failures of show and set_focus are returned to the caller. The show
// time is stored before showing, so it is set even when show fails.
TEST(ShowPopoverWindow, ShowAndFocusErrorsReachTheCaller) {
  for (const char* op : {"show", "set_focus"}) {
    TrayRig rig;
    rig.positioner.set_tray_rect({0, 0, 0, 0});
    rig.popover->failures[op] = std::string(op) + " refused";
    auto status = show_popover_window(rig.context);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), std::string(op) + " refused");
    EXPECT_EQ(rig.states.state<PopoverState>().get(), rig.now) << "noted before showing";
  }
}

// toggle_popover returns nothing, so each failure becomes one ERROR line: is_visible failing, hide
// failing on a visible popover, or show failing on a hidden one.
TEST(TogglePopover, FailuresAreLogged) {
  const struct {
    std::string failing_op;
    bool visible;
    std::string line;
  } cases[] = {
      {"is_visible", false, "[ERROR]" + kTray + "couldn't toggle the popover: is_visible failed"},
      {"hide", true, "[ERROR]" + kTray + "couldn't toggle the popover: hide failed"},
      {"show", false, "[ERROR]" + kTray + "couldn't toggle the popover: show failed"},
  };
  for (const auto& c : cases) {
    testing::LogCapture log;
    TrayRig rig;
    rig.positioner.set_tray_rect({0, 0, 0, 0});
    rig.popover->visible = c.visible;
    rig.popover->failures[c.failing_op] = c.failing_op + " failed";
    toggle_popover(rig.context);
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
  }
  testing::LogCapture log;
  TrayRig rig;
  // With no window labelled main, toggle_popover and show_popover_window each log the missing
  // window once, and show_popover_window still reports success.
  rig.platform.windows.clear();
  toggle_popover(rig.context);
  EXPECT_TRUE(show_popover_window(rig.context).ok());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[ERROR]" + kTray + "popover window `main` is missing",
                                                   "[ERROR]" + kTray + "popover window `main` is missing"}));
}

// FocusLost on main hides the popover only when it was shown 400 ms ago or more, or never shown. A
// clock reading earlier than the show keeps it visible, and other windows or event kinds never
// hide it.
TEST(PopoverFocusLoss, GracePeriodAfterShowing) {
  const struct {
    std::optional<milliseconds> shown_ago;  // nullopt: never shown
    std::string label;
    WindowEvent::Kind kind;
    bool hides;
  } cases[] = {
      {milliseconds(200), "main", WindowEvent::Kind::FocusLost, false},
      {milliseconds(399), "main", WindowEvent::Kind::FocusLost, false},
      {milliseconds(400), "main", WindowEvent::Kind::FocusLost, true},
      {milliseconds(500), "main", WindowEvent::Kind::FocusLost, true},
      {milliseconds(-50), "main", WindowEvent::Kind::FocusLost, false},  // clock reads earlier
      {std::nullopt, "main", WindowEvent::Kind::FocusLost, true},
      {milliseconds(500), "other", WindowEvent::Kind::FocusLost, false},
      {milliseconds(500), "main", WindowEvent::Kind::FocusGained, false},
      {milliseconds(500), "main", WindowEvent::Kind::Other, false},
  };
  for (const auto& c : cases) {
    TrayRig rig;
    rig.popover->visible = true;
    // PopoverState holds the steady-clock time of the last show; leaving it unset models a popover
    // never shown through show_popover_window.
    if (c.shown_ago) rig.states.state<PopoverState>().set(rig.now - *c.shown_ago);
    on_popover_window_event(rig.context, c.label, WindowEvent{c.kind});
    EXPECT_EQ(!rig.popover->visible, c.hides)
        << c.label << " " << (c.shown_ago ? c.shown_ago->count() : -1);
  }
  testing::LogCapture log;
  TrayRig rig;
  // A failing hide is logged as an ERROR, not returned.
  rig.popover->failures["hide"] = "gone";
  on_popover_window_event(rig.context, "main", WindowEvent{WindowEvent::Kind::FocusLost});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[ERROR]" + kTray + "couldn't hide the popover: gone"});
}

// A loss inside the grace keeps the popover visible and queues one task for the rest of the grace,
// 400 - 150 = 250 ms. When that task runs, it hides the popover only if focus has not come back
// and the popover has not been shown again since.
TEST(PopoverFocusLoss, ALossWithinTheGraceHidesWhenItEndsUnlessTheFocusCameBack) {
  const struct {
    std::string label;
    bool focus_back;
    bool shown_again;
    bool hides;
  } cases[] = {
      {"focus taken for good", false, false, true},
      {"the opening click's focus dance", true, false, false},
      {"shown anew since", false, true, false},
  };
  for (const auto& c : cases) {
    TrayRig rig;
    ASSERT_TRUE(show_popover_window(rig.context).ok());
    rig.now += milliseconds(150);
    on_popover_window_event(rig.context, "main", WindowEvent{WindowEvent::Kind::FocusLost});
    EXPECT_TRUE(rig.popover->visible) << c.label;
    ASSERT_EQ(rig.platform.later.size(), 1u) << c.label;
    EXPECT_EQ(rig.platform.later[0].first, milliseconds(250)) << "the rest of the grace: " << c.label;
    if (c.focus_back) on_popover_window_event(rig.context, "main", WindowEvent{WindowEvent::Kind::FocusGained});
    rig.now += milliseconds(250);
    if (c.shown_again) {
      ASSERT_TRUE(show_popover_window(rig.context).ok());
    }
    // Runs the queued grace task directly, after the clock has passed the end of the grace.
    rig.platform.later[0].second();
    EXPECT_EQ(!rig.popover->visible, c.hides) << c.label;
  }
}

// With no recorded click, the popover is centred on the last pixel of the monitor's work area, the
// area starting at y 30: 1279 - 180, y 30. Once a rectangle is recorded it takes precedence: 500 +
// 20 / 2 - 180 = 330.
TEST(SecondLaunch, ShowsThePopoverUnderTheLastClickElseAtThePanelsEnd) {
  TrayRig rig;
  rig.platform.monitor_areas = {{{0, 0, 1280, 800}, {0, 30, 1280, 770}}};
  ASSERT_TRUE(show_popover_under_item(rig.context).ok());
  ASSERT_TRUE(rig.popover->position.has_value());
  EXPECT_EQ(rig.popover->position->x, 1279 - 180) << "centred on the panel's last pixel";
  EXPECT_EQ(rig.popover->position->y, 30);
  rig.positioner.set_tray_rect({500, 0, 20, 30});
  ASSERT_TRUE(show_popover_under_item(rig.context).ok());
  EXPECT_EQ(rig.popover->position->x, 510 - 180);
  EXPECT_EQ(rig.popover->calls.back(), "set_focus");
}

// The item is created with id main, the given tooltip, and a template icon of 36 by 36 RGBA pixels
// (5184 bytes). Its on_event callback feeds on_menu_bar_event.
TEST(MenuBarItem, CreatedWithClockTemplateIconAndTooltip) {
  TrayRig rig;
  auto item = create_menu_bar_item(rig.context, "Tessary Vodivuved");
  ASSERT_TRUE(item.ok());
  ASSERT_TRUE(rig.platform.created_tray.has_value());
  const auto& options = *rig.platform.created_tray;
  EXPECT_EQ(options.id, "main");
  EXPECT_EQ(options.tooltip, "Tessary Vodivuved");
  EXPECT_TRUE(options.icon_is_template);
  EXPECT_EQ(options.icon_width, 36u);
  EXPECT_EQ(options.icon_rgba.size(), 36u * 36u * 4u);
  options.on_event(TrayEvent{TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Released, {0, 0, 0, 0}});
  EXPECT_TRUE(rig.popover->visible) << "events reach on_menu_bar_event";
}

// clock_icon_rgba returns 36 by 36 RGBA pixels, four bytes each with alpha last. Every colour
// channel is zero, so only alpha draws the shape, and some alpha values fall strictly between 0
// and 255.
TEST(ClockIcon, BlackRingAndTwoHandsWithSoftEdges) {
  const auto pixels = clock_icon_rgba();
  ASSERT_EQ(pixels.size(), 36u * 36u * 4u);
  // Alpha of pixel (x, y): row y times 36 plus x, times four bytes, plus the alpha offset of 3.
  auto alpha = [&](int x, int y) { return pixels[(y * 36 + x) * 4 + 3]; };
  bool any_partial = false;
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    EXPECT_EQ(pixels[i] | pixels[i + 1] | pixels[i + 2], 0) << "every pixel is black";
    any_partial = any_partial || (pixels[i + 3] > 0 && pixels[i + 3] < 255);
  }
  EXPECT_TRUE(any_partial) << "anti-aliased edges";
  // Ring, about 31 px across: solid on the stroke at the four compass points.
  for (auto [x, y] : {std::pair{3, 18}, {32, 18}, {18, 3}, {18, 32}}) EXPECT_EQ(alpha(x, y), 255) << x << "," << y;
  // Clear inside the ring away from the hands, and outside it.
  for (auto [x, y] : {std::pair{12, 24}, {24, 24}, {10, 10}, {0, 0}, {35, 35}}) EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
  // Long hand up to about 10 px above the centre, short hand about 7 px right.
  EXPECT_EQ(alpha(17, 8), 255);
  EXPECT_EQ(alpha(13, 9), 0) << "a hand, not a filled face";
  EXPECT_EQ(alpha(24, 18), 255);
  EXPECT_EQ(alpha(27, 18), 0);
  EXPECT_EQ(alpha(12, 18), 0) << "nothing towards 9 o'clock";
}

// state<T>() on a type never registered aborts, and the message names the type in full.
TEST(StateRegistryDeathTest, LookupBeforeRegistrationStopsTheProcess) {
  shell::StateRegistry states;
  EXPECT_DEATH(states.state<PopoverState>(),
               "state\\(\\) called before manage\\(\\) for tessary_vodivuved_desktop_lib::tray::PopoverState");
  EXPECT_DEATH(states.state<tray_timer::TrayTimerState>(),
               "state\\(\\) called before manage\\(\\) for "
               "tessary_vodivuved_desktop_lib::tray_timer::TrayTimerState");
}

// try_state returns null before registration. manage_new returns false and keeps the first object
// when the type is already registered, so references taken earlier stay valid.
TEST(StateRegistry, OneObjectPerType) {
  shell::StateRegistry states;
  EXPECT_EQ(states.try_state<PopoverState>(), nullptr);
  EXPECT_TRUE(states.manage_new<PopoverState>());
  PopoverState* first = &states.state<PopoverState>();
  EXPECT_FALSE(states.manage_new<PopoverState>()) << "a second registration keeps the first";
  EXPECT_EQ(&states.state<PopoverState>(), first);
}

}  // namespace
}  // namespace tessary::tray
