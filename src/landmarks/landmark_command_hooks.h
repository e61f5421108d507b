// Where the landmark commands let the layers above them act: the parts that
// run searches. Filled at start-up by the layer named, in its own
// *_registration.cpp; called once per command.
#pragma once

struct LandmarkSelection;

struct LandmarkCommandHooks {
  // search: the minima of the chosen landmarks, each the score of a Wagner
  // tree swapped with that landmark alone scoring (`lmark usmin =!`).
  void (*find_minima)(const LandmarkSelection& s) = [](const LandmarkSelection&) {};
};
constinit inline LandmarkCommandHooks landmark_command_hooks;
