// Passes over the command files that the data-set comparison and the
// merging of data files read: each file is an input level whose command
// words are handed to the caller, with every other word passed over.
#pragma once
#include <cstdio>
#include <string>

#include "data/dataset.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"

// The command words acted on inside the input files, in the order they are
// tried (a typed word matches when it begins the keyword).
enum FileWord { w_xread, w_tread, w_blocks, w_ccode, w_costs, w_ancstates, w_cnames, w_procedure, w_xlinks, w_other };
constexpr const char* file_words[] = {"xread",     "tread",  "blocks",    "ccode", "costs",
                                      "ancstates", "cnames", "procedure", "xlinks"};

inline FileWord classify(const char* word) {
  for (int k = 0; k < w_other; ++k)
    if (prefix_match(word, file_words[k]) == 0) return static_cast<FileWord>(k);
  return w_other;
}

// Output of the writers, taken into a string instead of the display and log.
template <class F>
std::string captured_output(F write) {
  out_flush();
  flush_log();
  struct Redirect {
    FILE* kept_log = log_file;
    unsigned char kept_mode = output_mode;
    FILE* file = std::tmpfile();
    ~Redirect() {
      out_reset_line();
      log_file = kept_log;
      output_mode = kept_mode;
      if (file) std::fclose(file);
    }
  } redirect;
  if (!redirect.file) err_abort("Sorry, error creating file", "(temporary)");
  log_file = redirect.file;
  output_mode = 2;
  write();
  out_flush();
  std::fflush(redirect.file);
  std::string text;
  std::rewind(redirect.file);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, redirect.file)) > 0) text.append(buffer, n);
  return text;
}

// The readers print nothing while the input files are read.
struct QuietOutput {
  unsigned char kept = output_mode;
  QuietOutput() { output_mode = 1; }
  ~QuietOutput() { output_mode = kept; }
};

// Reads one input file as an input level, handing each command word to
// on_word (which reads the command's arguments); every other word is passed
// over up to the next letter. "procedure /" ends the file.
template <class F>
void read_input_file(const std::string& name, const char* progress_text, F on_word, bool trees = false) {
  std::snprintf(token, sizeof token, "%s", name.c_str());
  open_input_file();
  const int depth = input_depth();
  discard_data();
  for (;;) {
    if (input_depth() != depth) break;
    bool letter = false;
    while (!input_level_finished()) {
      const int c = input_getc();
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        input_ungetc();
        letter = true;
        break;
      }
    }
    if (!letter) break;
    read_name();
    progress_update(0, 0, progress_text);
    const FileWord word = classify(token);
    if (word == w_procedure) {
      if (peek_nonblank() == '/') break;
      continue;
    }
    if (word == w_tread && !trees) {
      skip_to_char(';');
      continue;
    }
    if (word != w_other) on_word(word);
  }
  if (input_depth() == depth) pop_input_file();
}
