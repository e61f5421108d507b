/*
 * Pairs the taxa, characters and character states of two data sets and builds the merged taxon
 * list, the character partners and the state maps. Forced pairs from a list come first, then names
 * equal without regard to case, then similar names, where the user may be asked. Pairing works on
 * vectors of slots in which -1 means no partner yet, and a slot that holds its own number is one
 * forced to stay apart. Options, stored answers, counters and the similarity threshold are globals
 * shared by these steps, and the findings are printed as they arise.
 */
#include "data/dcomp_matching.h"

#include <cstdio>
#include <cstring>

#include "data/dcomp_questions.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/name_similarity.h"
#include "interp/output.h"

namespace {

// Two unnamed items do not count as equal: an empty name on either side gives false, so unnamed
// characters or states are not paired merely because both lack a name.
bool names_equal(const std::string& a, const std::string& b) {
  return !a.empty() && !b.empty() && compare_nocase(a.c_str(), b.c_str()) == 0;
}

// The star takes the place of one of the two blanks after the mark, so the right-hand column
// starts at the same position in both forms.
void print_equivalence_line(const std::string& a, const std::string& b, char mark, bool star) {
  out_printf(star ? "     %45s  %c* %-45s\n" : "     %45s  %c  %-45s\n", cut45(a).c_str(), mark, cut45(b).c_str());
}

void print_heading(const char* what) {
  out_printf("Equivalence between %s ( =same !different):\n\n", what);
  out_printf("     %45s     %-45s\n", cut45(dcomp_name1).c_str(), cut45(dcomp_name2).c_str());
  out_printf("                              --------------------     -------------------- \n");
}

// Each heading is printed once per matching run, just before its first entry. match_taxa resets
// the taxon flag and match_chars the other three, so a second comparison prints its headings
// again.
bool taxon_heading_printed = false, char_heading_printed = false, states_heading_printed = false;
bool state_names_note = false;

// Decides whether taxon i of the first file is taxon j of the second. Without use_nw this is the
// plain name test, which the first pass of match_taxa has already tried. With it, a similarity of
// 1.0 is accepted and one below the threshold refused, both silently; what lies between is put to
// the user and the answer printed.
bool ask_taxon_equivalence(const DcompData& d, int i, int j) {
  const std::string& a = d.files[0].taxa[static_cast<size_t>(i)];
  const std::string& b = d.files[1].taxa[static_cast<size_t>(j)];
  if (!dcomp_options.use_nw) return names_equal(a, b);
  const double s = name_similarity(a.c_str(), b.c_str(), name_match_threshold);
  if (s == 1.0) return true;
  if (s < name_match_threshold) return false;
  if (!taxon_heading_printed) {
    if (dcomp_answers.t == 0) out_printf("\n");
    print_heading("taxa");
    taxon_heading_printed = true;
  }
  char text[600];
  std::snprintf(text, sizeof text, "\nTaxa:\n\n  %3i in %s - %s\n  %3i in %s - %s\n\nare they the same ? ", i,
                dcomp_name1.c_str(), cut45(a).c_str(), j, dcomp_name2.c_str(), cut45(b).c_str());
  // A reply other than yes counts as different, and the caller goes on to the next free taxon of
  // the second file.
  const bool same = dcomp_ask(dcomp_answers.t, "Taxon matching", text, false, 0) == DcompReply::yes;
  print_equivalence_line(a, b, same ? '=' : '!', false);
  return same;
}

// Best mutual matches of the unmatched names (similarity at least 0.3333).
template <class NameA, class NameB>
std::vector<std::pair<int, int>> best_mutual(const std::vector<int>& as, const std::vector<int>& bs, NameA name_a,
                                             NameB name_b, std::vector<double>& sims) {
  // These hold positions within as and bs, not taxon or character numbers; the numbers are put
  // back when a pair is stored. Ties keep the earlier position, because a later value must be
  // strictly greater to replace it.
  std::vector<int> best_a(as.size(), -1), best_b(bs.size(), -1);
  std::vector<double> value_a(as.size(), -1.0), value_b(bs.size(), -1.0);
  // The global threshold is lowered while the leftovers are compared and put back afterwards,
  // because the questions asked elsewhere depend on the user's value.
  const double kept = name_match_threshold;
  name_match_threshold = 0.3333;
  for (size_t x = 0; x < as.size(); ++x)
    for (size_t y = 0; y < bs.size(); ++y) {
      const double s = name_similarity(name_a(as[x]).c_str(), name_b(bs[y]).c_str(), -1.0);
      if (s > value_a[x]) value_a[x] = s, best_a[x] = static_cast<int>(y);
      if (s > value_b[y]) value_b[y] = s, best_b[y] = static_cast<int>(x);
    }
  name_match_threshold = kept;
  std::vector<std::pair<int, int>> pairs;
  sims.clear();
  for (size_t x = 0; x < as.size(); ++x) {
    const int y = best_a[x];
    // A pair needs agreement from both sides. With similarities A0-B0 0.6, A0-B1 0.8, A1-B0 0.2
    // and A1-B1 0.7, both A0 and A1 prefer B1, but B1 prefers A0, so the single pair is A0-B1 and
    // A1 is left out in spite of its 0.7.
    if (y >= 0 && best_b[static_cast<size_t>(y)] == static_cast<int>(x) && value_a[x] >= 0.3333) {
      pairs.push_back({as[x], bs[static_cast<size_t>(y)]});
      sims.push_back(value_a[x]);
    }
  }
  return pairs;
}

// ---- Forced matches ----------------------------------------------------------

[[noreturn]] void forced_error(FILE* f) {
  // The file is closed first because err_printf does not come back here.
  std::fclose(f);
  err_printf("Sorry, error in list of taxa/characters (%s)", dcomp_forced_name.c_str());
}

// Applies the pairs of one section of the forced-matches file: kind 0 taxa,
// 1 characters. match holds the partner of each slot (taxon slots or
// combined characters).
void read_forced_matches(DcompData& d, int kind, std::vector<int>& match) {
  if (dcomp_forced_name.empty()) return;
  FILE* f = std::fopen(dcomp_forced_name.c_str(), "rb");
  if (!f) err_abort("Cannot open file", dcomp_forced_name, "for reading");
  const char* section = kind == 0 ? "taxa" : "characters";
  // The next "*"; a NUL byte is a binary file (or a device such as
  // /dev/zero), which would be searched for ever.
  auto next_star = [f] {
    int ch;
    while ((ch = std::fgetc(f)) != EOF && ch != '*')
      if (ch == 0) forced_error(f);
    return ch;
  };
  // A list without a single star is an error, whereas one that has sections but not the wanted one
  // is accepted below and leaves match as it was.
  int c = next_star();
  if (c == EOF) forced_error(f);
  char word[64];
  for (;;) {
    // The format skips white space, so the section name may follow the star directly or after
    // blanks. Sections may stand in either order, since other names are passed over up to the next
    // star.
    if (std::fscanf(f, " %63s", word) != 1) {
      std::fclose(f);
      return;
    }
    if (std::strcmp(word, section) == 0) break;
    c = next_star();
    if (c == EOF) {
      std::fclose(f);
      return;
    }
  }
  const int n1 = kind == 0 ? d.files[0].ntax : d.files[0].nchar;
  const int n2 = kind == 0 ? d.files[1].ntax : d.files[1].nchar;
  bool first_pair = true;
  for (;;) {
    while ((c = std::fgetc(f)) != EOF && std::isspace(c)) {
    }
    // A section ends at the next star or at the end of the file.
    if (c == EOF || c == '*') break;
    std::ungetc(c, f);
    int a = -1, b = -1;
    if (std::fscanf(f, "%d", &a) != 1) forced_error(f);
    while ((c = std::fgetc(f)) != EOF && std::isspace(c)) {
    }
    // Two numbers alone force a match and a "!" between them forces a difference: "3 5" joins 3
    // and 5, while "3 ! 5" keeps them apart. Another character is put back, so it makes the second
    // number unreadable and ends in the error.
    const bool different = c == '!';
    if (!different && c != EOF) std::ungetc(c, f);
    if (std::fscanf(f, "%d", &b) != 1) forced_error(f);
    // Numbers count from 0 within their own file. They are checked before they are turned into
    // slots, because the slots index match directly.
    if (a < 0 || b < 0 || a >= n1 || b >= n2) forced_error(f);
    const int x = kind == 0 ? a : d.first_to_combined(a);
    const int y = kind == 0 ? d.files[0].ntax + b : d.second_to_combined(b);
    // A taxon or character may appear in one pair of the list at most; a second mention is an
    // error, even if it repeats the same pair.
    if (match[static_cast<size_t>(x)] != -1 || match[static_cast<size_t>(y)] != -1) forced_error(f);
    if (first_pair)
      out_printf(kind == 0 ? "\nTaxon correspondences, pre-defined in %s:\n\n"
                           : "\nCharacter correspondences, pre-defined in %s:\n\n",
                 dcomp_forced_name.c_str());
    first_pair = false;
    const std::string& name_a =
        kind == 0 ? d.files[0].taxa[static_cast<size_t>(a)] : d.files[0].chars[static_cast<size_t>(a)].name;
    const std::string& name_b =
        kind == 0 ? d.files[1].taxa[static_cast<size_t>(b)] : d.files[1].chars[static_cast<size_t>(b)].name;
    out_printf("     %45s %c %-45s\n", cut45(name_a).c_str(), different ? '!' : '=', cut45(name_b).c_str());
    // For a forced difference each slot points to itself. That is no longer -1, so the later
    // passes skip the slot, and it cannot be mistaken for a match, since a real partner comes from
    // the other file.
    match[static_cast<size_t>(x)] = different ? x : y;
    match[static_cast<size_t>(y)] = different ? y : x;
  }
  std::fclose(f);
  if (!first_pair) out_printf("\n");
}

// ---- Characters --------------------------------------------------------------

// Landmark characters pair only with landmark characters of the same
// dimensions and number of points.
bool same_configuration_kind(const DcompChar& a, const DcompChar& b) {
  return a.landmark && a.landmark == b.landmark && a.npoints == b.npoints;
}

// The strict test of the first pass, made without questions. Continuous characters need equal
// names, and landmark characters the same configuration as well. Others must also have the same
// number of states with equal names in the same order, so "absent, present" against "present,
// absent" fails here and is left to ask_char_equivalence.
bool same_char_exact(const DcompChar& a, const DcompChar& b) {
  if (a.continuous || b.continuous) return a.continuous && b.continuous && names_equal(a.name, b.name);
  if (a.landmark || b.landmark) return same_configuration_kind(a, b) && names_equal(a.name, b.name);
  if (!names_equal(a.name, b.name) || a.nstates != b.nstates) return false;
  if (a.states.empty() != b.states.empty()) return false;
  for (int i = 0; i < a.nstates && !a.states.empty(); ++i) {
    // A list shorter than nstates reads as empty names, so two states unnamed on both sides agree
    // and one named on a single side does not.
    const std::string& x = static_cast<size_t>(i) < a.states.size() ? a.states[static_cast<size_t>(i)] : "";
    const std::string& y = static_cast<size_t>(i) < b.states.size() ? b.states[static_cast<size_t>(i)] : "";
    if (compare_nocase(x.c_str(), y.c_str()) != 0) return false;
  }
  return true;
}

// A number outside the list gives an empty name instead of an error, which lets callers run up to
// 32 whatever the list's length. The reference points into c, so it must not outlive that
// character.
const std::string& state_name(const DcompChar& c, int s) {
  static const std::string none;
  return s >= 0 && static_cast<size_t>(s) < c.states.size() ? c.states[static_cast<size_t>(s)] : none;
}

// Compares state names without regard to their order, unless both characters are additive.
// "absent, present" against "present, absent" finds positions 1 and 0: this agrees for unordered
// characters, but fails when both are additive, because there the number of a state carries its
// rank.
bool states_agree(const DcompChar& a, const DcompChar& b) {
  if (a.nstates != b.nstates) return false;
  // Marks the states of b already used, so that a name occurring twice in a needs two states in b.
  // The size presumes no more than 32 states.
  std::vector<bool> taken(32, false);
  const bool both_additive = a.additive && b.additive;
  for (int i = 0; i < a.nstates; ++i) {
    const std::string& n = state_name(a, i);
    if (n.empty()) {
      if (!a.states.empty() && !b.states.empty()) return false;
      continue;
    }
    int found = -1;
    for (int j = 0; j < b.nstates && found < 0; ++j)
      if (!taken[static_cast<size_t>(j)] && names_equal(n, state_name(b, j))) found = j;
    if (found < 0 || (both_additive && found != i)) return false;
    taken[static_cast<size_t>(found)] = true;
  }
  if (!a.states.empty() && !b.states.empty())
    for (int j = 0; j < b.nstates; ++j)
      if (!taken[static_cast<size_t>(j)]) return false;
  return true;
}

void list_states(std::string& text, const DcompChar& c) {
  char line[128];
  if (c.states.empty()) {
    // A character without state names shows its range instead: 3 states print as 0-2, and none at
    // all as 0-0.
    std::snprintf(line, sizeof line, "        state(s) 0-%i\n", c.nstates > 0 ? c.nstates - 1 : 0);
    text += line;
    return;
  }
  for (int s = 0; s < c.nstates; ++s) {
    if (state_name(c, s).empty()) std::snprintf(line, sizeof line, "        state %i\n", s);
    else std::snprintf(line, sizeof line, "        %s\n", cut45(state_name(c, s)).c_str());
    text += line;
  }
}

// Second-pass test for two characters that are not yet paired. With both options off, equal names
// are enough. Otherwise the name gives a similarity, the state names may cast doubt on it, and the
// user settles what is neither a full agreement nor below the threshold.
bool ask_char_equivalence(const CombinedChar& x, int kx, const CombinedChar& y) {
  const DcompChar& a = x.info;
  const DcompChar& b = y.info;
  if (!dcomp_options.use_nw && !dcomp_options.use_state_names) return names_equal(a.name, b.name);
  if (a.continuous) return b.continuous != 0;
  if (b.continuous) return false;
  if (a.landmark || b.landmark) {
    if (!same_configuration_kind(a, b)) return false;
    // Landmark characters are decided without a question: reaching the threshold is enough once
    // their configurations agree.
    return !dcomp_options.use_nw ? names_equal(a.name, b.name)
                                 : name_similarity(cut45(a.name).c_str(), cut45(b.name).c_str(), name_match_threshold) >=
                                       name_match_threshold;
  }
  double s = dcomp_options.use_nw ? name_similarity(cut45(a.name).c_str(), cut45(b.name).c_str(), name_match_threshold)
             : names_equal(a.name, b.name) ? 1.0
                                           : 0.0;
  bool agree = true;
  if (s >= name_match_threshold && dcomp_options.use_state_names) {
    agree = states_agree(a, b);
    // The value 2.0 marks equal names with different states. It escapes the automatic acceptance
    // of 1.0 just below but is still above that level, so the pair goes to the user instead of
    // being joined silently.
    if (s == 1.0 && !agree) s = 2.0;
  }
  if (s == 1.0) return true;
  if (!agree) state_names_note = true;
  if (s < name_match_threshold) return false;
  if (!char_heading_printed) {
    print_heading("characters");
    char_heading_printed = true;
  }
  std::string text;
  char line[600];
  if (agree) {
    text = "\nCharacters";
    text += dcomp_options.use_state_names ? " with identical states:\n\n" : ":\n\n";
    std::snprintf(line, sizeof line, "   %3i in %s - %s\n   %3i in %s - %s\n\nare they the same character ? ", kx,
                  dcomp_name1.c_str(), cut45(a.name).c_str(), y.index, dcomp_name2.c_str(), cut45(b.name).c_str());
    text += line;
  } else {
    text = "\nCharacters, different states:\n\n";
    std::snprintf(line, sizeof line, "   %3i of %s - %s\n", kx, dcomp_name1.c_str(), cut45(a.name).c_str());
    text += line;
    list_states(text, a);
    std::snprintf(line, sizeof line, "   %3i of %s - %s\n", y.index, dcomp_name2.c_str(), cut45(b.name).c_str());
    text += line;
    list_states(text, b);
    text += "\nare they the same character ? ";
  }
  const bool same = dcomp_ask(dcomp_answers.c, "Character matching", text, false, 0) == DcompReply::yes;
  // The star marks a pair whose state names differ; match_chars explains it in a note when
  // state_names_note is set.
  print_equivalence_line(a.name, b.name, same ? '=' : '!', !agree);
  return same;
}

// ---- States --------------------------------------------------------------------

struct StateRecord {
  // best is the most similar state of the other character so far and similarity its value; partner
  // is the settled match. Both numbers are -1 while there is none.
  int best = -1, partner = -1;
  double similarity = 0.0;
};

// Gives the number of the last state in the unbroken run of names from state 0, not a count: names
// for states 0, 1 and 2 but none for 3 give 2. Without names, or with state 0 unnamed, it gives
// 32, so loops that use it as a limit must also stop at 32 themselves.
int named_run(const DcompChar& c) {
  if (c.states.empty() || state_name(c, 0).empty()) return 32;
  int k = 0;
  while (k + 1 < 32 && !state_name(c, k + 1).empty()) ++k;
  return k;
}

// Confirms a pair of states that match_states found to be each other's best. The caller keeps
// pair_asked for the whole character pair, so the lines naming the two characters come once,
// before its first question.
bool ask_same_state(const CombinedChar& x, int k, const CombinedChar& y, int l, bool& pair_asked) {
  const std::string& a = state_name(x.info, k);
  const std::string& b = state_name(y.info, l);
  const double s = name_similarity(a.c_str(), b.c_str(), name_match_threshold);
  if (s < name_match_threshold) return false;
  if (s == 1.0) return true;
  if (!states_heading_printed) out_printf("\nStates report:\n\n");
  states_heading_printed = true;
  if (!pair_asked) {
    out_printf("      Characters %i (%s) of %s\n", x.index, cut45(x.info.name).c_str(), dcomp_name1.c_str());
    out_printf("          and    %i (%s) of %s\n", y.index, cut45(y.info.name).c_str(), dcomp_name2.c_str());
    out_printf("     %45s     %-45s\n", cut45(dcomp_name1).c_str(), cut45(dcomp_name2).c_str());
    out_printf("                              --------------------     -------------------- \n");
  }
  std::string text = pair_asked ? "" : "Equivalence between states:\n\n";
  pair_asked = true;
  char line[600];
  std::snprintf(line, sizeof line, "    State %i (%s) of char. %i (%s) - matrix %s\n     and \n", k, cut45(a).c_str(),
                x.index, cut45(x.info.name).c_str(), dcomp_name1.c_str());
  text += line;
  std::snprintf(line, sizeof line, "    State %i (%s) of char. %i (%s) - matrix %s\n\nAre they the same state ? ", l,
                cut45(b).c_str(), y.index, cut45(y.info.name).c_str(), dcomp_name2.c_str());
  text += line;
  const bool same = dcomp_ask(dcomp_answers.s, "Character state matching", text, false, 0) == DcompReply::yes;
  print_equivalence_line(a, b, same ? '=' : '!', false);
  return same;
}

// Pairs the states of two matched characters, reports the named ones left over, and stores in x
// the map between both numberings. Continuous and landmark characters have no such states and
// return at once. y gets no map of its own.
void match_states(CombinedChar& x, CombinedChar& y) {
  if (x.info.continuous || y.info.continuous || x.info.landmark || y.info.landmark) return;
  StateRecord ta[32], tb[32];
  const DcompChar& a = x.info;
  const DcompChar& b = y.info;
  if (a.states.empty() || b.states.empty()) {
    // With names missing on either side there is nothing to compare, so states pair by number.
    for (int i = 0; i < 32; ++i) ta[i].partner = tb[i].partner = i;
  } else {
    const int ca = named_run(a), cb = named_run(b);
    for (int k = 0; k < 32; ++k) {
      if (k > ca) {
        if (k > cb) ta[k].partner = tb[k].partner = k;
        break;
      }
      for (int m = 0; m <= cb && m < 32; ++m)
        if (tb[m].partner < 0 && names_equal(state_name(a, k), state_name(b, m))) {
          ta[k].partner = m;
          tb[m].partner = k;
          ta[k].similarity = tb[m].similarity = 1.0;
          break;
        }
    }
    if (dcomp_options.use_nw) {
      for (int k = 0; k <= ca && k < 32; ++k) {
        if (ta[k].partner >= 0 || state_name(a, k).empty()) continue;
        for (int l = 0; l <= cb && l < 32; ++l) {
          if (tb[l].partner >= 0 || state_name(b, l).empty()) continue;
          const double s = name_similarity(state_name(a, k).c_str(), state_name(b, l).c_str(), name_match_threshold);
          if (s < name_match_threshold) continue;
          // Both directions are recorded in one sweep, and the next loop accepts a pair when the
          // two choices point at each other. If the user then declines it, both states stay
          // unmatched; the second-best candidate is not tried.
          if (s > ta[k].similarity) ta[k].similarity = s, ta[k].best = l;
          if (s > tb[l].similarity) tb[l].similarity = s, tb[l].best = k;
        }
      }
      bool pair_asked = false;
      for (int k = 0; k <= ca && k < 32; ++k)
        for (int l = 0; l <= cb && l < 32 && ta[k].partner < 0; ++l)
          if (ta[k].best == l && tb[l].best == k && tb[l].partner < 0 && ask_same_state(x, k, y, l, pair_asked)) {
            ta[k].partner = l;
            tb[l].partner = k;
          }
    }
    // Unmatched named states.
    auto report = [&](const CombinedChar& ch, StateRecord* table, const std::string& file) {
      // The report stops at the first unnamed state, so names after a gap are neither listed nor
      // counted.
      for (int s = 0; s < 32 && !state_name(ch.info, s).empty(); ++s) {
        if (table[s].partner >= 0) continue;
        ++dcomp_counts.states;
        if (!states_heading_printed) out_printf("\nStates report:\n\n");
        states_heading_printed = true;
        out_printf("      Unmatched state - %s (%i) in %s: ch. %s (%i)\n", state_name(ch.info, s).c_str(), s,
                   file.c_str(), ch.info.name.c_str(), ch.index);
      }
    };
    report(x, ta, dcomp_name1);
    report(y, tb, dcomp_name2);
  }
  // The state map; none when both characters number their states alike.
  bool same_numbering = named_run(a) == named_run(b);
  for (int k = 0; k < 32 && same_numbering; ++k) {
    if (k > named_run(a) && !(a.states.empty() || b.states.empty())) break;
    same_numbering = ta[k].partner == k && tb[k].partner == k;
  }
  x.state_map.clear();
  if (same_numbering) return;
  // Runs up to the highest observed state of x, gaps included: observed bits 5 (states 0 and 2)
  // give entries for 0, 1 and 2. With "absent, present" against "present, absent, large", all
  // observed, the entries are 0 with 1 and 1 with 0, and the loop below adds -1 with 2.
  for (int k = 0; k < 32 && (uint32_t{1} << k) <= a.observed; ++k) x.state_map.push_back({k, ta[k].partner});
  for (int k = 0; k < 32 && (uint32_t{1} << k) <= b.observed; ++k) {
    if (tb[k].partner >= 0) continue;
    if (x.state_map.size() >= 32) {
      warn_printf(
          "Fusing characters %i and %i results in more than 32 states\nStates beyond 32 will be changed to missing",
          x.index, y.index);
      break;
    }
    x.state_map.push_back({-1, k});
  }
}

}  // namespace

// Counts bytes, in step with the 45-wide columns of the printed lines, which a longer name would
// push out of place.
std::string cut45(const std::string& s) { return s.size() > 45 ? s.substr(0, 45) : s; }

// Stops with an error unless the file has the names that matching relies on. Continuous and
// landmark characters need a name alone; others need a name for each of their nstates states as
// well.
void check_names_complete(const DcompFile& file, int number) {
  auto fail = [&](const char* format, auto... values) {
    out_printf("Error reading dataset %i\n", number);
    err_printf(format, values...);
  };
  bool any_name = false, any_states = false;
  for (const DcompChar& c : file.chars) {
    any_name |= !c.name.empty();
    any_states |= !c.states.empty();
  }
  bool all_continuous = true;
  for (const DcompChar& c : file.chars) all_continuous &= c.continuous || c.landmark;
  // The general message comes first, for a file with no character names, or with no state names
  // although some character needs them. A file without characters also ends here, because any_name
  // stays false.
  if (!any_name || (!any_states && !all_continuous))
    fail("%s", "Cannot compare/combine matrices: all characters and states must be named");
  for (int k = 0; k < file.nchar; ++k) {
    const DcompChar& c = file.chars[static_cast<size_t>(k)];
    if (c.name.empty() || (!c.continuous && !c.landmark && c.states.empty()))
      fail("Cannot compare/combine matrices: character %i is not named", k);
    if (c.continuous || c.landmark) continue;
    for (int s = 0; s < c.nstates; ++s)
      if (state_name(c, s).empty())
        fail("Cannot compare/combine matrices: character %i (%s), state %i is unnamed", k, c.name.c_str(), s);
  }
}

// Fills taxon_match and the combined taxa, reports the leftovers and returns the number of shared
// taxa. Slots 0 to n1-1 stand for the first file and the following n2 for the second: with n1 = 3,
// taxon 1 of the second file is slot 4.
int match_taxa(DcompData& d) {
  const int n1 = d.files[0].ntax, n2 = d.files[1].ntax;
  std::vector<int>& match = d.taxon_match;
  match.assign(static_cast<size_t>(n1 + n2), -1);
  taxon_heading_printed = false;
  read_forced_matches(d, 0, match);
  auto& t1 = d.files[0].taxa;
  auto& t2 = d.files[1].taxa;
  // Exact names are settled for the whole list before similar ones are considered, so a similar
  // name cannot claim a taxon whose exact partner comes later.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < n1; ++i) {
      if (match[static_cast<size_t>(i)] != -1) continue;
      for (int j = 0; j < n2; ++j) {
        const size_t slot = static_cast<size_t>(n1 + j);
        if (match[slot] != -1) continue;
        const bool same = pass == 0 ? names_equal(t1[static_cast<size_t>(i)], t2[static_cast<size_t>(j)])
                                    : ask_taxon_equivalence(d, i, j);
        if (!same) continue;
        match[static_cast<size_t>(i)] = static_cast<int>(slot);
        match[slot] = i;
        break;
      }
    }
  // Taxa forced apart change from their own number to -2. The tests below for less than 0 then
  // treat them as unmatched, while the suffix step can still tell them from ordinary leftovers.
  for (size_t s = 0; s < match.size(); ++s)
    if (match[s] == static_cast<int>(s)) match[s] = -2;
  // Slot n1 is the first taxon of the second file. The check is left out when either file has no
  // taxa, and it also fails when the list forces the two first taxa apart.
  if (n1 > 0 && n2 > 0 && match[0] != n1)
    err_abort("Cannot compare matrices: first taxon must be the same in both matrices");

  // The combined taxa: the first file's, then the second's unmatched ones.
  d.taxa.clear();
  for (int i = 0; i < n1; ++i) {
    CombinedTaxon t;
    t.name = t1[static_cast<size_t>(i)];
    t.in_first = i;
    const int m = match[static_cast<size_t>(i)];
    if (m >= n1) t.in_second = m - n1;
    d.taxa.push_back(t);
  }
  for (int j = 0; j < n2; ++j)
    if (match[static_cast<size_t>(n1 + j)] < 0) {
      CombinedTaxon t;
      t.name = t2[static_cast<size_t>(j)];
      t.in_second = j;
      d.taxa.push_back(t);
    }
  // Taxa forced to be different keep both, told apart by a suffix.
  for (CombinedTaxon& t : d.taxa) {
    if (t.in_first >= 0 && match[static_cast<size_t>(t.in_first)] == -2) t.name += "_A";
    if (t.in_first < 0 && match[static_cast<size_t>(n1 + t.in_second)] == -2) t.name += "_B";
  }

  // The report of unmatched taxa.
  DcompCounters& k = dcomp_counts;
  std::vector<int> un1, un2;
  for (int i = 0; i < n1; ++i)
    if (match[static_cast<size_t>(i)] < 0) {
      if (un1.empty())
        out_printf("\nUnmatched taxa (numbering: original -> combined):\n\n   %s:\n", dcomp_name1.c_str());
      un1.push_back(i);
      ++k.taxa, ++k.taxa_added;
      out_printf("      %s (%i -> %i)\n", t1[static_cast<size_t>(i)].c_str(), i, i);
    }
  for (int j = 0; j < n2; ++j)
    if (match[static_cast<size_t>(n1 + j)] < 0) {
      if (un2.empty()) out_printf(un1.empty() ? "\nUnmatched taxa:\n\n   %s:\n" : "\n\n   %s:\n", dcomp_name2.c_str());
      // First-file taxa keep their numbers and the leftovers of the second follow from n1 on, in
      // the order in which they were added to d.taxa. The size is read before the push, so with n1
      // = 3 the first leftover prints as 3 and the next as 4.
      out_printf("      %s (%i -> %i)\n", t2[static_cast<size_t>(j)].c_str(), j, n1 + static_cast<int>(un2.size()));
      un2.push_back(j);
      ++k.taxa, ++k.taxa_deleted;
    }
  if ((!un1.empty() || !un2.empty()) && dcomp_options.use_nw) {
    std::vector<double> sims;
    // These pairs are suggestions for the report and best_taxa; match stays unchanged, so the taxa
    // still count as unmatched.
    const auto pairs = best_mutual(
        un1, un2, [&](int i) { return t1[static_cast<size_t>(i)]; }, [&](int j) { return t2[static_cast<size_t>(j)]; },
        sims);
    d.best_taxa = pairs;
    if (!pairs.empty()) out_printf("\nBest matches for unmatched taxa:\n");
    for (size_t p = 0; p < pairs.size(); ++p) {
      out_printf("\n   %s (%i of %s, similarity=%.3f): \n", t1[static_cast<size_t>(pairs[p].first)].c_str(),
                 pairs[p].first, dcomp_name1.c_str(), sims[p]);
      out_printf("        %s (%i of %s)\n", t2[static_cast<size_t>(pairs[p].second)].c_str(), pairs[p].second,
                 dcomp_name2.c_str());
    }
    out_printf("\n");
  }
  k.taxa_shared = n1 - static_cast<int>(un1.size());
  return k.taxa_shared;
}

// Lays the characters of both files out in combined slots, pairs them, reports the leftovers and
// then matches the states of each pair. The order matters: state maps need the final partners, and
// forced pairs must be in place before names are compared.
void match_chars(DcompData& d) {
  const DcompFile& f1 = d.files[0];
  const DcompFile& f2 = d.files[1];
  const int total = f1.nchar + f2.nchar;
  d.chars.assign(static_cast<size_t>(total), CombinedChar{});
  for (int c = 0; c < f1.nchar; ++c) {
    CombinedChar& x = d.chars[static_cast<size_t>(d.first_to_combined(c))];
    x.file = 1, x.index = c, x.info = f1.chars[static_cast<size_t>(c)];
  }
  for (int c = 0; c < f2.nchar; ++c) {
    CombinedChar& x = d.chars[static_cast<size_t>(d.second_to_combined(c))];
    x.file = 2, x.index = c, x.info = f2.chars[static_cast<size_t>(c)];
  }
  std::vector<int> match(static_cast<size_t>(total), -1);
  char_heading_printed = states_heading_printed = state_names_note = false;
  read_forced_matches(d, 1, match);
  auto link = [&](int x, int y) {
    match[static_cast<size_t>(x)] = y;
    match[static_cast<size_t>(y)] = x;
  };
  for (int c = 0; c < f1.nchar; ++c) {
    const int x = d.first_to_combined(c);
    // Inactive characters take no part in matching by name, though a forced pair may still join
    // them.
    if (match[static_cast<size_t>(x)] != -1 || !d.chars[static_cast<size_t>(x)].info.active) continue;
    for (int e = 0; e < f2.nchar; ++e) {
      const int y = d.second_to_combined(e);
      if (match[static_cast<size_t>(y)] != -1 || !d.chars[static_cast<size_t>(y)].info.active) continue;
      if (!same_char_exact(d.chars[static_cast<size_t>(x)].info, d.chars[static_cast<size_t>(y)].info)) continue;
      link(x, y);
      break;
    }
  }
  for (int c = 0; c < f1.nchar; ++c) {
    const int x = d.first_to_combined(c);
    const CombinedChar& cx = d.chars[static_cast<size_t>(x)];
    if (cx.info.name.empty() || !cx.info.active) continue;
    // The loop ends as soon as x has a partner, so no further questions are asked about it. A
    // character forced apart holds its own number and does not enter the loop.
    for (int e = 0; e < f2.nchar && match[static_cast<size_t>(x)] == -1; ++e) {
      const int y = d.second_to_combined(e);
      const CombinedChar& cy = d.chars[static_cast<size_t>(y)];
      if (match[static_cast<size_t>(y)] != -1 || !cy.info.active || cy.info.name.empty()) continue;
      if (ask_char_equivalence(cx, x, cy)) link(x, y);
    }
  }
  out_printf("\n");
  for (int k = 0; k < total; ++k) {
    // Characters forced apart become plain unmatched ones here; unlike taxa they get no suffix.
    if (match[static_cast<size_t>(k)] == k) match[static_cast<size_t>(k)] = -1;
    d.chars[static_cast<size_t>(k)].partner = match[static_cast<size_t>(k)];
  }

  // The report of unmatched characters.
  DcompCounters& counts = dcomp_counts;
  if (state_names_note) out_printf("Note: \"*\" indicates a difference in state names\n");
  std::vector<int> un1, un2;
  // Counts active characters, which gives the printed combined number. If character 1 of four is
  // inactive, an unmatched character 2 prints as 2 -> 1. Unmatched active characters of the second
  // file continue the same count.
  int active_before = 0;
  for (int c = 0; c < f1.nchar; ++c) {
    const CombinedChar& x = d.chars[static_cast<size_t>(d.first_to_combined(c))];
    if (!x.info.active) continue;
    if (x.partner < 0) {
      if (un1.empty())
        out_printf("\nUnmatched characters (numbering: original -> combined):\n\n   %s:\n", dcomp_name1.c_str());
      un1.push_back(c);
      ++counts.chars, ++counts.chars_added;
      out_printf("      %s (%i -> %i)\n", x.info.name.c_str(), c, active_before);
    }
    ++active_before;
  }
  for (int c = 0; c < f2.nchar; ++c) {
    const CombinedChar& x = d.chars[static_cast<size_t>(d.second_to_combined(c))];
    if (!x.info.active || x.partner >= 0) continue;
    if (un2.empty())
      out_printf(un1.empty() ? "\nUnmatched characters:\n\n   %s:\n" : "\n\n   %s:\n", dcomp_name2.c_str());
    un2.push_back(c);
    ++counts.chars, ++counts.chars_deleted;
    out_printf("      %s (%i -> %i)\n", x.info.name.c_str(), c, active_before++);
  }
  if ((!un1.empty() || !un2.empty()) && dcomp_options.use_nw) {
    std::vector<double> sims;
    const auto pairs = best_mutual(
        un1, un2, [&](int c) { return f1.chars[static_cast<size_t>(c)].name; },
        [&](int c) { return f2.chars[static_cast<size_t>(c)].name; }, sims);
    d.best_chars = pairs;
    if (!pairs.empty()) out_printf("\nBest matches for unmatched characters:\n");
    for (size_t p = 0; p < pairs.size(); ++p) {
      out_printf("\n   %s (%i of %s, similarity=%.3f): \n", f1.chars[static_cast<size_t>(pairs[p].first)].name.c_str(),
                 pairs[p].first, dcomp_name1.c_str(), sims[p]);
      out_printf("        %s (%i of %s)\n", f2.chars[static_cast<size_t>(pairs[p].second)].name.c_str(),
                 pairs[p].second, dcomp_name2.c_str());
    }
  }
  for (int c = 0; c < f1.nchar; ++c) {
    CombinedChar& x = d.chars[static_cast<size_t>(d.first_to_combined(c))];
    if (x.partner >= 0) {
      // An inactive forced pair is left out of the shared count but still gets its states matched.
      if (x.info.active) ++counts.chars_shared;
      match_states(x, d.chars[static_cast<size_t>(x.partner)]);
    }
  }
}
