// Implied likelihood: likelihood models in which the probability of no
// change p is the same on every branch of the tree, one p per character or
// one for all characters, with the likelihood of a character summed over
// all reconstructions (pruning) or taken on its single most parsimonious
// reconstruction. For k states a branch changes to a given other state with
// probability (1 - p)/(k - 1); the equivalent branch length of p is
// t = ln((k - 1)/k) - ln(p - 1/k). The root lies in the middle of the branch
// joining its two children: each root branch uses half a branch.
//
// Values are -ln L (positive, smaller is better). Per-character values are
// unweighted; the two common-p sums weight inside. Everything needs
// prepare_mk_model() (priors, the common state space) and a tree bound with
// implik_bind_tree().
#pragma once

// The character being scored and its probabilities.
struct ImpLikState {
  int character = -1;
  int k = 0;            // its state count (cur_states)
  double p = 1.0;       // probability of no change on a branch
  // Probability of a change to one given other state; -1 when the character
  // cannot be scored (all cells missing, or fewer than 2 states), -2 when it
  // shows no change on the tree.
  double change = 0.0;
  double half_p = 1.0, half_change = 0.0;  // the same for half a branch
  int steps = 0;        // parsimony steps on the tree
  int map[64] = {};     // slot of each state
};
inline ImpLikState implik_state;

// Binds a tree for the scores below: every taxon in it and every internal
// node with two children, else the error "Only binary, complete trees can
// be processed with " followed by what.
void implik_bind_tree(const int* tree, const char* what);

// The state space of character c: k and the slot of each state. common:
// the common space of all characters (global_states); otherwise a space per
// character when `gstatespace` is 0, compacted to the observed states under
// equal priors.
void implik_set_char(int c, bool common);

// t for the current p and k; 0 when k < 2 or the character was not scored.
double implik_branch_length();
void implik_half_probs();
// Fitch steps and the starting p = (B - s)/B of the current character
// (B = 2 ntax - 3); also writes the character's steps. set_leaves: fills
// the leaf vectors too.
void implik_count_steps(bool set_leaves);
// -ln L of the current character at the current p (all paths).
double implik_char_negloglik();
// -ln L at its best p (leaves implik_state.p there); branch_min and
// branch_max take in its branch length.
double implik_optimize_char(int c);
// -ln L on the single path, at p = (B - s)/B.
double simplik_char_negloglik(int c);
// The sums over the active characters at one common p: all paths (p by
// maximum likelihood) and single path (p from the mean steps). Both write
// each character's fit and set branch_min = branch_max = t of the common p.
double mplik_optimize();
double smplik_estimate();

// Complexes (k indexes complex_lik): -ln L at branch length t on every
// branch (half of it on each root branch), and at the best t, searched
// over p with two states relating p and t.
double implik_complex_negloglik(int x, double t);
double implik_optimize_complex(int x);
