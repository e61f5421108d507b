// Printers of the link tables and listings: character and state cells, the
// individual costs, and the vlinks command.
#pragma once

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
