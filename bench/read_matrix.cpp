// Speed of the matrix reader: matrices generated as text, written to a
// temporary file and read through the command loop with "proc FILE;" exactly
// as a user's data file is read (input stack, blocks of 4096 bytes, xread).
// Prints the size of each matrix and the reading speed in MB/s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "data/dataset.h"
#include "data/minmax_cache.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "weights/minmax_steps.h"
#include "bench_size.h"

namespace {

const char* const file_name = "qor_bench_matrix.tmp";

uint32_t seed = 12345;
int next_value() {
  seed = seed * 1103515245u + 12345u;
  return static_cast<int>((seed >> 16) & 0x7fff);
}

std::string taxon(int t) { return "taxon_" + std::to_string(t); }

// A row of DNA cells with a gap now and then.
void dna_cells(std::string& text, int n) {
  static const char bases[] = "ACGTACGTACGTACG-";
  for (int c = 0; c < n; ++c) text.push_back(bases[next_value() & 15]);
}

// Numeric cells 0-3 with missing entries and polymorphisms.
void numeric_cells(std::string& text, int n) {
  for (int c = 0; c < n; ++c) {
    int v = next_value() % 40;
    if (v == 0) text += "[01]";
    else if (v == 1) text.push_back('?');
    else text.push_back(static_cast<char>('0' + v % 4));
  }
}

std::string plain_dna(int taxa, int chars) {
  std::string text = "xread 'plain DNA' " + std::to_string(chars) + " " + std::to_string(taxa) + "\n";
  text.reserve(static_cast<size_t>(taxa) * (chars + 16));
  for (int t = 0; t < taxa; ++t) {
    text += taxon(t) + " ";
    dna_cells(text, chars);
    text.push_back('\n');
  }
  return text + ";\n";
}

std::string blocks(int taxa, int chars, int count, bool dna) {
  std::string text = "xread 'blocks' " + std::to_string(chars) + " " + std::to_string(taxa) + "\n";
  text.reserve(static_cast<size_t>(taxa) * (chars + 16 * count) * (dna ? 1 : 2));
  const int per_block = chars / count;
  for (int b = 0; b < count; ++b) {
    text += dna ? "&[dna]\n" : "&[num]\n";
    for (int t = 0; t < taxa; ++t) {
      text += taxon(t) + " ";
      if (dna) dna_cells(text, per_block);
      else numeric_cells(text, per_block);
      text.push_back('\n');
    }
  }
  return text + ";\n";
}

void measure(const char* label, const std::string& text, int width, unsigned char type) {
  FILE* f = std::fopen(file_name, "wb");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
    std::printf("%s: cannot write %s\n", label, file_name);
    if (f) std::fclose(f);
    return;
  }
  std::fclose(f);
  // Best of three runs of each part: the machine may be busy meanwhile.
  double seconds = 1e30, minmax = 1e30;
  for (int run = 0; run < 3; ++run) {
    cell_width = width;
    max_states = 8 * width;
    data_type = type;
    auto start = std::chrono::steady_clock::now();
    interpreter_loop("mxram 1500; proc qor_bench_matrix.tmp;\n");
    auto end = std::chrono::steady_clock::now();
    seconds = std::min(seconds, std::chrono::duration<double>(end - start).count());
    // The reading ends with the min-max steps of every character (their own
    // subsystem): timed again alone, to show the share of the reader proper.
    for (int c = 0; c < nchar; ++c) char_records[c].minmax_dirty = 1;
    minmax_valid = 0;
    auto minmax_start = std::chrono::steady_clock::now();
    compute_minmax_steps();
    minmax = std::min(minmax, std::chrono::duration<double>(std::chrono::steady_clock::now() - minmax_start).count());
  }
  double mbytes = static_cast<double>(text.size()) / 1e6;
  std::printf("%s\n  %.1f MB of text, %d taxa x %d chars read: %s\n", label, mbytes, ntax, nchar,
              data_loaded() ? "ok" : "FAILED");
  std::printf("  xread in all: %.3f s, %.1f MB/s; of which min-max steps %.3f s; reader alone %.1f MB/s\n", seconds,
              mbytes / seconds, minmax, mbytes / (seconds - minmax));
  std::remove(file_name);
}

}  // namespace

int main() {
  init_interpreter();
  display_capture = [](const char*) {};  // the reader's messages are not timed output
  if (bench_size::small()) {
    measure("200 taxa x 500 DNA characters, plain", plain_dna(200, 500), 1, type_dna);
    return 0;
  }
  measure("2,000 taxa x 50,000 DNA characters, plain", plain_dna(2000, 50000), 1, type_dna);
  measure("2,000 taxa x 50,000 DNA characters, 20 blocks", blocks(2000, 50000, 20, true), 1, type_dna);
  measure("20,000 taxa x 500 numeric characters, 10 blocks", blocks(20000, 500, 10, false), 2, type_numeric);
  return 0;
}
