// Pinon fijo (`pfijo`): each tree is divided into chunks of a few hundred
// taxa; every chunk is analysed as a reduced data set of its own (the sector
// packing) by Wagner trees, TBR and fusing, and put back when better. Every
// selection of chunks is followed by TBR and a few drift cycles on the whole
// tree; every few selections the trees found are fused.
#include "search/pinon_fijo.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/search_prechecks.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/option_words.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "landmarks/landmark_data.h"
#include "engine/child_arrays.h"
#include "search/drift.h"
#include "search/duplicate_trees.h"
#include "search/search_progress.h"
#include "search/search_state.h"
#include "search/sector_data.h"
#include "search/sectors.h"
#include "search/swapping.h"
#include "search/tree_fusing.h"
#include "search/wagner.h"
#include "search/working_tree.h"
#include "trees/constraints.h"
#include "trees/mapping_common.h"
#include "weights/implied_weights.h"

namespace {

constexpr double tolerance = 1e-9;
size_t at(int i) { return static_cast<size_t>(i); }

// The taxa a search packs (the packing may not be made yet for ":").
int active_taxa() {
  if (search_lock && packed_ntax > 0) return packed_ntax;
  int n = 0;
  for (int t = 0; t < ntax; ++t)
    if (taxon_active && taxon_active[t]) ++n;
  return n;
}

int parse_pinon_options() {
  PinonSettings& ps = pinon_settings;
  int count = 0;
  while (next_option_word("sectorial search")) {
    ++count;
    if (option_is("goback")) {
      ps.goback = 1;
    } else if (option_is("nogoback")) {
      ps.goback = 0;
    } else if (option_is("keepall")) {
      ps.keepall = 1;
    } else if (option_is("autofuse")) {
      const long long a = read_int();
      if (a < 0) err_abort("Must give number of cycles between autofuses (0=none)");
      ps.autofuse = static_cast<int>(std::min<long long>(a, 1000000000));
      if (is_digit(peek_nonblank())) {
        const long long r = read_int();
        if (r >= 1) ps.autofuse_rounds = static_cast<int>(std::min<long long>(r, 1000));
      }
    } else if (option_is("drift")) {
      const long long n = read_int();
      if (n < 0) err_abort("Expected number of drift cycles");
      ps.drift = static_cast<int>(std::min<long long>(n, 1000000));
      const int c1 = peek_nonblank();
      if (is_digit(c1) || c1 == '.') {
        const double f = read_real();
        if (f >= 0) ps.drift_fitdiff = f;
        const int c2 = peek_nonblank();
        if (is_digit(c2) || c2 == '.') {
          const double r = read_real();
          if (r >= 0) ps.drift_rfitdiff = r;
        }
      }
    } else if (option_is("nokeepall")) {
      ps.keepall = 0;
    } else if (option_is("chunksize")) {
      const long long x = read_int();
      const int half = active_taxa() / 2;
      if (x < 10 || x > half) err_printf("Expected chunk size (10-%i)", half);
      ps.chunksize = static_cast<int>(x);
    } else if (option_is("numsels")) {
      const long long n = read_int();
      if (n < 1 || n > 99999) err_abort("Set number of selections to 1 - 99999");
      ps.numsels = static_cast<int>(n);
    } else if (option_is("slack")) {
      const long long s = read_int();
      if (s < 0 || s > 100) err_abort("Extra memory must be a number between 0 and 100");
      sector_settings.slack = static_cast<int>(s);
    } else if (option_is("phtus")) {
      const double k = read_real();
      if (k <= 0 || k > 100) err_abort("Give constant for prob. of basal htu's ( 0 < K <= 100)");
      ps.phtus_constant = 1000 - 10 * k;
    } else {
      err_printf("Unidentified string in sectorial search options: %s", token);
    }
  }
  return count;
}

void print_pinon_settings() {
  const PinonSettings& ps = pinon_settings;
  out_newline();
  out_printf("Pinon fijo settings: \n     * ");
  out_printf("Dividing tree in chunks of %i taxa approx.\n     * ", ps.chunksize);
  out_printf("Constant for HTU probability is %.2f (approximmate\n       ", (1000 - ps.phtus_constant) * 0.1);
  out_printf("probabilities for 1st to 4th level descendants,\n       in 50-taxon subtree: ");
  int counts[4] = {0, 0, 0, 0};
  const double q = ps.phtus_constant;
  for (int i = 0; i < 100; ++i) {
    const int v = static_cast<int>(100 * q / (q + i + 1));
    if (v < 1) ++counts[0];
    else if (v < 3) ++counts[1];
    else if (v < 7) ++counts[2];
    else if (v < 16) ++counts[3];
  }
  out_printf("%i, %i, %i, %i", counts[0], counts[1], counts[2], counts[3]);
  out_printf("%%");
  out_printf(")\n     * Search phase uses %i rounds of drifting\n       ", ps.drift);
  out_printf("(with fit diff. %.3f and relative diff. %.3f)\n     * ", ps.drift_fitdiff, ps.drift_rfitdiff);
  if (ps.autofuse) out_printf("Auto-fusing results every %i cycles", ps.autofuse);
  else out_printf("Not auto-fusing results");
  if (ps.goback) out_printf("\n     * If new tree is worse, go back to previous tree");
  out_newline();
  out_newline();
}

bool tree_keeps_constraints(const int* tree) {
  if (!search_constraints_on) return true;
  std::vector<int> full(at(node_slots) + 1, 0);
  unpack_tree_copy(tree, full.data());
  return check_tree_constraints(full.data()) != 0;
}

// The chunks of one selection: owner[v] is the chunk whose internal node v
// is (-1: none); roots[c] the root of chunk c.
struct Chunks {
  std::vector<int> owner, roots, remaining, queue;
};

// Terminal counts of every node of W (child arrays built).
void count_terminals(const int* W, std::vector<int>& counts) {
  counts.assign(at(packed_nodes) + 1, 0);
  const int internal = list_internal_nodes(W, node_list);
  for (int t = 0; t < packed_ntax; ++t) counts[at(t)] = 1;
  for (int i = internal - 1; i >= 0; --i) {
    const int v = node_list[i];
    counts[at(v)] = counts[at(first_child[v])] + counts[at(second_child[v])];
  }
}

// Divides W into n chunks of about z terminals each, between lower and upper.
void divide_into_chunks(const int* W, int n, int z, int lower, int upper, Chunks& ch) {
  build_child_arrays(W);
  count_terminals(W, ch.remaining);
  ch.owner.assign(at(packed_nodes) + 1, -1);
  ch.roots.clear();
  for (int c = 0; c < n; ++c) {
    int root = -1;
    long long distance = 100000000;
    for (int v = packed_ntax + 1; v < packed_nodes; ++v) {
      if (ch.owner[at(v)] >= 0) continue;
      const long long d = std::llabs(static_cast<long long>(ch.remaining[at(v)]) - z);
      if (d < distance) {
        distance = d;
        root = v;
      }
    }
    if (root < 0) break;
    // Members: the internal nodes reached from the root without entering
    // another chunk.
    int count = 0;
    ch.queue.assign(1, root);
    for (size_t i = 0; i < ch.queue.size(); ++i) {
      const int v = ch.queue[i];
      ch.owner[at(v)] = c;
      for (int k : {first_child[v], second_child[v]}) {
        if (k < packed_ntax || ch.owner[at(k)] >= 0) ++count;
        else ch.queue.push_back(k);
      }
    }
    // Too big: subtrees leave the chunk (their roots become chunk terminals).
    int low = lower;
    for (int guard = 0; count >= upper && guard < 64; ++guard) {
      ch.queue.assign(1, root);
      for (size_t i = 0; i < ch.queue.size() && count >= upper; ++i) {
        const int x = ch.queue[i];
        if (x != root && count + 1 - ch.remaining[at(x)] >= low) {
          count += 1 - ch.remaining[at(x)];
          std::vector<int> cut{x};
          for (size_t j = 0; j < cut.size(); ++j) {
            ch.owner[at(cut[j])] = -1;
            for (int k : {first_child[cut[j]], second_child[cut[j]]})
              if (k >= packed_ntax && ch.owner[at(k)] == c) cut.push_back(k);
          }
          continue;
        }
        int kids[2] = {first_child[x], second_child[x]};
        if (next_random() % 2) std::swap(kids[0], kids[1]);
        for (int k : kids)
          if (k >= packed_ntax && ch.owner[at(k)] == c) ch.queue.push_back(k);
      }
      if (count >= low) low = low * 75 / 100;
    }
    ch.roots.push_back(root);
    const int taken = ch.remaining[at(root)];
    for (int a = W[root]; a != packed_ntax && a > 0; a = W[a]) ch.remaining[at(a)] -= taken;
  }
}

// Analyses the sector packing in force: the chunk's own tree, three Wagner
// trees with TBR, and fusing of the four. best receives the best tree (the
// chunk's own one on ties); returns whether it is better.
bool analyse_chunk(const SectorProblem& sector, std::vector<int>& best) {
  const int z = sector.terminals;
  const size_t size = at(packed_nodes) + 1;
  std::vector<std::vector<int>> trees(7, std::vector<int>(size, 0));
  std::copy(sector.tree.begin(), sector.tree.end(), trees[0].begin());
  work_tree = trees[0].data();
  const double initial = score_tree(trees[0].data(), 0);
  for (int t = 1; t <= 3 && !stop_state; ++t) {
    build_wagner_tree(trees[at(t)].data(), -1);
    if (stop_state) break;
    swap_tbr(trees[at(t)].data(), 0, 0);
  }
  best = sector.tree;
  if (stop_state) return false;
  std::vector<int*> list;
  for (auto& t : trees) list.push_back(t.data());
  int count = 4;
  const int kept_flag = fuse_keep_seed, kept_base = fuse_slot_base;
  fuse_keep_seed = 1;
  fuse_slot_base = -1;
  struct Back {
    int flag, base;
    ~Back() {
      fuse_keep_seed = flag;
      fuse_slot_base = base;
    }
  } back{kept_flag, kept_base};
  fuse_trees(&count, list.data(), 0.0, 3);
  double lowest = initial;
  int chosen = -1;
  for (int k = 0; k < count; ++k) {
    if (list[at(k)][0] != z) continue;  // the outside must hang from the root
    const double s = score_tree_alone(list[at(k)]);
    if (s < lowest - tolerance) {
      lowest = s;
      chosen = k;
    }
  }
  if (chosen < 0) return false;
  best.assign(list[at(chosen)], list[at(chosen)] + 2 * z - 1);
  return true;
}

// Each internal chunk terminal (HTU) takes the down-pass sets of a node
// drawn inside its own clade (itself at position 0 of the breadth-first
// list, deeper nodes less often the lower the HTU constant), so that every
// analysis of a chunk sees slightly different data. Child arrays built.
void randomize_htu_sets(const SectorProblem& sector, std::vector<int>& bfs) {
  const double q = pinon_settings.phtus_constant;
  for (int i = 1; i < sector.terminals; ++i) {
    const int h = sector.from_sector[at(i)];
    if (h < packed_ntax) continue;
    bfs.assign(1, h);
    for (size_t k = 0; k < bfs.size(); ++k) {
      const int v = bfs[k];
      if (v < packed_ntax) continue;
      int kids[2] = {first_child[v], second_child[v]};
      if (next_random() % 2) std::swap(kids[0], kids[1]);
      bfs.push_back(kids[0]);
      bfs.push_back(kids[1]);
    }
    const double length = static_cast<double>(bfs.size());
    const size_t position = static_cast<size_t>(length * q / (q + static_cast<double>(next_random() % 100) + 1));
    if (position > 0 && position < bfs.size()) copy_node_down_sets(bfs[position], h);
  }
}

// One selection: divides W into chunks and puts back every better chunk.
void divide_and_analyse(int* W) {
  if (ntrees + 8 > maxtrees) err_printf("Must increase max. trees to %i or more", ntrees + 8);
  const int taxa = packed_ntax;
  int chunks = taxa / pinon_settings.chunksize - 2 + static_cast<int>(next_random() % 5);
  chunks = std::clamp(chunks, 3, 32);
  const int z = taxa / chunks;
  if (z < 10) err_abort("Can't divide tree in chunks of less than 10 nodes");
  int upper = static_cast<int>(z * (105 + static_cast<int>(next_random() % 35)) * 0.01);
  int lower = static_cast<int>(z * (65 + static_cast<int>(next_random() % 30)) * 0.01);
  const int half = taxa / 2;
  // The widening stops when neither bound can move.
  while (upper - lower < 10 && (upper < half || lower > 10)) {
    if (upper < half) ++upper;
    if (lower > 10) --lower;
  }
  upper = std::min(upper, half);
  work_tree = W;
  double score = score_tree(W, 0);
  Chunks ch;
  divide_into_chunks(W, chunks, z, lower, upper, ch);
  std::vector<int> saved, best, bfs;
  for (size_t c = 0; c < ch.roots.size() && !stop_state; ++c) {
    work_tree = W;
    score_tree(W, 0);
    build_child_arrays(W);
    SectorProblem sector;
    const int chunk = static_cast<int>(c);
    if (!list_sector(W, ch.roots[c], [&](int v) { return ch.owner[at(v)] == chunk; }, sector)) continue;
    if (sector.terminals >= taxa - 1) continue;
    randomize_htu_sets(sector, bfs);
    if (!enter_sector_packing(W, sector)) continue;
    bool improved = false;
    {
      struct Leave {
        double best = best_score;
        int update_off = best_score_update_off;
        int seed = random_seed;
        ~Leave() {
          leave_sector_packing();
          best_score = best;
          best_score_update_off = update_off;
          random_seed = seed;
        }
      } leave;
      best_score_update_off = 1;
      random_seed = -1;
      const int algorithm = search_algorithm;
      improved = analyse_chunk(sector, best);
      search_algorithm = algorithm;
    }
    work_tree = W;
    if (!improved) continue;
    saved.assign(W, W + packed_nodes);
    put_sector_back(W, sector, best.data());
    const double now = score_tree(W, 0);
    if (now > score + tolerance || !tree_keeps_constraints(W)) {
      // Never make the tree longer.
      std::copy(saved.begin(), saved.end(), W);
      score_tree(W, 0);
      continue;
    }
    score = now;
    // The chunk's internal nodes keep their numbers when it is put back.
  }
  work_tree = W;
}

double pinon_fijo_tree(int* W) {
  const PinonSettings& ps = pinon_settings;
  std::vector<int> B(W, W + packed_nodes);
  double best_W = 1e13;
  const int kept_seed = random_seed;
  int seed = static_cast<int>(next_random());
  const int n_start = ntrees;
  struct SeedBack {
    int seed;
    ~SeedBack() { random_seed = seed; }
  } seed_back{kept_seed};
  // The drift limits come back even after an error half-way.
  struct LimitsBack {
    double subopt_value = subopt, rsubopt_value = rsubopt;
    ~LimitsBack() {
      subopt = subopt_value;
      rsubopt = rsubopt_value;
    }
  } limits;
  for (int s = 0; s < ps.numsels && !stop_state; ++s) {
    // Each division needs 8 free slots, and the selections fill the buffer:
    // when it runs short the run stops as a user's stop would, keeping what
    // it found (the command refuses up front to start without them).
    if (ntrees + 8 > maxtrees) {
      out_newline();
      out_printf("To continue pinon fijo, increase max. trees to %i or more", ntrees + 8);
      out_newline();
      stop_state = 1;
      break;
    }
    current_replication = s;
    random_seed = seed;
    seed_random();
    divide_and_analyse(W);
    if (stop_state) break;
    seed = static_cast<int>(next_random());
    work_tree = W;
    double sel_best = swap_tbr(W, 0, 0);
    if (sel_best < best_W) {
      best_W = sel_best;
      B.assign(W, W + packed_nodes);
    }
    if (ntrees < maxtrees) store_tree_slot(W, ntrees);
    for (int d = 0; d < ps.drift && !stop_state; ++d) {
      subopt = ps.drift_fitdiff;
      rsubopt = ps.drift_rfitdiff;
      swap_perturb(W, 1, drift_settings.numsubs, drift_settings.giveup);
      subopt = limits.subopt_value;
      rsubopt = limits.rsubopt_value;
      if (stop_state) break;
      const double x = swap_tbr(W, 0, 0);
      if (x <= sel_best) {
        if (ntrees < maxtrees) store_tree_slot(W, ntrees);
        sel_best = x;
      }
      if (x > best_W + tolerance) {
        if (ps.goback) std::copy(B.begin(), B.end(), W);
      } else {
        best_W = std::min(best_W, x);
        if (best_score < 0 || best_W < best_score) best_score = best_W;
        B.assign(W, W + packed_nodes);
      }
    }
    if (stop_state) break;
    if (status_every_reps && s % status_every_reps == 0 && (s || status_every_reps == 1))
      report_search_progress(best_W, 1);
    if (ps.autofuse > 0 && (s + 1) % ps.autofuse == 0) {
      const int R = ps.autofuse_rounds;
      if (ntrees + R > maxtrees) {
        out_newline();
        out_printf("Stopping pinon fijo (increase max. trees to continue)");
        out_newline();
        stop_state = 1;
        break;
      }
      std::vector<int*> list{W};
      for (int i = n_start; i < ntrees + R; ++i) list.push_back(tree_buffer[i]);
      int count = ntrees - n_start + 1;
      const int given = count;
      search_algorithm = algo_fuse;
      const int kept_base = fuse_slot_base;
      fuse_slot_base = -1;
      const double f = fuse_trees(&count, list.data(), 0.0, R);
      fuse_slot_base = kept_base;
      search_algorithm = algo_pinon;
      if (!stop_state && f <= best_W + tolerance) {
        // The fused trees stay in the buffer; the best becomes B.
        double lowest = 1e13;
        int chosen = -1;
        for (int k = given; k < count; ++k) {
          const double sk = score_tree(list[at(k)], 1);
          if (sk < lowest - tolerance) {
            lowest = sk;
            chosen = k;
          }
        }
        const int first_new = ntrees;
        for (int k = given; k < count; ++k) store_tree_slot(tree_buffer[first_new + k - given], ntrees);
        if (chosen >= 0 && lowest < best_W - tolerance) B.assign(list[at(chosen)], list[at(chosen)] + packed_nodes);
        best_W = std::min(best_W, f);
      }
      if (best_score < 0 || f < best_score) best_score = f;
      work_tree = W;
    }
  }
  // The run leaves the best tree it found (with goback, where the
  // selections left it).
  if (!ps.goback && best_W < 1e13) std::copy(B.begin(), B.end(), W);
  work_tree = W;
  const double final_score = score_tree(W, 1);
  return best_W < 1e13 ? std::min(best_W, final_score) : final_score;
}

}  // namespace

void cmd_pfijo() {
  const int kept_slack = sector_settings.slack;
  // The options take effect only when the command is not refused.
  struct SettingsBack {
    PinonSettings pinon = pinon_settings;
    SectorSettings sectors = sector_settings;
    bool accepted = false;
    ~SettingsBack() {
      if (accepted) return;
      pinon_settings = pinon;
      sector_settings = sectors;
    }
  } settings_back;
  long long only = -1;
  if (is_digit(peek_nonblank())) only = read_int();
  const int c = peek_nonblank();
  if (!(is_digit(c) || c == ';' || c == '=' || c == ':' || c < 0 || input_at_end())) {
    input_getc();
    err_printf("Wrong argument for pinon fijo: %c", c);
  }
  if (c == '=' || c == ':') {
    input_getc();
    if (peek_nonblank() == ';') {
      settings_back.accepted = true;
      print_pinon_settings();
      mark_setting_command();
      return;
    }
    const int words = parse_pinon_options();
    if (words == 0) {
      settings_back.accepted = true;
      print_pinon_settings();
      mark_setting_command();
      return;
    }
    if (sector_settings.slack != kept_slack) {
      if (c == ':') {
        sector_slack = sector_settings.slack;
        ram_unlock_if_held(&search_lock);
      } else {
        sector_settings.slack = kept_slack;
        err_abort("Memory slack for sectors can't be changed with '=' --use ':' instead");
      }
    }
    if (c == ':') {
      settings_back.accepted = true;
      mark_setting_command();
      return;
    }
  }
  refuse_with_links("the \"pfijo\" command is");
  if (aw_on) err_abort("Cannot run pinon fijo under auto-weighted optimization");
  run_deferred_search_prelude();
  need_trees();
  if (only >= 0) check_tree_number(only);
  if (landmark_chars_used) err_abort("Cannot run pinon fijo for landmark data");
  if (ntrees + 8 > maxtrees) err_printf("Must increase max. trees to %i or more", ntrees + 8);
  settings_back.accepted = true;
  search_algorithm = algo_pinon;
  report_active = search_report_wanted();
  report_search_progress(-1.0, 0);
  double best = 2100000000.0;
  seed_random();
  const int first = only >= 0 ? static_cast<int>(only) : 0;
  const int given = ntrees;
  const int last = only >= 0 ? first + 1 : given;
  WorkingTreeScope working_tree;
  std::vector<int> W;
  for (int i = first; i < last && !stop_state; ++i) {
    current_tree_slot = i;
    work_tree = working_tree.data();
    int* tree = schgettree(tree_buffer[i]);
    W.assign(tree, tree + packed_nodes);
    const double score = pinon_fijo_tree(W.data());
    std::copy(W.begin(), W.end(), tree_buffer[i]);
    tree_slot_records[i].score = score_tree(tree_buffer[i], 1);
    if (best_score < 0 || score < best_score) best_score = score;
    best = std::min(best, score);
    if (status_every_trees && (i - first + 1) % status_every_trees == 0) report_search_progress(best, 1);
  }
  report_search_progress(-1.0, 1);
  close_progress_window();
  search_running = 0;
  clear_tree_hash();
  // A processed tree often ends as one of the trees its selections stored:
  // keeping all trees still keeps each tree once.
  if (!pinon_settings.keepall) filter_found_trees("resulting");
  else drop_duplicate_trees("resulting");
  fill_auto_tree_group("pinon_fijo", 0, ntrees);
  if (stop_state) {
    out_endline();
    out_printf("Search was interrupted...\n");
  }
  print_rearrangements();
  note_constraints_enforced();
  out_printf("Pinon Fijo, best score: %s.", score_text(best));
  out_newline();
  search_running = 1;
}
