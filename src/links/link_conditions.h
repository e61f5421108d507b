// Condition texts of rules: the evaluator of truth-value texts ("1"/"0"
// terms joined by "&", "|" and parentheses, strictly left to right) and the
// translation of a rule's stored condition into such a text for the
// combination being tested.
#pragma once

struct LinkRule;

// Reading position of read_condition_number and eval_condition.
inline const char* condition_cursor = nullptr;

int read_condition_number();
// Evaluates the truth-value text at condition_cursor (without precedence:
// "&" and "|" bind alike, only parentheses group).
int eval_condition();
// Evaluates a truth-value text from its start.
int eval_condition_text(const char* text);

// The outcome of building a rule's truth-value text.
enum class TermOutcome { decided, undecided, passed_over };
// Builds the truth-value text of the rule's condition (or, with
// subordinates, of its subordinate text) from trial_values; `assigned`
// tells which characters have a value (null: all). The result text is in
// `out` when decided.
TermOutcome build_truth_text(const LinkRule& rule, bool subordinate, const unsigned char* assigned, char* out,
                             int out_size);
// Whether the condition of a rule holds for the transformation between
// ancestor_values and trial_values (dynamic links).
int eval_transition_condition(const LinkRule& rule);
