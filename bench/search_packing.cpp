// Speed of the search packing on random matrices read through the command
// loop: the time of one packing (classification, layout, the terminals'
// words, the node arrays and the packed numbering), for
//  1. 1,000 taxa x 5,000 characters of 2 to 12 states, unit weights;
//  2. the same with weights 1 to 1,000 on every character (weight lists,
//     grouping by weight and the choice of layout);
//  3. 5,000 taxa x 1,000 characters, some additive, unit weights.
// Each figure is the mean of several packings, in milliseconds, with the
// cells packed per microsecond; a second figure leaves out the refresh of
// the step bounds (a packing of prepared data).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/arena.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "bench_size.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string random_matrix(std::mt19937& rng, int taxa, int chars) {
  const char* symbols = "0123456789AB";
  std::string text = "mxram 2000;\nxread " + std::to_string(chars) + " " + std::to_string(taxa) + "\n";
  std::vector<int> states(static_cast<size_t>(chars));
  for (int c = 0; c < chars; ++c) states[static_cast<size_t>(c)] = 2 + static_cast<int>(rng() % 11);
  for (int t = 0; t < taxa; ++t) {
    text.append("t").append(std::to_string(t)).append(" ");
    for (int c = 0; c < chars; ++c) {
      const int r = static_cast<int>(rng() % 50);
      text += r == 0 ? '?' : symbols[rng() % static_cast<unsigned>(states[static_cast<size_t>(c)])];
    }
    text += "\n";
  }
  return text + ";\n";
}

void measure(const char* what, int taxa, int chars, int rounds) {
  std::printf("%s: %d taxa x %d characters\n", what, taxa, chars);
  double total_ms = 0.0;
  for (int i = 0; i < rounds; ++i) {
    ram_unlock_if_held(&search_lock);
    const auto t0 = Clock::now();
    ensure_packed_data();
    total_ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  const double ms = total_ms / rounds;
  std::printf("  %d packed characters, %d words per node, %d slots\n", packed_char_count, set_words, packed_slot_count);
  std::printf("  %.2f ms per packing, %.1f cells per microsecond\n", ms,
              static_cast<double>(taxa) * chars / (ms * 1000.0));
  // The same without the refresh of the step bounds (prepared data, as the
  // ratchet re-packs), inside the search lock.
  double prepared_ms = 0.0;
  for (int i = 0; i < rounds; ++i) {
    unsigned char* low = ram_low_mark();
    const auto t0 = Clock::now();
    setup_search_data(1, 1);
    prepared_ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    ram_release(low);
  }
  prepared_ms /= rounds;
  std::printf("  %.2f ms per packing of prepared data, %.1f cells per microsecond\n", prepared_ms,
              static_cast<double>(taxa) * chars / (prepared_ms * 1000.0));
}

}  // namespace

int main() {
  init_interpreter();
  display_capture = [](const char*) {};
  std::mt19937 rng(2026);

  if (bench_size::small()) {
    interpreter_loop(random_matrix(rng, 50, 200).c_str());
    measure("Unit weights", 50, 200, 1);
    return 0;
  }
  interpreter_loop(random_matrix(rng, 1000, 5000).c_str());
  measure("Unit weights", 1000, 5000, 5);

  std::string weights;
  for (int c = 0; c < 5000; ++c)
    weights += "ccode /" + std::to_string(1 + rng() % 1000) + " " + std::to_string(c) + ";\n";
  interpreter_loop(weights.c_str());
  measure("Weights 1 to 1000", 1000, 5000, 5);
  std::printf("  layout: %s\n", field_weights ? "field weights" : "words of one weight");

  interpreter_loop("xwipe;\n");
  interpreter_loop((random_matrix(rng, 5000, 1000) + "ccode + 0.199;\n").c_str());
  measure("Additive and nonadditive", 5000, 1000, 5);
  return 0;
}
