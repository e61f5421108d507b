// The session of the commands and macros targets: the keywords a line of a
// commands input picks from by its first byte (make_corpus.py and
// show_commands.py read this list), and the data set with trees every input
// starts from.
//
// Left out of the list: commands that write or remove files, change the
// working folder or the run path, open or read other files, block or read
// the terminal, sleep, end the program, or change the whole process (the
// arena, the input stack):
//   cdir dmerge dcomp edit export exit quit zzz log lmbox mxproc mxram
//   pause procedure rdir run save shortread svtxt tplot tsave ttags tvault
//   timeout view window beep txtsize and every macro command (the macros
//   target adds those that touch no files).
#pragma once
#include <string>
#include <vector>

namespace fuzz {

inline const std::vector<std::string> command_keywords = {
    "absincl", "agroup", "alltrees", "ancstates", "apo", "bbreak", "best", "blength", "blocks",
    "bsupport", "ccode", "change", "chkmoves", "chomo", "ckeep", "clbuffer", "cls", "cnames",
    "collapse", "comcomp", "condense", "constrain", "costs", "cscores", "cstree", "drift",
    "echo", "fit", "fillsank", "force", "freqdifs", "hambaln", "help", "hold", "hybrid", "ienum",
    "incltax", "info", "keep", "kleex", "length", "lik", "lmark", "lmrealign", "lquote", "lset",
    "majority", "matchtax", "map", "minmax", "mixtrees", "mkmap", "mono", "mrp", "mult", "naked",
    "nelsen", "nstates", "outgroup", "pcrprune", "pfijo", "kimp", "pruncom", "prunmajor",
    "prunnelsen", "pruntax", "prupdn", "qcollapse", "qnelsen", "quote", "randtrees", "ratchet",
    "rcompl", "rebuild", "recons", "report", "reroot", "resample", "resols", "rfreqs", "riddup",
    "rseed", "screen", "scores", "sectsch", "shpcomp", "silent", "slfwt", "smatrix", "sort",
    "sprdiff", "subopt", "tables", "taxcode", "taxlabels", "taxonomy", "taxname", "tchoose",
    "tcomp", "tequal", "tfuse", "tgroup", "tnodes", "tread", "tshrink", "tsize", "tzert",
    "unique", "unshared", "usminmax", "vlinks", "vversion", "warn", "watch", "wtlinks", "xcomp",
    "xgroup", "xinact", "xlinks", "xmult", "xperm", "xkimp", "xread", "xwipe", "break",
};

inline const char* const command_data =
    "xread 'fuzz' 10 7\n"
    "Alpha   0011[01]0?100\n"
    "Beta    0101100-11\n"
    "Gamma   1100?01101\n"
    "Delta   1010110011\n"
    "Epsilon 0110001100\n"
    "Zeta    1001[12]11021\n"
    "Eta     0000001210\n"
    ";\n"
    "tread (Alpha (Beta (Gamma (Delta (Epsilon (Zeta Eta)))))) * (Alpha ((Beta Gamma) (Delta (Epsilon "
    "(Zeta Eta))))) * (Alpha Beta Gamma (Delta Epsilon) (Zeta Eta));\n";

}  // namespace fuzz
