#include "trees/dcomp_tree_fits.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

#include "data/constraint_records.h"
#include "data/dataset.h"
#include "trees/dcomp_bremer.h"
#include "trees/dcomp_synapomorphies.h"
#include "data/input_file_passes.h"
#include "interp/run_state.h"
#include "data/tree_buffer.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "interp/written_files.h"
#include "interp/arena.h"
#include "interp/nested_texts.h"
#include "interp/settings.h"

namespace {

// Taxa placed at their best positions on a copy of stored tree i, under
// the constraint of its groups, with only the characters of the other file
// active (file 1: the first file's characters, 2: the second's); an empty
// vector when the tree lacks no taxon.
std::vector<int> place_exclusive_taxa(const DcompData& d, int i, int file, unsigned char user_kimp) {
  bool lacks = false;
  for (int t = 0; t < ntax; ++t) lacks |= tree_buffer[i][t] == 0;
  if (!lacks) return {};
  std::vector<unsigned char> active(static_cast<size_t>(nchar));
  for (int c = 0; c < nchar; ++c) active[static_cast<size_t>(c)] = char_records[c].active;
  struct Restore {
    std::vector<unsigned char>& active;
    unsigned char kimp = kimp_on;
    int trees = ntrees;
    ~Restore() {
      ntrees = trees;
      for (int c = 0; c < nchar; ++c) char_records[c].active = active[static_cast<size_t>(c)];
      ram_unlock_if_held(&opt_lock);
      kimp_on = kimp;
      // As "const-;": the groups of the tree constrain nothing else.
      constraints_on = 0;
    }
  } restore{active};
  if (ntrees + 2 >= maxtrees) {
    QuietOutput quiet;
    run_dcomp_commands(("hold " + std::to_string(ntrees + 10) + ";\n").c_str());
  }
  for (int c = 0; c < nchar; ++c)
    if (d.chars[static_cast<size_t>(c)].file != file) char_records[c].active = 0;
  ram_unlock_if_held(&opt_lock);
  kimp_on = user_kimp;
  append_tree_raw(tree_buffer[i]);
  const int slot = ntrees - 1;
  {
    QuietOutput quiet;
    const std::string n = std::to_string(slot);
    run_dcomp_commands(("forc/&" + n + ";const=;hyb*" + n + ";\n").c_str());
  }
  std::vector<int> placed(tree_buffer[slot], tree_buffer[slot] + node_slots);
  for (int t = 0; t < ntax; ++t)
    if (placed[static_cast<size_t>(t)] == 0) err_abort("Sorry, the taxa exclusive to one file could not be placed");
  return placed;
}

}  // namespace

void compare_tree_fits(DcompData& d, const std::string& side_by_side_text, const std::string& out_word) {
  d.fit_ranges.clear();
  d.trees = DcompData::TreeComparison{};
  const size_t trees1 = d.files[0].trees.size(), trees2 = d.files[1].trees.size();
  // A first file without trees has only the default bush: nothing to
  // compare supports on.
  if (trees1 == 0) dcomp_options.bremer = 0;
  // Fits are compared only when both files brought trees; the supports
  // rest on the first file's trees alone, so they are compared (on the
  // side-by-side data set) whenever asked for.
  const bool fits = trees1 > 0 && trees2 > 0 && dcomp_options.crit_action != 0;
  if (!fits && !dcomp_options.bremer) return;
  if (int error = 0; !write_whole_file(dcomp_out_name, side_by_side_text, &error))
    err_abort(open_failure_text("Sorry, error creating file " + dcomp_out_name, dcomp_out_name, error));
  {
    QuietOutput quiet;
    run_dcomp_commands(("p " + out_word + ";\n").c_str());
  }
  if (!data_loaded() || ntrees != static_cast<int>(trees1 + trees2) || nchar != static_cast<int>(d.chars.size())) {
    discard_data();
    err_abort("Sorry, error reading", dcomp_out_name);
  }
  // Lengths are steps under equal weights, whatever the user's setting.
  struct EqualWeights {
    unsigned char kept = kimp_on;
    EqualWeights() {
      if (kimp_on) ram_unlock_if_held(&opt_lock);
      kimp_on = 0;
    }
    ~EqualWeights() {
      if (kept) ram_unlock_if_held(&opt_lock);
      kimp_on = kept;
    }
  } equal_weights;
  // Without "+" the trees hold only the shared taxa; the others stay out
  // of the optimisation (landmark scoring wants trees that match the
  // active taxa).
  if (!dcomp_options.place_exclusive)
    for (size_t t = 0; t < d.taxa.size() && static_cast<int>(t) < ntax; ++t)
      if (d.taxa[t].origin() != 0) taxon_active[t] = 0;
  if (!fits) {
    compare_bremer_supports(d, static_cast<int>(trees1));
    discard_data();
    return;
  }
  prepare_optimization();
  d.fit_ranges.assign(d.chars.size(), DcompData::FitRange{});
  // Smallest weighted lengths: the first file's characters on its own trees
  // and on the second's, the second file's on its own and on the first's.
  double totals[4] = {-1.0, -1.0, -1.0, -1.0};
  double own_first[2] = {-1.0, -1.0};
  bool lengths_differ = false;
  auto lower = [](double& slot, double value) {
    if (slot < 0 || value < slot) slot = value;
  };
  const int stored_trees = ntrees;
  for (int i = 0; i < stored_trees; ++i) {
    const bool first = static_cast<size_t>(i) < trees1;
    // With "+" the taxa a tree lacks are placed on a copy of it, with the
    // characters of the other file (the only ones that score them).
    std::vector<int> placed;
    if (dcomp_options.place_exclusive) {
      placed = place_exclusive_taxa(d, i, first ? 2 : 1, equal_weights.kept);
      if (dcomp_options.keep_exclusive) std::copy(placed.begin(), placed.end(), tree_buffer[i]);
    }
    score_tree_by_chars(placed.empty() ? tree_buffer[i] : placed.data());
    double sums[2] = {0.0, 0.0};
    for (int c = 0; c < nchar; ++c) {
      const CharRecord& r = char_records[c];
      if (r.active && r.weight)
        sums[d.chars[static_cast<size_t>(c)].file - 1] += r.weight * (r.is_continuous ? r.continuous_score : r.steps);
    }
    const int own = first ? 0 : 1;
    lower(totals[first ? 0 : 2], sums[own]);
    lower(totals[first ? 3 : 1], sums[1 - own]);
    if (own_first[own] < 0) own_first[own] = sums[own];
    else if (own_first[own] != sums[own]) lengths_differ = true;
    for (int c = 0; c < nchar; ++c) {
      const CharRecord& r = char_records[c];
      DcompData::FitRange& f = d.fit_ranges[static_cast<size_t>(c)];
      if (!r.active) {
        f = DcompData::FitRange{0.0, 0.0, 0.0, 0.0};
        continue;
      }
      const double length = r.is_continuous ? r.continuous_score : r.steps;
      double& low = first ? f.low1 : f.low2;
      double& high = first ? f.high1 : f.high2;
      if (length < low) low = length;
      if (length > high) high = length;
    }
  }
  d.trees.side_by_side = side_by_side_text;
  compare_synapomorphies(d, static_cast<int>(trees1));
  compare_bremer_supports(d, static_cast<int>(trees1));
  discard_data();
  // Only trees strictly longer than the other file's, for the same
  // characters, point to a poor search: equal lengths (the same data with
  // the same trees) are no cause for alarm.
  if ((totals[0] > totals[1] && totals[1] > 0) || (totals[2] > totals[3] && totals[3] > 0))
    warn_user(
        "Under given weights, the trees provided for one of the matrices are\nlonger than the trees for the "
        "other.  This may be because of some\nerrors in tree searches, or because you searched trees with "
        "a\ncriterion different from equal weights parsimony (e.g. implied weights).\nSynapomorphies and "
        "comparisons of individual character scores are\nstill valid, if you didn't use auto-weighted "
        "optimization.\n ");
  else if (lengths_differ)
    warn_user(
        "Under given weights, the trees provided for the matrices have\ndifferent lengths for its own matrix.  "
        "This may be because of some\nerrors in tree searches, or because you searched trees with a\ncriterion "
        "different from equal weights parsimony (e.g. implied\nweights). Synapomorphies and comparisons of "
        "individual character\nscores are still valid, if you didn't use auto-weighted optimization.\n ");
}

int favoured_trees(const DcompData& d, int k) {
  if (d.fit_ranges.empty()) return 0;
  const DcompData::FitRange& f = d.fit_ranges[static_cast<size_t>(k)];
  if (f.high1 < f.low2) return 1;
  if (f.high2 < f.low1) return 2;
  return 0;
}

namespace {

double step_difference(const DcompData& d, int k, int favoured) {
  const DcompData::FitRange& f = d.fit_ranges[static_cast<size_t>(k)];
  return favoured == 1 ? f.low2 - f.high1 : f.low1 - f.high2;
}

// Five one-letter columns of the differences of a matched character.
void write_char_flags(const CombinedChar& x) {
  if (x.partner < 0) {
    out_string("     ");
    return;
  }
  const unsigned char f = x.flags;
  char text[6] = {f & 0x01 ? 'c' : ' ', f & 0x02 ? 'a' : ' ', f & 0x04 ? 'o' : ' ',
                  f & 0x08 ? 'w' : ' ', f & 0x10 ? 'm' : ' ', 0};
  out_string(text);
}

void favouring_table(const DcompData& d, int side) {
  const int l1 = static_cast<int>(dcomp_name1.size()) + 5, l2 = static_cast<int>(dcomp_name2.size()) + 5;
  out_printf(side == 1 ? "Characters favoring tree(s) in %s\n\n" : "\nCharacters favoring tree(s) in %s\n\n",
             side == 1 ? dcomp_name1.c_str() : dcomp_name2.c_str());
  out_printf("        %s     %s        Step Diff\n", dcomp_name1.c_str(), dcomp_name2.c_str());
  for (size_t k = 0; k < d.chars.size(); ++k) {
    const CombinedChar& x = d.chars[k];
    const int own = favoured_trees(d, static_cast<int>(k)) == side;
    if (x.file == 1) {
      const int partner = x.partner >= 0 && favoured_trees(d, x.partner) == side;
      if (!own && !partner) continue;
      write_char_flags(x);
      if (own) out_printf("       %-*i", l1, x.index);
      else out_printf("%*s", l1 + 7, "");
      if (partner) out_printf("%-*i", l2, d.chars[static_cast<size_t>(x.partner)].index);
      else out_printf("%*s", l2, "");
      if (own) out_printf(" %3.0f", step_difference(d, static_cast<int>(k), side));
      else out_string("    ");
      if (partner) out_printf(",%-3.0f ", step_difference(d, x.partner, side));
      else out_string("     ");
    } else {
      if (x.partner >= 0 || !own) continue;
      out_printf("     %*s%-*i", l1 + 7, "", l2, x.index);
      out_printf(side == 1 ? "    ,%-3.0f " : "     %-3.0f ", step_difference(d, static_cast<int>(k), side));
    }
    out_printf("   %s\n", x.info.name.c_str());
  }
}

}  // namespace

void report_favouring_chars(const DcompData& d) {
  if (d.fit_ranges.empty() || !(dcomp_options.crit_action & 4)) return;
  out_string("\n");
  favouring_table(d, 1);
  favouring_table(d, 2);
  out_string("\n");
}
