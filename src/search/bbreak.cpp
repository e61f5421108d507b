// The `bbreak` command: its options, the settings report, and the swapping
// of every stored tree.
#include "search/bbreak.h"

#include <cmath>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "data/weighting_state.h"
#include "engine/collapse.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/arena.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "search/aw_swapping.h"
#include "search/duplicate_trees.h"
#include "search/keep_trees.h"
#include "search/search_progress.h"
#include "search/search_state.h"
#include "search/swapping.h"
#include "weights/implied_weights.h"

namespace {

// A null taxon_active counts as no active taxa, so the total is 0 and every accepted clustersize
// then draws the warning in read_bbreak_options.
int active_taxon_total() {
  int n = 0;
  for (int t = 0; t < ntax; ++t)
    if (taxon_active && taxon_active[t]) ++n;
  return n;
}

// Reached only from a bare "bbreak:", where the colon is followed by no option word.
void print_swap_settings() {
  out_endline();
  out_string("Branch-swapping settings:\n     * swap trees with ");
  if (swap_settings.tbr) {
    // A move limit of 0 stands for no limit, which is why it reports as global TBR together with
    // the cluster size.
    if (swap_settings.tbr_move_limit)
      out_printf("TBR (moving/rerooting within %i nodes)", swap_settings.tbr_move_limit);
    else
      out_printf("TBR (global, clustersize %i)", clustersize);
  } else {
    out_string("SPR");
  }
  out_newline();
  out_string("     * Mulpars is ");
  out_string(swap_settings.mulpars ? "ON" : "OFF");
  out_string(swap_settings.safe ? "\n     * Using safe unclip" : "\n     * Using quick unclip");
  if (swap_settings.randclip) out_string("\n     * Randomizing clipping sequence");
  if (swap_settings.inters) out_string("\n     * Node clusters use union/intersection");
  out_newline();
  out_newline();
}

// The options after "=" or ":"; returns the number of option words read.
// A changed node-cluster setting releases the search packing (the next
// search rebuilds it), but only once every word is read and accepted: a
// refused command must leave the packing, and the trees stored in its
// numbering, as they were.
int read_bbreak_options(bool colon) {
  // The position of a word here is its case number in the switch below, so a word can't be
  // inserted or moved without renumbering the cases. The order also settles abbreviations: the
  // first entry that begins with the typed text wins.
  static const char* const words[] = {"spr",       "tbr",     "fillonly",  "nofillonly", "mulpars",     "nomulpars",
                                      "preproc",   "nopreproc", "safe",    "nosafe",     "skipspr",     "xbits",
                                      "noxbits",   "noskipspr", "stratswap", "nostratswap", "nolimit",   "limit",
                                      "norandclip", "randclip", "nointers", "inters",     "clustersize"};
  const int nwords = static_cast<int>(sizeof words / sizeof words[0]);
  int count = 0;
  // The clustersizes taken, told once every word is accepted.
  std::vector<int> clustersizes_taken;
  bool clustersize_changed = false;
  bool packing_stale = false;
  for (;;) {
    int c = peek_nonblank();
    if (c == ';' || c == EOF) break;
    read_name();
    const std::string word = token;
    // An empty word has to be refused before the lookup: a comparison over zero characters always
    // succeeds and would select the first entry, spr.
    if (word.empty()) {
      // Not a word: take what stands there as the unidentified text.
      read_word();
      err_printf("Unidentified string in bbreak options: %s\n", token);
    }
    int which = -1;
    // Only the typed length is compared, so any prefix is accepted. For example "s" gives spr,
    // "sk" gives skipspr, and "nos" gives nosafe because it stands before noskipspr and
    // nostratswap.
    for (int i = 0; i < nwords; ++i)
      if (std::strncmp(words[i], word.c_str(), word.size()) == 0) {
        which = i;
        break;
      }
    if (which < 0) err_printf("Unidentified string in bbreak options: %s\n", word.c_str());
    ++count;
    SwapSettings& s = swap_settings;
    switch (which) {
      case 0: s.tbr = 0; break;
      case 1: s.tbr = 1; break;
      case 2: s.fillonly = 1; break;
      case 3: s.fillonly = 0; break;
      case 4: s.mulpars = 1; break;
      case 5: s.mulpars = 0; break;
      case 6: swap_settings.preproc = 1; break;
      case 7: swap_settings.preproc = 0; break;
      case 8: s.safe = 1; break;
      case 9: s.safe = 0; break;
      case 10: swap_settings.skipspr = 1; break;
      case 11: s.wide_request = 2; break;
      case 12: s.wide_request = 0; break;
      case 13: swap_settings.skipspr = 0; break;
      case 14: s.stratswap = 1; break;
      case 15: s.stratswap = 0; break;
      case 16: swap_settings.tbr_move_limit = 0; break;
      case 17: {
        // The number is read wider than int and checked against the largest int first, so the cast
        // below can't change its value.
        const long long n = read_int();
        if (n < 0 || n > 2147483647LL) err_abort("TBR move limit must be 0 (no limit) or greater");
        swap_settings.tbr_move_limit = static_cast<int>(n);
        break;
      }
      case 18: s.randclip = 0; break;
      case 19: s.randclip = 1; break;
      case 20:
      case 21: {
        const int now = which == 21 ? 1 : 0;
        // A following 1 or 2 is consumed as the variant, stored as 0 or 1. Any other character
        // goes back to the input for the next word to read.
        if (which == 21) {
          const int d = input_getc();
          if (d == '1') s.inters_variant = 0;
          else if (d == '2') s.inters_variant = 1;
          else input_ungetc();
        }
        // Repeating the setting already in force is accepted in every form of the command; only a
        // real change demands the colon and makes the packing stale.
        if (now != s.inters) {
          if (!colon) err_abort("Node cluster usage can be changed only with the \":\" option");
          s.inters = now;
          bbreak_inters = now;
          packing_stale = true;
        }
        break;
      }
      case 22: {
        const long long n = read_int();
        if (n < 3 || n > 1000) err_printf("Cannot set clustersize to %lld (must be 3-1000)\n", n);
        // The comparison is with the value left by the previous word, so going from 10 to 20 and
        // back to 10 in one command still counts as a change.
        if (n != clustersize) {
          packing_stale = true;
          clustersize_changed = true;
        }
        clustersize = static_cast<int>(n);
        clustersizes_taken.push_back(clustersize);
        break;
      }
      default: break;
    }
  }
  // By now clustersize already holds the new value, so a refusal here depends on the settings
  // guard in cmd_bbreak to put the former one back.
  if (clustersize_changed && !colon) err_abort("Clustersize can be changed only with the \":\" option");
  const int active = active_taxon_total();
  for (int n : clustersizes_taken) {
    if (n > active) warn_printf("A clustersize larger than number of active taxa (%i) may be unsafe\n", active);
    out_printf("Clustersize: %i nodes\n", n);
  }
  if (packing_stale) ram_unlock_if_held(&search_lock);
  // Tested after all words are read, so xbits followed by noxbits prints nothing. Clearing the
  // request keeps the note from returning with the next command.
  if (swap_settings.wide_request) {
    out_string("\nNOTE: request for 64 bits ignored: this is a 32-bit version!\n");
    out_endline();
    swap_settings.wide_request = 0;
  }
  return count;
}

// Replaces the tree of slot i by tree with its score; a tree that equals
// one of the slots before it is dropped instead (the slots after it move
// down). Returns 1 when the slot keeps the tree.
int replace_slot_tree(const int* tree, int i, double score) {
  int* slot = tree_buffer[i];
  copy_tree_vector(tree, slot);
  TreeSlotRecord& r = tree_slot_records[i];
  r.score = score;
  // The order of these steps matters: the collapse test fills node_keep_marks, the renumbering
  // reads those marks and yields the hash, and tree_checksum is picked up straight after it,
  // before another tree is handled.
  search_collapse_test(slot, node_keep_marks);
  r.hash = static_cast<uint32_t>(canonical_renumber(slot, node_keep_marks));
  r.checksum = tree_checksum;
  // Only earlier slots are compared, since later ones have yet to be swapped. Hash and checksum
  // rule out most pairs cheaply before the full comparison, and scores count as equal within 1e-8.
  for (int j = 0; j < i; ++j) {
    const TreeSlotRecord& o = tree_slot_records[j];
    if (o.hash != r.hash || o.checksum != r.checksum) continue;
    if (!same_tree_collapsed(o.tree, slot)) continue;
    if (std::fabs(o.score - score) > 1e-8) continue;
    // With 5 trees and i at 2, slots 3 and 4 move to 2 and 3, and slot 4 is dropped. The return of
    // 0 tells the caller not to advance, because slot i now holds a tree not yet swapped.
    for (int k = i + 1; k < ntrees; ++k) move_tree_slot(k, k - 1);
    drop_stored_trees_from(ntrees - 1);
    return 0;
  }
  return 1;
}

}  // namespace

void cmd_bbreak() {
  // The options take effect together or not at all: a refused word, or a
  // swap refused for want of trees, puts back what the words changed.
  struct SettingsGuard {
    // These copies are taken when the guard is constructed, so it has to be declared before the
    // first option is read.
    SwapSettings settings = swap_settings;
    int kept_clustersize = clustersize;
    int kept_inters = bbreak_inters;
    bool accepted = false;
    ~SettingsGuard() {
      if (accepted) return;
      swap_settings = settings;
      clustersize = kept_clustersize;
      bbreak_inters = kept_inters;
    }
  } settings_guard;
  int c = next_nonblank();
  const bool colon = c == ':';
  const bool equals = c == '=';
  int words = 0;
  // Options may follow a colon, an equals sign or nothing at all. In the last case the character
  // just read is the start of the first word and is put back. A lone semicolon swaps with the
  // current settings.
  if (colon || equals) {
    words = read_bbreak_options(colon);
    next_nonblank();  // the ';'
  } else if (c != ';') {
    input_ungetc();
    words = read_bbreak_options(false);
    next_nonblank();
  }
  // The colon form only changes or reports settings and returns before any tree is needed, so it
  // also works with an empty tree buffer.
  if (colon) {
    settings_guard.accepted = true;
    if (!words) print_swap_settings();
    mark_setting_command();
    return;
  }
  run_deferred_search_prelude();
  if (equals && ntrees == 0) err_abort("No trees to swap");
  need_trees();
  // From here on the new options stay in force, even if the swapping is interrupted later.
  settings_guard.accepted = true;

  const bool tbr = swap_settings.tbr != 0;
  if (tbr && aw_on && kimp_on) aw_note_not_rerooted();
  double (*swapper)(int*, int, int) = tbr ? swap_tbr : swap_spr;
  search_algorithm = tbr ? algo_tbr : algo_spr;
  current_replication = -1;
  const bool mulpars = swap_settings.mulpars != 0;
  // With mulpars off the swapper gets a limit of 0, and its one resulting tree is stored by
  // replace_slot_tree after each swap.
  const int limit = mulpars ? maxtrees : 0;
  double best = last_search_best;
  // A negative last_search_best means no score is on record, so the lowest score among the stored
  // trees becomes the starting point.
  if (best < 0) {
    best = no_score;
    for (int i = 0; i < ntrees; ++i)
      if (tree_slot_records[i].score < best) best = tree_slot_records[i].score;
  }
  current_tree_slot = 0;
  if (report_active) {
    out_printf("Start swapping from %i trees (score %s", ntrees, score_text(best));
    // out_printf sends its text on at once, so the line is ended outright.
    if (subopt > 1e-9)
      out_printf("-%s)...", score_text(best + subopt));
    else
      out_string(")...");
    out_newline();
  }
  report_search_progress(-1.0, 0);
  // Put back on every exit: the raised suboptimality, the seed, swapped_slot.
  struct Restore {
    double added = 0.0;
    int seed = random_seed;
    ~Restore() {
      subopt -= added;
      random_seed = seed;
      swapped_slot = -1;
    }
  } restore;
  // While this small margin is in place subopt is nonzero even if the user set it to 0, so the
  // loop below follows swapped_slot and doesn't go back to slot 0 after an improvement.
  if (kimp_on && xkimp_on) {
    subopt += 1e-8;
    restore.added = 1e-8;
  }
  keep_bound = best + subopt;
  if (swap_settings.randclip) seed_random();
  static std::vector<int> working;
  // The vector is static so that work_tree, which is pointed at it, still refers to live storage
  // after the command returns. Its size covers the larger of the two node counts.
  working.assign(static_cast<size_t>(std::max(packed_nodes, node_slots + 1)) + 2, 0);
  int i = 0;
  bool stopped = false;
  // With a tree interval of `report`, every N-th tree swapped reports; the
  // closing report is then not repeated.
  int swapped = 0;
  bool just_reported = false;
  // The header has no step because the body moves i itself, and ntrees is read anew on every pass,
  // so trees added by the swapper get their turn too.
  for (i = 0; i < ntrees;) {
    current_tree_slot = i;
    if (!mulpars && swap_settings.preproc) swap_settings.preproc = 2;
    if (subopt != 0.0) swapped_slot = i;
    // The swaps work on a vector of their own, never on a buffer row (a
    // swapper may return with work_tree elsewhere).
    work_tree = working.data();
    const double t = swapper(schgettree(tree_buffer[i]), 0, limit);
    random_seed = -1;
    // The swapper can report through swapped_slot that the tree now sits in another slot, and the
    // loop continues from there. A negative value leaves i alone.
    if (subopt != 0.0 && swapped_slot >= 0) i = swapped_slot;
    bool replaced = true;
    if (t < best) {
      if (best_score < 0 || t < best_score) best_score = t;
      best = t;
      // The bound follows the best score: with a subopt of 2, an improvement from 120 to 119
      // lowers it from 122 to 121.
      keep_bound = best + subopt;
      // An improvement found at slot 7 sets i to 0, and the step at the end of the pass makes it
      // 1, so swapping resumes just after the first slot.
      if (subopt == 0.0 && mulpars) i = 0;
    }
    // The result is read through work_tree, not from the vector, because the swapper may have left
    // it pointing elsewhere.
    if (!mulpars) replaced = replace_slot_tree(work_tree, i, t) != 0;
    ++swapped;
    // An interval of 10 reports after trees 10, 20 and so on. The test for a nonzero interval has
    // to precede the remainder, which would otherwise divide by zero.
    just_reported = !stop_state && report_on && status_every_trees && swapped % status_every_trees == 0;
    if (just_reported) report_search_progress(-1.0, 1);
    swapped_slot = -1;
    // The stop is checked after the result is stored, so what the interrupted swap reached isn't
    // lost.
    if (stop_state) {
      stopped = true;
      break;
    }
    // Leaving before i advances keeps it on the tree whose swap filled the buffer, which the
    // message on maxtrees below relies on.
    if (swap_settings.fillonly && ntrees == maxtrees) break;
    if (replaced) ++i;
  }
  if (!just_reported) report_search_progress(-1.0, 1);
  if (stopped) {
    out_endline();
    out_string("Search was interrupted...");
    out_endline();
  } else {
    out_printf("Completed %s branch-swapping.\n", tbr ? "TBR" : "SPR");
    if (tbr && swap_settings.tbr_move_limit)
      out_printf("Note: TBR limited to moves within %i nodes of original position.\n", swap_settings.tbr_move_limit);
  }
  close_progress_window();
  search_running = 0;
  print_rearrangements();
  cutswap = i;
  if (swap_settings.fillonly && ntrees == maxtrees && !stopped) {
    // If slot 37 was being swapped when a buffer of 100 filled up, this reports trees 38-99 as not
    // swapped.
    out_printf("Maxtrees was reached when swapping tree %i.  Didn't swap tree(s) %i", i, i + 1);
    if (i + 1 < ntrees - 1) out_printf("-%i", ntrees - 1);
    out_string(".");
    out_endline();
  }
  // The margin is taken off here so that the tests and reports below see the user's own subopt.
  // Zeroing the record keeps the destructor from subtracting it a second time.
  subopt -= restore.added;
  restore.added = 0.0;
  note_constraints_enforced();
  fill_auto_tree_group(tbr ? "tbr_swapping" : "spr_swapping", 0, ntrees);
  // With a subopt of 0 this is skipped. Otherwise trees of unequal length may have been kept, and
  // they are either cut back to the best score or only mentioned in a note.
  if (search_collapse_rule >= 3 && subopt > 0) {
    if (auto_collapse_searches)
      discard_trees_beyond_bound(best);
    else
      out_string("Note: some trees of different length may become identical if collapsed.\n");
  }
  out_string("Best score ");
  out_string(tbr ? "(TBR):" : "(SPR):");
  out_printf(" %s", score_text(best));
  if (subopt != 0.0) out_printf("-%s", score_text(best + subopt));
  out_printf(".  %i trees found", ntrees);
  if (mulpars && ntrees == maxtrees)
    out_string(" (overflow)");
  else if (!mulpars)
    out_string(" (mulpars off)");
  out_string(".");
  out_endline();
  if (mulpars && ntrees >= search_capacity) note_full_tree_buffer();
  search_running = 1;
}
