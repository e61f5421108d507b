// `rcompl`: DNA sequences entered in the opposite direction to the others,
// found block by block by comparing edit costs of pairs of taxa as they are
// and with one of them reverse-complemented. The matrix is not changed.
#pragma once

void cmd_rcompl();
// Edit cost of the sequences of taxa a and b over characters first to
// end - 1; a negative number stands for that taxon reverse-complemented.
// -1: a has no bases; -2: b has none; -3: the quick test (with quick) finds
// the two alike as they are; otherwise the cost less the difference of the
// two lengths.
int rcompl_edit_cost(int a, int b, int first, int end, int quick);
