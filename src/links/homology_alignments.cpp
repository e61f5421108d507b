// The `hambaln` command: the largest number of part-types of a set of
// ambiguous homology, and realized alignments of sets. A realized set moves
// the cells of each later part, in the taxa scored for it, into the
// reference characters it is aligned with; the first character of each
// later part becomes a binary marker (1: the taxon had that part-type,
// 0: it was scored for the reference parts), weighted with the part's cost.
#include "links/homology_alignments.h"

#include <cstdint>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "links/complexes.h"
#include "links/homology_sets.h"
#include "links/links_parser.h"
#include "interp/macro_results.h"
#include "interp/run_state.h"

namespace {

// Parts of a type lie one after another in a flat list, part_size characters each: with part_size
// 3, position 1 of part 2 is entry 2 * 3 + 1 = 7.
int part_char(const HomologySet& set, int type, int part, int position) {
  return set.part_chars[static_cast<size_t>(type)][static_cast<size_t>(part * set.part_size + position)];
}

// The markers in a fixed order: part-type 1 part after part, then 2, ...
std::vector<int> marker_chars(const HomologySet& set) {
  // A part's marker is its first character (position 0). Realizing and unrealizing both call this,
  // and the saved marker cells are matched to markers by place in this list, so the order must be
  // the same in both.
  std::vector<int> markers;
  for (int t = 1; t < set.ntypes; ++t)
    for (int p = 0; p < set.nparts[static_cast<size_t>(t)]; ++p) markers.push_back(part_char(set, t, p, 0));
  return markers;
}

// The saved activity and weights run parallel to this list, so it must come out in the same order
// when a set is realized and when it is given back.
std::vector<int> later_type_chars(const HomologySet& set) {
  std::vector<int> chars;
  for (int t = 1; t < set.ntypes; ++t)
    chars.insert(chars.end(), set.part_chars[static_cast<size_t>(t)].begin(), set.part_chars[static_cast<size_t>(t)].end());
  return chars;
}

// The first part-type in which the taxon has a cell that is not missing.
int scored_type_of(const HomologySet& set, int taxon) {
  // Types are tried in rising order, so a taxon with cells in several types counts for the lowest.
  // A taxon with nothing but missing cells gives -1, and realizing then leaves its cells alone.
  for (int t = 0; t < set.ntypes; ++t)
    for (int c : set.part_chars[static_cast<size_t>(t)])
      if (get_cell(taxon, c) != missing_mask) return t;
  return -1;
}

// The cells, weights and activity of the set's characters changed.
void note_set_changed() {
  mark_all_chars_changed();
  activity_changed = 1;
}

std::string var_label(int var) {
  const char* name = macro_results.var_name(var);
  return name && *name ? name : std::to_string(var);
}

void set_max_part_types() {
  if (data_loaded())
    err_abort("Maximum number of part-types with ambiguous homology\ncan be changed only before reading dataset...");
  // Input that does not start with a digit becomes -1 and so ends in the same message as a number
  // below 2.
  const long long n = is_digit(peek_nonblank()) ? read_int() : -1;
  if (n < 2) err_abort("Expected maximum number of part-types with ambiguous homology, 2-n");
  // The tables of sets grow with the part-types in use, so no upper limit
  // is needed beyond what an int holds.
  max_part_types = n > 1000000 ? 1000000 : static_cast<int>(n);
  out_printf("Setting maximum number of part-types with ambiguous homology to %i\n", max_part_types);
}

void require_sets() {
  need_data("handling alignments of sets of ambiguous homology");
  if (!allow_homology_sets)
    err_abort("Ambiguous homologies have not been allowed,\nenable with \"xlinks=32+;\" prior to reading data");
}

// "hambaln - S1 S2 ... ;"
void unrealize_listed_sets() {
  require_sets();
  std::vector<int> listed;
  while (peek_nonblank() != ';') {
    const int c = peek_nonblank();
    if (c < 0) err_abort("Unexpected end of input in \"hambaln\"");
    if (is_digit(c) || c == '.') {
      const int n = count_align_sets();
      // Without any set the range 0 to n - 1 would be empty, so this is refused before a number is
      // read.
      if (n == 0) err_abort("No set of ambiguous homology defined");
      read_range(0, n - 1, "alignment set");
      for (int i = range_first; i <= range_last; ++i) {
        int seen = 0;
        // Numbers count just the sets whose state is not 0, and the short circuit keeps the others
        // from advancing seen. With states 1, 0, 1, number 1 is the set at index 2.
        for (size_t s = 0; s < homology_sets.size(); ++s)
          if (homology_sets[s].state != 0 && seen++ == i) listed.push_back(static_cast<int>(s));
      }
    } else {
      listed.push_back(read_homology_set_name("-", false));
    }
  }
  input_getc();
  for (int s : listed) {
    HomologySet& set = homology_sets[static_cast<size_t>(s)];
    // This also covers a set listed twice: the first pass clears its realized flag, and the second
    // then skips it.
    if (!set.realized) continue;
    out_printf("Un-realizing homology of \"%s\"\n", set.name.c_str());
    unrealize_homology_set(set);
  }
}

// "hambaln = S1 V1 S2 V2 ... ;"
void realize_listed_sets() {
  if (!macros_on) err_abort("Alignments for \"hambaln =\" are read from variables: macros must be enabled");
  require_sets();
  // Marks the sets realized by this very command, so that naming one of them again draws a
  // warning. Sets realized by an earlier command are replaced without it.
  std::vector<char> realized_here(homology_sets.size(), 0);
  while (peek_nonblank() != ';') {
    if (peek_nonblank() < 0) err_abort("Unexpected end of input in \"hambaln\"");
    const int s = read_homology_set_name("=", false);
    HomologySet& set = homology_sets[static_cast<size_t>(s)];
    if (peek_nonblank() == ';') err_abort("Expected name/number of variable");
    macro_results.read_var_target();
    const int var = result_target_var;
    const int references = set.nparts[0];
    // The variable needs a row for each part-type and a column for each reference part. A cell
    // holds the number of the part matched there, or a negative value for no match.
    macro_results.check_result_2d(set.ntypes, references, "Command \"hambaln\" can't use specified variable;\nit");
    const std::string label = var_label(var);
    std::vector<std::vector<int>> alignment;
    macro_results.read_align_groups_var(result_target_cell, alignment, set.ntypes, references, label.c_str());
    // The alignment is checked in full before the set is touched, so that
    // a refusal leaves a set realized earlier as it was.
    const bool allowed = alignment_allowed(set, alignment, label.c_str());
    if (realized_here[static_cast<size_t>(s)])
      warn_printf("An alignment for set \"%s\" was realized already; this realization\nwill be lost if you realize the set again (with different matches)",
                  set.name.c_str());
    if (!allowed) {
      out_printf("Skipping set \"%s\" (realization violates constraints)\n", set.name.c_str());
      continue;
    }
    // Must come before the new alignment is stored: giving the set back follows the old
    // set.realization to find which reference cells belong to which part.
    if (set.realized) unrealize_homology_set(set);
    set.realization = alignment;
    out_printf("Realizing homology for set \"%s\"\n", set.name.c_str());
    realize_homology_set(set);
    realized_here[static_cast<size_t>(s)] = 1;
  }
  input_getc();
}

}  // namespace

// Has two ways to refuse. Breaking the set's constraints on order, contiguity or permitted
// references returns false, and the caller skips the set; a malformed table stops the command with
// an error. Order and contiguity are tested for all later types first, so a row failing there
// returns false even if it is also malformed.
bool alignment_allowed(const HomologySet& set, const std::vector<std::vector<int>>& alignment, const char* name) {
  const int references = set.nparts[0];
  const int kind = set.flags & 3;
  for (int t = 1; t < set.ntypes; ++t) {
    const std::vector<int>& row = alignment[static_cast<size_t>(t)];
    int last = -1, runs = 0;
    bool in_run = false;
    for (int r = 0; r < references; ++r) {
      const int p = row[static_cast<size_t>(r)];
      // Unless kind is 1, part numbers may not fall from left to right: 0 -1 1 passes and 1 0 -1
      // is refused. Equal neighbours pass here and are caught by the count of uses below.
      if (p >= 0 && kind != 1) {
        if (p < last) return false;
        last = p;
      }
      if (p >= 0 && !in_run) ++runs;
      in_run = p >= 0;
    }
    // Kind 2 also wants the matched references in one unbroken stretch: 0 1 -1 has one run and
    // passes, while 0 -1 1 has two and is refused.
    if (kind == 2 && runs > 1) return false;
  }
  for (int t = 1; t < set.ntypes; ++t) {
    const std::vector<int>& row = alignment[static_cast<size_t>(t)];
    const int parts = set.nparts[static_cast<size_t>(t)];
    for (int r = 0; r < references; ++r)
      if (row[static_cast<size_t>(r)] >= references)
        err_printf("Sorry, alignment is badly formed in \"%s\".\nAll values must be 0-%i (or negative for no match)", name,
                   references - 1);
    int matches = 0;
    std::vector<int> uses(static_cast<size_t>(parts), 0);
    bool every_part_once = true;
    for (int r = 0; r < references; ++r) {
      const int p = row[static_cast<size_t>(r)];
      if (p < 0) continue;
      ++matches;
      // A part number beyond the parts of this type names no part.
      if (p >= parts) {
        // Skipping the rest matters as much as the flag, because p would index past the end of
        // allowed_refs and uses, which are sized by the parts of this type.
        every_part_once = false;
        continue;
      }
      if (!(set.allowed_refs[static_cast<size_t>(t)][static_cast<size_t>(p)] & (1 << r))) return false;
      ++uses[static_cast<size_t>(p)];
    }
    // The right number of matches is not enough, hence the uses as well. With two parts, the row 1
    // -1 1 has two matches but uses of 0 and 2, and fails the test after this one.
    if (matches != parts)
      err_printf("Too many or too few matches specified in \"%s\" for part-type %i (need %i parts)", name, t, parts);
    for (int n : uses) every_part_once = every_part_once && n == 1;
    if (!every_part_once)
      err_printf("Every part of every part-type should be specified once\n(and only once) in variable \"%s\"", name);
  }
  return true;
}

// Expects set.realization to hold a checked alignment and the set not to be realized at the
// moment, since the undo record is overwritten from the present cells, activity and weights.
void realize_homology_set(HomologySet& set) {
  const std::vector<int> markers = marker_chars(set);
  const std::vector<int> later = later_type_chars(set);
  HomologySet::RealizationUndo& undo = set.undo;
  undo.scored_type.assign(static_cast<size_t>(ntax), -1);
  undo.marker_cells.assign(static_cast<size_t>(ntax) * markers.size(), missing_mask);
  // Recorded before any cell moves: afterwards a taxon of a later type has cells in the reference
  // characters and would read as type 0.
  for (int x = 0; x < ntax; ++x) {
    undo.scored_type[static_cast<size_t>(x)] = scored_type_of(set, x);
    // One row of markers per taxon: with 3 markers, marker 1 of taxon 2 is kept at 2 * 3 + 1 = 7.
    for (size_t m = 0; m < markers.size(); ++m) undo.marker_cells[static_cast<size_t>(x) * markers.size() + m] = get_cell(x, markers[m]);
  }
  undo.active.clear();
  undo.weight.clear();
  for (int c : later) {
    undo.active.push_back(char_records[c].active);
    undo.weight.push_back(char_records[c].weight);
  }
  const int references = set.nparts[0];
  for (int x = 0; x < ntax; ++x) {
    const int t = undo.scored_type[static_cast<size_t>(x)];
    // Taxa scored for the reference parts already have their cells in place, and those with no
    // scored type have nothing to move.
    if (t < 1) continue;
    for (int r = 0; r < references; ++r) {
      const int p = set.realization[static_cast<size_t>(t)][static_cast<size_t>(r)];
      if (p < 0) continue;
      for (int i = 0; i < set.part_size; ++i) set_cell(x, part_char(set, 0, r, i), get_cell(x, part_char(set, t, p, i)));
      // The marker is also the part's first character, so its cell may be overwritten only after
      // the loop above has copied it. Cells are sets of states held as bits: 2 is state 1, and the
      // 1 given below to reference taxa is state 0.
      set_cell(x, part_char(set, t, p, 0), 2);
    }
  }
  // All later characters go off first and the markers come back on below; the remaining characters
  // of each part stay inactive while the set is realized.
  for (int c : later) char_records[c].active = 0;
  for (int t = 1; t < set.ntypes; ++t)
    for (int r = 0; r < references; ++r) {
      const int p = set.realization[static_cast<size_t>(t)][static_cast<size_t>(r)];
      if (p < 0) continue;
      CharRecord& marker = char_records[part_char(set, t, p, 0)];
      marker.active = 1;
      const int arising = set.arising_costs[0][static_cast<size_t>(r)];
      const std::vector<int>& homologizing = set.homologizing_costs[static_cast<size_t>(t)][static_cast<size_t>(p)];
      const int cost = homologizing.size() > static_cast<size_t>(r) ? homologizing[static_cast<size_t>(r)] : -1;
      // The reference's arising cost is set first and a homologizing cost for this pair replaces
      // it. With 3 and 5 the marker weighs 5, with 3 and -1 it weighs 3, and with both negative it
      // keeps its weight.
      if (arising >= 0) marker.weight = static_cast<uint32_t>(arising);
      if (cost >= 0) marker.weight = static_cast<uint32_t>(cost);
    }
  for (int x = 0; x < ntax; ++x)
    if (undo.scored_type[static_cast<size_t>(x)] == 0)
      for (int c : markers) set_cell(x, c, 1);
  set.realized = 1;
  note_set_changed();
}

// Reverses the realization by the same set.realization and undo record, so neither may change in
// between. Cells of later-type taxa are read back from the reference characters, while reference
// taxa get their saved marker cells.
void unrealize_homology_set(HomologySet& set) {
  const std::vector<int> markers = marker_chars(set);
  const std::vector<int> later = later_type_chars(set);
  const HomologySet::RealizationUndo& undo = set.undo;
  const int references = set.nparts[0];
  for (int x = 0; x < ntax && static_cast<size_t>(x) < undo.scored_type.size(); ++x) {
    const int t = undo.scored_type[static_cast<size_t>(x)];
    if (t >= 1) {
      // The reference cells held nothing in a taxon scored in a later type.
      for (int r = 0; r < references; ++r) {
        const int p = set.realization[static_cast<size_t>(t)][static_cast<size_t>(r)];
        if (p < 0) continue;
        for (int i = 0; i < set.part_size; ++i) {
          // Copy back before blanking, or the cell would be lost. Position 0 also puts the
          // original first cell back over the marker's state.
          set_cell(x, part_char(set, t, p, i), get_cell(x, part_char(set, 0, r, i)));
          set_cell(x, part_char(set, 0, r, i), missing_mask);
        }
      }
    } else if (t == 0) {
      for (size_t m = 0; m < markers.size(); ++m) set_cell(x, markers[m], undo.marker_cells[static_cast<size_t>(x) * markers.size() + m]);
    }
  }
  // Covers the markers too, so the costs given to them as weights are replaced by the saved
  // weights.
  for (size_t i = 0; i < later.size() && i < undo.active.size(); ++i) {
    char_records[later[i]].active = undo.active[i];
    char_records[later[i]].weight = undo.weight[i];
  }
  set.realized = 0;
  note_set_changed();
}

void cmd_hambaln() {
  const int c = peek_nonblank();
  if (c == '^') {
    input_getc();
    set_max_part_types();
    skip_to_char(';');
    return;
  }
  if (c != '-' && c != '=') err_wrong_argument(c < 0 ? ';' : c);
  input_getc();
  // Has to precede the repartitioning at the end, which does nothing while prepared optimisation
  // or search data are held.
  release_prepared_data();
  if (c == '-') unrealize_listed_sets();
  else realize_listed_sets();
  // The sets realized or given back change the complexes.
  partition_complexes();
}
