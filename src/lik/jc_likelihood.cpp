#include "lik/jc_likelihood.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/lik_settings.h"
#include "engine/optimisation.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "lik/branch_lengths.h"

namespace {

constexpr int states = 4;
// Vectors whose largest entry falls below this are rescaled, the logarithm
// of the factor kept per node and character.
constexpr double rescale_below = 1e-100;

// The characters of the command and their leaf vectors, and the tree being
// evaluated with its lengths and partial vectors: down (the clade below a
// node, given each state at the node) and up (everything outside the
// clade, given each state at the node's parent), [node][character][state].
// The arrays of a node per character come from the arena for one command
// (a large matrix asks for more than the memory setting lets it have: the
// arena's error says so, rather than the machine running out of memory).
class ArenaDoubles {
 public:
  void take(size_t count) {
    values_ = ram_new_zero<double>(count);
    count_ = count;
  }
  void clear() { std::fill_n(values_, count_, 0.0); }
  double* data() const { return values_; }
  double& operator[](size_t i) const { return values_[i]; }

 private:
  double* values_ = nullptr;
  size_t count_ = 0;
};

struct JcState {
  std::vector<int> chars;
  const int* tree = nullptr;
  int count = 0;
  std::vector<int> first, second, sister;
  std::vector<int> top_down;  // internal nodes, root first
  std::vector<unsigned char> in_use;
  std::vector<double> length, saved;
  ArenaDoubles down, up, down_scale, up_scale;
  ArenaDoubles root_vector, root_scale;  // scratch of the root branches (the root's own row)
};
JcState J;

int root() { return ntax; }
size_t nchars() { return J.chars.size(); }
size_t at(int node, size_t c) { return (usize(node) * nchars() + c) * states; }
size_t scale_at(int node, size_t c) { return usize(node) * nchars() + c; }

// Included characters: those flagged, or all of them.
void select_chars(const signed char* flags) {
  J.chars.clear();
  for (int c = 0; c < nchar; ++c)
    if (!flags || flags[c] > 0) J.chars.push_back(c);
}

// The vectors of the command: every node's, and the root's scratch.
void take_vectors() {
  for (ArenaDoubles* a : {&J.down, &J.up}) a->take(usize(node_slots) * nchars() * states);
  for (ArenaDoubles* a : {&J.down_scale, &J.up_scale}) a->take(usize(node_slots) * nchars());
  J.root_vector.take(nchars() * states);
  J.root_scale.take(nchars());
}

// A terminal's down vectors: a missing cell is 1 for every state; otherwise
// 1 for the states 0 to 3 of the cell. A cell holding none of them (a gap
// coded as a fifth state, say) counts as missing rather than giving the
// character a zero likelihood.
void set_leaf(int t) {
  for (size_t i = 0; i < nchars(); ++i) {
    const uint32_t cell = get_cell(t, J.chars[i]);
    const bool unknown = cell_is_missing(cell) || (cell & 0xF) == 0;
    double* v = J.down.data() + at(t, i);
    for (int s = 0; s < states; ++s) v[s] = unknown || ((cell >> s) & 1) ? 1.0 : 0.0;
  }
}

// Σ_j P(i, j) v_j = (1 - E)/4 Σ_j v_j + E v_i, E = e^-t.
void combine(double* out, double* out_scale, int node, const double* xv, const double* xs, int x, double tx,
             const double* yv, const double* ys, int y, double ty) {
  const double ex = std::pow(2.718281828459045, -tx), ey = std::pow(2.718281828459045, -ty);
  const double fx = 0.25 - 0.25 * ex, fy = 0.25 - 0.25 * ey;
  for (size_t c = 0; c < nchars(); ++c) {
    const double* a = xv + at(x, c);
    const double* b = yv + at(y, c);
    const double sa = fx * (a[0] + a[1] + a[2] + a[3]), sb = fy * (b[0] + b[1] + b[2] + b[3]);
    double* o = out + at(node, c);
    double largest = 0;
    for (int i = 0; i < states; ++i) {
      o[i] = (sa + ex * a[i]) * (sb + ey * b[i]);
      largest = std::max(largest, o[i]);
    }
    double scale = xs[scale_at(x, c)] + ys[scale_at(y, c)];
    if (largest > 0 && largest < rescale_below) {
      for (int i = 0; i < states; ++i) o[i] /= largest;
      scale += std::log(largest);
    }
    out_scale[scale_at(node, c)] = scale;
  }
}

double log_or_zero(double l) { return l > 0 ? std::log(l) : -1e21; }

// -Σ_c ln Σ_i 1/4 v(c, i) of a node's vectors.
double root_negloglik(const double* v, const double* scale, int node) {
  double ln_l = 0;
  for (size_t c = 0; c < nchars(); ++c) {
    const double* r = v + at(node, c);
    ln_l += log_or_zero(0.25 * (r[0] + r[1] + r[2] + r[3])) + scale[scale_at(node, c)];
  }
  return 0.0 - ln_l;
}

void down_node(int n) {
  const int a = J.first[usize(n)], b = J.second[usize(n)];
  combine(J.down.data(), J.down_scale.data(), n, J.down.data(), J.down_scale.data(), a, J.length[usize(a)],
          J.down.data(), J.down_scale.data(), b, J.length[usize(b)]);
}

double jc_down_pass() {
  for (size_t i = J.top_down.size(); i-- > 0;) down_node(J.top_down[i]);
  return root_negloglik(J.down.data(), J.down_scale.data(), root());
}

// The down pass, then the up vectors of every node.
double evaluate_jc_tree() {
  const double value = jc_down_pass();
  const int a = J.first[usize(root())], b = J.second[usize(root())];
  const size_t row = nchars() * states;
  for (auto [to, from] : {std::pair{a, b}, std::pair{b, a}}) {
    std::copy_n(J.down.data() + usize(from) * row, row, J.up.data() + usize(to) * row);
    std::copy_n(J.down_scale.data() + usize(from) * nchars(), nchars(), J.up_scale.data() + usize(to) * nchars());
  }
  const double la = J.length[usize(a)], lb = J.length[usize(b)];
  J.length[usize(a)] = J.length[usize(b)] = la + lb;
  auto up_node = [](int v) {
    const int p = J.tree[v], s = J.sister[usize(v)];
    combine(J.up.data(), J.up_scale.data(), v, J.up.data(), J.up_scale.data(), p, J.length[usize(p)], J.down.data(),
            J.down_scale.data(), s, J.length[usize(s)]);
  };
  for (size_t i = 1; i < J.top_down.size(); ++i)
    if (J.tree[J.top_down[i]] != root()) up_node(J.top_down[i]);
  for (int t = 0; t < ntax; ++t)
    if (J.in_use[usize(t)] && J.tree[t] != root()) up_node(t);
  J.length[usize(a)] = la;
  J.length[usize(b)] = lb;
  return value;
}

// -ln L as a function of the branch of v (v not a child of the root).
double jc_branch_score(int v) {
  const double e = std::pow(2.718281828459045, -J.length[usize(v)]);
  const double f = 0.25 - 0.25 * e;
  double ln_l = 0;
  for (size_t c = 0; c < nchars(); ++c) {
    const double* d = J.down.data() + at(v, c);
    const double* u = J.up.data() + at(v, c);
    const double su = f * (u[0] + u[1] + u[2] + u[3]);
    double l = 0;
    for (int i = 0; i < states; ++i) l += 0.25 * d[i] * (su + e * u[i]);
    ln_l += log_or_zero(l) + J.down_scale[scale_at(v, c)] + J.up_scale[scale_at(v, c)];
  }
  return 0.0 - ln_l;
}

// -ln L with the root's two children recombined at their own lengths.
double jc_root_branch_score() {
  const int a = J.first[usize(root())], b = J.second[usize(root())];
  combine(J.root_vector.data(), J.root_scale.data(), 0, J.down.data(), J.down_scale.data(), a,
          J.length[usize(a)], J.down.data(), J.down_scale.data(), b, J.length[usize(b)]);
  return root_negloglik(J.root_vector.data(), J.root_scale.data(), 0);
}

double branch_score(int v) { return J.tree[v] == root() ? jc_root_branch_score() : jc_branch_score(v); }

// The children of every internal node; polytomies and nodes of a single
// descendant are refused.
void bind_tree(const int* tree, int tree_number) {
  const int n = tree_node_count(tree);
  J.tree = tree;
  J.count = n;
  const size_t slots = usize(std::max(n, node_slots));
  J.first.assign(slots, -1);
  J.second.assign(slots, -1);
  J.sister.assign(slots, -1);
  J.in_use.assign(slots, 0);
  std::vector<int> children(slots, 0);
  for (int v = 0; v < n; ++v) {
    if (v < ntax && tree[v] == 0) continue;
    J.in_use[usize(v)] = 1;
    if (v == root() || tree[v] < ntax || tree[v] >= n) continue;
    ++children[usize(tree[v])];
  }
  for (int v = n - 1; v >= ntax; --v)
    if (children[usize(v)] > 2)
      err_abort("Can't evaluate polytomous trees (node", std::to_string(v), "of tree", std::to_string(tree_number),
                "is a polytomy)");
  for (int v = ntax; v < n; ++v)
    if (children[usize(v)] < 2)
      err_abort("Can't evaluate trees with nodes of a single descendant (node", std::to_string(v), "of tree",
                std::to_string(tree_number), ")");
  for (int v = 0; v < n; ++v) {
    if (!J.in_use[usize(v)] || v == root()) continue;
    const int p = tree[v];
    (J.first[usize(p)] < 0 ? J.first[usize(p)] : J.second[usize(p)]) = v;
  }
  J.top_down.assign(1, root());
  for (size_t i = 0; i < J.top_down.size(); ++i) {
    const int v = J.top_down[i];
    const int a = J.first[usize(v)], b = J.second[usize(v)];
    J.sister[usize(a)] = b;
    J.sister[usize(b)] = a;
    for (int child : {a, b})
      if (child > ntax) J.top_down.push_back(child);
  }
  for (ArenaDoubles* a : {&J.down, &J.up, &J.root_vector, &J.down_scale, &J.up_scale, &J.root_scale}) a->clear();
  for (int t = 0; t < ntax; ++t)
    if (J.in_use[usize(t)]) set_leaf(t);
  J.length.assign(slots, 0.0);
  J.saved.assign(slots, 0.0);
}

// Starting lengths: the changes of the parsimony reconstruction per
// character, times a random factor of 1/3 to 3 (a third of the factor for
// a branch without changes).
void starting_lengths() {
  const double N = static_cast<double>(std::max<size_t>(1, nchars()));
  for (int v = J.count - 1; v >= 0; --v) {
    if (v == root() || !J.in_use[usize(v)]) continue;
    const int p = J.tree[v];
    int changes = 0;
    for (int c : J.chars)
      if ((get_cell(v, c) & get_cell(p, c)) == 0) ++changes;
    const int r = 1 + next_random() % 3;
    const double factor = next_random() % 2 ? r : 1.0 / r;
    J.length[usize(v)] = changes ? changes * factor / N : factor / (3 * N);
  }
}

std::string indent(int blanks) { return std::string(usize(std::clamp(blanks, 0, 60)), ' '); }

double optimize_jc_branches(const int* tree, int tree_number) {
  const LikSettings& ls = lik_settings;
  bind_tree(tree, tree_number);
  std::vector<int> order(usize(J.count));
  random_addition_sequence(J.count, order.data(), -1, nullptr);
  reconstruct_parsimony_sets(tree);
  starting_lengths();
  double score = evaluate_jc_tree();
  double step = 2.0;
  double gain_sum = 0;
  double predicted = score;
  for (int pass = 1; pass <= ls.outer_passes; ++pass) {
    step /= 1.2;
    if (report_on) out_printf("%sPass %i (%g) LN %f to", indent(pass).c_str(), pass, step, score);
    const double start = score;
    bool improved = false;
    double best_gain = 0;
    int best_node = -1;
    for (int i = J.count - 1; i >= 0; --i) {
      const int v = order[usize(i)];
      if (!J.in_use[usize(v)]) continue;
      J.saved[usize(v)] = J.length[usize(v)];
      if (v == root()) continue;
      double current = branch_score(v);
      int attempts = pass <= 4 ? std::clamp(ls.inner_passes - 5, 2, 10) : 0;
      double d = step;
      bool moved = false;
      while (attempts < ls.inner_passes && (d > ls.bdelta || d < -ls.bdelta)) {
        const double old = J.length[usize(v)];
        J.length[usize(v)] = old + old * d;
        if (J.length[usize(v)] == 0) J.length[usize(v)] = 0.000001;
        const double now = branch_score(v);
        if (now < current) {
          if (score - now > best_gain) {
            best_gain = score - now;
            best_node = v;
          }
          current = now;
          moved = improved = true;
        } else {
          J.length[usize(v)] = old;
          if (now - score < ls.bdelta) break;
          d = -(d * 0.5);
          if (d == -1.0) d = -0.999;
        }
        if (pass > 10 && moved) evaluate_jc_tree();
        ++attempts;
      }
      if (pass == 1) gain_sum += score - current;
    }
    if (pass == 1) predicted = start - gain_sum;
    if (improved) score = evaluate_jc_tree();
    bool rollback = false;
    if (score > start) {
      // The single changes made the tree worse together: keep only the best
      // one, and bring the partial vectors back in line with the lengths.
      for (int v = 0; v < J.count; ++v)
        if (v != best_node && J.in_use[usize(v)]) J.length[usize(v)] = J.saved[usize(v)];
      score = evaluate_jc_tree();
      rollback = true;
    }
    if (report_on) {
      out_printf(" %f ", score);
      if (pass == 1) out_printf("(predicted: %f)", predicted);
      out_newline();
    }
    if (pass <= 6 || (improved && start - score >= ls.ldelta) || rollback) continue;
    if (report_on)
      out_printf("%sSTABILIZED - imprvd = %i , diff. %g!\n", indent(pass + 1).c_str(), improved ? 1 : 0,
                 start - score);
    break;
  }
  const double final_value = jc_down_pass();
  initial_error = final_value == 0 ? 0.0 : (predicted - final_value) / final_value * 100;
  return final_value;
}

}  // namespace

void cmd_lik() {
  need_trees();
  prepare_optimization();
  std::vector<signed char> trees(usize(ntrees) + 1, 0);
  if (parse_list(trees.data(), ntrees, "tree", nullptr) == 0) std::fill_n(trees.begin(), ntrees, 1);
  std::vector<signed char> chars;
  if (peek_nonblank() == '/') {
    next_nonblank();
    chars.assign(usize(nchar) + 1, 0);
    if (parse_list(chars.data(), nchar, "character", char_names) == 0) chars.clear();
  }
  select_chars(chars.empty() ? nullptr : chars.data());
  const ArenaScope vectors;
  take_vectors();
  seed_random();
  for (int t = 0; t < ntrees; ++t) {
    if (trees[usize(t)] <= 0) continue;
    const double v = optimize_jc_branches(tree_buffer[t], t);
    out_printf("Ln lik (tree %i) = %f (initial error = %.2f", t, v, initial_error);
    out_printf("%%)");
    out_newline();
  }
}

double lik_value(int tree_number) {
  prepare_optimization();
  std::vector<signed char> chars;
  if (peek_nonblank() != ']') {
    chars.assign(usize(nchar) + 1, 0);
    if (parse_list(chars.data(), nchar, "character", char_names) == 0) chars.clear();
  }
  if (next_nonblank() != ']') err_abort("need closing brackets!");
  select_chars(chars.empty() ? nullptr : chars.data());
  const ArenaScope vectors;
  take_vectors();
  return optimize_jc_branches(tree_buffer[tree_number], tree_number);
}

const std::vector<double>& jc_branch_lengths() { return J.length; }
