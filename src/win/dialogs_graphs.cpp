// The block list of one option of the extended-weighting settings.
#include <string>

#include "data/dataset.h"
#include "win/list_selection.h"
#include "win/shell_state.h"

// Lets the user pick the blocks that take one weighting option, given as a letter from 't' to 'x';
// other letters return at once. The letter gives a bit number, which picks the list titles and the
// bit read from and written to block_options.
void choose_weighting_blocks(unsigned char* block_options, char option) {
  struct Titles {
    const char* selected;
    const char* unselected;
  };
  static const Titles titles[] = {{"Constant weight blocks", "Variable weights"},
                                  {"Average weights", "Individual weights"},
                                  {"Weight as 1:2:3", "Individual weights"},
                                  {"Weight as 12:3", "Individual weights"},
                                  {"Weight Individually", "Other..."}};
  if (option < 't' || option > 'x') return;
  const int bit = option - 't';
  alloc_selection_arrays();
  set_selection_lists(titles[bit].selected, titles[bit].unselected, block_names, block_count + 1);
  for (int b = 0; b <= block_count; ++b) selection.flags[static_cast<size_t>(b)] = block_options[b] >> bit & 1;
  list_dna_blocks_only = option == 'v' || option == 'w';
  list_skip_first = 1;
  shared_taxa_option = 0;
  int chosen = open_selection_dialog(main_window);
  list_dna_blocks_only = list_skip_first = 0;
  bool any = false;
  for (int b = 1; b <= block_count; ++b) any = any || selection.flags[static_cast<size_t>(b)] == 1;
  // A selected block loses its other options: 'v' minus 't' is bit 2, so its byte becomes exactly
  // 4. Nothing is written when the dialog returns 0 or no block is selected.
  if (chosen && any)
    for (int b = 1; b <= block_count; ++b)
      if (selection.flags[static_cast<size_t>(b)] == 1) block_options[b] = static_cast<unsigned char>(1 << bit);
  free_selection_arrays();
}
