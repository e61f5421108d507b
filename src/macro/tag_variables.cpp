/*
 * Moves numbers between a run of user-variable cells and the tag texts of the tag tree's nodes,
 * cell first + j belonging to node j in both directions. Writing formats each cell as a number, a
 * one-letter code or a state name; reading parses the text back into a number. Both directions
 * share one code table and stop at the smaller of count and node_slots. When macro_reports is on,
 * each ends with a line naming the variable, or its number if it has no name.
 */
#include "macro/tag_variables.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "data/dataset.h"
#include "data/tree_tag_store.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "macro/macro_settings.h"
#include "macro/user_vars.h"

namespace {

// Code v sits at index -v - 1, so -1 is "-" and -5 is "X"; reading back uses -1 - index, and the
// order must stay the same for both.
const char* const code_texts[5] = {"-", "Y", "N", " ", "X"};

void set_tag(int node, const std::string& text) {
  // Text longer than tag_text_width - 1 characters is cut here, and the result is still
  // terminated.
  std::snprintf(tag_texts[node], static_cast<size_t>(tag_text_width), "%s", text.c_str());
}

std::string state_text(int character, double v) {
  const long long k = static_cast<long long>(v);
  if (k < 0) return "[-]";
  char number[32];
  std::snprintf(number, sizeof number, "%lli", k);
  if (!char_names || !state_names || !state_names[character]) return number;
  // Both limits are tested before the name table is indexed; a state beyond either gives "[?]",
  // while an unnamed state falls back to its number.
  if (k >= static_cast<long long>(char_records[character].nstates_all) || k >= max_states) return "[?]";
  const char* name = state_names[character][k];
  return name && name[0] ? name : number;
}

// The number a tag text begins with; false when it begins with neither a
// digit nor "-".
bool tag_number(const char* s, double& value) {
  const char* p = s;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  // Requiring a digit, or a point and a digit, keeps strtod from taking words such as "inf" or a
  // second sign. "-.5" passes and gives -0.5.
  if (!(*p >= '0' && *p <= '9') && !(*p == '.' && p[1] >= '0' && p[1] <= '9')) return false;
  char* end = nullptr;
  value = std::strtod(p, &end);
  // strtod reads the exponent too; "e" must be followed by "-" or a digit,
  // which strtod also requires, so the two agree.
  if (negative) value = -value;
  return true;
}

}  // namespace

void copy_var_to_tags(int first, int count, int codes, int internal_only, int character) {
  int start = 0;
  if (internal_only) {
    for (int t = 0; t < ntax; ++t) tag_texts[t][0] = 0;
    // Cells are skipped, not shifted: the root still takes its text from cell first + ntax.
    start = ntax;
  }
  for (int j = start; j < count && j < node_slots; ++j) {
    const double v = cell_value(first + j);
    if (character >= 0) {
      set_tag(j, state_text(character, v));
    } else if (codes && v < 0) {
      const long long k = static_cast<long long>(v);
      // The cast drops the fraction, so -2.5 becomes -2, differs from v and is refused.
      if (k < -5 || k > -1 || static_cast<double>(k) != v) err_abort("Only integer values -1 to -5 translate into tags");
      set_tag(j, code_texts[-k - 1]);
    } else {
      char number[64];
      std::snprintf(number, sizeof number, float_format_macro, v);
      set_tag(j, number);
    }
  }
  if (macro_reports) {
    const char* name = var_name(first);
    if (name && name[0])
      out_printf("Copied values from user-variable %s to tree-tags", name);
    else
      out_printf("Copied values from user-variable %i to tree-tags", first);
    out_newline();
  }
}

void copy_tags_to_var(int first, int count, int codes) {
  for (int j = 0; j < count && j < node_slots; ++j) {
    double value = 0.0;
    const char* s = tag_texts[j];
    if (j < ntax && tag_tree[j] == 0) {
      value = -1.0;
    } else if (codes && !(s[0] >= '0' && s[0] <= '9')) {
      // With codes on, a tag not starting with a digit must equal a code exactly, so "-3" is
      // refused here. "N" is found at index 2 and stored as -3.
      int found = -1;
      for (int k = 0; k < 5 && found < 0; ++k)
        if (std::strcmp(s, code_texts[k]) == 0) found = k;
      if (found < 0) err_abort("Wrong code in tags:", s, "(can't convert into a number)");
      value = -1.0 - found;
    } else if (!tag_number(s, value)) {
      if (j != ntax) err_printf("Sorry, tag for node %i is not a proper number (tag=\"%s\")", j, s);
      value = 0.0;
    }
    store_cell(first + j, value);
  }
  if (macro_reports) {
    const char* name = var_name(first);
    if (name && name[0])
      out_printf("Copied values from tree-tags to user-variable %s", name);
    else
      out_printf("Copied values from tags to user-variable %i", first);
    out_newline();
  }
}
