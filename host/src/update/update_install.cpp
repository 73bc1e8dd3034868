/*
 * Replaces an installed program folder with the one held in a gzip tar archive. install_release
 * picks a base folder on the same device as the install folder, so that renames never cross file
 * systems. It clears stale leftovers there, creates two locked TempFolder guards (one for the
 * previous version, one for the unpacked update), unpacks under limits, finds the single program
 * folder and copies the install marker into it. The swap tries a rename exchange first. Other
 * failures fall back to two plain renames with a restore, and permission errors go to a fixed
 * privileged shell script. Whatever the guards hold when install_release returns is deleted,
 * unless a guard was told to keep it.
 */
#include "update/update_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "system/log.h"

namespace tessary::update {
namespace {

constexpr std::string_view kLogTarget = "tessary_vodivuved_desktop_lib::updater";

std::string errno_text(int error) { return std::strerror(error); }

// These three errors send the swap to the privileged helper instead of being reported as failures.
bool permission_error(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Compares st_dev values; returns nullopt when stat fails, and that result matches no candidate
// base folder in install_release.
std::optional<dev_t> device_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_dev;
}

constexpr std::string_view kPreviousPrefix = "tessary-vodivuved-previous-";
constexpr std::string_view kUpdatePrefix = "tessary-vodivuved-update-";

// A fresh folder "<base>/<prefix>XXXXXX", removed (with what is left in it)
// when the guard ends unless kept. It is locked while in use, so a folder
// nobody holds locked was left by an install that never finished.
class TempFolder {
 public:
  // mkdtemp replaces the six X's in place, so the pattern string becomes the real path. The folder
  // is then opened and held with an exclusive flock for the guard's lifetime, which is how
  // remove_leftovers_in tells a live install from an abandoned one.
  static Result<std::unique_ptr<TempFolder>> create(const fs::path& base, std::string_view prefix) {
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return make_error("failed to create temporary directory");
    }
    auto folder = std::unique_ptr<TempFolder>(new TempFolder(pattern));
    folder->lock_ = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder->lock_ >= 0) ::flock(folder->lock_, LOCK_EX);
    return folder;
  }
  // The folder is removed before the lock descriptor is closed, so while it still exists it never
  // appears unlocked to a concurrent scan.
  ~TempFolder() {
    if (!keep_) {
      std::error_code ignored;
      fs::remove_all(path_, ignored);
    }
    if (lock_ >= 0) ::close(lock_);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }
  // Set when the folder holds the only copy of the previous program, so the destructor leaves it
  // on disk.
  void keep() { keep_ = true; }

 private:
  explicit TempFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
  bool keep_ = false;
  int lock_ = -1;
};

// Removes the temporary folders of ours in `base` that no install holds.
void remove_leftovers_in(const fs::path& base) {
  std::error_code error;
  std::vector<fs::path> stale;
  for (const auto& entry : fs::directory_iterator(base, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kPreviousPrefix) && !name.starts_with(kUpdatePrefix)) continue;
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
      continue;
    }
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) stale.push_back(entry.path());
    ::close(fd);
  }
  for (const auto& folder : stale) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    if (!ignored) log::info(kLogTarget, "removed " + folder.string() + ", left by an unfinished update");
  }
}

// These RAII wrappers free the libarchive handles on every early return from unpack.
struct ArchiveReader {
  archive* handle = archive_read_new();
  ~ArchiveReader() { archive_read_free(handle); }
};
struct ArchiveWriter {
  archive* handle = archive_write_disk_new();
  ~ArchiveWriter() { archive_write_free(handle); }
};

// Unpacks a .tar.gz held in memory below `into` (a path without symbolic
// links). Entries may not climb out (no "..", no absolute paths, nothing
// written through a symbolic link) and may only be folders, files and
// symbolic links. Entry names are checked here, then made absolute below
// `into`.
Status unpack(std::span<const std::uint8_t> bytes, const fs::path& into, std::uint64_t max_bytes) {
  // Beyond the existing checks, the budget `max_bytes` counts file content bytes actually written.
  // Each check has the form size > max_bytes - unpacked, and since unpacked never exceeds
  // max_bytes it cannot underflow. For example, with a 1 GiB limit (1073741824), 1073741000 bytes
  // already written and a 1000-byte block, 1000 > 824, so unpacking stops.
  ArchiveReader reader;
  ArchiveWriter writer;
  archive_read_support_filter_gzip(reader.handle);
  archive_read_support_format_tar(reader.handle);
  archive_write_disk_set_options(
      writer.handle, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                         ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  // ENOSPC and EDQUOT become a disk-full message naming the target folder; other errors carry
  // libarchive's own text.
  auto failed = [&into](archive* which) {
    if (archive_errno(which) == ENOSPC || archive_errno(which) == EDQUOT) {
      return make_error("failed to unpack the update: the disk holding " + into.string() + " is full");
    }
    const char* text = archive_error_string(which);
    return make_error(std::string("failed to unpack the update: ") +
                      (text != nullptr ? text : "unreadable archive"));
  };
  const auto too_large = [max_bytes] {
    return make_error("failed to unpack the update: it unpacks to more than " + std::to_string(max_bytes) +
                      " bytes");
  };
  std::uint64_t unpacked = 0;
  if (archive_read_open_memory(reader.handle, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return failed(reader.handle);
  }
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(reader.handle, &entry)) == ARCHIVE_OK) {
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) return make_error("failed to unpack the update: an entry has no name");
    const fs::path relative(name);
    if (relative.is_absolute()) {
      return make_error("failed to unpack the update: absolute path " + relative.string());
    }
    for (const auto& part : relative) {
      if (part == "..") return make_error("failed to unpack the update: path " + relative.string() + " leaves the archive");
    }
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return make_error("failed to unpack the update: " + relative.string() + " is not a file or folder");
    }
    if (archive_entry_hardlink(entry) != nullptr) {
      return make_error("failed to unpack the update: " + relative.string() + " is a hard link");
    }
    // Only the executable bit of the archive's modes is kept: no set-id or
    // sticky bits, nothing writable by others.
    if (type == AE_IFDIR) {
      archive_entry_set_perm(entry, 0755);
    } else if (type == AE_IFREG) {
      // A regular file keeps only whether it had any execute bit: 0640 becomes 0644, and 04711
      // becomes 0755. Symbolic links keep their mode unchanged.
      archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644);
      // A declared size larger than the remaining budget is refused before anything of the entry
      // is written. The per-block check below still applies when no size is declared.
      if (archive_entry_size_is_set(entry) &&
          static_cast<std::uint64_t>(archive_entry_size(entry)) > max_bytes - unpacked) {
        return too_large();
      }
    }
    // The name was validated as relative and free of "..", so joining it to `into` keeps it below
    // that folder.
    archive_entry_set_pathname(entry, (into / relative).c_str());
    if (archive_write_header(writer.handle, entry) != ARCHIVE_OK) return failed(writer.handle);
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int read = ARCHIVE_OK;
    // Blocks are written at their archive offsets. Reading ends with ARCHIVE_EOF for the entry,
    // and any other status counts as a read error.
    while ((read = archive_read_data_block(reader.handle, &block, &size, &offset)) == ARCHIVE_OK) {
      if (size > max_bytes - unpacked) return too_large();
      unpacked += size;
      if (archive_write_data_block(writer.handle, block, size, offset) != ARCHIVE_OK) {
        return failed(writer.handle);
      }
    }
    if (read != ARCHIVE_EOF) return failed(reader.handle);
    if (archive_write_finish_entry(writer.handle) != ARCHIVE_OK) return failed(writer.handle);
  }
  // The header loop must also end with ARCHIVE_EOF. A truncated or corrupt archive ends with
  // another status and fails here, even after some entries were written.
  if (status != ARCHIVE_EOF) return failed(reader.handle);
  if (archive_write_close(writer.handle) != ARCHIVE_OK) return failed(writer.handle);
  return {};
}

// The one program folder the archive holds.
Result<fs::path> unpacked_program_folder(const fs::path& unpacked, const std::string& program_name) {
  std::error_code error;
  std::optional<fs::path> folder;
  for (const auto& entry : fs::directory_iterator(unpacked, error)) {
    if (folder || !entry.is_directory() || entry.is_symlink()) {
      folder.reset();
      break;
    }
    folder = entry.path();
  }
  const auto missing = make_error("the update archive does not hold one program folder with bin/" +
                                  program_name);
  if (!folder) return missing;
  const fs::path program = *folder / "bin" / program_name;
  if (fs::is_symlink(program, error) || !fs::is_regular_file(program, error) ||
      ::access(program.c_str(), X_OK) != 0) {
    return missing;
  }
  return *folder;
}

// The new folder is the same install as the old one: it keeps install.sh's
// marker (and never brings one of its own).
Status carry_install_marker(const fs::path& installed, const fs::path& fresh) {
  std::error_code error;
  const fs::path marker = installed / kInstallMarkerName;
  fs::remove(fresh / kInstallMarkerName, error);
  if (fs::is_symlink(marker, error) || !fs::is_regular_file(marker, error)) return {};
  if (!fs::copy_file(marker, fresh / kInstallMarkerName, error)) {
    return make_error("couldn't keep the install marker: " + error.message());
  }
  return {};
}

// Old at `backup`, new at `installed` — or, on failure, the old one back in place.
struct MoveOutcome {
  Status status;
  bool needs_privileges = false;
};

// Step one moves the installed folder to `backup`; if that fails with a permission error, nothing
// has moved and the caller switches to the privileged swap. Step two moves the new folder into
// place; if it fails, the old folder is renamed back. After a successful restore, needs_privileges
// follows step two's error, so the privileged swap can still be tried.
MoveOutcome move_into_place(const fs::path& installed, const fs::path& fresh, const fs::path& backup,
                            TempFolder& backup_folder) {
  if (::rename(installed.c_str(), backup.c_str()) != 0) {
    const int error = errno;
    if (permission_error(error)) return {make_error(errno_text(error)), true};
    log::error(kLogTarget, "failed to install the update: " + errno_text(error));
    return {make_error(errno_text(error))};
  }
  if (::rename(fresh.c_str(), installed.c_str()) == 0) return {Status{}};
  const int error = errno;
  if (!permission_error(error)) log::error(kLogTarget, "failed to install the update: " + errno_text(error));
  if (::rename(backup.c_str(), installed.c_str()) == 0) {
    return {make_error(errno_text(error)), permission_error(error)};
  }
  // The old folder cannot go back: leave it beside the installed path, never
  // in a temporary folder that is about to be removed.
  const fs::path beside = installed.parent_path() /
                          (installed.stem().string() + " (previous version)" + installed.extension().string());
  std::string left_at = beside.string();
  // If even that rename fails, the guard is told to keep the folder so the old program survives,
  // and the message points at its temporary path.
  if (::rename(backup.c_str(), beside.c_str()) != 0) {
    backup_folder.keep();
    left_at = backup.string();
  }
  return {make_error("failed to install the update and to restore the previous app, which was left at " +
                     left_at)};
}

// The same swap, as a fixed script whose paths arrive as arguments: nothing
// of a path is ever read as shell syntax.
constexpr const char* kPrivilegedSwap =
    "if mv -T -- \"$1\" \"$3\"; then\n"
    "  if mv -T -- \"$2\" \"$1\"; then rm -rf -- \"$3\"; exit 0; fi\n"
    "  mv -T -- \"$3\" \"$1\"\n"
    "fi\n"
    "exit 1\n";

Status swap_with_privileges(const InstallOptions& options, const fs::path& fresh, const fs::path& backup) {
  log::debug(kLogTarget, "app installation needs admin privileges");
  const Error refused = make_error("Failed to move the new app into place");
  if (!options.run_privileged) {
    log::error(kLogTarget, "failed to move the new app into place: no way to ask for administrator rights");
    return refused;
  }
  auto status = options.run_privileged({"/bin/sh", "-c", kPrivilegedSwap, "sh", options.install_folder.string(),
                                        fresh.string(), backup.string()});
  // A runner error, a refusal, or a non-zero exit is logged with its detail, but the caller only
  // sees the generic `refused` message.
  if (!status || status.value() != 0) {
    log::error(kLogTarget, "failed to move the new app into place: " +
                               (status ? "the helper exited with status " + std::to_string(status.value())
                                       : status.error()));
    return refused;
  }
  return {};
}

}  // namespace

// The lambda runs once per process and its result is cached, an error included, so later calls
// return the same answer.
Result<fs::path> running_program_file() {
  static const Result<fs::path> found = []() -> Result<fs::path> {
    std::error_code error;
    fs::path target = fs::read_symlink("/proc/self/exe", error);
    if (error) return make_error("couldn't find the program file: " + error.message());
    return target;
  }();
  return found;
}

// The program file must sit directly in a folder named "bin" that has a parent: /opt/app/bin/prog
// gives /opt/app, while the relative bin/prog is rejected.
Result<fs::path> install_folder_of(const fs::path& program_file) {
  const fs::path bin = program_file.parent_path();
  if (bin.filename() != "bin" || !bin.has_parent_path()) {
    return make_error("the program does not run from an install folder (" + program_file.string() +
                      " is not in a bin folder)");
  }
  return bin.parent_path();
}

void remove_install_leftovers(const InstallOptions& options) {
  std::error_code error;
  // If the system temporary folder can't be found, `temp` is empty and that scan is skipped. The
  // parent of the install folder is scanned separately unless it names the same folder as `temp`.
  const fs::path temp = options.temp_folder ? *options.temp_folder : fs::temp_directory_path(error);
  if (!temp.empty()) remove_leftovers_in(temp);
  const fs::path beside = options.install_folder.parent_path();
  if (!beside.empty() && !fs::equivalent(beside, temp, error)) remove_leftovers_in(beside);
}

Status install_release(std::span<const std::uint8_t> archive, const InstallOptions& options) {
  const fs::path& installed = options.install_folder;
  std::error_code error;
  if (!fs::is_directory(installed, error)) {
    return make_error("the install folder " + installed.string() + " does not exist");
  }
  const auto app_device = device_of(installed);
  fs::path temp = options.temp_folder ? *options.temp_folder : fs::temp_directory_path(error);
  std::optional<fs::path> base;
  // Temporary folder first, then the install folder's parent. The first one on the install
  // folder's device whose canonical path resolves becomes the base; if the install folder can't be
  // stat'ed, no candidate matches.
  for (const fs::path& candidate : {temp, installed.parent_path()}) {
    if (!candidate.empty() && app_device && device_of(candidate) == app_device) {
      // Unpacking refuses paths through symbolic links, the base's own included.
      base = fs::canonical(candidate, error);
      if (!error) break;
      base.reset();
    }
  }
  if (!base) return make_error("temp directory is not on the same mount point as the app");

  // Leftovers are cleared before this install creates its own two folders.
  remove_install_leftovers(options);
  auto previous = TempFolder::create(*base, kPreviousPrefix);
  if (!previous) return make_error(previous.error());
  auto fresh_folder = TempFolder::create(*base, kUpdatePrefix);
  if (!fresh_folder) return make_error(fresh_folder.error());

  if (Status unpacked = unpack(archive, fresh_folder.value()->path(), options.max_unpacked_bytes); !unpacked) {
    return unpacked;
  }
  auto fresh = unpacked_program_folder(fresh_folder.value()->path(), options.program_name);
  if (!fresh) return make_error(fresh.error());
  if (Status kept = carry_install_marker(installed, fresh.value()); !kept) return kept;

  // On the rename path the old folder ends up here, inside the previous-version guard, which
  // deletes it on return unless move_into_place kept it.
  const fs::path backup = previous.value()->path() / installed.filename();
  bool privileged = false;
  // RENAME_EXCHANGE swaps the two folders in one step. The old program then sits at the unpacked
  // path, and the update guard deletes it when this function returns.
  if (::renameat2(AT_FDCWD, fresh.value().c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) != 0) {
    const int exchange_error = errno;
    if (permission_error(exchange_error)) {
      privileged = true;
    } else {
      log::debug(kLogTarget, "cannot swap the app bundles (" + errno_text(exchange_error) +
                                 "), moving them instead");
      // A non-permission failure here has already restored the old folder or left it where the
      // message says.
      MoveOutcome moved = move_into_place(installed, fresh.value(), backup, *previous.value());
      if (moved.needs_privileges) {
        privileged = true;
      } else if (!moved.status) {
        return moved.status;
      }
    }
  }
  if (privileged) {
    if (Status swapped = swap_with_privileges(options, fresh.value(), backup); !swapped) return swapped;
  }
  // Tell file managers and menus that the folder changed.
  fs::last_write_time(installed, fs::file_time_type::clock::now(), error);
  log::info(kLogTarget, "installed the update into " + installed.string());
  return {};
}

}  // namespace tessary::update
