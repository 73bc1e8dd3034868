// Linked only into the test build (tessary-vodivuved-test-hooks): shortens the
// portal's time limits, lets $TESSARY_TEST_MINUTE_MS shorten the minute the
// idle setting counts in, and runs the page scripts that the desktop tests drop
// into $TESSARY_TEST_PAGE_SCRIPTS,
// as async functions in the popover's page, so the tests drive the page bridge
// the way the page does. "<name>.js" is answered by "<name>.result" (the
// function's value as JSON) or "<name>.error"; "<name>.taken" marks a script
// as run.
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/application.h"
#include "away/away_tracker.h"
#include "platform/gtk/portal_shortcuts.h"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;

struct ScriptRunner {
  fs::path folder;
  WebKitWebView* view = nullptr;
  std::set<std::string> started;
  bool loaded = false;  // scripts wait for the page's first complete load
};

void write_answer(const fs::path& path, const std::string& text) {
  const fs::path partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary);
    out << text;
  }
  fs::rename(partial, path);
}

void run_script(ScriptRunner& runner, const fs::path& script) {
  std::ifstream in(script, std::ios::binary);
  std::stringstream body;
  body << in.rdbuf();
  const std::string text = body.str();
  auto* target = new fs::path(script);
  webkit_web_view_call_async_javascript_function(
      runner.view, text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr, nullptr,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<fs::path> path(static_cast<fs::path*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        fs::path answer = *path;
        if (value == nullptr) {
          write_answer(answer.replace_extension(".error"), error != nullptr ? error->message : "failed");
          if (error != nullptr) g_error_free(error);
          return;
        }
        char* json = jsc_value_to_json(value, 0);
        write_answer(answer.replace_extension(".result"), json != nullptr ? json : "null");
        g_free(json);
        g_object_unref(value);
      },
      target);
}

gboolean poll_scripts(gpointer data) {
  auto* runner = static_cast<ScriptRunner*>(data);
  if (!runner->loaded) return G_SOURCE_CONTINUE;
  std::error_code error;
  std::set<fs::path> found;
  for (const auto& entry : fs::directory_iterator(runner->folder, error)) {
    if (entry.path().extension() == ".js") found.insert(entry.path());
  }
  for (const fs::path& script : found) {
    if (!runner->started.insert(script.filename().string()).second) continue;
    // A restarted program watches the same folder: each script runs once, in
    // whichever process took it first.
    fs::path taken = script;
    taken.replace_extension(".taken");
    if (fs::exists(taken, error)) continue;
    write_answer(taken, "");
    run_script(*runner, script);
  }
  return G_SOURCE_CONTINUE;
}

// The idle tests' minute, in milliseconds: a positive whole number, or the real minute.
void shorten_minute() {
  const char* text = std::getenv("TESSARY_TEST_MINUTE_MS");
  if (text == nullptr) return;
  long long ms = 0;
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, ms);
  if (error != std::errc() || stop != end || ms <= 0) {
    g_printerr("TESSARY_TEST_MINUTE_MS=%s is not a positive number of milliseconds\n", text);
    std::exit(2);
  }
  away::set_minute_length(std::chrono::milliseconds(ms));
}

const bool registered = [] {
  // The desktop tests play portals that never answer: they need not wait a minute.
  platform::gtk::PortalShortcuts::timeouts() = {std::chrono::milliseconds(2000), std::chrono::milliseconds(3000)};
  shorten_minute();
  Application::test_hook() = [](platform::gtk::GtkPlatform& platform) {
    const char* folder = std::getenv("TESSARY_TEST_PAGE_SCRIPTS");
    auto window = platform.popover_window("main");
    if (folder == nullptr || !window) return;
    auto* runner = new ScriptRunner{folder, window->web_view(), {}};
    g_signal_connect(window->web_view(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_FINISHED) static_cast<ScriptRunner*>(data)->loaded = true;
                     }),
                     runner);
    g_timeout_add(100, &poll_scripts, runner);
  };
  return true;
}();

}  // namespace
}  // namespace tessary::app
