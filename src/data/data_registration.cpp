// The data set's part in the interpreter: the defaults of an empty data set,
// the readers of `proc`, the end of NEXUS command blocks, the auto-save, and
// the names and sequences that name matching and edit costs compare.
#include "data/auto_save.h"
#include "data/blocks.h"
#include "data/data_change_hooks.h"
#include "data/dataset.h"
#include "data/export.h"
#include "data/format_readers.h"
#include "data/landmark_block_readers.h"
#include "data/minmax_cache.h"
#include "data/nexus_reader.h"
#include "data/shrunk_trees.h"
#include "data/solo_character.h"
#include "data/state_permutation.h"
#include "data/taxon_renaming.h"
#include "data/tree_buffer.h"
#include "interp/command_hooks.h"
#include "interp/errors.h"
#include "interp/tree_diagram.h"
#include "interp/command_table.h"
#include "data/command_handlers.h"

namespace {

// Static initialisation runs this lambda for its effects; the bool exists only to give it
// something to initialise.
[[maybe_unused]] const bool registered = [] {
  register_set_up_step(SetUpStep::data_defaults, [] {
    name_length = 32;
    // These three defaults agree with each other: a cell of two bytes has sixteen bits, one for
    // each of the sixteen states, and the missing mask sets them all.
    cell_width = 2;
    missing_mask = 0xffff;
    max_states = 16;
    tree_group_count = 32;
    block_count = 0;
    ntrees = 0;
    ntax = nchar = 0;
  });
  register_set_up_step(SetUpStep::tree_limits, [] { maxtrees = 100; });
  // What the weighting, the engine, the landmarks, the searches and the
  // shell fill for the model.
  register_slot_check([]() -> const char* {
    RETURN_IF_EMPTY(minmax_cache_update);
    // The loop covers the whole array, so an entry added to CellWidthHook is checked without a
    // change here. run_after_cell_width_set calls its entries without a null test, which is why
    // each must be filled.
    for (auto hook : after_cell_width_set) RETURN_IF_EMPTY(hook);
    for (auto release : search_layer_release) RETURN_IF_EMPTY(release);
    RETURN_IF_EMPTY(after_tree_layout);
    RETURN_IF_EMPTY(auto_save_search_trees.packed);
    RETURN_IF_EMPTY(auto_save_search_trees.current);
    RETURN_IF_EMPTY(auto_save_search_trees.unpack);
    RETURN_IF_EMPTY(landmark_block_readers.read_block);
    RETURN_IF_EMPTY(landmark_block_readers.finish_data);
    RETURN_IF_EMPTY(tps_writer);
    // A null result means that no check above returned first.
    return nullptr;
  });
  data_hooks.ends_nexus_block = nexus_command_block_end;
  data_hooks.read_nexus_file = read_nexus_file;
  data_hooks.read_fasta_file = read_fasta_file;
  data_hooks.read_newick_file = read_newick_file;
  data_hooks.loaded = data_loaded;
  data_hooks.wipe = wipe_data_set;
  data_hooks.names = [](NameList list, int character) -> char** {
    switch (list) {
      case NameList::states:
        // Callers must expect null here: it is the answer when no state names are held or the
        // character index is at or past nchar.
        return state_names && character < nchar ? state_names[character] : nullptr;
      case NameList::characters:
        // Hiding character names makes the list null, while name_count still answers nchar for it.
        return show_char_names ? char_names : nullptr;
      case NameList::taxa:
        return taxon_names;
    }
    return nullptr;
  };
  data_hooks.name_count = [](NameList list) {
    // The count for states is max_states whichever character is asked about; a list that is
    // neither states nor characters gets ntax.
    return list == NameList::states ? max_states : list == NameList::characters ? nchar : ntax;
  };
  // Items that are not characters of the data set, landmark characters and data without continuous
  // characters keep the caller's precision.
  data_hooks.char_decimals = [](int item, int precision) {
    if (!char_records || item < 0 || item >= nchar) return precision;
    if (continuous_count <= 0 || char_records[item].char_type == type_landmark) return precision;
    // Continuous characters lead the matrix, so comparing the index is enough. With
    // continuous_count 5, item 4 gets three decimals, matching values stored in thousandths, and
    // item 5 gets none.
    return item < continuous_count ? 3 : 0;
  };
  // Appends the states of taxa a and b to the two vectors without clearing them, so the caller
  // passes them empty for a plain comparison.
  data_hooks.sequence_states = [](int a, int b, std::vector<uint32_t>& first, std::vector<uint32_t>& second) {
    for (int c = 0; c < nchar; ++c) {
      const CharRecord& record = char_records[c];
      // Inactive characters are passed over before the type test, so one of another type does not
      // stop the command while it is switched off.
      if (!record.active) continue;
      if (record.char_type != type_dna && record.char_type != type_protein)
        err_abort("Edit cost is valid only for DNA/PROT data");
      // The gap is bit 4 in a DNA cell and bit 21 in a protein cell.
      uint32_t gap = record.char_type == type_dna ? 1u << 4 : 1u << 21;
      uint32_t x = get_cell(a, c), y = get_cell(b, c);
      // Each taxon is tested by itself, so the two sequences may differ in length. Any cell that
      // includes the gap bit is dropped, even with other states set: a DNA cell of 17 (bits 0 and
      // 4) is left out, while 3 (bits 0 and 1) is kept.
      if (!(x & gap)) first.push_back(x);
      if (!(y & gap)) second.push_back(y);
    }
  };
  // The lock is read at each call, so callers see the present value and not the one at
  // registration.
  data_hooks.loaded_lock = [] { return data_loaded_lock; };
  data_hooks.auto_save = [] {
    if (auto_save_on) auto_save_trees();
  };
  data_hooks.solo_character_off = solo_character_off;
  // Only the buffer itself is tested for null; t must already be a valid tree index.
  data_hooks.stored_tree = [](int t) -> const int* { return tree_buffer ? tree_buffer[t] : nullptr; };
  data_hooks.list_groups = [](GroupList list) {
    switch (list) {
      case GroupList::taxa:
        return ListGroups{32, taxon_group_names, taxon_groups, nullptr};
      case GroupList::characters:
        return ListGroups{32, char_group_names, char_groups, nullptr};
      case GroupList::trees:
        break;
    }
    // Tree groups differ from the other two kinds: their number is the variable tree_group_count,
    // not a fixed 32, and their table goes in the last field, where taxa and characters have null.
    return ListGroups{tree_group_count, tree_group_names, nullptr, tree_groups};
  };
  data_hooks.blocks = [] { return DataBlocks{block_count, block_names}; };
  data_hooks.block_extent = [](int block, int n, int& first, int& size) { block_extent(block, n, first, size); };
  data_hooks.rename_taxa = rename_taxa;
  data_hooks.undo_xperm = undo_xperm;
  diagram_shrinking.shrink = shrink_diagram_tree;
  diagram_shrinking.unshrink = unshrink_diagram_tree;
  return true;
}();

// This folder's commands: keyword, handler, whether the command is timed,
// and its help topics.
[[maybe_unused]] const bool commands_registered = [] {
  // A new command needs its handler declared in command_handlers.h as well as a row here; topics
  // are combined with a bitwise or, so one command can appear under several.
  register_commands({
      {"agroup", cmd_agroup, 0, topic_input | topic_settings},
      {"blocks", cmd_blocks, 0, topic_input | topic_settings},
      {"ccode", cmd_ccode, 0, topic_settings | topic_characters | topic_weights},
      {"ckeep", cmd_ckeep, 0, topic_settings | topic_characters},
      {"cnames", cmd_cnames, 0, topic_input | topic_settings | topic_characters},
      {"dmerge", cmd_dmerge, 1, topic_input | topic_various},
      {"export", cmd_export, 0, topic_output | topic_save | topic_various},
      {"keep", cmd_keep, 0, topic_various | topic_trees},
      {"mrp", cmd_mrp, 1, topic_various},
      {"nstates", cmd_nstates, 0, topic_input | topic_settings},
      {"rcompl", cmd_rcompl, 1, topic_diagnosis},
      {"riddup", cmd_riddup, 1, topic_various},
      {"save", cmd_save, 1, topic_save | topic_trees},
      {"shortread", cmd_shortread, 1, topic_input | topic_trees},
      {"taxcode", cmd_taxcode, 0, topic_settings},
      {"taxlabels", cmd_taxlabels, 0, topic_various},
      {"tgroup", cmd_tgroup, 0, topic_settings | topic_various | topic_trees},
      {"tread", cmd_tread, 1, topic_input | topic_trees},
      {"tsave", cmd_tsave, 1, topic_output | topic_save | topic_trees},
      {"xgroup", cmd_xgroup, 0, topic_settings | topic_various | topic_characters},
      {"xperm", cmd_xperm, 1, topic_various | topic_characters},
      {"xread", cmd_xread, 1, topic_input | topic_save},
      {"xwipe", cmd_xwipe, 0, topic_various},
  });
  return true;
}();

}  // namespace
