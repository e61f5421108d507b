// The outgroup: the taxon that stored and searched trees are rooted on (it
// cannot be deactivated while it is the outgroup).
#pragma once

// Taxon number of the current outgroup.
inline int outgroup = 0;
