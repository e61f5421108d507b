// Tree tags exchanged with user variables (the "<", "[" and ">" forms of
// `ttags`).
#pragma once

// Writes cells first + j into the tags of nodes j below count: numbers in
// the macro number format, with codes the values -1 to -5 as "-", "Y",
// "N", " " and "X", with a character (not -1) as its state names.
// internal_only empties the terminals' tags and writes from the root on.
void copy_var_to_tags(int first, int count, int codes, int internal_only, int character);
// Reads the tags of nodes j below count back into cells first + j (an
// absent terminal gives -1).
void copy_tags_to_var(int first, int count, int codes);
