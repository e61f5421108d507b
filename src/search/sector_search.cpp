// The sectorial search command and its choosers: random sectors (RSS),
// exclusive sectors that divide the whole tree (XSS) and constraint-based
// sectors (CSS). Each sector is searched on its reduced data set
// (sector_data.cpp) by random addition sequences and TBR, or by drifting
// when it is large, and put back when its best tree is better.
#include "search/sectors.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "data/constraint_records.h"
#include "data/dataset.h"
#include "data/search_settings.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/search_prechecks.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "search/drift.h"
#include "search/iiw_sectors.h"
#include "search/search_progress.h"
#include "search/sector_data.h"
#include "search/sector_levels.h"
#include "search/perturbation_drivers.h"
#include "search/swapping.h"
#include "search/tree_fusing.h"
#include "search/wagner.h"
#include "trees/constraints.h"
#include "weights/implied_weights.h"

namespace {

// Set while constraint-based sectors run: their sectors keep every positive
// group whatever their resolution. Other sectors are searched without the
// constraints, and their results are kept only when the whole tree still
// fulfils them.
bool constraint_sectors_running = false;

bool tree_keeps_constraints(const int* tree) {
  if (!search_constraints_on || (constraint_sectors_running && !neg_constraint_count)) return true;
  std::vector<int> full(static_cast<size_t>(node_slots) + 1, 0);
  unpack_tree_copy(tree, full.data());
  return check_tree_constraints(full.data()) != 0;
}

bool better(double a, double b) { return a < b - 1e-9; }
bool not_worse(double a, double b) { return a <= b + 1e-9; }

// The state of one chooser run on one tree.
struct SectorRun {
  int* tree = nullptr;  // the working tree (packed numbering)
  double score = 0.0;   // its score, always that of the whole tree
  int since_global = 0;     // substitutions since the last global TBR
  bool whole_sets_current = false;
  std::vector<int> saved;
};

// Every node's terminal count (after build_child_arrays).
void count_clades(const int* tree, std::vector<int>& sizes) {
  sizes.assign(static_cast<size_t>(packed_nodes) + 1, 0);
  const int internal = list_internal_nodes(tree, node_list);
  for (int t = 0; t < packed_ntax; ++t) sizes[static_cast<size_t>(t)] = tree[t] || t == 0 ? 1 : 0;
  for (int i = internal - 1; i >= 0; --i) {
    const int v = node_list[i];
    sizes[static_cast<size_t>(v)] = sizes[static_cast<size_t>(first_child[v])] + sizes[static_cast<size_t>(second_child[v])];
  }
}

void make_sets_current(SectorRun& run) {
  if (run.whole_sets_current) {
    build_child_arrays(run.tree);
    return;
  }
  run.score = score_tree(run.tree, 0);
  run.whole_sets_current = true;
}

// Down-pass sets of the nodes a substitution changed: the sector's internal
// nodes, deepest first, then every ancestor of the sector up to the root.
void refresh_changed_sets(const int* tree, const SectorProblem& sector) {
  build_child_arrays(tree);
  const DownpassRoutine down = select_downpass_routine();
  std::vector<int> inside(sector.from_sector.begin() + sector.terminals + 1, sector.from_sector.end());
  std::sort(inside.begin(), inside.end());
  // The sector's internal nodes breadth first from the base (which keeps its
  // number when the sector is put back), then its ancestors.
  std::vector<int> order{sector.base};
  for (size_t i = 0; i < order.size(); ++i)
    for (int c : {first_child[order[i]], second_child[order[i]]})
      if (std::binary_search(inside.begin(), inside.end(), c)) order.push_back(c);
  std::reverse(order.begin(), order.end());
  for (int a = tree[sector.base];; a = tree[a]) {
    order.push_back(a);
    if (a == packed_ntax) break;
  }
  for (int v : order) {
    if (end_8bit_words) down(v);
    if (wide_char_count) downpass_node_wide(v);
  }
}

void global_tbr(SectorRun& run) {
  if (stop_state) return;
  const int kept_algorithm = search_algorithm;
  search_algorithm = algo_tbr;
  swap_tbr(run.tree, 0, 0);
  search_algorithm = kept_algorithm;
  run.whole_sets_current = false;
  make_sets_current(run);
  run.since_global = 0;
  if (best_score < 0 || run.score < best_score) best_score = run.score;
}

// Fuses the sector trees of `trees` (the sector's starting tree first) for
// `rounds` rounds; every tree that fusing adds is handed to `consider`.
template <class Consider>
void fuse_sector_trees(std::vector<std::vector<int>>& trees, int rounds, Consider consider) {
  const int used = static_cast<int>(trees.size());
  const size_t size = static_cast<size_t>(packed_nodes) + 1;
  for (int r = 0; r < rounds; ++r) trees.emplace_back(size, 0);
  std::vector<int*> list;
  for (std::vector<int>& t : trees) list.push_back(t.data());
  struct Back {
    int flag = fuse_keep_seed, base = fuse_slot_base;
    ~Back() {
      fuse_keep_seed = flag;
      fuse_slot_base = base;
    }
  } back;
  fuse_keep_seed = 1;
  fuse_slot_base = -1;
  int count = used;
  fuse_trees(&count, list.data(), 0.0, rounds);
  for (int k = used; k < count; ++k) consider(score_tree_alone(list[static_cast<size_t>(k)]), list[static_cast<size_t>(k)]);
}

// Searches the sector in force (the sector packing): returns whether a
// better (or, with `equals`, an equally good) tree went into `best`.
bool analyse_sector(const SectorProblem& sector, std::vector<int>& best, double* change) {
  const SectorSettings& ss = sector_settings;
  std::vector<int> work(sector.tree);
  work_tree = work.data();
  const double initial = score_tree(work.data(), 0);
  double best_found = initial;
  best = sector.tree;
  bool improved = false;
  const int z = sector.terminals;
  auto consider = [&](double s, const int* t) {
    if (t[0] != z) return;  // the outside must stay at the root
    if (better(s, best_found) || (ss.equals && not_worse(s, best_found) && !improved)) {
      best_found = s;
      best.assign(t, t + 2 * z - 1);
      improved = true;
    }
  };
  // The node orders inside a sector are drawn without reseeding; the seed,
  // the drift settings and the suboptimality come back even after an error.
  struct Kept {
    int seed = random_seed;
    DriftSettings drift = drift_settings;
    double subopt_value = subopt;
    ~Kept() {
      random_seed = seed;
      drift_settings = drift;
      subopt = subopt_value;
    }
  } kept;
  random_seed = -1;
  // Sectors from the combined method's size up are large even when
  // `godrift` is higher (for this search only: the setting stays).
  const int large_from = ss.gocomb && ss.gocomb < ss.godrift ? ss.gocomb : ss.godrift;
  // The trees to fuse: the sector's starting tree, then those of the starts.
  std::vector<std::vector<int>> fuse_list;
  auto keep_for_fusing = [&](const std::vector<int>& t) {
    fuse_list.emplace_back(static_cast<size_t>(packed_nodes) + 1, 0);
    std::copy(t.begin(), t.end(), fuse_list.back().begin());
  };
  if (z < large_from) {
    if (ss.fuse_rounds) keep_for_fusing(sector.tree);
    bool differ = false;
    for (int s = 1; s <= 2 * ss.starts && !stop_state; ++s) {
      build_wagner_tree(work.data(), -1);
      if (stop_state) break;
      const double found = swap_tbr(work.data(), 0, 0);
      if (std::fabs(found - initial) > 1e-9) differ = true;
      consider(found, work.data());
      if (ss.fuse_rounds) keep_for_fusing(work);
      if (s == ss.starts && !differ) break;
    }
    if (ss.fuse_rounds && !stop_state) fuse_sector_trees(fuse_list, ss.fuse_rounds, consider);
  } else {
    // Large sectors: drifting (from several starts under the combined method).
    subopt = 0.0;
    drift_settings.iterations = ss.drift_cycles;
    drift_settings.autoconst = 0;
    drift_settings.fusefreq = 0;
    const bool combined = ss.gocomb && z >= ss.gocomb;
    const int runs = combined ? ss.combstarts : 1;
    if (combined) keep_for_fusing(sector.tree);
    for (int r = 0; r < runs && !stop_state; ++r) {
      if (combined) {
        build_wagner_tree(work.data(), -1);
        if (stop_state) break;
        swap_tbr(work.data(), 0, 0);
      } else {
        work = sector.tree;
      }
      run_drift(work.data(), static_cast<unsigned int>(next_random()), -1, nullptr, 0);
      consider(score_tree_alone(work.data()), work.data());
      if (combined) keep_for_fusing(work);
    }
    // The combined method always fuses its drifted trees (3 rounds unless
    // set).
    if (combined && !stop_state) fuse_sector_trees(fuse_list, ss.fuse_rounds ? ss.fuse_rounds : 3, consider);
  }
  *change = initial - best_found;
  return improved;
}

// Bookkeeping after a sector made the whole tree better.
void note_substitution(SectorRun& run) {
  ++run.since_global;
  if (best_score < 0 || run.score < best_score) best_score = run.score;
  // A score at or below `findscore` ends the search (after this sector).
  if (sector_settings.findscore != 0.0 && run.score <= sector_settings.findscore && !stop_state) stop_state = 5;
  report_search_progress(run.score, 0);
}

// A complex weighted individually, or auto-weighted optimisation, has no
// reduced form for a sector: the sector is searched on the whole tree, every
// move scored exactly (user instructions and centred sectors are refused
// with links, and user instructions under auto-weighting, beforehand).
template <class Inside>
bool search_sector_on_whole_tree(SectorRun& run, int base, Inside inside) {
  make_sets_current(run);
  SectorProblem sector;
  if (!list_sector(run.tree, base, inside, sector)) return false;
  if (sector.terminals * 2 > packed_ntax) return false;
  double found = run.score;
  run.saved.assign(run.tree, run.tree + packed_nodes);
  bool improved;
  {
    // The searches inside report sector scores: the best score of the
    // whole tree is kept apart meanwhile.
    struct Leave {
      double best = best_score;
      int update_off = best_score_update_off;
      ~Leave() {
        best_score = best;
        best_score_update_off = update_off;
      }
    } leave;
    best_score_update_off = 1;
    improved = search_iiw_sector(run.tree, sector, run.score, &found);
  }
  work_tree = run.tree;
  const double old_score = run.score;
  run.whole_sets_current = false;
  make_sets_current(run);
  if (!improved) return false;
  // The tree changed inside the sector only, and never for the worse.
  if (!tree_keeps_constraints(run.tree) || !not_worse(run.score, old_score)) {
    std::copy(run.saved.begin(), run.saved.end(), run.tree);
    run.whole_sets_current = false;
    make_sets_current(run);
    run.score = old_score;
    return false;
  }
  note_substitution(run);
  return true;
}

// Prepares, searches and puts back one sector of run.tree whose base is
// `base` and whose inside is told by `inside` (internal nodes only).
template <class Inside>
bool search_one_sector(SectorRun& run, int base, Inside inside) {
  // Auto-weighted scores, like those of complexes weighted individually,
  // have no reduced form for a sector (they are not sums over the
  // characters' step counts): such sectors are searched on the whole tree.
  if (iiw_in_effect || aw_on) return search_sector_on_whole_tree(run, base, inside);
  make_sets_current(run);
  SectorProblem sector;
  if (!list_sector(run.tree, base, inside, sector)) return false;
  if (sector.terminals * 2 > packed_ntax) return false;
  if (!enter_sector_packing(run.tree, sector)) return false;
  std::vector<int> best;
  double change = 0.0;
  bool improved = false;
  const bool instructions = sector_user_instructions != 0;
  {
    // The searches inside report sector scores: the best score of the
    // whole tree is kept apart meanwhile.
    struct Leave {
      double best = best_score;
      int update_off = best_score_update_off;
      ~Leave() {
        leave_sector_packing();
        best_score = best;
        best_score_update_off = update_off;
      }
    } leave;
    best_score_update_off = 1;
    if (instructions) {
      if (seclevel == 0) grand_best = run.score;
      improved = run_sector_instructions(sector, best);
    } else {
      improved = analyse_sector(sector, best, &change);
    }
  }
  work_tree = run.tree;
  if (!improved) {
    build_child_arrays(run.tree);
    return false;
  }
  run.saved.assign(run.tree, run.tree + packed_nodes);
  // The score of a sector that the user's instructions searched is not
  // known here: the whole tree is scored again.
  // An inexact sector (asymmetric costs) is scored whole as well.
  const bool buffered =
      !instructions && sector.exact && sector_settings.xbuffer && sector.terminals <= sector_buffer_terms;
  // Under implied weighting the step counts of the whole tree lose the
  // steps of the nodes the substitution changes (their down-passes run
  // again counting, and twice that is taken away).
  std::vector<int> kept_steps, kept_cont;
  if (buffered && kimp_on) {
    auto snapshot = [](std::vector<int>& steps, std::vector<int>& cont) {
      steps.resize(static_cast<size_t>(packed_slot_count));
      cont.resize(static_cast<size_t>(cont_informative_count));
      for (int i = 0; i < packed_slot_count; ++i) steps[static_cast<size_t>(i)] = packed_char_records[i].current_steps;
      for (int i = 0; i < cont_informative_count; ++i) cont[static_cast<size_t>(i)] = cont_records[i].current_steps;
    };
    snapshot(kept_steps, kept_cont);
    refresh_changed_sets(run.tree, sector);
    for (int i = 0; i < packed_slot_count; ++i) {
      int& now = packed_char_records[i].current_steps;
      now = 2 * kept_steps[static_cast<size_t>(i)] - now;
    }
    for (int i = 0; i < cont_informative_count; ++i) {
      int& now = cont_records[i].current_steps;
      now = 2 * kept_cont[static_cast<size_t>(i)] - now;
    }
  }
  put_sector_back(run.tree, sector, best.data());
  const bool allowed = tree_keeps_constraints(run.tree);
  const double old_score = run.score;
  if (buffered && allowed) {
    refresh_changed_sets(run.tree, sector);
    run.score = kimp_on ? sum_implied_fits() : old_score - change;
    run.whole_sets_current = true;
  } else if (allowed) {
    run.score = score_tree(run.tree, 0);
    run.whole_sets_current = true;
  }
  if (!allowed || !not_worse(run.score, old_score)) {
    // Never make the tree longer: the tree before the substitution comes back.
    std::copy(run.saved.begin(), run.saved.end(), run.tree);
    if (buffered && kimp_on) {
      for (int i = 0; i < packed_slot_count; ++i) packed_char_records[i].current_steps = kept_steps[static_cast<size_t>(i)];
      for (int i = 0; i < cont_informative_count; ++i) cont_records[i].current_steps = kept_cont[static_cast<size_t>(i)];
    }
    if (allowed) {
      run.whole_sets_current = false;
      make_sets_current(run);
    } else {
      build_child_arrays(run.tree);
    }
    run.score = old_score;
    return false;
  }
  if (instructions && seclevel == 0) grand_best = std::min(grand_best, run.score);
  note_substitution(run);
  return true;
}

bool inside_by_flags(const std::vector<int>& flags, int node) { return flags[static_cast<size_t>(node)] != 2; }

// ---- RSS --------------------------------------------------------------------

// One random sector of about `size` terminals: its base, and the flags of
// its boundary nodes (2). Returns the base, or -1.
int choose_random_sector(const int* tree, int size, std::vector<int>& flags, std::vector<unsigned char>& used,
                         std::vector<int>& sizes) {
  build_child_arrays(tree);
  count_clades(tree, sizes);
  const int root = packed_ntax;
  const int nodes = 2 * packed_ntax - 1;
  const int least = size * 80 / 100;
  int start = random_below(nodes);
  while (start != root && sizes[static_cast<size_t>(start)] < least) start = tree[start];
  if (used[static_cast<size_t>(start)]) {
    for (int up = 1 + random_below(15); up > 0 && start != root; --up) start = tree[start];
  }
  if (start == root) start = first_child[root] == 0 ? second_child[root] : first_child[root];
  if (start < packed_ntax) return -1;
  const int clade = sizes[static_cast<size_t>(start)];
  if (clade >= least && clade < size) used[static_cast<size_t>(start)] = 1;
  // The clade, breadth first with the children in random order.
  std::vector<int> listed{start};
  for (size_t i = 0; i < listed.size(); ++i) {
    const int v = listed[i];
    flags[static_cast<size_t>(v)] = 0;
    if (v < packed_ntax) {
      flags[static_cast<size_t>(v)] = 2;
      continue;
    }
    int a = first_child[v], b = second_child[v];
    if (random_coin()) std::swap(a, b);
    listed.push_back(a);
    listed.push_back(b);
  }
  int d = clade + 1;
  std::vector<int> order(listed.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  shuffle_positions(order.data(), static_cast<int>(order.size()));
  auto mark_clade = [&](int e, int value) {
    std::vector<int> stack{first_child[e], second_child[e]};
    while (!stack.empty()) {
      const int x = stack.back();
      stack.pop_back();
      flags[static_cast<size_t>(x)] = value;
      if (x >= packed_ntax) {
        stack.push_back(first_child[x]);
        stack.push_back(second_child[x]);
      }
    }
  };
  bool changed = true;
  while (d > size && changed) {
    changed = false;
    for (int k : order) {
      const int e = listed[static_cast<size_t>(k)];
      if (e == start || e < packed_ntax || flags[static_cast<size_t>(e)] != 0) continue;
      const int se = sizes[static_cast<size_t>(e)];
      if (d - se + 1 < least) continue;
      mark_clade(e, 1);
      for (int a = tree[e]; a != start; a = tree[a]) {
        flags[static_cast<size_t>(a)] = 1;
        sizes[static_cast<size_t>(a)] -= se - 1;
      }
      flags[static_cast<size_t>(e)] = 2;
      d -= se - 1;
      changed = true;
      if (d <= size) break;
    }
  }
  flags[static_cast<size_t>(start)] = 2;
  changed = true;
  while (d > size && changed) {
    changed = false;
    for (int k : order) {
      if (d < size) break;
      const int e = listed[static_cast<size_t>(k)];
      if (e == start || e < packed_ntax || flags[static_cast<size_t>(e)] == 2) continue;
      if (flags[static_cast<size_t>(first_child[e])] != 2 || flags[static_cast<size_t>(second_child[e])] != 2)
        continue;
      // Only nodes still inside the sector (reached from the start).
      bool reached = true;
      for (int a = tree[e]; a != start; a = tree[a])
        if (flags[static_cast<size_t>(a)] == 2) reached = false;
      if (!reached) continue;
      flags[static_cast<size_t>(e)] = 2;
      flags[static_cast<size_t>(first_child[e])] = 1;
      flags[static_cast<size_t>(second_child[e])] = 1;
      --d;
      changed = true;
    }
  }
  return start;
}

int selections_for(int taxa, int size, int index) {
  const SectorSettings& ss = sector_settings;
  if (ss.user_selection_count > 0)
    return ss.user_selections[std::min(index, ss.user_selection_count - 1)];
  return taxa * 100 / (ss.selection_divisor * size);
}

void final_global_tbr(SectorRun& run, int made_since) {
  const SectorSettings& ss = sector_settings;
  if (made_since && !stop_state && (ss.global || ss.dglobal)) global_tbr(run);
}

int active_taxa() { return packed_ntax; }

}  // namespace

// ---- Choosers -----------------------------------------------------------------

double search_random_sectors(int* tree) {
  SectorSettings& ss = sector_settings;
  SectorRun run;
  run.tree = tree;
  make_sets_current(run);
  const int taxa = active_taxa();
  if (taxa < 8) return run.score;
  int size = ss.minsize;
  if (taxa / 2 < size) ss.minsize = size = taxa / 2;
  if (ss.maxsize < size) ss.maxsize = size;
  if (ss.maxsize > taxa / 2) ss.maxsize = taxa / 2;
  std::vector<int> flags(static_cast<size_t>(packed_nodes) + 1, 0), sizes;
  std::vector<unsigned char> used(static_cast<size_t>(packed_nodes) + 1, 0);
  int failures = 0;
  for (int index = 0; size <= ss.maxsize && !stop_state; ++index) {
    const int m = selections_for(taxa, size, index);
    std::fill(used.begin(), used.end(), 0);
    for (int i = 0; i < m && !stop_state; ++i) {
      std::fill(flags.begin(), flags.end(), 0);
      const int base = choose_random_sector(run.tree, size, flags, used, sizes);
      if (base < 0) continue;
      if (search_one_sector(run, base, [&](int v) { return inside_by_flags(flags, v); })) {
        failures = 0;
        const bool large = size > ss.godrift || (ss.gocomb && size > ss.gocomb);
        if ((!large && ss.global && run.since_global == ss.global) ||
            (large && ss.dglobal && run.since_global == ss.dglobal))
          global_tbr(run);
      } else if (++failures == ss.moveon) {
        break;
      }
    }
    int next = size + size * ss.increase / 100;
    if (next > ss.maxsize && next * 75 / 100 <= ss.maxsize) next = ss.maxsize;
    if (next > taxa / 2 || next == size) break;
    size = next;
  }
  final_global_tbr(run, run.since_global);
  return run.score;
}

namespace {

// One XSS round: the tree divided into `chunks` exclusive sectors, each
// searched in turn. Returns whether a substitution was made.
bool divide_tree_into_chunks(SectorRun& run, int chunks) {
  const SectorSettings& ss = sector_settings;
  const int taxa = packed_ntax;
  if (ss.chkroot && chunks == max_xss_chunks) chunks = max_xss_chunks - 1;
  int z;
  if (ss.xeven) {
    z = taxa / chunks;
  } else {
    const int delta = std::max(1, chunks / 10);
    chunks += random_coin() ? delta : -delta;
    chunks = std::clamp(chunks, 2, max_xss_chunks);
    z = taxa / chunks;
    while (z <= 9 && chunks >= 3) z = taxa / --chunks;
  }
  if (chunks < 2) err_abort("Tree must be divided in at least 2 chunks");
  if (chunks > max_xss_chunks) err_abort("Can't divide in more than ", "32", " parts");
  if (z < 10) err_abort("Can't divide tree in chunks of less than 10 nodes");
  int high, low;
  if (ss.xeven) {
    high = z * 110 / 100;
    low = z * 90 / 100;
  } else {
    high = z * (100 + random_below(31)) / 100;
    low = z * (75 + random_below(25)) / 100;
  }
  if (high < 21) {
    low = high * 8 / 10;
  } else {
    while (high - low < 10) {
      if (high < taxa / 2) ++high;
      if (low > 10) --low;
      if (high >= taxa / 2 && low <= 10) break;
    }
  }
  high = std::min(high, taxa / 2);

  make_sets_current(run);
  build_child_arrays(run.tree);
  std::vector<int> sizes;
  count_clades(run.tree, sizes);
  const int root = packed_ntax;
  std::vector<uint32_t> marks(static_cast<size_t>(packed_nodes) + 1, 0);
  std::vector<int> internal;
  for (int v = root + 1; v < 2 * taxa - 1; ++v) internal.push_back(v);
  shuffle_positions(internal.data(), static_cast<int>(internal.size()));
  // Builds chunk `bit` from `base`: nodes of earlier chunks count as one
  // terminal each; while the chunk is too large, clades are cut off (each
  // stays as one terminal). Returns the chunk's terminals below its base.
  auto build_chunk = [&](int base, uint32_t bit) {
    std::vector<int> inside{base};
    marks[static_cast<size_t>(base)] |= bit;
    for (size_t i = 0; i < inside.size(); ++i)
      for (int c : {first_child[inside[i]], second_child[inside[i]]})
        if (c >= packed_ntax && !marks[static_cast<size_t>(c)]) {
          marks[static_cast<size_t>(c)] |= bit;
          inside.push_back(c);
        }
    int count = sizes[static_cast<size_t>(base)] + 1;
    for (int pass = 0; count >= high && pass < 50; ++pass) {
      bool cut = false;
      for (size_t i = 1; i < inside.size() && count >= high; ++i) {
        const int e = inside[i];
        if (!(marks[static_cast<size_t>(e)] & bit) || !(marks[static_cast<size_t>(run.tree[e])] & bit)) continue;
        const int se = sizes[static_cast<size_t>(e)];
        if (count - se + 1 < low) continue;
        std::vector<int> stack{e};
        while (!stack.empty()) {
          const int x = stack.back();
          stack.pop_back();
          if (!(marks[static_cast<size_t>(x)] & bit)) continue;
          marks[static_cast<size_t>(x)] &= ~bit;
          if (x >= packed_ntax) stack.insert(stack.end(), {first_child[x], second_child[x]});
        }
        for (int a = run.tree[e]; a != base; a = run.tree[a]) sizes[static_cast<size_t>(a)] -= se - 1;
        sizes[static_cast<size_t>(base)] -= se - 1;
        count -= se - 1;
        cut = true;
      }
      if (count >= low) low = low * 90 / 100;
      if (!cut && count >= high) break;
    }
    const int m = sizes[static_cast<size_t>(base)];
    for (int a = run.tree[base];; a = run.tree[a]) {
      sizes[static_cast<size_t>(a)] -= m - 1;
      if (a == root) break;
    }
    return m;
  };
  std::vector<int> bases;
  for (int k = 0; k < chunks; ++k) {
    int base = -1, distance = INT_MAX;
    for (int v : internal) {
      if (marks[static_cast<size_t>(v)]) continue;
      const int d = std::abs(sizes[static_cast<size_t>(v)] - z);
      if (d < distance) distance = d, base = v;
    }
    if (base < 0) break;
    build_chunk(base, uint32_t{1} << k);
    bases.push_back(base);
  }
  // With `chkroot`, one more chunk from the top of the tree, so that the
  // base of the tree lies in some sector; kept when it has more than 5
  // terminals.
  const int top = first_child[root] == 0 ? second_child[root] : first_child[root];
  if (sector_settings.chkroot && bases.size() < max_xss_chunks && top > root && !marks[static_cast<size_t>(top)]) {
    const uint32_t bit = uint32_t{1} << bases.size();
    if (build_chunk(top, bit) + 1 > 5) {
      bases.push_back(top);
    } else {
      for (uint32_t& m : marks) m &= ~bit;
    }
  }
  bool substituted = false;
  for (size_t k = 0; k < bases.size() && !stop_state; ++k) {
    const uint32_t bit = uint32_t{1} << k;
    auto inside = [&](int v) { return (marks[static_cast<size_t>(v)] & bit) != 0; };
    // A chunk of more than half the taxa: pairs of terminal sisters whose
    // parent is inside become one terminal until it fits.
    make_sets_current(run);
    SectorProblem chunk;
    while (list_sector(run.tree, bases[k], inside, chunk) && chunk.terminals * 2 > packed_ntax) {
      bool merged = false;
      for (size_t i = static_cast<size_t>(chunk.terminals) + 2; i < chunk.from_sector.size(); ++i) {
        const int v = chunk.from_sector[i];
        const int a = first_child[v], b = second_child[v];
        if ((a < packed_ntax || !inside(a)) && (b < packed_ntax || !inside(b))) {
          marks[static_cast<size_t>(v)] &= ~bit;
          merged = true;
          break;
        }
      }
      if (!merged) break;
    }
    if (search_one_sector(run, bases[k], inside)) substituted = true;
  }
  return substituted;
}

}  // namespace

double search_exclusive_sectors(int* tree) {
  const SectorSettings& ss = sector_settings;
  SectorRun run;
  run.tree = tree;
  make_sets_current(run);
  if (active_taxa() < 10) return run.score;
  int rounds_with_substitution = 0;
  for (int i = 0; i < ss.xss_rounds && !stop_state; ++i) {
    const int chunks = static_cast<int>(ss.xss_min_chunks + 0.5 +
                                        static_cast<double>(i) * (ss.xss_max_chunks - ss.xss_min_chunks) /
                                            ss.xss_rounds);
    if (divide_tree_into_chunks(run, chunks)) ++rounds_with_substitution;
    const bool last = i == ss.xss_rounds - 1;
    if ((ss.global || ss.dglobal) && run.since_global &&
        (last || (rounds_with_substitution && rounds_with_substitution % ss.xss_global == 0)))
      global_tbr(run);
  }
  return run.score;
}

double search_constraint_sectors(int* tree) {
  const SectorSettings& ss = sector_settings;
  const int* ct = constraint_set.constraint_tree;
  if (!ct) err_abort("Can't run constrained sectorial searches without tree constraints");
  SectorRun run;
  run.tree = tree;
  make_sets_current(run);
  const int taxa = active_taxa();
  if (taxa < 8 || constraint_set.tree_floaters) return run.score;
  // The groups of the constraint tree (full numbering): children, forks and
  // the active taxa below each, with one representative taxon.
  const int full_root = ntax;
  const int nodes = constraint_set.constraint_tree_nodes;
  std::vector<std::vector<int>> children(static_cast<size_t>(nodes) + 1);
  for (int x = 0; x < nodes; ++x)
    if (x != full_root && ct[x] > 0 && ct[x] <= nodes) children[static_cast<size_t>(ct[x])].push_back(x);
  std::vector<int> count(static_cast<size_t>(nodes) + 1, 0), representative(static_cast<size_t>(nodes) + 1, -1);
  for (int t = 0; t < ntax; ++t) {
    if (ct[t] == 0 || full_to_packed[t] < 0) continue;
    for (int a = ct[t]; a != full_root && a > 0; a = ct[a]) {
      ++count[static_cast<size_t>(a)];
      if (representative[static_cast<size_t>(a)] < 0) representative[static_cast<size_t>(a)] = full_to_packed[t];
    }
  }
  std::vector<int> candidates;
  for (int g = full_root + 1; g < nodes; ++g) {
    const int fork = static_cast<int>(children[static_cast<size_t>(g)].size());
    if (fork > ss.minfork && fork < ss.maxfork && fork < taxa / 2 - 1 && representative[static_cast<size_t>(g)] >= 0)
      candidates.push_back(g);
  }
  std::vector<int> sizes;
  // The working tree's node of group g: up from its representative to the
  // first node with as many terminals as the group (-1: none).
  auto node_of = [&](int g) {
    for (int v = representative[static_cast<size_t>(g)]; v != packed_ntax; v = run.tree[v])
      if (sizes[static_cast<size_t>(v)] == count[static_cast<size_t>(g)]) return v;
    return -1;
  };
  struct Running {
    Running() { constraint_sectors_running = true; }
    ~Running() { constraint_sectors_running = false; }
  } running;
  int idle_rounds = 0;
  for (int round = 0; round < ss.css_rounds && idle_rounds < 2 && !stop_state; ++round) {
    bool substituted = false;
    for (int g : candidates) {
      if (stop_state) break;
      make_sets_current(run);
      count_clades(run.tree, sizes);
      const int base = node_of(g);
      if (base <= packed_ntax) continue;
      std::vector<int> htus;
      for (int h : children[static_cast<size_t>(g)])
        if (h > full_root && count[static_cast<size_t>(h)] > 0) {
          const int v = node_of(h);
          if (v > packed_ntax) htus.push_back(v);
        }
      if (search_one_sector(run, base, [&](int v) { return std::find(htus.begin(), htus.end(), v) == htus.end(); })) {
        substituted = true;
        const int z = static_cast<int>(htus.size());
        const bool large = z >= ss.godrift || (ss.gocomb && z >= ss.gocomb);
        if ((!large && ss.global && run.since_global == ss.global) ||
            (large && ss.dglobal && run.since_global == ss.dglobal))
          global_tbr(run);
      }
    }
    idle_rounds = substituted ? 0 : idle_rounds + 1;
  }
  final_global_tbr(run, run.since_global);
  return run.score;
}

double search_centred_sector(int* tree) {
  SectorRun run;
  run.tree = tree;
  make_sets_current(run);
  sector_terminal_count = 0;
  if (active_taxa() < 6) return run.score;
  // The centre is a node of the tree as printed: full numbering, internal
  // nodes numbered canonically.
  std::vector<int> full(static_cast<size_t>(node_slots) + 1, 0);
  unpack_tree_copy(tree, full.data());
  renumber_internal_nodes(full.data(), nullptr);
  if (dss_centre >= full[static_cast<size_t>(ntax)] || (dss_centre < ntax && full_to_packed[dss_centre] < 0))
    err_abort("No node", std::to_string(dss_centre), "in tree");
  // In the search numbering through its first terminal below and the levels
  // between them.
  int centre;
  if (dss_centre < ntax) {
    centre = full_to_packed[dss_centre];
  } else {
    int levels = -1, terminal = -1;
    for (int t = 0; t < ntax && terminal < 0; ++t) {
      if (full_to_packed[t] < 0 || (full[static_cast<size_t>(t)] == 0 && t != 0)) continue;
      int up = 0;
      for (int a = t; a != dss_centre && a != ntax; a = full[static_cast<size_t>(a)]) ++up;
      const bool below = [&] {
        for (int a = t;; a = full[static_cast<size_t>(a)]) {
          if (a == dss_centre) return true;
          if (a == ntax) return false;
        }
      }();
      if (below) terminal = t, levels = up;
    }
    if (terminal < 0) err_abort("No node", std::to_string(dss_centre), "in tree");
    centre = full_to_packed[terminal];
    for (int k = 0; k < levels; ++k) centre = tree[centre];
  }
  build_child_arrays(tree);
  const int root = packed_ntax;
  if (centre == root) centre = first_child[root] == 0 ? second_child[root] : first_child[root];
  std::vector<int> distance(static_cast<size_t>(packed_nodes) + 1, -1);
  int base = centre, diameter = dss_diameter;
  auto inside = [&](int v) { return distance[static_cast<size_t>(v)] >= 0 && distance[static_cast<size_t>(v)] < diameter; };
  for (;; --diameter) {
    std::fill(distance.begin(), distance.end(), -1);
    // Up from the centre at most `diameter` levels, never onto the root;
    // each sister met on the way is at the distance of its parent.
    base = centre;
    distance[static_cast<size_t>(centre)] = 0;
    std::vector<int> listed{centre};
    for (int k = 1; k <= diameter && tree[base] != root; ++k) {
      const int parent = tree[base];
      const int sister = first_child[parent] == base ? second_child[parent] : first_child[parent];
      distance[static_cast<size_t>(parent)] = k;
      distance[static_cast<size_t>(sister)] = k;
      listed.push_back(sister);
      base = parent;
    }
    // Downwards from the listed nodes, each child one step further away.
    for (size_t i = 0; i < listed.size(); ++i) {
      const int v = listed[i];
      if (v < packed_ntax || distance[static_cast<size_t>(v)] >= diameter) continue;
      for (int c : {first_child[v], second_child[v]})
        if (distance[static_cast<size_t>(c)] < 0) {
          distance[static_cast<size_t>(c)] = distance[static_cast<size_t>(v)] + 1;
          listed.push_back(c);
        }
    }
    SectorProblem probe;
    if (base <= root || !list_sector(run.tree, base, inside, probe)) return run.score;
    sector_terminal_count = probe.terminals;
    if (probe.terminals * 2 <= packed_ntax || diameter == 0) break;
  }
  search_one_sector(run, base, inside);
  return run.score;
}
