// Character and taxon settings: `ccode` (additivity, activity, Sankoff
// status, weights and internal steps of characters, reweighting from a tree,
// the kept settings, the listings) and `taxcode` (taxon activity).
#pragma once
#include <cstdint>

struct CharRecord;

// Handlers; cmd_ccode also runs on a command text pushed by the data-set
// comparison and the merging of data files.
void cmd_ccode();
void cmd_taxcode();

// Makes a character Sankoff with semi-additive costs among its used states.
void make_semiadditive(CharRecord& record);

// Writes the settings of every character as a `ccode` command text.
void print_ccode_text();

// Ends the line, prints c n - 1 times and ends the line again.
void print_char_rule(int n, int c);

// The weight that reweighting from a tree gives a character with h extra
// steps under concavity k and multiplier m: restored x the truncated factor
// m (k + 1) ((h + 1) / (h + 1 + k) - h / (h + k)), 1 when that is 0 and the
// character had a weight before (saved non-zero), and never above 1000.
uint32_t implied_reweight(uint32_t restored, uint32_t saved, long long h, double k, long long m);

// Gives every character its reweighted weight from the steps and minimum
// steps of the last tree scored; saved holds the weights before the command.
// Returns 1 when any weight differs from the saved one.
int reweight_from_scores(const uint32_t* saved, long long multiplier);
