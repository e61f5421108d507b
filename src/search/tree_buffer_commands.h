// What the commands on the tree buffer share with the rest of the program.
#pragma once

// Reroots the flagged trees (null: every tree) so that the taxonomic
// outgroup is on one side of the root, and says how many it rerooted.
void reroot_taxonomic_outgroup(const signed char* flags);

// The stored trees back from the search numbering (nothing when they are
// not in it); outside sectors, rerooted on the taxonomic outgroup.
void unpack_stored_trees();

// Reroots the tag tree on node (nothing for the root) and moves every tag
// to the node that describes the same group afterwards.
void reroot_tag_tree(int node);

// The edit of the interactive tree view: with target the parent of node,
// removes the internal node (its children go to the parent, the nodes
// numbered above it move down by one with their labels); otherwise moves the
// clade of node onto the branch of target, reusing the node that its old
// parent leaves free (or a new last node when that parent keeps two or more
// children). Rebuilds the child lists. Returns 1 when the tree changed, 0
// for a terminal with its parent, a target in node's clade, or a move that
// changes nothing. A target that does not reach the root stops with "Node"
// target "does not belong to" root.
int edit_tree_node(int node, int target, int* tree);
