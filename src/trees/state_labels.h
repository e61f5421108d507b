// Node texts of the mapping diagrams: the state set of one character at one
// node, by state names where the character has them.
#pragma once
#include <cstdint>
#include <string>

class NodeLabelTable;

// The label of the character's cell at the node: states_to_text for a
// character without state names (a missing terminal gets nothing); with
// names "[name or name]", or the names on lines of their own while
// multiline_labels is set.
std::string node_state_label(int node, int c);
// The name of the lowest state of the node's cell ("*" in front when star is
// set), slashes written as backslashes; "[?]" for a missing cell.
std::string node_state_name_label(int node, int c, bool star);
// Gives every node of the tree one state (root first, then down the tree,
// the cheapest from the parent's, drawn at random among equals) and its name
// label in labels; internal rows take the chosen state. Returns 1
// when some node had a choice.
int choose_named_states(int c, const int* tree, NodeLabelTable& labels);
// A character in a complex reads its cell's top bit as "inapplicable".
bool char_in_complex(int c);
uint32_t inapplicable_bit();
// A Sankoff character whose states were composed from the names of other
// characters (`smatrix &` without links gives it positive composite costs).
bool is_composite_char(int c);
