// The likelihood settings of `lset`: state space, Mk or Mkv, state priors,
// the control of the branch-length optimiser, the exponentiation and
// buffering of transition matrices, and the model of covariation and
// dependence between linked characters. One process-wide record, kept until
// `lset` changes it (reading a data set does not reset it). lik/ runs the
// models; the settings live here because the data set and the links read them.
#pragma once
#include <cstddef>
#include <vector>

struct LikSettings {
  // 0: each character its own state count; 1: one global space as large as
  // the largest in the matrix; 2 to 64: a global space of that many states.
  int gstatespace = 0;
  int mkv = 0;  // correct for ascertainment bias when no character is invariant
  int perturb_percent = 0;
  int perturb_rounds = 0;
  // Prior state probabilities: 0 equal, 1 empirical, 2 individual, 3 user.
  int sprior = 0;
  int display = 0;        // 0 character likelihoods, 1 branch lengths
  double speed = -1.0;    // 0 or less: the optimiser starts from 0.0666
  double ldelta = 0.0001; // log-likelihood gain below which passes stop
  double bdelta = 0.0001; // smallest step of a branch length
  int random_shift = 0;   // starting lengths multiplied by 0.90 .. 1.09
  int inner_passes = 10;
  int outer_passes = 10;
  int xprecision = 0;
  int xbuffer = 30;         // branch lengths with precomputed matrices; 0 none
  double xbuffer_max = 1.5; // the largest buffered branch length
  int nopoorman = 0;
  int use_pade = 0;   // exponentials by the Pade approximant, else by eigenvectors
  int xlimits = 0;
  int xcovary = 1;    // exact probabilities of conditions changing
  int covary_value = 31;
  int covary_mode = 1;      // 0 none covary, 1 all alike, 2 per character
  int dependence_mode = 1;  // 0 directional, 1 mutual, 2 per character
  // Bit 0: warned on enabling user priors; bit 1: on normalising them.
  int prior_warnings = 0;
};

inline LikSettings lik_settings;

inline constexpr int sprior_equal = 0;
inline constexpr int sprior_empirical = 1;
inline constexpr int sprior_individual = 2;
inline constexpr int sprior_user = 3;

// 1 while the state priors are user-defined (`lset sprior user`): kept
// character settings then leave the transformation costs alone.
inline bool lik_user_priors() { return lik_settings.sprior == sprior_user; }

// One byte per character of the data set: bit 1 (0x02) directional
// dependences, bits 2 to 6 (0x7C) the covary value; other bits belong to the
// links code. Reset by every data read.
inline std::vector<unsigned char> char_link_flags;
inline constexpr unsigned char link_flags_default = 0x7D;  // mutual, covary 31
inline constexpr unsigned char link_directional_bit = 0x02;
inline constexpr unsigned char link_covary_bits = 0x7C;
inline int link_covary_value(int c) { return (char_link_flags[static_cast<size_t>(c)] & link_covary_bits) >> 2; }

// A new matrix of n characters: every byte back to mutual, covary 31.
void reset_char_link_flags(int n);
