// Timed auto-save of the trees during long runs: every auto_save_on seconds
// the stored trees are written as a parenthetical tree file that `procedure`
// reads back, alternating between the base name followed by "-1" and by
// "-2", so that one complete file always exists while the other is written.
#pragma once
#include <cstdint>
#include <string>

// Interval in seconds (0 = off) and base file name (`tsave !`).
inline unsigned int auto_save_on = 0;
inline std::string auto_save_name;
// Auto-saves made in this run: odd counts write "-1", even counts "-2".
inline int auto_save_count = 0;
// Clock of the last auto-save; before the first one, the start of the run.
inline uint64_t auto_save_stamp = 0;

// What the searches tell the auto-save about their trees, filled by the
// engine at start-up: whether the trees are in the packed numbering, the
// tree a swap works on (null when none), and the full numbering of a packed
// tree into out (node_slots entries). Asked once per save.
struct AutoSaveSearchTrees {
  bool (*packed)() = nullptr;
  const int* (*current)() = nullptr;
  void (*unpack)(const int* tree, int* out) = nullptr;
};
inline AutoSaveSearchTrees auto_save_search_trees;

// While it lives, the auto-save writes the stored trees as they were when it
// was made: the trees then stored (the only ones whole), with the data set's
// own taxon and node counts. A run that switches ntax and node_slots to the
// counts of the search packing, or counts in ntrees the trees it is still
// making, makes one first.
class AutoSaveWholeTrees {
 public:
  AutoSaveWholeTrees();
  ~AutoSaveWholeTrees();
  AutoSaveWholeTrees(const AutoSaveWholeTrees&) = delete;
  AutoSaveWholeTrees& operator=(const AutoSaveWholeTrees&) = delete;

 private:
  const AutoSaveWholeTrees* outer_;
  int ntax_, node_slots_, trees_;
  friend struct AutoSaveCounts;
};

// Saves the trees when the interval has passed since the last auto-save.
void auto_save_trees();
// Saves the trees at once, whatever the interval (the program is ending).
void auto_save_trees_now();
// Appends one clade by taxon numbers: "(", the children in increasing node
// number (a parent's high bit, which marks collapsed nodes, ignored), each
// terminal as "%i ", then ")".
void write_plain_tree(std::string& out, const int* tree, int node);
