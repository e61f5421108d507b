// Where the reports of the trees read the characters of ambiguous homology:
// the links set these when they build such a complex; the character-mapping
// reports (trees/mapping_common.h) read through them. Until then each
// gives the answer for an ordinary character.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The states of a terminal as the reconstruction of its complex reads them
// (the alignment's realized cells), `missing_mask` for a character the
// alignment leaves out, -1 for other characters and for internal nodes.
inline int64_t (*homology_terminal_states_source)(int c, int terminal, int parent) = [](int, int, int) {
  return int64_t{-1};
};
// The homology text of a character of ambiguous homology at a node: "/("
// and the characters whose data it holds there ("=" for its own), or for a
// character of a later part the reference characters it is aligned with,
// then ")"; empty for other characters and when it holds only its own.
inline std::string (*homology_assignment_source)(int c, int node, int parent) = [](int, int, int) {
  return std::string();
};
// Whether character c belongs to a recoded set of ambiguous homology.
inline bool (*homology_char_source)(int c) = [](int) { return false; };
// The homologizations of a character of ambiguous homology at a node, as
// (character of a later part, reference character it is aligned with)
// pairs, each once: for a later part's character its own, for a reference
// character those of the later parts' characters aligned with it.
inline std::vector<std::pair<int, int>> (*homology_pairs_source)(int c, int node, int parent) = [](int, int, int) {
  return std::vector<std::pair<int, int>>();
};
