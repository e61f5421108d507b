// The NEXUS reader: the input is a file that `procedure` reads (NEXUS when it
// begins with the header; its qor blocks run commands, within the list).
#include "fuzz_session.h"
#include "readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::start_session(fuzz::reader_commands);
  fuzz::reset_session();
  fuzz::write_file("input.nex", fuzz::bytes(data, size));
  fuzz::run("p input.nex;", 1);
  fuzz::check_session();
  return 0;
}
