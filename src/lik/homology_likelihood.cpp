/*
 * Builds the likelihood tables of a complex whose character set has several alternative
 * alignments, and picks the best alignment from weighted values. The builder rewrites the global
 * complex and character records one alignment at a time, runs the ordinary table builder on that
 * reduced complex, and merges the resulting blocks into one table. The merged tables stay in
 * complex_lik, where the functions at the end read them, so they have to be built first. Those
 * functions treat tables without blocks as an ordinary complex.
 */
#include "lik/homology_likelihood.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "data/dataset.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "lik/complex_likelihood.h"
#include "lik/lik_settings.h"
#include "lik/mk_model.h"
#include "links/complexes.h"
#include "links/homology_complexes.h"
#include "links/link_tables.h"

namespace {

// As for any complex: the passes hold n x n matrices of the whole complex.
constexpr int likelihood_combination_limit = 512;

// Complex k's record, the members' records, member indices and individual
// priors, as they were before a block took their place.
struct KeptComplex {
  ComplexRecord& rec;
  std::vector<int> members;
  std::vector<int32_t> combinations;
  int ncombinations;
  std::vector<CharRecord> records;
  std::vector<int> index;
  std::vector<std::vector<double>> priors;
  explicit KeptComplex(ComplexRecord& r)
      : rec(r), members(r.members), combinations(r.combinations), ncombinations(r.ncombinations) {
    // A character beyond the end of char_priors gets an empty vector, which keeps priors in step
    // with members by position.
    for (int c : members) {
      records.push_back(char_records[c]);
      index.push_back(char_member_index[c]);
      priors.push_back(usize(c) < mk_model.char_priors.size() ? mk_model.char_priors[usize(c)] : std::vector<double>{});
    }
  }
  // Runs on every exit from the scope, including an unwinding error, so the shared records don't
  // stay in one alignment's form. members is copied back, not moved, because the loop below still
  // reads it.
  ~KeptComplex() {
    rec.members = members;
    rec.nmembers = static_cast<int>(members.size());
    rec.combinations = std::move(combinations);
    rec.ncombinations = ncombinations;
    for (size_t m = 0; m < members.size(); ++m) {
      const int c = members[m];
      char_records[c] = records[m];
      char_member_index[c] = index[m];
      if (usize(c) < mk_model.char_priors.size()) mk_model.char_priors[usize(c)] = std::move(priors[m]);
    }
  }
  // Reads the saved table, since rec.combinations is overwritten for each block. Rows are
  // combinations: with 3 members, combination 2 at position 1 is entry 2 x 3 + 1 = 7.
  int value(int combination, int m) const {
    return combinations[usize(combination) * members.size() + usize(m)];
  }
};

// Individual state priors of member position m from its cells as the
// alignment realizes them (the frequencies of the states in active taxa).
void realized_priors(const HomologyAlignmentView& view, int c, int m, int nm) {
  if (usize(c) >= mk_model.char_priors.size()) return;
  std::vector<double>& mine = mk_model.char_priors[usize(c)];
  std::fill(mine.begin(), mine.end(), 0.0);
  long long cells = 0;
  for (int t = 0; t < ntax; ++t) {
    if (taxon_active && !taxon_active[t]) continue;
    const uint32_t cell = view.cell(t, m, nm);
    if (cell_is_missing(cell)) continue;
    ++cells;
    // A cell with several states counts fully for each of them. Cells {0} and {0,1} give sums 2
    // and 1, hence priors 1.0 and 0.5 after division by the 2 cells.
    for (size_t s = 0; s < mine.size() && s < 32; ++s)
      if ((cell >> s) & 1u) mine[s] += 1.0;
  }
  if (cells > 0)
    for (double& p : mine) p /= static_cast<double>(cells);
}

[[noreturn]] void refuse_weights(int k, int first, int other) {
  err_printf(
      "Sorry, for ML calculations all the characters in a complex\nmust have the same weight. In complex %i, "
      "characters %i \nand %i have different weights under an alignment of its set\nof ambiguous homology (the "
      "first character of a part weighs\nwhat the part costs). Please fix and try again.",
      k, first, other);
}

}  // namespace

// Returns 1 when the table builder failed for at least one block, otherwise 0; the merged tables
// are stored in either case. Refusals go through err_printf instead.
int build_homology_lik_tables(int k) {
  const HomologyComplex* h = homology_complex(k);
  ComplexRecord& rec = complexes[usize(k)];
  // The outgroup's copies of combinations carry parsimony's forced steps:
  // likelihood reads the combinations they copy.
  std::vector<int> from_record;
  for (int i = 0; i < rec.ncombinations; ++i)
    if (h->outgroup_copy[usize(i)] != 1) from_record.push_back(i);
  // From here combinations are numbered without the copies. If record 2 of 0..5 is a copy,
  // from_record is {0, 1, 3, 4, 5} and likelihood combination 2 means record combination 3.
  const int n = static_cast<int>(from_record.size()), nm = rec.nmembers;
  if (n > likelihood_combination_limit)
    err_printf("Sorry, complex %i has too many combinations (%i) for likelihood\ncalculations (at most %i)", k, n,
               likelihood_combination_limit);
  ComplexLikTables whole;
  whole.n = n;
  whole.m = nm;
  whole.members = rec.members;
  whole.rec_combination = from_record;
  // -2 marks a member its alignment leaves out. Only kept positions are written later, so the
  // others keep this value.
  whole.values.assign(usize(n) * usize(nm), -2);
  whole.info.assign(usize(n) * usize(nm), CombMemberInfo{});
  int failed = 0;
  // A refusal half-way leaves no tables behind.
  struct DropTables {
    bool done = false;
    ~DropTables() {
      // Clears the tables of all complexes, not just those of k.
      if (!done) complex_lik.clear();
    }
  } drop;
  {
    const KeptComplex kept(rec);
    int weight_char = -1;
    // Each pass takes a run of neighbouring combinations with the same alignment. Alignments 0, 0,
    // 0, 1, 1 give runs 0..2 and 3..4, and block_first ends as {0, 3, 5}.
    for (int first = 0; first < n;) {
      const auto alignment_of = [&](int i) { return h->combination_alignment[usize(from_record[usize(i)])]; };
      const int a = alignment_of(first);
      int end = first;
      while (end < n && alignment_of(end) == a) ++end;
      const HomologyAlignmentView& view = h->views[usize(a)];
      // The members the alignment keeps (the others are -2 throughout).
      std::vector<int> positions, chars;
      for (int m = 0; m < nm; ++m) {
        const int c = kept.members[usize(m)];
        char_member_index[c] = -1;
        char_records[c] = view.records[usize(m)];
        // The first combination of the run decides for the whole run whether the member is kept.
        if (kept.value(from_record[usize(first)], m) == -2) continue;
        if (weight_char < 0) weight_char = c;
        if (char_records[c].weight != char_records[weight_char].weight) refuse_weights(k, weight_char, c);
        char_member_index[c] = static_cast<int>(positions.size());
        positions.push_back(m);
        chars.push_back(c);
        if (lik_settings.sprior == sprior_individual) realized_priors(view, c, m, nm);
      }
      if (positions.empty()) err_printf("Sorry, complex %i keeps no character under an alignment of its set", k);
      // The table builder works from the global record, so it must describe just this block: kept
      // members, this run's combinations, and columns in the order of positions.
      rec.members = chars;
      rec.nmembers = static_cast<int>(chars.size());
      rec.ncombinations = end - first;
      rec.combinations.clear();
      for (int i = first; i < end; ++i)
        for (int m : positions) rec.combinations.push_back(kept.value(from_record[usize(i)], m));
      complex_lik[usize(k)] = ComplexLikTables{};
      // A failure is only remembered; the remaining blocks are still built and merged.
      if (!build_complex_lik_tables(k)) failed = 1;
      ComplexLikTables& block = complex_lik[usize(k)];
      for (int i = first; i < end; ++i)
        for (size_t j = 0; j < positions.size(); ++j) {
          // Block column j goes back to the member's position in the full complex, and block row i
          // - first to row i.
          const size_t at = usize(i) * usize(nm) + usize(positions[j]);
          whole.values[at] = block.value(i - first, static_cast<int>(j));
          whole.info[at] = block.at(i - first, static_cast<int>(j));
        }
      whole.block_first.push_back(first);
      // Moved only after its values were copied out above; the slot in complex_lik is reset for
      // the next block.
      whole.blocks.push_back(std::move(block));
      first = end;
    }
    // The closing bound lets block b always span block_first[b] up to, but not including,
    // block_first[b + 1].
    whole.block_first.push_back(n);
  }
  // Every alignment equally likely beforehand: the priors of the whole sum
  // to 1, and the likelihood given an alignment is its block's share times
  // the number of blocks.
  const double share = 1.0 / static_cast<double>(whole.blocks.size());
  whole.weight = whole.blocks[0].weight;
  whole.priors.assign(usize(n), 0.0);
  // Rates between combinations of different blocks stay 0, so the merged matrix has no change from
  // one alignment to another.
  whole.rates.assign(usize(n) * usize(n), 0.0);
  whole.rate_terms.assign(usize(n) * usize(n), std::string());
  whole.trans.assign(usize(n) * usize(n), 0.0);
  whole.observed.assign(usize(nm), 0);
  for (size_t b = 0; b < whole.blocks.size(); ++b) {
    const ComplexLikTables& block = whole.blocks[b];
    const int first = whole.block_first[b];
    whole.symbols_used |= block.symbols_used;
    for (int i = 0; i < block.n; ++i) {
      // With two blocks share is 0.5, so a block prior of 0.3 becomes 0.15.
      whole.priors[usize(first + i)] = block.priors[usize(i)] * share;
      for (int j = 0; j < block.n; ++j) {
        const size_t at = usize(first + i) * usize(n) + usize(first + j);
        whole.rates[at] = block.rate(i, j);
        whole.rate_terms[at] = block.rate_terms[usize(i) * usize(block.n) + usize(j)];
      }
    }
  }
  for (int m = 0; m < nm; ++m)
    for (int i = 0; i < n; ++i)
      if (const int v = whole.value(i, m); v >= 0) whole.observed[usize(m)] |= 1u << v;
  complex_lik[usize(k)] = std::move(whole);
  drop.done = true;
  return failed;
}

namespace {

// The block sums of the weighted values and the best of them.
size_t best_block(const ComplexLikTables& t, const double* weighted, double& best) {
  size_t at = 0;
  // Starting below zero lets a block whose sum is 0 still be chosen; on a tie the earlier block
  // stays.
  best = -1;
  for (size_t b = 0; b < t.blocks.size(); ++b) {
    double sum = 0;
    for (int i = t.block_first[b]; i < t.block_first[b + 1]; ++i) sum += weighted[i];
    if (sum > best) {
      best = sum;
      at = b;
    }
  }
  return at;
}

}  // namespace

// The block count cancels the share put into the priors. Block sums of 0.02 and 0.05 give 0.05 x 2
// = 0.10; the blocks are compared, not added together.
double complex_likelihood_of(int k, const double* weighted) {
  const ComplexLikTables& t = complex_lik[usize(k)];
  if (t.blocks.empty()) {
    double sum = 0;
    for (int i = 0; i < t.n; ++i) sum += weighted[i];
    return sum;
  }
  double best = 0;
  best_block(t, weighted, best);
  return best * static_cast<double>(t.blocks.size());
}

// Changes weighted in place, zeroing the entries outside the best block without rescaling the
// rest.
void keep_best_alignment(int k, double* weighted) {
  const ComplexLikTables& t = complex_lik[usize(k)];
  if (t.blocks.empty()) return;
  double best = 0;
  const size_t b = best_block(t, weighted, best);
  for (int i = 0; i < t.n; ++i)
    if (i < t.block_first[b] || i >= t.block_first[b + 1]) weighted[i] = 0;
}

// Sums all blocks again on each call, so weighted must hold the whole complex's values, not just
// entry i.
bool in_best_alignment(int k, const double* weighted, int i) {
  const ComplexLikTables& t = complex_lik[usize(k)];
  if (t.blocks.empty()) return true;
  double best = 0;
  const size_t b = best_block(t, weighted, best);
  return i >= t.block_first[b] && i < t.block_first[b + 1];
}

bool complex_lik_fits(int k, int i, int taxon) {
  const ComplexLikTables& t = complex_lik[usize(k)];
  const ComplexRecord& rec = complexes[usize(k)];
  if (t.rec_combination.empty()) return combination_fits(rec, i, taxon);
  // The index i counts likelihood combinations, while the record still includes the outgroup
  // copies, so it is translated first.
  const int r = t.rec_combination[usize(i)];
  for (int m = 0; m < rec.nmembers; ++m) {
    const int v = rec.value(r, m);
    if (v == -2) continue;  // left out by the alignment
    const uint32_t cell = homology_realized_cell(k, r, taxon, m);
    // Other negative values fit only a missing cell. A state fits when its bit is set: cell 0101
    // in binary fits states 0 and 2 but not 1.
    if (v < 0 ? !cell_is_missing(cell) : !((cell >> v) & 1u)) return false;
  }
  return true;
}
