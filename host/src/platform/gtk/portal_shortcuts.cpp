/*
 * Binds one global keyboard shortcut through the desktop portal's GlobalShortcuts interface on the
 * session bus and reports its activations. bind() runs a chain of steps: it subscribes to
 * Activated, then create_session() sends CreateSession, then bind_shortcut() sends BindShortcuts,
 * and finish() finally reports the outcome to the caller's callback. Each step goes through
 * request(), which listens for the Response signal at the request's object path and keeps a timer
 * that gives up on a silent portal. All signals arrive in on_signal(), which reads the shared
 * state (request_path_, session_path_, bound_) to tell answers, activations and session loss
 * apart. close() undoes every step and is run before each new binding and on destruction.
 */
#include "platform/gtk/portal_shortcuts.h"

#include <utility>

#include "platform/gtk/dbus_replies.h"
#include "platform/gtk/glib_util.h"
#include "platform/gtk/gtk_log.h"
#include "system/log.h"

namespace tessary::platform::gtk {
namespace {

// Request and session objects are created by the portal under kPortalPath, so the signal
// subscriptions below filter on paths built from it.
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsIface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestIface = "org.freedesktop.portal.Request";
constexpr const char* kSessionIface = "org.freedesktop.portal.Session";
// A portal may be started by the bus on first use; past this it counts as absent.
constexpr int kProbeTimeoutMs = 10000;

// Tokens name the request and session objects; unique and not guessable.
std::string new_token() {
  // Only letters, digits and underscores appear in the token, as an object path element requires:
  // random values 7 and 9 give "tessary7_9".
  return "tessary" + std::to_string(g_random_int()) + "_" + std::to_string(g_random_int());
}

// The sender part of the portal's object paths: ":1.42" -> "1_42".
std::string sender_element(GDBusConnection* bus) {
  // The + 1 skips the leading colon of the unique name; a connection without a unique name yields
  // an empty string.
  std::string name = g_dbus_connection_get_unique_name(bus) != nullptr
                         ? g_dbus_connection_get_unique_name(bus) + 1 : "";
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

// Cancelled calls come from close() or destruction, and their callbacks must return without
// touching the object.
bool cancelled(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// Carries the probe's callback through the C user-data pointer; the reply callback takes ownership
// and deletes it on every path.
struct ProbeCall {
  std::function<void(bool)> done;
};

}  // namespace

// Records the Response path in force when the call was sent, so a late reply can tell whether that
// request is still the one awaited.
struct PortalShortcuts::PendingCall {
  PortalShortcuts* self;
  std::string expected_path;
};

namespace {

// Code 0 is success and is handled by the callers before this is reached.
std::string response_text(guint32 code) {
  switch (code) {
    case 1: return "the user cancelled";
    case 2: return "the desktop ended the request";
    default: return "response " + std::to_string(code);
  }
}

}  // namespace

// bus_ stays null when the session bus cannot be reached; probe() and bind() check for that before
// doing anything else.
PortalShortcuts::PortalShortcuts(std::string description, std::function<void()> on_activated,
                                 std::function<void()> on_lost)
    : description_(std::move(description)),
      on_activated_(std::move(on_activated)),
      on_lost_(std::move(on_lost)),
      cancellable_(g_cancellable_new()),
      probe_cancellable_(g_cancellable_new()) {
  GError* error = nullptr;
  // GApplication has this connection open already; this only takes a reference.
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GErrorPtr owned(error);
}

// close() runs while bus_ is still held, so its Close calls and unsubscriptions can still reach
// the bus.
PortalShortcuts::~PortalShortcuts() {
  close();
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  g_cancellable_cancel(probe_cancellable_);
  g_object_unref(probe_cancellable_);
  if (bus_ != nullptr) g_object_unref(bus_);
}

// Reports true only when the portal answers with interface version 1 or more; a missing portal, an
// error or an unreadable reply all count as 0.
void PortalShortcuts::probe(std::function<void(bool)> done) {
  if (bus_ == nullptr) {
    done(false);
    return;
  }
  g_dbus_connection_call(
      bus_, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kShortcutsIface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      kProbeTimeoutMs, probe_cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ProbeCall> call(static_cast<ProbeCall*>(data));
        GError* error = nullptr;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
        GErrorPtr owned(error);
        // A cancelled probe never calls done.
        if (cancelled(error)) return;
        call->done(replies::portal_version(reply.get()).value_or(0) >= 1);
      },
      new ProbeCall{std::move(done)});
}

// Each call starts over: close() drops any earlier binding, and that binding's done is never
// called. The new done is called at most once, through finish() or the timeout.
void PortalShortcuts::bind(const std::string& trigger, std::function<void(Status)> done) {
  close();
  if (bus_ == nullptr) {
    done(make_error("no session bus"));
    return;
  }
  trigger_ = trigger;
  done_ = std::move(done);
  // Subscribed before any session exists; on_signal ignores Activated until bound_ is set and the
  // session path matches.
  activated_subscription_ = g_dbus_connection_signal_subscribe(
      bus_, kPortal, kShortcutsIface, "Activated", kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &PortalShortcuts::on_signal, this, nullptr);
  create_session();
}

// The handle token names this request's object path, and the session token names the session; the
// successful Response carries the session handle.
void PortalShortcuts::create_session() {
  const std::string token = new_token();
  const std::string session_token = new_token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
  request("CreateSession", token, g_variant_new("(a{sv})", &options), timeouts().answer,
          [this](guint32 code, GVariant* results) {
    if (code != 0) {
      finish(make_error("no shortcut session: " + response_text(code)));
      return;
    }
    auto handle = replies::session_handle(results);
    if (!handle) {
      finish(make_error(handle.error()));
      return;
    }
    session_path_ = handle.value();
    // Closed is watched only at this session's path, so a session that was replaced cannot end the
    // current one.
    closed_subscription_ = g_dbus_connection_signal_subscribe(
        bus_, kPortal, kSessionIface, "Closed", session_path_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &PortalShortcuts::on_signal, this, nullptr);
    bind_shortcut();
  });
}

// Needs session_path_ from create_session(); it asks for a single shortcut, away::kShortcutId,
// with the stored trigger as a preference.
void PortalShortcuts::bind_shortcut() {
  const std::string token = new_token();
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(description_.c_str()));
  g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(trigger_.c_str()));
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  g_variant_builder_add(&shortcuts, "(sa{sv})", std::string(away::kShortcutId).c_str(), &properties);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  // No parent window: the shortcut is bound from the menu-bar item, not a window of ours.
  GVariant* parameters = g_variant_new("(oa(sa{sv})sa{sv})", session_path_.c_str(), &shortcuts, "", &options);
  request("BindShortcuts", token, parameters, timeouts().binding, [this](guint32 code, GVariant* results) {
    if (code != 0) {
      finish(make_error("the shortcut was not bound: " + response_text(code)));
      return;
    }
    auto bound = replies::bound_shortcuts(results);
    if (!bound) {
      finish(make_error(bound.error()));
      return;
    }
    // The list says what the desktop bound; a list without ours means the user left it out.
    if (bound.value()) {
      bool ours = false;
      for (const auto& shortcut : *bound.value()) {
        if (away::kShortcutId != shortcut.id) continue;
        ours = true;
        if (!shortcut.trigger_description.empty()) {
          log(LogLevel::Info, "portal", "the desktop bound the shortcut to " + log::escaped(shortcut.trigger_description));
        }
      }
      if (!ours) {
        finish(make_error("the desktop bound no shortcut"));
        return;
      }
    }
    // This is the only place bound_ becomes true, which lets Activated signals through.
    bound_ = true;
    finish({});
  });
}

// Only one request is in flight at a time: forget_request() drops the previous timer, subscription
// and callback.
void PortalShortcuts::request(const char* method, const std::string& token, GVariant* parameters,
                              std::chrono::milliseconds answer_within,
                              std::function<void(guint32, GVariant*)> on_response) {
  forget_request();
  // Listening before the call, at the path the portal will use, so no answer is missed.
  request_path_ = std::string(kPortalPath) + "/request/" + sender_element(bus_) + "/" + token;
  on_response_ = std::move(on_response);
  response_subscription_ = g_dbus_connection_signal_subscribe(
      bus_, kPortal, kRequestIface, "Response", request_path_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &PortalShortcuts::on_signal, this, nullptr);
  // A portal that never answers, to the call or with the Response, must not
  // leave the shortcut looking bound: this limit covers both.
  answer_within_ = answer_within;
  response_timer_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(answer_within.count()),
                                       &PortalShortcuts::on_response_timeout, this, nullptr);
  // G_MAXINT gives the method call no D-Bus timeout of its own, so the timer alone bounds the
  // wait.
  g_dbus_connection_call(
      bus_, kPortal, kPortalPath, kShortcutsIface, method, parameters, G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, G_MAXINT, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
        GErrorPtr owned(error);
        // Taken before the cancellation check, so the PendingCall is freed on every path.
        std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
        if (cancelled(error)) return;
        PortalShortcuts* self = call->self;
        if (!reply) {
          self->finish(make_error(error_text(error)));
          return;
        }
        const std::string handle = replies::object_path(reply.get()).value_or("");
        // An older portal picks its own path: listen there instead, unless answered already.
        if (self->request_path_ == call->expected_path && call->expected_path != handle) {
          g_dbus_connection_signal_unsubscribe(self->bus_, self->response_subscription_);
          self->request_path_ = handle;
          self->response_subscription_ = g_dbus_connection_signal_subscribe(
              self->bus_, kPortal, kRequestIface, "Response", handle.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
              &PortalShortcuts::on_signal, self, nullptr);
        }
      },
      new PendingCall{this, request_path_});
}

// One handler serves the Response, Activated and Closed subscriptions and tells them apart by
// signal name and object path.
void PortalShortcuts::on_signal(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                                const gchar* signal, GVariant* parameters, gpointer data) {
  auto* self = static_cast<PortalShortcuts*>(data);
  const std::string name(signal);
  if (name == "Response" && self->request_path_ == path) {
    auto response = replies::portal_response(parameters);
    // Moved out before forget_request() clears it, because the callback may start the next
    // request, which replaces on_response_ while it runs.
    auto on_response = std::move(self->on_response_);
    self->forget_request();
    if (!response) {
      // Nothing of it can be trusted: as good as a refusal.
      self->finish(make_error(std::string("the portal answered in the form ") +
                              g_variant_get_type_string(parameters) + ", not (ua{sv})"));
      return;
    }
    if (on_response) on_response(response->code, response->results.get());
  } else if (name == "Activated" && self->bound_) {
    auto activated = replies::activation(parameters);
    if (activated && self->session_path_ == activated->session && away::kShortcutId == activated->id &&
        self->on_activated_) {
      self->on_activated_();
    }
  } else if (name == "Closed" && self->session_path_ == path) {
    const bool was_bound = self->bound_;
    self->session_path_.clear();
    self->close();
    if (was_bound && self->on_lost_) self->on_lost_();
  }
}

// done_ is nulled explicitly, because a moved-from std::function has no guaranteed state, and a
// done that calls bind() again needs a clear slot.
void PortalShortcuts::finish(Status status) {
  auto done = std::move(done_);
  done_ = nullptr;
  if (done) done(std::move(status));
}

gboolean PortalShortcuts::on_response_timeout(gpointer data) {
  auto* self = static_cast<PortalShortcuts*>(data);
  // Zeroed first: the source is removed by returning G_SOURCE_REMOVE, and close() must not remove
  // it a second time.
  self->response_timer_ = 0;
  // Given up: the call under way is cancelled, and the portal told to close
  // the request and the session, in case it is only slow.
  auto done = std::move(self->done_);
  self->close();
  if (done) done(make_error("the portal did not answer within " + std::to_string(self->answer_within_.count()) + " ms"));
  return G_SOURCE_REMOVE;
}

// One set of limits shared by all instances; the reference allows them to be changed before
// binding.
PortalShortcuts::Timeouts& PortalShortcuts::timeouts() {
  static Timeouts limits;
  return limits;
}

// An empty request_path_ afterwards means no request is pending, which close() and on_signal rely
// on.
void PortalShortcuts::forget_request() {
  if (response_timer_ != 0) g_source_remove(response_timer_);
  response_timer_ = 0;
  if (response_subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, response_subscription_);
  response_subscription_ = 0;
  request_path_.clear();
  on_response_ = nullptr;
}

void PortalShortcuts::close() {
  // Calls under way answer into a cancelled cancellable; a fresh one for the next binding.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  cancellable_ = g_cancellable_new();
  if (!request_path_.empty()) {
    g_dbus_connection_call(bus_, kPortal, request_path_.c_str(), kRequestIface, "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  }
  forget_request();
  if (!session_path_.empty()) {
    g_dbus_connection_call(bus_, kPortal, session_path_.c_str(), kSessionIface, "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  }
  session_path_.clear();
  // Ids are zeroed so a later close() does not unsubscribe them twice.
  for (guint* id : {&activated_subscription_, &closed_subscription_}) {
    if (*id != 0) g_dbus_connection_signal_unsubscribe(bus_, *id);
    *id = 0;
  }
  bound_ = false;
  // A pending bind's callback is dropped without being called; only the timeout and finish()
  // report outcomes.
  done_ = nullptr;
}

}  // namespace tessary::platform::gtk
