// The dialogs of the landmark, weighting, resampling, enumeration,
// consensus-estimation, taxonomy, mapping-colour and combined-search menus:
// each turns its controls into a command text and runs it (or, for the
// mapping colours, edits the shell's colour table directly).
#pragma once
#include <string>

#include "platform/windows.h"

// Templates and procedures of all of them, registered for their menu rows;
// and their kept settings back to the start values.
void register_analysis_dialogs();
void reset_analysis_dialogs();

// Each topic's part of the above.
void register_landmark_dialogs();
void reset_landmark_dialogs();
void register_weighting_dialogs();
void reset_weighting_dialogs();
void register_resampling_dialogs();
void reset_resampling_dialogs();
void register_taxonomy_dialogs();
void reset_taxonomy_dialogs();
void register_mapping_colour_dialog();
void reset_mapping_colour_dialog();
void register_custom_search_dialogs();
void reset_custom_search_dialogs();

// Menu item 977: a TPS file of one landmark configuration.
void export_tps_from_menu();

// The custom search dialog over the owner; 1 when "Search" (or "Ready")
// ended it, its script then in dialog_text_result.
long long custom_search_dialog(Handle owner);
// Menu item 647: the dialog, then its script run.
void open_custom_search();
// Menu item 692: the search level dialog, then "xmu:lev..." run.
void open_search_level();
// The landmark settings dialog (also for the button of user dialogs).
long long landmark_settings_dialog(Handle owner);
// The interactive view of the taxonomy in which groups are picked into the
// node marks.
void pick_taxon_groups();
