// The data-set comparison `dcomp`: its options, preset answers, counters of
// differences, and the two input data sets and their side-by-side
// combination as the comparison holds them while it runs.
//
// The counters and the short file names stay meaningful after the command
// (the expression function `dcomp` reads them); the tables are temporaries
// of one run.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "data/landmark_tables.h"
#include "interp/written_files.h"

// ---- Options and preset answers ------------------------------------------

struct DcompOptions {
  unsigned char use_nw = 1;           // names compared by similarity ("!" clears)
  unsigned char use_state_names = 1;  // characters must agree in state names ("-" clears)
  unsigned char place_exclusive = 0;  // "+"
  unsigned char keep_exclusive = 0;   // "++"
  unsigned char no_images = 0;        // "]"
  int crit_action = 7;                // "<", "/N"
  unsigned char score_report = 0;     // ">"
  unsigned char by_taxon = 0;         // "*"
  int bremer = 0;                     // "&" bit 0, "|" bit 1
};

// One answer variable per kind of question: a letter, or 0 = ask.
struct DcompAnswers {
  char t = 'y', c = 'y', s = 'y', d = 'y', m = 'i', o = 'y', a = 'y', q = 'y', l = 'y';
};

// ---- Counters of the last comparison ---------------------------------------

struct DcompCounters {
  int taxa = 0, taxa_added = 0, taxa_deleted = 0, taxa_shared = 0;
  int chars = 0, chars_added = 0, chars_deleted = 0, chars_shared = 0;
  int missing = 0, missing_plus = 0, missing_minus = 0;
  int states = 0, weights = 0, add = 0, sank = 0, data = 0, seq = 0, ancst = 0, scale = 0;
  int landmarks = 0, landmarks_unsolved = 0, landmiss = 0, crit = 0, crit_settings = 0;
  int scoradd = 0, scordel = 0;
};

inline DcompOptions dcomp_options;
inline DcompAnswers dcomp_answers;
inline DcompCounters dcomp_counts;
// Kept from run to run: the threshold of "&" and the name-similarity option
// of the last run (checked against the closest-name matching of the help).
inline double dcomp_bremer_min = 0.0;
inline unsigned char dcomp_last_use_nw = 1;

// Short names of the two input files (the first is the newer data set), the
// output name and its directory.
inline std::string dcomp_name1, dcomp_name2, dcomp_out_name, dcomp_out_dir;
inline std::string dcomp_typed1, dcomp_typed2;  // input names as typed (blanks as blanks)
inline std::string dcomp_namefile, dcomp_forced_name;
// The decision files of "(" ... ")".
inline FILE* dcomp_store_file = nullptr;  // the stream of dcomp_store_output
inline WrittenFile dcomp_store_output;
inline FILE* dcomp_responses_file = nullptr;
// The user's silent flags when the command started.
inline unsigned char dcomp_saved_silent = 0;

// ---- The data sets ---------------------------------------------------------

// A missing discrete cell, whatever the cell width it was read with.
inline constexpr uint32_t dcomp_missing = 0xFFFFFFFFu;

struct DcompChar {
  std::string name;
  std::vector<std::string> states;  // empty: no state names; "" = unnamed state
  unsigned char additive = 0, sankoff = 0, active = 1, continuous = 0, ancestral = 0;
  unsigned char landmark = 0;  // a landmark character: the dimensions of its points (2 or 3)
  int npoints = 0;             // points of its configuration
  unsigned weight = 1;
  int nstates = 0;  // highest observed state + 1
  uint32_t observed = 0;
};

// One input file as read: taxa, characters with their settings and names,
// cells (discrete: state bits or dcomp_missing; continuous: the stored cell),
// trees as lists of children in combined-free form (parent vectors of the
// file's own numbering).
struct DcompFile {
  std::string typed;  // the name as typed
  int ntax = 0, nchar = 0, ncont = 0;
  std::vector<std::string> taxa;
  std::vector<DcompChar> chars;
  std::vector<uint32_t> cells;  // ntax rows of nchar
  std::vector<std::vector<int>> trees;
  // The configurations of the landmark characters: per character, per
  // taxon, its points (none when the taxon has no configuration).
  std::vector<std::vector<std::vector<LandmarkPoint>>> configs;
  uint32_t cell(int t, int c) const {
    return cells[static_cast<size_t>(t) * static_cast<size_t>(nchar) + static_cast<size_t>(c)];
  }
};

// A character of the side-by-side combination.
struct CombinedChar {
  int file = 0;   // 1 first data set, 2 second
  int index = 0;  // its number in its own file
  DcompChar info;
  int partner = -1;         // combined number of the matched character
  // 0x01 cells differ, 0x02 state order, 0x04 additivity, 0x08 weight,
  // 0x10 missing/observed, 0x20 a setting difference critical for a synapomorphy
  unsigned char flags = 0;
  int order_kind = 0;       // state-order difference: 0 none, 1 shifted, 2 other distances
  // State map of a fused character: pairs (state of the first, state of the
  // second), -1 for none; empty when both use the same numbering.
  std::vector<std::pair<int, int>> state_map;
};

struct CombinedTaxon {
  std::string name;
  int in_first = -1, in_second = -1;  // numbers in each file, -1 when absent
  int origin() const { return in_first >= 0 && in_second >= 0 ? 0 : in_first >= 0 ? 1 : 2; }
};

struct DcompData {
  DcompFile files[2];
  // Taxon slots: the first file's taxa, then the second's; partner slot,
  // -1 unmatched, -2 forced different.
  std::vector<int> taxon_match;
  std::vector<CombinedTaxon> taxa;
  std::vector<CombinedChar> chars;
  std::vector<std::vector<uint32_t>> cells;  // per combined taxon, per combined character
  // Landmark configurations: per combined character, per combined taxon
  // (empty rows for other characters).
  std::vector<std::vector<std::vector<LandmarkPoint>>> configs;
  // Some configuration taken from the second file joins taxon sets whose
  // configurations were aligned separately (the note of the summary).
  bool realign_note = false;
  // Mutual best matches of the unmatched taxa and characters (numbers in
  // each file), for the lists of option ":".
  std::vector<std::pair<int, int>> best_taxa, best_chars;
  // Per combined character: smallest and largest length on the first
  // file's trees, then on the second's; empty when no fits were compared.
  struct FitRange {
    double low1 = 1e11, low2 = 1e11, high1 = 0.0, high2 = 0.0;
  };
  std::vector<FitRange> fit_ranges;
  // What the trees of both files show, filled while the side-by-side data
  // set is loaded (empty when no fits were compared).
  struct TreeComparison {
    std::string side_by_side;         // the text of that data set
    std::vector<int> consensus[2];    // strict consensus of each file's trees
    // Per consensus node, per combined character: 1 when the character
    // changes on that group's branch in every tree of the file.
    std::vector<std::vector<unsigned char>> syn[2];
    // Per combined taxon, per character of the first file (combined
    // number): bit 1 critical for the first file's trees, bit 2 for the
    // second's.
    std::vector<std::vector<unsigned char>> critical;
    long long combinations = 0;  // cell combinations tried
    int largest_combination = 0;
    bool tag_trees = false;  // both consensus trees were made: the tag trees can be shown
  } trees;
  int ncont() const { return files[0].ncont + files[1].ncont; }
  int first_to_combined(int c) const { return ncont() && c >= files[0].ncont ? c + files[1].ncont : c; }
  int second_to_combined(int c) const {
    return ncont() && c < files[1].ncont ? c + files[0].ncont : c + files[0].nchar;
  }
};

// Command words sent to the interpreter must stay one word: blanks become
// "^", and a ";" (which would end the command and begin another) is refused.
std::string dcomp_command_word(const std::string& name);
// The short form of a file name: no directory, no three-letter extension.
std::string short_file_name(std::string name);
// The directory of a path up to and including its last separator ("" without one).
std::string file_directory(const std::string& path);
