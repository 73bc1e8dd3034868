// The process-wide logger: "[date][time][LEVEL][target] message" in UTC,
// threshold Info, written whole under one lock to every installed sink
// (standard output and the size-limited log file).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tessary::log {

// Ordered by severity; numbers are the page's level numbers reversed.
enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);

// One formatted line, ending with "\n".
std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message);

// `value` fit to quote inside a line: a backslash doubled, line feed, carriage
// return and tab as \n, \r, \t, other control characters as \xHH. A value
// from outside (a file, a peer, a path) can then never start a line of its own.
std::string escaped(std::string_view value);

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(std::string_view line) = 0;
};

class Logger {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  Logger();
  void log(Level level, std::string_view target, std::string_view message);
  bool enabled(Level level) const { return level <= threshold_; }

  // Returns an id for remove_sink.
  int add_sink(std::shared_ptr<Sink> sink);
  void remove_sink(int id);
  void set_clock(Clock clock);

 private:
  Level threshold_ = Level::Info;
  std::mutex mutex_;
  Clock clock_;
  int next_id_ = 1;
  std::vector<std::pair<int, std::shared_ptr<Sink>>> sinks_;
};

Logger& logger();

inline void error(std::string_view target, std::string_view message) {
  logger().log(Level::Error, target, message);
}
inline void warn(std::string_view target, std::string_view message) {
  logger().log(Level::Warn, target, message);
}
inline void info(std::string_view target, std::string_view message) {
  logger().log(Level::Info, target, message);
}
inline void debug(std::string_view target, std::string_view message) {
  logger().log(Level::Debug, target, message);
}

class StdoutSink final : public Sink {
 public:
  void write(std::string_view line) override;
};

// Keeps one file of at most max_bytes: a line that would grow a non-empty file
// past the limit deletes it and starts a new one; a file found at or above the
// limit when opened is started afresh. A single oversized line still goes
// whole into an empty file.
class FileSink final : public Sink {
 public:
  static constexpr std::uint64_t kMaxBytes = 40000;

  static Result<std::unique_ptr<FileSink>> open(std::filesystem::path folder,
                                                std::string file_name,
                                                std::uint64_t max_bytes = kMaxBytes);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  void write(std::string_view line) override;
  std::filesystem::path path() const { return folder_ / file_name_; }

 private:
  FileSink(std::filesystem::path folder, std::string file_name, std::uint64_t max_bytes)
      : folder_(std::move(folder)), file_name_(std::move(file_name)), max_bytes_(max_bytes) {}
  Status reopen();
  void close_file();

  std::filesystem::path folder_;
  std::string file_name_;
  std::uint64_t max_bytes_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// $XDG_STATE_HOME/<app_identifier>, or ~/.local/state/<app_identifier>.
using GetEnv = std::function<std::optional<std::string>(const char*)>;
Result<std::filesystem::path> log_folder(std::string_view app_identifier, const GetEnv& getenv);
std::optional<std::string> process_env(const char* name);

// Adds the standard-output and file sinks to logger(). A folder that cannot be
// created or a file that cannot be opened fails the installation.
Status install(std::string_view app_identifier, std::string_view product_name,
               const GetEnv& getenv = process_env);

}  // namespace tessary::log
