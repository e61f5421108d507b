// Speed of the implicit enumeration on 12, 14 and 16 taxa of simulated data:
// seconds and places (partial and complete trees) priced per second, with
// 60 characters (clean signal) and with 12 (many equally short trees); with
// the minimum-steps bound and without it ("-").
#include <chrono>
#include <cstdio>
#include <string>

#include "data/dataset.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "search/ienum.h"
#include "simulated_data.h"

namespace {
using Clock = std::chrono::steady_clock;
std::string printed;
}  // namespace

int main() {
  init_interpreter();
  display_capture = [](const char* text) { printed += text; };
  for (int characters : {60, 12})
  for (int taxa : {12, 14, 16})
  for (const char* options : {"", "-"}) {
    interpreter_loop(("report-; " + bench_data::simulated_matrix(taxa, characters, 777u) + "hold 10000;").c_str());
    printed.clear();
    const auto t0 = Clock::now();
    interpreter_loop((std::string("ienum ") + options + ";").c_str());
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const size_t at = printed.find("Implicit enumeration");
    const std::string report = at == std::string::npos ? "(no report)" : printed.substr(at, printed.find('\n', at) - at);
    const double priced = static_cast<double>(ienum_places_priced);
    std::printf("%2d taxa x %d characters%s: %8.3f s  %.0f trees examined  %.3g per second  %s\n", taxa, nchar,
                *options ? " (-)" : "   ", seconds, priced, seconds > 0 ? priced / seconds : 0.0, report.c_str());
  }
  return 0;
}
