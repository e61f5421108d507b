/*
 * Lists the names that stand for values in expressions, prints their help and turns such a name
 * into its value. eval_expr_function answers some names itself, from program state or a direct
 * call, and offers the rest to one family of functions after another until one sets found.
 * Arguments come from the shared input, so what a function reads decides where the expression goes
 * on. Help is looked up in a similar way, in a local table first and then among the families. The
 * name table serves the help and the reserving of names but not the evaluation, so the two have to
 * be kept in step.
 */
#include "macro/expression_functions.h"

#include <cmath>
#include <cstring>

#include "data/dcomp_expression.h"
#include "data/dataset.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "macro/lik_expressions.h"
#include "macro/array_interface.h"
#include "macro/complex_functions.h"
#include "trees/bremer_support.h"
#include "trees/consensus.h"
#include "trees/resampling.h"
#include "macro/macro_language.h"
#include "macro/landmark_functions.h"
#include "macro/macro_settings.h"
#include "macro/regression.h"
#include "macro/tree_comparison_functions.h"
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

// The help of the functions that belong to no family of their own (the
// families give theirs).
struct FunctionHelp {
  const char* name;
  // Printed right after the name with nothing between them, so each text in the table begins with
  // its own line break.
  const char* text;
};
const FunctionHelp function_help[] = {
    {"absincl", "\n      1 if absincl is on, 0 if off"},
    {"allvars", "\n      number of named user variables"},
    {"argnumber", "\n      number of arguments of the current input file"},
    {"bittype", "\n      32 or 64, the bits of an address"},
    {"break", "\n      1 if break is on, 0 if off"},
    {"cpus", "\n      number of processors"},
    {"cygwin", "\n      0"},
    {"dcomp", "\n   [ key (+ - =) ]\n      a count of the last data-set comparison (taxa, chars, missing, states,\n      weights, add, sank, data, seq, ancst, scale, landmarks, landmiss, crit,\n      scoradd, scordel)"},
    {"gtk", "\n      0"},
    {"isdefd", "\n   [ name ]\n      1 if a user variable is named name, 0 otherwise"},
    {"isfile", "\n   filename\n      1 if the file can be opened for reading, 0 otherwise"},
    {"linux", "\n      1 when running under Linux, 0 otherwise"},
    {"maxtrees", "\n      maximum number of trees"},
    {"maxvars", "\n      number of the last user variable"},
    {"protmode", "\n      macro protection mode (0, 1 or 2)"},
    {"report", "\n      1 if report is on, 0 if off"},
    {"rseed", "\n      current random seed"},
    {"time", "\n      seconds of processor time since resettime"},
    {"varsize", "\n   V\n      size of the first dimension of V (0 if not an array)"},
    {"windows", "\n      1 when running under Windows, 0 otherwise"},
    {"combin", "\n   [ X Y ]\n      number of combinations of Y things taken X at a time"},
    {"editcost", "\n   [ T1 T2 (S (O (X (G)))) ]\n      edit cost between the sequences of taxa T1 and T2 (substitution S,\n      gap opening O, extension X; G = 1 counts gaps only)"},
    {"eqstring", "\n   [ S1 S2 ]\n      1 if strings S1 and S2 are equal (ignoring case), 0 otherwise"},
    {"exp", "\n   [ R ]\n      e to the power R"},
    {"exstatus", "\n      exit status of the last file or command reporting a change"},
    {"freevars", "\n      number of user variables not yet in use"},
    {"freqdlist", "\n   (options of freqdifs)\n      stores the frequency differences of the groups, by node (listsize: the nodes)"},
    {"freqlist", "\n   (options of majority)\n      stores the frequencies of the groups, by node (listsize: the nodes)"},
    {"bremlist", "\n   (options of bsupport)\n      stores the Bremer supports of the groups, by node (listsize: the nodes)"},
    {"getresponse", "\n   [ text ]\n      asks the question text: 1 for Yes, 0 for No, 2 for Cancel"},
    {"getrandom", "\n   [ X Y ]\n      a random integer from X to Y"},
    {"hifchar", "\n   ([F])\n      code of the next byte of the input file F (or the active one)"},
    {"hifeof", "\n   ([F])\n      1 if the input file is at its end, 0 otherwise"},
    {"hifline", "\n   ([F])\n      number of lines read from the input file"},
    {"hifnumber", "\n   ([F])\n      the next number of the input file"},
    {"hifspy", "\n   ([F])\n      code of the next byte that is not blank, left unread"},
    {"hifstring", "\n      the next word of the input file, given as a string conversion ($hifstring)"},
    {"hiftext", "\n   (:N) (/C)\n      stores text of the input file (up to C or N bytes) into the target variable"},
    {"intpol", "\n   [ A R ]\n      value of the 1-dim array A interpolated at position R"},
    {"lastsibyl", "\n   [ N ]\n      value N (0-9) of the last sibyl run"},
    {"lastsupp", "\n      average support of the last resampling"},
    {"isinstring", "\n   [ S1 S2 ]\n      position of the end of S2 within S1 (0 if not in it)"},
    {"length", "\n   [ T (C) ]\n      length of tree T (or of character C on it)"},
    {"matchtax", "\n   [ T ] (options of matchtax)\n      stores the taxa that T can be matched to, -1 if it can stay unmatched\n"
                 "      (listsize: their number)"},
    {"lenstring", "\n   [ S ]\n      number of characters of string S"},
    {"listsize", "\n      number of values stored by the last list-making expression"},
    {"log", "\n   [ R ]\n      natural logarithm of R (also logten and logtwo)"},
    {"macseed", "\n      seed of the random numbers of the macro language"},
    {"maxis", "\n   [ R1 R2 ... Rn ]\n      largest of the values"},
    {"maxval", "\n   [ V (+S) (/)(N) ]\n      largest value of V (shifted S places, first N entries)"},
    {"meanval", "\n   [ V (+S) (/)(N) ]\n      mean of the values of V (shifted S places, first N entries)"},
    {"minis", "\n   [ R1 R2 ... Rn ]\n      smallest of the values"},
    {"minval", "\n   [ V (+S) (/)(N) ]\n      smallest value of V (shifted S places, first N entries)"},
    {"nchar", "\n      number of the last character"},
    {"neper", "\n      the number e, 2.718281828459045"},
    {"ntax", "\n      number of the last taxon"},
    {"ntrees", "\n      number of the last tree in memory"},
    {"numbits", "\n   [ N ]\n      number of bits set in N"},
    {"numclads", "\n   [ N ]\n      number of rooted binary trees for N taxa"},
    {"power", "\n   [ R1 R2 ]\n      R1 to the power R2"},
    {"randomlist", "\n   [ X (R) ]\n      stores a random order of 0 to X-1 (R first) in the target variable"},
    {"regalfa", "\n      intercept (alfa) of the last regression"},
    {"regbeta", "\n      slope (beta) of the last regression"},
    {"regr", "\n      correlation coefficient (r) of the last regression or fit of scaling"},
    {"spearman", "\n   [ X Y (N) (*R) ]\n      Spearman correlation of X and Y (first N values); with *R, >R or <R\n      the probability of a permutation test with R permutations"},
    {"sortlist", "\n   [ V N ]\n      stores the positions of the first N values of V in ascending order"},
    {"statediff", "\n   [ S1 S2 A ]\n      steps between state sets S1 and S2 (A = 1 additive, 0 not)"},
    {"stddev", "\n   [ V (N) ]\n      standard deviation of the first N values of V"},
    {"stringend", "\n   [ V ]\n      cell holding the end of the string stored from V"},
    {"stringsim", "\n   [ S1 S2 ]\n      similarity of strings S1 and S2 (1 for identical strings)"},
    {"sumval", "\n   [ V (+S) (/)(N) ]\n      sum of the values of V (shifted S places, first N entries)"},
};

// Takes the first text found, so an entry in the table hides one that a family gives for the same
// name. A family declines a name by returning null. The result itself is not null for any name,
// and print_function_help passes it on untested.
const char* help_text_of(const char* name) {
  for (const FunctionHelp& h : function_help)
    if (std::strcmp(h.name, name) == 0) return h.text;
  if (const char* text = lik_function_help(name)) return text;
  if (const char* text = landmark_function_help(name)) return text;
  if (const char* text = complex_function_help(name)) return text;
  // The braces make an initializer list of function pointers, so a family added here must have the
  // same signature as the others.
  for (auto family_help : {tree_function_help, data_function_help, score_function_help,
                           tree_comparison_function_help})
    if (const char* text = family_help(name)) return text;
  return "";
}

void print_function_help(const char* name) {
  out_string(name);
  out_string(help_text_of(name));
  out_newline();
}

}  // namespace

void need_open_bracket() { err_abort("Need opening brackets"); }

// Uses up the bracket when it is there. It belongs after the last argument, as in lastsibyl: any
// other character stops the command, so a surplus argument is not passed over in silence.
void expect_close_bracket() {
  if (next_nonblank() != ']') err_abort("Need closing brackets");
}

// Leaves the closing bracket unread, so that a caller can read more arguments before
// expect_close_bracket. read_int_expr takes one value, not a whole expression: in [3+1] it returns
// 3 and the closing check then stops at the '+', while [(3+1)] gives 4.
int read_bracketed_int() {
  if (next_nonblank() != '[') need_open_bracket();
  return read_int_expr();
}

void err_give_number() { err_abort("Give number"); }

// A ';' is only peeked at, here and in the loop of names, and stays in the input for the next
// reader; '*' and '?' are used up.
void help_expressions() {
  int c = peek_nonblank();
  if (c == ';') {
    out_newline();
    out_newline();
    out_string("Expressions (enter \"help+xxx\" for help on xxx):");
    out_newline();
    // Number of names already on the current row, 0 to 4. A row is an indent of three blanks and
    // five fields of 15 characters; the break is printed with the fifth name, so only a row that
    // is not full needs one after the loop.
    int column = 0;
    for (const char* f : function_names) {
      if (column == 0) out_string("   ");
      append_printf("%-15s", f);
      if (++column == 5) {
        out_newline();
        column = 0;
      }
    }
    if (column) out_newline();
    return;
  }
  if (c == '*') {
    input_getc();
    out_string("\nFull List of Expressions:\n");
    for (const char* f : function_names) print_function_help(f);
    return;
  }
  if (c == '?') input_getc();
  while (!input_at_end()) {
    c = peek_nonblank();
    if (c == ';' || c == EOF) break;
    // The name read is left in token, which the matching and the message below use. A result of 0
    // ends the loop, since another turn could meet the same character again.
    if (read_name() == 0) break;
    bool any = false;
    // The search goes on after a match, because token may begin several names: "reg" prints
    // regalfa, regbeta and regr. Even a full name can do so, as "nchar" also prints ncharaln.
    for (const char* f : function_names)
      if (prefix_match_nocase(token, f) == 0) {
        print_function_help(f);
        any = true;
      }
    // An unknown name is reported without stopping, so the names after it still get their help.
    if (!any) {
      out_string(token);
      out_string(": invalid macro expression");
      out_string(" (enter \";\" to exit help)");
      out_newline();
    }
  }
}

// Compares whole names and heeds case, unlike the help, which takes beginnings in either case.
// Only function_names is searched: a function added to eval_expr_function needs an entry there
// too, or its name is neither reserved nor listed.
bool is_expression_function_name(const char* name) {
  for (const char* f : function_names)
    if (std::strcmp(f, name) == 0) return true;
  return false;
}

// Tries the names handled here first and then the families in a fixed order, so a name known to
// two of them goes to the earlier one. Arguments are still unread at the call. Whoever takes the
// name reads them, and a family that declines must leave the input alone, because the next one
// starts from the same place.
double eval_expr_function(const char* name, int& found) {
  found = 1;
  // This and the next two counts become the number of the last item, as numbering starts at 0: 12
  // taxa give 11, and no taxa give -1.
  if (std::strcmp(name, "ntax") == 0) return ntax - 1;
  if (std::strcmp(name, "nchar") == 0) return nchar - 1;
  if (std::strcmp(name, "ntrees") == 0) return ntrees - 1;
  if (std::strcmp(name, "exstatus") == 0) return exstatus;
  if (std::strcmp(name, "macseed") == 0) return macro_seed;
  if (std::strcmp(name, "freevars") == 0) return free_var_count();
  if (std::strcmp(name, "listsize") == 0) return listsize;
  // One routine makes both lists; the flag is false for frequencies and true for frequency
  // differences. The list is made during evaluation, so each use of the name makes it anew and
  // with it the count that listsize gives.
  if (std::strcmp(name, "freqlist") == 0) return list_group_frequencies(false);
  if (std::strcmp(name, "freqdlist") == 0) return list_group_frequencies(true);
  if (std::strcmp(name, "bremlist") == 0) return list_bremer_supports();
  if (std::strcmp(name, "dcomp") == 0) return dcomp_value();
  // These three names run nothing: they read what an earlier regression left in regression_result.
  if (std::strcmp(name, "regr") == 0) return regression_result.r;
  if (std::strcmp(name, "regalfa") == 0) return regression_result.alfa;
  if (std::strcmp(name, "regbeta") == 0) return regression_result.beta;
  if (std::strcmp(name, "spearman") == 0) return regress_vars();
  if (std::strcmp(name, "lastsupp") == 0) return run_resampling(1);
  if (std::strcmp(name, "lastsibyl") == 0) {
    const int which = read_bracketed_int();
    if (which < 0 || which >= 10) err_abort("\"lastsibyl\" can take 10 values (0-9)");
    expect_close_bracket();
    // The number is passed on one higher: lastsibyl[0] calls run_sibyl(1) and lastsibyl[9] calls
    // run_sibyl(10), so a 0 is not passed from here.
    return run_sibyl(which + 1);
  }
  // Names beginning "lm" are the landmark functions' first.
  double value = 0.0;
  // "islmark" lacks the prefix and has to be named. A name that the landmark functions decline is
  // not refused yet but goes on to the families below.
  if ((name[0] == 'l' && name[1] == 'm') || std::strcmp(name, "islmark") == 0) {
    value = eval_landmark_function(name, found);
    if (found) return value;
  }
  // Each family must set found to 0 for a name it does not know: found left at 1 would end the
  // search with a meaningless value.
  value = eval_numeric_function(name, found);
  if (found) return value;
  value = eval_environment_function(name, found);
  if (found) return value;
  value = eval_lik_function(name, found);
  if (found) return value;
  value = eval_complex_function(name, found);
  if (found) return value;
  value = eval_tree_comparison_function(name, found);
  if (found) return value;
  for (auto family : {eval_tree_function, eval_data_function, eval_score_function}) {
    value = family(name, found);
    if (found) return value;
  }
  // "maxtgroups" (the help's spelling of maxtgroup) and "hifstring" (a
  // conversion of the macro reader) are no functions here.
  found = 0;
  return 0.0;
}
