/*
 * Finds taxa whose DNA seems to be stored as the reverse complement of the others. cmd_rcompl
 * picks the blocks and an optional taxon group, and check_block compares taxa in pairs. A pair
 * that is not already alike at aligned positions gets one edit cost as stored and one with a
 * member flipped; the clearly lower cost sets the second taxon's direction relative to the first.
 * Matrix cells are only read: results are printed and, on request, added to the taxon group bits.
 */
#include "data/reverse_complements.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "data/alphabets.h"
#include "data/dataset.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/housekeeping.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"

namespace {

// DNA cells: A 1, G 2, C 4, T 8; the gap is a state of its own.
uint32_t complement(uint32_t cell) {
  // Swaps bits 1 and 8, and 2 and 4, so ambiguity survives: A/G (3) becomes T/C (12).
  return ((cell & 1u) << 3) | ((cell & 8u) >> 3) | ((cell & 2u) << 1) | ((cell & 4u) >> 1);
}

bool gap_or_missing(uint32_t cell) { return (cell & dna_gap_state) || cell_is_missing(cell) || (cell & 15u) == 0; }

// The bases of taxon t (reversed and complemented when asked), without gaps
// and missing cells.
std::vector<uint32_t> bases_of(int t, bool reversed, int first, int end) {
  std::vector<uint32_t> bases;
  for (int c = first; c < end; ++c) {
    const uint32_t cell = get_cell(t, c);
    if (!gap_or_missing(cell)) bases.push_back(cell & 15u);
  }
  if (reversed) {
    std::reverse(bases.begin(), bases.end());
    for (uint32_t& b : bases) b = complement(b);
  }
  return bases;
}

// Direction of a taxon relative to the others.
enum Direction : signed char { undecided = 0, same = 1, opposite = -1 };

bool block_is_dna(int first, int end) {
  for (int c = first; c < end; ++c)
    if (char_records[c].char_type != type_dna) return false;
  return true;
}

// Characters first to end - 1 of block b (0 = the whole matrix).
void block_span(int b, int& first, int& end) {
  if (b == 0) {
    first = 0;
    end = nchar;
    return;
  }
  first = -1;
  end = 0;
  for (int c = 0; c < nchar; ++c)
    if (char_records[c].block_number == b) {
      if (first < 0) first = c;
      end = c + 1;
    }
  // A block without characters gives the empty span 0, 0, which check_block skips.
  if (first < 0) first = end = 0;
}

void check_block(int b, int group) {
  int first, end;
  block_span(b, first, end);
  if (first >= end || !block_is_dna(first, end)) {
    out_printf("Block %i: only DNA blocks can be reverse complemented (skipping)\n", b);
    return;
  }
  out_printf("Checking reverse complement for block %i (chars. %i-%i)...\n", b, first, end - 1);
  char progress_text[64];
  std::snprintf(progress_text, sizeof progress_text, "Checking block %i", b);
  // reference[t]: -1 unassigned, else the taxon t was compared with.
  std::vector<int> reference(static_cast<size_t>(ntax), -1);
  std::vector<signed char> direction(static_cast<size_t>(ntax), undecided);
  auto assign = [&](int t, int by, signed char d) {
    reference[static_cast<size_t>(t)] = by;
    direction[static_cast<size_t>(t)] = d;
  };
  for (int w = 0; w < ntax; ++w) {
    progress_update(w, ntax, progress_text);
    const int ref = reference[static_cast<size_t>(w)];
    // A taxon already placed against an earlier one does not serve as a reference itself.
    if (ref >= 0 && ref != w) continue;
    for (int c = w + 1; c < ntax; ++c) {
      if (reference[static_cast<size_t>(c)] >= 0) continue;
      int as_they_are = rcompl_edit_cost(w, c, first, end, 1);
      // -1 means w has no bases in this block, so no other partner could help; -2 below concerns
      // only c.
      if (as_they_are == -1) break;
      if (as_they_are == -2) continue;
      auto own_direction = [&]() {
        // w becomes its own reference only once a partner is decided; otherwise it stays undecided
        // and is not counted.
        if (reference[static_cast<size_t>(w)] < 0) assign(w, w, same);
        return direction[static_cast<size_t>(w)];
      };
      if (as_they_are == -3) {
        assign(c, w, own_direction());
        continue;
      }
      // Taxon 0 has no negative form, so c is flipped instead; c is above w and thus at least 1.
      int reversed = w != 0 ? rcompl_edit_cost(-w, c, first, end, 0) : rcompl_edit_cost(w, -c, first, end, 0);
      if (reversed < 0) continue;
      // Raising both costs keeps the divisor above zero: 0 and 5 become 1 and 6, ratio 5.
      if (as_they_are == 0 || reversed == 0) {
        ++as_they_are;
        ++reversed;
      }
      const double ratio = std::abs(as_they_are - reversed) / static_cast<double>(std::min(as_they_are, reversed));
      // Costs 100 and 119 are too close to call; c stays unassigned and may be tried against a
      // later w. 100 and 120 are decided.
      if (ratio < 0.2) continue;
      const signed char d = own_direction();
      assign(c, w, as_they_are < reversed ? d : static_cast<signed char>(-d));
    }
  }
  progress_end();

  int same_count = 0, opposite_count = 0;
  for (signed char d : direction) {
    same_count += d == same;
    opposite_count += d == opposite;
  }
  if (opposite_count == 0) {
    out_printf("No taxon seems to be reverse-complemented\n");
    return;
  }
  // Directions are only relative, so the smaller side is listed: with 7 opposite and 3 same, the 3
  // are named. A tie lists the opposite side.
  const signed char listed = opposite_count <= same_count ? opposite : same;
  out_printf("\nThe following %i taxa seem reverse-complemented:\n    ", listed == opposite ? opposite_count : same_count);
  for (int t = 0; t < ntax; ++t) {
    if (direction[static_cast<size_t>(t)] != listed) continue;
    append_printf("   %i %s\n    ", t, taxon_print_name(t));
    out_flush();
    if (group >= 0) taxon_groups[t] |= 1u << group;
  }
  out_newline();
}

}  // namespace

// A negative taxon number asks for that taxon reversed and complemented. Returns -1 or -2 when a
// or b has no bases, -3 when quick finds the aligned rows alike, else a cost of zero or more.
int rcompl_edit_cost(int a, int b, int first, int end, int quick) {
  const int ta = a < 0 ? -a : a, tb = b < 0 ? -b : b;
  if (quick) {
    int differ = 0;
    for (int c = first; c < end; ++c) {
      const uint32_t x = get_cell(ta, c), y = get_cell(tb, c);
      differ += (x & dna_gap_state) || (y & dna_gap_state) || (x & y) == 0;
    }
    // With 30 of 100 positions differing, the costly table is skipped; a gap on either side counts
    // as a difference.
    if (end > first && static_cast<double>(differ) / (end - first) < 0.333) return -3;
  }
  const std::vector<uint32_t> sa = bases_of(ta, a < 0, first, end), sb = bases_of(tb, b < 0, first, end);
  if (sa.empty()) return -1;
  if (sb.empty()) return -2;
  if (sa.size() == 1 && sb.size() == 1 && (sa[0] & sb[0])) return 0;
  // Unit costs for insertions, deletions and substitutions of bases that
  // share no state; two rows of the table at a time.
  const size_t n = sb.size();
  std::vector<int> previous(n + 1), current(n + 1);
  // Turning an empty prefix of sa into j bases of sb takes j insertions.
  for (size_t j = 0; j <= n; ++j) previous[j] = static_cast<int>(j);
  for (size_t i = 1; i <= sa.size(); ++i) {
    current[0] = static_cast<int>(i);
    for (size_t j = 1; j <= n; ++j) {
      const int substitution = previous[j - 1] + ((sa[i - 1] & sb[j - 1]) ? 0 : 1);
      current[j] = std::min({substitution, previous[j] + 1, current[j - 1] + 1});
    }
    std::swap(previous, current);
  }
  const int length_difference = std::abs(static_cast<int>(sa.size()) - static_cast<int>(n));
  // The unavoidable length gap is not charged: ACGT against CG needs 2 deletions, minus 2, giving
  // 0.
  return previous[n] - length_difference;
}

void cmd_rcompl() {
  need_data("checking reverse complements");
  std::vector<signed char> blocks(static_cast<size_t>(block_count) + 1, 0);
  const int listed = parse_list(blocks.data(), block_count + 1, "block", block_names);
  int group = -1;
  if (peek_nonblank() == '>') {
    next_nonblank();
    const long long g = read_int();
    if (g < 0 || g > 31) err_abort("Indicate taxon-group, 0-31");
    group = static_cast<int>(g);
  }
  bool other = false;
  for (int b = 1; b <= block_count; ++b) other |= blocks[static_cast<size_t>(b)] > 0;
  // Entry 0 is the whole matrix: dropped when a numbered block is chosen, and the default when
  // nothing is listed.
  if (other) blocks[0] = 0;
  else if (listed == 0) blocks[0] = 1;
  // The group is marked as defined even if no taxon ends up in it.
  if (group >= 0) taxon_groups_defined |= 1u << group;
  for (int b = 0; b <= block_count; ++b)
    if (blocks[static_cast<size_t>(b)] > 0) check_block(b, group);
}
