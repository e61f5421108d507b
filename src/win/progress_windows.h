// The progress windows of the window shell: the progress bar window, the
// running-status window and the search progress window, built on the
// stand-in from the progress model that long loops keep up to date.
#pragma once
#include <string>

#include "platform/windows.h"

// Control ids of the progress windows.
inline constexpr int progress_stop_id = 3;        // Stop / (abort) of the bar and running-status windows
inline constexpr int progress_pause_id = 101;     // Pause / Resume
inline constexpr int progress_message_id = 267;   // the message line
inline constexpr int progress_spinner_id = 211;   // the turning bar
inline constexpr int search_label_first_id = 200;
inline constexpr int search_field_first_id = 210;
inline constexpr int search_field_count = 9;      // 210 to 216, 217 and 218

// Registers the three templates and starts mirroring the progress model into
// the stand-in's dialogs (while the shell runs).
void register_progress_dialogs();
// Creates the search progress window (as the progress model's window) and
// returns its handle; 0 when the shell does not run.
int open_search_progress();
// Fills the value fields of the search progress window: the seven values of
// the progress line and the two status lines of the running strategy.
void fill_search_progress(const std::string (&values)[7], const char* status_1, const char* status_2);
// Destroys the search progress window when it is the one shown.
void destroy_search_progress();
// The dialog on the stand-in that shows the progress model (0 = none).
Handle progress_dialog();
// Dispatches the user's clicks and keys on the progress dialog (the rest of
// the queue waits for the command to end).
void pump_progress_dialog();
