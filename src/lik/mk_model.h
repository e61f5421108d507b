// The shared state of the Mk-type likelihood code and its passes: the state
// space of each column, the prior state frequencies, the leaf vectors, the
// extra columns of the ascertainment (Mkv) correction, and per node the
// partial likelihoods below and above it and the length of its branch.
//
// Columns are the nchar characters followed by the extra columns of the
// correction (mode 1: column nchar, every terminal in state 0; mode 2: per
// included character one column per state s, every terminal in state s).
// Trees are tree vectors (root = node ntax); only binary trees are
// evaluated. A branch is named by its lower node. Partial vectors are
// rescaled whenever their largest entry gets small, with the logarithm of
// the factor kept per node and column, so that large trees do not underflow
// (results are unchanged where nothing underflows).
#pragma once
#include <cstdint>
#include <vector>

struct CharRecord;

struct MkModel {
  double global_states = 0;  // K: the common state space, or the largest state count
  int mkv_mode = 0;          // 0 none, 1 one extra column, 2 one per character and state
  int weight_total = 0;      // sum of the weights of the included characters
  int columns = 0;           // nchar + the extra columns
  int slots = 0;             // entries per partial vector (trunc(K))
  std::vector<int> char_states;      // state count of each column
  std::vector<unsigned char> included;  // per column: takes part in the likelihood
  std::vector<int> extra_first;      // per character: its first mode-2 column, -1 none
  std::vector<int> column_owner;     // per column: its character (nchar for the mode-1 column)
  std::vector<std::vector<double>> equal_weights;  // [k]: k entries of 1/k
  std::vector<double> state_priors;  // common priors (empirical)
  std::vector<std::vector<double>> char_priors;  // per character (individual or user)
  // Leaf vectors of every terminal: [(t x columns + col) x slots + i].
  std::vector<double> leaves;
};
inline MkModel mk_model;

// Per node slot: the branch length to the parent, the partial vectors below
// (down) and above (up) the node, and the logarithms of their scale factors.
struct MkTreeState {
  const int* tree = nullptr;
  int tree_number = 0;
  int node_count = 0;
  std::vector<double> branch_lengths;
  std::vector<double> down, up;
  std::vector<double> down_log_scale, up_log_scale;
  // Two children of each internal node (-1 none), the sister and parent of
  // every node in use, and the internal nodes parents first.
  std::vector<int> first, second, sister;
  std::vector<int> internal_top_down;
  std::vector<unsigned char> in_use;
};
inline MkTreeState mk_tree;

// Smallest and largest branch length of the last score (1e51 and 0 reset them).
inline double branch_min = 1e51;
inline double branch_max = 0.0;

// Continuous and landmark characters never take part in likelihoods.
bool lik_discrete(const CharRecord& r);
// The state count of a character (at least 1), raised to its user maximum
// state while user maxima are in force (usminmax).
int lik_state_count(int c);
// The union of the states of the cells that are not missing (0 when all
// are missing); while user maxima are in force every state below the
// character's user maximum counts as observed.
uint64_t lik_observed_states(int c);
// Observed states take the first slots in increasing order, the others the
// last slots (equal priors and a state space per character).
void compact_state_map(uint64_t observed, int K, int* map);

// Builds the model for the current data set and `lset` settings: state
// spaces, priors, leaf vectors and the ascertainment columns. Characters
// whose cells are all missing are left out (their records are not changed).
void prepare_mk_model();
// Binds a tree: checks that it is binary ("Can't evaluate polytomous
// trees ..."), links the children and sizes the per-node arrays. Branch
// lengths are left to the caller.
void bind_mk_tree(const int* tree, int tree_number);

// Gives back the partial and leaf vectors once a score is done; the branch
// lengths and the shape of the bound tree stay for the reports.
void release_mk_work();

// The passes. Lengths of 0 or less are taken as 1e-9.
void mk_down_node(int node);
void mk_up_root_children();
void mk_up_node(int node);
// The root's down step written into its up vectors (a scratch result while
// a branch of the root is changed).
void mk_down_root_up();
// ln L from the root's down vectors (writes each character's fit) and from
// its up vectors (writes nothing).
double mk_root_loglik();
double mk_root_loglik_up();
// -ln L evaluated across the branch of node (not the root nor its child).
double mk_branch_loglik(int node);
// Full evaluation: down pass, up pass, ln L at the root; returns -ln L
// (1e11 when some likelihood is 0).
double mk_evaluate_tree();

// The marginal shares of the slots of column col at internal node n (they
// sum to 1), after a full evaluation: what lies below each child, times
// what lies beyond the node's branch, times the prior. For a child of the
// root the rest of the tree is the sister's clade across the whole root
// branch (both halves).
std::vector<double> mk_node_marginals(int node, int col);

// Equal-prior probabilities of a branch of length t in a space of k states:
// no change, and a change to one given other state.
void mk_equal_probs(double t, int k, double* same, double* change);
