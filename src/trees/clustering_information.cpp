#include "trees/clustering_information.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tables.h"
#include "interp/tree_vectors.h"
#include "trees/tree_comparison.h"

namespace {

int popcount_row(const uint32_t* row, int words) {
  int n = 0;
  for (int w = 0; w < words; ++w) n += std::popcount(row[w]);
  return n;
}

int popcount_and(const uint32_t* a, const uint32_t* b, int words) {
  int n = 0;
  for (int w = 0; w < words; ++w) n += std::popcount(a[w] & b[w]);
  return n;
}

// x equals y, or x equals the other side of y within the mask.
bool same_split(const uint32_t* x, const uint32_t* y, const uint32_t* mask, int words) {
  bool equal = true, opposite = true;
  for (int w = 0; w < words; ++w) {
    equal = equal && x[w] == y[w];
    opposite = opposite && x[w] == (mask[w] & ~y[w]);
  }
  return equal || opposite;
}

}  // namespace

SplitSet tree_splits(const int* tree, const std::vector<uint32_t>& mask, int n) {
  SplitSet s;
  s.words = (ntax + 31) / 32;
  const int nodes = tree_node_count(tree);
  std::vector<uint32_t> clades(usize(nodes) * usize(s.words), 0);
  for (int t = 0; t < ntax; ++t) {
    if (tree[t] == 0 || !(mask[usize(t / 32)] >> (t % 32) & 1u)) continue;
    for (int v = tree[t]; v != ntax && v > ntax && v < nodes; v = tree[v])
      clades[usize(v) * usize(s.words) + usize(t / 32)] |= 1u << (t % 32);
  }
  // The two children of a root of two children stand for one split: only
  // the first of them gives a row, so that where a tree is rooted changes
  // nothing.
  const uint32_t* first_root_child = nullptr;
  for (int v = ntax + 1; v < nodes; ++v) {
    const uint32_t* row = clades.data() + usize(v) * usize(s.words);
    const int size = popcount_row(row, s.words);
    if (size < 1 || size > n - 2) continue;
    if (tree[v] == ntax) {
      if (first_root_child && same_split(row, first_root_child, mask.data(), s.words)) continue;
      first_root_child = row;
    }
    s.rows.insert(s.rows.end(), row, row + s.words);
    ++s.count;
  }
  return s;
}

float split_entropy(int a, int n) {
  if (a <= 0 || a >= n) return 0.0f;
  const float p = float(a) / float(n), q = float(n - a) / float(n);
  return -p * std::log2(p) - q * std::log2(q);
}

float split_entropy_sum(const SplitSet& splits, int n) {
  float sum = 0.0f;
  for (int i = 0; i < splits.count; ++i) sum += split_entropy(popcount_row(splits.row(i), splits.words), n);
  return sum;
}

float pectinate_entropy(int n) {
  float sum = 0.0f;
  for (int i = 2; i <= n - 2; ++i) sum += split_entropy(i, n);
  return 2.0f * sum;
}

float split_mutual_information(int both, int size_x, int size_y, int n) {
  if (both == 0 || size_x == 0 || size_y == 0) return 0.0f;
  if (both == size_x && both == size_y && 2 * size_y == n) return float(size_y);
  if (double(size_x) * size_y == double(both) * n) return 0.0f;
  return float(both) * (std::log2(float(both) * float(n)) - std::log2(float(size_x) * float(size_y)));
}

int64_t solve_assignment(int size, const int64_t* costs, int* row_of_column, int* column_of_row,
                         int64_t* row_potentials, int64_t* column_potentials) {
  if (size <= 0) return 0;
  const size_t dim = usize(size);
  auto cost = [&](int i, int j) { return costs[usize(i) * dim + usize(j)]; };
  int64_t* v = column_potentials;
  if (size == 1) {
    row_of_column[0] = column_of_row[0] = 0;
    v[0] = cost(0, 0);
    row_potentials[0] = 0;
    return cost(0, 0);
  }
  const int64_t unreachable = std::numeric_limits<int64_t>::max() / 4;
  std::vector<int> matches(dim, 0), free_rows(dim), columns(dim), pred(dim);
  std::vector<int64_t> d(dim);

  // Column reduction, last column first: each column's smallest cost; a
  // row that is the minimum of several columns keeps the cheapest.
  for (int j = size - 1; j >= 0; --j) {
    int best_row = 0;
    int64_t low = cost(0, j);
    for (int i = 1; i < size; ++i)
      if (cost(i, j) < low) {
        low = cost(i, j);
        best_row = i;
      }
    v[j] = low;
    if (++matches[usize(best_row)] == 1) {
      column_of_row[best_row] = j;
      row_of_column[j] = best_row;
    } else if (v[j] < v[column_of_row[best_row]]) {
      const int old = column_of_row[best_row];
      column_of_row[best_row] = j;
      row_of_column[j] = best_row;
      row_of_column[old] = -1;
    } else {
      row_of_column[j] = -1;
    }
  }

  // Reduction transfer: unmatched rows are free; a row matched once moves
  // the slack of its other columns onto its own column.
  int free_count = 0;
  for (int i = 0; i < size; ++i) {
    if (matches[usize(i)] == 0) {
      free_rows[usize(free_count++)] = i;
    } else if (matches[usize(i)] == 1) {
      const int j1 = column_of_row[i];
      int64_t low = unreachable;
      for (int j = 0; j < size; ++j)
        if (j != j1 && cost(i, j) - v[j] < low) low = cost(i, j) - v[j];
      v[j1] -= low;
    }
  }

  // Augmenting row reduction, two passes over the free rows.
  for (int pass = 0; pass < 2; ++pass) {
    int k = 0;
    const int previous = free_count;
    free_count = 0;
    while (k < previous) {
      const int i = free_rows[usize(k++)];
      int64_t u1 = cost(i, 0) - v[0], u2 = unreachable;
      int j1 = 0, j2 = 0;
      for (int j = 1; j < size; ++j) {
        const int64_t h = cost(i, j) - v[j];
        if (h < u2) {
          if (h >= u1) {
            u2 = h;
            j2 = j;
          } else {
            u2 = u1;
            u1 = h;
            j2 = j1;
            j1 = j;
          }
        }
      }
      int displaced = row_of_column[j1];
      const bool clearly_below = u1 < u2;
      if (clearly_below) {
        v[j1] -= u2 - u1;
      } else if (displaced >= 0) {
        j1 = j2;
        displaced = row_of_column[j2];
      }
      column_of_row[i] = j1;
      row_of_column[j1] = i;
      if (displaced >= 0) {
        if (clearly_below)
          free_rows[usize(--k)] = displaced;
        else
          free_rows[usize(free_count++)] = displaced;
      }
    }
  }

  // Augmentation: a shortest augmenting path from every remaining free row.
  for (int f = 0; f < free_count; ++f) {
    const int start = free_rows[usize(f)];
    for (int j = 0; j < size; ++j) {
      d[usize(j)] = cost(start, j) - v[j];
      pred[usize(j)] = start;
      columns[usize(j)] = j;
    }
    int low = 0, up = 0, last = 0, end_of_path = -1;
    int64_t minimum = 0;
    while (end_of_path < 0) {
      if (up == low) {
        // The columns at the new minimum distance form the scan list.
        last = low - 1;
        minimum = d[usize(columns[usize(up++)])];
        for (int k = up; k < size; ++k) {
          const int j = columns[usize(k)];
          const int64_t h = d[usize(j)];
          if (h <= minimum) {
            if (h < minimum) {
              up = low;
              minimum = h;
            }
            columns[usize(k)] = columns[usize(up)];
            columns[usize(up++)] = j;
          }
        }
        for (int k = low; k < up; ++k)
          if (row_of_column[columns[usize(k)]] < 0) {
            end_of_path = columns[usize(k)];
            break;
          }
      }
      if (end_of_path >= 0) break;
      const int j1 = columns[usize(low++)];
      const int i = row_of_column[j1];
      const int64_t h = cost(i, j1) - v[j1] - minimum;
      for (int k = up; k < size; ++k) {
        const int j = columns[usize(k)];
        const int64_t reduced = cost(i, j) - v[j] - h;
        if (reduced < d[usize(j)]) {
          pred[usize(j)] = i;
          if (reduced == minimum) {
            if (row_of_column[j] < 0) {
              end_of_path = j;
              break;
            }
            columns[usize(k)] = columns[usize(up)];
            columns[usize(up++)] = j;
          }
          d[usize(j)] = reduced;
        }
      }
    }
    // Columns whose distance was final before the last step move their
    // potentials; then the path is flipped back to the free row.
    for (int k = 0; k <= last; ++k) {
      const int j = columns[usize(k)];
      v[j] += d[usize(j)] - minimum;
    }
    for (;;) {
      const int i = pred[usize(end_of_path)];
      row_of_column[end_of_path] = i;
      const int next = column_of_row[i];
      column_of_row[i] = end_of_path;
      end_of_path = next;
      if (i == start) break;
    }
  }

  int64_t total = 0;
  for (int i = 0; i < size; ++i) {
    const int j = column_of_row[i];
    row_potentials[i] = cost(i, j) - v[j];
    total += cost(i, j);
  }
  return total;
}

double matched_information(const int* column_of_row, int rows, int columns, const int64_t* costs, int size) {
  int64_t sum = 0;
  for (int i = 0; i < rows; ++i) {
    const int j = column_of_row[i];
    if (j < columns) sum += costs[usize(i) * usize(size) + usize(j)];
  }
  return double(sum) / -information_scale;
}

double cid_pair(const int* tree_a, const int* tree_b, const std::vector<uint32_t>& mask, int n) {
  if (tree_a == tree_b) return 0.0;
  const SplitSet a = tree_splits(tree_a, mask, n);
  const SplitSet b = tree_splits(tree_b, mask, n);
  const int words = a.words;
  const int size = a.count > b.count ? a.count : b.count;
  std::vector<int64_t> costs(usize(size) * usize(size), dummy_assignment_cost);
  int identical = 0;
  for (int x = 0; x < a.count; ++x) {
    const uint32_t* sx = a.row(x);
    const int size_x = popcount_row(sx, words);
    bool found = false;
    for (int y = 0; y < b.count; ++y) {
      const uint32_t* sy = b.row(y);
      float information;
      if (same_split(sx, sy, mask.data(), words)) {
        information = split_entropy(size_x, n);
        found = true;
      } else {
        const int size_y = popcount_row(sy, words);
        const int both = popcount_and(sx, sy, words);
        const float sum = split_mutual_information(both, size_x, size_y, n) +
                          split_mutual_information(size_x - both, size_x, n - size_y, n) +
                          split_mutual_information(size_y - both, n - size_x, size_y, n) +
                          split_mutual_information(n - size_x - size_y + both, n - size_x, n - size_y, n);
        information = sum / float(n);
      }
      costs[usize(x) * usize(size) + usize(y)] = static_cast<int64_t>(-information_scale * double(information));
    }
    identical += found;
  }
  if (a.count == b.count && identical == a.count) return 0.0;
  std::vector<int> row_of_column(usize(size)), column_of_row(usize(size));
  std::vector<int64_t> u(usize(size)), v(usize(size));
  solve_assignment(size, costs.data(), row_of_column.data(), column_of_row.data(), u.data(), v.data());
  const float shared = float(matched_information(column_of_row.data(), a.count, b.count, costs.data(), size));
  const float ha = split_entropy_sum(a, n), hb = split_entropy_sum(b, n);
  const float denominator = cid_normalise_pectinate ? pectinate_entropy(n) : ha + hb;
  // Trees without splits (or too few taxa for any) share all there is.
  if (denominator <= 0.0f) return 0.0;
  return double((ha + hb - 2.0f * shared) / denominator);
}

std::vector<uint32_t> cid_taxon_mask(const int* tree_a, const int* tree_b, int* n) {
  std::vector<uint32_t> mask(usize((ntax + 31) / 32), 0);
  *n = 0;
  for (int t = 0; t < ntax; ++t) {
    const bool in_a = tree_a[t] != 0, in_b = tree_b[t] != 0;
    if (in_a != in_b) err_abort("Cluster Info Dist needs identical taxon sets");
    if (!in_a) continue;
    mask[usize(t / 32)] |= 1u << (t % 32);
    ++*n;
  }
  return mask;
}

void list_cid_to_trees() {
  need_trees();
  std::vector<signed char> first(usize(ntrees) + 1, 0), second(usize(ntrees) + 1, 0);
  if (!parse_list(first.data(), ntrees, "tree", nullptr)) std::fill(first.begin(), first.end(), 1);
  bool all_second = true;
  if (peek_nonblank() == '/') {
    next_nonblank();
    all_second = !parse_list(second.data(), ntrees, "tree", nullptr);
  }
  if (all_second) std::fill(second.begin(), second.end(), 1);
  // The trees are compared on all their taxa: a "/" here would start a
  // list of taxa to exclude, which this distance does not take.
  if (peek_nonblank() == '/') err_abort("Cluster Info Dist takes no taxon list (trees are compared on all their taxa)");
  int first_count = 0, second_count = 0;
  for (int i = 0; i < ntrees; ++i) {
    first_count += first[usize(i)] > 0;
    second_count += second[usize(i)] > 0;
  }
  std::vector<double> row(usize(ntrees));
  int done = 0;
  for (int i = 0; i < ntrees; ++i) {
    if (first[usize(i)] <= 0) continue;
    for (int k = 0; k < ntrees; ++k) {
      row[usize(k)] = -1.0;
      if (k == i || second[usize(k)] <= 0) continue;
      progress_update(done++, first_count * second_count, "Checking");
      int n = 0;
      const std::vector<uint32_t> mask = cid_taxon_mask(tree_buffer[i], tree_buffer[k], &n);
      row[usize(k)] = cid_pair(tree_buffer[i], tree_buffer[k], mask, n);
    }
    progress_end();
    std::snprintf(table_title, table_title_size, "Cluster Info Dist's to tree %i:", i);
    print_real_table(0, ntrees, row.data());
    out_printf("\n");
  }
}

double list_cid_distances() {
  need_trees();
  TreeLists lists;
  read_tree_lists(lists, false);
  check_tree_lists(lists);
  ComparisonStyle style;
  return compare_tree_lists(false, lists, style, [](int a, int b, const signed char*) {
    int n = 0;
    const std::vector<uint32_t> mask = cid_taxon_mask(tree_buffer[a], tree_buffer[b], &n);
    return cid_pair(tree_buffer[a], tree_buffer[b], mask, n);
  });
}
