// The command handlers of this folder (each reads its own options); its
// registration puts them in the command table.
#pragma once

void cmd_agroup();
void cmd_blocks();
void cmd_ccode();
void cmd_ckeep();
void cmd_cnames();
void cmd_dmerge();
void cmd_export();
void cmd_keep();
void cmd_mrp();
void cmd_nstates();
void cmd_rcompl();
void cmd_riddup();
void cmd_save();
void cmd_shortread();
void cmd_taxcode();
void cmd_taxlabels();
void cmd_tgroup();
void cmd_tread();
void cmd_tsave();
void cmd_xgroup();
void cmd_xperm();
void cmd_xread();
void cmd_xwipe();
