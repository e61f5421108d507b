#include "macro/expression_functions.h"

#include <cmath>
#include <cstring>

#include "data/dataset.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "macro/array_interface.h"
#include "macro/macro_language.h"
#include "macro/macro_settings.h"
#include "macro/user_vars.h"

namespace {

// The names of the expression functions (the names of their help table).
const char* const function_names[] = {
    "absincl", "accepted", "allvars", "argnumber", "anc", "bbfull", "bbtax", "biginsect", "bignotsect",
    "blockend", "blocklist", "blockstart", "bigntax", "bittype", "break", "bremlist", "charalngps",
    "charalnlevs", "charalnparts", "charalnto", "charalnreal", "charalntypes", "charsingp", "chartonuc",
    "clusdist", "collapse", "combin", "comnod", "cost", "contscale", "contmins", "contmaxs", "cpus",
    "curisdir", "cutswap", "cygwin", "dcomp", "distnode", "downlist", "deslist", "discoeff", "editcost",
    "eqgroup", "eqstring", "eqtrees", "exp", "exstatus", "fit", "firstdes", "fixlik", "fixwags", "flipd",
    "freevars", "freqlist", "freqdlist", "gcomp", "getarep", "getrandom", "getresponse", "gfreq", "grandscore",
    "grouplist", "grpdist", "grptogrp", "gtk", "havetgp", "homo", "hifchar", "hifeof", "hifline", "hifnumber",
    "hifspy", "hifstring", "hiftext", "implik", "impwtlist", "intpol", "invault", "isact", "isactax", "isadd",
    "issank", "isanc", "iscateg", "iscont", "isdefd", "isdup", "isfile", "isinagroup", "isinfo", "isinnuc",
    "isinstring", "isintree", "isintgroup", "isinxgroup", "islmark", "ismono", "lastsibyl", "lastsupp",
    "length", "lenstring", "listsize", "log", "lik", "linux", "kval", "lmdims", "lmerror", "lmfactor",
    "lmmaxdist", "lmnchar", "lmnpoints", "lmscore", "lmwt", "lmxcell", "lmxcoord", "macseed", "matexp",
    "matchtax", "maxcfork", "maxis", "maxstate", "maxsteps", "maxtgroups", "maxtrans", "maxtrees", "maxval",
    "maxvars", "meanval", "minis", "minsteps", "mintrans", "minval", "missing", "mklik", "mplik", "mono",
    "nblocks", "nchar", "ncharaln", "neper", "nnodes", "nnucs", "nodfork", "nodtosect", "nstates", "ntax",
    "ntrees", "nuccost", "nuchascomb", "nucmaxstate", "nucmember", "nucsmatrix", "nucsize", "nucsonlist",
    "nuctostate", "numbits", "numclads", "numcategs", "numdes", "numhits", "nummissing", "osr", "outgroup",
    "percswap", "kimp", "power", "protmode", "randomlist", "rearrangs", "recsteps", "regalfa", "regbeta",
    "regr", "report", "repspoly", "rfdist", "root", "rseed", "rsubopt", "score", "seclevel", "seqstart",
    "seqend", "simgroup", "simplik", "sister", "slerrmarg", "smplik", "softhomo", "softlength", "softscore",
    "softfit", "sortlist", "spearman", "splitgroup", "sprdiff", "sprsim", "states", "statediff", "stddev",
    "stringend", "stringsim", "subopt", "sumval", "supplist", "symcoeff", "taxinblock", "taxingp", "tcount",
    "thismove", "time", "tnodes", "treesingp", "tripdist", "tsize", "ttaghei", "ttags", "ttagwid", "uplist",
    "usdram", "varsize", "vtrees", "weight", "whomo", "windows", "withonly", "withsome",
};

// length[T]: the length of tree T.
double tree_length_function() {
  int t = read_bracketed_int();
  expect_close_bracket();
  if (t < 0 || t >= ntrees) err_abort("Only", int_text(ntrees), "trees in memory");
  if (kimp_on) err_abort("Sorry, scores under implied weighting are not available in expressions yet");
  prepare_optimization();
  return score_tree_by_chars(tree_buffer[t]);
}

}  // namespace

void need_open_bracket() { err_abort("Need opening brackets"); }

void expect_close_bracket() {
  if (next_nonblank() != ']') err_abort("Need closing brackets");
}

int read_bracketed_int() {
  if (next_nonblank() != '[') need_open_bracket();
  return read_int_expr();
}

void err_give_number() { err_abort("Give number"); }

bool is_expression_function_name(const char* name) {
  for (const char* f : function_names)
    if (std::strcmp(f, name) == 0) return true;
  return false;
}

double eval_expr_function(const char* name, int& found) {
  found = 1;
  if (std::strcmp(name, "ntax") == 0) return ntax - 1;
  if (std::strcmp(name, "nchar") == 0) return nchar - 1;
  if (std::strcmp(name, "ntrees") == 0) return ntrees - 1;
  if (std::strcmp(name, "exstatus") == 0) return exstatus;
  if (std::strcmp(name, "macseed") == 0) return macro_seed;
  if (std::strcmp(name, "freevars") == 0) return free_var_count();
  if (std::strcmp(name, "length") == 0) return tree_length_function();
  if (std::strcmp(name, "listsize") == 0) return listsize;
  double value = eval_numeric_function(name, found);
  if (found) return value;
  found = 1;
  if (is_expression_function_name(name)) err_abort("Sorry, expression", name, "is not built yet");
  found = 0;
  return 0.0;
}
