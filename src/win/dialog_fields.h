// Small helpers of the dialogs that read their fields the way the menus
// always have: a whole number from its leading digits, a real number, an
// edit field with its up-down control emptied and disabled, and the
// per-command time reports held off while a dialog's text runs.
#pragma once
#include <cstdlib>
#include <string>

#include "interp/command_loop.h"
#include "platform/windows.h"

// The leading whole number of the field (0 when it has none).
inline int field_int(Handle dialog, int id) { return std::atoi(item_text(dialog, id, 80).c_str()); }
inline double field_real(Handle dialog, int id) { return std::atof(item_text(dialog, id, 80).c_str()); }
inline bool field_empty(Handle dialog, int id) {
  return item_text(dialog, id, 80).find_first_not_of(' ') == std::string::npos;
}
inline bool field_starts_with_digit(Handle dialog, int id) {
  std::string text = item_text(dialog, id, 80);
  return !text.empty() && text[0] >= '0' && text[0] <= '9';
}

inline void clear_spin(Handle dialog, int edit, int updown) {
  set_item_text(dialog, edit, "");
  enable_item(dialog, edit, false);
  enable_item(dialog, updown, false);
}

inline void enable_items(Handle dialog, std::initializer_list<int> ids, bool enabled) {
  for (int id : ids) enable_item(dialog, id, enabled);
}

// Both time reports of `watch` off for the life of the guard.
struct WatchReportsOff {
  unsigned char kept_watch = watch_on, kept_action = action_watch_on;
  WatchReportsOff() { watch_on = action_watch_on = 0; }
  ~WatchReportsOff() {
    watch_on = kept_watch;
    action_watch_on = kept_action;
  }
};
