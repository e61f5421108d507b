/*
 * Keeps one tag tree with a text for every node and a title, and carries out the options that
 * fill, edit, show and write them. Printed trees enter through copy_legends_to_tags: the first
 * becomes the tag tree, and later ones append their texts to the matching groups. Two global
 * switches steer this: tags_connected lets copies in, and tree_tags_present tells whether a tag
 * tree exists. Most editing options refuse to run without the latter. The node count is read from
 * the root's entry, tag_tree[ntax].
 */
#include "trees/tree_tags.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/export.h"
#include "data/tree_buffer.h"
#include "data/tree_tag_store.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "interp/macro_results.h"
#include "interp/run_state.h"
#include "data/tree_buffer.h"
#include "trees/tag_svg.h"
#include "trees/tree_routines.h"
#include "trees/tree_views.h"

namespace {

void require_tags_for_writing() {
  if (!tree_tags_present) err_abort("Must set target tree (ttag*N ) before writing to a node");
}

// The first copy: the printed tree becomes the tag tree with its texts.
void take_tag_tree(const int* tree, const char* title) {
  // All slots are cleared, not just those of this tree, so no text from an earlier tag tree
  // lingers in a higher slot.
  for (int v = 0; v < node_slots; ++v) tag_texts[v][0] = 0;
  std::memcpy(tag_tree, tree, sizeof(int) * usize(node_slots));
  describe_tag_tree();
  const int n = tree_node_count(tag_tree);
  size_t longest = 0;
  for (int v = 0; v < n; ++v) longest = std::max(longest, std::strlen(node_label_text(v)));
  // Labels are measured before any is copied, and the longest must leave room for its terminator:
  // a width of 64 takes 63 characters.
  if (longest >= usize(tag_text_width))
    err_abort("Cannot add more text to tree",
              "\nFor longer labels, increase size of taxon names\nto at least", int_text(static_cast<long long>(longest)),
              "before reading data");
  for (int v = 0; v < n; ++v) std::snprintf(tag_texts[v], usize(tag_text_width), "%s", node_label_text(v));
  std::snprintf(tag_title, sizeof tag_title, "%s", title);
  // Set last, so the tags count as present only once tree, texts and title are all in place.
  tree_tags_present = 1;
}

// Later copies: the texts of the printed tree's groups go to the same
// groups of the tag tree ("?" where the printed tree lacks the group).
void add_tree_legends(const int* tree, const char* title) {
  // A taxon must be in both trees or in neither, with entry 0 meaning absent.
  for (int t = ntax - 1; t >= 0; --t)
    if ((tree[t] != 0) != (tag_tree[t] != 0)) err_abort("To concatenate messages, trees must include same taxa");
  // Entries still at -1 after the marking call are groups of the tag tree that the printed tree
  // lacks, and these get "?".
  std::vector<int> map(usize(node_slots) + 1, -1);
  print_tree_with_marks(tree, tag_tree, map.data(), nullptr, 0);
  // The printed texts are taken before any is appended (the label rows may
  // be the rows of the tags themselves).
  const int n = tree_node_count(tag_tree);
  std::vector<std::string> texts(usize(n));
  for (int j = 0; j < n; ++j) texts[usize(j)] = map[usize(j)] < 0 ? "?" : node_label_text(map[usize(j)]);
  for (int j = 0; j < n; ++j) {
    if (j < ntax && tag_tree[j] == 0) continue;
    append_tag_text(j, texts[usize(j)].c_str());
  }
  const size_t have = std::strlen(tag_title), more = std::strlen(title);
  // The 9 covers the fallback "/ (etc.)", which is 8 characters, and its terminator. With a size
  // of 100 and 60 characters in use, a title of 30 is added whole, while one of 31 gives the
  // fallback. A title too full even for that stays as it is.
  if (have + more + 9 < usize(tag_title_size))
    std::snprintf(tag_title + have, sizeof tag_title - have, "/%s", title);
  else if (have + 9 < usize(tag_title_size))
    std::snprintf(tag_title + have, sizeof tag_title - have, "/ (etc.)");
}

// Reads a text from the next non-blank character up to ";" (consumed).
std::string read_text_to_semicolon(bool blanks_for_line_ends) {
  std::string text;
  int c = next_nonblank();
  // The end of input closes the text just as ";" does. Each line-end character becomes its own
  // blank, so a carriage return plus newline gives two.
  while (c != ';' && c != EOF && c > 0) {
    if (blanks_for_line_ends && (c == '\n' || c == '\r')) c = ' ';
    text.push_back(static_cast<char>(c));
    c = input_getc();
  }
  return text;
}

// The node of "+": a number, or a taxon name when the first character is
// not a digit.
int read_tag_node() {
  const int c = peek_nonblank();
  long long node;
  if (is_digit(c)) {
    node = read_int();
  } else {
    // A name's first character is consumed before read_taxon_ref is called, whereas read_int
    // starts with its first digit still unread.
    next_nonblank();
    node = read_taxon_ref();
  }
  // Valid nodes run from 0 to the node count minus 1, so terminals and internal nodes are both
  // accepted.
  if (node < 0 || node >= tag_tree[ntax]) err_abort("No node", int_text(node), "in target tree");
  return static_cast<int>(node);
}

void append_to_node() {
  require_tags_for_writing();
  const int node = read_tag_node();
  const std::string text = read_text_to_semicolon(true);
  char* row = tag_texts[node];
  // The length is tested before anything is appended, so an oversized text leaves the tag
  // unchanged. With a width of 64 and 50 characters present, 13 more still fit.
  if (std::strlen(row) + text.size() > usize(tag_text_width) - 1) err_abort("Message too long (not copied)");
  std::strcat(row, text.c_str());
}

void empty_tags() {
  require_tags_for_writing();
  int c = peek_nonblank();
  // The next character picks the group to empty: "<" takes the terminals and ">" the internal
  // nodes, while the remaining forms read a list.
  if (c == '<') {
    next_nonblank();
    for (int t = 0; t < ntax; ++t) tag_texts[t][0] = 0;
    return;
  }
  if (c == '>') {
    next_nonblank();
    for (int v = ntax; v < node_slots; ++v) tag_texts[v][0] = 0;
    return;
  }
  // A list that starts like a number is read as node numbers, which can include internal nodes.
  // Anything else is read below as a list of taxa, where names are accepted.
  if (is_digit(c) || c == '.' || c == '+' || c == '-') {
    const int n = tag_tree[ntax];
    std::vector<signed char> flags(usize(n) + 1, 0);
    parse_list(flags.data(), n, "tag-node", nullptr);
    for (int v = 0; v < n; ++v)
      if (flags[usize(v)] > 0) tag_texts[v][0] = 0;
    return;
  }
  std::vector<signed char> flags(usize(ntax) + 1, 0);
  parse_list(flags.data(), ntax, "taxon", taxon_names);
  for (int t = 0; t < ntax; ++t)
    if (flags[usize(t)] > 0) tag_texts[t][0] = 0;
}

void set_tag_title() {
  if (!tree_tags_present) err_abort("Must save messages before changing title!");
  // Line ends are kept in a title, unlike in a node's text.
  const std::string title = read_text_to_semicolon(false);
  if (title.size() >= usize(tag_title_size)) err_abort("Title for tree-tags too long (max. 512 chars.)");
  std::snprintf(tag_title, sizeof tag_title, "%s", title.c_str());
}

// The tags as the commands that rebuild them. A tag holding ";" would end
// its "ttag +" command early and turn the rest of its text into commands
// when the file is read back: such tags are left out, with a warning.
void write_tags_as_commands() {
  if (!tree_tags_present) err_abort("No messages to save!");
  std::vector<int> refused;
  const int n = tag_tree[ntax];
  for (int v = 0; v < n; ++v)
    if (std::strchr(tag_texts[v], ';')) refused.push_back(v);
  out_printf("tread\n'Tree with tags'\n");
  write_tag_subtree(ntax);
  out_printf(";\n");
  // On reading back, "ttag *!" takes the last tree in the buffer, so it must come right after the
  // tread that puts the tree there. It must also precede the "+" commands, which need a target
  // tree.
  out_printf("ttag *!;\n");
  for (int v = 0; v < n; ++v) {
    if (!tag_texts[v][0] || (v < ntax && tag_tree[v] == 0) || std::strchr(tag_texts[v], ';')) continue;
    out_printf("ttag +%i %s;\n", v, tag_texts[v]);
  }
  out_flush();
  if (!refused.empty()) {
    std::string nodes;
    for (int v : refused) {
      if (!nodes.empty()) nodes.push_back(' ');
      nodes += std::to_string(v);
    }
    warn_user("Tags holding \";\" cannot be written as commands; not written for node(s)", nodes.c_str());
  }
}

// Removes the empty lines of a multi-line tag: a backslash at the start,
// backslashes followed by nothing but blanks, and a backslash right after
// another backslash or a slash.
void drop_empty_lines(char* tag) {
  std::string s = tag;
  bool seen = false;
  // Going from right to left, seen tells whether visible text follows the current position, and an
  // erasure does not shift the characters still to be visited. In "a\\b\" the last backslash goes
  // because nothing follows it, then the second of the pair goes, leaving "a\b".
  for (size_t i = s.size(); i-- > 0;) {
    const char c = s[i];
    // The test for i == 0 comes first, so s[i - 1] is never read before the start of the text.
    if (c == '\\' && (i == 0 || !seen || s[i - 1] == '\\' || s[i - 1] == '/')) {
      s.erase(i, 1);
      continue;
    }
    if (c != '\\' && static_cast<unsigned char>(c) > ' ') seen = true;
  }
  std::snprintf(tag, usize(tag_text_width), "%s", s.c_str());
}

// A digit sets the line width and ends the option. Otherwise a letter from a to d may set the
// placement, and any other character is left unread.
void set_multiline(bool on) {
  multiline_labels = on ? 1 : 0;
  const int c = peek_nonblank();
  if (is_digit(c)) {
    const long long n = read_int();
    if (n > 1000000) err_abort("Label width too large:", int_text(n));
    label_line_width = static_cast<int>(n);
    return;
  }
  const char* letters = "abcd";
  const char* p = c > 0 ? std::strchr(letters, c | 0x20) : nullptr;
  if (p && *p) {
    next_nonblank();
    // The letters a, b, c and d give 1, 2, 3 and 0, since d makes 4 % 4. Upper case works too,
    // because the 0x20 bit is set before the lookup.
    tag_text_placement = static_cast<int>((p - letters + 1) % 4);
  }
}

// Reads the form of a variable transfer after "<", "[" or ">" and the
// variable, and makes the transfer for a tree of count nodes.
void transfer_with_variable(int kind, int count) {
  // Doubling the kind character, as in "<<", sets codes to 1. The "&" form exists only for "<" and
  // names a character, which otherwise stays at -1.
  int codes = 0, character = -1;
  if (peek_nonblank() == kind) {
    next_nonblank();
    codes = 1;
  } else if (kind == '<' && peek_nonblank() == '&') {
    next_nonblank();
    character = macro_results.read_int_expr();
    check_char_number(character);
  }
  const int var = macro_results.read_1d_var(count);
  if (kind == '>')
    macro_results.copy_tags_to_var(var, count, codes);
  else
    macro_results.copy_var_to_tags(var, count, codes, kind == '[', character);
}

bool is_transfer_kind(int c) { return c == '<' || c == '[' || c == '>'; }

void take_target_tree() {
  long long t;
  if (peek_nonblank() == '!') {
    next_nonblank();
    // With an empty buffer this gives -1, which then goes to check_tree_number like any typed
    // number.
    t = ntrees - 1;
  } else {
    t = read_int();
  }
  check_tree_number(t);
  const int c = peek_nonblank();
  const bool transfer = c == '<' || c == '[';
  if (transfer && !macros_on) err_abort("This option is valid only when macros are enabled");
  // Connecting the tags and dropping the present flag before the diagram is printed makes the next
  // copy start a new tag tree instead of appending to the old one.
  tags_connected = 1;
  tree_tags_present = 0;
  std::snprintf(message_buffer, message_buffer_size, "Tree %lli", t);
  print_tree_diagram(tree_buffer[t], ntax);
  // The transfer follows the diagram because it takes its node count from tag_tree.
  if (transfer) {
    next_nonblank();
    transfer_with_variable(c, tag_tree[ntax]);
  }
}

// Without a transfer character "=" merely connects the tags. A transfer itself needs existing
// tags, an open connection and macros, all at once.
void connect_or_transfer() {
  const int c = peek_nonblank();
  if (!is_transfer_kind(c)) {
    tags_connected = 1;
    return;
  }
  next_nonblank();
  if (!tree_tags_present || !tags_connected || !macros_on)
    err_printf("Option \"=%c\" valid only when macros and tree-tags connected", c);
  transfer_with_variable(c, tag_tree[ntax]);
}

// Shows the tags by lending their texts to the diagram printer as node labels, with the tag title
// as the message.
void show_tags(bool multiline) {
  if (!tree_tags_present) err_abort("No messages to show");
  // The members take their values when restore is created, so it must stay ahead of the changes
  // below. Its destructor puts all three globals back on leaving the function.
  struct Restore {
    int connected = tags_connected;
    int multiline = multiline_labels;
    char** labels = node_labels;
    ~Restore() {
      tags_connected = connected;
      multiline_labels = multiline;
      node_labels = labels;
    }
  } restore;
  // While disconnected, copy_legends_to_tags returns at once, so showing the tags cannot append
  // them to themselves.
  tags_connected = 0;
  std::vector<char*> rows(usize(node_slots) + 1, nullptr);
  for (int v = 0; v < node_slots; ++v) rows[usize(v)] = tag_texts[v];
  node_labels = rows.data();
  std::snprintf(message_buffer, message_buffer_size, "%s", tag_title);
  if (multiline) {
    multiline_labels = 1;
    print_tree_diagram_texts(tag_tree, ntax);
  } else {
    print_tree_diagram(tag_tree, ntax);
  }
}

}  // namespace

// Finds the children of a node by scanning all nodes for that parent, then recurses into internal
// ones. With 4 taxa, root 4 and a node 5 holding taxa 2 and 3, the output is "(0 1 (2 3 ))".
void write_tag_subtree(int node) {
  out_printf("(");
  const int n = tree_node_count(tag_tree);
  for (int v = 0; v < n; ++v) {
    // The root's own entry holds the node count and not a parent, so it is skipped. The last test
    // keeps out absent terminals, whose 0 is no parent either.
    if (v == ntax || tag_tree[v] != node || (v < ntax && tag_tree[v] == 0)) continue;
    if (v < ntax)
      out_printf("%i ", v);
    else
      write_tag_subtree(v);
  }
  out_printf(")");
}

// Returns 1 when the texts were taken and 0 when the tags are disconnected or have no storage.
// Whether a copy starts or extends the tags depends on tree_tags_present alone.
int copy_legends_to_tags(const int* tree, const char* title) {
  if (!tags_connected || !tag_texts) return 0;
  if (!tree_tags_present)
    take_tag_tree(tree, title);
  else
    add_tree_legends(tree, title);
  if (report_on) {
    out_printf("Copied legends: \"%s\"", title);
    out_newline();
  }
  return 1;
}

void show_tag_messages() { show_tags(false); }

void cmd_ttags() {
  // The character is only peeked at, so one that matches no option stays in the input after the
  // tags are shown.
  const int c = peek_nonblank();
  // Every option but "show" consumes its character.
  auto take = [] { next_nonblank(); };
  switch (c) {
    case '|': take(); show_tags(true); return;
    case '*': take(); take_target_tree(); return;
    case '+': take(); append_to_node(); return;
    case '<': take(); empty_tags(); return;
    case '=': take(); connect_or_transfer(); return;
    case '(': take(); tags_connected = 1; return;
    case ')': take(); tags_connected = 0; return;
    case '-':
      take();
      if (tree_tags_present) warn_user("Existing tree-tags will be erased");
      tags_connected = 0;
      clear_tree_tags();
      return;
    case '>': take(); set_tag_title(); return;
    case '/': take(); write_tags_as_commands(); return;
    case '!':
      take();
      // With no tag tree this option ends quietly, whereas most of the others raise an error.
      if (!tree_tags_present) return;
      for (int v = 0; v < node_slots; ++v) drop_empty_lines(tag_texts[v]);
      out_printf("Eliminated empty lines in tags");
      out_newline();
      return;
    case '[': take(); set_multiline(true); return;
    case ']': take(); set_multiline(false); return;
    case ':': {
      take();
      // An optional character number names the character whose colours
      // the tags are read as.
      const int c = peek_nonblank();
      // The number is optional, and 0 is passed when it is missing.
      tree_views.print_tags_as_colours(is_digit(c) ? static_cast<int>(read_int()) : 0);
      return;
    }
    case '&': take(); write_tags_svg(); return;
    default: show_tags(false); return;
  }
}
