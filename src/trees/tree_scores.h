// The score reports of the trees in the buffer: `scores` (one value per
// tree), `length` and `fit` (scores with implied weighting forced off or on
// for the one command) and `cscores` (per tree, the score of every selected
// character). Every value goes through the table printers.
#pragma once
#include "interp/run_state.h"
#include "data/weighting_state.h"
#include "engine/optimisation.h"
#include "interp/arena.h"
#include "interp/settings.h"

// Restores the weighting switches that length and fit change for the one
// command. What the scoring set-up keeps under its lock was built for one
// mode, so it is given back on the way in and on the way out.
struct WeightingSwitches {
  unsigned char kimp = kimp_on, xkimp = xkimp_on;
  WeightingSwitches() { ram_unlock_if_held(&opt_lock); }
  ~WeightingSwitches() {
    kimp_on = kimp;
    xkimp_on = xkimp;
    ram_unlock_if_held(&opt_lock);
  }
  WeightingSwitches(const WeightingSwitches&) = delete;
  WeightingSwitches& operator=(const WeightingSwitches&) = delete;
};

// The user array that `scores :` names for the table printers' copies (-1
// for none).
inline int scores_input_array = -1;
// Reads the array reference of `scores :`; the macro language fills it in.
inline int (*table_input_array_reader)() = nullptr;

void cmd_scores();
void cmd_length();
void cmd_fit();
void cmd_cscores();
