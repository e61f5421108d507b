// Resampling: group supports from searches repeated on perturbed character
// weights (symmetric resampling, jackknifing, standard and Poisson
// bootstrap), the replicate machinery that consensus estimation (qnelsen)
// and the stability indices (resample sibyl) share with it. Its marks and
// the guard that refuses commands inside a replicate are
// data/resampling_marks.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "data/unshared_taxa.h"

enum ResampleMethod : int { resample_sym = 0, resample_jak = 1, resample_poisson = 2, resample_boot = 3 };
// The summaries, a bit each.
inline constexpr int summary_frequency = 1, summary_gc = 2, summary_slope = 4;

// Settings of `resample`, kept between runs.
struct ResampleSettings {
  int method = resample_sym;
  int summaries = summary_gc;
  int reps = 100;
  int sym_probability = 33;  // percent change in each direction (at most 50)
  int jak_probability = 36;  // percent deletion (0-99)
  int freq_threshold = 50;
  int gc_threshold = 0;
  int softboot = 0;  // 0-100
  int nozerowt = 0;  // sym halves weights instead of deleting
  int savetrees = 0;
  std::string search_text;  // empty: "mult5=ho5 tb nok norat;"
};
inline ResampleSettings resample_settings;

struct QnelsenSettings {
  int reps = 15;
  int majorcut = 85;
  int select = 100;
  int strictperc = 25;
  std::string search_text;  // empty: "mult1=ho1 tb norat;"
};
inline QnelsenSettings qnelsen_settings;

struct SibylSettings {
  int reps = 10;
  int probability = 33;
  std::string search_text;  // empty: "mult5=ho5 tb nok norat;"
};
inline SibylSettings sibyl_settings;

// Characters changed and left unchanged by the last reweighting.
inline int resampled_chars = 0;
inline int unchanged_chars = 0;
// The weight of every character when the run began.
inline std::vector<uint32_t> saved_char_weights;

// Puts saved_char_weights back into the character records.
void restore_resampled_weights();
// Error recovery: while replicates run, the weights come back and the run's
// memory locks are released.
void end_resampling();
// sum / (taxa not excluded - 2); with reference -1 it also prints
// "Average group support: %.1f".
double average_group_support(int reference, const signed char* excluded, double sum);

// The reweighting routines, probability in percent; they change the weights
// in the character records in place.
void reweight_sym(int probability);
void reweight_jak(int probability);
void reweight_boot(int probability);
void reweight_poisson(int probability);

// ---- The replicate machinery shared by resample, qnelsen and sibyl ----------

// Reads "[" text "]" after the "[" was seen: at most 600 characters, stored
// with ";" appended.
std::string read_replicate_search_text();
// Reads the taxa after "/" into excluded (ntax bytes, 1 = excluded).
void read_replicate_exclusions(std::vector<signed char>& excluded);
// Stops when fewer than 4 included taxa are left.
void check_remaining_taxa(const std::vector<signed char>& excluded);
// The stored form of a search text: the text, then a 1 byte and a 0 byte.
std::string stored_search_text(const std::string& text);

// The replicate seeds: the first drawn when the run starts, each later one
// made to differ from all earlier ones.
class ReplicateSeeds {
 public:
  ReplicateSeeds();
  // Seeds the generator with replicate r's seed (r from 0, in order) and
  // draws the next one.
  void start_replicate(int r);

 private:
  std::vector<unsigned int> seeds_;
  unsigned int next_ = 0;
};

// What a run of replicates changes for itself, put back however it ends:
// the settings, the seed, the weights and, unless the run stored results
// of its own (keep_results), the user's trees.
class ReplicateRunState {
 public:
  ReplicateRunState();
  ~ReplicateRunState();
  ReplicateRunState(const ReplicateRunState&) = delete;
  ReplicateRunState& operator=(const ReplicateRunState&) = delete;
  // The run's results replace the trees: they are not put back.
  void keep_results() { keep_results_ = true; }
  // The user's trees as they were before the run.
  void restore_user_trees();
  int user_tree_count() const { return ntrees_; }
  const std::vector<int>& user_tree(int i) const { return trees_[static_cast<size_t>(i)]; }
  double user_subopt() const { return subopt_; }
  double user_rsubopt() const { return rsubopt_; }
  int user_seed() const { return seed_; }
  // resampling_active as it was when the run began.
  int outer_active() const { return active_; }

 private:
  std::vector<std::vector<int>> trees_;
  std::vector<std::vector<uint32_t>> groups_;
  std::vector<std::string> group_names_;
  std::vector<uint32_t> weights_, outer_saved_weights_;
  std::vector<uint32_t> groups_defined_;
  int ntrees_ = 0;
  // The shape of the data set the trees belong to.
  int ntax_ = 0, node_slots_ = 0;
  int group_next_ = 0;
  double subopt_ = 0.0, rsubopt_ = 0.0;
  int seed_ = 0;
  unsigned char warn_dialogs_ = 0, temp_collapse_ = 0, report_on_ = 0;
  int active_ = 0;
  int lowmem_ = 0;
  char* macro_cursor_ = nullptr;
  bool keep_results_ = false;
  int exceptions_ = 0;
};

// Runs the search text of one replicate (subopt and rsubopt 0) as a nested
// input level; false when the user stopped it.
bool run_replicate_search(const std::string& stored_text);
// The strict consensus of the trees in the buffer into out (node_slots
// entries), with temporary collapsing when collapse is set. No tree: "The
// search commands must include options for tree-calculation".
void replicate_consensus(int* out, const signed char* excluded, int collapse);

// ---- Summaries ----------------------------------------------------------------

// Group frequencies and GC values of the L replicate trees (tree 0 is the
// reference when reference is 0; -1 none), drawn with one value per node and
// written into out; return the sum of the node percentages. Method 4 is
// consensus estimation: the frequencies are built, nothing is printed.
double freq_summary(int method, int reference, int** trees, int L, int* out, int cut, int slot, int probability,
                    signed char* excluded);
double gc_summary(int method, int reference, int** trees, int L, int* out, int cut, int slot, int probability,
                  signed char* excluded);
// Frequency slopes of the groups of the reference tree (tree 0 of the
// buffer, the replicates trees 1 to L - 1), with the changed and unchanged
// characters of each; the result goes into out.
void slope_summary(int method, int L, const int* changed, const int* unchanged, int probability, int* out);

// ---- Consensus estimation ------------------------------------------------------

// The runs (indices into scores, their best scores) kept at all: those with
// at least select% of the others scoring the same or worse, and always the
// runs that reach the best score.
std::vector<int> runs_kept_by_selection(const std::vector<double>& scores, int select);
// The runs whose strict consensus is taken: those with fewer than
// strictperc% of the others scoring better. Runs that tie rank together,
// so that runs that all reach the best score are all taken.
std::vector<int> runs_for_strict_part(const std::vector<double>& scores, int strictperc);

// ---- Commands and expressions -----------------------------------------------

// argument 0: the command; non-zero: the expression lastsupp.
double run_resampling(int argument);
// argument 0: the sibyl option of resample (the rest of the command is read
// here); 1 to 10: the expression lastsibyl.
double run_sibyl(int argument);
// The accumulators of the last stability run and the replicates it counted.
inline long long sibyl_sums[10] = {};
inline int sibyl_runs = 0;
