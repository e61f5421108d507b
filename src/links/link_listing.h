// Printers of the link tables and listings: character and state cells, the
// individual costs, and the vlinks command.
#pragma once
#include <vector>

// A cell of ten columns naming character c, after one blank.
void print_name_cell(int c);
// A state of character c in the narrow form of the tables.
void print_state_cell(int c, int s);
void list_individual_costs();
// The character's name when it has one, else its number.
void print_link_char(int c);
// "-" below 0, else the state's name or number, followed by a blank.
void print_link_state(int c, int s);
// Writes the rules as xlinks statements that read back to the same rules.
void write_links();
// 1 when every internal node of the tree has states that fit some legal
// combination of the complex (given by its members and combinations);
// offending nodes get the complex number in their labels.
int check_tree_complex(int k, const int* tree);
// "cstree !" [N] [x W]: the hierarchy of dependences of complex N (all
// complexes without N), names cut to W characters.
void show_complex_hierarchy();
// Draws a tree of characters on its side: parent, first_child and
// next_sister over the nodes (-1 for none), nodes below root are the
// terminals, node_char the character of each node, labels cut to width
// when it is above 0.
void print_complex_hierarchy(const std::vector<int>& parent, const std::vector<int>& first_child,
                             const std::vector<int>& next_sister, int root, const std::vector<int>& node_char,
                             int width);
