/*
 * Makes cut names unique in two passes: the first gathers the uncut names of all taxa, and the
 * second walks the taxa in order, so the first bearer of a cut name keeps it.
 */
#include "data/cut_names.h"

#include <cstring>
#include <string>
#include <unordered_set>

#include "interp/data_sizes.h"
#include "interp/errors.h"
#include "interp/settings.h"

void make_cut_names_unique() {
  const size_t limit = static_cast<size_t>(name_length - 1);
  std::unordered_set<std::string> taken;
  // Names shorter than the cut were given so; two alike among them are the
  // file's own choice and stay.
  for (int t = 0; t < ntax; ++t)
    if (std::strlen(taxon_names[t]) < limit) taken.insert(taxon_names[t]);
  std::string renamed;
  for (int t = 0; t < ntax; ++t) {
    const std::string name = taxon_names[t];
    if (name.size() < limit) continue;
    if (taken.insert(name).second) continue;
    std::string unique;
    for (int k = 2;; ++k) {
      std::string suffix(1, '_');
      suffix += std::to_string(k);
      // With name_length 32 the limit is 31, so "_2" leaves 29 letters of the name and "_10"
      // leaves 28; the result still fits with its terminator.
      unique = name.substr(0, limit > suffix.size() ? limit - suffix.size() : 0);
      unique += suffix;
      // A candidate that is already taken moves on to the next number.
      if (taken.insert(unique).second) break;
    }
    std::memcpy(taxon_names[t], unique.c_str(), unique.size() + 1);
    renamed += "\n      taxon " + std::to_string(t) + ": " + unique;
  }
  if (!renamed.empty())
    warn_user("Taxon names cut to", std::to_string(limit), "letters were alike; renamed:", renamed, "\n");
}
