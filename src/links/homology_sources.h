// Where the reports of the trees read the characters of ambiguous homology:
// the links set these when they build such a complex; the character-mapping
// reports (trees/mapping_common.h) read through them, and treat every
// character as an ordinary one while they are unset.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The states of a terminal as the reconstruction of its complex reads them
// (the alignment's realized cells), `missing_mask` for a character the
// alignment leaves out, -1 for other characters and for internal nodes.
inline int64_t (*homology_terminal_states_source)(int c, int terminal, int parent) = nullptr;
// The homology text of a character of ambiguous homology at a node: "/("
// and the characters whose data it holds there ("=" for its own), or for a
// character of a later part the reference characters it is aligned with,
// then ")"; empty for other characters and when it holds only its own.
inline std::string (*homology_assignment_source)(int c, int node, int parent) = nullptr;
// Whether character c belongs to a recoded set of ambiguous homology.
inline bool (*homology_char_source)(int c) = nullptr;
// The homologizations of a character of ambiguous homology at a node, as
// (character of a later part, reference character it is aligned with)
// pairs, each once: for a later part's character its own, for a reference
// character those of the later parts' characters aligned with it.
inline std::vector<std::pair<int, int>> (*homology_pairs_source)(int c, int node, int parent) = nullptr;
