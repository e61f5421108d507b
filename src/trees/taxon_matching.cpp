// matchtax: correspondences between the taxa found in only one of two trees
// (say larvae in one tree, adults in the other). Every set of
// correspondences is tried; the best sets give the two trees, with matched
// taxa under one label, the consensus with the most nodes, less a penalty
// for each taxon left unmatched.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/outgroup.h"
#include "data/tree_buffer.h"
#include "engine/engine_interface.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/timers.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "trees/consensus.h"
#include "trees/group_table.h"
#include "trees/pruning_shared.h"
#include "trees/relabelling_search.h"
#include "trees/taxon_matching.h"

void cmd_matchtax();

namespace {

size_t at(int i) { return static_cast<size_t>(i); }

// Settings kept between commands.
bool strict_matching = false;  // "-" strict, "+" semi-strict consensus
int unmatched_penalty = 0;     // ":" P
int heuristic_trials = 50;     // "[N]", or the number after x J K L

constexpr int max_stored_sets = 100;
constexpr int in_a = 1, in_b = 2;

const char* name_of(int t) { return taxon_names && taxon_names[t] ? taxon_names[t] : ""; }

struct Matching {
  int tree_a = 0, tree_b = 0;
  bool list_mode = false, save = false;
  // For the expression: nothing is printed, the synonyms are the result.
  bool quiet = false;
  std::vector<int> presence;             // in_a | in_b per taxon
  std::vector<std::vector<char>> allowed;  // per one-tree taxon: the taxa it may take (else empty)
  std::vector<char> user_set;            // the allowed set was changed by a clause
  std::vector<int> a_only, b_only;
  std::vector<int> partner;              // itself, the partner, or -1
  int first_new_slot = 0;
  long long best = -2000000000;
  unsigned long long tried = 0;
  std::vector<std::vector<int>> optimal;
  int saved = 0;
  // Heuristic, list mode: per one-tree taxon, the partners found in the
  // best sets; entry ntax marks "sometimes unmatched".
  std::vector<std::vector<char>> synonyms;
};

bool one_tree(const Matching& m, int t) { return m.presence[at(t)] == in_a || m.presence[at(t)] == in_b; }

// A number of trials below 1 leaves the setting as it was.
void set_trials(long long n) {
  if (n >= 1) heuristic_trials = static_cast<int>(std::min<long long>(n, 1000000));
}

void read_options(Matching& m, bool heuristic = false) {
  for (;;) {
    const int c = peek_nonblank();
    if (c == '[' && heuristic) {
      next_nonblank();
      const long long n = read_int();
      if (peek_nonblank() != ']') err_abort("Need closing bracket");
      next_nonblank();
      set_trials(n);
    } else if (c == '-' || c == '+') {
      next_nonblank();
      strict_matching = c == '-';
    } else if (c == '&') {
      next_nonblank();
      m.list_mode = true;
    } else if (c == '*') {
      next_nonblank();
      m.save = true;
    } else if (c == ':') {
      next_nonblank();
      const long long p = read_int();
      if (p < 0) err_abort("Penalty for unassigned taxa must be >= 0");
      unmatched_penalty = p > 1000000 ? 1000000 : static_cast<int>(p);
    } else {
      return;
    }
  }
}

[[noreturn]] void bad_clause() {
  err_abort("Must specify a single taxon, followed by \"=\" and a taxon list:\n\n   /tax_a = tax_x tax_y\n\n"
            "you can also replace the \"=\" by \"!\" for \"not\"");
}

[[noreturn]] void not_one_tree_taxon() {
  err_abort("Taxa for user-set correspondences must be present\nin one (and only one) of each of the trees");
}

// Clauses "/ taxon = list" (the taxon may take only the listed taxa) and
// "/ taxon ! list" (it may take any but them).
void read_user_correspondences(Matching& m) {
  bool any = false;
  while (peek_nonblank() == '/') {
    next_nonblank();
    next_nonblank();
    const int first = read_taxon_ref();
    if (first < 0 || taxon_ref_count != 0) bad_clause();
    const int kind = peek_nonblank();
    if (kind != '=' && kind != '!') bad_clause();
    next_nonblank();
    std::vector<signed char> listed(at(node_slots) + 1, 0);
    parse_list(listed.data(), ntax, "taxon", taxon_names);
    bool listed_any = false;
    for (int t = 0; t < ntax; ++t) listed_any |= listed[at(t)] > 0;
    if (!listed_any) bad_clause();
    if (!one_tree(m, first)) not_one_tree_taxon();
    const int own = m.presence[at(first)];
    for (int t = 0; t < ntax; ++t)
      if (listed[at(t)] > 0 && m.presence[at(t)] != 0 && m.presence[at(t)] != (in_a | in_b) - own)
        not_one_tree_taxon();
    std::vector<char>& set = m.allowed[at(first)];
    for (int t = 0; t < ntax; ++t) {
      const bool is_listed = listed[at(t)] > 0;
      if (kind == '=') {
        set[at(t)] = is_listed && m.presence[at(t)] != 0;
        if (!m.allowed[at(t)].empty()) m.allowed[at(t)][at(first)] = is_listed ? 1 : 0;
      } else {
        const int p = m.presence[at(t)];
        set[at(t)] = p != 0 && p != (in_a | in_b) && p != own && !is_listed;
        if (is_listed && !m.allowed[at(t)].empty()) m.allowed[at(t)][at(first)] = 0;
      }
    }
    m.user_set[at(first)] = 1;
    any = true;
  }
  if (!any || m.quiet) return;
  out_printf("User-set possible correspondences:\n");
  for (int t = 0; t < ntax; ++t) {
    if (!one_tree(m, t) || !m.user_set[at(t)]) continue;
    out_printf("  %s ", name_of(t));
    const int other = (in_a | in_b) - m.presence[at(t)];
    for (int u = 0; u < ntax; ++u)
      if (m.allowed[at(t)][at(u)] && m.presence[at(u)] == other) out_printf(" =%s, ", name_of(u));
    out_printf("\n");
  }
}

// Trees A and B over the taxa in play for a correspondence map: in B each
// matched A-only taxon stands where its partner stood.
struct TreePair {
  std::vector<int> a, b, b_relabelled;
  int taxa_left = 0;
};

TreePair build_pair(const Matching& m, const std::vector<int>& partner) {
  TreePair pair;
  const size_t slots = at(node_slots) + 1;
  pair.a.assign(tree_buffer[m.tree_a], tree_buffer[m.tree_a] + slots);
  pair.b.assign(tree_buffer[m.tree_b], tree_buffer[m.tree_b] + slots);
  for (int t : m.a_only)
    if (partner[at(t)] >= 0) {
      pair.b[at(t)] = pair.b[at(partner[at(t)])];
      pair.b[at(partner[at(t)])] = 0;
    }
  pair.b_relabelled = pair.b;
  std::vector<signed char> excluded(slots, 0);
  for (int t = 0; t < ntax; ++t) {
    const bool in_play = m.presence[at(t)] == (in_a | in_b) || (m.presence[at(t)] == in_a && partner[at(t)] >= 0);
    excluded[at(t)] = in_play ? 0 : 1;
    pair.taxa_left += in_play ? 1 : 0;
  }
  if (pair.taxa_left < 4) return pair;
  reduce_tree(pair.a.data(), excluded.data());
  reduce_tree(pair.b.data(), excluded.data());
  return pair;
}

// The consensus of the pair into out; returns its internal nodes (root included).
int pair_consensus(TreePair& pair, std::vector<int>& out) {
  int* trees[2] = {pair.a.data(), pair.b.data()};
  out.assign(at(node_slots) + 1, 0);
  std::vector<signed char> excluded(at(node_slots) + 1, 0);
  for (int t = 0; t < ntax; ++t) excluded[at(t)] = pair.a[at(t)] == 0 ? 1 : 0;
  std::vector<int> values(at(node_slots) + 1, 0);
  const int saved_quiet = consensus_quiet;
  consensus_quiet = 1;
  struct Restore {
    int saved;
    ~Restore() { consensus_quiet = saved; }
  } restore{saved_quiet};
  if (strict_matching)
    make_strict_consensus(trees, out.data(), 2, nullptr, excluded.data(), 0);
  else
    make_comcomp_consensus(trees, out.data(), 2, nullptr, excluded.data(), values.data());
  return tree_node_count(out.data()) - ntax;
}

void evaluate(Matching& m) {
  int in_play = 0, penalty = 0;
  for (int t = 0; t < ntax; ++t) {
    if (m.presence[at(t)] == (in_a | in_b) || (one_tree(m, t) && m.partner[at(t)] >= 0)) ++in_play;
    if (m.presence[at(t)] == in_a && m.partner[at(t)] < 0) penalty += unmatched_penalty;
  }
  if (in_play <= 3 || in_play - penalty < m.best) return;
  if (++m.tried % 25 == 0) progress_update(0, 1, "Checking");
  TreePair pair = build_pair(m, m.partner);
  if (pair.taxa_left < 4) return;
  std::vector<int> consensus;
  const long long score = pair_consensus(pair, consensus) - static_cast<long long>(penalty);
  if (score < m.best) return;
  if (score > m.best) {
    m.best = score;
    m.optimal.clear();
    ntrees = m.first_new_slot;
    m.saved = 0;
  }
  if (m.save && ntrees < maxtrees) {
    std::vector<int>& tree = pair.b_relabelled;
    renumber_internal_nodes(tree.data(), nullptr);
    const int slot = append_tree(nullptr, 0);
    std::copy(tree.begin(), tree.begin() + static_cast<long>(tree_node_count(tree.data())), tree_buffer[slot]);
    ++m.saved;
  }
  if (static_cast<int>(m.optimal.size()) < max_stored_sets) m.optimal.push_back(m.partner);
}

// Depth first over the A-only taxa: each takes every free B-only taxon that
// both allow, then is left unmatched.
void enumerate(Matching& m, size_t k) {
  if (k == m.a_only.size()) {
    evaluate(m);
    return;
  }
  const int a = m.a_only[k];
  for (int b : m.b_only) {
    if (m.partner[at(b)] >= 0 || !m.allowed[at(a)][at(b)] || !m.allowed[at(b)][at(a)]) continue;
    m.partner[at(a)] = b;
    m.partner[at(b)] = a;
    enumerate(m, k + 1);
    m.partner[at(a)] = m.partner[at(b)] = -1;
  }
  enumerate(m, k + 1);
}

void print_correspondence(const Matching& m, int number) {
  const std::vector<int>& partner = m.optimal[at(number)];
  out_printf("\nCorrespondence %i: ", number);
  DisplayNames names;
  for (int t = 0; t < ntax; ++t) {
    if (!one_tree(m, t)) continue;
    if (partner[at(t)] < 0) {
      out_printf("%s = ?, ", name_of(t));
    } else if (m.presence[at(t)] == in_a) {
      const std::string label = std::string(name_of(t)) + " = " + name_of(partner[at(t)]);
      out_printf("%s, ", label.c_str());
      names.set(t, label);
    }
  }
  out_printf("\n");
  TreePair pair = build_pair(m, partner);
  if (pair.taxa_left >= 4) {
    std::vector<int> consensus;
    const int nodes = pair_consensus(pair, consensus);
    char title[80];
    std::snprintf(title, sizeof title, "%s consensus (%i nodes)", strict_matching ? "Strict" : "Semi-strict", nodes);
    print_reduced_diagram(consensus.data(), title);
  }
  out_printf("\n");
}

void print_correspondence_list(const Matching& m) {
  out_printf("\n%i sets of correspondences maximize consensus nodes: \n", static_cast<int>(m.optimal.size()));
  for (const std::vector<int>& partner : m.optimal) {
    out_printf("    ");
    for (int t = 0; t < ntax; ++t) {
      if (!one_tree(m, t)) continue;
      if (partner[at(t)] < 0)
        out_printf("%s = ?, ", name_of(t));
      else if (partner[at(t)] > t)
        out_printf("%s = %s, ", name_of(t), name_of(partner[at(t)]));
    }
    out_printf("\n");
  }
  out_printf("\nTaxon-by-taxon summary:\n");
  for (int t = 0; t < ntax; ++t) {
    if (!one_tree(m, t)) continue;
    out_printf("   %s = ", name_of(t));
    std::vector<char> partners(at(ntax), 0);
    bool unmatched = false;
    for (const std::vector<int>& partner : m.optimal) {
      if (partner[at(t)] < 0)
        unmatched = true;
      else
        partners[at(partner[at(t)])] = 1;
    }
    bool printed = false;
    for (int u = 0; u < ntax; ++u)
      if (partners[at(u)]) {
        out_printf("%s%s ", printed ? ", " : "", name_of(u));
        printed = true;
      }
    if (unmatched) out_printf("%snone", printed ? ", " : "");
    out_printf("\n");
  }
  out_printf("\n");
}

void read_tree_pair(Matching& m) {
  long long a = read_int();
  check_tree_number(a);
  long long b = read_int();
  check_tree_number(b);
  m.tree_a = static_cast<int>(a);
  m.tree_b = static_cast<int>(b);
}

// Presence, the default allowed sets, the user's clauses and the lists of
// one-tree taxa.
void prepare_matching(Matching& m) {
  m.presence.assign(at(ntax), 0);
  for (int t = 0; t < ntax; ++t)
    m.presence[at(t)] = (tree_buffer[m.tree_a][t] != 0 ? in_a : 0) | (tree_buffer[m.tree_b][t] != 0 ? in_b : 0);
  m.allowed.assign(at(ntax), {});
  for (int t = 0; t < ntax; ++t) {
    if (!one_tree(m, t)) continue;
    m.allowed[at(t)].assign(at(ntax), 0);
    for (int u = 0; u < ntax; ++u) m.allowed[at(t)][at(u)] = m.presence[at(u)] & m.presence[at(t)] ? 0 : 1;
  }
  m.user_set.assign(at(ntax), 0);
  read_user_correspondences(m);
  m.partner.assign(at(ntax), -1);
  for (int t = 0; t < ntax; ++t) {
    if (m.presence[at(t)] == in_a) m.a_only.push_back(t);
    if (m.presence[at(t)] == in_b) m.b_only.push_back(t);
    if (m.presence[at(t)] == (in_a | in_b)) m.partner[at(t)] = t;
  }
}

// Node labels off and the temporary collapsing dropped, for the diagrams.
void prepare_diagrams() {
  clear_node_labels();
  drop_temp_collapsing("To establish taxon correspondences,");
  clear_node_labels();
}

// Reads the command's options, trees and clauses and finds the optimal
// sets of correspondences.
void find_exact_matchings(Matching& m) {
  read_options(m);
  read_tree_pair(m);
  if (m.tree_a == m.tree_b) err_abort("Synonymizing taxa requires TWO trees");
  prepare_matching(m);
  if (m.a_only.empty() && m.b_only.empty()) err_abort("Trees have identical taxon sets. Nothing to match!");
  if (m.quiet)
    clear_node_labels();
  else
    prepare_diagrams();
  m.first_new_slot = ntrees;

  enumerate(m, 0);
  progress_end();
}

void report_saved_trees(const Matching& m) {
  if (m.saved == 0) {
    out_printf("Saved no trees (no matching produced a consensus with any nodes)");
  } else {
    fill_auto_tree_group("matched_taxa", m.first_new_slot, ntrees);
    out_printf("Saved %i copies of tree %i (as trees %i-%i), with\ntaxa replaced for each set of correspondences",
               m.saved, m.tree_b, m.first_new_slot, ntrees - 1);
  }
  out_printf("\n");
}

void match_taxa_exact() {
  Matching m;
  find_exact_matchings(m);
  out_printf("%22s", "");
  const int stored = static_cast<int>(m.optimal.size());
  out_printf("\nTried %llu correspondences; %i ", m.tried, stored);
  out_printf(stored == 1 ? "is optimal\n" : "are optimal\n");
  if (m.list_mode)
    print_correspondence_list(m);
  else
    for (int i = 0; i < stored; ++i) print_correspondence(m, i);
  if (m.save) report_saved_trees(m);
}

// The heuristic: labels of the one-tree taxa of tree B are exchanged,
// matched and unmatched so that each tree's groups fit the other tree with
// as few extra steps as possible, plus a charge of P + 1 for every one-tree
// taxon left unmatched (the same charge when a move matches or unmatches a
// pair). The search of shpcomp in matching mode, from random initial
// matchings.

// A random order of the taxa (the run-time generator as it stands).
std::vector<int> draw_order() {
  std::vector<int> order(at(ntax));
  for (int i = 0; i < ntax; ++i) order[at(i)] = i;
  shuffle_list(order);
  return order;
}

// Taxa in both trees and every clade of tree 1 holding one never move.
std::vector<char> fixed_nodes(const RelabelTree& tree, const Matching& m) {
  std::vector<char> fixed(at(tree.nodes), 0);
  for (int t = 0; t < ntax; ++t) {
    if (m.presence[at(t)] != (in_a | in_b)) continue;
    for (int v = t; v >= 0 && !fixed[at(v)]; v = v == ntax ? -1 : tree.parent[at(v)]) fixed[at(v)] = 1;
  }
  return fixed;
}

// One trial: a random initial matching, then the search; the best cost,
// its correspondences in partner.
int heuristic_trial(const Matching& m, int trial, std::vector<int>& partner) {
  MatchingRules rules;
  rules.presence = m.presence;
  rules.allowed = m.allowed;
  rules.partner = m.partner;
  rules.unmatched_cost = unmatched_penalty + 1;
  // The first trial starts both orders from the seed, so that they coincide.
  if (trial == 1) seed_random();
  std::vector<int> a_list;
  for (int t : draw_order())
    if (m.presence[at(t)] == in_a) a_list.push_back(t);
  if (trial == 1) seed_random();
  std::vector<int> b_copy(tree_buffer[m.tree_b], tree_buffer[m.tree_b] + node_slots + 1);
  for (int bx : draw_order()) {
    if (m.presence[at(bx)] != in_b) continue;
    for (int a : a_list)
      if (rules.partner[at(a)] < 0 && rules.may_pair(a, bx)) {
        rules.partner[at(a)] = bx;
        rules.partner[at(bx)] = a;
        b_copy[at(a)] = b_copy[at(bx)];
        b_copy[at(bx)] = 0;
        break;
      }
  }
  RelabellingSearch search;
  search.load(0, tree_buffer[m.tree_a]);
  search.load(1, b_copy.data());
  rules.fixed = fixed_nodes(search.tree[1], m);
  search.matching = &rules;
  search.progress_done = trial;
  search.progress_total = heuristic_trials;
  search.build_characters();
  const int cost = search.run_matching();
  partner = search.best_partner;
  return cost;
}

bool same_tree_saved(const Matching& m, const std::vector<int>& tree) {
  const size_t n = at(tree_node_count(tree.data()));
  for (int i = m.first_new_slot; i < ntrees; ++i)
    if (std::equal(tree.begin(), tree.begin() + static_cast<long>(n), tree_buffer[i])) return true;
  return false;
}

void record_trial(Matching& m, const std::vector<int>& partner, long long cost) {
  if (cost > m.best) return;
  if (cost < m.best) {
    m.best = cost;
    m.optimal.clear();
    for (std::vector<char>& set : m.synonyms) std::fill(set.begin(), set.end(), 0);
    ntrees = m.first_new_slot;
    m.saved = 0;
  }
  if (m.save && ntrees < maxtrees) {
    std::vector<int> tree = build_pair(m, partner).b_relabelled;
    renumber_internal_nodes(tree.data(), nullptr);
    if (!same_tree_saved(m, tree)) {
      const int slot = append_tree(nullptr, 0);
      std::copy(tree.begin(), tree.begin() + static_cast<long>(tree_node_count(tree.data())), tree_buffer[slot]);
      ++m.saved;
    }
  }
  if (m.list_mode) {
    for (int t = 0; t < ntax; ++t)
      if (one_tree(m, t)) m.synonyms[at(t)][at(partner[at(t)] < 0 ? ntax : partner[at(t)])] = 1;
    return;
  }
  int carrying = 0;
  for (int t = 0; t < ntax; ++t) {
    if (m.presence[at(t)] == (in_a | in_b)) ++carrying;
    if (one_tree(m, t) && partner[at(t)] >= 0) ++carrying;
  }
  if (carrying < 4 || static_cast<int>(m.optimal.size()) >= max_stored_sets) return;
  if (std::find(m.optimal.begin(), m.optimal.end(), partner) == m.optimal.end()) m.optimal.push_back(partner);
}

// Reads "!" (already taken), the options, the trees, the sizes and the
// clauses, and runs the trials.
void find_heuristic_matchings(Matching& m) {
  read_options(m, true);
  if (m.quiet) m.save = false;
  read_tree_pair(m);
  if (peek_nonblank() == 'x' || peek_nonblank() == 'X') {
    next_nonblank();
    read_relabelling_sizes();
    const int c = peek_nonblank();
    if (c == '-' || (c >= '0' && c <= '9')) set_trials(read_int());
  }
  prepare_matching(m);
  if (m.a_only.size() + m.b_only.size() < 2)
    err_abort("This algorithm can be used to match labels for 2 or more unshared taxa\nNo taxa to match in given trees");
  if (tree_buffer[m.tree_a][outgroup] != ntax || tree_buffer[m.tree_b][outgroup] != ntax)
    err_abort("To match labels, both trees must be rooted on the outgroup");
  if (m.list_mode || m.quiet)
    clear_node_labels();
  else
    prepare_diagrams();
  m.first_new_slot = ntrees;
  m.synonyms.assign(at(ntax), {});
  for (int t = 0; t < ntax; ++t)
    if (one_tree(m, t)) m.synonyms[at(t)].assign(at(ntax) + 1, 0);
  m.best = 2000000000;
  if (!m.quiet) {
    const RelabellingSizes& sizes = relabelling_sizes;
    out_printf("Matching labels (%i times) for trees %i and %i\n(with %i starting points, %i cycles, %i rounds).",
               heuristic_trials, m.tree_a, m.tree_b, sizes.starting_points, sizes.cycles, sizes.rounds);
    out_printf("\n");
  }
  std::vector<int> partner;
  for (int trial = 1; trial <= heuristic_trials; ++trial) {
    progress_update(trial, heuristic_trials, "Working");
    const int cost = heuristic_trial(m, trial, partner);
    record_trial(m, partner, cost);
  }
  progress_end();
}

void match_taxa_heuristic() {
  Matching m;
  find_heuristic_matchings(m);
  if (m.list_mode) {
    out_printf("Heuristic matchings (best score: %i)\n", static_cast<int>(m.best));
    for (int t = 0; t < ntax; ++t) {
      if (!one_tree(m, t)) continue;
      const std::vector<char>& set = m.synonyms[at(t)];
      out_printf("   %s (x%i): ", name_of(t), static_cast<int>(std::count(set.begin(), set.end(), 1)));
      for (int u = 0; u < ntax; ++u)
        if (set[at(u)] && u != t) out_printf("%s, ", name_of(u));
      if (set[at(ntax)]) out_printf("?, ");
      out_printf("\n");
    }
  } else {
    for (int i = 0; i < static_cast<int>(m.optimal.size()); ++i) print_correspondence(m, i);
  }
  if (m.save) report_saved_trees(m);
}

}  // namespace

std::vector<int> match_taxa_synonyms(int taxon, bool heuristic) {
  need_trees();
  // The temporary collapsing that the comparison needs off is put back.
  struct KeepCollapsing {
    unsigned char kept = temp_collapse;
    KeepCollapsing() { temp_collapse = 0; }
    ~KeepCollapsing() { temp_collapse = kept; }
  } keep_collapsing;
  Matching m;
  m.quiet = true;
  std::vector<int> synonyms;
  if (heuristic) {
    m.list_mode = true;
    find_heuristic_matchings(m);
    if (taxon < 0 || taxon >= ntax || !one_tree(m, taxon)) return synonyms;
    const std::vector<char>& set = m.synonyms[at(taxon)];
    for (int u = 0; u < ntax; ++u)
      if (set[at(u)]) synonyms.push_back(u);
    if (set[at(ntax)]) synonyms.push_back(-1);
    return synonyms;
  }
  find_exact_matchings(m);
  if (taxon < 0 || taxon >= ntax || !one_tree(m, taxon)) return synonyms;
  std::vector<char> partners(at(ntax), 0);
  bool unmatched = false;
  for (const std::vector<int>& partner : m.optimal) {
    if (partner[at(taxon)] < 0) unmatched = true;
    else partners[at(partner[at(taxon)])] = 1;
  }
  for (int u = 0; u < ntax; ++u)
    if (partners[at(u)]) synonyms.push_back(u);
  if (unmatched) synonyms.push_back(-1);
  return synonyms;
}

void cmd_matchtax() {
  need_trees();
  seed_random();
  if (peek_nonblank() == '!') {
    next_nonblank();
    match_taxa_heuristic();
    return;
  }
  match_taxa_exact();
}
