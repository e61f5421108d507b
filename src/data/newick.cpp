#include "data/newick.h"
#include "data/export.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "data/tree_reader.h"
#include "data/tree_tag_store.h"
#include "interp/command_hooks.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tree_vectors.h"

namespace {

bool name_char(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '@' || c == '?';
}

// Names of the taxa while a file is read (empty: look-ups scan the names).
std::unordered_map<std::string, int> name_index;

// One tree as read, before it is stored.
struct ReadTree {
  std::vector<int> tree;
  std::vector<std::string> labels;  // empty when the tree had none
};

[[noreturn]] void unbalanced() { err_abort("Sorry, couldn't read tree (unbalanced parents.)"); }

// The label after a node, if any ("" when none).
std::string read_node_label() {
  int c = next_nonblank();
  if (c == ':') c = next_nonblank();
  if (c == ',' || c == '(' || c == ')' || c == ';' || input_at_eof()) {
    input_ungetc();
    return "";
  }
  std::string label;
  // The characters of a label written plainly, from c on, up to a blank or
  // the punctuation after it.
  auto plain_characters = [&]() {
    for (;;) {
      if (c <= 32) break;
      if (c == '(' || c == ')' || c == ',' || c == ';') {
        input_ungetc();
        break;
      }
      check_length(static_cast<long long>(label.size()) + 1, data_word_max, "Newick label");
      label.push_back(static_cast<char>(c));
      c = input_getc();
      if (input_at_eof()) {
        input_ungetc();
        break;
      }
    }
  };
  if (c == '\'') {
    // Any characters up to the closing quote; a quote written twice. What
    // follows it unquoted (a length after ":") is read as after a plain label.
    for (;;) {
      c = input_getc();
      if (input_at_eof()) err_abort("Newick label in quotes lacks its closing quote");
      if (c == '\'') {
        c = input_getc();
        if (c != '\'') break;
      }
      check_length(static_cast<long long>(label.size()) + 1, data_word_max, "Newick label");
      label.push_back(static_cast<char>(c));
    }
    if (input_at_eof()) input_ungetc();
    else plain_characters();
  } else if (c == '[') {
    for (;;) {
      c = input_getc();
      if (input_at_eof()) err_abort("Newick label in brackets lacks its closing \"]\"");
      if (c == ']') break;
      check_length(static_cast<long long>(label.size()) + 1, data_word_max, "Newick label");
      label.push_back(static_cast<char>(c));
    }
  } else {
    plain_characters();
  }
  if (!label.empty() && label[0] == '.') label.insert(label.begin(), '0');
  const size_t limit = static_cast<size_t>(tag_text_width > 0 ? tag_text_width - 1 : 0);
  if (label.size() > limit) label.resize(limit);
  return label;
}

// The comments in brackets that some programs write before a tree ("[&R]").
int skip_leading_comments() {
  int c = next_nonblank();
  while (c == '[' && !input_at_eof()) {
    do c = input_getc();
    while (c != ']' && !input_at_eof());
    c = next_nonblank();
  }
  return c;
}

// Reads one tree ending at ";". Returns false at the end of the file.
bool read_newick_tree(ReadTree& out, int stored_before, int& labels_read) {
  int c = skip_leading_comments();
  if (input_at_eof()) return false;
  // Trees past what memory could hold stop the read before they are kept.
  if (ntrees + stored_before >= maxtrees && ntrees + stored_before >= tree_buffer_reach()) room_for_read_trees(stored_before + 1);
  if (c != '(') err_abort("A Newick tree must begin with \"(\"");
  std::vector<int>& tree = out.tree;
  tree.assign(static_cast<size_t>(node_slots), 0);
  std::vector<std::string> labels(static_cast<size_t>(node_slots));
  bool with_labels = false;
  const int above_root = ntax - 1;  // the current node before "(" and after the root is closed
  int counter = ntax - 1, current = above_root;
  auto take_label = [&](int node) {
    std::string label = read_node_label();
    if (label.empty()) return;
    labels[static_cast<size_t>(node)] = label;
    with_labels = true;
    ++labels_read;
  };
  for (;; c = next_nonblank()) {
    if (c == ';') break;
    if (c == '(') {
      if (current == above_root && counter >= ntax) unbalanced();  // a second tree without ";"
      if (counter + 1 >= node_slots) err_printf("Tree has more nodes than %i taxa allow", ntax);
      ++counter;
      tree[static_cast<size_t>(counter)] = current;
      current = counter;
      continue;
    }
    if (current == above_root) unbalanced();  // ")" or a taxon outside the root
    if (c == ')') {
      take_label(current);
      current = tree[static_cast<size_t>(current)];
      expect_char(',');
      continue;
    }
    input_ungetc();
    int taxon;
    if (c >= '0' && c <= '9') {
      long long n = read_int();
      if (n < 1 || n > ntax) err_printf("No taxon %lli", n);
      taxon = static_cast<int>(n - 1);
    } else {
      taxon = read_taxon_name();
    }
    if (tree[static_cast<size_t>(taxon)] != 0) err_abort("Taxon", taxon_names[taxon], "repeated");
    tree[static_cast<size_t>(taxon)] = current;
    take_label(taxon);
    expect_char(',');
  }
  if (current != above_root) err_abort("Too many trailing parentheses in tread");
  if (absincl_on) {
    bool absent = false;
    for (int t = 0; t < ntax; ++t)
      if (tree[static_cast<size_t>(t)] == 0) absent = true;
    if (absent && counter + 1 < node_slots) {
      const int added = ++counter;
      for (int v = 0; v < added; ++v)
        if (v != ntax && tree[static_cast<size_t>(v)] == ntax) tree[static_cast<size_t>(v)] = added;
      tree[static_cast<size_t>(added)] = ntax;
      for (int t = 0; t < ntax; ++t)
        if (tree[static_cast<size_t>(t)] == 0) tree[static_cast<size_t>(t)] = ntax;
    }
  }
  const int nodes = counter + 1;
  tree[static_cast<size_t>(ntax)] = nodes;
  std::vector<int> children(static_cast<size_t>(nodes), 0);
  for (int v = 0; v < nodes; ++v) {
    if (v == ntax || (v < ntax && tree[static_cast<size_t>(v)] == 0)) continue;
    ++children[static_cast<size_t>(tree[static_cast<size_t>(v)])];
  }
  for (int v = ntax; v < nodes; ++v)
    if (children[static_cast<size_t>(v)] < 2) unbalanced();
  if (!with_labels) {
    renumber_internal_nodes(tree.data(), nullptr);
    out.labels.clear();
    return true;
  }
  std::vector<int> origin(static_cast<size_t>(node_slots));
  for (int v = 0; v < node_slots; ++v) origin[static_cast<size_t>(v)] = v;
  renumber_internal_nodes(tree.data(), origin.data());
  out.labels.assign(static_cast<size_t>(node_slots), std::string());
  for (int v = 0; v < nodes; ++v) {
    const int from = origin[static_cast<size_t>(v)];
    if (from >= 0 && from < node_slots) out.labels[static_cast<size_t>(v)] = labels[static_cast<size_t>(from)];
  }
  return true;
}


// The file name after its last separator, a three-letter extension removed.
std::string short_name(const std::string& path) {
  std::string name = path_basename(path.c_str());
  if (name.size() > 4 && name[name.size() - 4] == '.') name.resize(name.size() - 4);
  if (static_cast<int>(name.size()) > name_length - 1) name.resize(static_cast<size_t>(name_length - 1));
  return name;
}

}  // namespace

int read_taxon_name() {
  std::string name;
  int c = next_nonblank();
  const bool quoted = c == '\'';
  if (quoted) {
    // Any characters up to the closing quote; a quote written twice.
    for (;;) {
      c = input_getc();
      if (input_at_eof() || c == '\n' || c == '\r') break;
      if (c == '\'' && input_getc() != '\'') {
        input_ungetc();
        break;
      }
      name.push_back(static_cast<char>(c));
    }
  } else {
    while (name_char(c) && !input_at_eof()) {
      name.push_back(static_cast<char>(c));
      c = input_getc();
    }
    input_ungetc();
  }
  if (name.empty()) err_abort("Expected taxon name");
  if (static_cast<int>(name.size()) > name_length - 1) name.resize(static_cast<size_t>(name_length - 1));
  auto lookup = [](const std::string& n) {
    if (!name_index.empty()) {
      auto it = name_index.find(n);
      return it != name_index.end() ? it->second : -1;
    }
    for (int t = 0; t < ntax; ++t)
      if (taxon_names[t] && n == taxon_names[t]) return t;
    return -1;
  };
  int t = lookup(name);
  if (t < 0 && quoted) {
    // Blanks in quotes stand for the underscores of names read from files
    // that have no blanks in names.
    std::string underscored = name;
    for (char& ch : underscored)
      if (ch == ' ') ch = '_';
    t = lookup(underscored);
  }
  if (t < 0) err_abort("Unidentified taxon name:", name);
  return t;
}

void read_newick_file() {
  // Quoted names and labels are the file's text, also with macros on.
  RawMacroReading raw;
  open_input_file();
  const std::string path = input_name();
  struct IndexScope {
    IndexScope() {
      name_index.clear();
      for (int t = 0; t < ntax; ++t)
        if (taxon_names[t]) name_index.emplace(taxon_names[t], t);
    }
    ~IndexScope() { name_index.clear(); }
  } index_scope;
  std::vector<ReadTree> trees;
  int labels_read = 0;
  for (;;) {
    ReadTree read;
    if (!read_newick_tree(read, static_cast<int>(trees.size()), labels_read)) break;
    trees.push_back(std::move(read));
    progress_update(static_cast<int>(trees.size()), 0, "Reading");
  }
  pop_input_file();
  room_for_read_trees(static_cast<long long>(trees.size()));
  const int first = ntrees;
  const ReadTree* tagged = nullptr;
  for (const ReadTree& read : trees) {
    const int slot = append_tree(nullptr, 0);
    std::memcpy(tree_buffer[slot], read.tree.data(), sizeof(int) * static_cast<size_t>(node_slots));
    if (!read.labels.empty()) tagged = &read;
  }
  if (tagged) replace_tag_tree(tagged->tree.data(), tagged->labels, path.c_str());
  if (!trees.empty()) fill_auto_tree_group(short_name(path).c_str(), first, ntrees);
  tree_changed = 1;
  progress_end();
  const int count = static_cast<int>(trees.size());
  const char* word = count > 1 ? "trees" : "tree";
  char report[160];
  int at = std::snprintf(report, sizeof report, "Read %i %s from Newick tree-file (%s %i", count, word, word, first);
  if (count > 1) at += std::snprintf(report + at, sizeof report - static_cast<size_t>(at), "-%i)", ntrees - 1);
  else at += std::snprintf(report + at, sizeof report - static_cast<size_t>(at), ")");
  std::string text = report;
  if (labels_read) text += " (stored tree-tags as well)";
  text += " ";
  out_string(text.c_str());
  out_newline();
}
