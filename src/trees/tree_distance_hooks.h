// The comparisons of tcomp that are not built yet: each stops with a note
// that it is not available. Replace a hook with the real comparison when
// it is built, and delete this file when none is left.
#pragma once

// "!": PCR and leaf stability values.
void tcomp_pcr();
