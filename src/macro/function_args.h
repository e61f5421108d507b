// The argument readers and range checks that the expression functions of
// data sets, characters, trees and groups share: bracketed trees, nodes and
// characters, groups and blocks given by number or by name, and the
// refusals with their fixed texts.
#pragma once

[[noreturn]] void err_no_such_node();
[[noreturn]] void err_only_trees();
[[noreturn]] void err_char_number_required();
[[noreturn]] void err_taxon_number_required();

// Tree t must be in memory (0 to ntrees - 1), else "Only N trees in memory".
void require_tree_in_memory(int t);
// Node n must lie below tree t's node count and be present in it.
void require_present_node(int t, int n);
// "[" tree; "[" tree node; "[" tree node node; "[" character. The closing
// bracket is left to the caller.
int read_tree_arg();
int read_tree_node_args(int& node);
int read_tree_node_node_args(int& node1, int& node2);
int read_char_arg();
// A group by number (unchecked) or by name, after "["; kind is 'a' (taxa),
// 't' (trees), 'x' (characters) or 'h' (hosts). The "]" is left.
int read_group_arg(char kind);
// A data block by number or by name.
int read_block_arg();
// The value of a list-making function: the first cell of the target,
// truncated toward zero.
double list_result_value();
