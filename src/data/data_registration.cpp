// The data set's part in the interpreter: the defaults of an empty data set,
// the readers of `proc`, the end of NEXUS command blocks, the auto-save.
#include "data/auto_save.h"
#include "data/dataset.h"
#include "data/format_readers.h"
#include "data/nexus_reader.h"
#include "interp/command_hooks.h"

namespace {

[[maybe_unused]] const bool registered = [] {
  register_set_up_step(SetUpStep::data_defaults, [] {
    name_length = 32;
    cell_width = 2;
    missing_mask = 0xffff;
    max_states = 16;
    tree_group_count = 32;
    block_count = 0;
    ntrees = 0;
    ntax = nchar = 0;
  });
  register_set_up_step(SetUpStep::tree_limits, [] { maxtrees = 100; });
  data_hooks.ends_nexus_block = nexus_command_block_end;
  data_hooks.read_nexus_file = read_nexus_file;
  data_hooks.read_fasta_file = read_fasta_file;
  data_hooks.read_newick_file = read_newick_file;
  data_hooks.loaded = data_loaded;
  data_hooks.wipe = wipe_data_set;
  data_hooks.loaded_lock = [] { return data_loaded_lock; };
  data_hooks.tree_count = [] { return ntrees; };
  data_hooks.auto_save = [] {
    if (auto_save_on) auto_save_trees();
  };
  return true;
}();

}  // namespace
