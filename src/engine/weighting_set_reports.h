// The reports of `xkimp &`: steps, scores, homoplasy, size, cost or
// concavity of the weighting sets, from the given trees scored anew.
#pragma once

void report_weighting_sets();
