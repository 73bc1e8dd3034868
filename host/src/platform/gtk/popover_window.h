// The popover: an undecorated, transparent, always-on-top GtkWindow holding a
// WebKitWebView that shows the page of the private scheme and carries the
// page bridge (injected script + script message handler with reply).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/gtk/glib_util.h"
#include "platform/gtk/page_hooks.h"
#include "platform/platform.h"

namespace tessary::platform::gtk {

struct WindowDeclaration {
  std::string label;  // "main"
  std::string title;
  std::string page;   // path under the private origin, e.g. "index.html"
  int width = 0;
  int height = 0;
  bool always_on_top = true;
};

class PopoverWindow final : public Window {
 public:
  // Created hidden; the page starts loading at once.
  static Result<std::shared_ptr<PopoverWindow>> create(const WindowDeclaration& declaration,
                                                       WebKitWebContext* context,
                                                       const std::string& bridge_script,
                                                       std::shared_ptr<PageHooks> hooks);
  ~PopoverWindow() override;
  PopoverWindow(const PopoverWindow&) = delete;
  PopoverWindow& operator=(const PopoverWindow&) = delete;

  std::string label() const override { return label_; }
  Result<bool> is_visible() override;
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Result<PhysicalSize> outer_size() override;
  Result<bool> is_on_monitor() override;
  Status set_position(PhysicalPosition position) override;

  // Runs a script in the page's top frame; the result is dropped.
  void evaluate(const std::string& script);
  // Focus loss is not reported while our own context menu holds the focus.
  void set_menu_open(bool open) { menu_open_ = open; }
  // As declared; the window manager reports it only while the window is mapped.
  bool keep_above() const { return keep_above_; }
  GtkWidget* widget() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }

 private:
  PopoverWindow(std::string label, std::shared_ptr<PageHooks> hooks);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                   WebKitPolicyDecisionType, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult* hit, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self);
  void resize(PhysicalSize size);
  // As a layer surface, on the output that holds `position`.
  void place_on_layer(PhysicalPosition position);

  std::string label_;
  std::shared_ptr<PageHooks> hooks_;
  GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list; destroyed in the destructor
  WebKitWebView* web_view_ = nullptr;
  GObjectPtr<WebKitUserContentManager> content_manager_;
  bool menu_open_ = false;
  std::optional<std::string> frame_key_;  // announced by the current page's top frame
  bool keep_above_ = false;
  std::optional<PhysicalPosition> requested_position_;  // the last placement asked for
  PhysicalSize declared_size_;  // what the page is laid out for, where the work area has room
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tessary::platform::gtk
