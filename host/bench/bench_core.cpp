// Core benchmarks. Every figure is a ratio against a floor measured in the
// same run on the same machine, so the numbers travel between machines:
//  - title delay: how late after each half-second boundary the ticker hands a
//    title to the item, against a bare loop that only sleeps to the same instant;
//  - CPU per tick: thread CPU time of one ticker tick (clock, state copy, text,
//    apply), against the bare loop's wake-up;
//  - serving: one request of each embedded file (lookup, Brotli, CSP), against
//    copying the same uncompressed bytes;
//  - bridge: one set_tray_timer call (parse, ACL, read, reply), against parsing
//    the same message text alone.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/command_bridge.h"
#include "bridge/permissions.h"
#include "commands/host_commands.h"
#include "config/bundle.h"
#include "page/assets.h"
#include "tray/tray_timer.h"

using namespace tessary;
using Clock = std::chrono::system_clock;

namespace {

double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double ms_past_half_second(Clock::time_point t) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  return static_cast<double>(us % 500'000) / 1000.0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() * 95 / 100];
}

void row(const char* name, const std::vector<double>& ours, const std::vector<double>& floor,
         const char* unit) {
  std::printf("%-26s %10.3f %10.3f %10.3f %10.3f %8.2fx  (%s)\n", name, median(ours), p95(ours),
              median(floor), p95(floor), median(ours) / std::max(median(floor), 1e-9), unit);
}

// Benchmarks a function `n` times; microseconds per call.
template <class F>
std::vector<double> timed(int n, F f) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    out.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int ticks = argc > 1 ? std::atoi(argv[1]) : 20;
  std::printf("%-26s %10s %10s %10s %10s %9s\n", "figure", "median", "p95", "floor med", "floor p95", "ratio");

  // Ticker with a running timer: the blinking separator makes every tick apply.
  tray_timer::TrayTimerState state;
  state.set(tray_timer::TrayTimer{tray_timer::wall_clock_ms(Clock::now()) - 3'900'000, {}, 0});
  std::vector<double> delays, cpu;
  double tick_start_cpu = 0;
  // The main loop reduced to its one timer: sleep to the scheduled tick, run it.
  std::chrono::milliseconds next_delay{0};
  std::function<void()> next_tick;
  tray_timer::TickerEnv env{
      [] { return Clock::now(); },
      [&](std::chrono::milliseconds delay, std::function<void()> task) {
        next_delay = delay;
        next_tick = std::move(task);
      },
      [&](const std::optional<std::string>&) {
        delays.push_back(ms_past_half_second(Clock::now()));
        return tray_timer::TitleOutcome{};
      }};
  tray_timer::TrayTitleTicker ticker(state, env);
  const auto run_next = [&] {
    std::this_thread::sleep_for(next_delay);
    tick_start_cpu = thread_cpu_us();
    std::exchange(next_tick, nullptr)();
    cpu.push_back(thread_cpu_us() - tick_start_cpu);
  };
  ticker.wake();
  run_next();  // align to the half-second grid
  delays.clear();
  cpu.clear();
  for (int i = 0; i < ticks; ++i) run_next();
  std::vector<double> floor_delays, floor_cpu;
  std::this_thread::sleep_for(tray_timer::sleep_until_next_tick(Clock::now()));
  for (int i = 0; i < ticks; ++i) {
    const double before = thread_cpu_us();
    floor_delays.push_back(ms_past_half_second(Clock::now()));
    std::this_thread::sleep_for(tray_timer::sleep_until_next_tick(Clock::now()));
    floor_cpu.push_back(thread_cpu_us() - before);
  }
  row("title delay", delays, floor_delays, "ms after the half second");
  row("cpu per tick", cpu, floor_cpu, "us thread CPU");

  // Serving each embedded file.
  const auto& bundle = config::embedded_bundle();
  std::vector<std::string> plain;
  for (const auto& asset : bundle.assets) {
    plain.push_back(shell::serve_asset(bundle, "/" + std::string(asset.path)).value().body);
  }
  auto serve = timed(200, [&] {
    for (const auto& asset : bundle.assets) (void)shell::serve_asset(bundle, "/" + std::string(asset.path));
  });
  auto copy = timed(200, [&] {
    for (const auto& body : plain) {
      std::string duplicate = body;
      asm volatile("" : : "r"(duplicate.data()) : "memory");
    }
  });
  row("serve all page files", serve, copy, "us per round");

  // One set_tray_timer call through the bridge.
  struct NoDesktop : platform::Platform {
    std::shared_ptr<platform::Window> window(std::string_view) override { return nullptr; }
    std::shared_ptr<platform::TrayItem> tray_item(std::string_view) override { return nullptr; }
    Result<std::shared_ptr<platform::TrayItem>> create_tray_item(platform::TrayItemOptions) override {
      return Error{"none"};
    }
    Status run_on_main_thread(std::function<Status()> task) override { return task(); }
    void run_later(std::chrono::milliseconds, std::function<void()>) override {}
    void emit_event(std::string_view, std::string_view, std::string_view) override {}
    Status request_exit(int) override { return {}; }
    Status request_restart() override { return {}; }
    Status open_url(std::string_view) override { return {}; }
    void popup_menu(std::string_view, std::vector<platform::MenuItem>,
                    std::function<void(platform::MenuChoice)>) override {}
  } desktop;
  shell::StateRegistry states;
  states.manage_new<tray_timer::TrayTimerState>();
  facilities::Positioner positioner;
  tray::TrayContext tray{desktop, states, positioner};
  shell::HostCommandContext commands{tray};
  shell::CommandBridge bridge{shell::host_permission_set()};
  shell::register_host_commands(bridge, commands);
  const std::string message =
      R"({"cmd":"set_tray_timer","args":{"timer":{"startedAtMs":1741390209900,"pausedAtMs":null,"pausedSeconds":125}}})";
  std::size_t replies = 0;
  auto call = timed(20000, [&] {
    bridge.handle({"main", true}, message, [&](std::string reply) { replies += reply.size(); });
  });
  std::size_t parsed_keys = 0;
  auto parse = timed(20000, [&] { parsed_keys += nlohmann::json::parse(message).size(); });
  row("bridge set_tray_timer", call, parse, "us per call");
  return replies > 0 && parsed_keys > 0 ? 0 : 1;
}
