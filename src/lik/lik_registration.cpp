// The likelihood layer's part in the links: the complex probabilities that
// `vlinks &` shows.
#include "lik/complex_likelihood.h"
#include "links/link_views.h"

namespace {

[[maybe_unused]] const bool registered = [] {
  link_views.show_complex_probabilities = show_complex_probabilities;
  return true;
}();

}  // namespace
