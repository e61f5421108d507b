// What error recovery needs of the scoring of character complexes.
#pragma once
inline double complex_score_bound = -1.0;
inline int complex_lock = 0;
// Set while complex reconstructions are iterated.
inline int iterating_reconstructions = 0;
// Drops link rules added while complexes were being built.
void restore_rule_counts();
