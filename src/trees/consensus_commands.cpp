// The consensus commands: nelsen (strict), majority, freqdifs, comcomp and
// the unshared switch. They share one option syntax: a reference tree or a
// cut where the command has them, "*" (save) or "&" (save and draw), a tree
// list, and "/" with the taxa to set aside.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/tree_buffer.h"
#include "engine/collapse.h"
#include "engine/engine_interface.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tables.h"
#include "interp/tree_diagram.h"
#include "interp/macro_results.h"
#include "data/tree_buffer.h"
#include "trees/consensus.h"
#include "trees/group_table.h"
#include "trees/pruned_locations.h"
#include "trees/resampling.h"

// Parses the options of a consensus command, hands the chosen trees to a builder, and prints,
// draws or saves the tree that comes back. Input is consumed in order, so a reference tree or cut
// is read before prepare_run fills a ConsensusRun with the save mode, trees and taxa. The builder
// then writes run.tree and run.values, which the output helpers read. The frequency builders also
// take their reference and cut from globals set just before the call. The list expression follows
// the same path but puts percentages into macro result cells instead of drawing.
void cmd_nelsen();
void cmd_majority();
void cmd_freqdifs();
void cmd_comcomp();
void cmd_unshared();

namespace {

enum class SaveMode { none, save, save_and_draw };

// The work data of one consensus command. The exclusion pointer that the
// collapse routines read points into it, so it is cleared however the
// command ends; the reference tree of the builders is reset alike.
struct ConsensusRun {
  // One 0/1 flag per tree once prepare_run has normalised the parsed list.
  std::vector<signed char> selection;
  std::vector<signed char> excluded;
  // Parent vector of the result. The root sits at index ntax, and its entry holds the end of the
  // node range, so internal nodes below the root are ntax + 1 up to tree[ntax] - 1.
  std::vector<int> tree;
  // Raw tree counts or count differences per node, not percentages; percent() converts them
  // against selected.
  std::vector<int> values;
  SaveMode save = SaveMode::none;
  // Index in tree_buffer for the result; stays -1 unless a save option was given.
  int slot = -1;
  int selected = 0;

  ~ConsensusRun() {
    collapse_excluded_taxa = nullptr;
    consensus_ref_tree = -1;
  }
};

// Steps shared by every command after its reference or cut.
void prepare_run(ConsensusRun& run, bool strict) {
  need_trees();
  ram_unlock_if_held(&search_lock);
  if (!strict && lowmem_consensus && (!temp_collapse || get_collapse_rule() == 0)) ram_unlock_if_held(&opt_lock);
  // The save sign comes before the tree list. The slot is the index just past the existing trees:
  // with trees 0 to 4 in memory the result becomes tree 5.
  const int c = peek_nonblank();
  if (c == '*' || c == '&') {
    next_nonblank();
    run.save = c == '*' ? SaveMode::save : SaveMode::save_and_draw;
    ensure_tree_room();
    run.slot = ntrees;
  }
  prepare_temp_collapsing(1, "consensus");
  if (!strict) need_trees();
  run.selection.assign(usize(ntrees) + 1, 0);
  parse_list(run.selection.data(), ntrees, "tree", nullptr);
  // An empty list means all trees. With four trees, marks 0 0 0 0 become 1 1 1 1 and selected is
  // 4, while 0 1 0 1 stays as it is and selected is 2. The flags must be exactly 0 or 1 before
  // count_ones runs below.
  bool any = false;
  for (int i = 0; i < ntrees; ++i) any |= run.selection[usize(i)] > 0;
  for (int i = 0; i < ntrees; ++i)
    if (!any || run.selection[usize(i)] > 0)
      run.selection[usize(i)] = 1;
    else
      run.selection[usize(i)] = 0;
  run.excluded.assign(usize(node_slots) + 1, 0);
  // Only the first slash is consumed. When a second one follows directly, no taxa are read and it
  // stays in the input, where cmd_nelsen looks for it.
  if (peek_nonblank() == '/') {
    next_nonblank();
    if (peek_nonblank() != '/') parse_list(run.excluded.data(), ntax, "taxon", taxon_names);
  }
  for (int t = 0; t < ntax; ++t) run.excluded[usize(t)] = run.excluded[usize(t)] > 0 ? 1 : 0;
  // With temporary collapsing under rule 5 or higher, inactive taxa are set aside in addition to
  // those listed by the user.
  if (temp_collapse && get_collapse_rule() >= 5 && taxon_active)
    for (int t = 0; t < ntax; ++t)
      if (!taxon_active[t]) run.excluded[usize(t)] = 1;
  group_table.taxa_excluded = 0;
  ensure_keep_marks();
  fill_ints(node_keep_marks, node_slots + 1, 1);
  // Shares the vector's own storage, so run.excluded must not be resized or reassigned from here
  // on.
  collapse_excluded_taxa = run.excluded.data();
  run.tree.assign(usize(node_slots) + 1, 0);
  run.values.assign(usize(node_slots) + 1, 0);
  run.selected = count_ones(run.selection.data(), ntrees);
}

// Puts the result into the slot kept for it and registers it.
void store_result(ConsensusRun& run, const char* name) {
  std::memcpy(tree_buffer[run.slot], run.tree.data(), usize(node_slots) * sizeof(int));
  append_tree(name, 1);
}

void draw_result(ConsensusRun& run, const std::string& title) {
  std::snprintf(message_buffer, message_buffer_size, "%s", title.c_str());
  print_tree_diagram(run.tree.data(), ntax);
}

// Does nothing when labels are not allocated or the node has no label slot; longer text is cut to
// fit.
void label_node(int v, const char* text) {
  if (node_labels && v < node_slots && node_labels[v])
    std::snprintf(node_labels[v], usize(2 * name_length), "%s", text);
}

// Truncates toward zero: 2 of 3 trees gives 66, and -1 of 3 gives -33. The product is formed in 64
// bits so that large counts times 100 do not overflow an int. With no trees selected the result is
// 0.
int percent(int value, int selected) {
  return selected > 0 ? static_cast<int>(static_cast<long long>(value) * 100 / selected) : 0;
}

// Averages the untruncated percentages over included taxa minus 2, the number of groups below the
// root in a fully resolved tree, so missing groups count as 0. With 10 taxa and two groups found
// in 4 and 3 of 4 trees, this is (100 + 75) / 8 = 21.875. Must run after the builder has filled
// tree and values.
void set_last_support(const ConsensusRun& run) {
  const int n = run.tree[usize(ntax)];
  double sum = 0.0;
  for (int v = ntax + 1; v < n; ++v)
    sum += run.selected > 0 ? static_cast<double>(run.values[usize(v)]) * 100.0 / run.selected : 0.0;
  const int denominator = group_table.included_taxa - 2;
  lastsupp = denominator > 0 ? sum / denominator : 0.0;
}

// majority and freqdifs differ only in their builder, names and texts.
void frequency_command(bool differences) {
  // Points at the command's own global setting, so a cut read here remains in force for later
  // calls.
  int* threshold = differences ? &freqdif_threshold : &majority_threshold;
  const int reference = parse_reference_or_threshold(threshold);
  ConsensusRun run;
  prepare_run(run, false);
  // The lower limit of 50 applies only when a majority tree is built; counting the groups of a
  // reference tree is allowed with a lower cut.
  if (!differences && reference < 0 && majority_threshold < 50) err_abort("Cannot do majority rule with cut < 50");
  if (run.save != SaveMode::none && reference >= 0) err_abort("Invalid option for", current_command);
  consensus_ref_tree = reference;
  consensus_threshold = *threshold;
  if (differences)
    make_freqdif_consensus(tree_buffer, run.tree.data(), ntrees, run.selection.data(), run.excluded.data(),
                           run.values.data());
  else
    make_majority_consensus(tree_buffer, run.tree.data(), ntrees, run.selection.data(), run.excluded.data(),
                            run.values.data());
  progress_end();
  char title[256];
  if (reference >= 0) {
    std::snprintf(title, sizeof title,
                  differences ? "Frequency differences of groups from tree %i, in %i trees"
                              : "Frequency of groups from tree %i, in %i trees",
                  reference, run.selected);
    if (freq_table_output) out_printf("%s\n", title);
    consensus_ref_tree = -1;
  } else {
    std::snprintf(title, sizeof title,
                  differences ? "Frequency differences (from %i trees, cut %i)" : "Majority rule tree (from %i trees, cut %i)",
                  run.selected, *threshold);
  }
  std::string heading = title;
  if (run.save != SaveMode::none) heading += " calculated as tree " + std::to_string(run.slot);
  // Done before the output branches, so lastsupp is updated whether the result is saved, tabulated
  // or drawn.
  set_last_support(run);
  const char* name = differences ? "Freq_diff_consensus" : "Majority_rule_consensus";
  if (run.save == SaveMode::save) {
    out_printf("%s\n", heading.c_str());
    store_result(run, name);
    return;
  }
  if (run.save == SaveMode::save_and_draw) store_result(run, name);
  const int n = run.tree[usize(ntax)];
  if (reference >= 0 && freq_table_output) {
    std::vector<int> shown(usize(node_slots) + 1, 0);
    for (int v = ntax + 1; v < n; ++v) {
      int p = percent(run.values[usize(v)], run.selected);
      // Negative differences appear as table_cross. The test uses the truncated percentage, so -1
      // of 200 trees becomes 0 and is shown as 0.
      shown[usize(v)] = differences && p < 0 ? table_cross : p;
    }
    std::snprintf(table_title, table_title_size,
                  differences ? "Values (node numbers refer to tree %i)" : "Frequency values (node numbers refer to tree %i)",
                  reference);
    print_int_table(ntax + 1, n, shown.data());
    return;
  }
  clear_node_labels();
  for (int v = ntax + 1; v < n; ++v) {
    const int p = percent(run.values[usize(v)], run.selected);
    char text[32];
    // A negative difference is drawn as its size in brackets: -1 of 4 trees gives "[25]".
    if (differences && p < 0)
      std::snprintf(text, sizeof text, "[%i]", -p);
    else
      std::snprintf(text, sizeof text, "%i", p);
    label_node(v, text);
  }
  draw_result(run, heading);
}

}  // namespace

double list_group_frequencies(bool differences) {
  int* threshold = differences ? &freqdif_threshold : &majority_threshold;
  const int reference = parse_reference_or_threshold(threshold);
  ConsensusRun run;
  prepare_run(run, false);
  consensus_ref_tree = reference;
  consensus_threshold = *threshold;
  if (differences)
    make_freqdif_consensus(tree_buffer, run.tree.data(), ntrees, run.selection.data(), run.excluded.data(),
                           run.values.data());
  else
    make_majority_consensus(tree_buffer, run.tree.data(), ntrees, run.selection.data(), run.excluded.data(),
                            run.values.data());
  progress_end();
  // Checked for node_slots cells rather than the size of the tree, because the loop below writes
  // that many, with zeros past the last node.
  macro_results.check_result_1d(node_slots, "Frequency list");
  set_last_support(run);
  if (run.save != SaveMode::none) {
    std::memcpy(tree_buffer[run.slot], run.tree.data(), usize(node_slots) * sizeof(int));
    append_tree(differences ? "Freq_diff_consensus" : "Majority_rule_consensus", 0);
  }
  // Terminals 0, the root 100, every other node its percentage.
  const int n = run.tree[usize(ntax)];
  for (int v = 0; v < node_slots; ++v) {
    int value = 0;
    // Negative differences are stored with their sign here, without the brackets or cross of the
    // printed output.
    if (v == ntax) value = 100;
    else if (v > ntax && v < n) value = percent(run.values[usize(v)], run.selected);
    macro_results.store_cell(result_target_cell + v, value);
  }
  listsize = n;
  return std::trunc(macro_results.cell_value(result_target_var));
}

void cmd_unshared() { switch_setting(ignore_unshared, "Ignore unshared taxa"); }

void cmd_nelsen() {
  const int c = peek_nonblank();
  // Handled before prepare_run, so the switch works without trees in memory. The flag is also read
  // by prepare_run for the other consensus commands.
  if (c == '<' || c == '>') {
    next_nonblank();
    lowmem_consensus = c == '<' ? 1 : 0;
    if (report_on)
      out_printf("Using low-memory consensus algorithms %s\n", lowmem_consensus ? "always" : "only when memory is low");
    return;
  }
  ConsensusRun run;
  prepare_run(run, true);
  // A slash still waiting after prepare_run, as in "//", asks for the places of the excluded taxa
  // instead of a consensus tree, so there is no single result to save.
  if (peek_nonblank() == '/') {
    next_nonblank();
    if (run.save != SaveMode::none) err_abort("Can't save tree with location of excluded taxa");
    locate_pruned_taxa(run.tree.data(), run.selection.data(), run.excluded.data());
    return;
  }
  make_strict_consensus(tree_buffer, run.tree.data(), ntrees, run.selection.data(), run.excluded.data(), 0);
  // Counted from the flags after the build, so it includes inactive taxa added by prepare_run as
  // well as those the user listed.
  int out = 0;
  for (int t = 0; t < ntax; ++t) out += run.excluded[usize(t)] > 0;
  char title[160];
  std::snprintf(title, sizeof title, "Strict consensus of %i trees (%i taxa excluded)", run.selected, out);
  if (run.save != SaveMode::none) {
    out_printf("%s calculated, as tree %i\n", title, run.slot);
    store_result(run, "Strict_consensus");
    return;
  }
  clear_node_labels();
  // Unless naked is set, terminals and internal nodes alike are labelled with their own numbers.
  if (!naked) {
    const int n = run.tree[usize(ntax)];
    for (int v = 0; v < n; ++v) label_node(v, std::to_string(v).c_str());
  }
  draw_result(run, title);
}

void cmd_majority() { frequency_command(false); }
void cmd_freqdifs() { frequency_command(true); }

void cmd_comcomp() {
  ConsensusRun run;
  prepare_run(run, false);
  make_comcomp_consensus(tree_buffer, run.tree.data(), ntrees, run.selection.data(), run.excluded.data(),
                         run.values.data());
  char title[160];
  std::snprintf(title, sizeof title, "Combinable component consensus (from %i trees)", run.selected);
  if (run.save != SaveMode::none) {
    out_printf("%s, saved as tree %i\n", title, run.slot);
    store_result(run, "Combinable_Component_Consensus");
    return;
  }
  clear_node_labels();
  const int n = run.tree[usize(ntax)];
  // A group is marked when its count differs from the number of selected trees: with 5 trees, a
  // count of 5 stays unlabelled and a count of 3 gets "|O|".
  for (int v = ntax + 1; v < n; ++v)
    if (run.values[usize(v)] != run.selected) label_node(v, "|O|");
  draw_result(run, std::string(title) + " (some trees only = |O|)");
}
