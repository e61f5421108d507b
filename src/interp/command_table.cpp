// The command table. Its order is part of the command language: a typed word
// runs the first entry, in this order, whose keyword it begins, so "p" is
// `procedure`, "e" is `edit`, "ma" is `matchtax` and so on. Entry 0 is only
// chosen for ".run" files; entry 154 is the heading of the macro commands in
// the help listing and can never be typed (command words are letters only).
#include "interp/command_table.h"

#include <cstring>

CommandEntry command_table[command_table_entries + 1] = {
    {"run-file", cmd_run_file, 1, 0},  // 0
    {"absincl", cmd_absincl, 0, topic_input | topic_settings},  // 1
    {"agroup", cmd_agroup, 0, topic_input | topic_settings},  // 2
    {"alltrees", cmd_alltrees, 0, topic_various | topic_trees},  // 3
    {"ancstates", cmd_ancstates, 0, topic_settings | topic_characters},  // 4
    {"apo", cmd_apo, 1, topic_mapping | topic_diagnosis | topic_characters},  // 5
    {"bbreak", cmd_bbreak, 1, topic_searching},  // 6
    {"beep", cmd_beep, 0, topic_settings},  // 7
    {"best", cmd_best, 1, topic_diagnosis | topic_various | topic_trees},  // 8
    {"blength", cmd_blength, 1, topic_diagnosis | topic_compare | topic_trees},  // 9
    {"blocks", cmd_blocks, 0, topic_input | topic_settings},  // 10
    {"break", cmd_break, 0, topic_settings},  // 11
    {"bsupport", cmd_bsupport, 1, topic_searching | topic_diagnosis | topic_supports},  // 12
    {"ccode", cmd_ccode, 0, topic_settings | topic_characters | topic_weights},  // 13
    {"cdir", cmd_cdir, 0, topic_various},  // 14
    {"change", cmd_change, 1, topic_mapping | topic_diagnosis | topic_characters},  // 15
    {"chkmoves", cmd_chkmoves, 1, topic_diagnosis | topic_compare | topic_consensus | topic_trees},  // 16
    {"chomo", cmd_chomo, 1, topic_diagnosis | topic_characters},  // 17
    {"ckeep", cmd_ckeep, 0, topic_settings | topic_characters},  // 18
    {"cls", cmd_cls, 0, topic_output | topic_various},  // 19
    {"clbuffer", cmd_clbuffer, 0, topic_output | topic_various},  // 20
    {"cnames", cmd_cnames, 0, topic_input | topic_settings | topic_characters},  // 21
    {"collapse", cmd_collapse, 0, topic_searching | topic_compare | topic_settings},  // 22
    {"comcomp", cmd_comcomp, 1, topic_consensus | topic_trees},  // 23
    {"condense", cmd_condense, 1, topic_diagnosis | topic_compare | topic_various | topic_trees},  // 24
    {"constrain", cmd_constrain, 0, topic_searching | topic_various},  // 25
    {"costs", cmd_costs, 1, topic_input | topic_searching | topic_settings | topic_memory | topic_characters | topic_weights},  // 26
    {"cscores", cmd_cscores, 1, topic_diagnosis | topic_compare | topic_characters},  // 27
    {"cstree", cmd_cstree, 0, topic_input | topic_settings | topic_characters},  // 28
    {"dcomp", cmd_dcomp, 1, topic_input | topic_various},  // 29
    {"dmerge", cmd_dmerge, 1, topic_input | topic_various},  // 30
    {"drift", cmd_drift, 1, topic_searching},  // 31
    {"edit", cmd_edit, 1, topic_various | topic_trees},  // 32
    {"echo", cmd_echo, 0, topic_output | topic_various},  // 33
    {"export", cmd_export, 0, topic_output | topic_save | topic_various},  // 34
    {"exit", cmd_exit, 0, topic_various},  // 35
    {"fit", cmd_fit, 1, topic_diagnosis | topic_characters},  // 36
    {"fillsank", cmd_fillsank, 0, topic_input | topic_settings},  // 37
    {"force", cmd_force, 0, topic_input | topic_searching | topic_settings},  // 38
    {"freqdifs", cmd_freqdifs, 1, topic_compare | topic_consensus},  // 39
    {"hambaln", cmd_hambaln, 1, topic_settings},  // 40
    {"help", cmd_help, 0, 0},  // 41
    {"hold", cmd_hold, 0, topic_searching | topic_settings},  // 42
    {"hybrid", cmd_hybrid, 1, topic_searching | topic_various},  // 43
    {"ienum", cmd_ienum, 1, topic_searching},  // 44
    {"incltax", cmd_incltax, 0, topic_various},  // 45
    {"info", cmd_info, 0, topic_diagnosis | topic_various},  // 46
    {"log", cmd_log, 0, topic_output | topic_save},  // 47
    {"keep", cmd_keep, 0, topic_various | topic_trees},  // 48
    {"kleex", cmd_kleex, 1, topic_searching | topic_various},  // 49
    {"length", cmd_length, 1, topic_diagnosis | topic_compare},  // 50
    {"lik", cmd_lik, 1, topic_various},  // 51
    {"lmark", cmd_lmark, 1, topic_diagnosis | topic_settings},  // 52
    {"lmbox", cmd_lmbox, 0, topic_output | topic_diagnosis},  // 53
    {"lmrealign", cmd_lmrealign, 1, topic_input | topic_settings},  // 54
    {"lquote", cmd_lquote, 0, topic_output | topic_various},  // 55
    {"lset", cmd_lset, 0, topic_settings | topic_various},  // 56
    {"majority", cmd_majority, 1, topic_consensus | topic_supports},  // 57
    {"matchtax", cmd_matchtax, 1, topic_diagnosis | topic_various},  // 58
    {"map", cmd_map, 1, topic_mapping | topic_diagnosis | topic_characters},  // 59
    {"minmax", cmd_minmax, 0, topic_diagnosis | topic_various | topic_characters},  // 60
    {"mixtrees", cmd_mixtrees, 1, topic_consensus | topic_trees},  // 61
    {"mkmap", cmd_mkmap, 1, topic_diagnosis},  // 62
    {"mono", cmd_mono, 1, topic_diagnosis | topic_compare | topic_trees},  // 63
    {"mrp", cmd_mrp, 1, topic_various},  // 64
    {"mult", cmd_mult, 1, topic_searching},  // 65
    {"mxram", cmd_mxram, 0, topic_settings | topic_various | topic_memory},  // 66
    {"mxproc", cmd_mxproc, 0, topic_input | topic_settings | topic_various | topic_memory},  // 67
    {"naked", cmd_naked, 0, topic_output | topic_settings | topic_trees},  // 68
    {"nelsen", cmd_nelsen, 1, topic_consensus | topic_trees},  // 69
    {"nstates", cmd_nstates, 0, topic_input | topic_settings},  // 70
    {"outgroup", cmd_outgroup, 0, topic_input | topic_settings},  // 71
    {"procedure", cmd_procedure, 0, topic_input},  // 72
    {"pause", cmd_pause, 0, topic_various},  // 73
    {"pcrprune", cmd_pcrprune, 1, topic_compare | topic_consensus | topic_trees},  // 74
    {"pfijo", cmd_pfijo, 1, topic_searching},  // 75
    {"kimp", cmd_kimp, 0, topic_settings | topic_weights},  // 76
    {"pruncom", cmd_pruncom, 1, topic_compare | topic_consensus | topic_trees},  // 77
    {"prunmajor", cmd_prunmajor, 1, topic_compare | topic_consensus | topic_supports | topic_trees},  // 78
    {"prunnelsen", cmd_prunnelsen, 1, topic_compare | topic_consensus | topic_supports | topic_trees},  // 79
    {"pruntax", cmd_pruntax, 1, topic_various | topic_trees},  // 80
    {"prupdn", cmd_prupdn, 1, topic_compare | topic_consensus | topic_supports | topic_trees},  // 81
    {"qcollapse", cmd_qcollapse, 0, topic_searching | topic_settings},  // 82
    {"qnelsen", cmd_qnelsen, 1, topic_searching | topic_consensus},  // 83
    {"quote", cmd_quote, 0, topic_output | topic_various},  // 84
    {"quit", cmd_exit, 0, topic_various},  // 85
    {"randtrees", cmd_randtrees, 1, topic_various | topic_trees},  // 86
    {"ratchet", cmd_ratchet, 1, topic_searching},  // 87
    {"rcompl", cmd_rcompl, 1, topic_diagnosis},  // 88
    {"rdir", cmd_rdir, 0, topic_settings},  // 89
    {"rebuild", cmd_rebuild, 1, topic_searching},  // 90
    {"recons", cmd_recons, 1, topic_mapping | topic_diagnosis | topic_characters},  // 91
    {"report", cmd_report, 0, topic_settings},  // 92
    {"reroot", cmd_reroot, 1, topic_various | topic_trees},  // 93
    {"resample", cmd_resample, 0, topic_searching | topic_diagnosis | topic_supports},  // 94
    {"resols", cmd_resols, 1, topic_diagnosis | topic_compare | topic_consensus | topic_trees},  // 95
    {"rfreqs", cmd_rfreqs, 1, topic_diagnosis | topic_compare | topic_consensus | topic_supports | topic_trees},  // 96
    {"riddup", cmd_riddup, 1, topic_various},  // 97
    {"rseed", cmd_rseed, 0, topic_settings | topic_various},  // 98
    {"run", cmd_run, 0, topic_input | topic_scripts},  // 99
    {"save", cmd_save, 1, topic_save | topic_trees},  // 100
    {"screen", cmd_screen, 0, topic_output},  // 101
    {"scores", cmd_scores, 1, topic_diagnosis | topic_trees},  // 102
    {"sectsch", cmd_sectsch, 1, topic_searching},  // 103
    {"shortread", cmd_shortread, 1, topic_input | topic_trees},  // 104
    {"shpcomp", cmd_shpcomp, 1, topic_diagnosis | topic_various},  // 105
    {"silent", cmd_silent, 0, topic_output | topic_settings},  // 106
    {"slfwt", cmd_slfwt, 0, topic_searching | topic_settings | topic_various | topic_weights},  // 107
    {"smatrix", cmd_smatrix, 0, topic_input | topic_settings | topic_characters | topic_weights},  // 108
    {"sort", cmd_sort, 1, topic_diagnosis | topic_compare | topic_trees},  // 109
    {"sprdiff", cmd_sprdiff, 1, topic_diagnosis | topic_compare | topic_trees},  // 110
    {"subopt", cmd_subopt, 0, topic_searching | topic_settings},  // 111
    {"svtxt", cmd_svtxt, 1, topic_output | topic_save},  // 112
    {"tables", cmd_tables, 0, topic_output | topic_settings},  // 113
    {"taxcode", cmd_taxcode, 0, topic_settings},  // 114
    {"taxlabels", cmd_taxlabels, 0, topic_various},  // 115
    {"taxonomy", cmd_taxonomy, 1, topic_diagnosis | topic_compare | topic_trees},  // 116
    {"taxname", cmd_taxname, 0, topic_settings},  // 117
    {"tchoose", cmd_tchoose, 0, topic_various | topic_trees},  // 118
    {"tcomp", cmd_tcomp, 1, topic_compare | topic_consensus | topic_trees},  // 119
    {"tequal", cmd_tequal, 1, topic_diagnosis | topic_compare | topic_trees},  // 120
    {"tfuse", cmd_tfuse, 1, topic_searching},  // 121
    {"tgroup", cmd_tgroup, 0, topic_settings | topic_various | topic_trees},  // 122
    {"timeout", cmd_timeout, 0, topic_settings | topic_various},  // 123
    {"tnodes", cmd_tnodes, 1, topic_diagnosis | topic_trees},  // 124
    {"tplot", cmd_tplot, 1, topic_output | topic_save | topic_trees},  // 125
    {"tread", cmd_tread, 1, topic_input | topic_trees},  // 126
    {"tsave", cmd_tsave, 1, topic_output | topic_save | topic_trees},  // 127
    {"tshrink", cmd_tshrink, 0, topic_output | topic_settings | topic_memory},  // 128
    {"tsize", cmd_tsize, 1, topic_diagnosis | topic_trees},  // 129
    {"ttags", cmd_ttags, 0, topic_output | topic_various | topic_supports},  // 130
    {"tvault", cmd_tvault, 0, topic_input},  // 131
    {"txtsize", cmd_txtsize, 0, topic_output | topic_save | topic_memory},  // 132
    {"tzert", cmd_tzert, 0, topic_searching | topic_various | topic_trees},  // 133
    {"view", cmd_view, 0, topic_output},  // 134
    {"vlinks", cmd_vlinks, 1, topic_settings | topic_characters},  // 135
    {"vversion", cmd_vversion, 0, topic_various},  // 136
    {"warn", cmd_warn, 0, topic_settings},  // 137
    {"watch", cmd_watch, 0, topic_settings},  // 138
    {"wtlinks", cmd_wtlinks, 0, topic_settings},  // 139
    {"xcomp", cmd_xcomp, 1, topic_diagnosis | topic_compare | topic_various | topic_characters},  // 140
    {"xgroup", cmd_xgroup, 0, topic_settings | topic_various | topic_characters},  // 141
    {"xinact", cmd_xinact, 1, topic_settings | topic_characters},  // 142
    {"xlinks", cmd_xlinks, 0, topic_settings | topic_characters},  // 143
    {"xmult", cmd_xmult, 1, topic_searching},  // 144
    {"xperm", cmd_xperm, 1, topic_various | topic_characters},  // 145
    {"xkimp", cmd_xkimp, 0, topic_settings | topic_weights},  // 146
    {"xread", cmd_xread, 1, topic_input | topic_save},  // 147
    {"xwipe", cmd_xwipe, 0, topic_various},  // 148
    {"unique", cmd_unique, 1, topic_diagnosis | topic_compare},  // 149
    {"unshared", cmd_unshared, 0, topic_consensus | topic_settings},  // 150
    {"usminmax", cmd_usminmax, 0, topic_settings},  // 151
    {"window", cmd_window, 0, topic_output | topic_various},  // 152
    {"zzz", cmd_exit, 0, topic_various},  // 153
    {"\nMACROS:", cmd_macros_heading, 0, 0},  // 154
    {"bandb", cmd_bandb, 0, topic_scripts},  // 155
    {"barplot", cmd_barplot, 0, topic_scripts},  // 156
    {"combine", cmd_combine, 0, topic_scripts},  // 157
    {"continue", cmd_continue, 0, topic_scripts},  // 158
    {"copytree", cmd_copytree, 0, topic_scripts},  // 159
    {"chkbreak", cmd_chkbreak, 0, topic_scripts},  // 160
    {"cutbranch", cmd_cutbranch, 0, topic_scripts},  // 161
    {"else", cmd_else, 0, topic_scripts},  // 162
    {"end", cmd_end, 0, topic_scripts},  // 163
    {"endbranch", cmd_endbranch, 0, topic_scripts},  // 164
    {"endloop", cmd_endloop, 0, topic_scripts},  // 165
    {"endswap", cmd_endswap, 0, topic_scripts},  // 166
    {"errmsg", cmd_errmsg, 0, topic_scripts},  // 167
    {"forfiles", cmd_forfiles, 0, topic_scripts},  // 168
    {"getfname", cmd_getfname, 0, topic_scripts},  // 169
    {"goto", cmd_goto, 0, topic_scripts},  // 170
    {"hifile", cmd_hifile, 0, topic_scripts},  // 171
    {"if", cmd_if, 0, topic_scripts},  // 172
    {"iternucrecs", cmd_iternucrecs, 1, topic_scripts},  // 173
    {"iterrecs", cmd_iterrecs, 1, topic_scripts},  // 174
    {"killfiles", cmd_killfiles, 0, topic_scripts},  // 175
    {"label", cmd_label, 0, topic_scripts},  // 176
    {"loop", cmd_loop, 0, topic_scripts},  // 177
    {"macfloat", cmd_macfloat, 0, topic_scripts},  // 178
    {"macro", cmd_macro, 0, topic_scripts},  // 179
    {"macreport", cmd_macreport, 0, topic_scripts},  // 180
    {"macseed", cmd_macseed, 0, topic_scripts},  // 181
    {"maketable", cmd_maketable, 0, topic_scripts},  // 182
    {"opendlg", cmd_opendlg, 0, topic_scripts},  // 183
    {"private", cmd_private, 0, topic_scripts},  // 184
    {"progress", cmd_progress, 0, topic_scripts},  // 185
    {"recurse", cmd_recurse, 0, topic_scripts},  // 186
    {"resetswap", cmd_resetswap, 0, topic_scripts},  // 187
    {"resettime", cmd_resettime, 0, topic_scripts},  // 188
    {"return", cmd_return, 0, topic_scripts},  // 189
    {"safe", cmd_safe, 0, topic_scripts},  // 190
    {"set", cmd_set, 0, topic_scripts},  // 191
    {"setarray", cmd_setarray, 0, topic_scripts},  // 192
    {"setloop", cmd_setloop, 0, topic_scripts},  // 193
    {"sprit", cmd_sprit, 0, topic_scripts},  // 194
    {"tbrit", cmd_sprit, 0, topic_scripts},  // 195
    {"travtree", cmd_travtree, 1, topic_scripts},  // 196
    {"var", cmd_var, 0, topic_scripts},  // 197
    {"xend", cmd_end, 0, topic_scripts},  // 198
    {nullptr, nullptr, 0, 0},
};

void find_zzz_index() {
  for (int i = 1; command_table[i].keyword != nullptr; ++i) {
    if (std::strcmp(command_table[i].keyword, "zzz") == 0) {
      zzz_index = i - 1;
      return;
    }
  }
  zzz_index = 0;
}

int command_index_of(CommandHandler handler) {
  if (handler == nullptr) return -1;
  for (int i = 0; command_table[i].keyword != nullptr; ++i)
    if (command_table[i].handler == handler) return i;
  return -1;
}
