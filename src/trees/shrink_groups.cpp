// `tshrink`: named groups of taxa that trees show as one terminal wherever
// the group forms a clade. The switch takes memory at the next data read;
// the groups are defined, shrunk, expanded, listed and saved here, the
// trees with shrunken clades written by save_shrunken_trees.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/shrunk_trees.h"
#include "data/tree_buffer.h"
#include "data/tree_tag_store.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/housekeeping.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "trees/tree_tags.h"

namespace {

void recount_shrunk_groups() {
  shrunk_group_count = 0;
  for (int g = 0; g < ntax; ++g) shrunk_group_count += shrink_groups[g].active && shrink_groups[g].shrunk;
}

// A group reference: a number (which "+" continues from), "+" for the next
// group, or the beginning of the name of an active group.
int read_shrink_group() {
  const int c = peek_nonblank();
  if (c == '+') {
    next_nonblank();
    const int g = next_shrink_group;
    next_shrink_group = g + 1 >= ntax ? 0 : g + 1;
    return g;
  }
  if (is_digit(c)) {
    const long long n = read_int();
    if (n < 0 || n >= ntax) err_printf("Shrink error: must specify a number between %i and %i", 0, ntax);
    next_shrink_group = static_cast<int>(n);
    return static_cast<int>(n);
  }
  read_word();
  for (int g = 0; g < ntax; ++g)
    if (shrink_groups[g].active && prefix_match(token, shrink_groups[g].name) == 0) {
      next_shrink_group = g;
      return g;
    }
  err_printf("Shrink error: no group of taxa named %s", token);
}

void define_groups() {
  do {
    const int g = read_shrink_group();
    if (read_word() >= name_length) err_abort("Shrink error: name too long");
    const std::string name = token;
    std::vector<signed char> flags(static_cast<size_t>(ntax) + 1, 0);
    parse_list(flags.data(), ntax, "taxon", taxon_names);
    ShrinkGroup& group = shrink_groups[g];
    std::snprintf(group.name, static_cast<size_t>(name_length), "%s", name.c_str());
    std::memset(group.taxa, 0, sizeof(uint32_t) * ((static_cast<size_t>(ntax) + 31) / 32));
    group.count = 0;
    for (int t = 0; t < ntax; ++t)
      if (flags[static_cast<size_t>(t)] > 0) {
        group.taxa[t / 32] |= 1u << (t % 32);
        ++group.count;
      }
    group.active = 1;
    group.shrunk = 1;
  } while (peek_nonblank() == '=' && next_nonblank());
  recount_shrunk_groups();
}

void list_groups(int option) {
  out_printf("tshrink %c ", option);
  for (int g = 0; g < ntax; ++g) {
    const ShrinkGroup& group = shrink_groups[g];
    if (group.active && (group.shrunk != 0) == (option == '[')) out_printf("%s ", group.name);
  }
  out_printf(";");
  out_newline();
}

// "[" shrinks, "]" expands, "-" makes inactive the groups referred to up to
// ";"; "N." runs to the last group, "N.M" to M, "." alone is group 0.
void change_groups(int option) {
  if (peek_nonblank() == ';') {
    if (option != '-') list_groups(option);
    return;
  }
  auto apply = [&](int g) {
    ShrinkGroup& group = shrink_groups[g];
    if (option == '[') group.shrunk = 1;
    else if (option == ']') group.shrunk = 0;
    else group.active = 0;
  };
  while (peek_nonblank() != ';' && peek_nonblank() != EOF) {
    int first;
    if (peek_nonblank() == '.') {
      first = 0;
    } else {
      first = read_shrink_group();
    }
    if (peek_nonblank() == '.') {
      next_nonblank();
      int last = ntax - 1;
      if (is_digit(peek_nonblank())) {
        const long long n = read_int();
        if (n < 0 || n >= ntax) err_printf("Shrink error: must specify a number between %i and %i", 0, ntax);
        last = static_cast<int>(n);
      } else if (peek_nonblank() != ';') {
        next_nonblank();
      }
      for (int g = first; g <= last; ++g) apply(g);
    } else {
      apply(first);
    }
  }
  recount_shrunk_groups();
}

}  // namespace

void report_tshrink() {
  out_printf("tshrink ");
  // Without shrinking allowed when the data were read there are no groups.
  for (int g = 0; shrink_groups && g < ntax; ++g) {
    const ShrinkGroup& group = shrink_groups[g];
    if (!group.active) continue;
    out_printf("=%i %s ", g, group.name);
    for (int t = 0; t < ntax; ++t)
      if (group.taxa[t / 32] >> (t % 32) & 1) print_taxon(t);
    out_newline();
  }
  out_printf(";");
  out_newline();
}

void cmd_tshrink() {
  const int c = peek_nonblank();
  if (c == '!' || c == '+') {
    next_nonblank();
    if (c == '!') {
      shrink_on = 0;
      next_shrink_group = 0;
      shrunk_group_count = 0;
      out_printf("Not allowing shrinking of tree-groups");
    } else {
      if (shrink_on == 0) shrink_on = 2;
      out_printf("Allowing shrinking of tree-groups");
    }
    out_newline();
    if (data_loaded()) out_printf("N.B. this will only save memory when reading a new dataset!\n");
    return;
  }
  need_data("shrinking trees");
  if (shrink_on != 1 || !shrink_groups) err_abort("No memory was allocated for shrinking trees!");
  if (c == ';') {
    report_tshrink();
    return;
  }
  tree_changed = 1;
  int option = next_nonblank();
  if (option == '*') {
    save_shrunken_trees();
    return;
  }
  if (option == '/') {
    for (int g = 0; g < ntax; ++g) shrink_groups[g].active = shrink_groups[g].shrunk = 0;
    next_shrink_group = 0;
    shrunk_group_count = 0;
    option = next_nonblank();
  }
  if (option == '=') {
    define_groups();
    return;
  }
  if (option == '[' || option == ']' || option == '-') {
    change_groups(option);
    return;
  }
  input_ungetc();
}
