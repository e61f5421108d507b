// Speed of the "paths" method of individual implied weights on complexes
// whose regions of ambiguity hold many paths (19 to 40): a two-state
// primary whose state 1 makes three dependents inapplicable, on random
// trees of 18 to 27 taxa, under implied weighting (k = 3). Each case is
// scored by combining its paths and, as a complex above 18 paths was
// before, by weight crawling (`wtlinks maxpaths 18` falls back to it).
// Up to 22 paths each case is also scored trying every on/off combination
// of its paths (no ordering rules and no median or isolation checks, as the
// method was before it pruned). Prints per case the paths, the seconds
// per score and the scores.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/tree_buffer.h"
#include "engine/optimisation.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "links/complex_scoring.h"
#include "links/complexes.h"
#include "bench_size.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string shown;

struct Random {
  unsigned seed;
  int next(int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % static_cast<unsigned>(n));
  }
};

std::string random_case(Random& r, int nt) {
  std::string text = "xlinks=5; xread 4 " + std::to_string(nt);
  for (int i = 0; i < nt; ++i) {
    text += " t";
    text += std::to_string(i);
    text += ' ';
    if (i > 0 && r.next(10) < 6) {
      text += "1---";
    } else {
      text += '0';
      for (int j = 0; j < 3; ++j) text += static_cast<char>('0' + r.next(3));
    }
  }
  std::vector<std::string> parts;
  for (int i = 1; i < nt; ++i) {
    std::string name = "t";
    name += std::to_string(i);
    parts.push_back(name);
  }
  while (parts.size() > 1) {
    const size_t x = static_cast<size_t>(r.next(static_cast<int>(parts.size())));
    const std::string first = parts[x];
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(x));
    const size_t y = static_cast<size_t>(r.next(static_cast<int>(parts.size())));
    std::string joined = "(";
    joined += first;
    joined += ' ';
    joined += parts[y];
    joined += ')';
    parts[y] = joined;
  }
  return text + "; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ; xlinks 0:1 < 3 - > ; kimp=3; kimp / 0 1 2 3; report-; tread (t0 " + parts[0] +
         ");";
}

// Seconds per score of complex 0 on tree 0 under the settings given, and
// the score.
double time_score(const char* settings, double* score) {
  interpreter_loop(settings);
  prepare_optimization();
  int calls = 0;
  const auto start = Clock::now();
  double seconds = 0.0;
  do {
    *score = score_complex_on_tree(tree_buffer[0], 0);
    ++calls;
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  } while (seconds < 0.5 && calls < 1000);
  return seconds / calls;
}

}  // namespace

int main() {
  init_interpreter();
  display_capture = [](const char* line) {
    shown += line;
    if (std::getenv("PATHS_BENCH_ECHO")) std::fputs(line, stderr);
  };
  Random r{31u};
  std::printf("%5s %5s %12s %12s %12s %10s %10s %10s\n", "taxa", "paths", "paths s", "crawling s", "every s", "paths", "crawling",
              "every");
  double total_paths = 0.0, total_crawl = 0.0;
  int found = 0;
  for (int trial = 0; trial < 3000 && found < bench_size::pick(8, 1); ++trial) {
    const int nt = 18 + r.next(10);
    discard_data();
    max_links = 0;
    interpreter_loop(random_case(r, nt).c_str());
    if (ntrees != 1) continue;
    shown.clear();
    interpreter_loop("wtlinks maxpaths 80 verbose; score; wtlinks noverbose;");
    const size_t at = shown.find(" PATHS (");
    if (at == std::string::npos) continue;
    size_t from = at;
    while (from > 0 && shown[from - 1] >= '0' && shown[from - 1] <= '9') --from;
    const int paths = std::stoi(shown.substr(from, at - from));
    if (paths <= 18) continue;
    double by_paths = 0.0, by_crawling = 0.0;
    const double t_paths = time_score("wtlinks maxpaths 80;", &by_paths);
    const double t_crawl = time_score("wtlinks maxpaths 18;", &by_crawling);
    double by_every = 0.0, t_every = 0.0;
    if (paths <= 22) t_every = time_score("wtlinks maxpaths 80 dupechk nomedianchk nochoosepaths noxbounds;", &by_every);
    interpreter_loop("wtlinks nodupechk medianchk choosepaths xbounds 2;");
    if (paths <= 22)
      std::printf("%5d %5d %12.6f %12.6f %12.6f %10.5f %10.5f %10.5f\n", nt, paths, t_paths, t_crawl, t_every, by_paths, by_crawling, by_every);
    else
      std::printf("%5d %5d %12.6f %12.6f %12s %10.5f %10.5f %10s\n", nt, paths, t_paths, t_crawl, "-", by_paths, by_crawling, "-");
    total_paths += t_paths;
    total_crawl += t_crawl;
    ++found;
  }
  std::printf("total seconds per score of the %d cases: paths %.6f, crawling %.6f\n", found, total_paths, total_crawl);
  return 0;
}
