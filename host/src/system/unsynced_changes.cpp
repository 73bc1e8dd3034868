/*
 * Stores the changes passed to it as a JSON-lines file in the log's folder. changes_file finds the
 * path from the same environment lookup the logger uses, lines_of turns a JSON array into one
 * compact line per element under fixed count and byte limits, and append adds those lines to the
 * file. Callers are expected to build the text with lines_of first, so append only sees whole
 * lines ending in "\n".
 */
#include "system/unsynced_changes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary::unsynced {

namespace {

// Closes the descriptor on every path out.
struct Fd {
  // -1 marks "nothing to close", so a failed ::open (which returns -1) leaves the destructor with
  // nothing to do.
  int value = -1;
  ~Fd() {
    if (value >= 0) ::close(value);
  }
};

}  // namespace

Result<std::filesystem::path> changes_file(std::string_view app_identifier, const log::GetEnv& getenv) {
  // An empty identifier is refused here, before log_folder is asked.
  if (app_identifier.empty()) return Error{"cannot find the folder for unsynced changes: no app identifier"};
  auto folder = log::log_folder(app_identifier, getenv);
  if (!folder) return Error{folder.error()};
  return folder.value() / kFileName;
}

// For example, [{"a":1},"b"] gives the two lines {"a":1} and "b", each ending in "\n".
Result<std::string> lines_of(const shell::Json& changes) {
  if (!changes.is_array()) {
    return Error{"invalid type: " + shell::describe_value(changes) + ", expected a sequence"};
  }
  if (changes.size() > kMaxChanges) {
    return Error{"invalid length " + std::to_string(changes.size()) + ", expected at most " +
                 std::to_string(kMaxChanges) + " changes"};
  }
  std::string lines;
  for (const auto& change : changes) {
    // One change per line: dump() escapes every line break inside strings.
    lines += shell::plain_json(change).dump(-1, ' ', false, shell::Json::error_handler_t::replace);
    lines += '\n';
    // The byte limit is checked after each change, so the first change that pushes the total past
    // kMaxBytes fails the whole request and nothing is returned.
    if (lines.size() > kMaxBytes) {
      return Error{"invalid length, expected at most " + std::to_string(kMaxBytes) + " bytes of changes"};
    }
  }
  return lines;
}

Status append(const std::filesystem::path& file, std::string_view lines) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return Error{"cannot create the folder " + file.parent_path().string() + ": " + ec.message()};
  // Non-blocking: opening a FIFO planted there cannot hang before it is refused.
  Fd fd{::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600)};
  if (fd.value < 0) return Error{"cannot open " + file.string() + ": " + std::strerror(errno)};
  struct stat info {};
  if (::fstat(fd.value, &info) != 0) return Error{"cannot read " + file.string() + ": " + std::strerror(errno)};
  if (!S_ISREG(info.st_mode)) return Error{"cannot open " + file.string() + ": not a regular file"};
  // O_APPEND writes at the end, so the size before the first write is where this call's bytes
  // begin, and truncating back to it removes only them.
  const off_t start = info.st_size;
  std::size_t written = 0;
  while (written < lines.size()) {
    const ssize_t n = ::write(fd.value, lines.data() + written, lines.size() - written);
    // An interrupted write is retried with the same remaining bytes.
    if (n < 0 && errno == EINTR) continue;
    // A write returning 0 counts as a failure, so the loop cannot spin forever without progress.
    if (n <= 0) {
      const std::string why = n < 0 ? std::strerror(errno) : "nothing written";
      // A half line would glue itself to the next request's first one.
      if (written > 0 && ::ftruncate(fd.value, start) != 0) {
        return Error{"cannot write " + file.string() + ": " + why + "; a partial line was left at its end"};
      }
      return Error{"cannot write " + file.string() + ": " + why};
    }
    written += static_cast<std::size_t>(n);
  }
  // Success is reported only once the appended bytes have been flushed to the device.
  if (::fsync(fd.value) != 0) return Error{"cannot write " + file.string() + ": " + std::strerror(errno)};
  return {};
}

}  // namespace tessary::unsynced
