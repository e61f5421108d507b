// The node-cluster insertion cost: from the unions and intersections of a
// clade side and a target cluster, the steps every pair must have, and the
// lists of the words that are still undecided.
#include <algorithm>
#include <bit>
#include <vector>

#include "data/search_settings.h"
#include "engine/move_counting.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/node_clusters.h"

namespace {

struct ListStore {
  std::vector<int> screen, full;
  std::vector<uint32_t> screen_mask, full_mask;
  std::vector<ScratchPair> table;
  std::vector<int> scratch_words;
  std::vector<uint32_t> scratch_masks;
};
ListStore lists;

template <int Kind>
inline uint32_t undecided_fields(uint32_t e, uint32_t n) {
  // Field marks sit on bit 0 of 2-bit fields and on the top bit of wider
  // ones: the fields neither certain to step nor certain not to.
  constexpr uint32_t all = Kind == 0 ? 0x55555555u : Kind == 1 ? 0x88888888u : 0x80808080u;
  return all & ~(e | n);
}

}  // namespace

void alloc_move_lists() {
  const size_t n = static_cast<size_t>(set_words + count_16bit + 1);
  const size_t m = static_cast<size_t>(std::max(end_8bit_words, 1));
  lists.screen.assign(n, 0);
  lists.full.assign(n, 0);
  lists.screen_mask.assign(m, 0);
  lists.full_mask.assign(m, 0);
  screen_words = lists.screen.data();
  full_words = lists.full.data();
  screen_masks = lists.screen_mask.data();
  full_masks = lists.full_mask.data();
  alloc_cluster_scratch();
}

void alloc_cluster_scratch() {
  const size_t m = static_cast<size_t>(std::max(end_8bit_words, 1));
  lists.table.assign(17, ScratchPair{});
  lists.scratch_words.assign(17 * m, 0);
  lists.scratch_masks.assign(17 * m, 0);
  for (size_t u = 0; u < 17; ++u) {
    lists.table[u].words = lists.scratch_words.data() + u * m;
    lists.table[u].masks = lists.scratch_masks.data() + u * m;
  }
  cluster_scratch = lists.table.data();
}

void set_cluster_scratch(ScratchPair* table) { cluster_scratch = table; }
ScratchPair* get_cluster_scratch() { return cluster_scratch; }

void prepare_cluster_join(int clade, int target, int clade_is_cluster) {
  const ClusterRecord& t = node_clusters[target];
  const uint32_t* cu;
  const uint32_t* ci;
  const unsigned char* cue;
  const unsigned char* cie;
  if (clade_is_cluster) {
    const ClusterRecord& c = node_clusters[clade];
    cu = c.uni;
    ci = c.inter;
    cue = c.uni_exact;
    cie = c.inter_exact;
  } else {
    // A node as the joins see it: from its branch while a swapper runs,
    // else through its own down-pass sets.
    cu = ci = swapping_flag ? node_sets[clade].branch : node_sets[clade].down;
    cue = t.uni_exact;
    cie = t.inter_exact;
  }
  screen_base = 0;
  if (inters_sorted)
    for (int u = 0; u < 17; ++u) cluster_scratch[u].fill = 0;
  int ns = 0, nf = 0;
  auto word = [&](int i, auto kind_tag) {
    constexpr int Kind = decltype(kind_tag)::value;
    const uint32_t e = empty_field_marks<Kind>(cu[i] & t.uni[i]);
    const uint32_t n = filled_field_marks<Kind>(ci[i] & t.inter[i]);
    screen_base += std::popcount(e);
    const uint32_t mask = spread_field_marks<Kind>(e);
    const uint32_t open = undecided_fields<Kind>(e, n);
    if (open) {
      full_words[nf] = i;
      full_masks[nf++] = mask;
      if (inters_sorted) {
        ScratchPair& sp = cluster_scratch[std::popcount(open)];
        sp.words[sp.fill] = i;
        sp.masks[sp.fill++] = mask;
      } else {
        screen_words[ns] = i;
        screen_masks[ns++] = mask;
      }
    } else if ((n && (!t.inter_exact[i] || !cie[i])) || (e && (!t.uni_exact[i] || !cue[i]))) {
      full_words[nf] = i;
      full_masks[nf++] = mask;
    }
  };
  for (int i = 0; i < end_2bit_words; ++i) word(i, std::integral_constant<int, 0>{});
  full_end2 = nf;
  screen_end2 = ns;
  for (int i = end_2bit_words; i < end_4bit_words; ++i) word(i, std::integral_constant<int, 1>{});
  full_end4 = nf;
  screen_end4 = ns;
  for (int i = end_4bit_words; i < end_8bit_words; ++i) word(i, std::integral_constant<int, 2>{});
  full_base = screen_base;
  full_end8 = nf;
  if (inters_sorted)
    for (int u = 16; u >= 0; --u)
      for (int k = 0; k < cluster_scratch[u].fill; ++k) {
        screen_words[ns] = cluster_scratch[u].words[k];
        screen_masks[ns++] = cluster_scratch[u].masks[k];
      }
  screen_end8 = ns;
  screen_n16 = screen_n32 = full_n16 = full_n32 = 0;
  if (!wide_char_count) return;
  // Wide characters: their numbers after the packed entries.
  auto wide = [&](int count, int first_word, bool sixteen, int& sn, int& fn) {
    // Both lists are written after their packed entries; the full list's
    // characters come first in the scratch order below, then are moved.
    for (int c = 0; c < count; ++c) {
      const int w = first_word + (sixteen ? c / 2 : c);
      auto get = [&](const uint32_t* words) {
        return sixteen ? (words[first_word + c / 2] >> ((c & 1) * 16)) & 0xFFFFu : words[first_word + c];
      };
      const bool di = (get(ci) & get(t.inter)) == 0;
      const bool du = (get(cu) & get(t.uni)) == 0;
      if (di && !du) {
        screen_words[ns + sn++] = c;
        full_words[nf + fn++] = c;
        continue;
      }
      if (du) ++screen_base;
      const bool exact_i = t.inter_exact[w] && cie[w];
      const bool exact_u = t.uni_exact[w] && cue[w];
      if ((!di && exact_i) || (du && exact_u)) {
        if (du) ++full_base;
      } else {
        full_words[nf + fn++] = c;
      }
    }
  };
  int sn = 0, fn = 0;
  if (count_16bit) wide(count_16bit, end_8bit_words, true, sn, fn);
  screen_n16 = sn;
  full_n16 = fn;
  ns += sn;
  nf += fn;
  sn = fn = 0;
  if (count_32bit) wide(count_32bit, end_16bit_words, false, sn, fn);
  screen_n32 = sn;
  full_n32 = fn;
}
