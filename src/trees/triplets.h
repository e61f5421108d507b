// Rooted triplets of a set of compared taxa over several trees: which of
// the three stands outside in each tree, the positional congruence (PCR:
// the share of a taxon's triplets that every tree resolves the same way)
// and the leaf stability index (the mean, over a taxon's triplets, of the
// difference between the most and the second most frequent resolution),
// and the table of triplets that reach a frequency, from which the PCR of
// any remaining subset of items follows without looking at the trees.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

enum TripletResolution : unsigned char { unresolved = 0, first_outside = 1, second_outside = 2, third_outside = 3 };

class TripletData {
 public:
  // items: the compared taxa, in increasing number; trees: parent vectors.
  TripletData(const std::vector<int>& items, const std::vector<const int*>& trees);
  int item_count() const { return items_; }
  int tree_count() const { return static_cast<int>(depths_.size()); }
  // The resolution of items i, j, m in tree k.
  TripletResolution resolve(int k, int i, int j, int m) const;
  // Per item: the PCR (with all trees resolving the triplet alike) and the
  // leaf stability index.
  std::vector<double> pcr() const;
  std::vector<double> lsi() const;
  // One bit per triplet i < j < m: some resolution is met in at least
  // required trees (required_trees of the frequency).
  void fill_table(int required);
  bool in_table(int i, int j, int m) const { return table_[index(i, j, m)]; }
  // The PCR of every item not pruned, from the table (m = items not pruned);
  // pruned items get -1.0, untouchable ones 1.0.
  std::vector<double> pcr_of_remaining(const std::vector<char>& pruned, const std::vector<char>& untouchable) const;

 private:
  size_t index(int i, int j, int m) const;
  int items_;
  // Per tree the depth of the common ancestor of every pair of items.
  std::vector<std::vector<int>> depths_;
  std::vector<bool> table_;
};

// Trees needed for a frequency F of e trees: e for 100, else trunc(F e / 100) + 1.
int required_trees(int frequency, int trees);
// Keeps the N lowest distinct values (below 1.0; every item tied at them
// stays) and sets every higher one to -1.0; negative values are skipped.
void hide_above_worst(std::vector<double>& values, int worst);
