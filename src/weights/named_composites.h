// Composite characters built from character names: a superordinate
// character ("sup_" key, states absent/present) and its subordinates
// ("sub_" key...) become one Sankoff character whose states are "absent"
// and every combination of the subordinates' states (`smatrix &`), and are
// set back to their two-state form (`smatrix |`).
#pragma once

// `smatrix &` and its options ("+", "-", "<"), read from the input.
void convert_named_complexes();
// The links form of "smatrix &": every "sub_" character depends on the
// "sup_" character whose key its name continues.
void build_named_links();
// `smatrix |`.
void restore_named_complexes();
