#include "links/link_conditions.h"

#include <bit>
#include <string>

#include "data/dataset.h"
#include "interp/errors.h"
#include "links/link_tables.h"

int read_condition_number() {
  int value = 0;
  while (*condition_cursor >= '0' && *condition_cursor <= '9') {
    value = value * 10 + (*condition_cursor - '0');
    ++condition_cursor;
  }
  return value;
}

int eval_condition() {
  int result = 0;
  bool pending_and = false;
  bool opened = false;
  for (;;) {
    while (*condition_cursor == ' ') ++condition_cursor;
    bool have_value = false;
    int value = 0;
    if (*condition_cursor == '(') {
      if (!opened) {
        opened = true;
        ++condition_cursor;
        continue;
      }
      value = eval_condition();
      have_value = true;
    } else if (*condition_cursor >= '0' && *condition_cursor <= '9') {
      value = read_condition_number() != 0;
      have_value = true;
    }
    if (have_value) result = pending_and ? (result && value) : (result || value);
    const char c = *condition_cursor;
    if (c == '&' || c == '|') {
      pending_and = c == '&';
      ++condition_cursor;
    } else if (c == ')') {
      ++condition_cursor;
      return result;
    } else if (c == 0) {
      return result;  // a text without its own parentheses ends here
    } else if (!have_value) {
      ++condition_cursor;  // nothing else belongs in a truth-value text
    }
  }
}

int eval_condition_text(const char* text) {
  condition_cursor = text;
  return eval_condition();
}

namespace {

// The state of a value (-1 inapplicable or a part value).
int state_of(int v) {
  if (v <= 0) return -1;
  if ((v & 3) == 3 && v > 3 && std::popcount(static_cast<unsigned>(v)) > 1) return v >> 2;
  return std::countr_zero(static_cast<unsigned>(v));
}

bool counts(int c) { return char_records[c].active && char_records[c].weight != 0; }

}  // namespace

TermOutcome build_truth_text(const LinkRule& rule, bool subordinate, const unsigned char* assigned, char* out,
                             int out_size) {
  const char* text = subordinate ? rule.subordinate_text : rule.cond_text;
  const int* chars = subordinate ? rule.subordinate_chars : rule.cond_chars;
  const uint32_t* states = subordinate ? rule.subordinate_states : rule.cond_states;
  const char* order_error =
      subordinate ? "Sorry, subordinate condition seems to be in error" : "Sorry, condition for links seems to be in error";
  std::string truth = "(";
  int index = 0;
  bool passed_over = false;
  for (const char* p = text; *p;) {
    if (*p < '0' || *p > '9') {
      truth += *p++;
      continue;
    }
    condition_cursor = p;
    const int k = read_condition_number();
    p = condition_cursor;
    if (k != index) err_abort(order_error);
    ++index;
    if (*p == '=' || *p == '!') {
      // A chain of comparisons: every consecutive pair as required.
      std::vector<int> chain{chars[k]};
      std::vector<char> ops;
      while (*p == '=' || *p == '!') {
        ops.push_back(*p++);
        condition_cursor = p;
        const int next = read_condition_number();
        p = condition_cursor;
        if (next != index) err_abort("Sorry, subordinate condition seems to be in error");
        ++index;
        chain.push_back(chars[next]);
      }
      bool holds = true;
      for (size_t i = 0; i < chain.size(); ++i)
        if (assigned && !assigned[chain[i]]) return TermOutcome::undecided;
      for (size_t i = 0; i + 1 < chain.size(); ++i) {
        const int a = chain[i], b = chain[i + 1];
        if (!counts(a) || !counts(b)) continue;
        const bool equal = trial_values[a] == trial_values[b];
        if ((ops[i] == '=') != equal) holds = false;
      }
      if (subordinate) truth += holds ? "(1|0)" : "(0|0)";
      else truth += holds ? "(1&1)" : "(0&1)";
      continue;
    }
    const int c = chars[k];
    if (assigned && !assigned[c]) return TermOutcome::undecided;
    if (!counts(c)) {
      truth += '0';
      continue;
    }
    const int v = trial_values[c];
    if (v == 0) {
      if (!subordinate && rule.dependent_states != 0 && states[k] != 0) passed_over = true;
      truth += states[k] == 0 ? '1' : '0';
      continue;
    }
    const int s = state_of(v);
    truth += s >= 0 && s < 32 && (states[k] >> s) & 1u ? '1' : '0';
  }
  truth += ')';
  if (passed_over) return TermOutcome::passed_over;
  if (static_cast<int>(truth.size()) >= out_size) err_abort("Sorry, condition for links seems to be in error");
  truth.copy(out, truth.size());
  out[truth.size()] = 0;
  return TermOutcome::decided;
}

int eval_transition_condition(const LinkRule& rule) {
  if (rule.kind & rule_serial) return 0;
  // Change terms need the ancestor to differ and to start in their states.
  for (int k = 0; k < rule.ncond; ++k) {
    if (!((rule.change_mask >> k) & 1)) continue;
    const int c = rule.cond_chars[k];
    const int a = ancestor_values[c], d = trial_values[c];
    if (a == d) return 0;
    const int s = state_of(a);
    if (s < 0 || !((rule.change_from_states[k] >> s) & 1u)) return 0;
  }
  char truth[1024];
  const TermOutcome outcome = build_truth_text(rule, false, nullptr, truth, sizeof truth);
  if (outcome != TermOutcome::decided) return 0;
  return eval_condition_text(truth);
}
