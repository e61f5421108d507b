// What error recovery needs of the scoring of character complexes.
#pragma once
inline double complex_score_bound = -1.0;
inline int complex_lock = 0;
// Set while complex reconstructions are iterated.
inline int iterating_reconstructions = 0;
// Drops link rules added while complexes were being built.
void restore_rule_counts();
// Set around character-by-character scoring so that complexes give each
// member character its own steps.
inline int map_complex_members = 0;
// Recomputes whether links and inapplicable characters are in effect.
void update_link_status();
// Clears the scoring flag of every complex record.
void clear_complex_scored_flags();
