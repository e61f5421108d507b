/*
 * Turns the stored condition of a rule into a text of ones and zeros for the values under trial,
 * and evaluates such texts. build_truth_text walks the stored text, whose numbers are places in
 * the rule's character and state arrays, and writes the truth of each term in their stead;
 * eval_condition_text then reduces the result to 0 or 1. Both steps read through the shared
 * condition_cursor, so one text must be finished before another is begun.
 */
#include "links/link_conditions.h"

#include <bit>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/errors.h"

int read_condition_number() {
  int value = 0;
  while (*condition_cursor >= '0' && *condition_cursor <= '9') {
    value = value * 10 + (*condition_cursor - '0');
    ++condition_cursor;
  }
  return value;
}

// Each call handles one parenthesised group and returns at its ")". Terms combine as they come:
// "(1|0&0)" goes 1, then 1|0 = 1, then 1&0 = 0, where the usual precedence would give 1.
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
      // The cursor still stands on "(", which the nested call takes as its own opening.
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

bool counts(int c) { return char_records[c].active && char_records[c].weight != 0; }

}  // namespace

namespace {

// Appends to a bounded truth-value text; a text that would not fit stops
// the command (stored texts are bounded, so this is a broken invariant).
struct TruthText {
  char* out;
  int size;
  int length = 0;
  void add(const char* s) {
    for (; *s; ++s) {
      // One byte is held back for the terminator: a size of 1024 takes 1023 characters.
      if (length + 1 >= size) err_abort("Sorry, condition for links seems to be in error");
      out[length++] = *s;
    }
    out[length] = 0;
  }
  void add(char c) {
    const char s[2] = {c, 0};
    add(s);
  }
};

}  // namespace

TermOutcome build_truth_text(const LinkRule& rule, bool subordinate, const unsigned char* assigned, char* out,
                             int out_size) {
  const char* text = subordinate ? rule.subordinate_text : rule.cond_text;
  const int* chars = subordinate ? rule.subordinate_chars : rule.cond_chars;
  const uint32_t* states = subordinate ? rule.subordinate_states : rule.cond_states;
  const char* order_error =
      subordinate ? "Sorry, subordinate condition seems to be in error" : "Sorry, condition for links seems to be in error";
  TruthText truth{out, out_size};
  // The added outer pair lets eval_condition read on to the end. Without it, "(0&1)|1" would
  // return 0 at the first ")" and its last term would be lost.
  truth.add('(');
  int index = 0;
  bool passed_over = false;
  for (const char* p = text; *p;) {
    if (*p < '0' || *p > '9') {
      truth.add(*p++);
      continue;
    }
    condition_cursor = p;
    const int k = read_condition_number();
    p = condition_cursor;
    if (k != index) err_abort(order_error);
    ++index;
    if (*p == '=' || *p == '!') {
      // A chain of comparisons: every consecutive pair as required, only
      // active weighted characters compared.
      bool holds = true;
      int previous = chars[k];
      while (*p == '=' || *p == '!') {
        const char op = *p++;
        condition_cursor = p;
        const int next = read_condition_number();
        p = condition_cursor;
        // A missing operand reads as 0, which can't equal index here, since index is at least 1.
        if (next != index) err_abort("Sorry, subordinate condition seems to be in error");
        ++index;
        const int current = chars[next];
        if (assigned && (!assigned[previous] || !assigned[current])) return TermOutcome::undecided;
        if (counts(previous) && counts(current) && (op == '=') != (trial_values[previous] == trial_values[current]))
          holds = false;
        previous = current;
      }
      if (subordinate) truth.add(holds ? "(1|0)" : "(0|0)");
      else truth.add(holds ? "(1&1)" : "(0&1)");
      continue;
    }
    const int c = chars[k];
    if (assigned && !assigned[c]) return TermOutcome::undecided;
    if (!counts(c)) {
      truth.add('0');
      continue;
    }
    const int v = trial_values[c];
    // Value 0 meets only a term stored without states. Where a condition term does ask for states
    // and the rule gives its dependents states, the whole outcome becomes passed_over, which
    // eval_transition_condition treats as not holding.
    if (v == 0) {
      if (!subordinate && rule.dependent_states != 0 && states[k] != 0) passed_over = true;
      truth.add(states[k] == 0 ? '1' : '0');
      continue;
    }
    const int s = value_state(v);
    truth.add(s >= 0 && s < 32 && (states[k] >> s) & 1u ? '1' : '0');
  }
  truth.add(')');
  return passed_over ? TermOutcome::passed_over : TermOutcome::decided;
}

int eval_transition_condition(const LinkRule& rule) {
  if (rule.kind & rule_serial) return 0;
  // Change terms need the ancestor to differ and to start in their states.
  for (int k = 0; k < rule.ncond; ++k) {
    if (!((rule.change_mask >> k) & 1)) continue;
    const int c = rule.cond_chars[k];
    const int a = ancestor_values[c], d = trial_values[c];
    if (a == d) return 0;
    const int s = value_state(a);
    if (s < 0 || !((rule.change_from_states[k] >> s) & 1u)) return 0;
  }
  char truth[1024];
  const TermOutcome outcome = build_truth_text(rule, false, nullptr, truth, sizeof truth);
  if (outcome != TermOutcome::decided) return 0;
  return eval_condition_text(truth);
}
