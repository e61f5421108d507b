/*
 * Reads link statements from the command input and appends the rules they describe to the tables
 * of the dependent characters. read_level is the main loop: it gathers a condition in the Level of
 * its depth, and each group that follows goes one level deeper, where every dependent gets a rule
 * holding its own copy of the condition above. Terms are stored in parallel arrays and named in
 * the condition text by their index, so text and arrays must grow together. check_link_names has
 * to run before names are read, because it sets the names_usable flag that the character and state
 * readers consult.
 */
#include "links/links_parser.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/alphabets.h"
#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/name_similarity.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"

namespace {

// read_group refuses to open level 16, so the deepest index in use is 15.
constexpr int max_depth = 16;
// These characters end a word. "~" also ends one but isn't listed, so the readers test for it
// separately.
constexpr const char* operator_chars = "&|<>:=()![]{};/";

bool names_usable = false;
// Stays set once the warning has been given; later checks still switch names off, but silently.
bool bad_name_warned = false;

// The test for c > 0 is needed because strchr would find the string's own terminator for 0.
bool is_operator(int c) { return c > 0 && std::strchr(operator_chars, c) != nullptr; }

// A word up to a blank or an operator character (the terminator stays in
// the input).
bool read_link_word() {
  // The word is left in the shared token buffer, so callers copy it before going on. False means
  // that the input stands at an operator, "~", a blank or its end, with nothing read.
  int c = next_nonblank();
  int length = 0;
  while (c > ' ' && !is_operator(c) && c != '~') {
    check_length(length + 1, token_size, "Word");
    token[length++] = static_cast<char>(c);
    c = input_getc();
  }
  input_ungetc();
  token[length] = 0;
  return length > 0;
}

// One bit for each state the character can have: 4 states give binary 1111. From 32 on the full
// mask is returned directly, since shifting a 32-bit value by 32 is undefined.
uint32_t state_count_mask(int c) {
  const CharRecord& r = char_records[c];
  int n = static_cast<int>(std::max(r.nstates, r.nstates_all));
  if (allow_homology_sets) n = 8 * cell_width - 1;
  if (n >= 32) return 0xffffffffu;
  return (1u << n) - 1u;
}

// The same count as in state_count_mask, but as a number and not capped at 32. Callers that use it
// to bound bit positions or state names apply that cap themselves.
int char_state_limit(int c) {
  const CharRecord& r = char_records[c];
  if (allow_homology_sets) return 8 * cell_width - 1;
  return static_cast<int>(std::max(r.nstates, r.nstates_all));
}

// Matches the word against names (case-insensitive prefix): the one match,
// or stops on ambiguity; -1 when none matches and no suggestion is taken.
int match_names(const char* word, int count, const char* (*name_of)(int, int), int owner, const char* ambiguity_head,
                const char* kind) {
  // Holds the first match. A second match stops the command even if the word equals one of the
  // names in full: with "wing" and "wing colour" defined, "wing" fits both.
  int found = -1;
  bool ambiguous = false;
  for (int i = 0; i < count; ++i) {
    const char* name = name_of(owner, i);
    if (!name || prefix_match_nocase(word, name) != 0) continue;
    if (found < 0) {
      found = i;
      continue;
    }
    // The first match is printed only now, together with the heading, because it wasn't known to
    // be ambiguous when it was found.
    if (!ambiguous) out_printf(ambiguity_head, word, found);
    ambiguous = true;
    out_printf("%i, ", i);
  }
  if (ambiguous) {
    out_newline();
    err_abort("Please resolve this ambiguity before defining links,\nor use numbers to refer to characters/states");
  }
  if (found >= 0 || !closest_names_on()) return found;
  for (int i = 0; i < count; ++i) {
    const char* name = name_of(owner, i);
    if (!name) continue;
    // A positive answer takes the suggestion, a negative one ends the questions, and 0 goes on to
    // the next name.
    const int answer = confirm_closest_name(word, name, kind);
    if (answer > 0) return i;
    if (answer < 0) break;
  }
  return -1;
}

// The first parameter is ignored; it is there so that match_names can call this and state_name_of
// through one pointer type.
const char* char_name_of(int, int i) { return char_names ? char_names[i] : nullptr; }
const char* state_name_of(int c, int i) {
  if (!state_names || !state_names[c]) return nullptr;
  return state_names[c][i];
}

// The character's number, with its name in parentheses when it has one.
void char_label(int c, char* out, size_t size) {
  if (char_names && char_names[c]) std::snprintf(out, size, "%i (%s)", c, char_names[c]);
  else std::snprintf(out, size, "%i", c);
}

[[noreturn]] void no_ambiguous_homology(int c) {
  char label[96];
  char_label(c, label, sizeof label);
  err_printf("Character %s has no ambiguous homology.\nAmbiguous homologies must be defined *before*\nreferencing potential homologizations.", label);
}

// The part-type and position within its part of character c in set s;
// false when c is not in the set.
bool place_in_set(const HomologySet& set, int c, int& type, int& position) {
  for (size_t t = 0; t < set.part_chars.size(); ++t)
    for (size_t i = 0; i < set.part_chars[t].size(); ++i)
      if (set.part_chars[t][i] == c) {
        type = static_cast<int>(t);
        // Parts of one type are stored one after another, so the remainder gives the place within
        // a part: with parts of 3 characters, index 7 is at position 1.
        position = set.part_size > 0 ? static_cast<int>(i) % set.part_size : 0;
        return true;
      }
  return false;
}

// f must be a possible homolog of c.
void check_homolog(int f, int c) {
  const int s = homology_set_of(f);
  if (s < 0) no_ambiguous_homology(f);
  const HomologySet& set = homology_sets[static_cast<size_t>(s)];
  int f_type = 0, f_position = 0, c_type = 0, c_position = 0;
  place_in_set(set, f, f_type, f_position);
  // Characters of part type 0 are the primary ones and can be homologous only with themselves. For
  // any other type, c must be of type 0 and at the same position: with parts of 3, index 4 of its
  // type (position 1) fits index 1 or 4 of type 0, but not index 2.
  if (f_type == 0) {
    if (c != f) err_abort("For primary characters, only possible homologation is itself");
    return;
  }
  if (!place_in_set(set, c, c_type, c_position) || c_type != 0 || c_position != f_position) {
    char f_label[96], c_label[96];
    char_label(f, f_label, sizeof f_label);
    char_label(c, c_label, sizeof c_label);
    err_printf("Character %s is not a possible homolog\nof character %s. There is no point in\ndefining rules that can never be fulfilled.",
               f_label, c_label);
  }
}

// One level of the statement being read.
struct Level {
  // chars, states and from_states run in parallel, with count as their length; entry k is the term
  // written as number k in text. A term with states 0 asks for the character to be inapplicable.
  std::vector<int> chars;
  std::vector<uint32_t> states;
  std::vector<uint32_t> from_states;
  std::string text;
  int count = 0;
  // Given once after the "<" that opens the level, and copied to the rules of all dependents read
  // in it.
  int penalty = 0;
  bool follows_change = false;
  // Bit k is set when term k is a change written with "/"; its origin is then in from_states and
  // its destination in states.
  int change_mask = 0;
  bool joining = false;         // the last item was "&" or "|"
  bool condition_ended = true;  // the next character starts a new condition
  bool text_opened = false;     // the condition's text was started by "("
  bool last_had_states = true;
};

struct Statement {
  Level levels[max_depth + 1];
  // Goes back to 0 when a top-level condition starts and counts rules at all depths, so a group
  // that only holds nested groups still counts as having subordinates.
  int rules_since_condition = 0;
  bool condition_begun = false;
};

// Room is kept for three more characters and the terminator in a rule's buffer of 4 * max_links.
// With 10 links, a text of 36 characters can still be added to, while one of 37 stops the command.
void append_text(Level& level, const char* s) {
  if (static_cast<int>(level.text.size()) + 3 >= 4 * max_links)
    err_abort("\nCondition string is too long; to allow longer\nconditions, increase number of links allowed with \"xlinks\"\n");
  level.text += s;
}

// Term numbers begin again at 0 here, as build_truth_text requires them to run 0, 1, 2 and so on
// through the text. The penalty is left alone because it belongs to the whole group, not to one
// condition.
void start_condition(Level& level) {
  level.chars.clear();
  level.states.clear();
  level.from_states.clear();
  level.count = 0;
  level.follows_change = false;
  level.change_mask = 0;
  if (!level.text_opened) level.text.clear();
  level.text_opened = false;
  level.condition_ended = false;
}

// Returns the index of the new term, which the caller must write into the text with append_term.
// The same character may be entered more than once, each time as a term of its own.
int add_condition_char(Level& level, int c, uint32_t states, uint32_t from) {
  if (level.count >= max_links)
    err_printf("No character can have more than %i superordinate characters", max_links - 1);
  level.chars.push_back(c);
  level.states.push_back(states);
  level.from_states.push_back(from);
  return level.count++;
}

void append_term(Level& level, int k) {
  char number[16];
  std::snprintf(number, sizeof number, "%i", k);
  append_text(level, number);
}

// Parentheses are checked here because the condition is complete only once something depends on
// it. The rule gets copies, so the level can go on to another condition without disturbing it. The
// arrays can't overflow, since add_condition_char stops at max_links terms.
void copy_condition(LinkRule& rule, const Level& above) {
  check_condition_parens(above.text.c_str());
  rule.ncond = above.count;
  for (int k = 0; k < above.count; ++k) {
    rule.cond_chars[k] = above.chars[static_cast<size_t>(k)];
    rule.cond_states[k] = above.states[static_cast<size_t>(k)];
    rule.change_from_states[k] = above.from_states[static_cast<size_t>(k)];
  }
  std::snprintf(rule.cond_text, static_cast<size_t>(4 * max_links), "%s", above.text.c_str());
}

bool is_condition_char(const Level& above, int c) {
  for (int k = 0; k < above.count; ++k)
    if (above.chars[static_cast<size_t>(k)] == c) return true;
  return false;
}

// Only a warning: a superordinate without states is stored with states 0, which is a valid term
// that holds when the character is inapplicable.
void warn_missing_states(const Level& level) {
  if (!level.last_had_states)
    warn_printf("You did not specify any states to restrict subordinates;\ncondition for subordinates will be applied when superordinate is inapplicable");
}

void read_level(Statement& st, int depth);

// "<" [+P | -P] ... ">" at the next level.
void read_group(Statement& st, int depth) {
  // The "<" has been consumed by read_level. References to both levels stay good through the
  // recursion because the levels sit in a fixed array.
  Level& level = st.levels[depth];
  if (depth + 1 >= max_depth) err_printf("Maximum depth of character hierachies is %i", max_depth);
  if (level.count == 0) {
    if (comparison_form) err_abort("No superordinate character(s) specified yet");
    err_abort("You specified the states that define possible states\nfor subordinate character(s), but didn't specify any\nsubordinates!");
  }
  warn_missing_states(level);
  if (level.follows_change) err_abort("When following a change in superordinate, only \"[ ]\" is valid");
  if (comparison_form && depth > 0) err_abort("When using \"xlinks=\", you cannot nest dependences");
  Level& inner = st.levels[depth + 1];
  // Clears what an earlier group at the same depth left behind, its penalty included.
  inner = Level{};
  int c = peek_nonblank();
  if (c == '+' || c == '-') {
    input_getc();
    const long long p = read_int();
    if (p < 1) err_abort("Expected value of penalty after \"+\"");
    // The sign was consumed separately, so read_int sees just the digits: "-3" is stored as -3.
    inner.penalty = c == '-' ? static_cast<int>(-p) : static_cast<int>(p);
  }
  // Compared after the nested read to find out whether the group produced any rule.
  const int before = st.rules_since_condition;
  read_level(st, depth + 1);
  if (next_nonblank() != '>') err_abort("Expected \">\" to end subordinate character/states");
  if (st.rules_since_condition == before && !comparison_form)
    err_abort("You specified the states that define possible states\nfor subordinate character(s), but didn't specify any\nsubordinates!");
  // The condition stays open when another group or cost change follows, so in "1:0 <2> <3>" both 2
  // and 3 depend on character 1. Otherwise it is closed: the next character begins a new one, and
  // "&" or "|" is refused.
  c = peek_nonblank();
  if (c != ';' && c != '<' && c != '[') level.condition_ended = true;
}

// "{" [+P | -P] subordinates "}": one rule on the first subordinate; in the
// comparison form a "<" group read the same way ends at ">".
void read_brace_group(Statement& st, int depth, int closer) {
  // The opening sign is already consumed, and closer tells which one ends the group. Unlike
  // read_group, this makes a single rule for the whole group, however many subordinates it has.
  Level& level = st.levels[depth];
  if (level.count == 0)
    err_abort("The \"{ }\" option can only be used in dependent character(s),\n but no superordinate character(s) specified yet\n");
  int penalty = 0;
  int c = peek_nonblank();
  if (c == '+' || c == '-') {
    input_getc();
    const long long p = read_int();
    if (p == 0) err_abort("Penalty can be positive or negative, but it can't be zero!");
    if (p < 0) err_abort("Expected value of penalty after \"+\"");
    penalty = c == '-' ? static_cast<int>(-p) : static_cast<int>(p);
  }
  if (level.follows_change) err_abort("When following a change in superordinate, only \"[ ]\" is valid");
  warn_missing_states(level);
  std::vector<int> subs;
  std::vector<uint32_t> sub_states;
  std::vector<bool> sub_empty;
  std::string text;
  uint32_t exclusions = 0;
  for (;;) {
    c = peek_nonblank();
    if (c == closer) {
      input_getc();
      break;
    }
    if (c == ';' || c < 0) err_abort(closer == '}' ? "Expected \"}\"" : "Expected \">\" to end subordinate character/states");
    if (c == '&' || c == '|' || c == '(' || c == ')') {
      input_getc();
      text += static_cast<char>(c);
      continue;
    }
    const int s = read_link_character();
    if (static_cast<int>(subs.size()) >= max_links)
      err_printf("No character can have more than %i superordinate characters", max_links - 1);
    bool inapplicable = false;
    uint32_t states = 0;
    c = peek_nonblank();
    // An operator right after the character means that no states were given. "-" is accepted by
    // read_link_states but also yields 0, so both count as empty below.
    if (c != '&' && c != '|' && c != ')' && c != closer && c != '!') states = read_link_states(s, inapplicable, false);
    const bool empty = states == 0;
    if (empty && !comparison_form)
      err_abort("With \"{ }\", you MUST specify some state(s) for each character\n(inapplicables are not allowed as conditional!)");
    if (peek_nonblank() == '!') {
      input_getc();
      if (!empty) err_abort("The \"can't start as\" option (\"!\") can be used only with inapplicables!");
      bool dummy = false;
      const uint32_t excluded = read_link_states(s, dummy, false);
      // At least one observed state must remain as a starting state. With states 0, 1 and 2
      // observed, excluding 0 and 1 leaves 2, while excluding all three stops the command.
      const uint32_t observed = char_records[s].observed_states & state_count_mask(s);
      if ((observed & ~excluded) == 0) err_abort("No state is left as possible initial state!");
      // "!" is taken only without states, and two or more subordinates must all have states, so
      // exclusions reach a rule only in the comparison form with one subordinate.
      exclusions |= excluded;
    }
    char number[16];
    std::snprintf(number, sizeof number, "%i", static_cast<int>(subs.size()));
    // Numbered by place in subs, in the same manner as condition terms, so that build_truth_text
    // can read the subordinate text with the same code.
    text += number;
    subs.push_back(s);
    sub_states.push_back(states);
    sub_empty.push_back(empty);
  }
  if (subs.size() < 2) {
    if (!comparison_form || subs.empty())
      err_abort("Use \"{ }\" to specify a condition for two or more subordinates\nIf you have fewer than two subordinates, use \"< >\" instead");
  }
  if (subs.size() >= 2 && comparison_form) {
    for (bool e : sub_empty)
      if (e) err_abort("You MUST specify some state(s) for each character\n(inapplicables are not allowed as conditional!)");
  }
  if (text.find('@') == std::string::npos)
    for (int s : subs)
      if (is_condition_char(level, s)) err_abort("A character can't be subordinate to itself!");
  // The rule is kept under the first subordinate alone; the others are reached through
  // subordinate_chars. A null result means that this character's table is full.
  LinkRule* rule = append_rule(subs[0]);
  if (!rule)
    err_printf("You cannot describe more than %i conditions for a subordinate\ncharacter (change with \"xlinks=N\", prior to reading data)", max_links);
  copy_condition(*rule, level);
  rule->kind = rule_static;
  rule->penalty = penalty;
  rule->start_exclusions = exclusions;
  if (subs.size() == 1) {
    // A comparison-form group of one subordinate is a plain rule.
    rule->dependent_states = sub_states[0];
  } else {
    // With several subordinates the restriction lies in their joint condition, held in the
    // subordinate arrays and text, not in the states of the first one.
    rule->dependent_states = missing_mask;
    rule->nsubs = static_cast<int>(subs.size());
    for (size_t i = 0; i < subs.size(); ++i) {
      rule->subordinate_chars[i] = subs[i];
      rule->subordinate_states[i] = sub_states[i];
    }
    std::snprintf(rule->subordinate_text, static_cast<size_t>(4 * max_links), "%s", text.c_str());
    check_condition_parens(rule->subordinate_text);
  }
  ++st.rules_since_condition;
}

// "[" ["["] (+|-) P c from (>|<) to "]" ["]"]: a change of the cost of c.
void read_cost_change(Statement& st, int depth) {
  // Called after the first "[". The condition used is that of the current level, so a cost change
  // can also stand inside a "< >" group and depend on the characters read there.
  Level& level = st.levels[depth];
  const bool doubled = peek_nonblank() == '[';
  if (doubled) input_getc();
  int c = next_nonblank();
  if (c != '+' && c != '-') err_abort("Expected \"+\" or \"-\" after \"[\"");
  const long long p = read_int();
  if (p == 0) err_abort("Penalty can be positive or negative, but it can't be zero!");
  if (p < 0) err_abort("Expected value of penalty after \"+\"");
  const int penalty = c == '-' ? static_cast<int>(-p) : static_cast<int>(p);
  if (st.levels[0].count == 0) err_abort("You must specify a primary character or transformation before \"[\"");
  warn_missing_states(level);
  const int ch = read_link_character();
  // 0 for changes between states. With "@" it is a set of flags: 1 for homologs, 2 more for "!"
  // before the first character and 4 more for "!" before the second, so 7 when both have it.
  int homolog_mode = 0;
  uint32_t from = 0, to = 0;
  bool inapplicable = false;
  if (peek_nonblank() == '@') {
    input_getc();
    homolog_mode = 1;
    if (peek_nonblank() == '!') {
      input_getc();
      homolog_mode = 3;
    }
    const int f = read_link_character();
    check_homolog(f, ch);
    // In the homolog form from and to hold character numbers instead of state sets, so a rule's
    // from_states and to_states can only be read together with its homolog_mode.
    from = static_cast<uint32_t>(f);
  } else {
    from = read_link_states(ch, inapplicable, false);
  }
  c = next_nonblank();
  if (c != '>' && c != '<') err_abort("Must do from > to = extra (or <, for backwards costs)");
  if (homolog_mode) {
    if (peek_nonblank() == '!') {
      input_getc();
      homolog_mode |= 4;
    }
    const int f = read_link_character();
    check_homolog(f, ch);
    to = static_cast<uint32_t>(f);
  } else {
    to = read_link_states(ch, inapplicable, false);
  }
  // State sets are stored in the direction of the change: "0 < 1" is kept as from 1 to 0, just
  // like "1 > 0".
  if (c == '<') std::swap(from, to);
  // Equal sets are accepted when they hold two or more states, since a change can then happen
  // within the set: {0,1} to {0,1} passes, but {1} to {1} describes no change.
  if (!homolog_mode && from == to && std::popcount(from) < 2)
    err_abort("For changes in transformation costs, must indicate a change in states");
  if (next_nonblank() != ']') err_abort("Must close with \"]\"");
  if (doubled && next_nonblank() != ']') err_abort("Links opened with \"[[\" must be closed with \"]]\"");
  if (!homolog_mode && is_condition_char(level, ch)) err_abort("A character can't be subordinate to itself!");
  LinkRule* rule = append_rule(ch);
  if (!rule) err_printf("You cannot describe more than %i conditions for a subordinate character", max_links);
  copy_condition(*rule, level);
  rule->kind = doubled ? rule_cost_change_doubled : rule_cost_change;
  // Cost changes are the only rules that may follow a "/" change; both group readers refuse it.
  // The mask tells eval_transition_condition which terms to compare with the ancestor.
  if (level.follows_change) {
    rule->kind |= rule_after_change;
    rule->change_mask = level.change_mask;
    if (level.change_mask == 0) err_abort("Some error occured reading dynamic links...");
  }
  rule->homolog_mode = homolog_mode;
  rule->from_states = from;
  rule->to_states = to;
  rule->penalty = penalty;
  rule->dependent_states = missing_mask;
  ++st.rules_since_condition;
}

// A condition character at the top level, with ":" states, a "/" change,
// or the comparison operators.
void read_condition_char(Statement& st) {
  // A character joins the current condition only straight after "&", "|" or "("; in any other
  // place it starts a new condition and resets the rule count.
  Level& level = st.levels[0];
  if (!level.joining || level.condition_ended) {
    start_condition(level);
    st.rules_since_condition = 0;
    st.condition_begun = true;
  }
  level.joining = false;
  const int c = read_link_character();
  int ch = peek_nonblank();
  level.last_had_states = true;
  if (ch == ':') {
    input_getc();
    bool inapplicable = false;
    const uint32_t states = read_link_states(c, inapplicable, true);
    // A single term can't ask for states or inapplicability, as inapplicability is expressed by
    // having no states. So character 5 with state 0 and "-" becomes two terms, "(0|1)": term 0
    // with states 1 and term 1 with states 0, both for character 5. This takes two of the
    // max_links places.
    if (inapplicable && states) {
      append_text(level, "(");
      append_term(level, add_condition_char(level, c, states, 0));
      append_text(level, "|");
      append_term(level, add_condition_char(level, c, 0, 0));
      append_text(level, ")");
    } else {
      append_term(level, add_condition_char(level, c, states, 0));
    }
    return;
  }
  if (ch == '/') {
    input_getc();
    bool inapplicable = false;
    uint32_t from = read_link_states(c, inapplicable, false);
    const int dir = next_nonblank();
    if (dir != '>' && dir != '<') err_abort("Must do from > to = extra (or <, for backwards costs)");
    uint32_t to = read_link_states(c, inapplicable, false);
    if (dir == '<') std::swap(from, to);
    if (from == to && std::popcount(from) < 2)
      err_abort("For a character change to influence another, must indicate a change in states");
    // The destination goes in as the ordinary states and the origin beside it. "3/0>1" as the
    // first term gives states 2, from_states 1 and bit 0 of change_mask, so the rule needs state 1
    // now and state 0 in the ancestor.
    const int k = add_condition_char(level, c, to, from);
    level.follows_change = true;
    level.change_mask |= 1 << k;
    append_term(level, k);
    return;
  }
  if (comparison_form && (ch == '=' || ch == '!' || ch == '@')) {
    // Compared characters get missing_mask as their states because what matters is whether their
    // values agree, not which states they have.
    const int first = add_condition_char(level, c, missing_mask, 0);
    append_term(level, first);
    int nots = 0;
    // Chains are written as they are read: "3=4=5" becomes "0=1=2", which build_truth_text tests
    // pair by pair. An "@" ends the chain.
    while (ch == '=' || ch == '!' || ch == '@') {
      input_getc();
      if (ch == '@') {
        append_text(level, "@");
        if (homology_set_of(c) < 0) no_ambiguous_homology(c);
        if (peek_nonblank() == '!') {
          input_getc();
          append_text(level, "!");
        }
        // "-" stands in place of a character, so no further term is added.
        if (peek_nonblank() == '-') {
          input_getc();
          append_text(level, "-");
          break;
        }
        const int other = read_link_character();
        check_homolog(other, c);
        append_term(level, add_condition_char(level, other, missing_mask, 0));
        break;
      }
      if (ch == '!' && ++nots > 1)
        err_abort("Cannot have more than one \"!\" (=not) symbol in one string of characters");
      append_text(level, ch == '=' ? "=" : "!");
      const int other = read_link_character();
      if (other == c) err_abort("Comparing a character with itself makes no sense...");
      append_term(level, add_condition_char(level, other, missing_mask, 0));
      ch = peek_nonblank();
    }
    return;
  }
  if (ch == '!') err_abort("Unexpected \"!\" found while reading links");
  // Something that could be a state follows without ":". Dependents take their states that way,
  // but at the top level it is refused.
  if (ch > ' ' && !is_operator(ch) && ch != '~')
    err_abort("You cannot specify states to be taken by a character with\nno superordinate(s)! Did you mean \":\"?");
  level.last_had_states = false;
  append_term(level, add_condition_char(level, c, 0, 0));
}

// A dependent character inside a "< >" group.
void read_dependent(Statement& st, int depth, std::vector<int>& with_states) {
  // A character in a group plays two parts: it gets a rule under the condition of the level above,
  // and it becomes a term of this level's own condition, on which a deeper group may depend.
  Level& level = st.levels[depth];
  const Level& above = st.levels[depth - 1];
  if (!level.joining || level.condition_ended) start_condition(level);
  level.joining = false;
  const int c = read_link_character();
  bool independent = false;
  int ch = peek_nonblank();
  if (ch == '!') {
    input_getc();
    // With "!" the character gets no rule from this group and serves just as a condition for the
    // groups nested in it.
    independent = true;
    ch = peek_nonblank();
    if (ch > ' ' && !is_operator(ch))
      err_printf("You just stated that character %i does not depend on superordinate(s)\nThen, you cannot specify states for it!", c);
  }
  bool gave_states = false;
  uint32_t allowed = 0;
  if (!independent && ch != ':' && ch != '&' && ch != '|' && ch != '>' && ch != '<' && ch != '(' && ch != ')' &&
      ch != '{' && ch != '[' && ch != ';') {
    bool inapplicable = false;
    allowed = read_link_states(c, inapplicable, false);
    gave_states = true;
  }
  // with_states lists the characters that already got a rule in this group. One that comes up
  // again only adds a condition term, and may not give allowed states a second time.
  bool repeated = false;
  for (int w : with_states)
    if (w == c) repeated = true;
  if (repeated && gave_states)
    err_abort("Cannot specify allowable states for the same character twice\nIf you need to repeat a character, specify states only the first time");
  // Separate from allowed: these are the states, after ":", under which deeper dependents apply,
  // while allowed limits this character itself.
  uint32_t cond_states = 0;
  level.last_had_states = false;
  if (peek_nonblank() == ':') {
    input_getc();
    bool inapplicable = false;
    cond_states = read_link_states(c, inapplicable, true);
    level.last_had_states = true;
  }
  append_term(level, add_condition_char(level, c, cond_states, 0));
  if (independent || repeated) return;
  with_states.push_back(c);
  if (is_condition_char(above, c)) err_abort("A character can't be subordinate to itself!");
  LinkRule* rule = append_rule(c);
  if (!rule) err_printf("You cannot describe more than %i conditions for a subordinate character", max_links);
  // Takes the condition from above, not from level, whose text already contains the character
  // itself.
  copy_condition(*rule, above);
  rule->kind = rule_static;
  rule->dependent_states = allowed;
  rule->penalty = level.penalty;
  ++st.rules_since_condition;
}

// Runs until its level ends. A nested level leaves the closing sign in the input, so read_group
// can demand ">" and report a ";" that comes too early; the top level consumes its own ";".
void read_level(Statement& st, int depth) {
  Level& level = st.levels[depth];
  std::vector<int> with_states;
  for (;;) {
    const int c = peek_nonblank();
    if (c < 0) err_abort("Unexpected end of input while reading links");
    if (c == ';') {
      if (depth > 0) return;
      input_getc();
      if (st.condition_begun && st.rules_since_condition == 0)
        err_abort("Specified a superordinate character but not subordinates!");
      if (!st.condition_begun) err_abort("Specified a superordinate character but not subordinates!");
      return;
    }
    if (c == '>') {
      if (depth > 0) return;
      err_abort("Unexpected \">\" found while reading links");
    }
    if (c == '&' || c == '|') {
      input_getc();
      // After a closed group there is no condition left to extend, so an operator here is an error
      // even though count is still above 0.
      if (level.count == 0 || level.condition_ended) err_printf("Cannot start a condition with \"%c\"!", c);
      append_text(level, c == '&' ? "&" : "|");
      level.joining = true;
      continue;
    }
    if (c == '(') {
      input_getc();
      if (!level.joining) {
        start_condition(level);
        if (depth == 0) {
          st.rules_since_condition = 0;
          st.condition_begun = true;
        }
        level.text.assign(1, '(');
        level.text_opened = true;
        // Treated like a pending operator, so the next character joins this condition instead of
        // starting a new one and dropping the "(".
        level.joining = true;
        level.condition_ended = false;
      } else {
        append_text(level, "(");
      }
      continue;
    }
    if (c == ')') {
      input_getc();
      // The balance isn't tested here; copy_condition does it when a rule takes the text.
      append_text(level, ")");
      continue;
    }
    if (c == '<') {
      input_getc();
      if (comparison_form) {
        if (depth > 0) err_abort("When using \"xlinks=\", you cannot nest dependences");
        if (level.count == 0) err_abort("No superordinate character(s) specified yet");
        // In the comparison form "<" opens what "{" opens elsewhere, and the same reader handles
        // it, with ">" as the closer.
        read_brace_group(st, depth, '>');
        const int n = peek_nonblank();
        if (n != ';' && n != '<' && n != '[') level.condition_ended = true;
        continue;
      }
      // Outside the comparison form "<<" only marks the group, which then
      // closes with ">>".
      const bool doubled = allow_homology_sets && peek_nonblank() == '<';
      if (doubled) input_getc();
      read_group(st, depth);
      if (doubled && peek_nonblank() == '>') input_getc();
      continue;
    }
    if (c == '{') {
      input_getc();
      read_brace_group(st, depth, '}');
      continue;
    }
    if (c == '[') {
      input_getc();
      read_cost_change(st, depth);
      continue;
    }
    if (c == '/' && depth == 0) err_abort("Unexpected \"/\" found while reading links");
    if (depth == 0) {
      read_condition_char(st);
    } else {
      if (peek_nonblank() == '/')
        err_abort("Changes can influence others only at the top level\n(i.e. cannot enclose in \"< >\")");
      read_dependent(st, depth, with_states);
      if (peek_nonblank() == '/')
        err_abort("Changes can influence others only at the top level\n(i.e. cannot enclose in \"< >\")");
    }
  }
}

// Whether word, read as a name among count names, gives exactly the one at
// index: the readers take a case-insensitive prefix and refuse one that
// begins several names.
bool name_reads_as(const char* word, int count, const char* (*name_of)(int, int), int owner, int index) {
  // A name that begins with a digit would be read as a number, and one with a blank, an operator
  // or "~" inside would be cut short there.
  if (!word || !*word || is_digit(*word)) return false;
  for (const char* p = word; *p; ++p)
    if (*p <= ' ' || is_operator(static_cast<unsigned char>(*p)) || *p == '~') return false;
  for (int i = 0; i < count; ++i) {
    const char* name = name_of(owner, i);
    // Any other name beginning with the word would make match_names stop. So "wing" doesn't read
    // back while "wing colour" exists, although the longer name might if it had no blank.
    if (name && prefix_match_nocase(word, name) == 0 && i != index) return false;
  }
  return true;
}

// What check_link_names(1) decides, without its warning: no name of a
// linkable character or of its states begins with an operator.
bool names_readable() {
  if (!char_names) return false;
  for (int c = 0; c < nchar; ++c) {
    if (!linkable_char(c)) continue;
    if (char_names[c] && is_operator(static_cast<unsigned char>(char_names[c][0]))) return false;
    if (!state_names || !state_names[c]) continue;
    for (int s = 0; s < 32 && s < char_state_limit(c); ++s)
      if (state_names[c][s] && is_operator(static_cast<unsigned char>(state_names[c][s][0]))) return false;
  }
  return true;
}

}  // namespace

bool char_name_reads_back(int c) {
  if (!char_names || !char_names[c] || !names_readable()) return false;
  return name_reads_as(char_names[c], nchar, char_name_of, 0, c);
}

bool state_name_reads_back(int c, int s) {
  // The limit on s is tested before the name is fetched, which keeps the index within the
  // character's states.
  if (!state_names || !state_names[c] || s >= std::min(char_state_limit(c), 32) || !names_readable()) return false;
  const char* name = state_names[c][s];
  const CharRecord& r = char_records[c];
  // One letter of a sequence, or of a character of ten states or more, reads as a symbol.
  if (name && name[0] && !name[1] && (r.char_type == type_dna || r.char_type == type_protein || char_state_limit(c) >= 10))
    return false;
  return name_reads_as(name, std::min(char_state_limit(c), 32), state_name_of, c, s);
}

// Sets names_usable for the reads that follow. One name starting with an operator turns off names
// for all characters, not just its own, and ends the search. With with_states 0 only the names of
// characters are examined.
void check_link_names(int with_states) {
  names_usable = char_names != nullptr;
  if (!names_usable) return;
  for (int c = 0; c < nchar && names_usable; ++c) {
    if (!linkable_char(c)) continue;
    int bad_state = -1;
    char bad = 0;
    if (char_names[c] && is_operator(static_cast<unsigned char>(char_names[c][0]))) bad = char_names[c][0];
    if (!bad && with_states && state_names && state_names[c]) {
      for (int s = 0; s < 32 && !bad; ++s) {
        const char* name = state_names[c][s];
        if (s >= char_state_limit(c)) break;
        if (name && is_operator(static_cast<unsigned char>(name[0]))) {
          bad = name[0];
          bad_state = s;
        }
      }
    }
    if (!bad) continue;
    names_usable = false;
    if (bad_name_warned) return;
    bad_name_warned = true;
    std::string text;
    char head[160];
    std::snprintf(head, sizeof head, "To define links using names, no character or state name\ncan start with \"%c\" (e.g. character %i", bad, c);
    text = head;
    if (bad_state >= 0) {
      std::snprintf(head, sizeof head, ", state %i", bad_state);
      text += head;
    }
    text += ")\nYou must use only numbers to identify characters/states,\nor re-define character names.";
    warn_user(text);
  }
}

// A leading digit always means a number, anything else a name. Both ways end in the linkable_char
// test, so callers get a character that links may refer to.
int read_link_character() {
  int c = peek_nonblank();
  int result = -1;
  if (is_digit(c)) {
    const long long n = read_int();
    check_char_number(n);
    result = static_cast<int>(n);
  } else {
    // Names that exist but failed check_link_names stop here, before a word is read; when there
    // are no names at all, the message below quotes the word instead.
    if (!names_usable && char_names)
      err_abort("Cannot specify dependences using names; character names are undefined\nor use the wrong format (e.g. starting with !, =, &, |, etc.)");
    if (!read_link_word()) err_abort("Expected character name/number");
    if (!char_names) err_printf("No character named \"%s\"", token);
    const std::string word = token;
    result = match_names(word.c_str(), nchar, char_name_of, 0, "Name \"%s\" corresponds to more than one character:\n   %i, ",
                         "character");
    if (result < 0) err_abort("No recognizable character name given...");
  }
  if (!linkable_char(result)) err_printf("Links can be defined only for discrete characters (%i isn't)", result);
  return result;
}

uint32_t read_link_state(int c) {
  const int ch = peek_nonblank();
  const CharRecord& r = char_records[c];
  const bool sequence = r.char_type == type_dna || r.char_type == type_protein;
  if (is_digit(ch)) {
    const long long s = read_int();
    // Sequence characters are bounded by the width of a cell, not by the states they have: a width
    // of 2 allows states 0 to 15.
    if (sequence) {
      if (s >= 8 * cell_width)
        err_printf("Cannot refer to state %i (maximum possible state now set to %i)", static_cast<int>(s), 8 * cell_width);
    } else if (s >= char_state_limit(c)) {
      err_printf("No state %i in char. %i", static_cast<int>(s), c);
    }
    // The shift below is defined only for states under 32, whatever limits were applied above.
    if (s >= 32) err_printf("No state %i in char. %i", static_cast<int>(s), c);
    return 1u << s;
  }
  if (!read_link_word()) err_abort("Expected state name/number");
  const std::string word = token;
  // A single letter is looked up as a symbol before any state name is tried, and its set may
  // contain several states. A lowest state beyond the limit gives a warning, not a stop.
  if (word.size() == 1 && (sequence || char_state_limit(c) >= 10)) {
    const uint32_t set = symbol_table[static_cast<unsigned char>(word[0])];
    if (!set) err_printf("No state \"%s\" in character %i\n", word.c_str(), c);
    if (lowest_state(set) >= char_state_limit(c))
      warn_printf("No state \"%s\" in char. %i. The link you are\ndefining may not behave as expected", word.c_str(), c);
    return set;
  }
  if (!names_usable && char_names) err_abort("Cannot specify dependences using names!");
  if (!char_names) err_printf("No character named \"%s\"", word.c_str());
  char head[96];
  // The heading is a format filled in twice: the character number now, and the word and first
  // match later in match_names, which is why their signs are doubled here.
  std::snprintf(head, sizeof head, "Name \"%%s\" corresponds to more than one state of char. %i:\n   %%i, ", c);
  const int s = match_names(word.c_str(), std::min(char_state_limit(c), 32), state_name_of, c, head, "character");
  if (s < 0) err_abort("No recognizable state name given...");
  return 1u << s;
}

// Reads the union of all states up to a blank end or an operator. A result of 0 with inapplicable
// set means "-" alone; allow_both lets conditions combine "-" with states, and they then make two
// terms of it.
uint32_t read_link_states(int c, bool& inapplicable, bool allow_both) {
  inapplicable = false;
  bool complement = false;
  if (peek_nonblank() == '~') {
    input_getc();
    complement = true;
  }
  uint32_t set = 0;
  bool any = false;
  for (;;) {
    const int ch = peek_nonblank();
    if (ch < 0 || ch <= ' ' || is_operator(ch)) break;
    any = true;
    if (ch == '-') {
      input_getc();
      if (complement) err_abort("Sorry, cannot use \"~\" together with \"-\" for lists of states");
      inapplicable = true;
      continue;
    }
    if (ch == '?') {
      input_getc();
      if (complement) err_abort("Sorry, cannot use \"~\" together with \"?\" for lists of states");
      set |= state_count_mask(c);
      continue;
    }
    set |= read_link_state(c);
  }
  if (!any) err_abort("You must specify some state (or inapplicable)");
  if (inapplicable && set && !allow_both)
    err_abort("Cannot specify inapplicable AND some state(s); one or the other");
  // Flips the states within the character's mask: with 4 states, "~" before 0 and 1 turns binary
  // 0011 into 1100, that is states 2 and 3.
  if (complement) set ^= state_count_mask(c);
  return set;
}

void check_condition_parens(const char* text) {
  int depth = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == '(') ++depth;
    // Stopping as soon as the depth falls below 0 catches ")(", whose totals would balance at the
    // end.
    if (*p == ')' && --depth < 0) err_abort("Error --too many closing parentheses in condition");
  }
  if (depth != 0) err_abort("Error --need closing parentheses in condition");
}

void read_link_definitions() {
  need_data("defining links");
  if (max_links == 0) err_abort("To read links, you must enable links before reading data");
  // Must come before the statement is read, as the readers go by the names_usable it sets.
  check_link_names(1);
  Statement st;
  read_level(st, 0);
}

// Returns an index into homology_sets. When a part is given as well, that part is also marked in
// the set, so the call isn't a pure lookup.
int read_homology_set_name(const char* context, bool allow_part) {
  const int c = peek_nonblank();
  int found = -1;
  if (is_digit(c)) {
    const long long n = read_int();
    long long seen = 0;
    for (size_t i = 0; i < homology_sets.size(); ++i)
      if (homology_sets[i].state != 0 && seen++ == n) found = static_cast<int>(i);
    if (found < 0) err_printf("No alignment set %i", static_cast<int>(n));
  } else {
    std::string name;
    int ch = input_getc();
    while (ch > ' ' && ch != '>' && ch != ';' && ch != ':' && name.size() < 63) {
      name += static_cast<char>(ch);
      ch = input_getc();
    }
    // A delimiter goes back to the input for the caller, as does the next character when the
    // 63-character limit ended the name; a blank is dropped.
    if (ch > ' ') input_ungetc();
    // The first set whose name fits is taken; unlike match_names, no ambiguity is reported.
    for (size_t i = 0; i < homology_sets.size() && found < 0; ++i)
      if (homology_sets[i].state != 0 && prefix_match_nocase(name.c_str(), homology_sets[i].name.c_str()) == 0)
        found = static_cast<int>(i);
    if (found < 0 && closest_names_on())
      for (size_t i = 0; i < homology_sets.size() && found < 0; ++i)
        if (homology_sets[i].state != 0 &&
            confirm_closest_name(name.c_str(), homology_sets[i].name.c_str(), "ambiguous homology set") > 0)
          found = static_cast<int>(i);
    if (found < 0)
      err_printf("After \"%s\", expected the name of a set of characters of ambiguous\nhomology. Name \"%s\" does not correspond to any defined set.",
                 context, name.c_str());
  }
  HomologySet& set = homology_sets[static_cast<size_t>(found)];
  if (allow_part && peek_nonblank() == ':') {
    input_getc();
    // Parts are counted and named by the first part type; without any, no part number is valid.
    const int nref = set.nparts.empty() ? 0 : set.nparts[0];
    int part = -1;
    if (is_digit(peek_nonblank())) {
      const long long p = read_int();
      if (p >= nref) err_printf("No part %i in alignment set %s (it has parts 0-%i)", static_cast<int>(p), set.name.c_str(), nref - 1);
      part = static_cast<int>(p);
    } else {
      std::string name;
      int ch = next_nonblank();
      while (ch > ' ' && ch != '>' && ch != ';' && ch != '-') {
        name += static_cast<char>(ch);
        ch = input_getc();
      }
      input_ungetc();
      for (int p = 0; p < nref && part < 0; ++p)
        if (prefix_match_nocase(name.c_str(), set.part_names[0][static_cast<size_t>(p)].c_str()) == 0) part = p;
      if (part < 0) err_printf("No part with name %s in alignment set %s\n", name.c_str(), set.name.c_str());
    }
    // Marks add up over calls: part 0 and then part 2 leave 1 | 4 = 5.
    set.inapplicable_parts |= 1 << part;
  }
  return found;
}
