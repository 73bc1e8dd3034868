#include <unistd.h>

#include <ctime>

#include "away/log_target.h"
#include "platform/gtk/away_platform.h"
#include "platform/gtk/dbus_replies.h"
#include "platform/gtk/glib_util.h"
#include "platform/gtk/wayland_idle.h"
#include "platform/gtk/x11_idle.h"
#include "system/log.h"

namespace tessary::platform::gtk {
namespace {

// The calls never hold the main loop: a peer slower than this counts as gone.
constexpr int kCallTimeoutMs = 5000;
constexpr const char* kLogind = "org.freedesktop.login1";

enum class IdleSource { None, Mutter, ScreenSaver, Wayland, X11 };

const char* source_name(IdleSource source) {
  switch (source) {
    case IdleSource::Mutter: return "mutter";
    case IdleSource::ScreenSaver: return "screensaver";
    case IdleSource::Wayland: return "wayland";
    case IdleSource::X11: return "x11";
    case IdleSource::None: break;
  }
  return "none";
}

using ReplyFn = std::function<void(GVariantPtr)>;

// One asynchronous method call; `done` gets the reply, or null on any failure
// (after at most kCallTimeoutMs), on the main loop, unless `cancellable` was
// cancelled first.
void call(GDBusConnection* bus, GCancellable* cancellable, const char* name, const char* path,
          const char* interface, const char* method, GVariant* args, ReplyFn done) {
  if (bus == nullptr) {
    if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
    done(nullptr);
    return;
  }
  g_dbus_connection_call(
      bus, name, path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
      cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ReplyFn> pending(static_cast<ReplyFn*>(data));
        GError* raw = nullptr;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        GErrorPtr error(raw);
        // Cancelled: the watcher is gone.
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        (*pending)(std::move(reply));
      },
      new ReplyFn(std::move(done)));
}

}  // namespace

away::Moment now_moment() {
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  return {g_get_real_time() / 1000,
          static_cast<std::int64_t>(boot.tv_sec) * 1000 + boot.tv_nsec / 1'000'000};
}

struct SessionWatcher::Impl {
  away::AwayTracker& tracker;
  std::function<void(const away::AwaySpan&)> on_span;
  GDBusConnection* session_bus = nullptr;
  GDBusConnection* system_bus = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  IdleSource source = IdleSource::None;
  // A look at idle time is under way; another waits for its answer.
  bool polling = false;
  // The compositor tells of idleness itself; the others are asked in turn.
  std::unique_ptr<WaylandIdle> wayland;
  std::chrono::milliseconds wayland_timeout{0};  // zero: not armed yet
  guint poll_source = 0;
  guint sleep_subscription = 0;
  guint lock_subscription = 0;
  guint unlock_subscription = 0;

  Impl(away::AwayTracker& t, std::function<void(const away::AwaySpan&)> s)
      : tracker(t), on_span(std::move(s)) {}

  ~Impl() {
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    if (poll_source != 0) g_source_remove(poll_source);
    for (guint id : {sleep_subscription, lock_subscription, unlock_subscription}) {
      if (id != 0 && system_bus != nullptr) g_dbus_connection_signal_unsubscribe(system_bus, id);
    }
    if (session_bus != nullptr) g_object_unref(session_bus);
    if (system_bus != nullptr) g_object_unref(system_bus);
  }

  using IdleFn = std::function<void(std::optional<std::int64_t>)>;

  // Asks `from` for the idle time; `done` gets it, or nullopt.
  void query_idle(IdleSource from, IdleFn done) {
    switch (from) {
      case IdleSource::Mutter:
        call(session_bus, cancellable, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
             "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, [done](GVariantPtr reply) {
               done(replies::idle_ms(replies::IdleReply::Mutter, reply.get()));
             });
        return;
      case IdleSource::ScreenSaver:
        call(session_bus, cancellable, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
             "org.freedesktop.ScreenSaver", "GetSessionIdleTime", nullptr, [done](GVariantPtr reply) {
               done(replies::idle_ms(replies::IdleReply::ScreenSaver, reply.get()));
             });
        return;
      case IdleSource::X11: done(x11_idle_ms()); return;
      case IdleSource::Wayland:
      case IdleSource::None: break;
    }
    done(std::nullopt);
  }

  // The first source that answers, in the order of the class comment; `done` once picked.
  void pick_idle_source(std::function<void()> done) {
    query_idle(IdleSource::Mutter, [this, done](std::optional<std::int64_t> mutter) {
      if (mutter) {
        source = IdleSource::Mutter;
        return done();
      }
      query_idle(IdleSource::ScreenSaver, [this, done](std::optional<std::int64_t> screensaver) {
        if (screensaver) {
          source = IdleSource::ScreenSaver;
          return done();
        }
        wayland = WaylandIdle::create([this](bool idle) { on_wayland_idle(idle); });
        if (wayland) {
          source = IdleSource::Wayland;
        } else {
          source = x11_idle_available() ? IdleSource::X11 : IdleSource::None;
        }
        done();
      });
    });
  }

  // Starts watching idleness under the tracker's current threshold.
  void watch_idle() {
    if (source == IdleSource::None) return;
    if (source != IdleSource::Wayland) {
      schedule(std::chrono::milliseconds(0));
      return;
    }
    const auto timeout = tracker.threshold();
    if (timeout == wayland_timeout) return;
    // A new notification counts afresh and would never say "resumed" for
    // the old one's idleness: that ends here.
    if (wayland->idle()) change(away::AwayKind::Idle, false);
    wayland_timeout = timeout;
    wayland->arm(wayland_timeout);
  }

  void on_wayland_idle(bool idle) {
    const away::Moment now = now_moment();
    if (idle) {
      // Told once the timeout has passed without input.
      tracker.begin(away::AwayKind::Idle, now, wayland_timeout.count());
    } else if (auto span = tracker.end(away::AwayKind::Idle, now)) {
      report(*span);
    }
  }

  void schedule(std::chrono::milliseconds delay) {
    if (poll_source != 0) g_source_remove(poll_source);
    poll_source = g_timeout_add(static_cast<guint>(delay.count()), &Impl::on_poll, this);
  }

  static gboolean on_poll(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->poll_source = 0;
    self->poll();
    return G_SOURCE_REMOVE;
  }

  void poll() {
    // The answer under way schedules the next look, under the threshold then in force.
    if (polling) return;
    polling = true;
    query_idle(source, [this](std::optional<std::int64_t> idle) {
      polling = false;
      if (!idle) {
        // The source went away (a compositor restart); look again later.
        schedule(away::AwayTracker::kMaxIdlePoll);
        return;
      }
      std::optional<away::AwaySpan> ended;
      const auto next = tracker.observe_idle(now_moment(), *idle, ended);
      if (ended) report(*ended);
      schedule(next);
    });
  }

  void report(const away::AwaySpan& span) {
    log::info(away::kLogTarget, "away from " + std::to_string(span.start_ms) + " to " +
                                    std::to_string(span.end_ms));
    if (on_span) on_span(span);
  }

  void change(away::AwayKind kind, bool on) {
    const away::Moment now = now_moment();
    if (on) {
      tracker.begin(kind, now);
    } else if (auto span = tracker.end(kind, now)) {
      report(*span);
    }
  }

  static void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar*, GVariant* parameters, gpointer data) {
    const auto preparing = replies::preparing_for_sleep(parameters);
    if (!preparing) return;
    const bool sleeping = *preparing;
    auto* self = static_cast<Impl*>(data);
    self->change(away::AwayKind::Sleep, sleeping);
    // GLib's timeouts do not count the time asleep: look at idleness afresh.
    // (The compositor's own timers need no help.)
    if (!sleeping && self->source != IdleSource::None && self->source != IdleSource::Wayland) {
      self->schedule(std::chrono::milliseconds(0));
    }
  }

  static void on_lock(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* signal, GVariant*, gpointer data) {
    static_cast<Impl*>(data)->change(away::AwayKind::Lock, g_strcmp0(signal, "Lock") == 0);
  }

  // Our own login session's object, so other sessions' locks are not ours;
  // `done` gets its path, or empty.
  void find_session_path(std::function<void(std::string)> done) {
    auto by_pid = [this, done] {
      call(system_bus, cancellable, kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
           "GetSessionByPID", g_variant_new("(u)", static_cast<guint32>(getpid())),
           [done](GVariantPtr reply) { done(replies::object_path(reply.get()).value_or("")); });
    };
    const char* id = g_getenv("XDG_SESSION_ID");
    if (id == nullptr || id[0] == '\0') return by_pid();
    call(system_bus, cancellable, kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
         "GetSession", g_variant_new("(s)", id), [done, by_pid](GVariantPtr reply) {
           if (auto path = replies::object_path(reply.get())) return done(*path);
           by_pid();
         });
  }

  void watch_logind() {
    if (system_bus == nullptr) {
      log::info(away::kLogTarget, "no system bus: sleep and lock are not watched");
      return;
    }
    // Subscribing by the well-known name makes GDBus accept the signals only
    // from that name's owner, so no other peer can fake a sleep or a lock.
    sleep_subscription = g_dbus_connection_signal_subscribe(
        system_bus, kLogind, "org.freedesktop.login1.Manager", "PrepareForSleep",
        "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_prepare_for_sleep,
        this, nullptr);
    find_session_path([this](const std::string& path) {
      if (path.empty()) {
        log::info(away::kLogTarget, "no login session found: the screen lock is not watched");
        return;
      }
      for (auto [name, id] : {std::pair{"Lock", &lock_subscription},
                              std::pair{"Unlock", &unlock_subscription}}) {
        *id = g_dbus_connection_signal_subscribe(system_bus, kLogind,
                                                 "org.freedesktop.login1.Session", name, path.c_str(),
                                                 nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_lock,
                                                 this, nullptr);
      }
      log::info(away::kLogTarget, "watching sleep and the lock of session " + log::escaped(path));
    });
  }
};

SessionWatcher::SessionWatcher(away::AwayTracker& tracker,
                               std::function<void(const away::AwaySpan&)> on_span)
    : impl_(std::make_unique<Impl>(tracker, std::move(on_span))) {}

SessionWatcher::~SessionWatcher() = default;

void SessionWatcher::start() {
  impl_->session_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  impl_->system_bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  Impl* impl = impl_.get();
  impl->pick_idle_source([impl] {
    log::info(away::kLogTarget, std::string("idle source: ") + source_name(impl->source));
    impl->watch_idle();
  });
  impl->watch_logind();
}

void SessionWatcher::rearm() { impl_->watch_idle(); }

std::string SessionWatcher::idle_source() const { return source_name(impl_->source); }

}  // namespace tessary::platform::gtk
