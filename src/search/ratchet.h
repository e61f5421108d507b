// The ratchet: rounds of perturbation (characters reweighted at random, or
// left at equal weights, and the tree walked over equally good trees under
// those weights) followed by TBR on the real weights, keeping the best
// trees. Also the `subopt` command.
#pragma once
#include <span>
#include <string_view>

struct RatchetSettings {
  // The iterations are mult.h's ratchet_iteration_setting (`mult ratchet`
  // reads them there).
  int numsubs = 40;      // moves accepted in a perturbation phase
  int equals = 1;        // include an equally weighted cycle
  int upfactor = 4;      // percent probability of doubling a weight
  int downfactor = 4;    // percent probability of zeroing a weight
  int autoconst = 0;     // every how many iterations the cycle is free (0 = always)
  double findscore = 0;  // stop at a score at or below this (0 = no stop)
  int giveup = 99;       // percent of the clips of a perturbation (0 = all)
  int fusefreq = 0;      // fusing every so many iterations (0 = none)
  int fuse_rounds = 3;
  int dumpfuse = 1;
  int tradrat = 0;       // the perturbation is a full TBR on the perturbed weights
};
inline RatchetSettings ratchet_settings;

// Reweights the characters for iteration mode: 0 equal weights (when the
// equally weighted cycle is on), 1 down-weighting, 2 up-weighting.
void reweight_characters(int mode);
// keep_bound := score + subopt (and a little more under implied weighting).
void set_keep_bound(double score);

// Option readers of the ratchet and drifting. A whole number: none given
// stops with missing; above hi with the too_many message (which takes the
// number). A percentage: none given stops with missing.
int read_option_int(const char* missing, long long hi, const char* too_many);
int read_percentage(const char* missing);
// The fusing option: a frequency (0, or 3 to 100) and optionally "x" and
// the rounds (1 to 100); both are set only when both are right.
void read_fusing_option(int& frequency, int& rounds);

// The options the ratchet and drifting both take, read into one search's
// settings; the messages name that search.
struct SharedPerturbationOptions {
  int& iterations;
  int& numsubs;
  int& autoconst;
  double& findscore;
  int& giveup;
  int& fusefreq;
  int& fuse_rounds;
  int& dumpfuse;
  int& equals;
  const char* iterations_missing;
  const char* iterations_too_many;
  const char* numsubs_missing;
  const char* numsubs_too_many;
  const char* autoconst_missing;
};
// The first of keywords (in their order, which settles what an abbreviation
// means) that the option word just read abbreviates; null if none.
const char* matched_option(std::span<const char* const> keywords);
// Reads the value of keyword (one of the matched keywords) when it is a
// shared option; false when it is not one.
bool read_shared_perturbation_option(std::string_view keyword, const SharedPerturbationOptions& options);

// The forms shared by `ratchet` and `drift` after their keyword: "=" or ":"
// with options (none: the settings are printed), ":" setting them only.
// Returns true when the command ends there; any other character stops the
// command with "Wrong argument for NAME: c". options_read is set once the
// options have been read without error.
bool read_perturbation_options(const char* name, int (*parse_options)(), void (*print_settings)(),
                               bool& options_read);

// A perturbation command run on the first stored tree, with its report.
struct PerturbationCommand {
  int algorithm;  // search_algorithm while it runs
  double (*run)(int* tree, unsigned int seed, int first_slot, int* iterations_done, int report);
  const char* tree_group;  // the group of the trees found
  const char* completed;   // "%i <completed> completed"
  const int* autoconst;  // the setting, read when the report is printed
  void (*notes)();  // printed before the interruption note (or null)
};
void run_perturbation_command(const PerturbationCommand& command);

void cmd_ratchet();
void cmd_subopt();
