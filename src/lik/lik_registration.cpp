// The likelihood layer's part in the links: the complex probabilities that
// `vlinks &` shows.
#include "lik/complex_likelihood.h"
#include "links/link_views.h"
#include "interp/command_table.h"
#include "lik/command_handlers.h"

namespace {

[[maybe_unused]] const bool registered = [] {
  link_views.show_complex_probabilities = show_complex_probabilities;
  return true;
}();

// This folder's commands: keyword, handler, whether the command is timed,
// and its help topics.
[[maybe_unused]] const bool commands_registered = [] {
  register_commands({
      {"lik", cmd_lik, 1, topic_various},
      {"lset", cmd_lset, 0, topic_settings | topic_various},
      {"mkmap", cmd_mkmap, 1, topic_diagnosis},
  });
  return true;
}();

}  // namespace
