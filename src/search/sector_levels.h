// Recursion levels of sectorial searches: while the user's instructions for
// a sector run, the sector's reduced data (its boundary nodes as terminals,
// one character per packed field) is the current data set of the program,
// with its own matrix, names, tree buffer, groups and search packing. Every
// value that a command run there can replace is saved on entering the level
// and put back on leaving it, also when an error unwinds through it.
#pragma once
#include <vector>

#include "interp/command_table.h"
#include "search/sector_data.h"

// Runs the stored instructions of the current level on the sector in force
// (the sector packing of `sector`, made by enter_sector_packing), one level
// deeper. `best` receives the best tree (sector numbering) that the
// instructions left; true when it differs from the sector's tree.
bool run_sector_instructions(const SectorProblem& sector, std::vector<int>& best);

// The commands that would change the structure of the data set stop inside
// levels ("Command %s is not valid within sectorial searches").
void check_sector_command(CommandHandler handler);

// The expression `bigntax`: the taxa of the whole data set minus one, inside
// the first level of a tracked search.
double bigntax_value();

