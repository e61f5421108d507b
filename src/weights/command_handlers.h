// The command handlers of this folder (each reads its own options); its
// registration puts them in the command table.
#pragma once

void cmd_ancstates();
void cmd_costs();
void cmd_cstree();
void cmd_fillsank();
void cmd_kimp();
void cmd_slfwt();
void cmd_smatrix();
void cmd_xkimp();
void cmd_usminmax();
