// Links statements: links are enabled (with sets of ambiguous homology) and
// a small data set with character and state names is read; the input is a
// command file of `xlinks`, `xgroup` and `cnames` commands.
#include "fuzz_session.h"

namespace {
const char* const links_data =
    "xlinks=5+;"
    "xread 12 5 a 001000001100 b 001100110011 c 110010010101 d 11-011101010 e 000000111000;"
    "cnames {0 legs absent present; {1 colour red blue; {2 spines absent present; {3 shape flat round;;";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::start_session({"xlinks", "xgroup", "cnames"});
  fuzz::reset_session();
  fuzz::run_own(links_data);
  const std::string image = fuzz::data_image();
  fuzz::write_file("input.qor", fuzz::bytes(data, size));
  fuzz::run("p input.qor;", 1);
  fuzz::check_session();
  fuzz::check_data(image, "a links statement");
  return 0;
}
