#include "data/tree_reader.h"
#include "data/export.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "data/tree_tag_store.h"
#include "data/unshared_taxa.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/name_similarity.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tree_vectors.h"

namespace {

int fold(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

std::string folded(const char* s) {
  std::string out;
  for (; *s; ++s) out.push_back(static_cast<char>(fold(static_cast<unsigned char>(*s))));
  return out;
}

// Compares byte strings as unsigned characters.
int compare_bytes(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  int r = std::memcmp(a.data(), b.data(), n);
  if (r != 0) return r;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The index of the tree being read: set by tread for its whole run, so that
// the names are sorted once per command.
const TaxonNameIndex* active_index = nullptr;

// The reader's work: parents of up to 3 x node_slots nodes (room for excess
// parentheses) and the tags read, by work node.
struct ReadWork {
  std::vector<int> parent;
  std::vector<std::string> tags;
  std::vector<int> graft_map;
  bool tags_read = false;
};
ReadWork work;

[[noreturn]] void too_many_parentheses() {
  err_abort("Parenthetical tree contains too many opening parents ... can't read it");
}

void warn_excess_parentheses() {
  warn_user("Parenthetical tree contains excess/unbalanced parentheses;\nexcess parentheses will be ignored");
}

// A tag after "=": up to the first blank, tab, line end, "*" or ";", which
// is consumed with it. At most tag_text_width characters are consumed and
// the first tag_text_width - 1 kept; the rest of a longer text stays in the
// input.
std::string read_tag_text() {
  std::string text;
  const int width = tag_text_width > 1 ? tag_text_width : 128;
  for (int consumed = 0; consumed < width;) {
    int c = input_getc();
    ++consumed;
    if (c <= 32 || c == '*' || c == ';') break;
    if (static_cast<int>(text.size()) < width - 1) text.push_back(static_cast<char>(c));
  }
  return text;
}

// A tag for a work node when "=" follows (blanks may stand before it).
void read_tag_if_any(int node) {
  if (peek_nonblank() != '=') return;
  next_nonblank();
  if (!work.tags_read) {
    work.tags_read = true;
    work.tags.assign(work.parent.size(), std::string());
  }
  work.tags[static_cast<size_t>(node)] = read_tag_text();
}

// Marks for a set reference read here (":text" and "text..."); the result is
// the first taxon marked, and taxon_ref_count their number (0 for one).
template <class Match>
int mark_name_set(Match matches) {
  int members = 0, first = -1;
  for (int i = 0; i < ntax; ++i) {
    bool in = taxon_names && taxon_names[i] && matches(taxon_names[i]);
    if (taxon_marks) taxon_marks[i] = in ? 1 : 0;
    if (in) {
      if (first < 0) first = i;
      ++members;
    }
  }
  taxon_ref_count = members == 1 ? 0 : members;
  return first;
}

// One taxon reference whose first character c has been read. Numbers,
// groups in braces and "@T N" go to read_taxon_ref; names are read here and
// looked up in the index.
int read_tree_taxon(int c, const TaxonNameIndex& index) {
  if (is_digit(c) || c == '{' || c == '@') return read_taxon_ref();
  ++taxa_read_count;
  taxon_ref_count = 0;
  if (c == '\'') {
    // A name in quotes: any characters, a quote written twice.
    std::string name;
    for (;;) {
      c = input_getc();
      if (input_at_eof() || c == 0 || c == '\n' || c == '\r') err_abort("Taxon name", name, "lacks its closing quote");
      if (c == '\'' && input_getc() != '\'') {
        input_ungetc();
        break;
      }
      check_length(static_cast<long long>(name.size()) + 1, name_length - 1, "Taxon name");
      name.push_back(static_cast<char>(c));
    }
    int t = index.find(name.c_str());
    if (t < 0) err_abort("Unidentified taxon name:", name);
    return t;
  }
  std::string name;
  while (taxon_name_char(c)) {
    check_length(static_cast<long long>(name.size()) + 1, name_length - 1, "Taxon name");
    name.push_back(static_cast<char>(c));
    c = input_getc();
  }
  input_ungetc();
  if (name.empty()) return -1;
  if (name[0] == ':') {
    std::string part = name.substr(1);
    int first = mark_name_set([&](const char* t) { return contains_nocase(t, part.c_str()) != 0; });
    if (first < 0) err_abort("No name contains", part);
    return first;
  }
  if (name.size() > 2 && name.compare(name.size() - 3, 3, "...") == 0) {
    std::string start = name.substr(0, name.size() - 3);
    int first = mark_name_set([&](const char* t) { return prefix_match_nocase(start.c_str(), t) == 0; });
    if (first < 0) err_abort("Unidentified taxon name:", name);
    return first;
  }
  int t = index.find(name.c_str());
  if (t >= 0) return t;
  if (closest_names_on() && taxon_names)
    for (int i = 0; i < ntax; ++i)
      if (taxon_names[i] && confirm_closest_name(name.c_str(), taxon_names[i], "taxon") == 1) return i;
  err_abort("Unidentified taxon name:", name);
}

const char* taxon_text(int t) {
  static std::string scratch;
  if (taxon_names && t >= 0 && t < ntax && taxon_names[t] && taxon_names[t][0]) return taxon_names[t];
  scratch = std::to_string(t);
  return scratch.c_str();
}

// Grafts node N of stored tree T as a child of the current node: a copy of
// the clade with new internal numbers.
void graft_clade(int current, int& next_node, int& placed) {
  long long t = read_int();
  check_tree_number(t);
  long long nl = read_int();
  check_node_number(nl, t);
  const int* source = tree_buffer[t];
  const int node = static_cast<int>(nl);
  const int n = std::min(source[ntax], node_slots);
  std::vector<int>& parent = work.parent;
  const int limit = static_cast<int>(parent.size());
  auto new_node = [&](int hang_from) {
    if (next_node >= limit) too_many_parentheses();
    parent[static_cast<size_t>(next_node)] = hang_from;
    return next_node++;
  };
  if (node < ntax) {
    if (parent[node] != 0)
      err_printf("Can't insert node %i of tree %i:\n   node %i contains taxon %s, already placed )", node,
                 static_cast<int>(t), node, taxon_text(node));
    parent[node] = current;
    ++placed;
    return;
  }
  // Terminals of the clade: those whose path up reaches the node.
  std::vector<int>& map = work.graft_map;
  map.assign(static_cast<size_t>(node_slots), -1);
  std::vector<int> members;
  for (int x = 0; x < ntax; ++x) {
    if (source[x] == 0) continue;
    int v = x;
    for (int steps = 0; steps <= node_slots && v != node && v != ntax; ++steps) {
      v = source[v];
      if (v < 0 || v >= n) break;
    }
    if (v == node) members.push_back(x);
  }
  for (int x : members)
    if (parent[x] != 0)
      err_printf("Can't insert node %i of tree %i:\n   node %i contains taxon %s, already placed )", node,
                 static_cast<int>(t), node, taxon_text(x));
  map[static_cast<size_t>(node)] = new_node(current);
  for (int x : members) {
    // Copy the path from the terminal up to the node, numbering each
    // internal node the first time it is met.
    int below = x;
    int v = source[x];
    for (int steps = 0; steps <= node_slots; ++steps) {
      bool known = map[static_cast<size_t>(v)] >= 0;
      if (!known) map[static_cast<size_t>(v)] = new_node(0);
      parent[static_cast<size_t>(below < ntax ? below : map[static_cast<size_t>(below)])] =
          map[static_cast<size_t>(v)];
      if (known) break;
      below = v;
      v = source[v];
    }
    ++placed;
  }
}

// The children of every work node (count only).
std::vector<int> child_counts_of(const std::vector<int>& parent, int n) {
  std::vector<int> counts(static_cast<size_t>(n), 0);
  for (int v = 0; v < n; ++v) {
    if (v == ntax) continue;
    if (v < ntax && parent[static_cast<size_t>(v)] == 0) continue;
    int p = parent[static_cast<size_t>(v)];
    if (p >= 0 && p < n) ++counts[static_cast<size_t>(p)];
  }
  return counts;
}

}  // namespace

void store_tree_tags(const int* tree, const std::vector<std::string>& texts) {
  const int n = tree[ntax];
  const size_t width = static_cast<size_t>(tag_text_width);
  std::snprintf(tag_title, sizeof tag_title, "Tree-tags from %s", path_basename(input_name()));
  if (tag_add_mode && tree_tags_present) {
    const int tn = std::min(tag_tree[ntax], node_slots);
    // For each node of the tag tree, the node of the tree read with the same
    // terminals (taxa not in both trees set aside when so asked).
    std::vector<int> match(static_cast<size_t>(tn), -1);
    bool same = tn == n;
    for (int v = 0; same && v < n; ++v)
      if (v != ntax && tag_tree[v] != tree[v]) same = false;
    if (same) {
      for (int v = 0; v < n; ++v) match[static_cast<size_t>(v)] = v;
    } else {
      std::vector<char> shared(static_cast<size_t>(ntax), 1);
      for (int x = 0; x < ntax; ++x)
        if (ignore_unshared && (tree[x] == 0 || tag_tree[x] == 0)) shared[static_cast<size_t>(x)] = 0;
      auto clade_keys = [&](const int* t, int count) {
        const size_t words = (static_cast<size_t>(ntax) + 63) / 64;
        std::vector<std::vector<uint64_t>> sets(static_cast<size_t>(count), std::vector<uint64_t>(words, 0));
        for (int x = 0; x < ntax; ++x) {
          if (t[x] == 0 || !shared[static_cast<size_t>(x)]) continue;
          int v = x;
          for (int steps = 0; steps <= node_slots; ++steps) {
            sets[static_cast<size_t>(v)][static_cast<size_t>(x) / 64] |= uint64_t{1} << (x % 64);
            if (v == ntax) break;
            v = t[v];
            if (v < 0 || v >= count) break;
          }
        }
        std::vector<std::string> keys(static_cast<size_t>(count));
        for (int v = 0; v < count; ++v)
          keys[static_cast<size_t>(v)].assign(reinterpret_cast<const char*>(sets[static_cast<size_t>(v)].data()),
                                              words * sizeof(uint64_t));
        return keys;
      };
      std::vector<std::string> read_keys = clade_keys(tree, n);
      std::vector<std::string> tag_keys = clade_keys(tag_tree, tn);
      std::unordered_map<std::string, int> by_key;
      for (int v = n - 1; v >= ntax; --v) by_key[read_keys[static_cast<size_t>(v)]] = v;
      for (int v = 0; v < tn; ++v) {
        if (v < ntax) {
          if (tree[v] != 0) match[static_cast<size_t>(v)] = v;
          continue;
        }
        auto it = by_key.find(tag_keys[static_cast<size_t>(v)]);
        if (it != by_key.end()) match[static_cast<size_t>(v)] = it->second;
      }
    }
    // All joined texts are checked before any is written.
    std::vector<std::string> joined(static_cast<size_t>(tn));
    for (int v = 0; v < tn; ++v) {
      std::string text = tag_texts[v];
      // 1 stands for "no separator" (`tread [&0`).
      if (tag_separator > 1) text.push_back(static_cast<char>(tag_separator));
      int m = match[static_cast<size_t>(v)];
      if (m >= 0) text += texts[static_cast<size_t>(m)];
      if (text.size() >= width) err_abort("Sorry, concatenated tags are too long (change max. with \"taxname+\")");
      joined[static_cast<size_t>(v)] = text;
    }
    for (int v = 0; v < tn; ++v) std::memcpy(tag_texts[v], joined[static_cast<size_t>(v)].c_str(), joined[v].size() + 1);
    return;
  }
  // The tree read becomes the tag tree (a tree read while tags are in
  // effect with add mode off replaces the tag tree as well, so that the texts
  // stay with the nodes they were read for).
  replace_tag_tree(tree, texts, input_name());
}

// ---- The name index ----

void TaxonNameIndex::build() {
  exact_.clear();
  folded_.clear();
  order_.clear();
  min_taxon_.clear();
  if (!taxon_names || ntax <= 0) return;
  folded_.resize(static_cast<size_t>(ntax));
  for (int t = 0; t < ntax; ++t) folded_[static_cast<size_t>(t)] = taxon_names[t] ? folded(taxon_names[t]) : std::string();
  for (int t = 0; t < ntax; ++t)
    if (taxon_names[t]) exact_.emplace(taxon_names[t], t);
  order_.resize(static_cast<size_t>(ntax));
  for (int t = 0; t < ntax; ++t) order_[static_cast<size_t>(t)] = t;
  std::sort(order_.begin(), order_.end(), [&](int a, int b) {
    int r = compare_bytes(folded_[static_cast<size_t>(a)], folded_[static_cast<size_t>(b)]);
    return r != 0 ? r < 0 : a < b;
  });
  // Sparse table of the smallest taxon number over runs of the order.
  min_taxon_.push_back(order_);
  for (size_t span = 1; 2 * span <= order_.size(); span *= 2) {
    const std::vector<int>& below = min_taxon_.back();
    std::vector<int> level(order_.size() - 2 * span + 1);
    for (size_t i = 0; i < level.size(); ++i) level[i] = std::min(below[i], below[i + span]);
    min_taxon_.push_back(std::move(level));
  }
}

int TaxonNameIndex::range_min(size_t lo, size_t hi) const {
  size_t len = hi - lo;
  size_t level = 0;
  while ((size_t{2} << level) <= len) ++level;
  return std::min(min_taxon_[level][lo], min_taxon_[level][hi - (size_t{1} << level)]);
}

int TaxonNameIndex::find(const char* word) const {
  if (order_.empty()) return -1;
  // Names that differ only in case are told apart by the exact name.
  if (auto it = exact_.find(word); it != exact_.end()) return it->second;
  const std::string key = folded(word);
  auto name_of = [&](int t) -> const std::string& { return folded_[static_cast<size_t>(t)]; };
  // First name not below the word: the whole-name match when there is one.
  auto lo = std::lower_bound(order_.begin(), order_.end(), key,
                             [&](int t, const std::string& k) { return compare_bytes(name_of(t), k) < 0; });
  if (lo == order_.end()) return -1;
  if (name_of(*lo) == key) return *lo;
  // Names that begin with the word follow it in one run.
  auto begins = [&](int t) {
    const std::string& s = name_of(t);
    return s.size() >= key.size() && std::memcmp(s.data(), key.data(), key.size()) == 0;
  };
  if (!begins(*lo)) return -1;
  auto hi = std::partition_point(lo, order_.end(), begins);
  return range_min(static_cast<size_t>(lo - order_.begin()), static_cast<size_t>(hi - order_.begin()));
}

// ---- Reading ----

int require_tree_slot() {
  if (ntrees >= maxtrees) err_abort("Tree buffer is full");
  return ntrees;
}

void renumber_nodes_by_taxa(int* tree, int* companion) {
  const int n = tree[ntax];
  std::vector<int> map(static_cast<size_t>(n), -1);
  for (int t = 0; t < ntax; ++t) map[static_cast<size_t>(t)] = t;
  map[static_cast<size_t>(ntax)] = ntax;
  int k = ntax;
  for (int t = 0; t < ntax; ++t) {
    if (tree[t] == 0) continue;
    int v = tree[t];
    for (int steps = 0; steps < n && v >= 0 && v < n && map[static_cast<size_t>(v)] < 0; ++steps) {
      map[static_cast<size_t>(v)] = ++k;
      v = tree[v];
    }
  }
  std::vector<int> renumbered(static_cast<size_t>(k + 1), 0);
  for (int v = 0; v < n; ++v) {
    if (v == ntax || map[static_cast<size_t>(v)] < 0) continue;
    if (v < ntax && tree[v] == 0) continue;
    renumbered[static_cast<size_t>(map[static_cast<size_t>(v)])] = map[static_cast<size_t>(tree[v])];
  }
  renumbered[static_cast<size_t>(ntax)] = k + 1;
  if (companion) {
    std::vector<int> moved(static_cast<size_t>(k + 1), 0);
    for (int v = 0; v < n; ++v)
      if (map[static_cast<size_t>(v)] >= 0) moved[static_cast<size_t>(map[static_cast<size_t>(v)])] = companion[v];
    std::copy(moved.begin(), moved.end(), companion);
  }
  std::copy(renumbered.begin(), renumbered.end(), tree);
}

int repair_unary_nodes(int* tree, int node_count, int tags_read) {
  const int n = node_count;
  std::vector<int> parent(tree, tree + n);
  std::vector<int> counts = child_counts_of(parent, n);
  if (tags_read) {
    for (int v = ntax; v < n; ++v) {
      if (counts[static_cast<size_t>(v)] >= 2) continue;
      silent_flags = 0;
      for (int x = 0; x < ntax; ++x)
        if (parent[static_cast<size_t>(x)] == v)
          out_printf("Note: error seems to be around terminal %i (%s)\n", x, taxon_text(x));
      break;
    }
    err_abort("Sorry, for reading trees with tags, parentheses *must* be balanced");
  }
  // Children lists and, bottom-up, whether a terminal lies below each node.
  std::vector<int> first(static_cast<size_t>(n), -1), next(static_cast<size_t>(n), -1);
  for (int v = n - 1; v >= 0; --v) {
    if (v == ntax || (v < ntax && parent[static_cast<size_t>(v)] == 0)) continue;
    int p = parent[static_cast<size_t>(v)];
    next[static_cast<size_t>(v)] = first[static_cast<size_t>(p)];
    first[static_cast<size_t>(p)] = v;
  }
  std::vector<int> order{ntax};
  for (size_t i = 0; i < order.size(); ++i)
    for (int c = first[static_cast<size_t>(order[i])]; c >= 0; c = next[static_cast<size_t>(c)])
      if (c >= ntax) order.push_back(c);
  std::vector<char> has_terminal(static_cast<size_t>(n), 0);
  std::vector<int> effective(static_cast<size_t>(n), 0);
  for (int x = 0; x < ntax; ++x) has_terminal[static_cast<size_t>(x)] = parent[static_cast<size_t>(x)] != 0;
  for (auto it = order.rbegin(); it != order.rend(); ++it)
    for (int c = first[static_cast<size_t>(*it)]; c >= 0; c = next[static_cast<size_t>(c)])
      if (has_terminal[static_cast<size_t>(c)]) {
        has_terminal[static_cast<size_t>(*it)] = 1;
        ++effective[static_cast<size_t>(*it)];
      }
  // A node is kept when two or more of its branches hold terminals; the
  // root always stays and takes over a single internal child.
  std::vector<char> kept(static_cast<size_t>(n), 0);
  for (int v = ntax + 1; v < n; ++v) kept[static_cast<size_t>(v)] = effective[static_cast<size_t>(v)] >= 2;
  int lone = ntax;
  while (effective[static_cast<size_t>(lone)] == 1) {
    int only = -1;
    for (int c = first[static_cast<size_t>(lone)]; c >= 0; c = next[static_cast<size_t>(c)])
      if (has_terminal[static_cast<size_t>(c)]) only = c;
    if (only < ntax) break;
    kept[static_cast<size_t>(only)] = 0;
    lone = only;
  }
  // Breadth first from the root: kept internal nodes take new numbers.
  std::vector<int> rebuilt(static_cast<size_t>(n), 0);
  std::vector<std::pair<int, int>> queue{{ntax, ntax}};
  int next_number = ntax + 1;
  for (size_t i = 0; i < queue.size(); ++i) {
    auto [v, hang] = queue[i];
    int number = hang;
    if (v == ntax) {
      number = ntax;
    } else if (v < ntax) {
      rebuilt[static_cast<size_t>(v)] = hang;
      continue;
    } else if (kept[static_cast<size_t>(v)]) {
      number = next_number++;
      rebuilt[static_cast<size_t>(number)] = hang;
    }
    for (int c = first[static_cast<size_t>(v)]; c >= 0; c = next[static_cast<size_t>(c)])
      if (has_terminal[static_cast<size_t>(c)]) queue.push_back({c, number});
  }
  rebuilt[static_cast<size_t>(ntax)] = next_number;
  std::vector<int> check = child_counts_of(rebuilt, next_number);
  for (int v = ntax; v < next_number; ++v)
    if (check[static_cast<size_t>(v)] < 2) err_abort("Sorry, couldn't fix excess of opening parentheses!");
  std::copy(rebuilt.begin(), rebuilt.begin() + next_number, tree);
  return next_number;
}

int parse_parenthetical_tree(int* tree) {
  TaxonNameIndex local;
  const TaxonNameIndex* index = active_index;
  if (!index) {
    local.build();
    index = &local;
  }
  const size_t limit = 3 * static_cast<size_t>(node_slots);
  std::vector<int>& parent = work.parent;
  parent.assign(limit, 0);
  work.tags_read = false;
  int current = ntax;
  int next_node = ntax + 1;
  bool root_closed = false;
  bool warned = false;
  int placed = 0;   // terminals placed
  int counted = 0;  // the same, a graft counting as two
  int end = ';';
  for (;;) {
    int c = next_nonblank();
    // The end of the input stands for a ";": a tree still open there was cut
    // off (a truncated file), not written with excess parentheses.
    if (c == ';' && current != ntax && input_at_eof()) err_abort("Unexpected end of input");
    if (c == '*' || c == ';') {
      end = c;
      break;
    }
    if (c == '(') {
      if (next_node >= static_cast<int>(limit)) too_many_parentheses();
      parent[static_cast<size_t>(next_node)] = current;
      current = next_node++;
      continue;
    }
    if (c == ')') {
      read_tag_if_any(current);
      if (current == ntax) {
        if (!root_closed) {
          int d = peek_nonblank();
          if (d != ';' && d != '*' && !warned) {
            warn_excess_parentheses();
            warned = true;
          }
          root_closed = true;
        }
      } else {
        current = parent[static_cast<size_t>(current)];
      }
      continue;
    }
    if (c == '+') {
      int before = placed;
      graft_clade(current, next_node, placed);
      counted += placed > before ? 2 : 0;
      continue;
    }
    int t = read_tree_taxon(c, *index);
    if (t < 0) err_wrong_argument(c);
    if (taxon_ref_count != 0) {
      // A set of taxa: every member not yet placed.
      for (int x = 0; x < ntax; ++x)
        if (taxon_marks && taxon_marks[x] && parent[static_cast<size_t>(x)] == 0) {
          parent[static_cast<size_t>(x)] = current;
          ++placed;
          ++counted;
        }
    } else {
      if (parent[static_cast<size_t>(t)] != 0) err_abort("Taxon", int_text(t), "repeated");
      parent[static_cast<size_t>(t)] = current;
      ++placed;
      ++counted;
    }
    if (t >= 0 && t < ntax) read_tag_if_any(t);
  }
  if (counted < 2) err_abort("A parenthetical tree must contain two or more terminals");
  tree_terminals_placed = placed;
  if (placed < 2) {
    // Only a graft of a single terminal leaves one: the bush of all taxa.
    for (int x = 0; x < ntax; ++x) tree[x] = ntax;
    tree[ntax] = ntax + 1;
    return end;
  }
  // Taxa missing from the tree go to its base when asked.
  if (absincl_on && placed < ntax) {
    if (next_node >= static_cast<int>(limit)) too_many_parentheses();
    int base = next_node++;
    for (int v = 0; v < base; ++v) {
      if (v == ntax || (v < ntax && parent[static_cast<size_t>(v)] == 0)) continue;
      if (parent[static_cast<size_t>(v)] == ntax) parent[static_cast<size_t>(v)] = base;
    }
    parent[static_cast<size_t>(base)] = ntax;
    for (int x = 0; x < ntax; ++x)
      if (parent[static_cast<size_t>(x)] == 0) parent[static_cast<size_t>(x)] = ntax;
  }
  int n = next_node;
  parent[static_cast<size_t>(ntax)] = n;
  std::vector<int> counts = child_counts_of(parent, n);
  bool unary = false;
  for (int v = ntax; v < n; ++v)
    if (counts[static_cast<size_t>(v)] < 2) unary = true;
  if (unary) {
    if (!warned) warn_excess_parentheses();
    n = repair_unary_nodes(parent.data(), n, work.tags_read ? 1 : 0);
    parent[static_cast<size_t>(ntax)] = n;
  }
  if (!work.tags_read) {
    renumber_internal_nodes(parent.data(), nullptr);
    std::copy(parent.begin(), parent.begin() + node_slots, tree);
    return end;
  }
  std::vector<int> origin(static_cast<size_t>(n));
  for (int v = 0; v < n; ++v) origin[static_cast<size_t>(v)] = v;
  renumber_nodes_by_taxa(parent.data(), origin.data());
  n = parent[static_cast<size_t>(ntax)];
  std::vector<std::string> texts(static_cast<size_t>(n));
  for (int v = 0; v < n; ++v) texts[static_cast<size_t>(v)] = work.tags[static_cast<size_t>(origin[static_cast<size_t>(v)])];
  std::copy(parent.begin(), parent.begin() + node_slots, tree);
  store_tree_tags(tree, texts);
  return end;
}

// ---- Tree groups of the trees read ----

TreeGroupChoice read_tree_group_choice(int* c) {
  TreeGroupChoice choice;
  if (*c == '=' || *c == '>') {
    long long g = read_int();
    if (g < 0 || g >= tree_group_count) err_printf("Can store trees only as groups 0-%i", tree_group_count - 1);
    choice.group = static_cast<int>(g);
    choice.replace = *c == '=';
    *c = next_nonblank();
  } else if (tree_group_auto && tree_group_count > 0) {
    choice.group = tree_group_next % tree_group_count;
    choice.replace = true;
    tree_group_next = (choice.group + 1) % tree_group_count;
  }
  return choice;
}

void prepare_tree_group(const TreeGroupChoice& choice) {
  if (choice.group < 0 || !choice.replace || !tree_groups) return;
  const uint32_t bit = 1u << (choice.group % 32);
  const int word = choice.group / 32;
  for (int t = 0; t < ntrees; ++t) tree_groups[t][word] &= ~bit;
}

void name_tree_group(int group, const char* path) {
  if (group < 0 || !tree_group_names || !tree_group_names[group]) return;
  std::string name = path_basename(path);
  if (static_cast<int>(name.size()) > name_length - 1) name.resize(static_cast<size_t>(name_length - 1));
  std::memcpy(tree_group_names[group], name.c_str(), name.size() + 1);
}

void add_tree_to_group(int tree, int group) {
  if (group < 0 || !tree_groups) return;
  tree_groups[tree][group / 32] |= 1u << (group % 32);
}

void mark_tree_group_defined(int group) {
  if (group < 0 || !tree_groups_defined) return;
  tree_groups_defined[group / 32] |= 1u << (group % 32);
}

// ---- tread ----

namespace {

// `tread [` and `tread ]`: whether tags read are added, and the separator.
void set_tag_reading(int c) {
  tag_add_mode = c == '[' ? 1 : 0;
  int d = next_nonblank();
  if (d == '&') {
    long long code = read_int();
    if (code < 0 || code > 255) err_abort("Give ASCII number for tag separator");
    tag_separator = code == 0 ? 1 : static_cast<int>(code);
  } else if (d == ';') {
    input_ungetc();
    tag_separator = 0;
  } else {
    tag_separator = d;
  }
  out_printf("When reading tags from parenthetical trees, %s them to existing tags\n", tag_add_mode ? "add" : "don't add");
}

// A title in single quotes, echoed with its quotes (carriage returns left
// out). A file that ends inside the title was cut off, as one that ends
// inside a tree.
void echo_title() {
  std::string text = "'";
  for (;;) {
    int c = input_getc();
    if (input_at_eof() && (c == ';' || c == '\n')) {
      input_ungetc();
      out_string(text.c_str());
      out_newline();
      err_abort("Unexpected end of input");
    }
    if (c == '\r') continue;
    text.push_back(static_cast<char>(c));
    if (c == '\'') break;
  }
  out_string(text.c_str());
  out_newline();
}

// Makes room for one more tree, growing the buffer by 100 trees.
void room_for_tree() {
  if (ntrees < maxtrees) return;
  if (!resize_tree_buffer(ntrees + 100, 0)) require_tree_slot();
}

struct IndexScope {
  explicit IndexScope(const TaxonNameIndex* index) { active_index = index; }
  ~IndexScope() { active_index = nullptr; }
};

}  // namespace

void cmd_tread() {
  if (!data_loaded()) err_abort("Must read data first");
  room_for_tree();
  int c = next_nonblank();
  if (c == '[' || c == ']') {
    set_tag_reading(c);
    return;
  }
  TreeGroupChoice choice = read_tree_group_choice(&c);
  if (c == '\'') {
    echo_title();
    c = next_nonblank();
  }
  if (choice.group >= 0) name_tree_group(choice.group, input_name());
  if (c == ';') return;
  tree_changed = 1;
  prepare_tree_group(choice);
  TaxonNameIndex index;
  index.build();
  IndexScope scope(&index);
  if (c != '(') input_ungetc();
  const int first = ntrees;
  for (;;) {
    room_for_tree();
    progress_update(ntrees - first, 0, "Reading trees");
    int end = parse_parenthetical_tree(tree_buffer[ntrees]);
    int slot = append_tree(nullptr, 0);
    add_tree_to_group(slot, choice.group);
    if (end == ';') break;
    c = next_nonblank();
    if (c == ';') break;
    if (c != '(') err_abort("Each tree after the first must begin with \"(\"");
  }
  progress_end();
  mark_tree_group_defined(choice.group);
  std::memcpy(scratch_tree, tree_buffer[ntrees - 1], sizeof(int) * static_cast<size_t>(node_slots));
  out_printf("%i trees read (trees %i-%i)\n", ntrees - first, first, ntrees - 1);
}

// ---- Writing ----

namespace {

// Children of every node in increasing node number.
struct ChildLists {
  std::vector<int> first, next;
  void build(const int* tree, int n) {
    first.assign(static_cast<size_t>(n), -1);
    next.assign(static_cast<size_t>(n), -1);
    for (int v = n - 1; v >= 0; --v) {
      if (v == ntax || (v < ntax && tree[v] == 0)) continue;
      int p = tree[v] & 0x7fffffff;
      if (p < 0 || p >= n) continue;
      next[static_cast<size_t>(v)] = first[static_cast<size_t>(p)];
      first[static_cast<size_t>(p)] = v;
    }
  }
};

template <class Terminal, class Closed>
void append_clade(std::string& out, const int* tree, int root, Terminal terminal, Closed closed) {
  int n = std::min(tree[ntax], node_slots);
  if (n <= ntax) n = ntax + 1;
  ChildLists lists;
  lists.build(tree, n);
  std::vector<int> stack{root};
  std::vector<int> cursor(static_cast<size_t>(n), -2);
  while (!stack.empty()) {
    int v = stack.back();
    if (v < ntax) {
      terminal(out, v);
      stack.pop_back();
      continue;
    }
    int& at = cursor[static_cast<size_t>(v)];
    if (at == -2) {
      out.push_back('(');
      at = lists.first[static_cast<size_t>(v)];
    } else {
      at = lists.next[static_cast<size_t>(at)];
    }
    if (at < 0) {
      out.push_back(')');
      closed(out, v);
      stack.pop_back();
      continue;
    }
    stack.push_back(at);
  }
}

void append_taxon(std::string& out, int t, bool names) {
  if (names && taxon_names && taxon_names[t] && taxon_names[t][0])
    out += taxon_name_in_tree(taxon_names[t]);
  else
    out += std::to_string(t);
  out.push_back(' ');
}

}  // namespace

std::string taxon_name_in_tree(const char* name) {
  // Plain: a letter or "_" first (a digit reads as a number, "@" and ":" as
  // sets of taxa), then letters, digits and "_.?@", not ending in "..."
  // (a set of taxa for tread).
  auto letter = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const size_t n = std::strlen(name);
  bool plain = n > 0 && (letter(static_cast<unsigned char>(name[0])) || name[0] == '_');
  for (size_t i = 0; plain && i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    plain = letter(c) || is_digit(c) || c == '_' || c == '.' || c == '?' || c == '@';
  }
  if (plain && n >= 3 && std::strcmp(name + n - 3, "...") == 0) plain = false;
  if (plain) return name;
  std::string quoted = "'";
  for (const char* p = name; *p; ++p) {
    if (*p == '\'') quoted.push_back('\'');
    quoted.push_back(*p);
  }
  quoted.push_back('\'');
  return quoted;
}

void append_parenthetical_text(std::string& out, const int* tree, bool names) {
  append_clade(
      out, tree, ntax, [&](std::string& o, int t) { append_taxon(o, t, names); }, [](std::string&, int) {});
}

void append_reduced_text(std::string& out, const int* tree, const int* reduced) {
  for (int t = 0; t < ntax; ++t)
    if (tree[t] != 0 && reduced[t] < 0) err_abort("Cannot save tree as reduced: it contains some inactive taxa");
  append_clade(
      out, tree, ntax,
      [&](std::string& o, int t) {
        o += std::to_string(reduced[t]);
        o += " \n";
      },
      [](std::string&, int) {});
}

void append_tag_tree_text(std::string& out, bool names) {
  auto tag = [](std::string& o, int v) {
    if (tag_texts && tag_texts[v][0]) {
      o.push_back('=');
      o += tag_texts[v];
      o.push_back(' ');
    }
  };
  append_clade(
      out, tag_tree, ntax,
      [&](std::string& o, int t) {
        append_taxon(o, t, names);
        tag(o, t);
      },
      tag);
}
