// The command handlers of this folder (each reads its own options); its
// registration puts them in the command table.
#pragma once

void cmd_alltrees();
void cmd_bbreak();
void cmd_best();
void cmd_chkmoves();
void cmd_condense();
void cmd_drift();
void cmd_hold();
void cmd_hybrid();
void cmd_ienum();
void cmd_mult();
void cmd_outgroup();
void cmd_pfijo();
void cmd_pruntax();
void cmd_qcollapse();
void cmd_randtrees();
void cmd_ratchet();
void cmd_rebuild();
void cmd_reroot();
void cmd_sectsch();
void cmd_sort();
void cmd_sprdiff();
void cmd_subopt();
void cmd_tchoose();
void cmd_tequal();
void cmd_tfuse();
void cmd_tnodes();
void cmd_tsize();
void cmd_tvault();
void cmd_xmult();
void cmd_unique();
