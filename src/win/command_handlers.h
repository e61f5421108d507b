// The command handlers of this folder (each reads its own options); its
// registration puts them in the command table.
#pragma once

void cmd_window();
void cmd_getfname();
void cmd_opendlg();
