// The commands that data files hold besides the matrix itself; the reader
// targets allow these and refuse the rest.
#pragma once
#include <string>
#include <vector>

namespace fuzz {
inline const std::vector<std::string> reader_commands = {"xread", "nstates", "cnames", "ccode", "blocks", "taxname"};
}
