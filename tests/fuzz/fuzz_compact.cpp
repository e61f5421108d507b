// Compact tree files: the input is the file that `shortread` reads.
#include "fuzz_session.h"
#include "trees.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::start_session(fuzz::tree_commands);
  fuzz::reset_session();
  fuzz::run(fuzz::tree_data);
  fuzz::write_file("input.ctf", fuzz::bytes(data, size));
  fuzz::run("shortread input.ctf;", 1);
  fuzz::check_session();
  return 0;
}
