// Every command of the command table, run once after the data set went with
// `mxram` (the arena's block given back to the heap) and once after `xwipe`.
// The data set had character links, complexes, landmarks, names, trees, tags,
// groups, constraints, kept settings and user state priors, so that whatever
// kept a pointer into it is exercised. Each command runs in a child process
// of its own (a fresh interpreter, and a crash is reported rather than ending
// the test program), in a temporary folder, so that nothing is written
// elsewhere. Under the address sanitizer the arena also marks the memory it
// gives back as unreadable, so that reads of a wiped data set are found.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <filesystem>
#include <set>
#include <string>

#include "interp/arena.h"
#include "interp/command_table.h"
#include "landmarks/landmark_data.h"
#include "test_fixtures.h"

namespace {

// Eight taxa: seven discrete characters with two complexes of linked
// characters, and two landmark configurations.
constexpr const char* fixture_data = R"(xlinks=5;
xread 9 8
&[num]
a 0--0-00
b 0--0-00
c 1000-01
d 1000-01
e 1101001
f 1101001
g 1111111
h 1111111
&[landmark 2d]
a 0,0 1,1 | 0,0
b 4,0 2,1 | 1,0
c 2,3 1,5 | 2,0
d 2,3 1,4 | 3,0
e 1,3 1,5 | 2,1
f 2,2 1,5 | 2,2
g 3,3 1,5 | 2,3
h 2,1 2,5 | 2,4
;
xlinks 0:0 < 1 - > ;
xlinks 3:0 < 4 - > ;
cnames {0 sup absent present; {1 sub red blue;;
tread (a (b (c (d (e (f (g h))))))) * (a (c (b (d (e (f (g h)))))));
agroup =0 (first) a b c;
tgroup =0 (t0) 0;
xgroup =0 (c0) 0 1;
force + [a b c];
ckeep;
lset sprior user 1 0.25, 0.75;
ttags *0;
length;
)";

// What a command must print when no data set is loaded: the stop of
// need_data, the stop for commands that work on trees (there are none
// without data), or a text of the command's own.
constexpr const char* needs_data = "Must read data before";
constexpr const char* needs_trees = "Tree(s) are required";

struct SweepCase {
  const char* keyword;
  const char* arguments;
  const char* expected;  // a part of the output, or null: any clean return
};

// Arguments keep every command short: no command here waits for a key,
// opens a window, or searches (there are no data to search).
const SweepCase sweep_cases[] = {
    {"absincl", "", nullptr},
    {"absincl", "=", nullptr},
    {"agroup", "=1 (g) a b", needs_data},
    {"alltrees", "", needs_data},
    {"ancstates", "[ 0", needs_data},
    {"apo", "", needs_trees},
    {"bbreak", "", needs_trees},
    {"beep", "", nullptr},
    {"best", "", needs_trees},
    {"blength", "", needs_trees},
    {"blocks", "=", needs_data},
    {"break", "", nullptr},
    {"bsupport", "", needs_trees},
    {"ccode", "+ 0", needs_data},
    {"ccode", "[ 0", needs_data},
    {"cdir", "", "Current directory is"},
    {"change", "2", "No tree 2"},
    {"change", "[ 0", "No tree 0"},
    {"chkmoves", "0", "No tree 0"},
    {"chomo", "", needs_trees},
    {"ckeep", "", needs_data},
    {"cls", "", nullptr},
    {"clbuffer", "", nullptr},
    {"cnames", "{0 sup absent present;", needs_data},
    {"collapse", "none", nullptr},
    {"comcomp", "", needs_trees},
    {"condense", "", needs_trees},
    {"constrain", "=", "Cannot activate constraints (constraints undefined)"},
    {"costs", "0 = 0>1 1", needs_data},
    {"cscores", "", needs_trees},
    {"cstree", "!", needs_data},
    {"dcomp", "", nullptr},
    {"dmerge", "", nullptr},
    {"drift", "", needs_trees},
    {"edit", "] 0 8", needs_trees},
    {"echo", "-", nullptr},
    {"export", "- exported.txt", needs_data},
    {"exit", "", nullptr},
    {"fit", "", needs_trees},
    {"fillsank", "", nullptr},
    {"force", "-", needs_data},
    {"freqdifs", "", needs_trees},
    {"hambaln", "", nullptr},
    {"help", "mxram", "MXRAM"},
    {"hold", "50", needs_data},
    {"hybrid", "0", needs_trees},
    {"ienum", "", needs_data},
    {"incltax", "0", needs_trees},
    {"info", "", needs_data},
    {"log", "sweep.log", "Log file: sweep.log"},
    {"keep", "0", "0 trees in memory"},
    {"kleex", "", needs_data},
    {"length", "", needs_trees},
    {"lik", "", needs_trees},
    {"lmark", "map", "No landmark characters in matrix"},
    {"lmark", "options", "No landmark characters in matrix"},
    {"lmark", "wts =0 0/1", "No landmark characters in matrix"},
    {"lmbox", "0", needs_data},
    {"lmrealign", "0", needs_data},
    {"lquote", "", nullptr},
    {"lset", "sprior user 1 0.25, 0.75 sprior", needs_data},
    {"lset", "sprior user", "lset sprior user"},
    {"lset", "sprior equal", "using equal prior state prob."},
    {"lset", "covary 2", nullptr},
    {"majority", "*", needs_trees},
    {"matchtax", "", needs_trees},
    {"map", "", needs_trees},
    {"minmax", "", needs_data},
    {"mixtrees", "", needs_trees},
    {"mkmap", "", needs_trees},
    {"mono", "", needs_trees},
    {"mrp", "", needs_trees},
    {"mult", "", needs_data},
    {"mxram", "", "No ram used yet"},
    {"mxproc", "", nullptr},
    {"naked", "-", nullptr},
    {"nelsen", "", needs_trees},
    {"nstates", "", nullptr},
    {"outgroup", "a", needs_data},
    {"procedure", "no_such_file", "Can't open"},
    {"pause", "0", nullptr},
    {"pcrprune", "", needs_trees},
    {"pfijo", "0", needs_trees},
    {"kimp", "", nullptr},
    {"pruncom", "", needs_trees},
    {"prunmajor", "", needs_trees},
    {"prunnelsen", "", needs_trees},
    {"pruntax", "", needs_trees},
    {"prupdn", "", needs_trees},
    {"qcollapse", "", nullptr},
    {"qnelsen", "*", needs_data},
    {"quote", "text", "text"},
    {"quit", "", nullptr},
    {"randtrees", "0", needs_data},
    {"ratchet", "", needs_trees},
    {"rcompl", "", needs_data},
    {"rdir", ".", nullptr},
    {"rebuild", "", needs_trees},
    {"recons", "", needs_trees},
    {"report", "", nullptr},
    {"reroot", "", needs_trees},
    {"resample", "boot replications 2", needs_data},
    {"resols", "", needs_trees},
    {"rfreqs", "", needs_trees},
    {"riddup", "", needs_data},
    {"rseed", "5", "Random seed is 5"},
    {"run", "no_such_file", "Can't open"},
    {"save", "*", "Must open treefile first!"},
    {"screen", "", "Screen size is"},
    {"scores", "0", needs_trees},
    {"sectsch", "", needs_trees},
    {"shortread", "no_such_file", needs_data},
    {"shpcomp", "", needs_trees},
    {"silent", "", nullptr},
    {"slfwt", "", nullptr},
    {"smatrix", "=0 (x) 0>1 1", needs_data},
    {"sort", "", needs_trees},
    {"sprdiff", "", needs_trees},
    {"subopt", "1", nullptr},
    {"svtxt", "", "No log file open"},
    {"tables", "", nullptr},
    {"taxcode", "-a", needs_data},
    {"taxlabels", "a", needs_data},
    {"taxonomy", "", needs_data},
    {"taxname", "=", nullptr},
    {"tchoose", "0", "No trees to choose from"},
    {"tcomp", "", needs_trees},
    {"tequal", "", needs_trees},
    {"tfuse", "", needs_trees},
    {"tgroup", "=0 (x) 0", needs_trees},
    {"timeout", "", nullptr},
    {"tnodes", "", needs_trees},
    {"tplot", "tplot.svg", needs_trees},
    {"tread", "(a (b c))", "Must read data first"},
    {"tsave", "*trees.tre", needs_data},
    {"tshrink", "=", needs_data},
    {"tsize", "", needs_trees},
    {"ttags", "", "No messages to show"},
    {"ttags", "-", nullptr},
    {"ttags", "/", "No messages to save!"},
    {"tvault", "5", needs_data},
    {"txtsize", "", nullptr},
    {"tzert", "", needs_trees},
    {"view", ":text", nullptr},
    {"vlinks", "0", "You cannot view links unless you have read data and allowed links"},
    {"vversion", "", nullptr},
    {"warn", "", nullptr},
    {"watch", "", nullptr},
    {"wtlinks", "types", nullptr},  // no complexes: an empty table
    {"wtlinks", "status", nullptr},
    {"xcomp", "0", needs_trees},
    {"xgroup", "=0 (x) 0", needs_data},
    {"xinact", "0", needs_data},
    {"xlinks", "0:0 < 1 - >", needs_data},
    {"xlinks", ":0 0>1 1", needs_data},
    {"xlinks", "\\0", "Can only unlink characters when links defined..."},
    {"xlinks", "*", "You cannot define links"},
    {"xlinks", "-", nullptr},
    {"xlinks", "", nullptr},
    {"xmult", "", needs_data},
    {"xperm", "0", needs_data},
    {"xkimp", "=", needs_data},
    {"xread", "-", needs_data},
    {"xread", "", "Must specify number of characters"},
    {"xwipe", "", nullptr},
    {"unique", "", needs_trees},
    {"unshared", "", nullptr},
    {"usminmax", "0 1", needs_data},
    {"window", "", nullptr},
    {"zzz", "", nullptr},
    // The macro language (switched on first).
    {"bandb", "", needs_data},
    {"barplot", "", nullptr},
    {"combine", "", nullptr},
    {"continue", "", nullptr},
    {"copytree", "", needs_data},
    {"chkbreak", "", nullptr},
    {"cutbranch", "", nullptr},
    {"else", "", nullptr},
    {"end", "", nullptr},
    {"endbranch", "", nullptr},
    {"endloop", "", nullptr},
    {"endswap", "", nullptr},
    {"errmsg", "", nullptr},
    {"forfiles", "", nullptr},
    {"getfname", "", nullptr},
    {"goto", "", nullptr},
    {"hifile", "", nullptr},
    {"if", "(ntax > 0) quote yes; end", nullptr},
    {"iternucrecs", "", needs_data},
    {"iterrecs", "0", nullptr},
    {"killfiles", "", nullptr},
    {"label", "", nullptr},
    {"loop", "1 2 quote #1; stop", nullptr},
    {"macfloat", "", nullptr},
    {"macro", "", nullptr},
    {"macreport", "", nullptr},
    {"macseed", "", nullptr},
    {"maketable", "", nullptr},
    {"opendlg", "", nullptr},
    {"private", "", nullptr},
    {"progress", "", nullptr},
    {"recurse", "", nullptr},
    {"resetswap", "", nullptr},
    {"resettime", "", nullptr},
    {"return", "", nullptr},
    {"safe", "", nullptr},
    {"set", "x nummissing[1]", "Taxon number 1"},
    // The texts of the data set in expressions.
    {"macro", "=; quote [$taxon 0]", "Taxon number 0"},
    {"macro", "=; quote [$character 1]", "Character number 1"},
    {"macro", "=; quote [$state 0 1]", "Character number 0"},
    {"macro", "=; quote [$tgroup 0]", "[ ]"},
    {"macro", "=; quote [$agroup 0]", "No data file has been read!"},
    {"macro", "=; quote [$ttag 0]", "No node 0 in tagged tree"},
    {"macro", "=; quote [$block 0]", "[Block 0]"},
    {"set", "x ntax", nullptr},
    {"setarray", "", nullptr},
    {"setloop", "", nullptr},
    {"sprit", "", needs_trees},
    {"tbrit", "", needs_trees},
    {"travtree", "", nullptr},
    {"var", "", nullptr},
    {"xend", "", nullptr},
};

// Entries of the table that a typed word cannot reach.
const char* const unreachable_entries[] = {
    "run-file",  // entry 0: runs the file named on the program's command line
    "\nMACROS:",  // the heading of the help listing
};

bool is_macro_command(const char* keyword) {
  const int first_macro = 155;
  for (int i = first_macro; i < command_table_entries; ++i)
    if (std::string(command_table[i].keyword) == keyword) return true;
  return false;
}

// A few settings that the commands above change, put back for the re-read.
constexpr const char* put_back = "macro-; nstates 16; log/; silent-all; echo-; taxname-;";

// Runs in the child: the data set, its removal, the command, then the data
// set read again and scored. Returns the complaint, empty when all is well.
std::string run_case(const SweepCase& c, const char* removal) {
  arena_poison_released = true;
  echo_on = 0;
  run_commands(fixture_data);
  if (!data_loaded()) return "the data set was not read";
  if (*removal) {
    run_commands(removal);
    if (data_loaded()) return std::string("data are still loaded after ") + removal;
  }
  std::string text = is_macro_command(c.keyword) ? "macro=; var = 0 x;\n" : "";
  text += std::string(c.keyword) + " " + c.arguments + ";\n";
  echo_on = 0;
  const std::string out = run_commands(text.c_str());
  if (c.expected && out.find(c.expected) == std::string::npos)
    return std::string("expected \"") + c.expected + "\" in:\n" + out;
  quit_requested = 0;
  run_commands(put_back);
  echo_on = 0;
  const std::string again = run_commands(fixture_data);
  if (!data_loaded() || again.find("Tree lengths") == std::string::npos)
    return "the data set could not be read and scored again:\n" + again;
  return "";
}

struct ChildResult {
  bool finished = false;
  int status = 0;
  std::string text;
};

// Forks, runs the case in the child, and collects what the child wrote to
// its error stream (the sanitizer's report as well as the complaint).
ChildResult run_in_child(const SweepCase& c, const char* removal) {
  ChildResult r;
  int channel[2];
  if (pipe(channel) != 0) {
    r.text = "no pipe";
    return r;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    dup2(channel[1], STDERR_FILENO);
    const std::string complaint = run_case(c, removal);
    if (!complaint.empty()) {
      (void)!write(STDERR_FILENO, complaint.data(), complaint.size());
      _exit(1);
    }
    _exit(0);
  }
  close(channel[1]);
  // Read until the child has ended and its last words are in (a helper the
  // sanitizer starts may keep the pipe open after the child is gone).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  char block[4096];
  bool ended = false;
  for (;;) {
    pollfd p{channel[0], POLLIN, 0};
    if (poll(&p, 1, ended ? 0 : 100) > 0) {
      const ssize_t n = read(channel[0], block, sizeof block);
      if (n <= 0) break;
      r.text.append(block, static_cast<size_t>(n));
      continue;
    }
    if (ended) break;
    if (waitpid(child, &r.status, WNOHANG) == child) {
      ended = true;
    } else if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &r.status, 0);
      ended = true;
      r.text += "\n(did not finish in 120 s)";
      break;
    }
  }
  close(channel[0]);
  if (!ended) waitpid(child, &r.status, 0);
  r.finished = WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
  return r;
}

// The cases run in a temporary folder of their own, removed afterwards:
// whatever a command writes by a relative name lands there.
struct InTemporaryFolder {
  std::filesystem::path home = std::filesystem::current_path();
  std::filesystem::path dir = fresh_temp_dir("qor_command_sweep_", true);
  InTemporaryFolder() { std::filesystem::current_path(dir); }
  ~InTemporaryFolder() {
    std::filesystem::current_path(home);
    std::filesystem::remove_all(dir);
  }
};

void run_cases(const SweepCase* cases, size_t count, const char* removal) {
  InTemporaryFolder folder;
  init_interpreter();
  stop_landmark_threads();  // a child has only the thread that forked it
  for (size_t i = 0; i < count; ++i) {
    const SweepCase& c = cases[i];
    const ChildResult r = run_in_child(c, removal);
    EXPECT_TRUE(r.finished) << removal << " " << c.keyword << " " << c.arguments << " (status " << r.status
                            << "):\n"
                            << r.text;
  }
}

void sweep(const char* removal) { run_cases(sweep_cases, std::size(sweep_cases), removal); }

}  // namespace

TEST(CommandSweep, EveryReachableCommandHasACase) {
  std::set<std::string> covered;
  for (const SweepCase& c : sweep_cases) covered.insert(c.keyword);
  for (const char* k : unreachable_entries) covered.insert(k);
  for (int i = 0; i < command_table_entries; ++i)
    EXPECT_TRUE(covered.count(command_table[i].keyword)) << command_table[i].keyword;
}

TEST(CommandSweep, EveryCommandAfterMxramStopsCleanly) { sweep("mxram 2;"); }

TEST(CommandSweep, EveryCommandAfterXwipeStopsCleanly) { sweep("xwipe;"); }

// A loop over trees whose body wipes the data set ends there, before it
// touches the trees it was building or swapping for the old counts.
TEST(CommandSweep, IterationsWhoseBodyWipesTheDataStop) {
  const SweepCase cases[] = {
      {"sprit", "0 xwipe; stop", "Data were read again while iterating"},
      {"tbrit", "0 mxram 2; stop", "Data were read again while iterating"},
      {"bandb", "xwipe; stop", "Data were read again while iterating"},
      {"bandb", "mxram 2; stop", "Data were read again while iterating"},
  };
  run_cases(cases, std::size(cases), "");
}
