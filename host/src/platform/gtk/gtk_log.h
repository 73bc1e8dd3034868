// Where the GTK platform's own diagnostics go. The application points this at
// the process logger at start-up; until then lines go to standard error.
#pragma once

#include <functional>
#include <string_view>

namespace tessary::platform::gtk {

enum class LogLevel { Error, Warn, Info, Debug };

using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view message)>;

void set_log_sink(LogSink sink);
void log(LogLevel level, std::string_view component, std::string_view message);

}  // namespace tessary::platform::gtk
