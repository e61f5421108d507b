/*
 * Settles the yes/no questions that come up while two data sets are compared, and can record the
 * replies in a file or replay them from one. The parenthesised options are parsed first, filling
 * the preset answers and opening the decision files. The header is then written or checked against
 * those settings, so this has to come after parsing and before the first question. Each question
 * takes its preset answer if there is one, else the next stored byte, else asks the user. The
 * replies carry no labels, so a replay depends on the questions coming in the same order.
 */
#include "data/dcomp_questions.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "data/dcomp_state.h"
#include "interp/written_files.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "platform/platform.h"

namespace {

// One byte per reply, in the same letters that stored_answer reads back; the two must change
// together. Reject falls to the default.
char stored_byte(DcompReply reply) {
  switch (reply) {
    case DcompReply::yes: return 'y';
    case DcompReply::no: return 'n';
    case DcompReply::both: return 'b';
    case DcompReply::all: return 'a';
    default: return 'r';
  }
}

// The question window takes key presses one by one until an accepted key;
// without keys waiting, the message box asks (Cancel is the Esc).
DcompReply ask_user(const char* title, const std::string& text, bool cell_form, int pending) {
  PlatformEvent event;
  while (take_event_of_kind(EventTarget::main_window, EventKind::key_press, &event)) {
    const int key = std::tolower(event.key);
    if (key == 'y') return DcompReply::yes;
    if (key == 'n') return DcompReply::no;
    if (key == key_escape) err_abort("User interrupt");
    // Outside the cell form only y, n and Esc count; any other key is dropped and the next waiting
    // one is tried.
    if (!cell_form) continue;
    if (key == 'b') return DcompReply::both;
    // Replies about the whole rest need more than one pending case: with pending 1, "a" and "r"
    // are ignored.
    if (pending > 1 && key == 'a') return DcompReply::all;
    if (pending > 1 && key == 'r') return DcompReply::reject;
  }
  // The box has only yes, no and cancel, so both, all and reject can be given by key alone.
  switch (message_box(text, title ? title : "", BoxButtons::yes_no_cancel, BoxIcon::question)) {
    case BoxAnswer::yes: return DcompReply::yes;
    case BoxAnswer::no: return DcompReply::no;
    default: err_abort("User interrupt");
  }
}

// A stored answer; false when the file has none left (or holds an Esc),
// which hands the question to the user.
bool stored_answer(bool cell_form, DcompReply& reply) {
  if (!dcomp_responses_file) return false;
  const int byte = std::fgetc(dcomp_responses_file);
  // The Esc byte is consumed, so the next question goes on with the byte after it; at the end of
  // the file every later question goes to the user.
  if (byte == EOF || byte == 27) return false;
  switch (byte) {
    case 'y': reply = DcompReply::yes; return true;
    // Both, all and reject have a meaning only in the cell form; elsewhere they count as no.
    case 'b': reply = cell_form ? DcompReply::both : DcompReply::no; return true;
    case 'a': reply = cell_form ? DcompReply::all : DcompReply::no; return true;
    case 'r': reply = cell_form ? DcompReply::reject : DcompReply::no; return true;
    default: reply = DcompReply::no; return true;
  }
}

// A file name of the parentheses; one that ends in ")" also closes them.
bool read_option_file_name(std::string& name) {
  if (read_word() == 0) return false;
  name = token;
  return true;
}

// Sets closes when the closing parenthesis was stuck to the name: "out.txt)" opens "out.txt" and
// tells the caller that the options are over. A lone ")" leaves an empty name and is an error.
FILE* open_decision_file(const char* mode, const char* what, bool& closes) {
  std::string name;
  const bool read = read_option_file_name(name);
  closes = read && name.back() == ')';
  if (closes) name.pop_back();
  if (name.empty()) err_abort("Filename expected after \">\" or \"<\"");
  FILE* f = nullptr;
  const std::string message = "Sorry, can't open file \"" + name + "\"";
  if (mode[0] == 'w') {
    if (dcomp_store_output.open(name, mode)) f = dcomp_store_output.get();
    else err_abort(dcomp_store_output.open_failure(message));
  } else {
    f = std::fopen(name.c_str(), mode);
  }
  if (!f) err_abort(message);
  out_printf("Opening file \"%s\" for %s decisions\n", name.c_str(), what);
  return f;
}

}  // namespace

// A preset answer returns at once, neither using up a stored byte nor writing one. This is why the
// header holds the presets: with other presets the stored bytes would fall to the wrong questions.
DcompReply dcomp_ask(char answer, const char* title, const std::string& text, bool cell_form, int pending) {
  if (answer != 0) {
    if (answer == 'y') return DcompReply::yes;
    if (cell_form && answer == 'b') return DcompReply::both;
    return DcompReply::no;
  }
  DcompReply reply;
  if (!stored_answer(cell_form, reply)) reply = ask_user(title, text, cell_form, pending);
  // Replayed replies are written as well, so a new store file is complete even when only part of
  // it came from an older one.
  if (dcomp_store_file) std::fputc(stored_byte(reply), dcomp_store_file);
  return reply;
}

// Letters pile up until an action applies to them: "tcy" sets t and c to yes. An action with no
// letters before it sets all nine, so in "nty" everything becomes no and then t yes, while "tyn"
// ends with all no.
void read_dcomp_answer_options() {
  DcompAnswers& a = dcomp_answers;
  // Same order as the letters below, since one index serves both and the selected flags; the test
  // for "i" relies on m being at 4.
  char* const variables[] = {&a.t, &a.c, &a.s, &a.d, &a.m, &a.o, &a.a, &a.q, &a.l};
  const char letters[] = "tcsdmoaql";
  bool selected[9] = {};
  bool any_selected = false;
  for (;;) {
    const int c = next_nonblank();
    if (c == ')' || c <= 0) return;
    if (const char* p = c ? std::strchr(letters, c) : nullptr) {
      selected[p - letters] = true;
      any_selected = true;
      continue;
    }
    if (c == 'y' || c == 'n' || c == 'b' || c == '?') {
      // "?" stores 0, the value that makes dcomp_ask put the question.
      for (int k = 0; k < 9; ++k)
        if (selected[k] || !any_selected) *variables[k] = c == '?' ? 0 : static_cast<char>(c);
      std::memset(selected, 0, sizeof selected);
      any_selected = false;
      continue;
    }
    if (c == 'i') {
      if (!selected[4]) err_abort("Option \"i\" is only for missing entries (\"m\")");
      a.m = 'i';
      std::memset(selected, 0, sizeof selected);
      any_selected = false;
      continue;
    }
    if (c == 'f') {
      if (!dcomp_forced_name.empty()) err_abort("Can open only one file for forced matches");
      std::string name;
      const bool read = read_option_file_name(name);
      const bool closes = read && name.back() == ')';
      if (closes) name.pop_back();
      if (name.empty()) err_abort("Filename expected after \"f\"");
      // Opened only to find out now whether it can be read; just the name is kept.
      FILE* f = std::fopen(name.c_str(), "rb");
      if (!f) err_abort("Cannot open file", name, "for reading");
      std::fclose(f);
      dcomp_forced_name = name;
      if (closes) return;
      continue;
    }
    if (c == '>' || c == '<') {
      // A reference to the global pointer, so the assignment below sets the store or the responses
      // file itself.
      FILE*& file = c == '>' ? dcomp_store_file : dcomp_responses_file;
      if (file) err_printf("Unexpected option: %c\n", c);
      bool closes = false;
      file = open_decision_file(c == '>' ? "wb" : "rb", c == '>' ? "storing " : "retrieving", closes);
      if (closes) return;
      continue;
    }
    err_printf("Unrecognized option for action: %c", c);
  }
}

// Eleven raw bytes, the two input names on a line each, then "@"; replies follow directly. The
// byte order must match check_responses_header.
void write_store_header() {
  FILE* f = dcomp_store_file;
  if (!f) return;
  const DcompAnswers& a = dcomp_answers;
  const char header[] = {static_cast<char>(dcomp_options.use_nw),
                         static_cast<char>(dcomp_options.use_state_names),
                         a.c,
                         a.t,
                         a.m,
                         a.o,
                         a.s,
                         a.d,
                         a.l,
                         a.a,
                         static_cast<char>(dcomp_options.by_taxon)};
  // Written by length, because an answer left to be asked is a zero byte and would end a string.
  std::fwrite(header, 1, sizeof header, f);
  std::fprintf(f, "%s\n%s\n@", blanks_as_carets(dcomp_typed1).c_str(), blanks_as_carets(dcomp_typed2).c_str());
}

// Reads through the "@", leaving the file at the first reply, so it must run before any question
// is asked.
void check_responses_header() {
  FILE* f = dcomp_responses_file;
  if (!f) return;
  const DcompAnswers& a = dcomp_answers;
  const char expected[] = {static_cast<char>(dcomp_options.use_nw),
                           static_cast<char>(dcomp_options.use_state_names),
                           a.c,
                           a.t,
                           a.m,
                           a.o,
                           a.s,
                           a.d,
                           a.l,
                           a.a,
                           static_cast<char>(dcomp_options.by_taxon)};
  static const char* const what[] = {"string-matching",
                                     "comparing state names",
                                     "matching characters",
                                     "matching taxa",
                                     "missing entries",
                                     "character settings",
                                     "matching states",
                                     "different observed entries",
                                     "matching landmarks",
                                     "sequence of states in additive characters",
                                     "using taxon (instead of char) sequence"};
  auto mismatch = [](const char* option) {
    err_printf("\nSorry, file to take responses from was\ncreated with a different option for\n%s\n", option);
  };
  // fgetc gives 0 to 255 or EOF, hence the unsigned comparison; a file that ends early is a
  // mismatch too.
  for (size_t k = 0; k < sizeof expected; ++k)
    if (std::fgetc(f) != static_cast<unsigned char>(expected[k])) mismatch(what[k]);
  // Each name is read with a bounded width: a longer one cannot be the input's.
  char first[262] = "", second[262] = "";
  if (std::fscanf(f, "%261s", first) != 1 || std::fscanf(f, "%261s", second) != 1 ||
      blanks_as_carets(dcomp_typed1) != first || blanks_as_carets(dcomp_typed2) != second)
    mismatch("input files");
  // Reading a word stops before the line end that follows it, so that is skipped to reach the "@".
  int c = std::fgetc(f);
  if (c == '\n') c = std::fgetc(f);
  if (c != '@') mismatch("input files");
}

void close_decision_files() {
  if (dcomp_responses_file) std::fclose(dcomp_responses_file);
  // The decisions stored so far are kept, also when the command failed.
  int error = 0;
  if (dcomp_store_file && !dcomp_store_output.finish(&error))
    tell_write_failure(write_failure_text(dcomp_store_output.name(), error));
  // Cleared pointers make a second call harmless and let later options open new files.
  dcomp_responses_file = dcomp_store_file = nullptr;
}
