// The taxonomy read from taxon names, and the command `taxonomy`: switching
// it on and off, showing it as a tree or an indented list, contracting the
// names of its nodes and storing it as a tree; the reports that compare it
// with trees are dispatched from here.
#include "trees/taxonomy.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/kept_data_set.h"
#include "interp/run_state.h"
#include "data/tree_buffer.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/settings.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "trees/mapping_common.h"

namespace {

int lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Appends a name to a node's text after a ",", keeping within the row; the
// names that do not fit are dropped (truncated is set).
void append_category(int node, const char* word, bool& truncated) {
  char* text = category_names[node];
  const size_t used = std::strlen(text);
  const size_t room = usize(name_length);
  const size_t need = used + (used ? 1 : 0) + std::strlen(word);
  if (need + 1 > room) {
    truncated = true;
    return;
  }
  if (used) text[used] = ',', text[used + 1] = 0;
  std::strcat(text, word);
}

// From the reading position, skips underscores; 0 when the name ends there,
// otherwise the word up to the next "_" goes into buffer and the offset just
// after it is returned.
int next_category_word(char* buffer, const char* name, int position) {
  int i = position;
  while (name[i] == '_') ++i;
  if (!name[i]) return 0;
  int n = 0;
  while (name[i] && name[i] != '_') buffer[n++] = name[i++];
  buffer[n] = 0;
  return i;
}

void print_taxonomy_branch(int node, int depth, const std::vector<int>& terminals) {
  for (int d = 0; d < depth; ++d) out_printf("   ");
  if (category_names[node][0]) out_printf("%s (%i)\n", category_names[node], terminals[usize(node)]);
  for (int c = first_child[node]; c >= 0; c = next_sister[c]) {
    if (c > ntax) {
      print_taxonomy_branch(c, depth + 1, terminals);
    } else if (c < ntax && category_names[c][0]) {
      for (int d = 0; d <= depth; ++d) out_printf("   ");
      out_printf("%s (1)\n", category_names[c]);
    }
  }
}

void print_full_taxonomy() {
  if (category_names[ntax][0]) out_printf("\nFull taxonomy of %s:\n\n", category_names[ntax]);
  else out_printf("\nFull taxonomy:\n\n");
  build_child_lists(taxonomy_tree);
  std::vector<int> terminals(usize(node_slots), 0);
  count_terminals_below(taxonomy_tree, terminals.data());
  print_taxonomy_branch(ntax, 0, terminals);
}

void contract_taxonomy() {
  const int n = taxonomy_tree[ntax];
  int count = 0;
  for (int v = 0; v < n; ++v) {
    char* text = category_names[v];
    if (v == ntax) {
      if (char* last = std::strrchr(text, ',')) {
        std::memmove(text, last + 1, std::strlen(last + 1) + 1);
        ++count;
      }
    } else if (char* first = std::strchr(text, ',')) {
      *first = 0;
      ++count;
    }
  }
  out_printf("Contracted the categories for %i nodes\n", count);
}

void show_taxonomy_tree() {
  NodeLabelTable labels;
  for (int v = 0; v < taxonomy_tree[ntax]; ++v) labels.set(v, category_names[v]);
  std::snprintf(message_buffer, message_buffer_size, "Taxonomy tree");
  print_tree_diagram(taxonomy_tree, ntax);
}

void store_taxonomy_tree() {
  if (ntrees == maxtrees) resize_tree_buffer(ntrees + 1, 0);
  if (ntrees >= maxtrees) err_abort("Sorry, not enough RAM to store more trees");
  std::memcpy(tree_buffer[ntrees], taxonomy_tree, sizeof(int) * usize(node_slots));
  const int slot = append_tree("Taxonomy_Tree", 0);
  out_printf("Storing taxonomy as a RAM tree (tree %i)\n", slot);
}

void switch_taxonomy(int value) {
  if (data_loaded() && taxonomy_on != value) err_abort("Handling of taxonomy must be changed before reading data");
  taxonomy_on = value;
}

// The taxonomy is laid out with the data set in the arena.
void forget_taxonomy_with_arena() {
  taxonomy_tree = nullptr;
  category_names = nullptr;
  taxonomy_order = nullptr;
}

const bool taxonomy_follows_arena = on_arena_recreation(forget_taxonomy_with_arena);
// ... and comes back with it after a failed read.
[[maybe_unused]] const bool taxonomy_kept =
    keep_with_data_set(taxonomy_tree, category_names, taxonomy_order, taxonomy_order_count);

}  // namespace

bool taxonomy_available() { return data_loaded() && taxonomy_on && taxonomy_tree && category_names; }

int category_start(const char* name) {
  const char* at = std::strchr(name, '@');
  return at ? static_cast<int>(at - name) + 1 : static_cast<int>(std::strlen(name));
}

int is_name_prefix(const char* text, const char* word) {
  if (!*word) return 1;
  for (; *word; ++word, ++text)
    if (!*text || lower(*text) != lower(*word)) return 1;
  return 0;
}

int taxonomy_category_count() { return taxonomy_tree ? taxonomy_tree[ntax] - ntax - 1 : 0; }

void list_taxonomy_preorder() {
  build_child_lists(taxonomy_tree);
  taxonomy_order_count = 0;
  // An explicit stack in place of recursion: children in list order.
  std::vector<int> stack{ntax};
  while (!stack.empty()) {
    const int v = stack.back();
    stack.pop_back();
    taxonomy_order[taxonomy_order_count++] = v;
    std::vector<int> kids;
    for (int c = first_child[v]; c >= 0; c = next_sister[c])
      if (c > ntax || category_names[c][0]) kids.push_back(c);
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
}

void build_taxonomy(int reuse) {
  if (!taxonomy_on) {
    if (!reuse) taxonomy_tree = nullptr, category_names = nullptr, taxonomy_order = nullptr;
    return;
  }
  const size_t S = usize(node_slots), L = usize(name_length);
  if (!reuse) {
    taxonomy_tree = ram_new_zero<int>(S);
    category_names = reinterpret_cast<char**>(ram_rows_zero(S, L, 1));
    taxonomy_order = ram_new_zero<int>(S);
  }
  int* tree = taxonomy_tree;
  std::vector<int> position(usize(ntax)), size(S, 0);
  std::vector<char> word_a(L + 1), word_b(L + 1);
  for (int t = 0; t < ntax; ++t) {
    position[usize(t)] = category_start(taxon_names[t]);
    tree[t] = ntax;
  }
  size[usize(ntax)] = ntax;
  for (size_t v = 0; v < S; ++v) category_names[v][0] = 0;
  int next = ntax + 1;
  bool superfluous = false, truncated = false;
  bool used = true;
  // The pass in which each taxon last read a word: every pass reads one
  // level of all names, so that the earlier taxon's word always leads its
  // category and a later word that is a prefix of it joins (Carn after
  // Carnivora), not the other way round.
  std::vector<int> read_in_pass(usize(ntax), 0);
  for (int pass = 1; used; ++pass) {
    used = false;
    char label[32];
    std::snprintf(label, sizeof label, "Tax-level %i", pass);
    for (int m = 0; m < ntax; ++m) {
      if (read_in_pass[usize(m)] == pass) continue;
      const int after = next_category_word(word_a.data(), taxon_names[m], position[usize(m)]);
      if (!after) continue;
      used = true;
      position[usize(m)] = after;
      read_in_pass[usize(m)] = pass;
      progress_update(m, ntax, label);
      const int parent = tree[m];
      std::vector<int> moved;
      for (int g = 0; g < ntax; ++g) {
        if (g == m || tree[g] != parent || read_in_pass[usize(g)] == pass) continue;
        const int b_after = next_category_word(word_b.data(), taxon_names[g], position[usize(g)]);
        if (!b_after || is_name_prefix(word_a.data(), word_b.data()) != 0) continue;
        moved.push_back(g);
        position[usize(g)] = b_after;
        read_in_pass[usize(g)] = pass;
      }
      const int count = 1 + static_cast<int>(moved.size());
      if (count == 1) {
        append_category(m, word_a.data(), truncated);
      } else if (count < size[usize(parent)] && next < node_slots) {
        tree[next] = parent;
        size[usize(next)] = count;
        category_names[next][0] = 0;
        append_category(next, word_a.data(), truncated);
        tree[m] = next;
        for (int g : moved) tree[g] = next;
        ++next;
      } else {
        // The category holds every taxon of its parent.
        if (category_names[parent][0]) {
          superfluous = true;
          if (warn_dialogs)
            out_printf("WARNING: taxonomic category \"%s\" is (for this matrix) identical to \"%s\"\n",
                       word_a.data(), category_names[parent]);
        }
        append_category(parent, word_a.data(), truncated);
      }
    }
    progress_end();
  }
  tree[ntax] = next;
  std::vector<int> identity(S, 0);
  for (size_t v = 0; v < S; ++v) identity[v] = static_cast<int>(v);
  renumber_internal_nodes(tree, identity.data());
  std::vector<std::string> texts(S);
  for (size_t v = 0; v < S; ++v) texts[v] = category_names[v];
  for (int v = ntax; v < next; ++v)
    std::snprintf(category_names[v], L, "%s", texts[usize(identity[usize(v)])].c_str());
  if (truncated)
    out_printf("NOTE: some category names did not fit in %i characters and were left out\n", name_length - 1);
  if (superfluous) {
    out_printf(warn_dialogs ? "NOTE: u" : "NOTE: some taxonomic categories are superfluous!\nU");
    out_printf("se \"taxonomy];\" to get rid of superfluous categories\n");
  }
  out_printf("Processed taxonomy contained in names, storing tree of %i nodes\n", next - ntax - 1);
}

void cmd_taxonomy() {
  const int option = next_nonblank();
  if (option == '=' || option == '-') {
    switch_taxonomy(option == '=' ? 1 : 0);
    return;
  }
  need_data("displaying taxonomy tree");
  if (!taxonomy_available()) err_abort("To process taxonomy, you must read the data with \"taxonomy;\"");
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  switch (option) {
    case ';':
      input_ungetc();
      show_taxonomy_tree();
      return;
    case '+':
      store_taxonomy_tree();
      return;
    case '/':
      print_full_taxonomy();
      return;
    case ']':
      contract_taxonomy();
      return;
    case '*':
    case '&':
    case '|':
    case '!':
    case '<':
    case ':':
      need_trees();
      break;
    default:
      err_printf("Unrecognized option for \"taxonomy\": %c", option);
  }
  if (option == '*') label_taxonomy_on_trees();
  else if (option == '&' || option == '|') report_taxonomy_fit(option);
  else if (option == '!') describe_taxonomy_on_tree();
  else if (option == '<') shrink_taxonomic_groups();
  else color_tree_by_categories();
}
