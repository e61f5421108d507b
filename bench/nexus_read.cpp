// Memory and time of reading one large DNA matrix as NEXUS and as xread:
// 2,000 taxa x 20,000 characters written to a temporary folder in both
// forms, each read three times with "proc FILE;" in a process of its own, so
// that the peak resident memory (ru_maxrss) of a run is that run's alone.
// Prints the median seconds and peak memory of each reader, and the peak of
// a process that only set up the interpreter and the arena.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "bench_size.h"

namespace {

const int taxa = bench_size::pick(2000, 50);
const int chars = bench_size::pick(20000, 200);
const int runs = bench_size::pick(3, 1);
const char* const arena_command = "mxram 400;\n";

uint32_t seed = 12345;
int next_value() {
  seed = seed * 1103515245u + 12345u;
  return static_cast<int>((seed >> 16) & 0x7fff);
}

// Writes the two files row by row (the same rows in both), so that the
// process that forks the readers holds no copy of the matrix.
bool write_files(const std::string& nexus, const std::string& xread) {
  static const char bases[] = "ACGTACGTACGTACG?";
  FILE* nx = std::fopen(nexus.c_str(), "wb");
  FILE* xr = std::fopen(xread.c_str(), "wb");
  bool ok = nx && xr;
  if (ok) {
    ok = std::fprintf(nx, "#NEXUS\nbegin data;\ndimensions ntax=%d nchar=%d;\n", taxa, chars) > 0 &&
         std::fputs("format datatype=dna missing=? gap=-;\nmatrix\n", nx) >= 0 &&
         std::fprintf(xr, "nstates dna;\nxread\n%d %d\n", chars, taxa) > 0;
  }
  std::string row(chars, ' ');
  for (int t = 0; t < taxa && ok; ++t) {
    for (char& c : row) c = bases[next_value() & 15];
    ok = std::fprintf(nx, "taxon_%d %s\n", t, row.c_str()) > 0 && std::fprintf(xr, "taxon_%d %s\n", t, row.c_str()) > 0;
  }
  ok = ok && std::fputs(";\nend;\n", nx) >= 0 && std::fputs(";\nproc/;\n", xr) >= 0;
  if (nx && std::fclose(nx) != 0) ok = false;
  if (xr && std::fclose(xr) != 0) ok = false;
  return ok;
}

struct Figures {
  double seconds = 0;
  long peak_kb = 0;
  int loaded = 0;
};

// Runs the commands in a child process; the child reports its figures
// through a pipe.
Figures in_child(const std::string& commands) {
  Figures figures;
  int fds[2];
  if (pipe(fds) != 0) return figures;
  std::fflush(stdout);  // the child must not print the parent's buffer again
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    init_interpreter();
    display_capture = [](const char*) {};
    auto start = std::chrono::steady_clock::now();
    interpreter_loop(commands.c_str());
    Figures mine;
    mine.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    mine.peak_kb = usage.ru_maxrss;
    mine.loaded = data_loaded() && ntax == taxa && nchar == chars;
    ssize_t written = write(fds[1], &mine, sizeof mine);
    (void)written;
    _exit(0);
  }
  close(fds[1]);
  if (pid > 0) {
    if (read(fds[0], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) figures = Figures{};
    waitpid(pid, nullptr, 0);
  }
  close(fds[0]);
  return figures;
}

Figures median_of_runs(const std::string& commands) {
  std::vector<Figures> all;
  for (int r = 0; r < runs; ++r) all.push_back(in_child(commands));
  auto middle = [&](auto key) {
    std::vector<decltype(key(all[0]))> values;
    for (const Figures& f : all) values.push_back(key(f));
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  Figures m;
  m.seconds = middle([](const Figures& f) { return f.seconds; });
  m.peak_kb = middle([](const Figures& f) { return f.peak_kb; });
  m.loaded = 1;
  for (const Figures& f : all) m.loaded &= f.loaded;
  return m;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("qor_nexus_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string nexus = (dir / "matrix.nex").string();
  const std::string xread = (dir / "matrix.xrd").string();
  const bool written = write_files(nexus, xread);
  if (!written) {
    std::printf("cannot write the matrices to %s\n", dir.string().c_str());
    return 1;
  }
  std::printf("%d taxa x %d DNA characters (%.1f MB of NEXUS text); median of %d runs, each in its own process\n",
              taxa, chars, static_cast<double>(fs::file_size(nexus)) / 1e6, runs);
  const Figures base = median_of_runs(arena_command);
  std::printf("  set-up only:  peak %7.1f MB\n", static_cast<double>(base.peak_kb) / 1024.0);
  struct Case {
    const char* label;
    std::string file;
  } cases[] = {{"xread", xread}, {"NEXUS", nexus}};
  for (const Case& c : cases) {
    const Figures f = median_of_runs(std::string(arena_command) + "proc " + c.file + ";\n");
    std::printf("  %-6s %7.3f s, peak %7.1f MB (%7.1f MB above set-up)%s\n", c.label, f.seconds,
                static_cast<double>(f.peak_kb) / 1024.0, static_cast<double>(f.peak_kb - base.peak_kb) / 1024.0,
                f.loaded ? "" : "  FAILED to read");
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
