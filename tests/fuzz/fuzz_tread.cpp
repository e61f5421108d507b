// The tree reader: the input is the text after `tread` (parenthetical trees,
// names or numbers, "*" between trees), read from a command file.
#include "fuzz_session.h"
#include "trees.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::start_session({"tread"});
  fuzz::reset_session();
  fuzz::run_own(fuzz::tree_data);
  const std::string image = fuzz::data_image();
  fuzz::write_file("input.qor", "tread " + fuzz::bytes(data, size) + "\n;\n");
  fuzz::run("p input.qor;", 1);
  fuzz::check_session();
  fuzz::check_data(image, "reading trees");
  return 0;
}
