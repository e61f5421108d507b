#include "search/spr_distances.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/outgroup.h"
#include "data/search_settings.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/run_state.h"
#include "interp/readers.h"
#include "interp/timers.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "search/spr_distance_swap.h"

namespace {

using TaxonSet = std::vector<uint64_t>;

// The clades of the internal nodes of a tree (one bit per taxon) and their
// sizes; entries of terminals and unused nodes stay empty.
struct Clades {
  std::vector<TaxonSet> sets;
  std::vector<int> sizes;
  explicit Clades(const int* tree) {
    const int n = tree[ntax];
    const size_t words = (usize(ntax) + 63) / 64;
    sets.assign(usize(n), TaxonSet(words, 0));
    sizes.assign(usize(n), 0);
    for (int t = 0; t < ntax; ++t) {
      if (tree[t] == 0) continue;
      for (int v = tree[t];; v = tree[v]) {
        sets[usize(v)][usize(t / 64)] |= uint64_t{1} << (t % 64);
        ++sizes[usize(v)];
        if (v == ntax) break;
      }
    }
  }
  bool has(const TaxonSet& s) const { return std::find(sets.begin() + ntax, sets.end(), s) != sets.end(); }
};

std::vector<int> members(const TaxonSet& s) {
  std::vector<int> out;
  for (int t = 0; t < ntax; ++t)
    if (s[usize(t / 64)] >> (t % 64) & 1u) out.push_back(t);
  return out;
}

bool has_polytomies(const int* tree) {
  const int n = tree[ntax];
  std::vector<int> children(usize(n), 0);
  for (int v = 0; v < n; ++v) {
    if (v == ntax || (v < ntax && tree[v] == 0)) continue;
    ++children[usize(tree[v])];
  }
  for (int v = ntax; v < n; ++v)
    if (children[usize(v)] != 2) return true;
  return false;
}

// Joins the listed children of v pairwise in random order until two are
// left, new nodes taking the next free numbers.
void join_at_random(int* tree, int v, std::vector<int>& c, int& next) {
  while (c.size() > 2) {
    const size_t a = usize(random_below(static_cast<int>(c.size())));
    std::swap(c[a], c.back());
    const int first = c.back();
    c.pop_back();
    const size_t b = usize(random_below(static_cast<int>(c.size())));
    std::swap(c[b], c.back());
    const int second = c.back();
    c.pop_back();
    const int joined = next++;
    tree[first] = tree[second] = joined;
    tree[joined] = v;
    c.push_back(joined);
  }
}

// Resolves every polytomy at random (the generator seeded by seed). The
// outgroup stays a child of the root: the other children of the root are
// first gathered in one node, since the swapper and the counts of resolving
// moves read the groups as rooted on the outgroup.
void resolve_at_random(int* tree, int seed, int outgroup_taxon) {
  seed_generator(static_cast<uint32_t>(seed));
  const int n = tree[ntax];
  std::vector<std::vector<int>> children(usize(n));
  for (int v = 0; v < n; ++v) {
    if (v == ntax || (v < ntax && tree[v] == 0)) continue;
    children[usize(tree[v])].push_back(v);
  }
  int next = n;
  std::vector<int>& top = children[usize(ntax)];
  if (top.size() > 2 && std::find(top.begin(), top.end(), outgroup_taxon) != top.end()) {
    std::vector<int> ingroup;
    for (int c : top)
      if (c != outgroup_taxon) ingroup.push_back(c);
    const int base = next++;
    tree[base] = ntax;
    for (int c : ingroup) tree[c] = base;
    join_at_random(tree, base, ingroup, next);
    top = {outgroup_taxon, base};
  }
  for (int v = ntax; v < n; ++v) join_at_random(tree, v, children[usize(v)], next);
  tree[ntax] = next;
}

// Restores the outgroup and the search flag however the estimate ends.
struct EstimateGuard {
  int outgroup_before = outgroup;
  int search_before = search_running;
  int seed_before = random_seed;
  int meter_before = search_progress_meter;
  ~EstimateGuard() {
    outgroup = outgroup_before;
    search_running = search_before;
    random_seed = seed_before;
    search_progress_meter = meter_before;
  }
};

struct Consensus {
  std::vector<KeptGroup> groups;  // node numbers ntax + 1 .. in order of decreasing size
  std::vector<int> tree;          // the consensus as a parent vector
};

// The groups shared by the two trees, as kept groups and as a tree.
Consensus shared_groups(const int* a, const int* b) {
  const Clades ca(a), cb(b);
  std::vector<std::pair<int, TaxonSet>> shared;
  for (int v = ntax + 1; v < a[ntax]; ++v)
    if (ca.sizes[usize(v)] >= 2 && cb.has(ca.sets[usize(v)])) shared.emplace_back(ca.sizes[usize(v)], ca.sets[usize(v)]);
  std::sort(shared.begin(), shared.end(), [](const auto& x, const auto& y) {
    return x.first != y.first ? x.first > y.first : members(x.second) < members(y.second);
  });
  Consensus c;
  c.tree.assign(usize(node_slots) + 1, 0);
  c.tree[usize(ntax)] = ntax + 1 + static_cast<int>(shared.size());
  for (int t = 0; t < ntax; ++t)
    if (a[t] != 0) c.tree[usize(t)] = ntax;
  for (size_t i = 0; i < shared.size(); ++i) {
    KeptGroup g;
    g.node = ntax + 1 + static_cast<int>(i);
    g.size = shared[i].first;
    g.taxa = shared[i].second;
    const std::vector<int> taxa = members(g.taxa);
    g.representative = taxa.back();
    // Larger groups come first: the last one met that holds a member is
    // the smallest, its parent.
    for (int t : taxa) c.tree[usize(t)] = g.node;
    for (size_t k = 0; k < i; ++k) {
      const TaxonSet& big = shared[k].second;
      bool inside = true;
      for (size_t w = 0; w < big.size(); ++w) inside = inside && (g.taxa[w] & ~big[w]) == 0;
      if (inside) c.tree[usize(g.node)] = ntax + 1 + static_cast<int>(k);
    }
    if (c.tree[usize(g.node)] == 0) c.tree[usize(g.node)] = ntax;
    c.groups.push_back(g);
  }
  return c;
}

void print_with_title(const int* tree, const std::string& title) {
  std::snprintf(message_buffer, message_buffer_size, "%s", title.c_str());
  print_tree_diagram(tree, ntax);
}

void label(int node, const char* text) {
  if (node_labels && node < node_slots && node_labels[node])
    std::snprintf(node_labels[node], usize(2 * name_length), "%s", text);
}

// Draws the tree after a shown move, the clipped node and its new sister
// labelled.
void list_spr_moves(const int* tree, const SprMove& move) {
  clear_node_labels();
  label(move.clipped, "*SRC*");
  label(move.target, "*TGT*");
  char title[128];
  if (spr_weighted)
    std::snprintf(title, sizeof title, "Move nr. %i (%i nodes away, cost %.4f)", move.number, move.distance, move.cost);
  else
    std::snprintf(title, sizeof title, "Move nr. %i", move.number);
  print_with_title(tree, title);
  clear_node_labels();
}

// Everything one estimate needs, prepared once.
class SprEstimate {
 public:
  SprEstimate(int j, int k, int replications, int passes, bool show)
      : j_(j), k_(k), replications_(replications), passes_(passes), show_(show) {}

  double run() {
    prepare_trees();
    build_targets();
    source_polytomies_ = has_polytomies(source_.data());
    target_polytomies_count_ = spr_polymode != 0 && has_polytomies(target_.data());
    spr_report = SprDistanceReport{};
    spr_report.source_polytomies = source_polytomies_;
    int lower_bound = 999999999;
    if (!source_polytomies_) {
      int most = 0;
      for (size_t g = 0; g < group_members_.size(); ++g) {
        if (!is_target_[g]) continue;
        GroupCharacters one;
        one.clear(1);
        one.add_group(group_members_[g]);
        most = std::max(most, group_character_length(source_.data(), one));
      }
      lower_bound = most - 1;
      if (most < 2 && !target_polytomies_count_ && !show_) return 0.0;
    }
    consensus_ = shared_groups(source_.data(), target_.data());
    if (show_) print_consensus();
    return replicate(lower_bound);
  }

 private:
  void prepare_trees() {
    source_.assign(tree_buffer[j_], tree_buffer[j_] + node_slots);
    target_.assign(tree_buffer[k_], tree_buffer[k_] + node_slots);
    source_.push_back(0);
    target_.push_back(0);
    std::vector<signed char> absent(usize(node_slots) + 1, 0);
    bool reduce = false;
    int first_common = -1;
    for (int t = 0; t < ntax; ++t) {
      const bool common = source_[usize(t)] != 0 && target_[usize(t)] != 0;
      absent[usize(t)] = !common;
      reduce = reduce || (!common && (source_[usize(t)] != 0 || target_[usize(t)] != 0));
      if (common && t != outgroup && first_common < 0) first_common = t;
    }
    for (std::vector<int>* tree : {&source_, &target_}) {
      if (reduce) reduce_tree(tree->data(), absent.data());
      if (first_common >= 0) reroot_tree(tree->data(), first_common, ntax);
      if ((*tree)[usize(outgroup)] != 0) reroot_tree(tree->data(), outgroup, ntax);
    }
    if (source_[usize(outgroup)] != ntax || target_[usize(outgroup)] != ntax)
      err_printf("Trees to compare (%i and %i) must be rooted on current outgroup", j_, k_);
    present_ = 0;
    for (int t = 0; t < ntax; ++t) present_ += source_[usize(t)] != 0;
  }

  // Every group of K becomes a character; the targets are those absent from
  // J (all of them when moves are shown or polytomies are counted).
  void build_targets() {
    const Clades ck(target_.data()), cj(source_.data());
    for (int v = ntax + 1; v < target_[usize(ntax)]; ++v) {
      const int size = ck.sizes[usize(v)];
      if (size <= 1 || size >= present_ - 1) continue;
      group_members_.push_back(members(ck.sets[usize(v)]));
      is_target_.push_back(show_ || spr_polymode != 0 || !cj.has(ck.sets[usize(v)]));
    }
    int targets = 0;
    for (bool t : is_target_) targets += t;
    characters_.clear(targets);
    for (size_t g = 0; g < group_members_.size(); ++g) {
      if (is_target_[g]) characters_.add_group(group_members_[g]);
    }
  }

  void print_consensus() {
    clear_node_labels();
    for (const KeptGroup& g : consensus_.groups) label(g.node, int_text(g.node));
    char title[64];
    std::snprintf(title, sizeof title, "Consensus of trees %i-%i", j_, k_);
    print_with_title(consensus_.tree.data(), title);
    clear_node_labels();
  }

  // One replication from a fresh copy of J: its moves per consensus node
  // (and weighted costs), the working tree it ends with and, when J has
  // polytomies, the binary resolution it started from.
  double replicate_once(int r, int print_node, std::vector<int>& counts, std::vector<double>& costs) {
    working_ = source_;
    if (source_polytomies_) {
      resolve_at_random(working_.data(), seeds_[usize(r)], outgroup);
      std::vector<KeptGroup> own;
      const Clades cj(source_.data());
      for (int v = ntax + 1; v < source_[usize(ntax)]; ++v) {
        KeptGroup g;
        g.node = v;
        g.size = cj.sizes[usize(v)];
        g.taxa = cj.sets[usize(v)];
        g.representative = members(g.taxa).back();
        own.push_back(g);
      }
      std::vector<int> ignored(usize(node_slots) + 1, 0);
      SprSwapRequest resolve = request(0, r, ignored, nullptr, own);
      resolve.root_node = ntax;
      swap_spr_distance(resolve);
      resolution_ = working_;
    }
    std::fill(counts.begin(), counts.end(), 0);
    std::fill(costs.begin(), costs.end(), 0.0);
    std::vector<double>* weighted = spr_weighted ? &costs : nullptr;
    double total = 0.0;
    if (passes_ == 0 || (spr_alternate && r % 2 == 0)) {
      total = swap_spr_distance(request(print_node, r, counts, weighted, consensus_.groups));
    } else {
      int feedback = passes_;
      for (int level = passes_; level >= 0; --level) {
        if (level > feedback + 1) continue;
        SprSwapRequest stratified = request(print_node, r, counts, weighted, consensus_.groups);
        stratified.level = level;
        stratified.feedback = &feedback;
        total += swap_spr_distance(stratified);
        if (feedback == -1) break;
      }
    }
    return total;
  }

  SprSwapRequest request(int print_node, int r, std::vector<int>& counts, std::vector<double>* costs,
                         const std::vector<KeptGroup>& kept) {
    SprSwapRequest q;
    q.print_node = print_node;
    q.tree = working_.data();
    q.seed = seeds_[usize(r)];
    q.target_length = characters_.count;
    q.characters = &characters_;
    q.kept = &kept;
    q.root_node = ntax;
    q.outgroup = outgroup;
    q.move_counts = &counts;
    q.weighted_costs = costs;
    q.weight_constant = spr_constant;
    q.no_violations = spr_noviolations != 0;
    if (print_node) q.show_move = list_spr_moves;
    return q;
  }

  // Moves that resolve or collapse nodes: over the nodes of J's resolution
  // (or J) that are not children of the root and are in the final tree, a
  // node J lacked that a group of K supports resolves, a node J had that no
  // group of K supports collapses.
  int resolving_moves() const {
    const std::vector<int>& resolved = source_polytomies_ ? resolution_ : source_;
    const Clades cr(resolved.data()), cj(source_.data()), ck(target_.data()), cw(working_.data());
    int moves = 0;
    for (int v = ntax + 1; v < resolved[usize(ntax)]; ++v) {
      if (resolved[usize(v)] == ntax || !cw.has(cr.sets[usize(v)])) continue;
      const bool supported = ck.has(cr.sets[usize(v)]);
      const bool in_source = cj.has(cr.sets[usize(v)]);
      moves += (!in_source && supported) || (in_source && !supported);
    }
    return moves;
  }

  double replicate(int lower_bound) {
    seed_random();
    seeds_.resize(usize(replications_));
    for (int& s : seeds_) s = next_random() * (random_max + 1) + next_random();
    const size_t nodes = usize(ntax) + 1 + consensus_.groups.size();
    std::vector<int> counts(nodes, 0), best_counts(nodes, static_cast<int>(nodes)), best_replication(nodes, 0);
    std::vector<double> costs(nodes, 0.0), best_costs(nodes, double(nodes));
    double best = 1e300;
    const bool count_resolutions = spr_polymode != 0 && (source_polytomies_ || target_polytomies_count_);
    int extra_moves = 0;
    // The meter shows from the start: one replication on large trees takes
    // long, and its Stop is wanted within it.
    progress_update(0, replications_, "Checking");
    for (int r = 0; r < replications_; ++r) {
      const double total = replicate_once(r, 0, counts, costs);
      progress_update(r, replications_, "Checking");
      // The time-out stops the estimate as Ctrl-C does: once it has been
      // noticed, nothing else would.
      if (stop_state != 0) {
        interrupted_ = true;
        break;
      }
      int unweighted = 0;
      double weighted = 0.0;
      for (size_t v = usize(ntax); v < nodes; ++v) {
        const bool better = spr_weighted ? costs[v] < best_costs[v] : counts[v] < best_counts[v];
        if (better) {
          best_counts[v] = counts[v];
          best_costs[v] = costs[v];
          best_replication[v] = r;
        }
        unweighted += best_counts[v];
        weighted += best_costs[v];
      }
      if (!spr_weighted && total < unweighted) err_abort("Sorry, internal error calculating SPR distance!");
      double candidate = spr_weighted ? weighted : unweighted;
      int extra = 0;
      if (count_resolutions) {
        extra = resolving_moves();
        const double charged = spr_polymode == 2 ? extra / 2.0 : extra;
        candidate += spr_weighted ? charged * spr_move_cost(1, spr_constant) : charged;
      }
      if (candidate < best) {
        best = candidate;
        spr_report.unweighted_moves = unweighted + (spr_polymode != 0 ? extra : 0);
        spr_report.resolving_moves = extra;
        extra_moves = extra;
      }
      if (!spr_weighted && candidate == lower_bound) break;
    }
    progress_end();
    if (best > 1e299) best = 0.0;
    if (show_ && !interrupted_) show_moves(best, extra_moves, best_counts, best_costs, best_replication);
    return best;
  }

  void show_moves(double best, int extra, const std::vector<int>& best_counts, const std::vector<double>& best_costs,
                  const std::vector<int>& best_replication) {
    if (spr_weighted)
      out_printf("From tree %i to %i: a total of %.4f weighted moves required\n", j_, k_, best);
    else if (spr_polymode == 2)  // halved moves: a whole number would round 1.5 up to 2
      out_printf("From tree %i to %i: a total of %.1f moves required\n", j_, k_, best);
    else
      out_printf("From tree %i to %i: a total of %.0f moves required\n", j_, k_, best);
    if (extra > 0) {
      out_printf("(%i moves", extra);
      if (spr_weighted) out_printf(", each of cost %.4f", spr_move_cost(1, spr_constant));
      out_printf(", to resolve/collapse nodes");
      if (extra < spr_report.unweighted_moves) out_printf(",\n plus the moves shown below");
      out_printf(")\n");
    }
    std::vector<int> counts(best_counts.size());
    std::vector<double> costs(best_costs.size());
    for (int node = static_cast<int>(best_counts.size()) - 1; node > ntax; --node) {
      if (best_counts[usize(node)] <= 0) continue;
      if (spr_weighted)
        out_printf("\nNode %i of strict consensus (%.4f weighted moves, %i total):\n", node, best_costs[usize(node)],
                   best_counts[usize(node)]);
      else
        out_printf("\nNode %i of strict consensus (%i moves):\n", node, best_counts[usize(node)]);
      replicate_once(best_replication[usize(node)], node, counts, costs);
    }
  }

 public:
  bool interrupted_ = false;

 private:
  int j_, k_, replications_, passes_;
  bool show_;
  std::vector<int> source_, target_, working_, resolution_;
  int present_ = 0;
  std::vector<std::vector<int>> group_members_;
  std::vector<bool> is_target_;
  GroupCharacters characters_;
  bool source_polytomies_ = false, target_polytomies_count_ = false;
  Consensus consensus_;
  std::vector<int> seeds_;
};

}  // namespace

double spr_distance(bool show, int j, int k, int n, int s) {
  if (spr_weighted && spr_polymode == 2) err_abort("Cannot use both weighted moves and halve resolutions!");
  spr_report = SprDistanceReport{};
  if (j == k) return 0.0;
  EstimateGuard guard;
  if (outgroup != 0) {
    warn_printf("To calculate SPR distances, taxon 0 (=%s)\nwill be made outgroup temporarily", taxon_names[0]);
    outgroup = 0;
  }
  search_running = 1;
  // The estimate shows no search window of its own: its meter shows in the
  // window program, with the Stop that ends it.
  search_progress_meter = 1;
  SprEstimate estimate(j, k, n, s, show);
  const double d = estimate.run();
  if (estimate.interrupted_) err_abort("SPR-diff was interrupted");
  return d;
}

namespace {

// The words take effect together, so that an unknown one leaves every
// setting as it was.
void read_spr_options() {
  int noviolations = spr_noviolations, polymode = spr_polymode;
  for (;;) {
    if (peek_nonblank() == ';') break;
    read_token();
    static const char* const words[] = {"violations", "noviolations", "polycount", "nopolycount", "halvepoly"};
    int chosen = -1;
    for (int i = 0; i < 5 && chosen < 0; ++i)
      if (token[0] && prefix_match_nocase(token, words[i]) == 0) chosen = i;
    if (chosen < 0) err_abort(std::string("Unexpected \"") + token + "\"...");
    if (chosen <= 1) noviolations = chosen;
    if (chosen == 2) polymode = 1;
    if (chosen == 3) polymode = 0;
    if (chosen == 4) polymode = 2;
  }
  spr_noviolations = noviolations;
  spr_polymode = polymode;
  out_printf("%sllowing moves from one node to its ancestor,\n", spr_noviolations ? "Not a" : "A");
  out_printf("%s%s\n", spr_polymode == 0 ? "not " : "",
             spr_polymode == 2 ? "counting every move to resolve/collapse nodes as half"
                               : "counting moves to resolve/collapse nodes in polytomies");
}

// What is left before the semicolon would otherwise be run as a command of
// its own (the exponent of "[ 1e3", say, while the constant became 1).
void expect_end_of_arguments() {
  const int c = peek_nonblank();
  if (c != ';' && c != EOF) err_wrong_argument(c);
}

}  // namespace

void cmd_sprdiff() {
  const int c = peek_nonblank();
  if (c == '[') {
    next_nonblank();
    if (peek_nonblank() == '-') err_abort("Value expected");
    const double value = read_real();
    expect_end_of_arguments();
    if (value >= 0.0) spr_constant = value;
    spr_weighted = 1;
    out_printf("Constant for tree-comparisons is %.5f\n", spr_constant);
    return;
  }
  if (c == ']') {
    next_nonblank();
    expect_end_of_arguments();
    spr_weighted = 0;
    return;
  }
  if (c == ':') {
    next_nonblank();
    read_spr_options();
    return;
  }
  need_trees();
  bool show = false;
  if (c == '*') {
    next_nonblank();
    show = true;
  }
  const long long j = read_int();
  check_tree_number(j);
  const long long k = read_int();
  check_tree_number(k);
  long long n = 10, s = 0;
  int alternate = spr_alternate;
  if (is_digit(peek_nonblank())) {
    n = read_int();
    if (n < 1 || n > 1000000) err_abort("Number of replications must be 1-1000000");
    const int sep = peek_nonblank();
    if (sep == 'x' || sep == '+') {
      next_nonblank();
      s = read_int();
      if (s < 1 || s > 1000) err_abort("Passes must be 1-1000");
      alternate = sep == '+';
    }
  }
  expect_end_of_arguments();
  spr_alternate = alternate;
  const double d = spr_distance(show, static_cast<int>(j), static_cast<int>(k), static_cast<int>(n),
                                static_cast<int>(s));
  if (show) return;
  out_printf("From tree %i", static_cast<int>(j));
  if (spr_report.source_polytomies && spr_polymode == 0) out_printf(" (best resolution)");
  out_printf(" to tree %i: ", static_cast<int>(k));
  if (spr_weighted)
    out_printf("%.4f weighted (%i unwt)", d, spr_report.unweighted_moves);
  else
    out_printf(spr_polymode == 2 ? "%.1f" : "%.0f", d);
  const double most = ntax - 3;
  const double capped = d > most ? most : d;
  out_printf(" SPR moves (similarity: %.4f)\n", most > 0 ? 1.0 - capped / most : 1.0);
}
