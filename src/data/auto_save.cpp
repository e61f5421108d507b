#include "data/auto_save.h"

#include <cstdio>
#include <vector>

#include "data/char_settings.h"
#include "data/dataset.h"
#include "interp/output.h"
#include "interp/timers.h"
#include "interp/written_files.h"

void write_plain_tree(std::string& out, const int* tree, int node) {
  int n = tree[ntax] & 0x7fffffff;
  if (n > node_slots) n = node_slots;
  if (n <= ntax) n = ntax + 1;
  // Children in increasing node number, then an explicit walk.
  std::vector<int> first(static_cast<size_t>(n), -1), next(static_cast<size_t>(n), -1);
  for (int v = n - 1; v >= 0; --v) {
    if (v == ntax || (v < ntax && tree[v] == 0)) continue;
    int p = tree[v] & 0x7fffffff;
    if (p < ntax || p >= n) continue;
    next[static_cast<size_t>(v)] = first[static_cast<size_t>(p)];
    first[static_cast<size_t>(p)] = v;
  }
  if (node < ntax) {
    out += std::to_string(node);
    out += ' ';
    return;
  }
  std::vector<int> stack{node};
  std::vector<int> at(static_cast<size_t>(n), -2);
  while (!stack.empty()) {
    int v = stack.back();
    if (v < ntax) {
      out += std::to_string(v);
      out += ' ';
      stack.pop_back();
      continue;
    }
    int& c = at[static_cast<size_t>(v)];
    if (c == -2) {
      out += '(';
      c = first[static_cast<size_t>(v)];
    } else {
      c = next[static_cast<size_t>(c)];
    }
    if (c < 0) {
      out += ')';
      stack.pop_back();
    } else {
      stack.push_back(c);
    }
  }
}

void auto_save_trees() {
  if (!auto_save_on) return;
  if (seconds_since(auto_save_stamp) < static_cast<double>(auto_save_on)) return;
  ++auto_save_count;
  stamp_clock(&auto_save_stamp);
  std::string name = auto_save_name + (auto_save_count % 2 ? "-1" : "-2");
  FILE* file = std::fopen(name.c_str(), "w");
  if (!file) {
    print_char_rule(25, '-');
    out_printf("NOTE: cannot open file %s for auto-saving; \n      auto-saving turned off!\n", name.c_str());
    print_char_rule(25, '-');
    auto_save_on = 0;
    return;
  }
  std::string text;
  if (ntrees > 0 && tree_buffer) {
    char header[96];
    std::snprintf(header, sizeof header, "tread\n'trees saved at %.0f secs.'\n", seconds_since(0));
    text += header;
    for (int t = 0; t < ntrees; ++t) {
      if (t > 0) text += "*\n";
      write_plain_tree(text, tree_buffer[t], ntax);
    }
  }
  text += ";\n";
  std::fwrite(text.data(), 1, text.size(), file);
  // Runs inside a search: a file that could not be written is told and
  // auto-saving stops, as when the file cannot be opened.
  int error = 0;
  if (!close_checked(file, &error)) {
    print_char_rule(25, '-');
    out_printf("NOTE: %s; \n      auto-saving turned off!\n", write_failure_text(name, error).c_str());
    print_char_rule(25, '-');
    auto_save_on = 0;
  }
}
