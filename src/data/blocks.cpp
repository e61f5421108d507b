/*
 * Divides the characters into numbered blocks, reports the division, and limits the analysis to
 * chosen blocks. The division lives in the block_number of each character: runs of neighbours
 * numbered from 1 upwards, on which the listing and block_extent rely. A block_count of 0 means
 * undivided data, with every character in block 1, while block 0 in a choice stands for the whole
 * data set. Choosing blocks changes the active flags of characters first, since those of the taxa
 * are worked out from them, and ends by renewing the min/max cache. Taxon names are looked up here
 * as well.
 */
#include "data/blocks.h"

#include <cstring>
#include <string>
#include <vector>

#include "data/continuous.h"
#include "data/dataset.h"
#include "data/minmax_cache.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "data/resampling_marks.h"
#include "interp/arena.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/name_similarity.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"

namespace {

// True when taxon t has an entry other than missing in character c.
bool cell_known(int t, int c) {
  const CharRecord& r = char_records[c];
  const uint32_t cell = get_cell(t, c);
  // Landmark points are kept by the landmark code, not in the matrix: a
  // landmark character counts as present.
  if (r.char_type == type_landmark) return true;
  // Continuous cells have a missing value of their own, so they cannot be compared with
  // missing_mask.
  if (r.is_continuous) return cell != cont_missing_cell;
  return cell != missing_mask;
}

// "blocks 0 10 25;": a new division by the first character of each block.
// The whole list is read before anything changes, so that an error in it
// leaves the blocks and their names as they were.
void define_blocks() {
  // At least one element, so that the next line has a place to write to. The flags also make order
  // and repeats in the list harmless.
  std::vector<unsigned char> begins(static_cast<size_t>(nchar > 0 ? nchar : 1), 0);
  begins[0] = 1;
  bool beyond_first = false;
  for (;;) {
    int c = next_nonblank();
    if (c == ';') break;
    if (!is_digit(c)) err_abort("Block definition must end with a semicolon");
    input_ungetc();
    long long first = read_int();
    // Has to come before the number is used as an index into begins.
    check_char_number(first);
    if (first > 0) beyond_first = true;
    begins[static_cast<size_t>(first)] = 1;
  }
  // Names are indexed by block number, so they would end up on other characters after a new
  // division.
  if (block_names) {
    warn_user("Re-defining blocks will discard current block names");
    block_names = nullptr;
    block_names_given = 0;
  }
  // Only character 0 was given, as in "blocks 0;": this removes the division.
  if (!beyond_first) {
    block_count = 0;
    for (int c = 0; c < nchar; ++c) char_records[c].block_number = 1;
    return;
  }
  int block = 0;
  for (int c = 0; c < nchar; ++c) {
    // A running count of block starts. With 30 characters and "0 10 25", characters 0-9 get 1,
    // 10-24 get 2 and 25-29 get 3.
    block += begins[static_cast<size_t>(c)];
    char_records[c].block_number = block;
  }
  block_count = block;
  if (block_count < 2) out_words("No data blocks defined");
  else out_words(int_text(block_count), "data blocks defined");
}

// "blocks *;": the division as a command text.
void print_blocks_text() {
  if (block_count == 0) {
    out_printf("blocks 0;\n");
    return;
  }
  out_printf("blocks 0 ");
  // Starts at 1 because the 0 is already written; a change of number from one character to the
  // next marks a block start.
  for (int c = 1; c < nchar; ++c)
    if (char_records[c].block_number != char_records[c - 1].block_number) out_printf("%i ", c);
  out_printf(";\n");
}

// Reads one block name and marks every block whose name begins with it.
void select_named_blocks(std::vector<unsigned char>& listed) {
  if (read_word() == 0) err_wrong_argument(peek_nonblank());
  std::string word = token;
  if (!block_names) err_abort("Block names undefined");
  bool any = false;
  // Goes through all names without stopping, so one prefix can select several blocks; slot 0 is
  // included and selects everything.
  for (int b = 0; b <= block_count; ++b)
    if (block_names[b] && prefix_match_nocase(word.c_str(), block_names[b]) == 0) {
      listed[static_cast<size_t>(b)] = 1;
      any = true;
    }
  // Similar names are offered only when no prefix matched. A yes (1) marks the block and the
  // questions go on, so several can be accepted; a negative answer ends them.
  if (!any && closest_names_on())
    for (int b = 0; b <= block_count; ++b) {
      if (!block_names[b]) continue;
      int answer = confirm_closest_name(word.c_str(), block_names[b], "block");
      if (answer == 1) {
        listed[static_cast<size_t>(b)] = 1;
        any = true;
      }
      if (answer < 0) break;
    }
  if (!any) err_abort("No block named", word);
}

}  // namespace

// Reads one block, by number or by name, and returns 0 to block_count. Unlike select_named_blocks
// it settles on a single block: the first whose name begins with the word, or else the first
// similar name accepted.
long long read_block_choice() {
  long long block = -1;
  int c = next_nonblank();
  input_ungetc();
  if (is_digit(c)) {
    block = read_int();
  } else {
    if (read_word() == 0) err_abort("Must give a block number ( 0 -", int_text(block_count), "after @");
    std::string word = token;
    if (block_names) {
      for (int b = 0; b <= block_count && block < 0; ++b)
        if (block_names[b] && prefix_match_nocase(word.c_str(), block_names[b]) == 0) block = b;
      if (block < 0 && closest_names_on())
        for (int b = 0; b <= block_count && block < 0; ++b) {
          if (!block_names[b]) continue;
          int answer = confirm_closest_name(word.c_str(), block_names[b], "block");
          if (answer == 1) block = b;
          if (answer < 0) break;
        }
    }
    if (block < 0) err_abort("No block named", word);
  }
  if (block > block_count) err_abort("Only valid blocks are 0 -", int_text(block_count));
  return block;
}

// Finds the run of a block among the first limit characters. If block 2 covers 10-24, a limit of
// 30 gives first 10 and size 15, and a limit of 20 gives size 10. A block not found gives first =
// limit and size 0.
void block_extent(long long block, int limit, int& first, int& size) {
  int i = 0;
  while (i < limit && char_records[i].block_number != block) ++i;
  first = i;
  while (i < limit && char_records[i].block_number == block) ++i;
  size = i - first;
}

// Tests the upper end only; the calls here pass numbers that began with a digit, and 0 is
// accepted.
void check_block_number(long long n) {
  if (n > block_count) err_abort("No block", int_text(n), "(only blocks 0 -", int_text(block_count), "exist)");
}

void list_blocks() {
  if (block_count == 0) {
    out_words("Data (chars. 0 -", int_text(nchar - 1), ") read in a single block");
    return;
  }
  out_printf("Data blocks:\n");
  // Carried on from block to block: as block numbers never fall along the matrix, one pass finds
  // every range.
  int c = 0;
  for (int b = 1; b <= block_count; ++b) {
    while (c < nchar && char_records[c].block_number < b) ++c;
    int first = c;
    while (c < nchar && char_records[c].block_number == b) ++c;
    const char* name = block_names && block_names[b] ? block_names[b] : "unnamed";
    out_printf("     Block %i (%s): chars. %i-%i\n", b, name, first, c - 1);
  }
}

void set_active_blocks() {
  if (block_count == 0) err_abort("No blocks defined!");
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  // With & a taxon needs data in each listed block; without it, one entry in any active character
  // is enough.
  bool every = false;
  if (next_nonblank() == '&') every = true;
  else input_ungetc();

  // One slot more than there are blocks, since block 0 can be listed too.
  std::vector<unsigned char> listed(static_cast<size_t>(block_count) + 1, 0);
  for (;;) {
    int c = next_nonblank();
    if (c == ';') break;
    if (is_digit(c) || c == '.') {
      // A scope that opens with a point starts at block 1. So .3 means 1 to 3, 2.4 means 2 to 4,
      // and 2. runs from 2 to the last block.
      long long first = 1, last;
      if (c != '.') {
        input_ungetc();
        first = read_int();
        check_block_number(first);
        c = next_nonblank();
        if (c != '.') {
          // No point followed, so this was a single block; the character read ahead goes back for
          // the next round.
          input_ungetc();
          listed[static_cast<size_t>(first)] = 1;
          continue;
        }
      }
      // After the point: a number, or the end of the list of blocks.
      int d = next_nonblank();
      // Put back whatever it is: read_int needs the whole number, and the outer loop needs to see
      // the semicolon.
      input_ungetc();
      if (is_digit(d)) {
        last = read_int();
        check_block_number(last);
      } else if (d == ';' || d <= 32) {
        last = block_count;
      } else {
        err_abort("Block scopes can be used only with numbers");
      }
      // A reversed scope such as 4.2 is taken as 2.4.
      if (first > last) std::swap(first, last);
      for (long long b = first; b <= last; ++b) listed[static_cast<size_t>(b)] = 1;
      continue;
    }
    if (c <= 0) err_abort("Block definition must end with a semicolon");
    input_ungetc();
    select_named_blocks(listed);
  }
  bool any = false;
  for (unsigned char l : listed) any = any || l;
  // Raised before any activity has changed, so nothing has to be restored.
  if (!any) err_abort("No blocks specified!");

  // A refusal gives the taxa and characters back their activities.
  const std::vector<unsigned char> taxa_before(taxon_active, taxon_active + ntax);
  // Both copies must be taken before the first flag changes below.
  std::vector<unsigned char> chars_before(static_cast<size_t>(nchar));
  for (int c = 0; c < nchar; ++c) chars_before[static_cast<size_t>(c)] = char_records[c].active;

  for (int t = 0; t < ntax; ++t) taxon_active[t] = 1;
  // Block 0 stands for all the data, so listing it switches no character off.
  if (!listed[0])
    for (int c = 0; c < nchar; ++c)
      if (!listed[static_cast<size_t>(char_records[c].block_number)]) char_records[c].active = 0;

  for (int t = 0; t < ntax; ++t) {
    bool has_data = false;
    // Depends on the character flags just set: a taxon known only in characters that are now
    // inactive has no data.
    for (int c = 0; c < nchar && !has_data; ++c) has_data = char_records[c].active && cell_known(t, c);
    if (has_data && every) {
      // Every listed block (every block when block 0 is listed) needs an
      // entry of the taxon.
      for (int b = 1; b <= block_count && has_data; ++b) {
        // Example with blocks 1 and 3 listed: a taxon with entries in 1 but none in 3 is dropped,
        // while block 2 is not looked at.
        if (!listed[0] && !listed[static_cast<size_t>(b)]) continue;
        bool in_block = false;
        for (int c = 0; c < nchar && !in_block; ++c)
          in_block = char_records[c].block_number == b && cell_known(t, c);
        has_data = in_block;
      }
    }
    taxon_active[t] = has_data ? 1 : 0;
  }
  int active = 0;
  for (int t = 0; t < ntax; ++t) active += taxon_active[t];
  // Four is the smallest number of taxa with more than one unrooted tree. The flags are put back
  // before err_abort, which ends the command.
  if (active < 4) {
    for (int t = 0; t < ntax; ++t) taxon_active[t] = taxa_before[static_cast<size_t>(t)];
    for (int c = 0; c < nchar; ++c) char_records[c].active = chars_before[static_cast<size_t>(c)];
    err_abort("Specified blocks share less than four taxa");
  }

  out_printf("Active blocks: \n    ");
  for (int b = 0; b <= block_count; ++b)
    if (listed[static_cast<size_t>(b)]) out_printf("%i ", b);
  out_newline();
  if (outgroup < 0 || outgroup >= ntax || !taxon_active[outgroup]) {
    // The outgroup has to be an active taxon, so the first active one takes over. The search needs
    // no bound, because at least four taxa are active here.
    int t = 0;
    while (!taxon_active[t]) ++t;
    outgroup = t;
  }
  minmax_valid = 0;
  // The set of active taxa may have changed, which can alter the range of states in any character,
  // so all are marked for recomputing before the update.
  for (int c = 0; c < nchar; ++c) char_records[c].minmax_dirty = 1;
  update_minmax_cache();
  out_words("Active blocks set - outgroup is", taxon_names[outgroup]);
}

void cmd_blocks() {
  need_data("having blocks");
  forbid_in_resampling();
  mark_setting_command();
  int c = next_nonblank();
  if (c == ';') {
    list_blocks();
  } else if (c == '*') {
    print_blocks_text();
  } else if (is_digit(c)) {
    // The digit is the start of the first character number, which define_blocks reads itself; the
    // sign = is not put back, as it only selects the action.
    input_ungetc();
    define_blocks();
  } else if (c == '=') {
    set_active_blocks();
  } else {
    err_wrong_argument(c);
  }
}

// Answers questions about taxa and changes no names: a number prints the name of that taxon, and a
// word prints every taxon whose name begins with it, ignoring case.
void cmd_taxlabels() {
  need_data("giving taxon names");
  mark_setting_command();
  for (;;) {
    int c = next_nonblank();
    if (c == ';' || c <= 0) break;
    if (is_digit(c)) {
      input_ungetc();
      long long t = read_int();
      check_taxon_number(t);
      out_words(taxon_names[t]);
      continue;
    }
    // Returns the first letter so that read_word gets the whole word.
    input_ungetc();
    if (read_word() == 0) err_wrong_argument(c);
    std::string word = token;
    bool any = false;
    for (int t = 0; t < ntax; ++t)
      if (taxon_names[t] && prefix_match_nocase(word.c_str(), taxon_names[t]) == 0) {
        out_words(taxon_names[t], "is taxon nr.", int_text(t));
        any = true;
      }
    // Ends the command at the first word without a match; answers to earlier items are already
    // printed.
    if (!any) err_abort("No taxon names matches", word);
  }
}
