// The comparisons of tcomp that are not built yet: each stops with a note
// that it is not available. Replace a hook with the real comparison when
// it is built, and delete this file when none is left.
#pragma once

// "(" (mode 0), "(!" (1), ")" (2), ")!" (3): triplet distances.
void tcomp_triplets(int mode);
// "@", "@!" (normalised by two pectinate trees): clustering information.
void tcomp_cluster_information(bool pectinate);
// The vertical bar: Observed Success of Resolution.
void tcomp_osr();
// "=" (variant 0, distortion), "==" (1, symmetric), "=!" (2, symmetric with
// the maxima of two pectinate trees).
void tcomp_mrp_coefficients(int variant);
// "!": PCR and leaf stability values.
void tcomp_pcr();
