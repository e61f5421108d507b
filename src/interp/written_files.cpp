#include "interp/written_files.h"

#include <cerrno>
#include <cstring>

#include "interp/errors.h"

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

std::string write_failure_text(const std::string& name, int error, const char* note) {
  std::string text = "Error writing file \"" + name + "\"";
  // A write that failed earlier leaves no reason behind once errno moved on.
  text += error ? std::string(": ") + std::strerror(error) : std::string(": the file is incomplete");
  if (note) text += std::string("\n") + note;
  return text;
}

void report_write_failure(const std::string& name, int error, const char* note) {
  err_printf("%s", write_failure_text(name, error, note).c_str());
}

bool close_checked(FILE* file, int* error) {
  *error = 0;
  const bool written = file_writes_ok(file, error);
  const bool closed = std::fclose(file) == 0;
  if (written && !closed) *error = write_error_reason(errno);
  return written && closed;
}

void WrittenFile::close() {
  if (!file_) return;
  FILE* file = file_;
  file_ = nullptr;
  int error = 0;
  if (!close_checked(file, &error)) report_write_failure(name_, error);
}

void WrittenFile::discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}
