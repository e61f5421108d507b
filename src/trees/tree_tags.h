// Tree tags: a text per node of one target tree (the tag tree), filled by
// `ttags`, from user variables, or from the node texts of the trees other
// commands print while the tags are connected; and the groups of `tshrink`.
// The store and its settings are data/tree_tag_store.h; here are the
// commands and the printing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// While the tags are connected, gathers the node texts of a tree about to be
// printed (with its title) into the tags and returns 1: the tree is not
// drawn. Returns 0 at once when they are not connected.
int copy_legends_to_tags(const int* tree, const char* title);
// Prints the tag tree with its texts ("No messages to show" without tags).
void show_tag_messages();
// Writes the group below node of the tag tree as "(0 1 (2 3 ))".
void write_tag_subtree(int node);

// Writes the defined groups as a `tshrink` command that defines them again.
void report_tshrink();
