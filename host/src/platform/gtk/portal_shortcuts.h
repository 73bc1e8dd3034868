// The global shortcut through org.freedesktop.portal.GlobalShortcuts on the
// session bus (version 1): a session with our one shortcut, the portal's
// Request/Response answers, and its Activated signal.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>

#include "away/global_shortcut.h"

namespace tessary::platform::gtk {

class PortalShortcuts final : public away::ShortcutPortal {
 public:
  // `description` is shown by the desktop beside the keys; `on_activated`
  // runs on each press of our shortcut in our session, `on_lost` when the
  // portal ends that session on its own.
  PortalShortcuts(std::string description, std::function<void()> on_activated,
                  std::function<void()> on_lost);
  ~PortalShortcuts() override;
  PortalShortcuts(const PortalShortcuts&) = delete;
  PortalShortcuts& operator=(const PortalShortcuts&) = delete;

  // Asks the portal for the interface's version; `done(offered)` once, on the main thread.
  void probe(std::function<void(bool)> done);
  void bind(const std::string& trigger, std::function<void(Status)> done) override;
  void close() override;

  // How long the portal has to answer a request, the call and its Response
  // together (binding's may wait on the user answering the desktop's
  // dialog). Past that the binding fails as on a refusal. The test build
  // shortens them.
  struct Timeouts {
    std::chrono::milliseconds answer{5000};
    std::chrono::milliseconds binding{60000};
  };
  static Timeouts& timeouts();

 private:
  // Calls `method` with `parameters` (which carry `token` as their handle_token)
  // and hands the Request's Response to `on_response`, or fails the binding
  // when none came within `answer_within`.
  void request(const char* method, const std::string& token, GVariant* parameters,
               std::chrono::milliseconds answer_within, std::function<void(guint32, GVariant*)> on_response);
  static gboolean on_response_timeout(gpointer self);
  void create_session();
  void bind_shortcut();
  void finish(Status status);
  void forget_request();
  struct PendingCall;
  static void on_signal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
                        const gchar* signal, GVariant* parameters, gpointer self);

  std::string description_;
  std::function<void()> on_activated_;
  std::function<void()> on_lost_;
  GDBusConnection* bus_ = nullptr;
  // Calls of the binding under way; close() cancels them. The probe has its own.
  GCancellable* cancellable_ = nullptr;
  GCancellable* probe_cancellable_ = nullptr;
  guint activated_subscription_ = 0;
  guint closed_subscription_ = 0;
  // The pending Request's Response subscription and path.
  guint response_subscription_ = 0;
  guint response_timer_ = 0;
  std::chrono::milliseconds answer_within_{0};
  std::string request_path_;
  std::function<void(guint32, GVariant*)> on_response_;
  std::string trigger_;
  std::string session_path_;
  std::function<void(Status)> done_;
  bool bound_ = false;
};

}  // namespace tessary::platform::gtk
