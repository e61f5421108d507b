// The links statements: rules of dependence read from the command input and
// stored as LinkRule records, and the readers of characters, states and sets
// of ambiguous homology that the xlinks options share.
#pragma once
#include <cstdint>

// Set by "xlinks=" (after data are read): the statement is in comparison
// form.
inline int comparison_form = 0;

// A character named by number or by (a prefix of) its name.
int read_link_character();
// One state of character c, as a bit set.
uint32_t read_link_state(int c);
// A list of states of character c. `inapplicable` is set when the list
// named "-"; allow_both lets "-" stand together with states.
uint32_t read_link_states(int c, bool& inapplicable, bool allow_both);
// Whether names can be used in links (no name starts with an operator).
void check_link_names(int with_states);
// Whether the name of character c, or of state s of c, is read back by
// the readers above as that character or state (unique, usable as a word).
bool char_name_reads_back(int c);
bool state_name_reads_back(int c, int s);
// A links statement up to ";".
void read_link_definitions();
// The stored text's parentheses balance.
void check_condition_parens(const char* text);
// The number of a set of ambiguous homology named (by number or name)
// after `context`; with allow_part a ":" and a part adds the part's bit to
// the set's inapplicable parts.
int read_homology_set_name(const char* context, bool allow_part);
