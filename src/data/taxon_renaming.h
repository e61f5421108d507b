// `taxname /`: renaming the taxa of a list, to one new name, to random names,
// to a blank, or to lower or upper case.
#pragma once

// Reads the "/" and the rest of the command and renames.
void rename_taxa();
