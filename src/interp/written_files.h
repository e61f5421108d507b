// Checks for every file a command writes: a write that did not reach the
// file (a full disk, a size limit, a broken device) is reported with the
// file's name, never passed over as a success, and a file rewritten is
// replaced only once the new one is whole.
#pragma once
#include <cstdio>
#include <string>

// Flushes the stream; false when some write to it failed since it was
// opened, with the reason (an errno value, 0 when unknown) in *error.
bool file_writes_ok(FILE* file, int* error = nullptr);

// Closes the stream; false when some write or the close failed, with the
// reason in *error as above.
bool close_checked(FILE* file, int* error);

// "Error writing file "NAME": reason" (for unsafe_replace the text of
// open_failure_text), plus a note on a line of its own
// when one is given.
std::string write_failure_text(const std::string& name, int error, const char* note = nullptr);
// Stops the command with that text.
[[noreturn]] void report_write_failure(const std::string& name, int error, const char* note = nullptr);
// The reason given for an existing file that is not rewritten because no
// temporary file can be made beside it (its folder cannot be written):
// writing it in place would lose the old content on a failed write.
constexpr int unsafe_replace = -1;

// A file that could not be opened for writing: the message with the
// system's reason after it ("MESSAGE: No such file or directory", after a
// message ending in "." or "!" a blank instead of ": "), or for
// unsafe_replace "Cannot replace NAME safely: its folder cannot be written".
std::string open_failure_text(const std::string& message, const std::string& name, int error);
// Prints the text of a failure where the command goes on (a file finished
// on the way out, an auto-save); it counts as an error of the run.
void tell_write_failure(const std::string& text);

// A file being written. Opened for writing ("w"), the text goes to a
// temporary file in the target's folder, which takes the target's place
// (and its permissions) only when every write, the flush and the close
// succeeded: a failed rewrite leaves the old file as it was. An existing
// file whose folder takes no temporary file is not opened (unsafe_replace).
// Opened for appending ("a"), and for a target that is not a plain file (a
// device such as /dev/full or /dev/stdout, a FIFO), the file is written in
// place, still checked: an append never touches what the file held. The
// stream stays the caller's to write with fprintf and the like.
class WrittenFile {
 public:
  WrittenFile() = default;
  // Opens as fopen(path, mode) would; false when the file cannot be
  // opened, the reason in open_error() (and errno, unless unsafe_replace). `name` is how failures name the file (the path when
  // empty).
  WrittenFile(const std::string& path, const char* mode, std::string name = {}) { open(path, mode, std::move(name)); }
  WrittenFile(const WrittenFile&) = delete;
  WrittenFile& operator=(const WrittenFile&) = delete;
  ~WrittenFile() { discard(); }
  bool open(const std::string& path, const char* mode, std::string name = {});
  FILE* get() const { return file_; }
  explicit operator bool() const { return file_ != nullptr; }
  const std::string& name() const { return name_; }
  // Why the last open failed: an errno value or unsafe_replace.
  int open_error() const { return open_error_; }
  // open_failure_text for the last open.
  std::string open_failure(const std::string& message) const { return open_failure_text(message, name_, open_error_); }
  // True when the text goes to a temporary file that replaces the target.
  bool replaces() const { return !temporary_.empty(); }
  // True when the file at path is the one written (or to be replaced).
  bool writes_to(const std::string& path) const;
  // Flushes and checks the writes so far (the file stays open).
  bool writes_ok(int* error) const { return file_writes_ok(file_, error); }
  // Checks every write and the close and puts the file in place; false with
  // the reason in *error when it failed, the target then kept as it was.
  bool finish(int* error);
  // finish() that stops the command with the failure, naming the file.
  void close(const char* note = nullptr);
  // Closes the file, dropping what was written to a temporary file: the
  // target stays as it was. A file written in place keeps what reached it.
  void discard();
  // Puts the file written so far in the target's place and goes on writing
  // it there, in place (for a file that grows command by command, once what
  // it holds is whole); false when the target could not be replaced.
  bool publish();
  // The stream was closed by its user (a log dropped after a failed
  // write): a temporary file it wrote is removed.
  void stream_closed();

 private:
  FILE* file_ = nullptr;
  std::string name_;
  std::string target_;
  std::string temporary_;
  int open_error_ = 0;
};

// Writes the whole file at once through a WrittenFile ("wb"); false with
// the reason in *error (an errno value or unsafe_replace) when it could not
// be opened or written, the old file then kept as it was (*opened tells
// which).
bool write_whole_file(const std::string& path, const std::string& bytes, int* error = nullptr,
                      bool* opened = nullptr);

// Files that stay open across commands (graph and bar-plot files, the tree
// file) are finished at the end of the run by the
// action their writer registers here while the file is open: a closing
// tag is written and the file put in place.
void add_open_file_finisher(void (*finish)());
void remove_open_file_finisher(void (*finish)());
// Runs the actions registered, each once, in the order they were added; a
// failure is reported by the action (as an error of its own).
void finish_open_files();
