// The help command, the help of a command after "?", the command listings
// (all commands, macro commands, commands by topic) and the switch that
// makes name and option matching tolerant of typing errors.
#include "interp/help.h"

#include <cstring>

#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_hooks.h"
#include "interp/command_loop.h"
#include "interp/command_table.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/name_similarity.h"
#include "interp/output.h"
#include "interp/readers.h"

namespace {

constexpr const char* macros_heading = "\nMACROS:";

struct TopicWord {
  const char* word;
  uint32_t bit;
  const char* echo;
};

// In the order in which a word is tested: a word selects the first topic
// word that it begins.
constexpr TopicWord topic_words[] = {
    {"input", topic_input, "input, "},
    {"output", topic_output, "output, "},
    {"save", topic_save, "save, "},
    {"mapping", topic_mapping, "mapping, "},
    {"searching", topic_searching, "searching, "},
    {"diagnosis", topic_diagnosis, "diagnosis, "},
    {"compare", topic_compare, "compare, "},
    {"consensus", topic_consensus, "consensus, "},
    {"settings", topic_settings, "settings, "},
    {"various", topic_various, "various, "},
    {"scripts", topic_scripts, "scripts, "},
    {"memory", topic_memory, "memory, "},
    {"supports", topic_supports, "supports, "},
    {"trees", topic_trees, "trees, "},
    {"characters", topic_characters, "characters, "},
    {"weights", topic_weights, "weights, "},
};

// The listing of keywords: each right-aligned in 11 columns (a longer one
// after a single blank, so that it never runs into the one before), seven
// to a line; a keyword that begins with a newline (the macro heading) ends
// its line and starts the count again.
struct KeywordLister {
  int count = 0;
  void add(const char* keyword) {
    char buffer[64];
    std::strncpy(buffer, keyword, sizeof buffer - 1);
    buffer[sizeof buffer - 1] = 0;
    if (string_length(buffer) < 11) right_justify(11, buffer);
    else if (keyword[0] != '\n') out_printf(" ");
    out_printf("%s", buffer);
    if (keyword[0] == '\n' || ++count == 7) {
      out_newline();
      count = 0;
    }
  }
  // Ends a line left unfinished.
  void finish() {
    if (count) out_newline();
    count = 0;
  }
};


// Marks matching as switched on while the rebuild of the tree buffer makes
// the real table.
int name_match_sentinel = 0;

// A table held under its own lock beneath a loaded data set cannot be given
// back while the data stay; switching matching off then keeps it here, and
// switching on again takes it back while that lock still holds it.
int* parked_table = nullptr;
int parked_lock = 0;
unsigned char* parked_mark = nullptr;

// Switches closest-name matching on. With data loaded the table is made by
// the rebuild of the tree buffer, under the data-loaded lock; otherwise it
// gets a lock of its own.
void switch_matching_on() {
  if (name_match_table) return;
  if (name_match_lock != 0 && name_match_lock == parked_lock && parked_table &&
      ram_lock_low_mark(name_match_lock) == parked_mark) {
    name_match_table = parked_table;
    parked_table = nullptr;
    return;
  }
  if (data_hooks.loaded()) {
    name_match_table = &name_match_sentinel;
    // Matching must never stay on with the stand-in pointer in place of a
    // table: not when the rebuild gives up, nor when it stops with an error.
    struct ClearStandIn {
      ~ClearStandIn() {
        if (name_match_table == &name_match_sentinel) name_match_table = nullptr;
      }
    } clear_stand_in;
    if (!data_hooks.rebuild_tree_buffer() || name_match_table == &name_match_sentinel) {
      name_match_table = nullptr;
      err_abort("Not enough memory for closest-name matching (increase \"mxram\")");
    }
    return;
  }
  name_match_lock = 0;
  alloc_name_match_table(26, 26);
  ram_lock(&name_match_lock);
}

void switch_matching_off() {
  if (!name_match_table) return;
  if (!data_hooks.loaded()) {
    name_match_table = nullptr;
    ram_unlock_if_held(&name_match_lock);
    name_match_lock = 0;
    return;
  }
  if (name_match_lock != 0) {
    parked_table = name_match_table;
    parked_lock = name_match_lock;
    parked_mark = ram_lock_low_mark(name_match_lock);
    name_match_table = nullptr;
    return;
  }
  name_match_table = nullptr;
  data_hooks.rebuild_tree_buffer();
}

void print_general_help() {
  out_printf("For help on command \"xxxx\" enter \"help xxxx\"");
  out_printf(" or \"xxx?\"");
  out_newline();
  out_words("For help on ALL commands, enter \"help*\"");
  out_words("For help with scripting language, enter \"help+\"");
  out_words("Enter \"help [ topic ]\" for possible help topics.\n");
  out_words("COMMANDS:");
  KeywordLister list;
  for (int i = 1; command_table[i].keyword; ++i) {
    if (std::strcmp(command_table[i].keyword, macros_heading) == 0) break;
    list.add(command_table[i].keyword);
  }
  list.finish();
}

void list_macro_commands() {
  KeywordLister list;
  int i = 1;
  while (command_table[i].keyword && std::strcmp(command_table[i].keyword, macros_heading) != 0) ++i;
  for (; command_table[i].keyword; ++i) list.add(command_table[i].keyword);
  list.finish();
}

}  // namespace

void print_help_line(const char* text) { out_words("   ", text); }

void print_topic_heading(int first) {
  if (first) out_printf("\nTopic(s): ");
}

void print_command_help() {
  if (current_command == nullptr) err_abort(token, "is not a command");
  if (current_command[0] == '\n') return;
  out_newline();
  const unsigned char saved_echo = echo_on;
  echo_on = 1;
  echo_command(current_command, nullptr);
  echo_on = saved_echo;
  if (std::strcmp(current_command, "barplot") == 0) {
    macro_hooks.print_barplot_help();
    return;
  }
  const HelpText* text = find_help_text(current_command);
  if (!text) return;
  for (const char* line : text->lines) print_help_line(line);
}

void print_command_help(const CommandEntry& entry) {
  current_command = entry.keyword;
  print_command_help();
}

void help_mode() {
  current_command = "help";
  set_prompt("help");
  while (peek_nonblank() == ';') {
    input_getc();
    if (input_at_end()) break;
  }
  while (!input_at_end()) {
    int c = peek_nonblank();
    if (c == ';' || c == EOF) break;
    if (read_name() == 0) err_abort("\"Help\" requires a command as argument");
    int matched = 0;
    for (int i = 1; command_table[i].keyword; ++i) {
      if (prefix_match(token, command_table[i].keyword) != 0) continue;
      matched = 1;
      current_command = command_table[i].keyword;
      print_command_help();
    }
    if (!matched) {
      out_newline();
      out_printf("%s: not recognized (enter \";\" to exit help)\n", token);
      out_newline();
    }
    peek_nonblank();
    set_prompt("help");
  }
}

void help_by_topic() {
  input_getc();  // the "["
  enum { status_list, status_topics, status_error } status = status_list;
  uint32_t set = 0;
  int first = 1;
  for (;;) {
    int c = peek_nonblank();
    if (c == ']' || c == ';' || c == EOF) break;
    if (read_name() == 0) break;
    const TopicWord* topic = nullptr;
    for (const TopicWord& t : topic_words)
      if (prefix_match(token, t.word) == 0) {
        topic = &t;
        break;
      }
    if (topic) {
      print_topic_heading(first);
      out_printf("%s", topic->echo);
      first = 0;
      set |= topic->bit;
    } else if (prefix_match(token, "topics") == 0) {
      status = status_topics;
    } else {
      out_words("Unrecognized help topic:", token);
      status = status_error;
      break;
    }
  }
  if (status != status_error) input_getc();
  if (status == status_list && set != 0) {
    out_newline();
    out_printf("Commands on specified topic(s):\n");
    out_newline();
    KeywordLister list;
    int found = 0;
    for (int i = 1; command_table[i].keyword; ++i) {
      const CommandEntry& e = command_table[i];
      if (e.keyword[0] == '\n' || (e.topics & set) != set) continue;
      list.add(e.keyword);
      found = 1;
    }
    if (!found) out_printf("    none found!");
    if (!found || list.count) out_newline();
    out_newline();
    return;
  }
  out_newline();
  out_printf("Possible help topics are:");
  out_newline();
  out_printf(
      "\n   input      output     save       mapping    searching\n   diagnosis  compare    consensus  settings   "
      "various\n   scripts    memory     supports   trees      characters\n   weights\n");
  out_newline();
  out_printf("Specifying multiple topics shows commands that share all topics.\n");
  out_newline();
  if (status == status_error) err_abort_parts(nullptr, 0);
}

void cmd_help() {
  mark_setting_command();
  const int c = peek_nonblank();
  switch (c) {
    case '!':
    case '>': {
      input_getc();
      switch_matching_on();
      fuzzy_matching = c == '>' ? 1 : 0;
      const int d = peek_nonblank();
      if (d >= '0' && d <= '9') name_match_threshold = read_real();
      out_printf("Searching closest string in lists of names (threshold=%.2f)...", name_match_threshold);
      out_newline();
      return;
    }
    case '<':
      input_getc();
      fuzzy_matching = 0;
      switch_matching_off();
      out_printf("String match must be exact...");
      out_newline();
      return;
    case '*':
      input_getc();
      for (int i = 1; command_table[i].keyword; ++i) {
        current_command = command_table[i].keyword;
        print_command_help();
      }
      return;
    case '+':
      input_getc();
      if (peek_nonblank() == ';') list_macro_commands();
      macro_hooks.help_expressions();
      return;
    case '[':
      help_by_topic();
      return;
    case ';':
      print_general_help();
      return;
    default:
      help_mode();
  }
}

void copy_input_name(char* buffer) {
  const char* name = input_name();
  if (!name) name = "";
  std::strncpy(buffer, name, path_max_length);
  buffer[path_max_length] = 0;
}
