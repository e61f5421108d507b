// Closest-name matching ("Did you mean"), the similarity of two names, the
// question whether two taxon names are one taxon, and the edit cost between
// two taxa's sequences.
#pragma once
#include <cstdint>
#include <string>

// Non-null while closest-name matching is switched on (by `help`): the work
// table of alloc_name_match_table, held in the arena under name_match_lock.
inline int* name_match_table = nullptr;
inline int name_match_lock = 0;
// Closest-name questions are asked only for text that comes from the
// interface while the matching table is built.
bool closest_names_on();

// The similarity from which a candidate is offered.
inline double name_match_threshold = 0.75;

// The question takes at most this many characters of the typed word.
inline constexpr int closest_name_max_chars = 25;

// Takes a table of n = max(a, b) + 1 rows of n cells (four ints each) from
// the low end of the arena and points name_match_table at it. The pointer it
// replaces is kept and put back by free_name_match_table, so a temporary
// table taken while matching is on leaves the locked one in place.
void alloc_name_match_table(int a, int b);
// Gives the newest table back (it must be the newest low-end allocation).
void free_name_match_table();

// Similarity in [0, 1] of s (up to end_s) and t (up to end_t), letters
// compared without regard to case; a null end means the text's end. The
// reference length is the shorter text's, or the longer's when threshold is
// negative; a positive threshold lets the alignment give up (result 0) as
// soon as no alignment can reach name_match_threshold. The alignment keeps
// two rows, never a whole matrix.
double name_similarity(const char* s, const char* t, const char* end_s, const char* end_t,
                       double threshold);
double name_similarity(const char* s, const char* t, double threshold);

// 1 = the candidate is accepted, 0 = rejected, -1 = stop asking (Cancel in a
// command that does not come from the interface). Cancel in an interface
// command stops the command with "Can't match <what> name!".
int confirm_closest_name(const char* word, const char* candidate, const char* what);

// 0 when the new name (its first length characters) is taken to be taxon t,
// 1 when it is a different taxon; similar names are asked about.
int ask_same_taxon(const char* name, int length, int taxon);
// The same question about two names given whole (the readers compare the
// names as written, which can be longer than a stored name).
int ask_same_taxon(const std::string& new_name, const std::string& old_name);

// Edit cost between the active cells of taxa a and b (DNA or protein only,
// gap cells left out): the least cost of an alignment with the substitution
// cost mismatch (0 when two cells share a state), gap opening and extension;
// with gaps_only, half the number of gap positions on the traced-back
// alignment. Costs must be 0 or more.
long long sequence_edit_cost(int a, int b, int gaps_only, long long mismatch, long long gap_open,
                             long long gap_extend);
// The same on two sequences of state sets.
long long state_sequence_edit_cost(const uint32_t* a, int na, const uint32_t* b, int nb,
                                   int gaps_only, long long mismatch, long long gap_open,
                                   long long gap_extend);
