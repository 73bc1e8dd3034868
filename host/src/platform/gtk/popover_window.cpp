#include "platform/gtk/popover_window.h"

#include <algorithm>
#include <array>

#include "platform/gtk/gtk_log.h"
#include "platform/gtk/layer_shell.h"
#include "platform/gtk/web_context.h"
#include "platform/gtk/x11_display.h"
#include "platform/gtk/x11_time.h"
#include "tray/popover_frame.h"

namespace tessary::platform::gtk {
namespace {

constexpr const char* kMessageHandler = "tessary";

// Timers and animations keep their full rate while the popover is hidden.
void keep_hidden_page_running(WebKitSettings* settings) {
  constexpr std::array<const char*, 2> kFeatures = {"HiddenPageDOMTimerThrottling",
                                                    "HiddenPageCSSAnimationSuspension"};
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (const char* wanted : kFeatures) {
    bool found = false;
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      if (g_strcmp0(webkit_feature_get_identifier(feature), wanted) == 0) {
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
        found = true;
      }
    }
    if (!found) log(LogLevel::Warn, "window", std::string("WebKit lacks the feature ") + wanted);
  }
  webkit_feature_list_unref(features);
}

bool is_external_link_scheme(const char* uri) {
  GCharPtr scheme(g_uri_parse_scheme(uri));
  if (!scheme) return false;
  const std::string text = scheme.get();
  return text == "http" || text == "https" || text == "mailto" || text == "tel";
}

// WebKitGTK zooms its pages by the screen's font resolution over 96 (Xft.dpi
// times GDK_DPI_SCALE): GDK_DPI_SCALE 0.5 over an Xft.dpi of 96 gave
// half-size pages, XFCE's Xft/DPI 192 double-size ones. GDK's window scale
// already makes a CSS pixel a logical pixel, so the zoom takes the font
// resolution back out.
void undo_font_resolution_zoom(WebKitWebView* view) {
  const double resolution = gdk_screen_get_resolution(gtk_widget_get_screen(GTK_WIDGET(view)));
  webkit_web_view_set_zoom_level(view, resolution > 0 ? 96.0 / resolution : 1.0);
}

void on_resolution_changed(GdkScreen*, GParamSpec*, gpointer view) {
  undo_font_resolution_zoom(WEBKIT_WEB_VIEW(view));
}

// The user cannot resize the popover: its size hints hold it at the size
// given. (A window GTK calls not resizable takes its content's natural size
// instead, and a page once laid out at the declared height keeps that as its
// natural height: such a window would never shrink to a shorter work area.)
void fix_size(GtkWindow* window, int width, int height) {
  gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
  GdkGeometry fixed{};
  fixed.min_width = fixed.max_width = width;
  fixed.min_height = fixed.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &fixed, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

GdkMonitor* monitor_at(GtkWidget* window, int x, int y) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  return monitor != nullptr ? monitor : gdk_display_get_primary_monitor(display);
}

}  // namespace

PopoverWindow::PopoverWindow(std::string label, std::shared_ptr<PageHooks> hooks)
    : label_(std::move(label)), hooks_(std::move(hooks)) {}

PopoverWindow::~PopoverWindow() {
  *alive_ = false;
  if (content_manager_) {
    g_signal_handlers_disconnect_by_data(content_manager_.get(), this);
  }
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(web_view_, this);
    gtk_widget_destroy(window_);
  }
}

Result<std::shared_ptr<PopoverWindow>> PopoverWindow::create(const WindowDeclaration& declaration,
                                                             WebKitWebContext* context,
                                                             const std::string& bridge_script,
                                                             std::shared_ptr<PageHooks> hooks) {
  std::shared_ptr<PopoverWindow> popover(new PopoverWindow(declaration.label, std::move(hooks)));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) return make_error("couldn't create the window " + declaration.label);
  popover->window_ = window;
  popover->declared_size_ = PhysicalSize{static_cast<std::uint32_t>(std::max(1, declaration.width)),
                                         static_cast<std::uint32_t>(std::max(1, declaration.height))};
  GtkWindow* gtk_win = GTK_WINDOW(window);
  gtk_window_set_title(gtk_win, declaration.title.c_str());
  gtk_window_set_decorated(gtk_win, FALSE);
  gtk_window_set_default_size(gtk_win, declaration.width, declaration.height);
  fix_size(gtk_win, declaration.width, declaration.height);
  gtk_window_set_keep_above(gtk_win, declaration.always_on_top ? TRUE : FALSE);
  popover->keep_above_ = declaration.always_on_top;
  gtk_window_set_skip_taskbar_hint(gtk_win, TRUE);
  gtk_window_set_skip_pager_hint(gtk_win, TRUE);
  gtk_window_set_type_hint(gtk_win, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_role(gtk_win, declaration.label.c_str());
  // Transparent: the page paints its own rounded panel; without a compositor
  // the corners come out dark, which is acceptable.
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
    gtk_widget_set_visual(window, visual);
  }
  gtk_widget_set_app_paintable(window, TRUE);

  // The bridge: injected at document start, top frame only, on our own pages.
  popover->content_manager_.reset(webkit_user_content_manager_new());
  WebKitUserContentManager* manager = popover->content_manager_.get();
  const std::string allow = std::string(kPrivateOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect(manager, "script-message-with-reply-received::tessary",
                   G_CALLBACK(&PopoverWindow::on_message), popover.get());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          manager, kMessageHandler, nullptr)) {
    return make_error("couldn't register the page bridge of the window " + declaration.label);
  }

  // Never composited on the GPU: the popover is a small, mostly still page,
  // and GL compositing costs tens of megabytes and a slow first load.
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "hardware-acceleration-policy",
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, "enable-webgl", FALSE, nullptr);
  keep_hidden_page_running(settings);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", manager, "settings", settings,
                                            nullptr));
  g_object_unref(settings);
  popover->web_view_ = WEBKIT_WEB_VIEW(view);
  const GdkRGBA transparent = {0, 0, 0, 0};
  webkit_web_view_set_background_color(popover->web_view_, &transparent);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  undo_font_resolution_zoom(popover->web_view_);
  g_signal_connect_object(gtk_widget_get_screen(view), "notify::resolution", G_CALLBACK(on_resolution_changed),
                          view, GConnectFlags(0));

  g_signal_connect(view, "load-changed", G_CALLBACK(&PopoverWindow::on_load_changed), popover.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(&PopoverWindow::on_focus_out),
                   popover.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(&PopoverWindow::on_focus_in),
                   popover.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(&PopoverWindow::on_delete), popover.get());
  g_signal_connect(view, "decide-policy", G_CALLBACK(&PopoverWindow::on_decide_policy),
                   popover.get());
  g_signal_connect(view, "context-menu", G_CALLBACK(&PopoverWindow::on_context_menu),
                   popover.get());
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(&PopoverWindow::on_web_process_terminated), popover.get());

  prepare_layer_shell(gtk_win);
  // Realised but not mapped: it exists (with its X window) and stays hidden.
  gtk_widget_realize(window);
  const std::string page = std::string(kPrivateOrigin) + "/" + declaration.page;
  webkit_web_view_load_uri(popover->web_view_, page.c_str());
  return popover;
}

Result<bool> PopoverWindow::is_visible() { return gtk_widget_get_visible(window_) != FALSE; }

Status PopoverWindow::show() {
  gtk_widget_show(window_);
  // A window manager may place a re-mapped window where it was last; asking
  // again once mapped puts it where it was asked to be.
  if (requested_position_) {
    gtk_window_move(GTK_WINDOW(window_), requested_position_->x, requested_position_->y);
  }
  return {};
}

Status PopoverWindow::hide() {
  gtk_widget_hide(window_);
  return {};
}

Status PopoverWindow::set_focus() {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (gdk_window == nullptr) return make_error("the window has no native surface");
  // A current server timestamp, so the window manager's focus-stealing
  // prevention treats this as the user's own request (it follows a click).
  gtk_window_present_with_time(GTK_WINDOW(window_), server_time(gdk_window));
  return {};
}

Result<PhysicalSize> PopoverWindow::outer_size() {
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  if (width <= 0 || height <= 0) return make_error("the window has no size");
  return PhysicalSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

Result<bool> PopoverWindow::is_on_monitor() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  if (gdk_display_get_n_monitors(display) == 0) return false;
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  return gdk_window == nullptr || gdk_display_get_monitor_at_window(display, gdk_window) != nullptr;
}

Status PopoverWindow::set_position(PhysicalPosition position) {
  if (is_layer_window(GTK_WINDOW(window_))) {
    place_on_layer(position);
    return {};
  }
  int x = position.x;
  int y = position.y;
  // Keep the popover clear of panels and on its monitor: inside the work
  // area of the monitor that holds the requested corner, shorter than
  // declared where that area is (the page scrolls inside).
  if (GdkMonitor* monitor = monitor_at(window_, x, y)) {
    const GdkRectangle area = monitor_work_area(monitor);
    const tray::PopoverFrame frame =
        tray::fit_popover(position, declared_size_, TrayRect{double(area.x), double(area.y), double(area.width),
                                                              double(area.height)});
    x = frame.position.x;
    y = frame.position.y;
    resize(frame.size);
  }
  requested_position_ = PhysicalPosition{x, y};
  gtk_window_move(GTK_WINDOW(window_), x, y);
  if (GdkWindow* gdk_window = gtk_widget_get_window(window_);
      gdk_window != nullptr && !gtk_widget_get_visible(window_)) {
    gdk_window_move(gdk_window, x, y);
  }
  return {};
}

void PopoverWindow::place_on_layer(PhysicalPosition position) {
  GdkMonitor* monitor = monitor_at(window_, position.x, position.y);
  if (monitor == nullptr) return;
  GdkRectangle output;
  gdk_monitor_get_geometry(monitor, &output);
  // The free area is the whole output unless panels the compositor leaves
  // out of its layout (Plasma's on KWin) are known: then it hangs from their
  // edge. Bars the compositor does lay out (layer surfaces, as on sway) it
  // keeps the surface clear of by itself; the height they leave is measured.
  const GdkRectangle free = monitor_work_area(monitor);
  const bool bottom = position.y - output.y > output.height / 2;
  const int edge = bottom ? (output.y + output.height) - (free.y + free.height) : free.y - output.y;
  const int room = std::min(free_height(monitor).value_or(output.height), free.height);
  const tray::PopoverFrame frame = tray::fit_popover(
      position, declared_size_, TrayRect{double(output.x), double(output.y), double(output.width), double(room)});
  resize(frame.size);
  // A layer surface is placed in its output's own coordinates.
  anchor_on_layer(GTK_WINDOW(window_), monitor, frame.position.x - output.x, bottom, edge);
}

void PopoverWindow::resize(PhysicalSize size) {
  const int width = static_cast<int>(size.width);
  const int height = static_cast<int>(size.height);
  int current_width = 0;
  int current_height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &current_width, &current_height);
  if (current_width == width && current_height == height) return;
  fix_size(GTK_WINDOW(window_), width, height);
  gtk_window_resize(GTK_WINDOW(window_), width, height);
}

void PopoverWindow::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(web_view_, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

gboolean PopoverWindow::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* popover = static_cast<PopoverWindow*>(self);
  if (popover->menu_open_ || !popover->hooks_->on_window_event) return FALSE;
  popover->hooks_->on_window_event(*popover, WindowEvent{WindowEvent::Kind::FocusLost});
  return FALSE;
}

gboolean PopoverWindow::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* popover = static_cast<PopoverWindow*>(self);
  if (popover->hooks_->on_window_event) {
    popover->hooks_->on_window_event(*popover, WindowEvent{WindowEvent::Kind::FocusGained});
  }
  return FALSE;
}

gboolean PopoverWindow::on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  // The window lives until the process ends: a close request only hides it.
  gtk_widget_hide(widget);
  return TRUE;
}

gboolean PopoverWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
  auto* popover = static_cast<PopoverWindow*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's default handling
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
      is_private_page(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else stays out of the popover; a link the user clicked goes to
  // the default application instead.
  webkit_policy_decision_ignore(decision);
  if (uri != nullptr && webkit_navigation_action_is_user_gesture(action) &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      is_external_link_scheme(uri) && popover->hooks_->open_link) {
    popover->hooks_->open_link(uri);
  } else if (uri != nullptr) {
    log(LogLevel::Warn, "window", std::string("refused navigation to ") + uri);
  }
  return TRUE;
}

void PopoverWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document brings a new bridge with a key of its own.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<PopoverWindow*>(self)->frame_key_.reset();
}

gboolean PopoverWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                                   WebKitScriptMessageReply* reply, gpointer self) {
  auto* popover = static_cast<PopoverWindow*>(self);
  PageCall call;
  call.window_label = popover->label_;
  const char* uri = webkit_web_view_get_uri(popover->web_view_);
  call.from_local_page = uri != nullptr && is_private_page(uri);
  // [key, message]: the top frame's bridge announces its key first on each
  // page; messages from any other frame lack it and are refused.
  std::optional<std::string> key;
  if (jsc_value_is_array(value)) {
    GObjectPtr<JSCValue> first(jsc_value_object_get_property_at_index(value, 0));
    GObjectPtr<JSCValue> second(jsc_value_object_get_property_at_index(value, 1));
    if (first && second && jsc_value_is_string(first.get()) && jsc_value_is_string(second.get())) {
      GCharPtr key_text(jsc_value_to_string(first.get()));
      GCharPtr text(jsc_value_to_string(second.get()));
      key = key_text.get();
      call.message = text.get();
    }
  }
  const bool announcing = key && !popover->frame_key_ && key->size() == 32 && call.message.empty();
  if (announcing) popover->frame_key_ = key;
  const bool from_main_frame = key && popover->frame_key_ && *key == *popover->frame_key_;
  JSCContext* js_context = jsc_value_get_context(value);
  g_object_ref(js_context);
  webkit_script_message_reply_ref(reply);
  auto answered = std::make_shared<bool>(false);
  ReplyFn respond = [js_context, reply, answered](std::string reply_json) {
    if (*answered) return;
    *answered = true;
    GObjectPtr<JSCValue> result(jsc_value_new_string(js_context, reply_json.c_str()));
    webkit_script_message_reply_return_value(reply, result.get());
    webkit_script_message_reply_unref(reply);
    g_object_unref(js_context);
  };
  if (!from_main_frame) {
    respond(R"({"err":"calls are accepted only from the main frame of the window"})");
  } else if (announcing) {
    respond(R"({"ok":null})");
  } else if (popover->hooks_->on_call) {
    popover->hooks_->on_call(std::move(call), respond);
  } else {
    respond(R"({"err":"the host does not take calls"})");
  }
  return TRUE;
}

gboolean PopoverWindow::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                        WebKitHitTestResult* hit, gpointer) {
  // The engine's own menu (reload, back, inspect) is no part of the popover;
  // text fields keep their editing menu.
  return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
}

void PopoverWindow::on_web_process_terminated(WebKitWebView* view,
                                              WebKitWebProcessTerminationReason reason,
                                              gpointer) {
  log(LogLevel::Error, "window",
      std::string("the page's web process ended (") +
          (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or ended") +
          "); reloading");
  webkit_web_view_reload(view);
}

}  // namespace tessary::platform::gtk
