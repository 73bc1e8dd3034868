/*
 * A logger with pluggable sinks, plus a size-limited log file. Logger::log formats one line with a
 * UTC timestamp, level and target, then writes it to every sink while holding one mutex, so sinks
 * are called one at a time and lines from different threads do not mix. FileSink keeps its own
 * count of bytes in the open file, and deletes it and starts a new one when a line would pass the
 * limit. install connects the process-wide logger to stdout and to a file in the XDG state folder.
 */
#include "system/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

namespace tessary::log {

// An out-of-range enum value falls back to "INFO".
std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message) {
  // Gives "[YYYY-MM-DD][hh:mm:ss][LEVEL][target] message\n" in UTC. Sub-second time is dropped by
  // floor, not rounded.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(when));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // The fixed stamp is 23 characters, so 40 bytes leaves room for years longer than four digits.
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d][", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::string line = stamp;
  line.append(level_name(level));
  line += "][";
  line.append(target);
  line += "] ";
  line.append(message);
  line += '\n';
  return line;
}

// A backslash is doubled, so every escape decodes unambiguously. Other control bytes and DEL
// become \xNN, and bytes from 0x80 up pass through unchanged, so UTF-8 survives.
std::string escaped(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          // Holds "\x", two hex digits and the terminator.
          char code[5];
          std::snprintf(code, sizeof code, "\\x%02x", byte);
          out += code;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// The clock defaults to system time; set_clock replaces it, e.g. with fixed timestamps.
Logger::Logger() : clock_([] { return std::chrono::system_clock::now(); }) {}

void Logger::log(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  std::lock_guard lock(mutex_);
  // The clock is read under the lock, so timestamps follow the order lines are written in.
  const std::string line = format_line(clock_(), level, target, message);
  for (auto& [id, sink] : sinks_) sink->write(line);
}

// Ids count up from next_id_ and are never reused, so remove_sink with a stale id does nothing.
int Logger::add_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(mutex_);
  sinks_.emplace_back(next_id_, std::move(sink));
  return next_id_++;
}

void Logger::remove_sink(int id) {
  std::lock_guard lock(mutex_);
  std::erase_if(sinks_, [id](const auto& entry) { return entry.first == id; });
}

void Logger::set_clock(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

Logger& logger() {
  static Logger instance;
  return instance;
}

void StdoutSink::write(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Each line is flushed, so it appears at once even when stdout is a pipe or a file.
  std::fflush(stdout);
}

Result<std::unique_ptr<FileSink>> FileSink::open(std::filesystem::path folder,
                                                 std::string file_name,
                                                 std::uint64_t max_bytes) {
  std::unique_ptr<FileSink> sink(new FileSink(std::move(folder), std::move(file_name), max_bytes));
  // Fails unless the first reopen succeeds, so no FileSink is returned without an open file.
  if (Status opened = sink->reopen(); !opened) return Error{opened.error()};
  return sink;
}

FileSink::~FileSink() { close_file(); }

void FileSink::close_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status FileSink::reopen() {
  close_file();
  std::error_code ec;
  // The folder is created on every reopen, so a deleted folder comes back.
  std::filesystem::create_directories(folder_, ec);
  if (ec) return Error{"cannot create log folder " + folder_.string() + ": " + ec.message()};
  const std::string file = path().string();
  // Two tries: a file found at or past the limit is deleted and opened again. If it is full again
  // on the second try, the loop ends with an error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Never through a symbolic link, never into a pipe or device: non-blocking
    // so that opening a FIFO cannot hang before it is refused.
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd_ < 0) return Error{"cannot open log file " + file + ": " + std::strerror(errno)};
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
      const int err = errno;
      close_file();
      return Error{"cannot read the size of " + file + ": " + std::strerror(err)};
    }
    if (!S_ISREG(info.st_mode)) {
      close_file();
      return Error{"cannot open log file " + file + ": not a regular file"};
    }
    ::fcntl(fd_, F_SETFL, O_APPEND);
    // size_ starts from the file's real size, so an existing log is continued.
    size_ = static_cast<std::uint64_t>(info.st_size);
    if (size_ < max_bytes_) return {};
    // Left over at or past the limit: start afresh.
    close_file();
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      return Error{"cannot start a new log file " + file + ": " + std::strerror(errno)};
    }
  }
  return Error{"cannot start a new log file " + file};
}

void FileSink::write(std::string_view line) {
  // fd_ is negative after a failed reopen or deletion; each later write tries again.
  if (fd_ < 0 && !reopen()) return;  // this line is lost; later lines try again
  // The size_ > 0 test lets a line longer than the limit go into an empty file. With a limit of
  // 100 and size_ at 90, a 20-byte line starts a new file; with size_ at 0, a 200-byte line is
  // written as it is.
  if (size_ > 0 && size_ + line.size() > max_bytes_) {
    close_file();
    // A file that cannot be deleted would grow past the limit: the line is lost.
    if (::unlink(path().c_str()) != 0 && errno != ENOENT) return;
    if (!reopen()) return;
  }
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return;
  // Records the end of the file before writing, so a short write can be cut back.
  const off_t start = info.st_size;
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
    // A write interrupted by a signal is retried; a return of zero or any other error stops the
    // loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  if (written < line.size()) {
    // A partial line would glue itself to the next one: take it back.
    if (written > 0 && ::ftruncate(fd_, start) != 0) size_ += written;
    return;
  }
  size_ += written;
}

// Unset gives nullopt; an empty value comes back as "".
std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Example: XDG_STATE_HOME=/s gives /s/<app>. Without it, HOME=/h gives /h/.local/state/<app>.
Result<std::filesystem::path> log_folder(std::string_view app_identifier, const GetEnv& getenv) {
  // Relative values of the XDG variables are invalid and must be ignored.
  if (auto state = getenv("XDG_STATE_HOME"); state && !state->empty() && state->front() == '/') {
    return std::filesystem::path(*state) / app_identifier;
  }
  auto home = getenv("HOME");
  if (!home || home->empty()) return Error{"cannot find the log folder: HOME is not set"};
  return std::filesystem::path(*home) / ".local" / "state" / app_identifier;
}

Status install(std::string_view app_identifier, std::string_view product_name,
               const GetEnv& getenv) {
  auto folder = log_folder(app_identifier, getenv);
  if (!folder) return Error{folder.error()};
  // The file is opened before any sink is added, so a failure leaves the logger without sinks from
  // this call.
  auto file = FileSink::open(folder.value(), std::string(product_name) + ".log");
  if (!file) return Error{file.error()};
  // The stdout sink is added first, so each line reaches stdout before the file.
  logger().add_sink(std::make_shared<StdoutSink>());
  logger().add_sink(std::shared_ptr<FileSink>(std::move(file).value()));
  return {};
}

}  // namespace tessary::log
