#include "platform/gtk/portal_shortcuts.h"

#include <utility>

#include "platform/gtk/glib_util.h"
#include "platform/gtk/gtk_log.h"

namespace tessary::platform::gtk {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsIface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestIface = "org.freedesktop.portal.Request";
constexpr const char* kSessionIface = "org.freedesktop.portal.Session";
// A portal may be started by the bus on first use; past this it counts as absent.
constexpr int kProbeTimeoutMs = 10000;
// Binding may wait on the user answering the desktop's dialog.
constexpr int kCallTimeoutMs = G_MAXINT;

// Tokens name the request and session objects; unique and not guessable.
std::string new_token() {
  return "tessary" + std::to_string(g_random_int()) + "_" + std::to_string(g_random_int());
}

// The sender part of the portal's object paths: ":1.42" -> "1_42".
std::string sender_element(GDBusConnection* bus) {
  std::string name = g_dbus_connection_get_unique_name(bus) != nullptr
                         ? g_dbus_connection_get_unique_name(bus) + 1 : "";
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

bool cancelled(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

struct ProbeCall {
  std::function<void(bool)> done;
};

}  // namespace

struct PortalShortcuts::PendingCall {
  PortalShortcuts* self;
  std::string expected_path;
};

namespace {

std::string response_text(guint32 code) {
  switch (code) {
    case 1: return "the user cancelled";
    case 2: return "the desktop ended the request";
    default: return "response " + std::to_string(code);
  }
}

}  // namespace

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

PortalShortcuts::~PortalShortcuts() {
  close();
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  g_cancellable_cancel(probe_cancellable_);
  g_object_unref(probe_cancellable_);
  if (bus_ != nullptr) g_object_unref(bus_);
}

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
        if (cancelled(error)) return;
        guint32 version = 0;
        if (reply) {
          GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
          GVariantPtr inner(g_variant_get_variant(value.get()));
          if (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32)) version = g_variant_get_uint32(inner.get());
        }
        call->done(version >= 1);
      },
      new ProbeCall{std::move(done)});
}

void PortalShortcuts::bind(const std::string& trigger, std::function<void(Status)> done) {
  close();
  if (bus_ == nullptr) {
    done(make_error("no session bus"));
    return;
  }
  trigger_ = trigger;
  done_ = std::move(done);
  activated_subscription_ = g_dbus_connection_signal_subscribe(
      bus_, kPortal, kShortcutsIface, "Activated", kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &PortalShortcuts::on_signal, this, nullptr);
  create_session();
}

void PortalShortcuts::create_session() {
  const std::string token = new_token();
  const std::string session_token = new_token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
  request("CreateSession", token, g_variant_new("(a{sv})", &options), [this](guint32 code, GVariant* results) {
    if (code != 0) {
      finish(make_error("no shortcut session: " + response_text(code)));
      return;
    }
    // Version 1 documents an object path; some portals answer a string.
    const gchar* handle = nullptr;
    if (!g_variant_lookup(results, "session_handle", "&o", &handle)) {
      g_variant_lookup(results, "session_handle", "&s", &handle);
    }
    if (handle == nullptr || !g_variant_is_object_path(handle)) {
      finish(make_error("the portal answered no session"));
      return;
    }
    session_path_ = handle;
    closed_subscription_ = g_dbus_connection_signal_subscribe(
        bus_, kPortal, kSessionIface, "Closed", session_path_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &PortalShortcuts::on_signal, this, nullptr);
    bind_shortcut();
  });
}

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
  request("BindShortcuts", token, parameters, [this](guint32 code, GVariant* results) {
    if (code != 0) {
      finish(make_error("the shortcut was not bound: " + response_text(code)));
      return;
    }
    // The list says what the desktop bound; a list without ours means the user left it out.
    GVariantIter* bound = nullptr;
    if (g_variant_lookup(results, "shortcuts", "a(sa{sv})", &bound)) {
      bool ours = false;
      const gchar* id = nullptr;
      GVariant* props = nullptr;
      while (g_variant_iter_loop(bound, "(&s@a{sv})", &id, &props)) {
        if (away::kShortcutId != id) continue;
        ours = true;
        const gchar* keys = nullptr;
        if (g_variant_lookup(props, "trigger_description", "&s", &keys) && keys[0] != '\0') {
          log(LogLevel::Info, "portal", std::string("the desktop bound the shortcut to ") + keys);
        }
      }
      g_variant_iter_free(bound);
      if (!ours) {
        finish(make_error("the desktop bound no shortcut"));
        return;
      }
    }
    bound_ = true;
    finish({});
  });
}

void PortalShortcuts::request(const char* method, const std::string& token, GVariant* parameters,
                              std::function<void(guint32, GVariant*)> on_response) {
  forget_request();
  // Listening before the call, at the path the portal will use, so no answer is missed.
  request_path_ = std::string(kPortalPath) + "/request/" + sender_element(bus_) + "/" + token;
  on_response_ = std::move(on_response);
  response_subscription_ = g_dbus_connection_signal_subscribe(
      bus_, kPortal, kRequestIface, "Response", request_path_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &PortalShortcuts::on_signal, this, nullptr);
  g_dbus_connection_call(
      bus_, kPortal, kPortalPath, kShortcutsIface, method, parameters, G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
        GErrorPtr owned(error);
        std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
        if (cancelled(error)) return;
        PortalShortcuts* self = call->self;
        if (!reply) {
          self->finish(make_error(error_text(error)));
          return;
        }
        const gchar* handle = nullptr;
        g_variant_get(reply.get(), "(&o)", &handle);
        // An older portal picks its own path: listen there instead, unless answered already.
        if (self->request_path_ == call->expected_path && call->expected_path != handle) {
          g_dbus_connection_signal_unsubscribe(self->bus_, self->response_subscription_);
          self->request_path_ = handle;
          self->response_subscription_ = g_dbus_connection_signal_subscribe(
              self->bus_, kPortal, kRequestIface, "Response", handle, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
              &PortalShortcuts::on_signal, self, nullptr);
        }
      },
      new PendingCall{this, request_path_});
}

void PortalShortcuts::on_signal(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                                const gchar* signal, GVariant* parameters, gpointer data) {
  auto* self = static_cast<PortalShortcuts*>(data);
  const std::string name(signal);
  if (name == "Response" && self->request_path_ == path &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
    guint32 code = 0;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    GVariantPtr owned(results);
    auto on_response = std::move(self->on_response_);
    self->forget_request();
    if (on_response) on_response(code, results);
  } else if (name == "Activated" && self->bound_ &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) {
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    if (self->session_path_ == session && away::kShortcutId == id && self->on_activated_) {
      self->on_activated_();
    }
  } else if (name == "Closed" && self->session_path_ == path) {
    const bool was_bound = self->bound_;
    self->session_path_.clear();
    self->close();
    if (was_bound && self->on_lost_) self->on_lost_();
  }
}

void PortalShortcuts::finish(Status status) {
  auto done = std::move(done_);
  done_ = nullptr;
  if (done) done(std::move(status));
}

void PortalShortcuts::forget_request() {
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
  for (guint* id : {&activated_subscription_, &closed_subscription_}) {
    if (*id != 0) g_dbus_connection_signal_unsubscribe(bus_, *id);
    *id = 0;
  }
  bound_ = false;
  done_ = nullptr;
}

}  // namespace tessary::platform::gtk
