/*
 * Watches for user inactivity through a Wayland compositor's idle protocol, on the display and
 * queue GDK already dispatches. create checks that one of the two protocols is announced, then
 * opens a private registry and a sync callback. The registry listener only records global names;
 * when the sync answers, the standard notifier is bound ahead of the KDE one. Each arm stores the
 * timeout and recreates the notification. The compositor's idled and resumed events go through
 * change, which reports only real transitions to on_change.
 */
#include "platform/gtk/wayland_idle.h"

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "away/log_target.h"
#include "ext-idle-notify-v1-client-protocol.h"
#include "kde-idle-client-protocol.h"
#include "system/log.h"

namespace tessary::platform::gtk {
namespace {

constexpr const char* kExtNotifier = "ext_idle_notifier_v1";
constexpr const char* kKdeIdle = "org_kde_kwin_idle";

}  // namespace

// Every listener receives a pointer to this heap object as its data, so it must stay at one
// address while its proxies exist.
struct WaylandIdle::Impl {
  OnChange on_change;
  wl_display* display = nullptr;
  wl_seat* seat = nullptr;
  wl_registry* registry = nullptr;
  wl_callback* globals_read = nullptr;
  // The globals, as the registry announces them; bound once all are known so
  // that the standard protocol wins wherever both are offered.
  std::uint32_t ext_name = 0;
  // Zero is read as not announced.
  std::uint32_t kde_name = 0;
  ext_idle_notifier_v1* ext_notifier = nullptr;
  org_kde_kwin_idle* kde_idle = nullptr;
  ext_idle_notification_v1* ext_notification = nullptr;
  org_kde_kwin_idle_timeout* kde_timeout = nullptr;
  // Empty until arm is first called; request does nothing while it is empty.
  std::optional<std::chrono::milliseconds> timeout;
  bool is_idle = false;

  // Children are destroyed before the objects they came from, and the flush sends the destroy
  // requests out.
  ~Impl() {
    release_notification();
    if (ext_notifier != nullptr) ext_idle_notifier_v1_destroy(ext_notifier);
    // org_kde_kwin_idle has no destructor request: only our proxy goes.
    if (kde_idle != nullptr) org_kde_kwin_idle_destroy(kde_idle);
    if (globals_read != nullptr) wl_callback_destroy(globals_read);
    if (registry != nullptr) wl_registry_destroy(registry);
    wl_display_flush(display);
  }

  void release_notification() {
    if (ext_notification != nullptr) ext_idle_notification_v1_destroy(ext_notification);
    if (kde_timeout != nullptr) org_kde_kwin_idle_timeout_release(kde_timeout);
    ext_notification = nullptr;
    kde_timeout = nullptr;
    // Any idle state is forgotten, so the next idled event counts as a change even without a
    // resumed event in between.
    is_idle = false;
  }

  // (Re)creates the compositor's notification for the current timeout, once
  // a protocol is bound.
  void request() {
    release_notification();
    if (!timeout) return;
    // The protocol takes an unsigned 32-bit timeout: negative values become 0 and longer ones are
    // capped at 4294967295 ms.
    const auto ms = static_cast<std::uint32_t>(std::clamp<std::int64_t>(
        timeout->count(), 0, std::numeric_limits<std::uint32_t>::max()));
    // Until the globals are bound both pointers are null and nothing is asked for; on_globals_read
    // calls request again after binding.
    if (ext_notifier != nullptr) {
      ext_notification = ext_idle_notifier_v1_get_idle_notification(ext_notifier, ms, seat);
      ext_idle_notification_v1_add_listener(ext_notification, &kExtListener, this);
    } else if (kde_idle != nullptr) {
      kde_timeout = org_kde_kwin_idle_get_idle_timeout(kde_idle, seat, ms);
      org_kde_kwin_idle_timeout_add_listener(kde_timeout, &kKdeListener, this);
    }
    // Flushes without waiting: answers arrive later through GDK's event source.
    wl_display_flush(display);
  }

  void change(bool idle) {
    // Repeated events are dropped, so on_change sees each transition once.
    if (idle == is_idle) return;
    is_idle = idle;
    if (on_change) on_change(idle);
  }

  static void on_ext_idled(void* data, ext_idle_notification_v1*) {
    static_cast<Impl*>(data)->change(true);
  }
  static void on_ext_resumed(void* data, ext_idle_notification_v1*) {
    static_cast<Impl*>(data)->change(false);
  }
  static void on_kde_idle(void* data, org_kde_kwin_idle_timeout*) {
    static_cast<Impl*>(data)->change(true);
  }
  static void on_kde_resumed(void* data, org_kde_kwin_idle_timeout*) {
    static_cast<Impl*>(data)->change(false);
  }

  static void on_global(void* data, wl_registry*, std::uint32_t name, const char* interface,
                        std::uint32_t) {
    auto* self = static_cast<Impl*>(data);
    // Only names are noted here, so the ext protocol is chosen even when KDE's is announced first.
    if (std::strcmp(interface, kExtNotifier) == 0) self->ext_name = name;
    if (std::strcmp(interface, kKdeIdle) == 0) self->kde_name = name;
  }
  static void on_global_remove(void*, wl_registry*, std::uint32_t) {}

  // The compositor has announced all its globals by the time our sync returns.
  static void on_globals_read(void* data, wl_callback* callback, std::uint32_t) {
    auto* self = static_cast<Impl*>(data);
    // The done callback fires once, and clearing the pointer keeps the destructor from destroying
    // it again.
    wl_callback_destroy(callback);
    self->globals_read = nullptr;
    if (self->ext_name != 0) {
      // Version 1 is bound for either protocol.
      self->ext_notifier = static_cast<ext_idle_notifier_v1*>(
          wl_registry_bind(self->registry, self->ext_name, &ext_idle_notifier_v1_interface, 1));
    } else if (self->kde_name != 0) {
      self->kde_idle = static_cast<org_kde_kwin_idle*>(
          wl_registry_bind(self->registry, self->kde_name, &org_kde_kwin_idle_interface, 1));
    }
    log::info(away::kLogTarget, self->ext_notifier != nullptr ? "Wayland idle protocol: ext-idle-notify-v1"
                                : self->kde_idle != nullptr  ? "Wayland idle protocol: org_kde_kwin_idle"
                                                             : "Wayland idle protocol: none offered");
    // Applies a timeout that arm stored before the globals arrived.
    self->request();
  }

  // The listener tables are shared by every instance; the data pointer given to add_listener tells
  // the instances apart.
  static constexpr ext_idle_notification_v1_listener kExtListener{&on_ext_idled, &on_ext_resumed};
  static constexpr org_kde_kwin_idle_timeout_listener kKdeListener{&on_kde_idle, &on_kde_resumed};
  static constexpr wl_registry_listener kRegistryListener{&on_global, &on_global_remove};
  static constexpr wl_callback_listener kGlobalsReadListener{&on_globals_read};
};

std::unique_ptr<WaylandIdle> WaylandIdle::create(OnChange on_change) {
  GdkDisplay* gdk_display = gdk_display_get_default();
  // Null on X11 or without a display, so callers can turn to another source.
  if (gdk_display == nullptr || !GDK_IS_WAYLAND_DISPLAY(gdk_display)) return nullptr;
  // GDK has read the globals already; it only lacks a way to hand them out.
  if (!gdk_wayland_display_query_registry(gdk_display, kExtNotifier) &&
      !gdk_wayland_display_query_registry(gdk_display, kKdeIdle)) {
    return nullptr;
  }
  GdkSeat* gdk_seat = gdk_display_get_default_seat(gdk_display);
  wl_seat* seat = gdk_seat != nullptr ? gdk_wayland_seat_get_wl_seat(gdk_seat) : nullptr;
  if (seat == nullptr) return nullptr;

  auto impl = std::make_unique<Impl>();
  impl->on_change = std::move(on_change);
  impl->display = gdk_wayland_display_get_wl_display(gdk_display);
  impl->seat = seat;
  // A registry of our own on the default queue: no roundtrip here, GDK's event
  // source delivers the globals and then the sync's answer.
  impl->registry = wl_display_get_registry(impl->display);
  wl_registry_add_listener(impl->registry, &Impl::kRegistryListener, impl.get());
  // The sync's done event follows every global the registry request brought, which is what
  // on_globals_read relies on.
  impl->globals_read = wl_display_sync(impl->display);
  wl_callback_add_listener(impl->globals_read, &Impl::kGlobalsReadListener, impl.get());
  wl_display_flush(impl->display);
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<WaylandIdle>(new WaylandIdle(std::move(impl)));
}

WaylandIdle::WaylandIdle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WaylandIdle::~WaylandIdle() = default;

void WaylandIdle::arm(std::chrono::milliseconds timeout) {
  impl_->timeout = timeout;
  // request releases the old notification and clears is_idle before asking again, which is what
  // makes the count start afresh.
  impl_->request();
}

bool WaylandIdle::idle() const { return impl_->is_idle; }

std::string WaylandIdle::protocol() const {
  // Both stay null until the sync has answered, hence the empty answer before then.
  if (impl_->ext_notifier != nullptr) return "ext-idle-notify-v1";
  if (impl_->kde_idle != nullptr) return "org_kde_kwin_idle";
  return {};
}

}  // namespace tessary::platform::gtk
