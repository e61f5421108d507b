// Changing the taxonomy after the data were read, always by rewriting the
// taxon names, which stay the one place where the classification lives: the
// tag tree with its texts becomes the taxonomy (`copytree [`), or chosen taxa
// move to another category (`taxname :`) and the taxonomy is built again.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_tag_store.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/housekeeping.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tree_vectors.h"
#include "trees/taxonomy.h"

namespace {

// The characters from the next non-blank one up to a blank or ";".
std::string read_entry_word(size_t most) {
  // Characters beyond the limit are still read but dropped, so the rest of a long word is not
  // taken for the next entry. The character that ended the word goes back to the input, which lets
  // the caller see a ";".
  std::string word;
  int c = next_nonblank();
  while (c > ' ' && c != ';') {
    if (word.size() < most) word += static_cast<char>(c);
    c = input_getc();
  }
  input_ungetc();
  return word;
}

// The species part of a name: cut before "____" or "@".
std::string species_part(int t) {
  // taxon_print_name depends on the global name_output_length, which is set to -1 just for this
  // call. The destructor puts it back after the returned string has been made, also if the call
  // throws.
  struct SpeciesOnly {
    int kept = name_output_length;
    SpeciesOnly() { name_output_length = -1; }
    ~SpeciesOnly() { name_output_length = kept; }
  } species_only;
  return taxon_print_name(t);
}

// The name that carries the taxon's place in the taxonomy.
std::string name_with_categories(int t) {
  // Collected from the taxon upwards and written in reverse, so the widest category comes first;
  // the root is left out. A taxon Gallus in Galliformes within Aves becomes
  // "Gallus____@Aves_Galliformes".
  std::vector<int> path;
  for (int v = taxonomy_tree[t]; v != ntax && v > ntax; v = taxonomy_tree[v]) path.push_back(v);
  std::string name = species_part(t) + "___";
  if (path.empty()) return name + "@";
  bool first = true;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    name += first ? "_@" : "_";
    name += category_names[*it];
    first = false;
  }
  return name;
}

}  // namespace

// Replaces the taxonomy with the tag tree in three steps: nodes without a text are collapsed, the
// renumbered tree and its texts are copied, and the taxon names are rewritten from the result. The
// tree must be in place before the names are composed, since name_with_categories reads
// taxonomy_tree and category_names.
void tags_to_taxonomy() {
  if (!taxonomy_available()) err_abort("You can copy tags to taxonomy only when taxonomy is enabled");
  if (!tree_tags_present || !tag_tree) err_abort("No tree-tag defined!");
  const int n = tree_node_count(tag_tree);
  std::vector<signed char> marks(usize(node_slots) + 1, 0);
  bool any = false;
  for (int v = ntax + 1; v < n; ++v) {
    // A node without a text would give a category without a name, so it is marked for collapsing;
    // the root, at ntax, is not examined.
    if (tag_tree[v] == 0 || tag_texts[v][0]) continue;
    if (!any) warn_user("To store tree-tags as taxonomy, untagged nodes will be collapsed");
    marks[usize(v)] = 1;
    any = true;
  }
  if (any) prune_marked_nodes(marks.data());
  // Counted again because pruning can lower the number of nodes.
  const int m = tree_node_count(tag_tree);
  std::vector<int> order(usize(node_slots));
  std::vector<int> tree(tag_tree, tag_tree + node_slots);
  // Starts as the identity and is rearranged along with the tree, so that order[v] tells which old
  // node's text belongs to the new node v.
  for (int v = 0; v < node_slots; ++v) order[usize(v)] = v;
  renumber_internal_nodes(tree.data(), order.data());
  for (int v = 0; v < node_slots; ++v) {
    // Slots past the last node are emptied, so nothing of the former taxonomy remains there.
    taxonomy_tree[v] = v < m ? tree[usize(v)] : 0;
    const int from = order[usize(v)];
    category_names[v][0] = 0;
    if (v < m && from >= 0 && from < node_slots)
      std::snprintf(category_names[v], usize(name_length), "%s", tag_texts[from]);
  }
  build_child_lists(taxonomy_tree);
  std::vector<std::string> names(usize(ntax));
  for (int t = 0; t < ntax; ++t) {
    if (taxonomy_tree[t] == 0) continue;
    const std::string species = species_part(t);
    names[usize(t)] = name_with_categories(t);
    const int species_length = static_cast<int>(species.size());
    // The 5 stands for the "____@" that follows the species. All names are composed and checked
    // before any is written, so this return leaves every taxon name as it was, although the
    // taxonomy itself has already been replaced.
    if (species_length + 5 >= name_length || static_cast<int>(names[usize(t)].size()) >= name_length) {
      warn_user("Length of taxon names set too low; increase it.\nIncorporated taxonomy but changed no taxon names");
      return;
    }
  }
  for (int t = 0; t < ntax; ++t)
    if (taxonomy_tree[t] != 0) std::snprintf(taxon_names[t], usize(name_length), "%s", names[usize(t)].c_str());
  out_printf("Copied tree-tags onto taxonomy, and changed taxon names\n");
}

// Reads "taxa = category", optionally followed by "+", ">" or "=" and a word, and puts a new
// category path after the "@" of each chosen name. What stands before the "@" is kept.
void relocate_taxon_in_taxonomy() {
  if (!taxonomy_available()) err_abort("Taxonomy is not allowed");
  std::vector<signed char> taxa(usize(ntax) + 1, 0);
  parse_list(taxa.data(), ntax, "taxon", taxon_names);
  bool chosen = false;
  for (int t = 0; t < ntax; ++t) chosen |= taxa[usize(t)] > 0;
  if (!chosen) err_abort("Must specify name of taxon to relocate in taxonomy");
  if (peek_nonblank() != '=') err_abort("Usage: \"taxname TermTaxName = Category + Subcategories");
  next_nonblank();
  const std::string entry = read_entry_word(usize(name_length));
  if (entry.empty()) err_abort("Specify entry point");
  int node = -1;
  // Terminals have numbers below ntax and are searched too; among several names that match, the
  // lowest number wins. Without a match the entry itself is used as a new path.
  for (int v = 0; v < taxonomy_tree[ntax] && node < 0; ++v)
    if (is_name_prefix(category_names[v], entry.c_str()) == 0) node = v;
  // The entry point's place: the texts from the root down to it.
  std::string written;
  if (node >= 0) {
    std::vector<int> path;
    for (int v = node;; v = taxonomy_tree[v]) {
      path.push_back(v);
      if (v == ntax || v == 0) break;
    }
    bool first = true;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      if (!first) written += '_';
      written += category_names[*it];
      first = false;
    }
  } else {
    written = entry;
  }
  // Lets the entry name several levels separated by commas: "Aves,Galliformes" becomes
  // "Aves_Galliformes".
  for (char& ch : written)
    if (ch == ',') ch = '_';
  // The subcategories and the kept part of the old categories; none can be
  // longer than a name.
  std::string subcategories, kept_from;
  // Stays 0 for "+", which only appends a word; ">" and "=" are kept here because they need the
  // old categories of each taxon.
  int kept_mode = 0;
  const int c = peek_nonblank();
  if (c == '+' || c == '>' || c == '=') {
    next_nonblank();
    const std::string word = read_entry_word(usize(name_length));
    if (c == '+') subcategories = word;
    else kept_mode = c, kept_from = word;
  }
  const char* entry_text = node >= 0 ? category_names[node] : entry.c_str();
  std::vector<std::string> names(usize(ntax));
  bool noted = false;
  int count = 0;
  // Every new name is made and checked before any is stored.
  for (int t = 0; t < ntax; ++t) {
    if (taxa[usize(t)] <= 0) continue;
    std::string old = taxon_names[t];
    size_t at = old.find('@');
    std::string name = at == std::string::npos ? old + "@" : old.substr(0, at + 1);
    const std::string old_categories = at == std::string::npos ? "" : old.substr(at + 1);
    std::string part = written;
    if (!subcategories.empty()) {
      // Adds a separator only when neither side brings one, which avoids a double underscore.
      if (!(part.size() && part.back() == '_') && subcategories[0] != '_') part += '_';
      part += subcategories;
    }
    if (kept_mode) {
      size_t start = 0;
      bool found = false;
      // Goes through the old categories word by word, passing over empty ones; a last word without
      // a following "_" ends at the end of the string.
      while (start <= old_categories.size()) {
        size_t end = old_categories.find('_', start);
        if (end == std::string::npos) end = old_categories.size();
        const std::string word = old_categories.substr(start, end - start);
        if (!word.empty() && is_name_prefix(word.c_str(), kept_from.c_str()) == 0) {
          part += '_';
          // With ">" the matching word is kept, with "=" only what follows it. From
          // "Aves_Galliformes_Phasianidae" and the word Galliformes, ">" adds
          // "_Galliformes_Phasianidae" and "=" adds "_Phasianidae". The min keeps substr from
          // throwing when the match is the last word.
          part += old_categories.substr(kept_mode == '>' ? start : std::min(end + 1, old_categories.size()));
          found = true;
          break;
        }
        start = end + 1;
      }
      // A taxon without the word gets the new path alone; the note is printed once, however many
      // taxa this concerns.
      if (!found && !noted) {
        out_printf("NOTE: some taxa do not belong to %s --they'll be at the base of %s\n", kept_from.c_str(),
                   entry_text);
        noted = true;
      }
    }
    name += part;
    if (static_cast<int>(name.size()) >= name_length - 1)
      err_printf("Taxon %i (%s): resulting taxon name is too long (max. %i)", t, taxon_print_name(t), name_length);
    names[usize(t)] = name;
    ++count;
  }
  for (int t = 0; t < ntax; ++t)
    if (taxa[usize(t)] > 0) std::snprintf(taxon_names[t], usize(name_length), "%s", names[usize(t)].c_str());
  build_taxonomy(1);
  out_printf("Re-set taxonomy (changed location of %i taxa)\n", count);
}
