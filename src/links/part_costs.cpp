// User costs between parts of sets of ambiguous homology: read by name,
// written back in costs syntax, and the test of whether a complex carries
// any cost between parts that is not 1.
#include "links/part_costs.h"

#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "links/complexes.h"
#include "links/homology_sets.h"

namespace {

// A word up to a blank or ";" (empty when none is left).
std::string read_part_word() {
  std::string word;
  if (peek_nonblank() == ';') return word;
  for (int ch = input_getc(); ch > ' ' && ch != ';'; ch = input_getc()) {
    if (word.size() < 63) word.push_back(static_cast<char>(ch));
  }
  input_ungetc();
  return word;
}

// The sets in use, each once, in the order their characters come.
std::vector<int> sets_in_character_order() {
  std::vector<int> order;
  std::vector<char> seen(homology_sets.size(), 0);
  for (int c = 0; c < nchar; ++c) {
    const int s = homology_set_of(c);
    if (s < 0 || seen[static_cast<size_t>(s)]) continue;
    seen[static_cast<size_t>(s)] = 1;
    order.push_back(s);
  }
  return order;
}

struct PartRef {
  int type = -1, part = -1;
};

PartRef find_part(const HomologySet& set, const std::string& name) {
  for (int t = 0; t < set.ntypes; ++t)
    for (int p = 0; p < set.nparts[static_cast<size_t>(t)]; ++p)
      if (set.part_names[static_cast<size_t>(t)][static_cast<size_t>(p)] == name) return {t, p};
  err_printf("There is no part called \"%s\" in set %s", name.c_str(), set.name.c_str());
}

PartRef read_part(const HomologySet& set) {
  const std::string name = read_part_word();
  if (name.empty()) err_abort("Expected a name of a part");
  const PartRef ref = find_part(set, name);
  if (ref.type == 0)
    err_printf("The part called \"%s\" in set %s is a reference part\nRemember that costs cannot be defined between reference parts!",
               name.c_str(), set.name.c_str());
  return ref;
}

}  // namespace

void read_part_costs() {
  if (data_loaded()) partition_complexes();
  if (!data_loaded() || !homology_sets_in_effect)
    err_abort("Cannot read transformation costs between parts \nof ambiguous homology unless you have read data AND\ndefined groups of characters of ambiguous homology!");
  if (!allow_part_costs)
    err_abort("User-costs for transformations between parts have not been enabled!\nYou can enable them prior to reading the data, with \"costs>>;\"");
  attach_active_homology_sets();
  const std::string set_name = read_part_word();
  if (set_name.empty()) return;
  HomologySet* set = nullptr;
  for (int s : sets_in_character_order())
    if (homology_sets[static_cast<size_t>(s)].name == set_name) {
      set = &homology_sets[static_cast<size_t>(s)];
      break;
    }
  if (!set) err_abort("Must give name of a group of characters with ambiguous homology");
  out_printf("Reading user-transformation costs between parts of %s\n", set->name.c_str());
  release_prepared_data();
  while (peek_nonblank() != ';' && peek_nonblank() > 0) {
    const PartRef from = read_part(*set);
    const PartRef to = read_part(*set);
    if (from.type == to.type && from.part == to.part) err_abort("Cannot define cost of transformation to itself!");
    if (!is_digit(peek_nonblank())) err_abort("Cost expected after name of two parts");
    const long long cost = read_int();
    set->user_part_costs[{from.type, from.part, to.type, to.part}] = static_cast<int>(cost > 1000000 ? 1000000 : cost);
  }
}

namespace {

// Whether an arising or homologizing cost of the set is given and is not 1.
bool set_has_part_costs(const HomologySet& set) {
  for (int t = 0; t < set.ntypes; ++t)
    for (int p = 0; p < set.nparts[static_cast<size_t>(t)]; ++p) {
      if (t == 0) {
        const int arising = set.arising_costs[0][static_cast<size_t>(p)];
        if (arising >= 0 && arising != 1) return true;
        continue;
      }
      for (int cost : set.homologizing_costs[static_cast<size_t>(t)][static_cast<size_t>(p)])
        if (cost >= 0 && cost != 1) return true;
    }
  return false;
}

}  // namespace

void write_part_costs() {
  if (data_loaded()) partition_complexes();
  if (!homology_sets_in_effect || !allow_part_costs) return;
  attach_active_homology_sets();
  for (int s : sets_in_character_order()) {
    const HomologySet& set = homology_sets[static_cast<size_t>(s)];
    // A given cost replaces the markers' own cost of the change; that is 1,
    // and a cost of 1 says nothing, only while the set's arising and
    // homologizing costs are all 1. Otherwise a 1 is written too, so that
    // the data read back score the same.
    const bool unit_cost_is_default = !set_has_part_costs(set);
    auto written = [&](int cost) { return cost >= 0 && (cost != 1 || !unit_cost_is_default); };
    bool any = false;
    for (const auto& [key, cost] : set.user_part_costs)
      if (written(cost)) any = true;
    if (!any) continue;
    out_printf("cost >> %s \n", set.name.c_str());
    for (const auto& [key, cost] : set.user_part_costs) {
      if (!written(cost)) continue;
      out_printf("   %s %s %i\n", set.part_names[static_cast<size_t>(key[0])][static_cast<size_t>(key[1])].c_str(),
                 set.part_names[static_cast<size_t>(key[2])][static_cast<size_t>(key[3])].c_str(), cost);
    }
    out_string(";\n");
  }
  out_flush();
}

int has_part_costs(int flag, int k) {
  if (k < 0 || k >= ncomplexes) return 0;
  for (int c : complexes[static_cast<size_t>(k)].members) {
    const int s = homology_set_of(c);
    if (s < 0) continue;
    const HomologySet& set = homology_sets[static_cast<size_t>(s)];
    if (set_has_part_costs(set)) return 1;
    if (!flag && allow_part_costs)
      for (const auto& [key, cost] : set.user_part_costs)
        if (cost >= 0 && cost != 1) return 1;
  }
  return 0;
}
