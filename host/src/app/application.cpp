/*
 * Runs the desktop host: run picks a display backend, creates a command-line-handling
 * GtkApplication and gives control to GLib's loop, whose startup signal calls start to build the
 * platform, tray, command bridge, events, deep links, updater and away features in a fixed order.
 * The page hooks lead the web view back into these parts: asset requests go to serve_asset, page
 * calls to the bridge, link openings through the opener scope check and window events to the tray.
 * on_command_line handles each launch, including those forwarded from a second copy. on_shutdown
 * tells the platform the loop ended, so run can restart or return the platform's exit code.
 */
#include "app/application.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/host_setup.h"
#include "away/autostart.h"
#include "commands/updater_operations.h"
#include "page/assets.h"
#include "platform/gtk/bridge_script.h"
#include "platform/gtk/gtk_log.h"
#include "platform/gtk/gtk_operations.h"
#include "platform/gtk/layer_shell.h"
#include "system/display_backend.h"
#include "system/log.h"
#include "tray/tray_menu.h"
#include "update/update_install.h"

namespace tessary::app {
namespace {

namespace gtk = platform::gtk;
namespace fs = std::filesystem;

// Looked up as an SVG under hicolor/scalable/apps; start gives it to the platform as the icon name
// only when that file was found.
constexpr const char* kSymbolicIcon = "tessary-vodivuved-symbolic";
constexpr int kPopoverWidth = 360;
constexpr int kPopoverHeight = 540;

// The install folder keeps its icons in share/icons beside bin/; a build tree
// keeps them in share/icons beside the executable.
std::string find_icon_theme_path() {
  std::error_code error;
  // Resolves the running binary's path; if it can't be read, the result is empty and start leaves
  // the icon name unset.
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const fs::path dir = exe.parent_path();
  // The executable's own folder is tried before its parent, and the first match wins:
  // /opt/x/bin/prog checks /opt/x/bin/share/icons, then /opt/x/share/icons.
  for (const fs::path& candidate : {dir / "share" / "icons", dir.parent_path() / "share" / "icons"}) {
    if (fs::exists(candidate / "hicolor" / "scalable" / "apps" / (std::string(kSymbolicIcon) + ".svg"),
                   error)) {
      return candidate.string();
    }
  }
  return {};
}

std::string xdg_dir(const char* variable, const char* fallback_under_home) {
  const char* value = std::getenv(variable);
  // Unset, empty or relative values fall back under the home folder, so XDG_CACHE_HOME=cache gives
  // HOME/.cache.
  if (value != nullptr && value[0] == '/') return value;
  return std::string(g_get_home_dir()) + "/" + fallback_under_home;
}

log::Level to_level(gtk::LogLevel level) {
  switch (level) {
    case gtk::LogLevel::Error: return log::Level::Error;
    case gtk::LogLevel::Warn: return log::Level::Warn;
    case gtk::LogLevel::Info: return log::Level::Info;
    case gtk::LogLevel::Debug: return log::Level::Debug;
  }
  // Fallback for a value outside the four named levels.
  return log::Level::Info;
}

gtk::SchemeReply scheme_reply(const config::Bundle& bundle, std::string_view path) {
  gtk::SchemeReply reply;
  auto served = shell::serve_asset(bundle, path);
  // A failed lookup is logged and answered as a 404 with the error text as a plain-text body.
  if (!served) {
    log::error("tessary_vodivuved_desktop_lib::shell::assets", served.error());
    reply.status = 404;
    reply.content_type = "text/plain";
    reply.body = served.error();
    return reply;
  }
  reply.content_type = std::move(served.value().content_type);
  reply.body = std::move(served.value().body);
  // The header is added only when the asset carries a policy; it is a separate member, so the
  // moves above leave it intact.
  if (served.value().content_security_policy) {
    reply.headers.emplace_back("Content-Security-Policy", *served.value().content_security_policy);
  }
  return reply;
}

}  // namespace

// std::_Exit skips destructors and atexit handlers, so every output stream is flushed first with
// fflush(nullptr).
[[noreturn]] void fatal(const std::string& message) {
  log::error("tessary_vodivuved", message);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  std::_Exit(EXIT_FAILURE);
}

Application::TestHook& Application::test_hook() {
  // A function-local static, so there is one hook per process; it stays empty unless a test sets
  // it.
  static TestHook hook;
  return hook;
}

Application::Application(const config::Bundle& bundle) : bundle_(bundle) {}

int Application::run(int argc, char** argv) {
  // GDK reads the allowed backends when it opens a display, so this must run before the
  // application is created and run.
  switch (facilities::choose_display_backend(facilities::process_env(), gtk::wayland_compositor_offers)) {
    case facilities::DisplayBackend::PreferX11:
      // Only this process: programs it opens keep the session's own choice.
      gdk_set_allowed_backends("x11,*");
      break;
    case facilities::DisplayBackend::WaylandLayerShell:
      gtk::enable_layer_shell(true);
      break;
    case facilities::DisplayBackend::AsGiven:
      break;
  }
  for (int i = 1; i < argc; ++i) {
    // The argument may appear anywhere; a match marks a login start, which start passes to the
    // platform setup.
    if (argv[i] == away::kAutostartArgument) started_at_login_ = true;
  }
  const std::string app_id(bundle_.app_identifier);
  // With this flag every launch, local or forwarded from a second copy, reaches on_command_line
  // instead of activate.
  gtk_app_.reset(gtk_application_new(app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  if (!gtk_app_) fatal("couldn't create the application " + app_id);
  g_set_application_name(std::string(bundle_.product_name).c_str());
  g_signal_connect(gtk_app_.get(), "startup", G_CALLBACK(&Application::on_startup), this);
  g_signal_connect(gtk_app_.get(), "command-line", G_CALLBACK(&Application::on_command_line),
                   this);
  g_signal_connect(gtk_app_.get(), "shutdown", G_CALLBACK(&Application::on_shutdown), this);
  const int status = g_application_run(G_APPLICATION(gtk_app_.get()), argc, argv);
  // A null platform means start never ran here, as in a second launch that only forwards its
  // arguments, so GLib's status is returned as is.
  if (!platform_) return status;
  // A restart asked for during the run is carried out only after the loop has ended; if it fails,
  // the process exits with failure.
  if (Status started = platform_->start_again_if_requested(); !started) {
    log::error("tessary_vodivuved", started.error());
    return EXIT_FAILURE;
  }
  return platform_->exit_code();
}

void Application::on_startup(GApplication* application, gpointer self) {
  // No windows are needed to keep running: the menu-bar item is the program.
  g_application_hold(application);
  static_cast<Application*>(self)->start();
}

void Application::on_shutdown(GApplication*, gpointer self) {
  auto* app = static_cast<Application*>(self);
  // Guarded because shutdown can come without start having built the platform.
  if (app->platform_) app->platform_->mark_loop_ended();
}

int Application::on_command_line(GApplication*, GApplicationCommandLine* command_line,
                                 gpointer self) {
  auto* app = static_cast<Application*>(self);
  int argc = 0;
  // The array belongs to this handler and is freed with g_strfreev once the loop has copied what
  // it needs.
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  // Only URLs of our own scheme are taken; nothing else on the line is read.
  std::vector<std::string> urls;
  bool toggle_timer = false;
  bool at_login = false;
  for (int i = 1; i < argc; ++i) {
    // Flags of our own launches; the single-instance bus hands them over too.
    if (argv[i] == kToggleTimerArgument) toggle_timer = true;
    else if (argv[i] == away::kAutostartArgument) at_login = true;
    else urls.emplace_back(argv[i]);
  }
  g_strfreev(argv);
  // Each part is guarded because it exists only after start has run.
  if (app->deep_links_ && !urls.empty()) app->deep_links_->receive(urls);
  if (toggle_timer && app->away_) app->away_->toggle_timer();
  // Started again from the application menu while running: the user asks
  // for the program, which is its popover.
  const bool plain_launch = urls.empty() && !toggle_timer && !at_login;
  if (plain_launch && g_application_command_line_get_is_remote(command_line) && app->tray_) {
    if (Status shown = tray::show_popover_under_item(*app->tray_); !shown) {
      log::error(tray::kLogTarget, "couldn't show the popover: " + shown.error());
    }
  }
  return EXIT_SUCCESS;
}

void Application::start() {
  // Set first so that messages from the platform setup below already reach the program's log.
  gtk::set_log_sink([](gtk::LogLevel level, std::string_view target, std::string_view message) {
    log::logger().log(to_level(level), target, message);
  });

  const std::string app_id(bundle_.app_identifier);
  gtk::PlatformSetup setup;
  setup.app_id = app_id;
  setup.display_name = std::string(bundle_.product_name);
  setup.icon_theme_path = find_icon_theme_path();
  if (!setup.icon_theme_path.empty()) setup.icon_name = kSymbolicIcon;
  // With XDG_DATA_HOME unset and app id a.b, WebKit data goes to HOME/.local/share/a.b.
  setup.web.data_dir = xdg_dir("XDG_DATA_HOME", ".local/share") + "/" + app_id;
  setup.web.cache_dir = xdg_dir("XDG_CACHE_HOME", ".cache") + "/" + app_id;
  setup.bridge_script = std::string(gtk::bridge_script());
  setup.started_at_login = started_at_login_;

  // Shared with the platform while still empty; wire_page_hooks fills it before setup_host and
  // window creation.
  hooks_ = std::make_shared<gtk::PageHooks>();
  platform_ = std::make_unique<gtk::GtkPlatform>(G_APPLICATION(gtk_app_.get()), std::move(setup),
                                                 hooks_);
  // The order follows the references: tray and events need the platform, deep links need events,
  // services need all of these, and commands need the tray.
  tray_ = std::make_unique<tray::TrayContext>(tray::TrayContext{*platform_, states_, positioner_});
  bridge_ = std::make_unique<shell::CommandBridge>(shell::host_permission_set());
  events_ = std::make_unique<shell::EventHub>(*platform_);
  // Tray timer actions go to the popover window only, as a JSON object with an action field.
  tray_->on_timer_action = [this](std::string_view action) {
    events_->emit_to(tray::kPopoverLabel, tray::kTimerActionEvent,
                     shell::Json{{"action", std::string(action)}}.dump());
  };
  deep_links_ =
      std::make_unique<facilities::DeepLinks>(*events_, std::string(bundle_.url_scheme));
  services_ = std::make_unique<shell::CoreServices>(
      shell::CoreServices{bundle_, *platform_, *events_, *deep_links_, positioner_});
  commands_ = std::make_unique<shell::HostCommandContext>(shell::HostCommandContext{*tray_});
  commands_->app_identifier = std::string(bundle_.app_identifier);
  // Flushes and ends at once, without leaving the loop or running any destructors.
  commands_->force_exit = [](int code) {
    std::fflush(nullptr);
    std::_Exit(code);
  };
  shell::register_host_commands(*bridge_, *commands_);
  shell::register_core_operations(*bridge_, *services_);
  gtk::register_platform_operations(*bridge_, *platform_, *events_, resources_);
  // Must come before register_updater_operations, which receives *updater_.
  create_updater();
  shell::register_updater_operations(*bridge_, *updater_, *platform_, *events_);
  wire_page_hooks();

  // The menu-bar item first, then the popover's web view. The web view is not
  // held back until the item's registration is answered: GNOME's AppIndicator
  // extension reads the item right after answering, and a loop then busy
  // starting WebKit makes it drop the item. The hook's error is already the
  // complete fatal message.
  if (Status done = setup_host(); !done) fatal(done.error());
  // The popover counts as hidden when it has no window or its visibility can't be read.
  away_ = std::make_unique<AwayFeatures>(G_APPLICATION(gtk_app_.get()), app_id,
                                         std::string(bundle_.product_name), *events_, states_,
                                         [this] {
                                           auto window = platform_->window(tray::kPopoverLabel);
                                           auto visible = window ? window->is_visible() : Result<bool>(false);
                                           return visible.ok() && visible.value();
                                         });
  // Called after setup_host, because start expects the tray timer state to exist.
  away_->start(*bridge_);
  create_windows_once();
}

void Application::create_windows_once() {
  // The flag is set before creating, so a second call does nothing even if the first is still
  // running; a failure is fatal anyway.
  if (windows_started_) return;
  windows_started_ = true;
  if (Status created = create_windows(); !created) {
    fatal("Failed to setup app: " + created.error());
  }
  if (auto& hook = test_hook()) hook(*platform_);
}

void Application::wire_page_hooks() {
  // bundle_ is a reference, so the bundle must outlive the Application and every page request.
  hooks_->serve = [this](std::string_view path) { return scheme_reply(bundle_, path); };
  hooks_->on_call = [this](gtk::PageCall call, gtk::ReplyFn reply) {
    bridge_->handle(shell::CallContext{call.window_label, call.from_local_page}, call.message,
                    std::move(reply));
  };
  hooks_->open_link = [this](std::string_view url) {
    // A refused URL is only logged; the page gets no reply.
    if (!shell::opener_scope_allows(url)) {
      log::warn(tray::kLogTarget, "refused to open " + std::string(url));
      return;
    }
    if (Status opened = platform_->open_url(url); !opened) {
      log::error(tray::kLogTarget, "couldn't open " + std::string(url) + ": " + opened.error());
    }
  };
  hooks_->on_window_event = [this](platform::Window& window, const platform::WindowEvent& event) {
    tray::on_popover_window_event(*tray_, window.label(), event);
  };
}

Status Application::create_windows() {
  gtk::WindowDeclaration popover;
  popover.label = std::string(tray::kPopoverLabel);
  popover.title = std::string(bundle_.product_name);
  popover.page = "index.html";
  popover.width = kPopoverWidth;
  popover.height = kPopoverHeight;
  popover.always_on_top = true;
  // The popover has a fixed 360 x 540 size and stays on top; any creation error is passed on to
  // the caller as the fatal message.
  auto created = platform_->create_window(popover);
  if (!created) return make_error(created.error());
  return {};
}

void Application::create_updater() {
  // Noted now, before any update can move the running file elsewhere.
  if (auto program = update::running_program_file()) {
    if (auto folder = update::install_folder_of(program.value())) {
      update::InstallOptions leftovers;
      leftovers.install_folder = folder.value();
      update::remove_install_leftovers(leftovers);
    }
  }
  update::UpdaterSettings settings;
  settings.endpoints = {std::string(bundle_.update_endpoint)};
  settings.public_key = std::string(bundle_.update_public_key);
  auto version = update::SemVer::parse(bundle_.version);
  // An unparseable bundle version makes updates impossible, so start-up ends here.
  if (!version) fatal("Failed to setup app: " + version.error());
  settings.current_version = version.value();
  settings.target = update::UpdateTarget::of_this_build();
  settings.user_agent = "tessary-vodivuved-updater/" + std::string(bundle_.version);
  // The folder replaced is the one this program runs from, found at install
  // time, so a build tree is refused with a clear message.
  auto installer = [](std::span<const std::uint8_t> archive) -> Status {
    auto program = update::running_program_file();
    if (!program) return make_error(program.error());
    auto folder = update::install_folder_of(program.value());
    if (!folder) return make_error(folder.error());
    update::InstallOptions options;
    options.install_folder = folder.value();
    options.program_name = program.value().filename().string();
    options.run_privileged = &gtk::run_with_administrator_rights;
    return update::install_release(archive, options);
  };
  // update_transport_ is declared before updater_, so it is destroyed after the updater that uses
  // it.
  updater_ = std::make_unique<update::Updater>(std::move(settings), update_transport_, installer,
                                               resources_);
}

Status Application::setup_host() {
  // No Dock icon here means no ordinary window: the popover skips the taskbar
  // and the application holds itself alive (see on_startup).
  shell::HostSetup setup{*tray_, std::string(bundle_.product_name),
                         shell::platform_ticker_spawner(*platform_)};
  return shell::setup_host(setup);
}

}  // namespace tessary::app
