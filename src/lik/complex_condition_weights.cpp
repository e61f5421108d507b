// Weights of logical conditions changing: when a condition starts or stops
// holding, the share of that change that went through the very terms that
// switched, among all the minimal ways in which it could have happened
// (each minimal set of switched terms counting 1 / its size).
#include <cstddef>
#include <string>
#include <vector>

#include "lik/complex_likelihood.h"
#include "links/link_conditions.h"

namespace {

// A truth-value text split into its terms: the text with every term cut to
// one digit (marks removed), the position, value and mark of each term.
struct Terms {
  std::string skeleton;
  std::vector<size_t> position;
  std::vector<unsigned char> value, marked;
};

Terms split_terms(const std::string& text) {
  Terms t;
  bool mark = false;
  for (size_t i = 0; i < text.size();) {
    const char ch = text[i];
    if (ch == '*') {
      mark = true;
      ++i;
      continue;
    }
    if (ch >= '0' && ch <= '9') {
      bool nonzero = false;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') nonzero = nonzero || text[i++] != '0';
      t.position.push_back(t.skeleton.size());
      t.value.push_back(nonzero ? 1 : 0);
      t.marked.push_back(mark ? 1 : 0);
      t.skeleton.push_back(nonzero ? '1' : '0');
      mark = false;
      continue;
    }
    t.skeleton.push_back(ch);
    ++i;
  }
  return t;
}

bool holds(Terms& t, const std::vector<unsigned char>& values) {
  for (size_t k = 0; k < values.size(); ++k) t.skeleton[t.position[k]] = values[k] ? '1' : '0';
  return eval_condition_text(t.skeleton.c_str()) != 0;
}

// Switching any one term of the set back must bring the text back to the
// value it had before the set was switched.
bool every_term_needed(Terms& t, std::vector<unsigned char> values, const std::vector<size_t>& set, bool before) {
  for (size_t k : set) {
    values[k] = static_cast<unsigned char>(!values[k]);
    if (holds(t, values) != before) return false;
    values[k] = static_cast<unsigned char>(!values[k]);
  }
  return true;
}

// Enumerates the sets of candidates (depth first, in list order, at most D
// of them when D > 0) switched from `start`; a set counts when the text then
// has the value `after` and every switched term is needed. Returns the sum
// of 1 / size over the counted sets; `wanted` gets the weight of the set
// equal to `target` (0 when it does not count).
double sum_minimal_sets(Terms& t, const std::vector<unsigned char>& start, const std::vector<size_t>& candidates,
                        int D, bool after, const std::vector<size_t>& target, double* wanted) {
  const size_t limit = D > 0 ? static_cast<size_t>(D) : candidates.size();
  double total = 0;
  *wanted = 0;
  std::vector<size_t> chosen;
  std::vector<unsigned char> values = start;
  // Depth-first over the index of the next candidate to add.
  struct Frame {
    size_t next;
  };
  std::vector<Frame> stack{{0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= candidates.size() || chosen.size() >= limit) {
      stack.pop_back();
      if (!chosen.empty()) {
        values[chosen.back()] ^= 1;
        chosen.pop_back();
      }
      continue;
    }
    const size_t k = candidates[f.next++];
    chosen.push_back(k);
    values[k] ^= 1;
    if (holds(t, values) == after && every_term_needed(t, values, chosen, !after)) {
      const double w = 1.0 / static_cast<double>(chosen.size());
      total += w;
      if (chosen == target) *wanted = w;
    }
    stack.push_back({f.next});
  }
  return total;
}

// A condition that holds (true) or fails (false), weighed for switching
// through its marked terms.
double weigh_marked(const std::string& text, int D, bool now_true) {
  Terms t = split_terms(text);
  std::vector<size_t> candidates, target;
  std::vector<unsigned char> start = t.value;
  for (size_t k = 0; k < t.value.size(); ++k) {
    if (t.marked[k]) target.push_back(k);
    if (t.marked[k] || (t.value[k] != 0) == now_true) {
      candidates.push_back(k);
      start[k] = now_true ? 1 : 0;
    }
  }
  double wanted = 0;
  const double total = sum_minimal_sets(t, start, candidates, D, !now_true, target, &wanted);
  return total > 0 ? wanted / total : 0.0;
}

// A condition switching between two texts: gain (from fails, to holds) or
// loss (from holds, to fails).
double weigh_switch(const std::string& from, const std::string& to, int D, bool gain) {
  Terms a = split_terms(from), b = split_terms(to);
  if (a.position != b.position) return 0;
  for (size_t i = 0; i < a.skeleton.size(); ++i)
    if ((a.skeleton[i] < '0' || a.skeleton[i] > '9') && a.skeleton[i] != b.skeleton[i]) return 0;
  // More switched terms than may change together leave no way, whichever
  // way each of them went; below that, a term moving against the change
  // settles it at once.
  std::vector<size_t> switched;
  size_t differing = 0;
  bool against = false;
  for (size_t k = 0; k < a.value.size(); ++k) {
    if (a.value[k] == b.value[k]) continue;
    ++differing;
    if ((b.value[k] != 0) != gain) against = true;
    else switched.push_back(k);
  }
  if (D > 0 && differing > static_cast<size_t>(D)) return 0;
  if (against) return 1.0;
  if (!every_term_needed(b, b.value, switched, !gain)) return 0;
  std::vector<size_t> candidates;
  for (size_t k = 0; k < a.value.size(); ++k)
    if ((a.value[k] != 0) != gain) candidates.push_back(k);
  double wanted = 0;
  const double total = sum_minimal_sets(a, a.value, candidates, D, gain, switched, &wanted);
  return total > 0 ? wanted / total : -1.0;
}

}  // namespace

double weigh_true_condition(const std::string& text, int D) { return weigh_marked(text, D, true); }
double weigh_false_condition(const std::string& text, int D) { return weigh_marked(text, D, false); }
double weigh_condition_gain(const std::string& from, const std::string& to, int D) {
  return weigh_switch(from, to, D, true);
}
double weigh_condition_loss(const std::string& from, const std::string& to, int D) {
  return weigh_switch(from, to, D, false);
}
