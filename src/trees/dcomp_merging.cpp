/*
 * Joins each matched pair of characters into the first file's member, which holds the result,
 * while its partner is made inactive at the end. compare_char_settings settles additivity, weight
 * and state order, and has to come before merge_all_cells: a state's position in state_map becomes
 * its bit in the recoded cells, so reordering the map afterwards would detach the cells from their
 * states. merge_all_cells then recodes the discrete characters and sends each pair to the
 * discrete, continuous or landmark merger. The mergers put their questions through dcomp_ask with
 * the standing answers of dcomp_answers, and record what they met in dcomp_counts and in the flags
 * of both characters.
 */
#include "trees/dcomp_merging.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include "data/continuous.h"
#include "trees/dcomp_landmarks.h"
#include "data/dcomp_matching.h"
#include "data/dcomp_questions.h"
#include "data/landmark_tables.h"
#include "interp/output.h"

namespace {

// Whether the section heading has been written yet. compare_char_settings and merge_all_cells each
// clear their own at the start, and cells_heading is shared by the three kinds of cell merging, so
// whichever meets the first difference writes it.
bool settings_heading = false, cells_heading = false;

const char* setting_word(bool additive) { return additive ? "additive" : "nonadditive"; }

// "Set to A / B\nPreserve setting of F?" (1 = the first file's setting).
bool ask_keep_setting(char answer, const std::string& a, const std::string& b, const std::string& prefix,
                      const std::string& head) {
  std::string text = head + "Set to ";
  if (!prefix.empty()) text += prefix + " ";
  text += a + " / " + b + "\nPreserve setting of " + dcomp_name1 + "?\n";
  // Any reply other than yes counts as a choice for the second file's setting.
  return dcomp_ask(answer, "Character settings...", text, false, 0) == DcompReply::yes;
}

// Tells a plain shift of numbering (1) from a real change of sequence (2), by comparing the
// spacing of the states that both files have. Pairs (0,1) and (1,2) are one step apart in both
// files and give 1; (0,1) and (1,3) are one step against two and give 2.
int state_order_kind(const CombinedChar& x) {
  const auto& m = x.state_map;
  for (size_t i = 0; i < m.size(); ++i)
    for (size_t j = i + 1; j < m.size(); ++j) {
      // A state known to one file only has no spacing to compare.
      if (m[i].first < 0 || m[i].second < 0 || m[j].first < 0 || m[j].second < 0) continue;
      if (m[j].first - m[i].first != m[j].second - m[i].second) return 2;
    }
  return 1;
}

// Keeps the first file's sequence: the second-only states that fall within
// the matched run go before it, the others after it.
void shift_state_sequence(CombinedChar& x) {
  // Example: (0,1) (1,2) (-1,0) (-1,3) has a matched run of two pairs with highest second state 2,
  // so (-1,0) goes in front, (-1,3) stays behind, and the result is (-1,0) (0,1) (1,2) (-1,3).
  auto& m = x.state_map;
  // Only a map whose first pair has the higher number in the second file is shifted; one starting
  // with (0,0), for instance, stays as it is.
  if (m.empty() || m[0].first >= m[0].second) return;
  size_t run = 0;
  int highest = -1;
  while (run < m.size() && m[run].first >= 0) highest = std::max(highest, m[run++].second);
  std::vector<std::pair<int, int>> out;
  for (size_t i = run; i < m.size(); ++i)
    if (m[i].second <= highest) out.push_back(m[i]);
  out.insert(out.end(), m.begin(), m.begin() + static_cast<long>(run));
  for (size_t i = run; i < m.size(); ++i)
    if (m[i].second > highest) out.push_back(m[i]);
  m = out;
}

// Reorders the pairs by the second file's state numbers: (0,2) (1,0) (2,1) becomes (1,0) (2,1)
// (0,2). If a second state occurs in two pairs, the first one found is used.
void adopt_second_sequence(CombinedChar& x) {
  std::vector<std::pair<int, int>> out;
  for (int s = 0; s < 32; ++s)
    for (const auto& p : x.state_map)
      if (p.second == s) {
        out.push_back(p);
        break;
      }
  x.state_map = out;
}

// Lists the states of a cell already in the fused numbering, one per line, with the number
// standing in for an empty name.
std::string state_text(const CombinedChar& x, const DcompChar& partner, uint32_t fused) {
  if (fused == dcomp_missing) return "\n        ?";
  std::string text;
  for (int s = 0; s < 32; ++s) {
    if (!(fused >> s & 1)) continue;
    const std::string name = fused_state_name(x, &partner, s);
    text += "\n        ";
    text += name.empty() ? std::to_string(s) : name;
    // A pair without a first-file state exists only in the second file. The size test also covers
    // characters with an empty map.
    if (static_cast<size_t>(s) < x.state_map.size() && x.state_map[static_cast<size_t>(s)].first < 0)
      text += " (state mismatch)";
  }
  return text;
}

// What one run of merge_char carries from cell to cell. pending lets a question say how many
// differences are left, and answer_d starts as the standing answer but can be overridden for this
// run without touching dcomp_answers.
struct CellContext {
  DcompData& d;
  CombinedChar& x;
  CombinedChar& y;
  int pending = 0;
  bool char_header_done = false;
  char answer_d;
};

// The question about one cell; the text is printed whatever decides it.
DcompReply ask_cell_difference(CellContext& ctx, int t, uint32_t a, uint32_t b, bool missing_form) {
  const CombinedTaxon& taxon = ctx.d.taxa[static_cast<size_t>(t)];
  // With m set to 'y', a taxon of origin 1 with nothing in the second file, or of origin 2 with
  // nothing in the first, takes its observed entry at once, with neither text nor question.
  if (missing_form && dcomp_answers.m == 'y' &&
      ((taxon.origin() == 1 && b == dcomp_missing) || (taxon.origin() == 2 && a == dcomp_missing)))
    return DcompReply::yes;
  std::string text;
  if (!cells_heading) text += "\nDifferences in matrix cells:\n\n";
  cells_heading = true;
  char line[800];
  if (!ctx.char_header_done) {
    std::snprintf(line, sizeof line, "\n  Char. %s, %i of %s\n  (=%s, %i of %s)\n\n", ctx.x.info.name.c_str(),
                  ctx.x.index, dcomp_name1.c_str(), ctx.y.info.name.c_str(), ctx.y.index, dcomp_name2.c_str());
    text += line;
    ctx.char_header_done = true;
  }
  std::snprintf(line, sizeof line, "     Taxon %i (%s)", t, taxon.name.c_str());
  text += line;
  text += state_text(ctx.x, ctx.y.info, a) + " --> in " + dcomp_name1;
  text += state_text(ctx.x, ctx.y.info, b) + " --> in " + dcomp_name2;
  // Written before the question is added to the text, so the output gets the description of the
  // difference and the question goes to dcomp_ask alone.
  out_string(text.c_str());
  if (missing_form) {
    text += "\n\nUse observed entry?";
    --ctx.pending;
    return dcomp_ask(dcomp_answers.m, "Matrix differences...", text, false, 0);
  }
  std::snprintf(line, sizeof line, "\n\nUse states of %s (y), %s (n), or both (b)", dcomp_name1.c_str(),
                dcomp_name2.c_str());
  text += line;
  // The accept-all and reject-all choices appear only while more than this one difference is left;
  // pending still includes the present cell here.
  if (ctx.pending > 1) {
    if (dcomp_options.by_taxon)
      std::snprintf(line, sizeof line, ",\n(A)ccept for all %i diffs in %s, (R)eject all", ctx.pending,
                    taxon.name.c_str());
    else std::snprintf(line, sizeof line, ",\n(A)ccept for all %i diffs in this character, (R)eject all", ctx.pending);
    text += line;
  }
  text += "?";
  const int pending = ctx.pending--;
  DcompReply reply = dcomp_ask(ctx.answer_d, nullptr, text, true, pending);
  // A reply for all differences is stored in the context, so later cells of the same run pass it
  // to dcomp_ask as their answer. The caller sees just yes, no or both.
  if (reply == DcompReply::all) ctx.answer_d = 'y', reply = DcompReply::yes;
  if (reply == DcompReply::reject) ctx.answer_d = 'n', reply = DcompReply::no;
  return reply;
}

// a is the first character's cell and receives the result, while b is the second's and stays
// unchanged. Both must already be in the fused numbering, or equal states could compare as
// different. A cell missing on one side gets the question about observed entries, unless m is 'i',
// which treats it by origin or as an ordinary difference.
void merge_cell(CellContext& ctx, int t, uint32_t& a, uint32_t b) {
  if (a == b) return;
  DcompCounters& k = dcomp_counts;
  const CombinedTaxon& taxon = ctx.d.taxa[static_cast<size_t>(t)];
  const bool a_missing = a == dcomp_missing, b_missing = b == dcomp_missing;
  if (a_missing || b_missing) {
    if (taxon.in_first >= 0) {
      (a_missing ? ctx.x.flags : ctx.y.flags) |= 0x10;
      // Only taxa of origin 0 enter the missing counts: missing_minus when the first character
      // lacks the entry, missing_plus when the second does.
      if (taxon.origin() == 0) {
        ++k.missing;
        ++(a_missing ? k.missing_minus : k.missing_plus);
      }
      // Under 'i', an entry of an origin 1 taxon that the second character lacks simply stays. The
      // branch below is the counterpart for taxa not in the first file, whose entry is copied
      // over. Other one-sided gaps go on to the question about states.
      if (!a_missing && taxon.origin() == 1 && dcomp_answers.m == 'i') return;
    } else if (!b_missing && dcomp_answers.m == 'i') {
      a = b;
      return;
    }
    if (dcomp_answers.m != 'i') {
      const DcompReply reply = ask_cell_difference(ctx, t, a, b, true);
      if (reply == DcompReply::yes) {
        out_string("\n        Retained observed state(s)\n\n");
        // If a is the observed side it already holds the entry to keep.
        if (a_missing) a = b;
      } else {
        out_string("\n        Left as missing\n\n");
        a = dcomp_missing;
      }
      return;
    }
  } else {
    ++k.data;
  }
  ctx.x.flags |= 0x01;
  ctx.y.flags |= 0x01;
  switch (ask_cell_difference(ctx, t, a, b, false)) {
    case DcompReply::no:
      out_printf("\n        Left as in %s\n\n", dcomp_name2.c_str());
      a = b;
      break;
    case DcompReply::both:
      out_string("\n        Combining both state sets\n\n");
      // States are bits, so 1 (state 0) with 4 (state 2) gives 5, both states. A missing side
      // makes the union missing, since the missing code must not be mixed with state bits.
      a = a_missing || b_missing ? dcomp_missing : a | b;
      break;
    default: out_printf("\n        Left as in %s\n\n", dcomp_name1.c_str()); break;
  }
}

// ---- Continuous characters --------------------------------------------------------

struct Range {
  double low = -2.0, high = -2.0;  // -2 missing, -1 inapplicable
  // Both special codes are negative, so this one test leaves out missing and inapplicable alike.
  bool known() const { return low >= 0.0; }
};

// Decodes a packed cell. Missing can come either as the general missing cell or as the continuous
// code in the upper value, and both give the default range of -2.
Range cont_range(uint32_t cell) {
  Range r;
  if (cell == dcomp_missing || cont_high(cell) == cont_missing_high) return r;
  if (cont_high(cell) == cont_inapplicable_high) {
    r.low = r.high = -1.0;
    return r;
  }
  r.low = cont_low(cell);
  r.high = cont_high(cell);
  return r;
}

// The distance between the nearest ends of two ranges, 0 when they touch or overlap: 2-4 and 7-9
// are 3 apart.
double gap(const Range& a, const Range& b) {
  if (a.high < b.low) return b.low - a.high;
  if (b.high < a.low) return a.low - b.high;
  return 0.0;
}

// Brings the second character onto the first's scale, judges whether they then agree, and writes
// the merged ranges into column cx. The scaling works on the copies in r1, so the cells in column
// cy keep their values.
void merge_cont_char(DcompData& d, CombinedChar& x, CombinedChar& y, int cx, int cy) {
  const size_t n = d.taxa.size();
  std::vector<Range> r0(n), r1(n);
  for (size_t t = 0; t < n; ++t) {
    r0[t] = cont_range(d.cells[t][static_cast<size_t>(cx)]);
    r1[t] = cont_range(d.cells[t][static_cast<size_t>(cy)]);
  }
  // Reference taxa: the pair of the first character's values furthest apart.
  int ri = -1, rk = -1;
  // Starting below zero lets a pair with gap 0 qualify, so reference taxa are found whenever the
  // first character has two known values. The strict comparison keeps the earliest pair on a tie.
  double widest = -1.0;
  for (size_t i = 0; i < n; ++i)
    for (size_t k = i + 1; k < n; ++k)
      if (r0[i].known() && r0[k].known() && gap(r0[i], r0[k]) > widest) {
        widest = gap(r0[i], r0[k]);
        ri = static_cast<int>(i), rk = static_cast<int>(k);
      }
  // How well the characters agree: 2 no difference beyond the tolerance, 1 few differences, 0 too
  // many to mix. Without reference taxa it stays 2, and the values are merged unscaled and without
  // a question.
  int f = 2;
  if (ri >= 0) {
    const double ga = gap(r0[static_cast<size_t>(ri)], r0[static_cast<size_t>(rk)]);
    const double gb = gap(r1[static_cast<size_t>(ri)], r1[static_cast<size_t>(rk)]);
    double e = 1.0;
    // A zero gap on either side gives no usable ratio (and dividing by gb could fail), so the
    // scale stays 1. With first values 10 and 30 against second values 5 and 15, e is 20 / 10 = 2,
    // and a second value of 8 becomes (8 - 5) * 2 + 10 = 16.
    if (ga != 0.0 && gb != 0.0) {
      e = ga / gb;
      if (e != 1.0) ++dcomp_counts.scale;
    }
    // The second file's values are scaled about the first reference taxon,
    // which takes the first file's value. (Moving both rows up when some
    // value falls below zero would change the first file's values; a common
    // shift changes no comparison, and a value written below zero is 0.)
    const double from = r1[static_cast<size_t>(ri)].low, to = r0[static_cast<size_t>(ri)].low;
    for (Range& r : r1)
      if (r.known()) {
        r.low = (r.low - from) * e + to;
        r.high = (r.high - from) * e + to;
      }
    int differ = 0, same = 0;
    for (size_t t = 0; t < n; ++t)
      if (r0[t].known() && r1[t].known()) {
        // The tolerance is 0.01, which absorbs rounding from the scaling. Taxa known in only one
        // character count neither way.
        if (std::fabs(r0[t].low - r1[t].low) > 0.00001 * 1000 || std::fabs(r0[t].high - r1[t].high) > 0.00001 * 1000)
          ++differ;
        else ++same;
      }
    // Differences are tolerable when at least five taxa agree for each one that differs: with 2
    // differing, 10 agreeing give 1 but 9 give 0.
    f = differ == 0 ? 2 : same >= 5 * differ ? 1 : 0;
  }
  int keep = 1;  // 1 first file, 0 second, 2 both
  if (f != 2) {
    std::string text = cells_heading ? "" : "\nDifferences in matrix cells:\n\n";
    cells_heading = true;
    char line[600];
    std::snprintf(line, sizeof line, "\n  Continuous char. %s of %s\n    (=char. %s of %s)", cut45(x.info.name).c_str(),
                  dcomp_name1.c_str(), cut45(y.info.name).c_str(), dcomp_name2.c_str());
    text += line;
    out_string(text.c_str());
    if (f == 1)
      std::snprintf(line, sizeof line, "\nUse rescaled states of %s (y), %s (n), or both (b)?", dcomp_name1.c_str(),
                    dcomp_name2.c_str());
    else
      std::snprintf(line, sizeof line,
                    "\nHave differences which can't be fixed by scaling\nCannot meaningfully mix characters.\nContinue "
                    "anyway (y), or interrupt (ESC)?");
    text += line;
    const DcompReply reply = dcomp_ask(dcomp_answers.q, nullptr, text, true, 0);
    keep = reply == DcompReply::yes ? 1 : reply == DcompReply::both ? 2 : 0;
    out_string("\n");
    // Returns before the writing loop whatever the reply was, so the first character's cells and
    // both characters' flags stay as they were.
    if (f == 0) {
      out_printf(
          "    No meaningful combination of values is possible\n    (missing entries of %s will be retained as such)\n",
          dcomp_name1.c_str());
      return;
    }
    if (keep == 2) out_string("    Values of both files combined when in conflict\n");
    else out_printf("    Values of %s preserved when in conflict\n", keep ? dcomp_name1.c_str() : dcomp_name2.c_str());
  }
  for (size_t t = 0; t < n; ++t) {
    const Range& a = r0[t];
    const Range& b = r1[t];
    // The first character's cell is left alone here, which preserves its own missing or
    // inapplicable code.
    if (!a.known() && !b.known()) continue;
    if (a.known() != b.known()) (a.known() ? y.flags : x.flags) |= 0x10;
    // This comparison is exact, unlike the tolerance above, so a tiny remainder of the scaling
    // also sets the difference flag.
    if (a.known() && b.known() && (a.low != b.low || a.high != b.high)) x.flags |= 0x01, y.flags |= 0x01;
    // The second range is the default: it serves when only the second is known and when keep is 0.
    // With keep 2 the result spans both, so 2-4 and 3-8 give 2-8.
    Range out = b;
    if (a.known() && (!b.known() || keep == 1)) out = a;
    else if (a.known() && keep == 2) out = {std::min(a.low, b.low), std::max(a.high, b.high)};
    // Clamped before the cast because converting a negative double to an unsigned type is
    // undefined. The cast drops the fraction, so 16.7 is stored as 16.
    const auto low = static_cast<uint32_t>(std::clamp(out.low, 0.0, 65000.0));
    const auto high = static_cast<uint32_t>(std::clamp(out.high, 0.0, 65000.0));
    d.cells[t][static_cast<size_t>(cx)] = cont_cell(low, high);
  }
}

// A matched pair of landmark characters: configurations of one file only
// are taken (from the second when the first lacks one); configurations of
// both are aligned before they are judged different, and the first
// difference that alignment does not remove asks whether the first file's
// configurations stay or the second's (aligned) replace them.
void merge_landmark_char(DcompData& d, int cx, int cy) {
  CombinedChar& x = d.chars[static_cast<size_t>(cx)];
  CombinedChar& y = d.chars[static_cast<size_t>(cy)];
  DcompCounters& k = dcomp_counts;
  // A reference, so assignments to first[t] below change the merged character directly.
  auto& first = d.configs[static_cast<size_t>(cx)];
  const auto& second = d.configs[static_cast<size_t>(cy)];
  bool taken = false, close_alignment = false, asked = false, replace = false;
  for (size_t t = 0; t < d.taxa.size(); ++t) {
    const bool a = !first[t].empty(), b = !second[t].empty();
    if (!a && !b) continue;
    if (!a) {
      // Copied as it stands: with no configuration of the first file for this taxon there is
      // nothing to align onto.
      first[t] = second[t];
      x.flags |= 0x10;
      taken = true;
      ++k.landmiss;
      continue;
    }
    if (!b) {
      y.flags |= 0x10;
      continue;
    }
    std::vector<LandmarkPoint> aligned;
    double ratio = 1.0;
    const int outcome = compare_configurations(first[t], second[t], x.info.landmark, &aligned, &ratio);
    if (outcome == 0) continue;
    ++k.landmarks;
    // Noted before the outcome is examined, so it also counts configurations that alignment makes
    // equal.
    if (ratio < 1.05) close_alignment = true;
    if (outcome == 2) continue;
    x.flags |= 0x01;
    y.flags |= 0x01;
    ++k.landmarks_unsolved;
    // Asked at the first unsolved taxon only; the reply in replace then holds for the remaining
    // unsolved taxa of this pair.
    if (!asked) {
      asked = true;
      std::string text = cells_heading ? "" : "\nDifferences in matrix cells:\n\n";
      cells_heading = true;
      char line[600];
      std::snprintf(line, sizeof line, "\n  Landmark char. %s of %s\n    (=char. %s of %s)", cut45(x.info.name).c_str(),
                    dcomp_name1.c_str(), cut45(y.info.name).c_str(), dcomp_name2.c_str());
      text += line;
      out_string(text.c_str());
      std::snprintf(line, sizeof line, "\nHave differences which can't be fixed realigning\nUse values of %s (y), or replace with %s (n)?",
                    dcomp_name1.c_str(), dcomp_name2.c_str());
      text += line;
      replace = dcomp_ask(dcomp_answers.l, nullptr, text, false, 0) != DcompReply::yes;
      out_string("\n");
    }
    // The aligned copy is stored, not second[t], so the replacement lies in the position of the
    // configuration it replaces.
    if (replace) first[t] = aligned;
    out_printf("    Left as in %s\n", replace ? dcomp_name2.c_str() : dcomp_name1.c_str());
  }
  // Decided after the loop because the copied configuration and the close alignment may come from
  // different taxa, in either order.
  if (taken && close_alignment) d.realign_note = true;
}

}  // namespace

std::string fused_state_name(const CombinedChar& x, const DcompChar* partner, int s) {
  auto name_of = [](const DcompChar& c, int state) {
    return state >= 0 && static_cast<size_t>(state) < c.states.size() ? c.states[static_cast<size_t>(state)] : std::string();
  };
  // Without a map or a partner the numbering is the character's own, so s indexes its names
  // directly.
  if (x.state_map.empty() || !partner) return name_of(x.info, s);
  if (s < 0 || static_cast<size_t>(s) >= x.state_map.size()) return std::string();
  const auto& pair = x.state_map[static_cast<size_t>(s)];
  // The pair's number, not s, indexes the names: a pair (-1,2) takes the partner's name for its
  // state 2.
  return pair.first >= 0 ? name_of(x.info, pair.first) : name_of(*partner, pair.second);
}

int fused_state_count(const CombinedChar& x, const DcompChar* partner) {
  return static_cast<int>(x.state_map.empty() || !partner ? x.info.states.size() : x.state_map.size());
}

// Bit i of the result is set when the cell holds the state that pair i gives for its file. With
// the map (-1,0) (0,1) (1,2), state 0 of the first file and state 1 of the second both become bit
// 1, so the cells compare equal.
uint32_t fused_cell(const CombinedChar& x, uint32_t cell, bool second) {
  if (cell == dcomp_missing || x.state_map.empty()) return cell;
  uint32_t out = 0;
  for (size_t i = 0; i < x.state_map.size(); ++i) {
    const int s = second ? x.state_map[i].second : x.state_map[i].first;
    if (s >= 0 && (cell >> s & 1)) out |= uint32_t{1} << i;
  }
  // A cell with no state in the map becomes missing, not an empty set.
  return out ? out : dcomp_missing;
}

void compare_char_settings(DcompData& d) {
  settings_heading = false;
  DcompCounters& k = dcomp_counts;
  for (CombinedChar& x : d.chars) {
    if (x.file != 1 || x.partner < 0) continue;
    CombinedChar& y = d.chars[static_cast<size_t>(x.partner)];
    // 0 means no difference of order, 1 a mere shift, 2 a real change of sequence.
    x.order_kind = 0;
    bool order_differs = false;
    // The order of states is compared only when both characters are additive, as they came from
    // the files; this is read before the additivity question below can change the first one.
    if (x.info.additive && y.info.additive) {
      int last = -1;
      for (const auto& p : x.state_map) {
        // States that the second file lacks say nothing about its order. Otherwise a drop betrays
        // a difference: (0,1) (1,2) (-1,0) reads 1, 2, 0.
        if (p.second < 0) continue;
        if (p.second < last) order_differs = true;
        last = p.second;
      }
    }
    const int kind = order_differs ? state_order_kind(x) : 0;
    const bool add_differs = x.info.additive != y.info.additive;
    const bool weight_differs = x.info.weight != y.info.weight;
    if (!add_differs && !weight_differs && !order_differs) continue;
    std::string head;
    // A mere shift is handled without heading or question. Each case that asks something passes
    // here first, so head is filled by then.
    if (add_differs || weight_differs || kind == 2) {
      if (!settings_heading) out_string("\nCharacter-state settings:\n");
      settings_heading = true;
      out_printf("\n  Characters %i (%s) of %s\n", x.index, cut45(x.info.name).c_str(), dcomp_name1.c_str());
      out_printf("      and    %i (%s) of %s\n", y.index, cut45(y.info.name).c_str(), dcomp_name2.c_str());
      char line[600];
      std::snprintf(line, sizeof line, "Char. %i (%s) - matrix %s\n     and \n      %i (%s) - matrix %s\n\n", x.index,
                    cut45(x.info.name).c_str(), dcomp_name1.c_str(), y.index, cut45(y.info.name).c_str(),
                    dcomp_name2.c_str());
      head = line;
    }
    if (add_differs) {
      x.flags |= 0x04, y.flags |= 0x04;
      ++k.add;
      const bool keep =
          ask_keep_setting(dcomp_answers.o, setting_word(x.info.additive), setting_word(y.info.additive), "", head);
      if (!keep) x.info.additive = y.info.additive;
      out_printf("      Character set as %s (as in %s)\n", setting_word(x.info.additive),
                 keep ? dcomp_name1.c_str() : dcomp_name2.c_str());
    }
    if (weight_differs) {
      x.flags |= 0x08, y.flags |= 0x08;
      ++k.weights;
      const bool keep = ask_keep_setting(dcomp_answers.o, std::to_string(x.info.weight), std::to_string(y.info.weight),
                                         "different weights", head);
      // Whichever weight is chosen, both characters end up with it.
      if (keep) y.info.weight = x.info.weight;
      else x.info.weight = y.info.weight;
      out_printf("      Weight set to %u (as in %s)\n", x.info.weight,
                 keep ? dcomp_name1.c_str() : dcomp_name2.c_str());
    }
    if (order_differs) {
      x.flags |= 0x02, y.flags |= 0x02;
      x.order_kind = kind;
      if (kind == 1) {
        shift_state_sequence(x);
      } else {
        ++k.seq;
        const bool keep =
            ask_keep_setting(dcomp_answers.a, "different state order", "distances (additive char.)", "", head);
        shift_state_sequence(x);
        if (keep) {
          out_printf("      state-sequence in %s will be retained", dcomp_name1.c_str());
        } else {
          out_printf("      state-sequence in %s will be changed to that in %s", dcomp_name1.c_str(),
                     dcomp_name2.c_str());
          adopt_second_sequence(x);
        }
        out_string("\n");
      }
    }
  }
}

void merge_all_cells(DcompData& d) {
  cells_heading = false;
  DcompCounters& k = dcomp_counts;
  const size_t n = d.taxa.size();
  // Counted before anything is merged, since merging fills and replaces the first characters'
  // cells. Only taxa not of origin 0 are counted, over the characters of both files.
  for (size_t t = 0; t < n; ++t) {
    if (d.taxa[t].origin() == 0) continue;
    int scored = 0;
    for (size_t c = 0; c < d.chars.size(); ++c) {
      const uint32_t cell = d.cells[t][c];
      // A continuous cell counts from -1 up, so inapplicable is scored and only missing (-2) is
      // not.
      if (d.chars[c].info.landmark ? !d.configs[c][t].empty()
          : d.chars[c].info.continuous ? cont_range(cell).low >= -1.0
                                       : cell != dcomp_missing)
        ++scored;
    }
    (d.taxa[t].origin() == 1 ? k.scoradd : k.scordel) += scored;
  }
  // Every cell of a fused character is put into the fused numbering first.
  for (size_t cx = 0; cx < d.chars.size(); ++cx) {
    // Recoding happens in place and must be done exactly once: a second pass would read fused bits
    // as original state numbers. Continuous and landmark characters are skipped because they are
    // merged by ranges and configurations, not by state bits.
    CombinedChar& x = d.chars[cx];
    if (x.file != 1 || x.partner < 0 || x.info.continuous || x.info.landmark) continue;
    for (size_t t = 0; t < n; ++t) {
      d.cells[t][cx] = fused_cell(x, d.cells[t][cx], false);
      d.cells[t][static_cast<size_t>(x.partner)] = fused_cell(x, d.cells[t][static_cast<size_t>(x.partner)], true);
    }
  }
  // Merges one discrete pair, for one taxon or, with only_taxon at -1, for all of them. The
  // differences are counted in a first loop so that the questions of the second can say how many
  // are left.
  auto merge_char = [&](size_t cx, int only_taxon) {
    CombinedChar& x = d.chars[cx];
    CombinedChar& y = d.chars[static_cast<size_t>(x.partner)];
    const size_t cy = static_cast<size_t>(x.partner);
    CellContext ctx{d, x, y, 0, false, dcomp_answers.d};
    for (size_t t = 0; t < n; ++t)
      if (d.cells[t][cx] != d.cells[t][cy] && (only_taxon < 0 || static_cast<int>(t) == only_taxon)) ++ctx.pending;
    for (size_t t = 0; t < n; ++t)
      if (only_taxon < 0 || static_cast<int>(t) == only_taxon)
        merge_cell(ctx, static_cast<int>(t), d.cells[t][cx], d.cells[t][cy]);
  };
  for (size_t cx = 0; cx < d.chars.size(); ++cx) {
    CombinedChar& x = d.chars[cx];
    if (x.file != 1 || x.partner < 0) continue;
    // Continuous and landmark pairs are merged here as a whole even in by_taxon mode, since
    // scaling and the single landmark question concern the entire character.
    if (x.info.continuous)
      merge_cont_char(d, x, d.chars[static_cast<size_t>(x.partner)], static_cast<int>(cx), x.partner);
    else if (x.info.landmark) merge_landmark_char(d, static_cast<int>(cx), x.partner);
    else if (!dcomp_options.by_taxon) merge_char(cx, -1);
  }
  // Goes through the discrete pairs taxon by taxon, so the questions come grouped by taxon; each
  // call makes a fresh context for its single cell.
  if (dcomp_options.by_taxon)
    for (size_t t = 0; t < n; ++t)
      for (size_t cx = 0; cx < d.chars.size(); ++cx)
        if (d.chars[cx].file == 1 && d.chars[cx].partner >= 0 && !d.chars[cx].info.continuous &&
            !d.chars[cx].info.landmark)
          merge_char(cx, static_cast<int>(t));
  // The merged result is in the first file's character, so leaving the partner active would count
  // the same evidence twice.
  for (CombinedChar& x : d.chars)
    if (x.file == 1 && x.partner >= 0) d.chars[static_cast<size_t>(x.partner)].info.active = 0;
}
