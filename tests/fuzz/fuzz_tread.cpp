// The tree reader: the input is the text after `tread` (parenthetical trees,
// names or numbers, "*" between trees), read from a command file.
#include "fuzz_session.h"
#include "trees.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::start_session(fuzz::tree_commands);
  fuzz::reset_session();
  fuzz::run(fuzz::tree_data);
  fuzz::write_file("input.qor", "tread " + fuzz::bytes(data, size) + "\n;\n");
  fuzz::run("p input.qor;", 1);
  fuzz::check_session();
  return 0;
}
