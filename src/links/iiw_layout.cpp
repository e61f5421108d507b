// The layout of complexes weighted with individual implied weights: which
// complexes are weighted that way, the scheme of superordinate and
// dependent members, the test for the "paths" method, and for weight
// crawling the alternatives (ORs and clashes) between which weight is
// shifted, arranged into sections.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/lik_settings.h"
#include "data/link_tables.h"
#include "engine/search_data.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "links/complex_scoring.h"
#include "links/complexes.h"
#include "links/iiw_settings.h"
#include "links/individual_weights.h"
#include "weights/implied_weights.h"

namespace {

// Each flag lets its warning be printed once in the run: nothing here clears them, so later
// complexes with the same trouble are turned away without a message.
bool asymmetric_warned = false, adjacency_warned = false, prior_factor_warned = false;

using MemberSet = uint32_t;
// Members numbered 32 and up give the empty set, because a shift by 32 or more on a 32-bit word is
// undefined; such members take no part in the set operations below.
inline MemberSet bit_of(int m) { return m < 32 ? MemberSet{1} << m : 0; }
// The empty set lies within every set, which matters to the callers that test for nesting.
inline bool within(MemberSet inner, MemberSet outer) { return (inner & ~outer) == 0; }

const ComplexRecord& record(int k) { return complexes[static_cast<size_t>(k)]; }
int member_of(int c) { return char_member_index[c]; }

void add_unique(std::vector<int>& list, int x) {
  if (std::find(list.begin(), list.end(), x) == list.end()) list.push_back(x);
}

// The per-character array of states seen in active taxa takes precedence when it is allocated;
// otherwise the record's own set serves.
uint32_t observed_states(int c) { return char_active_observed ? char_active_observed[c] : char_records[c].observed_states; }

// The condition states of a rule on its character q (the union of its terms).
uint32_t condition_states(const LinkRule& rule, int q) {
  // Two terms on the same character, one for state 0 and one for state 1, give 1 | 2 = 3. A
  // character the rule does not mention gives 0.
  uint32_t s = 0;
  for (int i = 0; i < rule.ncond; ++i)
    if (rule.cond_chars[i] == q) s |= rule.cond_states[i];
  return s;
}

// The dependents of a rule: its listed subordinates, or its own character.
MemberSet rule_dependents(const LinkRule& rule, int own) {
  // A rule without listed subordinates acts on the character it is stored under, so the caller has
  // to pass that owner along with the rule.
  if (rule.nsubs == 0) return bit_of(member_of(own));
  MemberSet s = 0;
  for (int i = 0; i < rule.nsubs; ++i) s |= bit_of(member_of(rule.subordinate_chars[i]));
  return s;
}

MemberSet condition_members(const LinkRule& rule) {
  MemberSet s = 0;
  for (int i = 0; i < rule.ncond; ++i) s |= bit_of(member_of(rule.cond_chars[i]));
  return s;
}

// Whether every rule of the complex makes its dependent inapplicable when
// one two-state primary (states adjacent) is in given states, the same
// states for every rule on that primary.
bool suits_paths(int k) {
  // Works rule by rule and stops at the first that does not fit. Passing is necessary but not
  // sufficient: lay_out_for_paths makes further checks on the combinations and members before it
  // sets the mark.
  const ComplexRecord& rec = record(k);
  std::vector<int> primary_of_states(static_cast<size_t>(nchar), -1);
  // Indexed by member: the condition states first met for each primary, valid only where seen is
  // true, since 0 could also be a real entry.
  std::vector<uint32_t> states_used(static_cast<size_t>(rec.nmembers), 0);
  std::vector<bool> seen(static_cast<size_t>(rec.nmembers), false);
  for (int c : rec.members) {
    for (int r = 0; r < char_links[c].count; ++r) {
      const LinkRule& rule = char_links[c].rules[r];
      // Only plain rules of the form "this character is inapplicable when ..." pass; listed
      // subordinates, states given to the dependent or an empty condition rule the method out.
      if (rule.nsubs != 0 || rule.dependent_states != 0 || rule.ncond < 1) return false;
      const int q = rule.cond_chars[0];
      for (int i = 1; i < rule.ncond; ++i)
        if (rule.cond_chars[i] != q) return false;
      const CharRecord& p = char_records[q];
      if (is_sankoff_char(p) && p.costs_asymmetric) {
        if (!asymmetric_warned)
          warn_printf("\"Paths\" method can be applied only to parent characters\nwith symmetric transformation costs; char. %i (in complex %i)\nis asymmetric; \"weight crawling\" will be used instead...\n", q, k);
        asymmetric_warned = true;
        return false;
      }
      // Missing-data bits are masked off first, so that they do not count as states. A primary
      // with no or one observed state passes; the adjacency test is only for exactly two.
      const uint32_t obs = observed_states(q) & missing_test_mask;
      const int n = std::popcount(obs);
      if (n >= 3) return false;
      if (n == 2) {
        // The lowest and highest set bits are the two states: 0110 gives 1 and 2 and passes, 0101
        // gives 0 and 2 and fails.
        const int lo = std::countr_zero(obs), hi = 31 - std::countl_zero(obs);
        if (hi - lo != 1) {
          if (!adjacency_warned)
            warn_printf("Using paths for individual implied weights in inapplicable\ncharacters requires that primaries are 2-state, with both\nstates adjacent. Character %i has states %i-%i; it will be optimized\nwith heuristic algorithms (e.g. weight-crawling)", q, lo, hi);
          adjacency_warned = true;
          return false;
        }
      }
      const int mq = member_of(q);
      const uint32_t cs = condition_states(rule, q);
      // The layout keeps a single state mask per primary, so two rules on one primary with
      // different condition states could not both be represented.
      if (seen[static_cast<size_t>(mq)] && states_used[static_cast<size_t>(mq)] != cs) return false;
      seen[static_cast<size_t>(mq)] = true;
      states_used[static_cast<size_t>(mq)] = cs;
    }
  }
  return true;
}

// Fills the scheme first and then tests it; every early return leaves paths_mark at the -1 set by
// lay_out_dependences, which then builds the general layout over this one. Relies on suits_paths
// for each rule having one condition character.
void lay_out_for_paths(int k, IiwLayout& lay) {
  const ComplexRecord& rec = record(k);
  for (auto& d : lay.scheme) {
    d = DependenceRecord{};
    d.dependents_inapplicable = 3;
  }
  for (int c : rec.members) {
    const int m = member_of(c);
    for (int r = 0; r < char_links[c].count; ++r) {
      const LinkRule& rule = char_links[c].rules[r];
      const int q = rule.cond_chars[0];
      const int f = member_of(q);
      add_unique(lay.scheme[static_cast<size_t>(f)].dependents, m);
      add_unique(lay.scheme[static_cast<size_t>(m)].superordinates, f);
      const uint32_t cs = condition_states(rule, q);
      // The mask holds the states under which the dependents apply. With states 0 and 1 observed
      // (3) and a dependent inapplicable at state 0 (cs = 1), it is 3 & ~1 = 2, that is state 1.
      uint32_t mask = observed_states(q) & missing_test_mask & ~cs;
      // When every observed state is a condition state, a state outside the condition stands in so
      // that the mask is not empty: state 1 if the condition includes state 0, otherwise state 0.
      if (mask == 0) mask = (cs & 1u) ? 2 : 1;
      // Plain assignment is enough, because suits_paths has made sure that all rules on this
      // primary have the same condition states.
      lay.scheme[static_cast<size_t>(f)].state_mask = mask;
    }
  }
  // The method reads a dependent as inapplicable wherever its superordinate
  // lacks the states under which it applies (inapplicable included): the
  // combinations must agree.
  for (int m = 0; m < rec.nmembers; ++m)
    for (int f : lay.scheme[static_cast<size_t>(m)].superordinates)
      for (int i = 0; i < rec.ncombinations; ++i) {
        const int v = rec.value(i, f);
        // A negative value means inapplicable and must be tested before the shift; the low five
        // bits then select the state's bit in the mask.
        const bool applies = v >= 0 && ((lay.scheme[static_cast<size_t>(f)].state_mask >> (v & 31)) & 1u);
        if (!applies && rec.value(i, m) >= 0) return;
      }
  // The method scores one level of dependence of non-additive members: a
  // primary that depends on another one, or an additive or Sankoff member,
  // leaves the complex to the other methods.
  for (const DependenceRecord& d : lay.scheme)
    if (!d.dependents.empty() && !d.superordinates.empty()) return;
  for (int c : rec.members)
    if (is_sankoff_char(char_records[c]) || char_records[c].additive) return;
  for (int m = 0; m < rec.nmembers; ++m)
    if (lay.scheme[static_cast<size_t>(m)].superordinates.empty()) {
      // Bit 30 flags the method and the low bits carry the character number of the first member
      // without superordinates: character 5 gives 1073741824 + 5. If there is no such member the
      // mark stays at -1.
      lay.paths_mark = (1 << 30) | rec.members[static_cast<size_t>(m)];
      return;
    }
}

// Collects direct dependences from all rules, extends them by one round through the dependents,
// and only then derives the superordinates. Unlike the paths layout it accepts any mixture of
// rules.
void lay_out_general(int k, IiwLayout& lay) {
  const ComplexRecord& rec = record(k);
  for (auto& d : lay.scheme) d = DependenceRecord{};
  for (int c : rec.members) {
    for (int r = 0; r < char_links[c].count; ++r) {
      const LinkRule& rule = char_links[c].rules[r];
      const MemberSet deps = rule_dependents(rule, c);
      for (int i = 0; i < rule.ncond; ++i) {
        const int q = rule.cond_chars[i];
        // Conditions on characters outside this complex have no member index in its scheme, so
        // they are passed over.
        if (q < 0 || q >= nchar || complex_of(q) != k) continue;
        DependenceRecord& sup = lay.scheme[static_cast<size_t>(member_of(q))];
        for (MemberSet d = deps; d; d &= d - 1) add_unique(sup.dependents, std::countr_zero(d));
        // Here the mask is the union of the condition states themselves, whereas in the paths
        // layout it is the observed states outside the condition. Readers must know which layout
        // they hold.
        sup.state_mask |= rule.cond_states[i];
        // Both marks can end up set on one superordinate when different rules use it in different
        // ways.
        if (rule.dependent_states != 0 || rule.nsubs) sup.dependents_get_states = true;
        else sup.dependents_inapplicable = 1;
      }
    }
  }
  // Each member takes over, once, the dependents of its dependents.
  for (int m = 0; m < rec.nmembers; ++m) {
    DependenceRecord& d = lay.scheme[static_cast<size_t>(m)];
    // A copy is needed because add_unique appends to d.dependents inside the loop, which could
    // move the vector's storage and would also make the loop follow the new entries.
    const std::vector<int> direct = d.dependents;
    for (int x : direct)
      for (int y : lay.scheme[static_cast<size_t>(x)].dependents)
        if (y != m) add_unique(d.dependents, y);
  }
  // Superordinates are the exact inverse of the finished dependent lists, so this has to follow
  // the round above; indirect superordinates are therefore included.
  for (auto& d : lay.scheme) d.superordinates.clear();
  for (int m = 0; m < rec.nmembers; ++m)
    for (int x : lay.scheme[static_cast<size_t>(m)].dependents) add_unique(lay.scheme[static_cast<size_t>(x)].superordinates, m);
}

// Called before every append to ors, so the list never exceeds maxors entries. The count is taken
// before build_or_list drops nested and repeated entries, so those use up the limit too.
void check_or_limit(const IiwLayout& lay) {
  if (static_cast<int>(lay.ors.size()) < iiw_settings.maxors) return;
  if (iiw_settings.varysons)
    err_abort("Too many OR statements in conditions for dependence\nto apply weight \"crawling\" (setting \"wtlinks varysons\"\nto \"no\", or increasing \"wtlinks maxors\" might fix this)");
  err_abort("Too many OR statements in conditions for dependence\nto apply weight \"crawling\" (increasing \"wtlinks maxors\"\nmight fix this)");
}

// Marks between pairs of members for the verbose layout: 1 where two
// members stand on either side of an AND, 2 where of an OR.
using SeparatorTable = std::vector<std::vector<int>>;

void mark_separators(SeparatorTable* table, MemberSet left, MemberSet right, int mark) {
  // The table is absent unless the verbose layout is printed. Marks are kept symmetric, and taking
  // the larger value lets an OR (2) override an AND (1) found between the same two members.
  if (!table) return;
  for (MemberSet a = left; a; a &= a - 1)
    for (MemberSet b = right; b; b &= b - 1) {
      const size_t x = static_cast<size_t>(std::countr_zero(a)), y = static_cast<size_t>(std::countr_zero(b));
      if (x == y || x >= table->size() || y >= table->size()) continue;
      (*table)[x][y] = std::max((*table)[x][y], mark);
      (*table)[y][x] = std::max((*table)[y][x], mark);
    }
}

// OR entries of one condition text: the members of the terms on either
// side of each "|" within its bracket level. A comparison "a=b" or "a!b"
// reads as the bracketed OR of its two terms, so it pairs just those two.
void read_condition_ors(const char* text, int nterms, const int* chars, IiwLayout& lay, SeparatorTable* separators) {
  // Numbers in the text are positions in chars, not character numbers. The text is split into
  // tokens first, so that each operator can then look both ways for the terms it joins.
  if (nterms > 80) err_abort("Too many characters in logical condition for individual implied weights...");
  struct Token {
    char kind;  // 'n' term, '|', '&', '=' (comparison), '(' or ')'
    int member;
    int depth;
  };
  std::vector<Token> tokens;
  int depth = 0;
  for (const char* p = text; p && *p;) {
    if (*p >= '0' && *p <= '9') {
      int term = 0;
      while (*p >= '0' && *p <= '9') term = 10 * term + (*p++ - '0');
      const int c = term < nterms ? chars[term] : -1;
      // A term number out of range still yields a token, with member -1; it keeps its place beside
      // an operator but adds nothing to a set.
      tokens.push_back({'n', c >= 0 && c < nchar ? member_of(c) : -1, depth});
      continue;
    }
    // The opening bracket records the depth before it rises and the closing one the depth after it
    // falls, so both carry the depth outside the pair. In "(0|1)&2" the brackets and "&" are at 0
    // and "|" is at 1.
    if (*p == '(') tokens.push_back({'(', -1, depth++});
    if (*p == ')') tokens.push_back({')', -1, --depth});
    if (*p == '|' || *p == '&') tokens.push_back({*p, -1, depth});
    if (*p == '=' || *p == '!') tokens.push_back({'=', -1, depth});
    ++p;
  }
  auto add_or = [&](MemberSet left, MemberSet right) {
    // A member enters a side only if it can be paired with a different member opposite. {1,2}
    // against {2} becomes {1} against {2}, and {3} against {3} leaves nothing and makes no entry.
    MemberSet side0 = 0, side1 = 0;
    for (MemberSet a = left; a; a &= a - 1)
      for (MemberSet b = right; b; b &= b - 1)
        if ((a & -a) != (b & -b)) {
          side0 |= a & -a;
          side1 |= b & -b;
        }
    if (!side0) return;
    check_or_limit(lay);
    lay.ors.push_back({side0, side1});
  };
  auto term_set = [&](size_t j) {
    // Only a term directly beside the comparison counts; a bracket, the end of the text or an
    // unusable term gives the empty set.
    return j < tokens.size() && tokens[j].kind == 'n' && tokens[j].member >= 0 ? bit_of(tokens[j].member) : MemberSet{0};
  };
  for (size_t i = 0; i < tokens.size(); ++i) {
    const char kind = tokens[i].kind;
    if (kind == '=') {
      const MemberSet left = i ? term_set(i - 1) : 0, right = term_set(i + 1);
      mark_separators(separators, left, right, 2);
      add_or(left, right);
      continue;
    }
    if (kind != '|' && kind != '&') continue;
    // The two sides reach the brackets that enclose this operator, not into
    // neighbouring brackets of the same depth.
    const int level = tokens[i].depth;
    // In "(0|1)&(2|3)" the first "|" has depth 1 and stops at its own brackets, giving 0 against
    // 1; "&" has depth 0, meets no lower bracket and gets {0,1} against {2,3}. The chain "0|1|2"
    // gives {0} against {1,2}, then {0,1} against {2}.
    MemberSet left = 0, right = 0;
    for (size_t j = i; j-- > 0 && !(tokens[j].kind == '(' && tokens[j].depth < level);)
      if (tokens[j].kind == 'n' && tokens[j].member >= 0) left |= bit_of(tokens[j].member);
    for (size_t j = i + 1; j < tokens.size() && !(tokens[j].kind == ')' && tokens[j].depth < level); ++j)
      if (tokens[j].kind == 'n' && tokens[j].member >= 0) right |= bit_of(tokens[j].member);
    mark_separators(separators, left, right, kind == '&' ? 1 : 2);
    // An AND leaves only its mark for the printout; alternatives for weight crawling come from ORs
    // alone.
    if (kind == '|') add_or(left, right);
  }
}

// Gathers ORs from three places: pairs of rules that act as alternatives, the texts of single
// rules and, with varysons, the dependents of one superordinate. The last reads the scheme, so
// lay_out_general must have run.
void build_or_list(int k, IiwLayout& lay, SeparatorTable* separators) {
  const ComplexRecord& rec = record(k);
  lay.ors.clear();
  struct RuleRef {
    const LinkRule* rule;
    int owner;
  };
  std::vector<RuleRef> rules;
  for (int c : rec.members)
    for (int r = 0; r < char_links[c].count; ++r) rules.push_back({&char_links[c].rules[r], c});
  for (size_t a = 0; a < rules.size(); ++a) {
    const LinkRule& A = *rules[a].rule;
    const MemberSet depsA = rule_dependents(A, rules[a].owner), condA = condition_members(A);
    // The sides accumulate over all later rules, so each rule contributes at most one entry
    // however many others it conflicts with.
    MemberSet side0 = 0, side1 = 0;
    for (size_t b = a + 1; b < rules.size(); ++b) {
      const LinkRule& B = *rules[b].rule;
      const MemberSet depsB = rule_dependents(B, rules[b].owner), condB = condition_members(B);
      if (condA == condB) {
        // Rules on the same members but different states set their dependents against each other.
        // Comparing over the first rule's characters suffices, as both rules have the same
        // condition members.
        bool differ = false;
        for (int i = 0; i < A.ncond; ++i)
          if (condition_states(A, A.cond_chars[i]) != condition_states(B, A.cond_chars[i])) differ = true;
        if (differ)
          for (MemberSet x = depsA; x; x &= x - 1)
            for (MemberSet y = depsB; y; y &= y - 1)
              if ((x & -x) != (y & -y)) {
                side0 |= x & -x;
                side1 |= y & -y;
              }
      }
      // Two rules with a common dependent form an unwritten OR between their conditions. If member
      // 2 depends on member 0 by one rule and on member 1 by another, the entry is {0} against
      // {1}.
      if (depsA & depsB)
        for (MemberSet x = condA; x; x &= x - 1)
          for (MemberSet y = condB; y; y &= y - 1)
            if ((x & -x) != (y & -y)) {
              side0 |= x & -x;
              side1 |= y & -y;
            }
    }
    if (side0) {
      check_or_limit(lay);
      lay.ors.push_back({side0, side1});
    }
  }
  for (const RuleRef& r : rules) {
    if (r.rule->nsubs) read_condition_ors(r.rule->subordinate_text, r.rule->nsubs, r.rule->subordinate_chars, lay, separators);
    if (r.rule->ncond >= 2) read_condition_ors(r.rule->cond_text, r.rule->ncond, r.rule->cond_chars, lay, separators);
  }
  if (iiw_settings.varysons)
    for (int m = 0; m < rec.nmembers; ++m) {
      const DependenceRecord& d = lay.scheme[static_cast<size_t>(m)];
      if (!d.dependents_inapplicable || d.dependents.size() < 2) continue;
      for (int s : d.dependents) {
        check_or_limit(lay);
        // Each dependent is set against its superordinate together with its siblings: member 0
        // with dependents 1 and 2 gives {1} against {0,2} and {2} against {0,1}.
        MemberSet other = bit_of(m);
        for (int t : d.dependents)
          if (t != s) other |= bit_of(t);
        lay.ors.push_back({bit_of(s), other});
      }
    }
  // Cleaning: entries whose one side lies within the other, and repeats.
  std::vector<std::array<uint32_t, 2>> kept;
  for (const auto& e : lay.ors) {
    // {1} against {1,2} is dropped, while {1,2} against {2,3} overlaps without nesting and stays.
    // The overlap test matters for an empty side, which would otherwise count as nested.
    if ((e[0] & e[1]) && (within(e[0], e[1]) || within(e[1], e[0]))) continue;
    // Equality respects the order of the sides, so a mirrored pair survives here; build_clash_list
    // removes it when it compares sides crosswise.
    if (std::find(kept.begin(), kept.end(), e) != kept.end()) continue;
    kept.push_back(e);
  }
  lay.ors = kept;
}

void print_member_set(const ComplexRecord& rec, MemberSet s) {
  for (int m = 0; m < rec.nmembers && m < 32; ++m)
    if ((s >> m) & 1u) out_printf("%i ", rec.members[static_cast<size_t>(m)]);
}

bool verbose_layout() { return iiw_settings.verbose == 2 && !iiw_settings.successive; }

// Arranges the clashes as one tree per section, a clash standing below another when all its
// members lie within a single side of that other. The trees store indexes into clashes, so the
// list must not change afterwards.
void build_condition_tree(IiwLayout& lay) {
  const int n = static_cast<int>(lay.clashes.size());
  const bool verbose = verbose_layout();
  if (verbose) out_string("   Build Condition Tree: \n");
  auto contains = [&](int outer, MemberSet u) {
    return within(u, lay.clashes[static_cast<size_t>(outer)][0]) || within(u, lay.clashes[static_cast<size_t>(outer)][1]);
  };
  auto union_of = [&](int c) { return lay.clashes[static_cast<size_t>(c)][0] | lay.clashes[static_cast<size_t>(c)][1]; };
  lay.section_roots.clear();
  // A root is a clash that no other contains. The inner loop stops as soon as one container is
  // found.
  std::vector<bool> is_root(static_cast<size_t>(n), true);
  for (int c = 0; c < n; ++c)
    for (int o = 0; o < n && is_root[static_cast<size_t>(c)]; ++o)
      if (o != c && contains(o, union_of(c))) is_root[static_cast<size_t>(c)] = false;
  for (int c = 0; c < n; ++c)
    if (is_root[static_cast<size_t>(c)]) {
      lay.section_roots.push_back(c);
      if (verbose) out_printf("      clash %i at root...\n", c);
    }
  const size_t sections = lay.section_roots.size();
  // Both tables are indexed by section and then by clash, with -1 for none. A clash that lies
  // within several roots is placed once in each of their sections.
  lay.first_child.assign(sections, std::vector<int>(static_cast<size_t>(n), -1));
  lay.next_sister.assign(sections, std::vector<int>(static_cast<size_t>(n), -1));
  for (int c = 0; c < n; ++c) {
    if (is_root[static_cast<size_t>(c)]) continue;
    const MemberSet u = union_of(c);
    for (size_t s = 0; s < sections; ++s) {
      const int root = lay.section_roots[s];
      if (!contains(root, u)) continue;
      auto& first = lay.first_child[s];
      auto& sister = lay.next_sister[s];
      // The walk goes breadth first through what is already placed, and the last container met
      // wins, which favours the deeper ones. Clashes are hung in index order and are not moved
      // when a later one would contain them.
      int parent = root;
      std::deque<int> queue{root};
      while (!queue.empty()) {
        const int x = queue.front();
        queue.pop_front();
        if (x != c && contains(x, u)) parent = x;
        for (int y = first[static_cast<size_t>(x)]; y >= 0; y = sister[static_cast<size_t>(y)]) queue.push_back(y);
      }
      if (first[static_cast<size_t>(parent)] < 0) {
        first[static_cast<size_t>(parent)] = c;
        if (verbose) out_printf("      clash %i as des of %i (sect. %i)...\n", c, parent, static_cast<int>(s));
      } else {
        // New children go to the end of the sister chain, so sisters stay in index order.
        int last = first[static_cast<size_t>(parent)];
        while (sister[static_cast<size_t>(last)] >= 0) last = sister[static_cast<size_t>(last)];
        sister[static_cast<size_t>(last)] = c;
        if (verbose)
          out_printf("      clash %i as des of %i (sister to %i, sect. %i)...\n", c, parent, last, static_cast<int>(s));
      }
    }
  }
  if (verbose) out_string("   -----------------------------\n");
}

// Compares the cost of a first extra step with that of the last possible one. Complexes that the
// paths method will score are exempt, so the layouts must be made beforehand.
void check_prior_factor(int k) {
  const IiwLayout& lay = iiw_layouts[static_cast<size_t>(k)];
  if (iiw_settings.paths && lay.paths_mark >= 0 && (lay.paths_mark & (1 << 30))) return;
  int a = 0;
  for (int c : record(k).members) a = std::max(a, char_records[c].max_steps - char_records[c].min_steps);
  if (a <= 0 || prior_factor_warned) return;
  // If distortions at 1, 4 and 5 extra steps were 0.25, 0.57 and 0.625, with a = 5 the last step
  // costs 0.055 and the ratio needed is about 4.5: a crawl_max of 4 warns, 5 does not. The first
  // member's curve stands for the whole complex.
  const double step = char_distortion(record(k).members[0], a) - char_distortion(record(k).members[0], a - 1);
  // Guards the division below against a flat curve, where the last step costs nothing.
  if (step <= 0) return;
  const double needed = char_distortion(record(k).members[0], 1) / step;
  if (iiw_settings.crawl_max < needed) {
    prior_factor_warned = true;
    warn_printf("With a prior factor of %i and concavity k=%.3f,\noptimality is not guaranteed!\nAt least %.0f would be needed for k=%.3f...",
                iiw_settings.crawl_max, kval, needed, kval);
  }
}

}  // namespace

void check_paths_missing_primaries(int k) {
  static bool warned = false;
  if (!unobserved_applicables_mode || !complex_has_paths_mark(k)) return;
  const ComplexRecord& rec = record(k);
  IiwLayout& lay = iiw_layouts[static_cast<size_t>(k)];
  for (int m = 0; m < rec.nmembers; ++m) {
    const int c = rec.members[static_cast<size_t>(m)];
    const DependenceRecord& d = lay.scheme[static_cast<size_t>(m)];
    if (c >= static_cast<int>(char_link_flags.size()) || !(char_link_flags[static_cast<size_t>(c)] & 1)) continue;
    if (d.superordinates.empty() || d.dependents.empty()) continue;
    for (int t = 0; t < ntax; ++t) {
      if (taxon_active && !taxon_active[t]) continue;
      const uint32_t* set = complex_node_set(k, t);
      for (int i = rec.nplain_combinations; i < rec.ncombinations; ++i) {
        // Combination i is bit i & 31 of word i >> 5, so combination 37 is bit 5 of word 1.
        if (!((set[i >> 5] >> (i & 31)) & 1u)) continue;
        const int v = rec.value(i, m);
        // Inapplicable values are passed over; the low 16 bits hold the state number, and numbers
        // below nstates are ordinary states of the character.
        if (v < 0 || (v & 0xffff) < static_cast<int>(char_records[c].nstates)) continue;
        lay.paths_mark = -1;
        if (iiw_settings.paths && !warned)
          warn_printf("Some primary characters (e.g. %i, in complex %i) have missing\napplicables to be treated as a new state (=no homoplasy).\nThe \"path\" method cannot be used for those characters;\nweight-crawling will be used instead.\n", c, k);
        warned = true;
        return;
      }
    }
  }
}

bool complex_has_paths_mark(int k) {
  if (k < 0 || static_cast<size_t>(k) >= iiw_layouts.size()) return false;
  const int mark = iiw_layouts[static_cast<size_t>(k)].paths_mark;
  // The sign has to be tested first, because -1, the value for no mark, has bit 30 set as well.
  return mark >= 0 && (mark & (1 << 30));
}

// Tries the paths layout when it is switched on and falls back to the general one. Clash lists are
// a separate step, build_clash_list, which reads the scheme and ors left here.
void lay_out_dependences(int k) {
  const ComplexRecord& rec = record(k);
  IiwLayout& lay = iiw_layouts[static_cast<size_t>(k)];
  lay.scheme.assign(static_cast<size_t>(rec.nmembers), {});
  lay.paths_mark = -1;
  if (iiw_settings.paths && suits_paths(k)) {
    lay_out_for_paths(k, lay);
    // A complex laid out for paths leaves here without OR entries and without the verbose table.
    if (lay.paths_mark >= 0) return;
  }
  lay.paths_mark = -1;
  // Starts by resetting every record, so whatever a failed attempt at the paths layout left in the
  // scheme is gone.
  lay_out_general(k, lay);
  const bool verbose = verbose_layout();
  SeparatorTable separators;
  if (verbose) separators.assign(static_cast<size_t>(rec.nmembers), std::vector<int>(static_cast<size_t>(rec.nmembers), 0));
  if (iiw_settings.crawl) build_or_list(k, lay, verbose ? &separators : nullptr);
  if (verbose) {
    out_printf("\nLAYOUT FOR OPTIMIZING CHARACTER-COMPLEX %i:\n", k);
    out_string("   -------------------------------\n");
    // Rows and columns are the members by character number; "&" marks two
    // members joined by an AND, "|" by an OR, "." neither.
    out_string("   Separators:\n         ");
    for (int c : rec.members) out_printf(" %3i ", c);
    out_string("\n");
    for (int m = 0; m < rec.nmembers; ++m) {
      out_printf("      %3i  ", rec.members[static_cast<size_t>(m)]);
      for (int x : separators[static_cast<size_t>(m)]) out_printf(" %3s ", x == 1 ? "&" : x == 2 ? "|" : ".");
      out_string("\n");
    }
    out_printf("   List of OR's (%i OR's)\n", static_cast<int>(lay.ors.size()));
    for (const auto& e : lay.ors) {
      out_string("      ");
      print_member_set(rec, e[0]);
      out_string("vs ");
      print_member_set(rec, e[1]);
      out_string("\n");
    }
  }
}

// Turns each superordinate and each OR entry into a clash of two member sets, prunes redundant
// ones and builds the section trees. Returns the number of clashes left.
int build_clash_list(int k) {
  const ComplexRecord& rec = record(k);
  IiwLayout& lay = iiw_layouts[static_cast<size_t>(k)];
  const int limit = iiw_settings.maxclashes;
  lay.clashes.clear();
  std::vector<bool> taken(static_cast<size_t>(rec.nmembers), false);
  for (int i = 0; i < rec.nmembers; ++i) {
    const DependenceRecord& d = lay.scheme[static_cast<size_t>(i)];
    if (d.dependents.empty()) continue;
    // The test comes before each append, so the list holds at most maxclashes - 1 entries, counted
    // before pruning.
    if (static_cast<int>(lay.clashes.size()) >= limit - 1)
      err_abort("Individual implied weights cannot handle so many interactions\n(you can change this with \"wtlinks maxors\", see \"help wtlinks\")");
    // The first side also takes in other superordinates of the same dependents. If members 0 and 1
    // both govern 2, member 0 gives {0,1} against {2} and marks 1 as taken; member 1 then gives
    // just {1} against {2}, which the pruning below removes.
    MemberSet side0 = bit_of(i), side1 = 0;
    for (int x : d.dependents) side1 |= bit_of(x);
    if (!taken[static_cast<size_t>(i)])
      for (int x : d.dependents)
        for (int s : lay.scheme[static_cast<size_t>(x)].superordinates)
          if (!((side1 >> s) & 1u) && !taken[static_cast<size_t>(s)] && s != i) {
            side0 |= bit_of(s);
            taken[static_cast<size_t>(s)] = true;
          }
    lay.clashes.push_back({side0, side1});
  }
  for (const auto& e : lay.ors) {
    if (static_cast<int>(lay.clashes.size()) >= limit - 1)
      err_abort("Individual implied weights cannot handle so many interactions");
    lay.clashes.push_back(e);
  }
  // Redundant clashes: a later clash sharing a side whose other side lies
  // within this one's.
  auto& c = lay.clashes;
  for (size_t a = 0; a < c.size(); ++a) {
    for (size_t b = a + 1; b < c.size();) {
      // Sides are compared in all four pairings, since which side comes first carries no meaning
      // here: {1} against {2} makes a later {2} against {1} redundant. The first equal pair
      // decides which remaining sides are tested for nesting.
      bool equal = true, removable = false;
      if (c[a][1] == c[b][1]) removable = within(c[b][0], c[a][0]);
      else if (c[a][1] == c[b][0]) removable = within(c[b][1], c[a][0]);
      else if (c[a][0] == c[b][1]) removable = within(c[b][0], c[a][1]);
      else if (c[a][0] == c[b][0]) removable = within(c[b][1], c[a][1]);
      else equal = false;
      if (!equal) {
        ++b;
        continue;
      }
      if (!removable) break;
      // Erasing shifts the later clashes down, so the comparison restarts just after the current
      // one.
      c.erase(c.begin() + static_cast<std::ptrdiff_t>(b));
      b = a + 1;
    }
  }
  if (verbose_layout()) {
    out_printf("   %i Clash Categories...\n", static_cast<int>(c.size()));
    for (size_t i = 0; i < c.size(); ++i) {
      out_printf("     %2i: ", static_cast<int>(i));
      print_member_set(rec, c[i][0]);
      out_string(" vs ");
      print_member_set(rec, c[i][1]);
      out_string("\n");
    }
    out_string("   -------------------------------\n");
  }
  // Must come after the pruning, as the trees refer to clashes by their final positions.
  build_condition_tree(lay);
  return static_cast<int>(c.size());
}

// Rebuilds all layouts from nothing, relying on the iiw marks being up to date. Complexes without
// the mark keep an empty layout, so that iiw_layouts can be indexed by complex number throughout.
void plan_iiw_complexes(int for_search) {
  iiw_layouts.assign(static_cast<size_t>(ncomplexes), {});
  outgroup_inapplicable.assign(static_cast<size_t>(nchar), 0);
  for (int k = 0; k < ncomplexes; ++k) {
    const ComplexRecord& rec = record(k);
    if (!rec.iiw) continue;
    lay_out_dependences(k);
    IiwLayout& lay = iiw_layouts[static_cast<size_t>(k)];
    if (verbose_layout()) {
      out_string("   Scheme of Dependences:\n");
      for (int m = 0; m < rec.nmembers; ++m) {
        const DependenceRecord& d = lay.scheme[static_cast<size_t>(m)];
        out_printf("      Char. %i ", rec.members[static_cast<size_t>(m)]);
        if (!d.dependents.empty()) out_string(" --> ");
        for (int x : d.dependents) out_printf("%i", rec.members[static_cast<size_t>(x)]);
        if (!d.superordinates.empty()) out_string(" <<<- ");
        for (int x : d.superordinates) out_printf("%i", rec.members[static_cast<size_t>(x)]);
        out_string("\n");
      }
      out_string("   -------------------------------\n");
    }
    // This also runs for complexes laid out for paths; their clashes come from the scheme alone,
    // as their OR list is empty.
    if (iiw_settings.crawl) build_clash_list(k);
  }
  // The prior factor is checked only outside searches, in a second pass once every layout and its
  // paths mark exist.
  if (!for_search)
    for (int k = 0; k < ncomplexes; ++k)
      if (record(k).iiw) check_prior_factor(k);
}

// Clears every mark before deciding anew, so with implied weighting off no complex stays marked.
// Individual weighting is all or nothing within a complex: no member set leaves it unmarked, and
// only some set is reported as an error.
void mark_iiw_complexes(int for_search) {
  iiw_in_effect = 0;
  for (auto& rec : complexes) rec.iiw = 0;
  if (!kimp_on) return;
  for (int k = 0; k < ncomplexes; ++k) {
    ComplexRecord& rec = complexes[static_cast<size_t>(k)];
    int n = 0;
    for (int c : rec.members) {
      // This is tested for every member before its own setting is looked at, so one character of
      // an ambiguous alignment is enough to stop.
      if (allow_homology_sets && homology_set_of(c) >= 0)
        err_abort("Sorry, cannot use individual implied weights for\nsets of characters of ambiguous alignment");
      if (c < static_cast<int>(char_individual_iiw.size()) && char_individual_iiw[static_cast<size_t>(c)]) ++n;
    }
    if (n == 0) continue;
    if (n != rec.nmembers)
      err_printf("For doing implied weighting of individual characters\nin a complex, all characters must be set to be weighted\nindividually. In nucleus %i, only %i out of the %i\ncharacters are set for individual implied weighting...", k, n, rec.nmembers);
    for (int c : rec.members) {
      // Counts as penalized: a nonzero entry in char_ncosts, or any rule that has a penalty or is
      // of a kind other than rule_static.
      bool penalized = char_ncosts && char_ncosts[c] != 0;
      for (int r = 0; r < char_links[c].count; ++r)
        if (char_links[c].rules[r].penalty || char_links[c].rules[r].kind != rule_static) penalized = true;
      if (penalized)
        err_printf("Characters in complexes with penalties (e.g. as\nserial homologs, penalized transformations, or user\ndefined costs between morphotypes) can only be \nweighted collectively with implied weighting\n(e.g. nucleus %i has penalties)\n", k);
    }
    rec.iiw = 1;
    iiw_in_effect = 1;
  }
  if (!iiw_in_effect) return;
  // Planning waits until all complexes have been marked, because it goes through the whole list
  // and reads the marks.
  plan_iiw_complexes(for_search);
}
