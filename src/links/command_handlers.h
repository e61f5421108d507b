// The command handlers of this folder (each reads its own options); its
// registration puts them in the command table.
#pragma once

void cmd_hambaln();
void cmd_vlinks();
void cmd_wtlinks();
void cmd_xlinks();
