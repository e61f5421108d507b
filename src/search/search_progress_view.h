// The shell's search progress window as the searches see it (filled by win/
// at start-up; on none, nothing is shown): opened by a search started from a
// menu, filled at each report of the progress line, destroyed when the
// search ends.
#pragma once
#include <string>

struct SearchProgressView {
  // The window's handle; 0 when the shell does not run.
  int (*open)() = [] { return 0; };
  // The seven values of the progress line and the two status lines of the
  // running strategy.
  void (*fill)(const std::string (&values)[7], const char* status_1, const char* status_2) =
      [](const std::string (&)[7], const char*, const char*) {};
  void (*destroy)() = [] {};
};
constinit inline SearchProgressView search_progress_view;
