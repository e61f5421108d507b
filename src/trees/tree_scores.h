// The score reports of the trees in the buffer: `scores` (one value per
// tree), `length` and `fit` (scores with implied weighting forced off or on
// for the one command) and `cscores` (per tree, the score of every selected
// character). Every value goes through the table printers.
#pragma once

// The user array that `scores :` names for the table printers' copies (-1
// for none).
inline int scores_input_array = -1;

void cmd_scores();
void cmd_length();
void cmd_fit();
void cmd_cscores();
