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
//   pause procedure rdir run save svtxt tplot tsave ttags tvault
//   timeout view window beep txtsize and every macro command (the macros
//   target adds those that touch no files).
// `shortread` opens one file a line: the session keeps a compact file of
// the data's trees, trees.ctf, in its folder. `lmdata` is no command: it
// replaces the data and trees with the landmark matrix below. New words go
// at the end, so that the corpus keeps its meaning.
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
    "shortread", "lmdata",
};

inline const char* const compact_file = "trees.ctf";

// Two-dimensional landmarks beside two numeric characters, with trees.
inline const char* const landmark_data =
    "xread 3 10\n"
    "&[num]\n"
    "t0 01\nt1 00\nt2 00\nt3 01\nt4 00\nt5 00\nt6 11\nt7 10\nt8 10\nt9 11\n"
    "&[landmark 2d]\n"
    "t0 2.34,6.17 4.83,6.01 6.85,-0.32 -0.24,7.94\n"
    "t1 1.00,4.66 3.20,5.77 6.67,-0.64 -0.17,6.60\n"
    "t2 0.92,4.90 3.95,4.92 6.27,-2.65 -0.67,4.40\n"
    "t3 -0.49,6.00 1.75,5.72 6.60,-2.97 -0.21,4.93\n"
    "t4 0.55,5.77 1.16,5.12 5.61,-3.01 -1.00,6.00\n"
    "t5 -1.32,4.68 0.20,3.02 7.52,-5.42 -1.28,5.48\n"
    "t6 0.34,2.69 1.28,2.29 7.36,-6.09 -0.64,4.34\n"
    "t7 0.26,3.05 3.12,-0.11 8.89,-5.14 -1.12,4.64\n"
    "t8 -0.21,4.69 3.33,-0.33 8.66,-5.34 -1.30,3.76\n"
    "t9 1.85,2.78 -0.28,-0.45 8.51,-4.97 -1.50,3.62\n"
    ";\n"
    "lmark threads 0;\n"
    "tread (t0 (t1 (t2 (t3 (t4 (t5 (t6 (t7 (t8 t9))))))))) * (t0 ((t1 t2) ((t3 t4) ((t5 t6) (t7 (t8 t9))))));\n";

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
