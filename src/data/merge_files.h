// `dmerge`: several data files combined into one data set. Each input file is
// read with the program's own readers; the combined matrix (one block per run
// of each file's characters) and the renumbered settings of all files are
// written as one command file, which becomes the next input. `dmerge *`
// fuses characters of the loaded data set that bear the same name, and
// `dmerge |` hands TPS landmark files to the TPS import.
#pragma once

void cmd_dmerge();
