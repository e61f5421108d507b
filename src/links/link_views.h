// Where the links let the layers above them show what they hold: the
// likelihood layer shows the rate tables and probabilities of a complex
// (`vlinks &`). Filled at start-up in lik/lik_registration.cpp; called once
// per command.
#pragma once

struct LinkViews {
  void (*show_complex_probabilities)() = [] {};
};
constinit inline LinkViews link_views;
