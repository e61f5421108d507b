// Join costs without implied weighting: how many weighted steps joining a
// clipped clade to a branch adds, stopping as soon as the bound is passed.
// A character takes a step exactly where the clade's down-pass set and the
// branch set share no state. The packed words are read kind range by kind
// range (2-, 4-, 8-bit), so that every range runs with constant masks.
#include <bit>
#include <cmath>
#include <cstdint>

#include "data/search_settings.h"
#include "engine/search_engine.h"
#include "interp/errors.h"
#include "engine/node_clusters.h"

namespace {

// The bound truncated toward zero, kept where 64-bit sums cannot overflow.
inline int64_t truncated_bound(double bound) {
  if (!(bound == bound)) return 0;
  if (bound >= 4.0e18) return int64_t{4000000000000000000};
  if (bound <= -4.0e18) return -int64_t{4000000000000000000};
  return static_cast<int64_t>(std::trunc(bound));
}

inline PackedRanges packed_ranges() { return {end_2bit_words, end_4bit_words, end_8bit_words}; }

// Unit and word weights: the join's steps from the kernels, with T the
// truncated bound; a cost of T is within it. The result is the cost plus
// the bound's fraction.
inline void count_join(const uint32_t* clade, const uint32_t* a, const uint32_t* b, const int* weights) {
  // A join mostly stops within its first few cache lines, and the branch
  // words are rarely in the cache: ask for those lines together rather
  // than one miss after the other. Not for the join of two branches: the
  // SPR walk and the Wagner build price those in lists, whose kernel asks
  // for both branches' first lines a few joins ahead, and more requests on
  // top of those only wait for room among the misses in flight (the whole
  // search measured faster without them).
  if (!b) {
    constexpr int words_per_line = 16, early_lines = 4;
    const int early_words =
        end_8bit_words < early_lines * words_per_line ? end_8bit_words : early_lines * words_per_line;
    for (int w = words_per_line; w < early_words; w += words_per_line) __builtin_prefetch(a + w);
  }
  join_within_bound = 0;
  const int64_t limit = truncated_bound(join_bound);
  const int64_t cost = packed_kernels.join_steps(clade, a, b, weights, packed_ranges(), limit);
  if (cost > limit) return;
  join_within_bound = 1;
  join_result = join_bound - static_cast<double>(limit - cost);
}

// count_join over a list of targets (of unions of two when second is not
// null), in one kernel call.
inline int count_list_joins(WordTable targets, const int* first, const int* second, int count,
                            const int* weights) {
  join_within_bound = 0;
  const int64_t limit = truncated_bound(join_bound);
  int64_t cost = 0;
  const int k = second ? packed_kernels.first_union_join_within(join_clade_words, targets, first, second, count,
                                                                weights, packed_ranges(), limit, &cost)
                       : packed_kernels.first_join_within(join_clade_words, targets, first, count, weights,
                                                          packed_ranges(), limit, &cost);
  if (k < 0) return -1;
  if (!second) join_branch_words = table_words(targets, first[k]);
  join_within_bound = 1;
  join_result = join_bound - static_cast<double>(limit - cost);
  return k;
}

// One kind range of a field-weight join: each empty field adds its slot's
// weight, and the bound is tested after every field.
template <int Kind>
inline bool weigh_range(const uint32_t* clade, const uint32_t* a, const uint32_t* b, int begin, int end,
                        int first_slot, const int64_t limit, int64_t& cost) {
  constexpr int shift = Kind == kind_2bit ? 1 : (Kind == kind_4bit ? 2 : 3);  // log2 of the field bits
  constexpr int per_word = 32 >> shift;
  return for_words_with_empty_fields(clade, a, b, Kind, begin, end, [&](int i, uint32_t e) {
    const PackedCharRecord* word_records = packed_char_records + first_slot + per_word * (i - begin);
    do {
      cost += word_records[std::countr_zero(e) >> shift].weight;
      if (cost > limit) return false;
      e &= e - 1;
    } while (e);
    return true;
  });
}

inline void weigh_join(const uint32_t* clade, const uint32_t* a, const uint32_t* b) {
  join_within_bound = 0;
  const int64_t limit = truncated_bound(join_bound);
  int64_t cost = 0;
  const int slot4 = 16 * end_2bit_words;
  const int slot8 = slot4 + 8 * (end_4bit_words - end_2bit_words);
  if (!weigh_range<kind_2bit>(clade, a, b, 0, end_2bit_words, 0, limit, cost)) return;
  if (!weigh_range<kind_4bit>(clade, a, b, end_2bit_words, end_4bit_words, slot4, limit, cost)) return;
  if (!weigh_range<kind_8bit>(clade, a, b, end_4bit_words, end_8bit_words, slot8, limit, cost)) return;
  // The ranges test the bound only as steps are added: a bound below 0 (a
  // rooting that lengthens the clade takes its change off the bound)
  // passes no join, not even one of no steps.
  if (cost > limit) return;
  join_within_bound = 1;
  join_result = static_cast<double>(cost);
}

// The wide part: the clade's sets and the branch sets of one target, or of
// two targets whose union is taken. Each wide character is found in the
// node's words through its field (16-bit characters two to a word). In the
// cluster modes (1: the clade is a node cluster, 2: both sides are) a
// cluster side is its union words, and the Sankoff and continuous
// characters count 0 (cluster records keep no cost vectors or ranges): the
// cost is then a lower bound of every member pair's.
template <bool Union>
void wide_join(int clade, int a, int b, int mode) {
  join_within_bound = 0;
  const int64_t limit = truncated_bound(join_bound);
  int64_t h = truncated_bound(join_result);
  const bool swapping = swapping_flag != 0;
  const bool clusters = mode != 0;
  const uint32_t* c =
      clusters ? cluster_union_words(clade) : swapping ? node_sets[clade].branch : node_sets[clade].down;
  const uint32_t* x = mode == 2 ? cluster_union_words(a) : node_sets[a].branch;
  const uint32_t* y = Union ? node_sets[b].branch : x;
  for (int i = 0; i < count_16bit; ++i) {
    const WideField f = wide16_field(i);
    uint32_t target = field_of(x, f);
    if constexpr (Union) target |= field_of(y, f);
    if (field_of(c, f) & target) continue;
    h += packed_char_records[f.slot].weight;
    if (h > limit) return;
  }
  if (count_32bit) {
    const int first = end_16bit_words;
    const PackedCharRecord* records = packed_char_records + wide32_field(0).slot;
    for (int i = 0; i < count_32bit; ++i) {
      uint32_t target = x[first + i];
      if constexpr (Union) target |= y[first + i];
      if (c[first + i] & target) continue;
      h += records[i].weight;
      if (h > limit) return;
    }
  }
  const int sankoffs = clusters ? 0 : wide_sankoff_count();
  if (sankoffs) {
    // While a swapper runs the clade is seen from its branch (with
    // asymmetric costs, from the copy kept for its rooting).
    const NodeSetRecord& cs = node_sets[clade];
    const uint32_t* cset = cs.down;
    int32_t* const* cvec = search_sankoff_costs[clade].down;
    if (swapping) {
      cset = asymmetric_sankoff ? cs.asym : cs.branch;
      cvec = asymmetric_sankoff ? search_sankoff_costs[clade].asym : search_sankoff_costs[clade].branch;
    }
    int32_t* const* avec = search_sankoff_costs[a].branch;
    int32_t* const* bvec = search_sankoff_costs[b].branch;
    for (int u = 0; u < sankoffs; ++u) {
      const WideField f = sankoff_field(u);
      uint32_t target = field_of(x, f);
      if constexpr (Union) target |= field_of(y, f);
      const uint32_t meet = field_of(cset, f) & target;
      if (meet) {
        // Both least entries meet in a state: the cost is their sum, 0
        // unless the costs break the triangle inequality (then a negative
        // one: an inserted node in an intermediate state saves steps).
        const int32_t o = sankoff_meet_cost<Union>(u, cvec, avec, bvec, field_of(cset, f), field_of(x, f),
                                                   Union ? field_of(y, f) : 0u, meet);
        if (o) h += static_cast<int64_t>(o) * packed_char_records[f.slot].weight;
        continue;
      }
      const PackedCharRecord& r = packed_char_records[f.slot];
      int32_t least;
      if constexpr (Union) least = sankoff_join_least_union(r, avec[u], bvec[u], cvec[u]);
      else least = sankoff_join_least(r, avec[u], cvec[u]);
      h += static_cast<int64_t>(least) * r.weight;
      if (h > limit) return;
    }
  }
  double result = static_cast<double>(h);
  if (cont_informative_count) {
    // The swappers add 0.999 to the bound with continuous characters, so
    // that the truncated bound still admits the discrete cost that fits;
    // the allowance of the continuous steps takes it back off. Costs come
    // in thousandths, and the bound less 0.999 can fall just below a whole
    // cost (4.999 - 0.999 < 4): the discrete part is refused only when it
    // is past it by more than the rounding.
    int64_t allowance = INT64_MAX;
    if (join_bound < unbounded_join) {
      const double d = join_bound - 0.999;
      if (result > d + 0.0005) return;
      allowance = static_cast<int64_t>(std::trunc((d - result) * 1000.0)) + 1;
    }
    // The clade's ranges come from the same view as its other parts.
    if (clusters) {
      join_result = result;
      join_within_bound = 1;
      return;
    }
    const int32_t* own = swapping ? cont_ranges[clade].branch : cont_ranges[clade].down;
    const int32_t* xr = cont_ranges[a].branch;
    const int32_t* yr = cont_ranges[b].branch;
    int64_t t = 0;
    for (int i = 0; i < cont_informative_count; ++i) {
      int64_t d = cont_distance(own[i], xr[i]);
      if constexpr (Union) {
        if (d) {
          const int64_t e = cont_distance(own[i], yr[i]);
          if (e < d) d = e;
        }
      }
      if (!d) continue;
      t += d * cont_records[i].weight;
      if (t > allowance) return;
    }
    result += 0.001 * static_cast<double>(t);
  }
  join_result = result;
  join_within_bound = 1;
}

}  // namespace

void ew_join_cost() { count_join(join_clade_words, join_branch_words, nullptr, nullptr); }

void ew_join_cost_union(const uint32_t* clade, const uint32_t* a, const uint32_t* b) {
  count_join(clade, a, b, nullptr);
}

void ww_join_cost() { count_join(join_clade_words, join_branch_words, nullptr, word_weights); }

void ww_join_cost_union(const uint32_t* clade, const uint32_t* a, const uint32_t* b) {
  count_join(clade, a, b, word_weights);
}

int ew_join_list(WordTable targets, const int* items, int count) {
  return count_list_joins(targets, items, nullptr, count, nullptr);
}

int ew_joins_within(WordTable targets, const int* items, int count, int* places, int64_t* steps) {
  return packed_kernels.joins_within(join_clade_words, targets, items, count, nullptr, packed_ranges(),
                                     truncated_bound(join_bound), places, steps);
}

int JoinScreen::next_within(WordTable table, const int* items, int from, int count) {
  if (!joins_within_fn) {
    const int k = join_list_fn(table, items + from, count - from);
    return k < 0 ? -1 : from + k;
  }
  const int64_t limit = truncated_bound(join_bound);
  if (from == 0 || clade_ != join_clade_words || table_ != table.words || items_ != items || count_ != count ||
      limit > limit_) {
    if (places_.size() < static_cast<size_t>(count)) {
      places_.resize(static_cast<size_t>(count));
      steps_.resize(static_cast<size_t>(count));
    }
    found_ = joins_within_fn(table, items + from, count - from, places_.data(), steps_.data());
    for (int j = 0; j < found_; ++j) places_[static_cast<size_t>(j)] += from;
    clade_ = join_clade_words;
    table_ = table.words;
    items_ = items;
    count_ = count;
    limit_ = limit;
    next_ = 0;
  }
  while (next_ < found_ && (places_[static_cast<size_t>(next_)] < from || steps_[static_cast<size_t>(next_)] > limit))
    ++next_;
  join_within_bound = next_ < found_;
  if (!join_within_bound) return -1;
  join_result = join_bound - static_cast<double>(limit - steps_[static_cast<size_t>(next_)]);
  return places_[static_cast<size_t>(next_)];
}

int ww_join_list(WordTable targets, const int* items, int count) {
  return count_list_joins(targets, items, nullptr, count, word_weights);
}

int ew_join_union_list(WordTable targets, const int* first, const int* second, int count) {
  return count_list_joins(targets, first, second, count, nullptr);
}

int ww_join_union_list(WordTable targets, const int* first, const int* second, int count) {
  return count_list_joins(targets, first, second, count, word_weights);
}

int join_list_in_turn(WordTable targets, const int* items, int count) {
  join_within_bound = 0;
  for (int k = 0; k < count; ++k) {
    join_branch_words = table_words(targets, items[k]);
    join_fn();
    if (join_within_bound) return k;
  }
  return -1;
}

int join_union_list_in_turn(WordTable targets, const int* first, const int* second, int count) {
  join_within_bound = 0;
  for (int k = 0; k < count; ++k) {
    join_union_fn(join_clade_words, table_words(targets, first[k]), table_words(targets, second[k]));
    if (join_within_bound) return k;
  }
  return -1;
}

int next_union_within(int clade, const uint32_t* clade_words, const int* first, const int* second, int from,
                      int count) {
  const WordTable branches = branch_word_table();
  while (from < count) {
    join_clade_words = clade_words;
    const int k = join_union_list_fn(branches, first + from, second + from, count - from);
    if (k < 0) return -1;
    from += k;
    if (wide_char_count) wide_join_union_fn(clade, first[from], second[from]);
    if (join_within_bound) return from;
    ++from;
  }
  return -1;
}

void fw_join_cost() { weigh_join(join_clade_words, join_branch_words, nullptr); }

void fw_join_cost_union(const uint32_t* clade, const uint32_t* a, const uint32_t* b) { weigh_join(clade, a, b); }

void wide_join_cost(int clade, int target, int mode) { wide_join<false>(clade, target, target, mode); }

void wide_join_cost_union(int clade, int a, int b) { wide_join<true>(clade, a, b, 0); }

const uint32_t* cluster_union_words(int cluster) {
  if (!node_clusters || cluster < 0 || cluster >= cluster_count)
    err_printf("Ooops! sorry internal error: no node cluster %i", cluster);
  return node_clusters[cluster].uni;
}
