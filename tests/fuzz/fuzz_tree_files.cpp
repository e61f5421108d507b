// Tree files: the first byte chooses the form, even for a parenthetical tree
// file (as `tsave *` writes it, read with `procedure`), odd for a Newick
// file (`procedure [`); the rest is the file.
#include "fuzz_session.h"
#include "trees.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::start_session({"tread"});
  fuzz::reset_session();
  fuzz::run_own(fuzz::tree_data);
  const std::string image = fuzz::data_image();
  fuzz::write_file("input.tre", fuzz::bytes(data + 1, size - 1));
  fuzz::run((data[0] & 1) ? "p [input.tre;" : "p input.tre;", 1);
  fuzz::check_session();
  fuzz::check_data(image, "reading a tree file");
  return 0;
}
