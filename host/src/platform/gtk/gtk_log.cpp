/*
 * Sends the GTK platform's log lines through one process-wide sink behind a mutex. Each line's
 * target is the component name under a fixed prefix, and lines go to standard error while no sink
 * is set.
 */
#include "platform/gtk/gtk_log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace tessary::platform::gtk {
namespace {

std::mutex sink_mutex;
LogSink& sink() {
  static LogSink instance;
  return instance;
}

}  // namespace

void set_log_sink(LogSink new_sink) {
  std::lock_guard lock(sink_mutex);
  sink() = std::move(new_sink);
}

void log(LogLevel level, std::string_view component, std::string_view message) {
  const std::string target = "tessary_vodivuved_desktop_lib::platform::gtk::" + std::string(component);
  // The sink is copied under the lock and called outside it, so a sink may itself call
  // set_log_sink or log without deadlocking.
  LogSink current;
  {
    std::lock_guard lock(sink_mutex);
    current = sink();
  }
  if (current) {
    current(level, target, message);
    return;
  }
  // Only the standard-error fallback drops Debug lines. A set sink receives every level.
  if (level == LogLevel::Debug) return;
  std::fprintf(stderr, "[%s] %.*s\n", target.c_str(), static_cast<int>(message.size()),
               message.data());
}

}  // namespace tessary::platform::gtk
