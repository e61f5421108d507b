#include "data/kept_data_set.h"
#include "data/state_permutation.h"

#include <chrono>
#include <climits>
#include <vector>

#include "data/cell_edits.h"
#include "data/dataset.h"
#include "interp/run_state.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"

namespace {

// What the undo needs besides the seed: which characters were shuffled and
// among which taxa (in increasing order).
std::vector<unsigned char> permuted_chars;
std::vector<int> permuted_taxa;
[[maybe_unused]] const bool permutation_kept = keep_with_data_set(permuted_chars, permuted_taxa);

// random_seed is -1 while the orders are drawn, so that the order routine
// does not reseed between characters; it gets its value back on every exit.
struct SeedHold {
  int kept = random_seed;
  SeedHold() { random_seed = -1; }
  ~SeedHold() { random_seed = kept; }
};

// Draws one order per permuted character, from the last character to the
// first, and moves the cells forward (p-th taxon to the d[p]-th) or back.
void apply_orders(bool backwards) {
  const int taxa = static_cast<int>(permuted_taxa.size());
  std::vector<int> order(static_cast<size_t>(taxa));
  std::vector<uint32_t> cells(static_cast<size_t>(taxa));
  for (int c = nchar - 1; c >= 0; --c) {
    if (!permuted_chars[static_cast<size_t>(c)]) continue;
    random_addition_sequence(taxa, order.data(), -1, nullptr);
    for (int p = 0; p < taxa; ++p) cells[static_cast<size_t>(p)] = get_cell(permuted_taxa[static_cast<size_t>(p)], c);
    for (int p = 0; p < taxa; ++p) {
      const int d = order[static_cast<size_t>(p)];
      if (backwards)
        set_cell(permuted_taxa[static_cast<size_t>(p)], c, cells[static_cast<size_t>(d)]);
      else
        set_cell(permuted_taxa[static_cast<size_t>(d)], c, cells[static_cast<size_t>(p)]);
    }
  }
}

void cells_moved() {
  for (int c = 0; c < nchar; ++c)
    if (permuted_chars[static_cast<size_t>(c)]) char_records[c].minmax_dirty = 1;
  cells_changed(true);
}

void permute_characters(const std::vector<signed char>& chars, const std::vector<signed char>& taxa) {
  permuted_taxa.clear();
  for (int t = 0; t < ntax; ++t)
    if (taxa[static_cast<size_t>(t)] > 0) permuted_taxa.push_back(t);
  permuted_chars.assign(static_cast<size_t>(nchar), 0);
  if (permuted_taxa.size() < 2) return;
  for (int c = 0; c < nchar; ++c) permuted_chars[static_cast<size_t>(c)] = chars[static_cast<size_t>(c)] > 0;

  xperm_seed = random_seed;
  if (random_seed == 0) {
    // A seed from the clock becomes the user's seed, so that the undo (and
    // the user) can draw the same orders again.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    xperm_seed = static_cast<int>(seconds % INT_MAX) + 1;
    random_seed = xperm_seed;
  }
  seed_random();
  {
    SeedHold hold;
    apply_orders(false);
  }
  xperm_active = 1;
  cells_moved();
}

}  // namespace

void forget_xperm() {
  xperm_active = 0;
  permuted_chars.clear();
  permuted_taxa.clear();
}

void undo_xperm() {
  if (!xperm_active) return;
  out_printf("Undoing last permutation...\n");
  const int kept = random_seed;
  random_seed = xperm_seed;
  seed_random();
  {
    SeedHold hold;
    apply_orders(true);
  }
  random_seed = kept;
  xperm_active = 0;
  cells_moved();
}

void cmd_xperm() {
  need_data("permuting");
  if (nchar >= 32768) err_abort("Cannot permute states for more than 32767 chars.  Sorry.");
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  undo_xperm();
  if (peek_nonblank() == '-') {
    next_nonblank();
    return;
  }
  std::vector<signed char> chars(static_cast<size_t>(nchar)), taxa(static_cast<size_t>(ntax));
  if (parse_list(chars.data(), nchar, "character", char_names) == 0)
    for (auto& f : chars) f = 1;
  bool taxa_given = false;
  if (peek_nonblank() == '/') {
    next_nonblank();
    taxa_given = parse_list(taxa.data(), ntax, "taxon", taxon_names) != 0;
  }
  if (!taxa_given)
    for (auto& f : taxa) f = 1;
  permute_characters(chars, taxa);
  out_printf("Random permutation of states completed\n");
}
