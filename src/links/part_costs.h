// User costs of transformations between parts of later part-types of sets
// of ambiguous homology ("costs >>").
#pragma once

// Reads a set name and triples of part, part and cost up to the end of the
// statement.
void read_part_costs();
// Prints the user costs of every set in costs syntax.
void write_part_costs();
// 1 when some set of complex k has a cost that is not the default 1 (with
// flag set, the user costs between later parts are not looked at).
int has_part_costs(int flag, int k);
