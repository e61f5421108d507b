#include "interp/written_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "interp/errors.h"
#include "interp/output.h"

namespace {

// errno after a failed write of the stream: kept from the write itself when
// nothing has moved it since, and only when it names a failure of writing
// (a stale errno of some other call would give a wrong reason).
int write_error_reason(int error) {
  switch (error) {
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
    case EIO:
    case EROFS:
    case EPIPE:
    case ENXIO:
      return error;
    default:
      return 0;
  }
}

}  // namespace

bool file_writes_ok(FILE* file, int* error) {
  const int before = errno;
  errno = 0;
  if (std::fflush(file) != 0) {
    if (error) *error = write_error_reason(errno);
    return false;
  }
  if (!std::ferror(file)) return true;
  if (error) *error = write_error_reason(before);
  return false;
}

std::string open_failure_text(const std::string& message, const std::string& name, int error) {
  if (error == unsafe_replace) return "Cannot replace " + name + " safely: its folder cannot be written";
  if (error == 0) return message;
  // A message that ends a sentence ("...", "!") is followed by the next.
  const bool ended = !message.empty() && (message.back() == '.' || message.back() == '!');
  return message + (ended ? " " : ": ") + std::strerror(error);
}

std::string write_failure_text(const std::string& name, int error, const char* note) {
  if (error == unsafe_replace) {
    std::string text = open_failure_text("", name, error);
    if (note) text += std::string("\n") + note;
    return text;
  }
  std::string text = "Error writing file \"" + name + "\"";
  // A write that failed earlier leaves no reason behind once errno moved on.
  text += error ? std::string(": ") + std::strerror(error) : std::string(": the file is incomplete");
  if (note) text += std::string("\n") + note;
  return text;
}

void report_write_failure(const std::string& name, int error, const char* note) {
  err_printf("%s", write_failure_text(name, error, note).c_str());
}

void tell_write_failure(const std::string& text) {
  out_string(text.c_str());
  out_endline();
  ++abandoned_commands;
}

bool close_checked(FILE* file, int* error) {
  *error = 0;
  const bool written = file_writes_ok(file, error);
  const bool closed = std::fclose(file) == 0;
  if (written && !closed) *error = write_error_reason(errno);
  return written && closed;
}

namespace {

// The permissions a new file gets: what the umask leaves of rw-rw-rw-.
mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The temporary files of a target are its name followed by this and six
// characters of mkstemp.
constexpr const char* temporary_mark = ".qor-";
constexpr size_t temporary_suffix = 6;

// The part of the target's name that its temporary files begin with: the
// whole name, cut where the mark and suffix would take it past the longest
// name a folder holds.
std::string temporary_base(const std::string& base) {
  constexpr size_t longest_name = NAME_MAX;
  const size_t room = longest_name - std::strlen(temporary_mark) - temporary_suffix;
  return base.size() <= room ? base : base.substr(0, room);
}

// Removes the temporary files that earlier writes of the target left behind
// when their program was killed. A writer holds a lock on its temporary
// file as long as it writes it, and the system drops the lock of a program
// that ends: a temporary file that can be locked has no writer any more.
void remove_stale_temporaries(const std::string& folder, const std::string& base) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  const std::string prefix = temporary_base(base) + temporary_mark;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() != prefix.size() + temporary_suffix || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string path = folder + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
        flock(fd, LOCK_EX | LOCK_NB) == 0)
      unlink(path.c_str());
    ::close(fd);
  }
  closedir(dir);
}

// mkstemp for the target's temporary file, locked for as long as it is
// open (see remove_stale_temporaries); -1 when none can be made.
int make_locked_temporary(std::vector<char>& pattern) {
  const std::vector<char> kept = pattern;
  for (int attempt = 0; attempt < 4; ++attempt) {
    pattern = kept;
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return -1;
    struct stat info {};
    // Another program may have taken the new file for a stale one in the
    // moment before it was locked: then it is gone, and another is made.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &info) == 0 && info.st_nlink > 0) return fd;
    ::close(fd);
  }
  return -1;
}

}  // namespace

bool WrittenFile::open(const std::string& path, const char* mode, std::string name) {
  discard();
  name_ = name.empty() ? path : std::move(name);
  target_ = path;
  temporary_.clear();
  open_error_ = 0;
  const bool rewrite = mode[0] == 'w' && !std::strchr(mode, '+');
  struct stat old {};
  bool exists = stat(path.c_str(), &old) == 0;
  // A file that may not be written is not replaced either.
  if (rewrite && exists && S_ISREG(old.st_mode) && access(path.c_str(), W_OK) != 0) {
    open_error_ = errno;
    return false;
  }
  const bool plain_file = !exists || S_ISREG(old.st_mode);
  // A link is followed: the file it names is the one written or replaced.
  std::string target = path;
  struct stat link {};
  if (plain_file && exists && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) target = resolved;
  }
  const size_t slash = target.find_last_of('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  // Whatever a killed write of this file left beside it goes, also when the
  // file is now appended to.
  if (plain_file && !base.empty()) remove_stale_temporaries(folder, base);
  if (rewrite && plain_file) {
    const std::string pattern = folder + temporary_base(base) + temporary_mark + std::string(temporary_suffix, 'X');
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    errno = 0;
    const int fd = base.empty() ? -1 : make_locked_temporary(buffer);
    if (fd >= 0) {
      // mkstemp gives rw-------; the new file keeps the old one's owner
      // (where that may be given) and permissions.
      if (exists && fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Another owner cannot be given: the file is the user's.
      }
      if (fchmod(fd, exists ? (old.st_mode & 07777) : new_file_mode()) != 0) {
        // A file system without permissions keeps what it has.
      }
      file_ = fdopen(fd, mode);
      if (file_) {
        target_ = target;
        temporary_ = buffer.data();
        return true;
      }
      const int error = errno;
      ::close(fd);
      unlink(buffer.data());
      errno = error;
    }
    // Written in place, a file whose new content fails half way would be
    // lost with the old: an existing file is kept as it is. A new file is
    // left to fopen, which names why it cannot be made.
    if (exists) {
      const int error = errno;
      open_error_ = error == EACCES || error == EPERM || error == 0 ? unsafe_replace : error;
      errno = error;
      return false;
    }
  }
  file_ = std::fopen(path.c_str(), mode);
  if (!file_) open_error_ = errno;
  return file_ != nullptr;
}

bool WrittenFile::writes_to(const std::string& path) const {
  if (!file_) return false;
  std::error_code failed;
  const auto mine = std::filesystem::weakly_canonical(target_, failed);
  if (failed) return false;
  const auto other = std::filesystem::weakly_canonical(path, failed);
  return !failed && mine == other;
}

bool WrittenFile::finish(int* error) {
  *error = 0;
  if (!file_) return true;
  FILE* file = file_;
  file_ = nullptr;
  bool ok = file_writes_ok(file, error);
  // The text is on the disk before the name points at it.
  if (ok && !temporary_.empty() && fsync(fileno(file)) != 0 && errno != EINVAL && errno != EROFS) {
    *error = errno;
    ok = false;
  }
  // The temporary file takes the target's name while it is still open: its
  // lock keeps another program's clean-up of stale temporaries off it until
  // then (closing first let a clean-up remove a finished file).
  std::string temporary;
  temporary.swap(temporary_);
  bool renamed = false;
  if (ok && !temporary.empty()) {
    renamed = std::rename(temporary.c_str(), target_.c_str()) == 0;
    if (!renamed) {
      *error = errno;
      ok = false;
    }
  }
  int close_error = 0;
  const bool closed = std::fclose(file) == 0;
  if (!closed) close_error = errno;
  if (ok && !closed) {
    *error = write_error_reason(close_error);
    ok = false;
  }
  if (!temporary.empty() && !renamed) unlink(temporary.c_str());
  return ok;
}

void WrittenFile::close(const char* note) {
  int error = 0;
  if (!finish(&error)) report_write_failure(name_, error, note);
}

void WrittenFile::discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

bool write_whole_file(const std::string& path, const std::string& bytes, int* error, bool* opened) {
  int reason = 0;
  WrittenFile file(path, "wb");
  bool ok = static_cast<bool>(file);
  if (opened) *opened = ok;
  if (!ok) reason = file.open_error();
  if (ok && !bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  if (ok) ok = file.finish(&reason);
  if (error) *error = reason;
  return ok;
}

bool WrittenFile::publish() {
  if (!file_ || temporary_.empty()) return true;
  if (std::fflush(file_) != 0 || fsync(fileno(file_)) != 0) return false;
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) return false;
  temporary_.clear();
  return true;
}

void WrittenFile::stream_closed() {
  file_ = nullptr;
  discard();
}

namespace {

std::vector<void (*)()>& open_file_finishers() {
  static std::vector<void (*)()> finishers;
  return finishers;
}

}  // namespace

void add_open_file_finisher(void (*finish)()) {
  auto& list = open_file_finishers();
  for (auto f : list)
    if (f == finish) return;
  list.push_back(finish);
}

void remove_open_file_finisher(void (*finish)()) {
  auto& list = open_file_finishers();
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == finish) {
      list.erase(list.begin() + static_cast<long>(i));
      return;
    }
}

void finish_open_files() {
  // An action removes itself (or stops with an error before it could).
  while (!open_file_finishers().empty()) {
    void (*finish)() = open_file_finishers().front();
    remove_open_file_finisher(finish);
    guarded_call(finish);
  }
}
