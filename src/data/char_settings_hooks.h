// What the character settings ask of the layers above when characters or
// taxa change, filled at start-up by the character links, the landmarks and
// the weighting. Called per command.
#pragma once

struct CharSettingsHooks {
  // The complexes partitioned again, and the links told of the settings.
  void (*partition_complexes)() = [] {};
  void (*update_link_status)() = [] {};
  // The complexes' scores forgotten before a scoring of every character.
  void (*clear_complex_scored_flags)() = [] {};
  // While on, the complexes give each member character its own steps.
  void (*map_complex_members)(int on) = [](int) {};
  // The landmarks' minima, when set, marked stale as the active taxa change.
  void (*invalidate_landmark_minima)() = [] {};
  // The concavity of implied weighting.
  double (*concavity)() = [] { return 3.0; };
};
constinit inline CharSettingsHooks char_settings_hooks;
