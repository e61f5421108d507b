// Landmark blocks of the matrix format: the input is a matrix file (the
// corpus holds landmark configurations in two and three dimensions). When it
// holds landmarks, they are then mapped on a comb of all its taxa, so that
// what the reader stored is also used.
#include <string>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "fuzz_session.h"
#include "readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::start_session(fuzz::reader_commands);
  fuzz::reset_session();
  fuzz::write_file("input.qor", fuzz::bytes(data, size));
  fuzz::run("p input.qor;", 1);
  fuzz::check_session();
  if (data_loaded() && config_count > 0 && ntax >= 4 && ntax <= 64) {
    std::string comb = "tread ";
    for (int t = 0; t < ntax - 1; ++t) {
      comb += '(';
      comb += std::to_string(t);
      comb += ' ';
    }
    comb += std::to_string(ntax - 1);
    comb.append(static_cast<size_t>(ntax - 1), ')');
    comb += "; lmark map;";
    fuzz::run_own(comb);
    fuzz::check_session();
  }
  return 0;
}
