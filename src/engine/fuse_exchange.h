// Exchange evaluation of tree fusing: the score a receiving tree W would
// have if the subtree of one of its groups were replaced by the subtree of
// the same group in a donor tree D, computed from values stored per node
// when both trees were last scored plus one down-pass along the path from
// the replaced node to the root; and the graft that carries an exchange out.
// Everything is in the search's packed numbering; trees are binary and hold
// every packed taxon.
#pragma once

// Scores the donor with its per-node stores (partial lengths, and under
// implied weighting the per-character steps inside each subtree; its
// down-pass sets are kept apart so that they survive), then the receiver
// with its own stores. The terminals below every node of each tree go to
// donor_counts and receiver_counts (packed_nodes entries each). Returns the
// receiver's score. The receiver's child arrays are left built.
double score_fuse_pair(int* donor, int* receiver, int* donor_counts, int* receiver_counts);

// The score the receiver W of the last score_fuse_pair would have with its
// subtree at node a replaced by the donor D's subtree at node b. Scoring
// modes whose stores the path evaluation cannot use build the exchanged
// tree and score it whole.
double fuse_exchange_score(int a, const int* W, int b, const int* D);

// Replaces in W the subtree of the group whose member terminal is x by D's
// subtree at b (donor_counts: terminals below each node of D). Terminals
// keep their numbers; the internal nodes are numbered breadth first from
// the root, the grafted part last; the root's entry holds the node count.
void graft_subtree(int b, const int* D, int* W, const int* donor_counts, int x);

// W with its subtree at a replaced by D's subtree at b, written into out
// (not W). Taxa absent from W (entry 0) stay absent; the internal nodes are
// numbered breadth first from the root, the grafted part last, and the
// root's entry receives the node count.
void graft_clade(int a, int b, const int* D, const int* W, int* out);

// True when exchanges are priced by the path evaluation (false: each is
// scored whole, as under Sankoff or continuous characters).
bool fuse_exchange_incremental();
