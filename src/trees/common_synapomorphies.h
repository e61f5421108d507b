// Reports that summarise several trees on their strict consensus: the
// synapomorphies common to all the trees (`apo [`, `apo ]`, `apo >`, `apo -`
// with one of them) and the union over the trees of the states at each
// consensus node (`map [`). Each reads the rest of the command.
#pragma once

void list_common_synapomorphies();
// Mode 1: numbers of the characters; 2: numbers and names on lines of their
// own; 3: numbers, names and the states at both ends.
void draw_common_synapomorphies(int mode);
void list_superset_mapping();
void draw_superset_mapping();
