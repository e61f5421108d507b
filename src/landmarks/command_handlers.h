// The command handlers of this folder (each reads its own options); its
// registration puts them in the command table.
#pragma once

void cmd_lmark();
void cmd_lmbox();
void cmd_lmrealign();
