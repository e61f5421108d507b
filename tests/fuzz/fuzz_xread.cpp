// The matrix reader: the input is a command file holding a matrix in the
// program's own format (with the settings lines such files carry).
#include "fuzz_session.h"
#include "readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::start_session(fuzz::reader_commands);
  fuzz::reset_session();
  fuzz::write_file("input.qor", fuzz::bytes(data, size));
  fuzz::run("p input.qor;", 1);
  fuzz::check_session();
  return 0;
}
