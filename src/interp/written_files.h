// Checks for every file a command writes: a write that did not reach the
// file (a full disk, a size limit, a broken device) is reported with the
// file's name, never passed over as a success.
#pragma once
#include <cstdio>
#include <string>

// Flushes the stream; false when some write to it failed since it was
// opened, with the reason (an errno value, 0 when unknown) in *error.
bool file_writes_ok(FILE* file, int* error = nullptr);

// Closes the stream; false when some write or the close failed, with the
// reason in *error as above.
bool close_checked(FILE* file, int* error);

// "Error writing file "NAME": reason", plus a note on a line of its own
// when one is given.
std::string write_failure_text(const std::string& name, int error, const char* note = nullptr);
// Stops the command with that text.
[[noreturn]] void report_write_failure(const std::string& name, int error, const char* note = nullptr);

// A file being written by one command. close() checks every write and the
// close itself and stops the command on failure; when the command stops
// early for another reason the destructor closes the file unchecked.
class WrittenFile {
 public:
  WrittenFile(FILE* file, std::string name) : file_(file), name_(std::move(name)) {}
  WrittenFile(const WrittenFile&) = delete;
  WrittenFile& operator=(const WrittenFile&) = delete;
  ~WrittenFile() { discard(); }
  FILE* get() const { return file_; }
  explicit operator bool() const { return file_ != nullptr; }
  void close();
  void discard();

 private:
  FILE* file_;
  std::string name_;
};
