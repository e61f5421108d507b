// Transformation costs of Sankoff characters: the settings, the command
// `costs` that defines, lists and saves them, the writers of cost lines, and
// the examination of a matrix (smallest cost, asymmetry and whether the costs
// are path lengths on a tree of unit steps). The cost matrix itself is the
// `cost_matrix` of each CharRecord (row = from-state, column = to-state).
#pragma once
#include <cstdint>
#include <functional>

struct CharRecord;

// Settings, kept across data sets. sankoff_allowed (whether cost matrices
// are allocated when data are read) lives with the data set.

// Relative fit differences of asymmetric Sankoff characters are computed
// exactly during TBR (`costs &` / `costs |`).
inline unsigned char exact_asym_rfd = 0;
// Cost lines are written in the ZEL format (`costs ]` / `costs [`).
inline unsigned char save_costs_zel = 0;
// Polymorphic terminals of Sankoff characters receive their intermediate
// states (`fillsank`; on at start).
inline unsigned char fill_sankoff = 1;
// Costs that are path lengths on a tree of unit steps are recognised and
// recoded as binary variables (`cstree +` / `cstree -`).
inline unsigned char cstree_recoding = 1;
// User costs between parts of sets of ambiguous homology (`costs >>`).
inline unsigned char part_costs_enabled = 0;

// A named table of costs, applied to characters by `smatrix`: 32 slots kept
// for the whole run, undefined at start.
struct StepMatrix {
  unsigned char defined = 0;  // a definition was read to its end
  char name[32] = "";         // at most 31 characters, no blanks
  int32_t costs[32][32] = {}; // [from][to]
};
inline StepMatrix step_matrices[32];

// Largest cost a definition may give: every cost fits 31 bits, so that the
// scorers can add costs in 64 bits without ever overflowing.
inline constexpr long long max_user_cost = 0x7fffffffLL;

// One cost definition "FROM SEP TO COST": the from- and to-states, the cost
// ("i" reads as 1000) and whether it holds in both directions ("/").
struct CostPair {
  uint32_t from = 0;
  uint32_t to = 0;
  int32_t cost = 0;
  bool both = false;
};
// Reads definitions up to the ";" (left unread), calling apply for each.
// With symbols_only a state is always a symbol of the data set (digits
// included, states up to 31) and "}" never stands for ">", as step matrices
// read them; otherwise a digit starts a state number below max_states.
void read_cost_pairs(bool symbols_only, const std::function<void(const CostPair&)>& apply);

// Handlers.
void cmd_costs();
void cmd_fillsank();

// 1 when the costs of the character are path lengths on a tree of unit
// steps, else 0; records costs_asymmetric and smallest_cost on the way.
int test_tree_costs(CharRecord& record);

// The cost line of character c in the program's own form ("cost N = ...;")
// or in the ZEL form ("cost [N ...;"), printing `number` as its number.
void write_char_costs(int c, int number);
void write_zel_costs(int c, int number);
// Consumes the mode character ('*': every character with its own number;
// '-': active characters only, numbered in order) and writes a cost line for
// every Sankoff character, in the form chosen by save_costs_zel. map, when
// given, names the character written at each position.
void write_all_costs(int mode, const int* map);
// The costs of every Sankoff character, one block of rows per character.
void list_costs();
// Drops what was built for the costs in force: the search packing and the
// optimisation data, and the minimum and maximum steps.
void costs_changed();
// The symbol that listings print for state s of character c (c -1: the
// symbols of numeric data, 0 to 9 and then A to V).
char cost_state_symbol(int c, int s);
