// Registration of the analysis dialogs, topic by topic.
#include "win/analysis_dialogs.h"

#include "win/graph_windows.h"

// Registration runs topic by topic with the graph windows last, and the reset function below
// covers the same topics, so a topic added to one belongs in the other.
void register_analysis_dialogs() {
  register_landmark_dialogs();
  register_weighting_dialogs();
  register_resampling_dialogs();
  register_taxonomy_dialogs();
  register_mapping_colour_dialog();
  register_custom_search_dialogs();
  register_graph_windows();
}

void reset_analysis_dialogs() {
  reset_landmark_dialogs();
  reset_weighting_dialogs();
  reset_resampling_dialogs();
  reset_taxonomy_dialogs();
  reset_mapping_colour_dialog();
  reset_custom_search_dialogs();
  reset_graph_windows();
}
