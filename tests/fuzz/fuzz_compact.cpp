// Compact tree files: the input is the file that `shortread` reads.
#include "fuzz_session.h"
#include "trees.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::start_session({"shortread"});
  fuzz::reset_session();
  fuzz::run_own(fuzz::tree_data);
  const std::string image = fuzz::data_image();
  fuzz::write_file("input.ctf", fuzz::bytes(data, size));
  fuzz::run("shortread input.ctf;", 1);
  fuzz::check_session();
  fuzz::check_data(image, "reading a compact tree file");
  return 0;
}
