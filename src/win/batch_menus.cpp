// Batch menus: menu actions recorded as command texts instead of being run,
// each with the scope (taxa, characters, trees) chosen for it, replayed as
// one command text later, and saved to and read from batch-menu files.
//
// The recorded text and its counters are the interpreter's (it records in
// run_menu_action and steps through the actions while replaying); the scope
// slots, the names and the batch dimensions are kept here.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "interp/written_files.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/read_files.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "platform/platform.h"
#include "win/data_view_resets.h"
#include "win/shell.h"
#include "win/shell_state.h"
#include "win/two_lists.h"
#include "win/window_shell.h"
#include "win/two_list_layout.h"

namespace {

// Recorded actions lie in action_text one after another, each opened by a control byte: 1 for an
// action with a scope slot, 2 for one without. The n-th byte 1 belongs to slots[n], so editing and
// file reading rebuild text, names, slots and counters together. While recording, the batch maxima
// stand in for the data set's dimensions, and leave_batch_dimensions must run before normal work
// goes on. A replay sets the counters to -1, runs the text directly or as a pushed input level,
// and then puts counters and scope pointers back.
constexpr int max_actions = 300;
constexpr int named_actions = 100;
constexpr int scoped_slots_max = 300;
constexpr size_t name_slot_chars = 31;  // a 32-byte slot
// Longest action text accepted from a file, alone or joined to the text already stored; the
// terminating zero comes on top of it.
constexpr size_t text_room = 7999;
constexpr size_t batch_file_max = 16u << 20;
constexpr const char* unrecorded_name = "(Name Unrecorded)";

// One flag per item, 1 for chosen. The taxa vector has twice as many entries as there are taxa;
// the other two have one per item.
struct ScopeSlot {
  std::vector<int> taxa, chars, trees;
};

// Indexed by the ordinal of the scoped action, not by the action number. The slot at
// scoped_action_count is the working slot, which the next scoped action takes over, so one slot
// beyond the recorded ones has to stay free.
std::vector<ScopeSlot> slots;

// Indexed by action number, for the first named_actions actions; an empty entry reads as
// unrecorded_name.
std::vector<std::string> names;
// The pending name: menu_action_name or the override sets it, and check_batch_room files it under
// the number of the next action.
std::string action_name = "Unnamed Action";

// The counters and scopes put back when a batch run from a command file ends.
struct PushedReplay {
  bool active = false;
  int count = 0, scoped = 0;
  int* scopes[3] = {};
} pushed_replay;

// The data set's own values while the batch dimensions are installed.
struct SavedDimensions {
  // Guards against installing twice, which would save the batch maxima as if they were the data
  // set's own values.
  bool installed = false;
  int ntax = 0, nchar = 0, ntrees = 0, node_slots = 0, node_slots_less_one = 0;
  char** taxon_names = nullptr;
  char** char_names = nullptr;
  int* scope_taxa = nullptr;
  int* scope_chars = nullptr;
  int* scope_trees = nullptr;
} saved;

// The scope globals become raw pointers into the slot's vectors, so they hold only until those
// vectors are resized or replaced. A slot number out of range leaves the pointers as they were.
void point_scopes_at(int slot) {
  if (slot < 0 || slot >= static_cast<int>(slots.size())) return;
  scope_taxa = slots[slot].taxa.data();
  scope_chars = slots[slot].chars.data();
  scope_trees = slots[slot].trees.data();
}

// The taxa set gets double room because node_slots is 2 x taxa - 1: with 50 taxa there are 99 node
// slots and 100 flags.
ScopeSlot empty_slot() {
  ScopeSlot slot;
  slot.taxa.assign(2 * static_cast<size_t>(batch_max_taxa), 0);
  slot.chars.assign(static_cast<size_t>(batch_max_chars), 0);
  slot.trees.assign(static_cast<size_t>(batch_max_trees), 0);
  return slot;
}

// The recorded actions, as the text holds them.
struct RecordedAction {
  // 1 means the action has a scope and slot is its index; with 2 the slot stays -1.
  int control = 2;
  std::string text;
  std::string name;
  int slot = -1;
};

// Cuts action_text at its control bytes. For the bytes 2 "a;" 1 "b;" 1 "c;" it returns three
// actions with the slots -1, 0 and 1, named by their position.
std::vector<RecordedAction> parse_actions() {
  std::vector<RecordedAction> out;
  int scoped = 0;
  for (const char* p = action_text; *p;) {
    // Text before the first control byte belongs to no action, such as the lone ";" that stands
    // for an empty batch.
    if (*p != 1 && *p != 2) {
      ++p;
      continue;
    }
    RecordedAction action;
    action.control = *p++;
    while (*p && *p != 1 && *p != 2) action.text += *p++;
    // Slots are not written in the text; counting the scoped actions from the start gives their
    // numbers.
    if (action.control == 1) action.slot = scoped++;
    action.name = recorded_action_name(static_cast<int>(out.size()));
    out.push_back(action);
  }
  return out;
}

// Rebuilds text, names, counters and slots from a list in its new order. If the actions with slots
// 0 and 1 change places, old slot 1 becomes slot 0, so that the n-th byte 1 again belongs to
// slots[n].
void write_actions(const std::vector<RecordedAction>& actions, const std::vector<ScopeSlot>& old_slots) {
  std::string text;
  std::vector<ScopeSlot> new_slots;
  names.assign(named_actions, "");
  int scoped = 0;
  for (size_t i = 0; i < actions.size(); ++i) {
    text += static_cast<char>(actions[i].control);
    text += actions[i].text;
    if (i < static_cast<size_t>(named_actions)) names[i] = actions[i].name;
    if (actions[i].control == 1) {
      // Copied into a separate vector because old_slots may be the global slots itself, which is
      // replaced only at the end.
      new_slots.push_back(old_slots[actions[i].slot]);
      ++scoped;
    }
  }
  // An empty batch is written as ";" and not as an empty text; parse_batch_file accepts a count of
  // 0 only with that text.
  if (text.empty()) text.assign(1, ';');
  std::memcpy(action_text, text.c_str(), text.size() + 1);
  action_count = static_cast<int>(actions.size());
  scoped_action_count = scoped;
  // The number of slots stays the same, and those freed by dropped actions come back with all
  // their flags 0.
  new_slots.resize(slots.size(), empty_slot());
  // The working slot starts from the last scoped action's sets.
  if (scoped > 0 && scoped < static_cast<int>(new_slots.size())) new_slots[scoped] = new_slots[scoped - 1];
  slots = std::move(new_slots);
  seek_action_text_end();
  // With nothing left, the next action starts at the beginning, as in a new batch, and not behind
  // the ";".
  if (action_count == 0) rewind_action_text();
}

void print_line(const std::string& text) {
  out_string(text.c_str());
  out_newline();
}

// ---- Action names of the menu ids ----

struct NamedId {
  // An inclusive range of menu ids sharing one name; a single id has first equal to last.
  int first, last;
  const char* name;
};

// Searched from the top with the first match taken, so order matters only if ranges overlap.
// Several ids may carry the same name, as 670 and 838 do.
const NamedId action_names[] = {
    {100, 100, "File/OpenInputFile"}, {104, 104, "Data/Export/Nexus"}, {108, 108, "Help"},
    {140, 140, "Trees/Monophyly/Global"}, {141, 141, "Trees/Monophyly/GroupxGroup"},
    {209, 209, "Data/ShowChangeCosts"}, {230, 230, "File/CmdLine/"}, {270, 270, "Analyze/ImplicitEnumeration"},
    {271, 271, "Analyze/EstimateConsensus"}, {281, 281, "Trees/Consensus"}, {282, 282, "Settings/RandomSeed"},
    {302, 302, "Format/ShowNodeNumbers"}, {345, 345, "Settings/Weighting"}, {364, 364, "Analyze/Resampling"},
    {365, 365, "Trees/Comparisons/AgreementSubtree"}, {415, 415, "Format/SignDigits"},
    {482, 482, "Trees/Buffer/Filter"}, {500, 500, "Analyze/Suboptimal"}, {501, 501, "File/OpenOutput/Open"},
    {854, 854, "File/OpenOutput/Open"}, {502, 502, "File/CloseOutput"}, {557, 557, "Analyze/QuickCollapsing"},
    {592, 592, "File/Output/OpenMetafile"}, {593, 593, "File/Output/CloseMetafile"},
    {597, 597, "Data/ShowMatrix"}, {613, 613, "Trees/RandomTree(s)"}, {618, 618, "Trees/BremerSupports"},
    {647, 647, "Analyze/NewTecSearch"}, {654, 654, "Data/Characters"}, {655, 655, "Data/Taxa"},
    {657, 657, "Data/TaxonStatus"}, {670, 670, "Optimize/TreeLength"}, {838, 838, "Optimize/TreeLength"},
    {671, 671, "Optimize/TreeFit"}, {675, 675, "Settings/EnableMacros"}, {680, 680, "Optimize/Synaps/List"},
    {857, 857, "Optimize/Synaps/List"}, {681, 681, "Optimize/Characters/List"},
    {682, 682, "Optimize/BranchLengths"}, {683, 683, "Trees/Describe/TaxaIncluded"},
    {684, 684, "Trees/Describe/NumberNodes"}, {685, 685, "Optimize/CharacterLength"},
    {686, 686, "Trees/Buffer/CondenseTrees"}, {688, 688, "Trees/Buffer/CompareTrees"},
    {689, 689, "Settings/Memory/MaxTrees"}, {690, 690, "Settings/Memory/Ram"}, {692, 692, "Analyze/SearchLevel"},
    {693, 693, "Trees/Comparisons/CompareGroups"}, {694, 694, "Trees/Reroot"},
    {695, 695, "Trees/Comparisons/PrunedTrees"}, {696, 696, "Trees/Comparisons/Resolutions"},
    {697, 697, "Data/Outgroup"}, {700, 700, "Settings/IncludeTaxa"}, {701, 701, "Settings/Collapsing"},
    {702, 702, "Settings/ConsenseOptions"}, {703, 703, "Format/TableFormat"}, {704, 704, "Settings/Stopwatch"},
    {705, 705, "Settings/ReportLevelsIssueWarnings"}, {706, 706, "Format/UseCharacterNames"},
    {707, 707, "Data/Min-MaxSteps"}, {708, 708, "Data/ListCharNames"}, {721, 721, "File/SaveTrees"},
    {856, 856, "File/SaveTrees"}, {725, 725, "File/ReadCompactTreeFile"}, {855, 855, "File/ReadCompactTreeFile"},
    {729, 729, "Trees/Display"}, {844, 844, "Trees/Display"}, {730, 730, "Optimize/Synaps/CommonSynaps/ListCommon"},
    {731, 731, "Optimize/SpecificChanges"}, {732, 732, "ClearScreen"}, {736, 736, "Trees/Buffer/Clear"},
    {737, 737, "Trees/Comparisons/Frequencies"}, {751, 751, "Settings/ReportLevels/Progress"},
    {753, 753, "Optimize/Synaps/Map"}, {754, 754, "Optimize/Characters/Map"}, {859, 859, "Optimize/Characters/Map"},
    {763, 763, "Analyze/TraditionalSearch"}, {789, 789, "Data/DefineConstraints"},
    {790, 790, "Data/ShowConstraints"}, {792, 792, "Trees/Groups/Define"}, {793, 793, "Trees/Groups/Show"},
    {794, 794, "Trees/Groups/Save"}, {795, 795, "Data/TaxonGroups/Define"}, {796, 796, "Data/TaxonGroups/Show"},
    {797, 797, "Data/TaxonGroups/Save"}, {799, 799, "Data/CharGroups/Define"}, {800, 800, "Data/CharGroups/Show"},
    {801, 801, "Data/CharGroups/Save"}, {802, 802, "Trees/Tags/Store"}, {803, 803, "Trees/Tags/Show"},
    {804, 804, "Trees/Tags/Clear"}, {806, 806, "Optimize/Characters/CommonMap"},
    {861, 861, "Optimize/Characters/CommonMap"}, {817, 817, "Settings/Memory"},
    {820, 820, "Trees/Buffer/SelectTrees"}, {821, 821, "Format/UseTaxonNames"},
    {822, 822, "Settings/AddTreesToGroups"}, {828, 828, "Trees/Buffer/PruneTaxa"}, {829, 829, "Trees/SuperTree"},
    {832, 832, "File/SaveTextBuffer"}, {858, 858, "Optimize/Synaps/MapCommon"},
    {893, 893, "Optimize/Synaps/MapCommon"}, {891, 891, "File/TreeSaveFile/OpenParent(Append)"},
    {892, 892, "File/TreeSaveFile/Close"}, {894, 894, "Optimize/Characters/CommonList"},
    {896, 896, "Format/DataFormat/DNA"}, {897, 897, "Format/DataFormat/8 states"},
    {898, 898, "Format/DataFormat/16 states"}, {899, 899, "Format/DataFormat/32 states"},
    {901, 901, "Optimize/CompareLength"}, {902, 902, "Optimize/CompareFits"},
    {903, 903, "Optimize/DefineReference"}, {904, 904, "Format/Data/Compress"},
    {908, 908, "Analyze/ShowParameters"}, {2000, 2007, "Analyze/ShowParameters"},
    {909, 909, "Trees/Characters/Reconsts"}, {910, 910, "Data/Save"}, {912, 912, "File/MergeFiles"},
    {914, 914, "Data/MergeHomonymous"}, {915, 915, "Data/Defaults/Reset"}, {921, 921, "Data/Defaults/Make"},
    {922, 922, "Trees/Describe/TaxaExcluded"}, {923, 923, "Trees/Buffer/Sort"},
    {929, 929, "Format/DisplayBuffer/NoOutput"}, {933, 933, "File/OpenOutput/Append"},
    {934, 934, "File/TreeSaveFile/OpenComp"}, {935, 935, "File/TreeSaveFile/OpenComp(Append)"},
    {936, 936, "File/TreeSaveFile/OpenParent"}, {937, 937, "Data/ShowSatus/ShowActive"},
    {938, 938, "Data/ShowSatus/ShowAdditive"}, {939, 939, "Data/ShowSatus/ShowSankoff"},
    {940, 940, "Data/ShowSatus/ShowWeights"}, {941, 941, "Data/ShowSatus/ShowIntSteps"},
    {942, 942, "Analyze/SearchTimeOut"}, {943, 943, "Trees/Comparisons/DistanceSPR"},
    {945, 945, "Format/DataFormat/GapsAsMissing"}, {946, 946, "Data/Landmarks"},
    {947, 947, "Settings/Landmark/General"}, {948, 948, "Optimize/Characters/MapLandmarks"},
    {964, 964, "Trees/Comparisons/DistCoeff"}, {965, 965, "Trees/Comparisons/RFdistance"},
    {966, 966, "Trees/Comparisons/IterPCR"}, {967, 967, "Settings/Landmark/Swapping"},
    {971, 971, "Trees/SwapAndReportMoves"}, {976, 976, "Data/Export/Fasta"}, {977, 977, "Data/Export/TPS"},
    {979, 980, "Trees/Tags/SaveAsSVG"}, {983, 983, "Trees/Comparisons/OptimalPrunes"},
    {984, 984, "Trees/Comparisons/QuickHeuristic"}, {986, 986, "Data/InapplicablesAsSankoff"},
    {997, 997, "Trees/Tags/ClearTerms"},
};

// Tells for which ids menu_action_name leaves the pending name alone. Id 840 lies in 839 to 843
// and keeps it, while 838 and 844 fall between the ranges and take theirs from the table.
bool keeps_name(int id) {
  if (id == 174) return true;
  static const std::pair<int, int> ranges[] = {{836, 837}, {839, 843}, {845, 847}, {851, 853}, {862, 864},
                                               {867, 878}};
  for (auto [low, high] : ranges)
    if (id >= low && id <= high) return true;
  return false;
}

// ---- StartBatchDB ----

enum { taxa_edit = 100, taxa_spin = 101, chars_edit = 103, chars_spin = 104, trees_edit = 106, trees_spin = 107,
       scoped_edit = 109, scoped_spin = 110, use_names_box = 112 };

int read_int_item(Handle dialog, int id) {
  // Text that is no number gives 0. The clamp comes before the narrowing to int, so an overlong
  // entry cannot wrap round: "70000" gives 65535, which the caller then cuts to the field's own
  // limit.
  long long value = std::atoll(item_text(dialog, id, 80).c_str());
  return static_cast<int>(std::clamp(value, 0LL, 65535LL));
}

}  // namespace

// ---- Recording ----------------------------------------------------------------------

const char* batch_action_name_of(int id) {
  for (const NamedId& entry : action_names)
    if (id >= entry.first && id <= entry.last) return entry.name;
  return "Unnamed Action";
}

// Sets the pending name for a chosen menu item while recording; it stores nothing yet. The window
// is redrawn because the name has changed.
void menu_action_name(int id) {
  if (!recording_actions) return;
  if (keeps_name(id)) return;
  // These five ids stand for entries of the old files list, so the name is the file's: id 5002
  // gives entry 2, or the unnamed text when the list is shorter.
  if (id >= 5000 && id <= 5004) {
    const std::vector<OldFile>& files = old_files();
    size_t i = static_cast<size_t>(id - 5000);
    action_name = i < files.size() ? files[i].name : "Unnamed Action";
  } else {
    action_name = batch_action_name_of(id);
  }
  // Cut to the same length that names read from a batch file are cut to.
  action_name = action_name.substr(0, name_slot_chars);
  invalidate_window(main_window);
}

void batch_action_name_override(const std::string& name) { action_name = name.substr(0, name_slot_chars); }

// Accepts any number: negative ones, those from named_actions up and empty entries give the
// placeholder, so listings and saved files have a text for every action.
std::string recorded_action_name(int n) {
  if (n < 0 || n >= named_actions || n >= static_cast<int>(names.size()) || names[n].empty()) return unrecorded_name;
  return names[n];
}

// To be called before an action is recorded: it files the pending name under action_count but does
// not raise the counter. At max_actions it reports, ends the recording and returns 0; otherwise it
// returns 1.
int check_batch_room() {
  if (action_count >= max_actions) {
    beep_if_enabled();
    message_box("No further actions can be stored", "ERROR", BoxButtons::ok, BoxIcon::error);
    set_menus_normal();
    return 0;
  }
  // Actions from number 100 on are still recorded, but without a name of their own.
  if (action_count < named_actions) {
    // The vector is empty after clear_batch_actions, so its room is made sure of before the write.
    if (names.size() < static_cast<size_t>(named_actions)) names.resize(named_actions);
    names[action_count] = action_name;
  }
  return 1;
}

// Gives the working slot the choices of the last scoped action and points the scope globals at it.
// Nothing happens before the first scoped action, whose slot 0 keeps its starting sets, or when no
// slot is left.
void init_action_scope() {
  int working = scoped_action_count;
  if (working <= 0 || working >= static_cast<int>(slots.size())) return;
  ScopeSlot& slot = slots[working];
  const ScopeSlot& previous = slots[working - 1];
  // Copies one flag per taxon; the second half of the doubled taxa set is not touched.
  std::copy_n(previous.taxa.begin(), batch_max_taxa, slot.taxa.begin());
  std::copy_n(previous.chars.begin(), batch_max_chars, slot.chars.begin());
  std::copy_n(previous.trees.begin(), batch_max_trees, slot.trees.begin());
  point_scopes_at(working);
}

void select_action_scope(int slot) {
  // Actions beyond the slots (a damaged batch) run with no scope at all.
  if (slot < 0 || slot >= static_cast<int>(slots.size())) return;
  // Data larger than the batch maxima: the items beyond a set's room count
  // as not chosen, so the set grows with zeros before anyone reads it.
  ScopeSlot& set = slots[slot];
  // Grows a set but does not shrink it. Growing may move the vector's storage, which is why
  // point_scopes_at comes after the three calls.
  auto cover = [](std::vector<int>& v, int n) {
    if (n > static_cast<int>(v.size())) v.resize(static_cast<size_t>(n), 0);
  };
  // The same doubled room that empty_slot gives, now measured by the loaded data: 80 taxa need 160
  // flags even if the batch was made for 50.
  cover(set.taxa, 2 * ntax);
  cover(set.chars, nchar);
  cover(set.trees, std::max(ntrees, maxtrees));
  point_scopes_at(slot);
}

// Puts the batch maxima in place of the data set's dimensions, so that scopes can be chosen for
// data of another size. Until leave_batch_dimensions runs, ntax, nchar and ntrees do not describe
// the loaded data.
void enter_batch_dimensions() {
  if (saved.installed) return;
  // Everything is saved before the first global is overwritten, in the order of the members of
  // SavedDimensions.
  saved = {true, ntax, nchar, ntrees, node_slots, node_slots_less_one, taxon_names, char_names,
           scope_taxa, scope_chars, scope_trees};
  ntax = batch_max_taxa;
  nchar = batch_max_chars;
  ntrees = batch_max_trees;
  // With batch_max_taxa 50 this gives 99 node slots, and 98 for the count less one.
  node_slots = 2 * batch_max_taxa - 1;
  node_slots_less_one = node_slots - 1;
  // Without names in use the arrays are hidden, since item numbers may run up to the batch maxima
  // and past the names the data set has.
  if (!batch_use_names) {
    taxon_names = nullptr;
    char_names = nullptr;
  }
  point_scopes_at(scoped_action_count);
}

// Does nothing when no batch dimensions are installed, so callers need not check first. The scope
// pointers return to the data set's values too, away from the slots.
void leave_batch_dimensions() {
  if (!saved.installed) return;
  ntax = saved.ntax;
  nchar = saved.nchar;
  ntrees = saved.ntrees;
  node_slots = saved.node_slots;
  node_slots_less_one = saved.node_slots_less_one;
  taxon_names = saved.taxon_names;
  char_names = saved.char_names;
  scope_taxa = saved.scope_taxa;
  scope_chars = saved.scope_chars;
  scope_trees = saved.scope_trees;
  saved.installed = false;
}

// Starts a new batch or goes on with a defined one; a defined batch keeps its text, names, slots
// and counters.
void start_batch_recording() {
  const bool is_new = !batch_defined;
  if (is_new) {
    // The dialog lets this maximum go up to 10000, but slots are laid out for at most
    // scoped_slots_max, so 10000 becomes 300 here.
    batch_max_scoped = std::min(batch_max_scoped, scoped_slots_max);
    slots.assign(static_cast<size_t>(std::max(batch_max_scoped, 1)), empty_slot());
    // Slot 0 starts with no taxa, no characters and every tree.
    std::fill(slots[0].trees.begin(), slots[0].trees.end(), 1);
    rewind_action_text();
    std::strcpy(action_text, ";");
    scoped_action_count = 0;
    action_count = 0;
    names.assign(named_actions, "");
    action_name = "Unnamed Action";
  } else if (scoped_action_count > 0 && scoped_action_count < static_cast<int>(slots.size())) {
    // When recording is taken up again, the working slot starts from the choices of the last
    // scoped action.
    slots[scoped_action_count] = slots[scoped_action_count - 1];
  }
  max_scoped_actions = batch_max_scoped;
  // Must come after the slots are laid out, because it points the scope globals at the working
  // slot.
  enter_batch_dimensions();
  recording_actions = 1;
  batch_defined = 1;
  print_line("Storing menu actions:");
  scroll_display_to_end();
  tree_view_mode = 0;
  view_locked = 1;
}

// Ends the recording but keeps the batch, which stays defined and can be run, edited or taken up
// again.
void set_menus_normal() {
  if (recording_actions) leave_batch_dimensions();
  recording_actions = 0;
}

// The answer passed in counts only while warn_dialogs is off; otherwise the question's result
// replaces it. A caller that has already asked therefore switches the warnings off around the
// call.
void clear_batch_actions(int answer) {
  if (!batch_defined) {
    print_line("No menu actions stored");
    return;
  }
  if (warn_dialogs)
    answer = message_box("Sure you want to clear batch instructions?", "Warning", BoxButtons::yes_no,
                         BoxIcon::warning) == BoxAnswer::yes;
  if (!answer) return;
  // Kept for the message, as the counters are zeroed before it is written.
  int count = action_count;
  // Takes the scope pointers off the slots before the slots are freed.
  leave_batch_dimensions();
  slots.clear();
  names.clear();
  std::strcpy(action_text, ";");
  rewind_action_text();
  action_count = scoped_action_count = 0;
  out_printf("Cleared %i menu actions\n", count);
  scroll_display_to_end();
  recording_actions = 0;
  batch_defined = 0;
}

void execute_batch() {
  if (!batch_defined) {
    beep_if_enabled();
    message_box("No menu actions were stored", "ERROR", BoxButtons::ok, BoxIcon::error);
    return;
  }
  // A replay needs the real dimensions of the data, so a recording still going on is ended first.
  if (recording_actions) {
    leave_batch_dimensions();
    recording_actions = 0;
  }
  // The replay uses these counters and the scope pointers for its own progress; they are kept here
  // so that the batch can be run again or extended afterwards.
  int kept_count = action_count, kept_scoped = scoped_action_count;
  int* kept_scopes[3] = {scope_taxa, scope_chars, scope_trees};
  replaying_actions = 1;
  // Both counters start before the first action, whose number is 0.
  action_count = scoped_action_count = -1;
  // Runs from a copy, so a change to action_text during the replay does not alter the text being
  // run.
  std::string text = action_text;
  run_menu_action(text.c_str());
  action_count = kept_count;
  scoped_action_count = kept_scoped;
  scope_taxa = kept_scopes[0];
  scope_chars = kept_scopes[1];
  scope_trees = kept_scopes[2];
  menu_scope = 0;
  replaying_actions = 0;
}

void show_batch_actions() {
  if (!batch_defined) {
    print_line("No menu actions stored");
    return;
  }
  out_newline();
  out_printf("%i menu actions are stored:\n", action_count);
  out_newline();
  for (int i = 0; i < action_count; ++i) out_printf("   %i %s\n", i, recorded_action_name(i).c_str());
  out_newline();
  scroll_display_to_end();
}

// ---- BatchEditdb --------------------------------------------------------------------

namespace {

constexpr int execute_list = left_list_id, delete_list = right_list_id;

void write_labels(Handle dialog) {
  set_item_text(dialog, 107, std::to_string(list_count(dialog_item(dialog, execute_list))) + " Actions to execute");
  set_item_text(dialog, 108, std::to_string(list_count(dialog_item(dialog, delete_list))) + " Actions to delete");
}

// The action numbers left in the execute list, in their new order. Set on OK and read by
// edit_batch_actions once the dialog has closed.
std::vector<int> edited_order;

long long batch_edit_proc(Handle dialog, unsigned message, long long wparam, long long lparam) {
  Handle left = dialog_item(dialog, execute_list);
  if (message == msg_init_dialog) {
    // The action number travels with the entry as its data, so it still identifies the action
    // after moves and where names are equal.
    for (int i = 0; i < action_count; ++i) list_add(left, recorded_action_name(i), i);
    write_labels(dialog);
    show_move_arrows(dialog);
    layout_two_list_dialog(dialog, 0, 1);
    set_focus(dialog_item(dialog, id_ok));
    return 1;
  }
  if (message == msg_size) layout_two_list_dialog(dialog, 1, 1);
  if (message != msg_command) return 0;
  switch (wparam) {
    case to_right_button:
    case to_left_button: move_between_lists(dialog, wparam == to_right_button, action_count); break;
    case invert_button: invert_lists(dialog); break;
    case left_list_id:
    case right_list_id:
      // Other notices from the lists change nothing, so they leave without a recount.
      if (lparam != notify_double_click) return 0;
      exchange_selected_items(dialog);
      break;
    case move_up_button:
    case move_down_button: move_left_block(dialog, wparam == move_up_button); break;
    case id_ok:
      edited_order.clear();
      for (int i = 0; i < list_count(left); ++i) edited_order.push_back(static_cast<int>(list_data(left, i)));
      end_dialog(dialog, 1);
      return 0;
    case id_cancel: end_dialog(dialog, 0); return 0;
    default: return 0;
  }
  // Reached by the commands that may have moved entries between the lists or within them; the
  // counts are taken afresh from the lists.
  write_labels(dialog);
  return 0;
}

}  // namespace

// The dialog only yields an order of action numbers; cancelling it leaves the batch as it was.
// With actions 0, 1, 2 and the order 2, 0, the new batch holds old action 2 first, then old action
// 0, and drops 1.
void edit_batch_actions() {
  if (!batch_defined || action_count == 0) {
    beep_if_enabled();
    message_box("No actions stored in menu", "ERROR", BoxButtons::ok, BoxIcon::error);
    return;
  }
  if (dialog_box("BATCHEDITDB", main_window, batch_edit_proc) != 1) return;
  std::vector<RecordedAction> actions = parse_actions();
  std::vector<RecordedAction> kept;
  for (int n : edited_order)
    if (n >= 0 && n < static_cast<int>(actions.size())) kept.push_back(actions[n]);
  write_actions(kept, slots);
}

// ---- StartBatchDB ---------------------------------------------------------------------

long long start_batch_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    const int values[] = {batch_max_taxa, batch_max_chars, batch_max_trees, batch_max_scoped};
    const int edits[] = {taxa_edit, chars_edit, trees_edit, scoped_edit};
    const int spins[] = {taxa_spin, chars_spin, trees_spin, scoped_spin};
    // The same limits are applied again to the typed values on OK.
    const std::pair<int, int> ranges[] = {{4, 10000}, {1, 30000}, {1, 30000}, {1, 10000}};
    for (int i = 0; i < 4; ++i) {
      set_item_int(dialog, edits[i], values[i]);
      set_control_range(dialog_item(dialog, spins[i]), ranges[i].first, ranges[i].second);
      set_control_position(dialog_item(dialog, spins[i]), values[i]);
    }
    batch_use_names = 0;
    if (data_loaded()) {
      enable_item(dialog, use_names_box, true);
      // While batch dimensions are installed, ntax and nchar hold the batch maxima, so the data
      // set's own sizes come from saved.
      int taxa = saved.installed ? saved.ntax : ntax, chars = saved.installed ? saved.nchar : nchar;
      // Names are offered by default unless a defined batch is larger than the data: a batch for
      // 50 taxa over data with 40 leaves the box unchecked.
      if (!(batch_defined && (batch_max_taxa > taxa || batch_max_chars > chars))) {
        set_check(dialog, use_names_box, true);
        batch_use_names = 1;
      }
    } else {
      enable_item(dialog, use_names_box, false);
    }
    set_focus(dialog_item(dialog, id_ok));
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == use_names_box) {
    // The flag flips with each click instead of being read from the box, so it has to agree with
    // the box when the dialog opens.
    batch_use_names = !batch_use_names;
    return 0;
  }
  if (wparam == id_cancel) {
    end_dialog(dialog, 0);
    return 0;
  }
  if (wparam != id_ok) return 0;
  // Typed text is not bound by the spin ranges, hence the clamps: an entry of 2 taxa, or one that
  // is no number, becomes 4.
  int taxa = std::clamp(read_int_item(dialog, taxa_edit), 4, 10000);
  int chars = std::clamp(read_int_item(dialog, chars_edit), 1, 30000);
  int trees = std::clamp(read_int_item(dialog, trees_edit), 1, 30000);
  int scoped = std::clamp(read_int_item(dialog, scoped_edit), 1, 10000);
  int data_taxa = saved.installed ? saved.ntax : ntax, data_chars = saved.installed ? saved.nchar : nchar;
  if (batch_use_names && (taxa > data_taxa || chars > data_chars)) {
    // Names exist only for the data set's own taxa and characters.
    if (!warn_dialogs ||
        message_box("To use currently defined names, \nmaximum number of characters and taxa\nmust be the same as in "
                    "current data set\n\nThese maxima cannot be used for current values.\n\n      Reset maxima to "
                    "current values?\n",
                    "WARNING", BoxButtons::yes_no, BoxIcon::warning) == BoxAnswer::no) {
      // Larger maxima win over names when the user says no, or without asking when warnings are
      // off.
      batch_use_names = 0;
    } else {
      taxa = data_taxa;
      chars = data_chars;
    }
  }
  // The slots of a defined batch are sized for its maxima, which therefore cannot grow. With a
  // batch for 100 taxa, asking for 120 brings up the question, while 80 passes and the batch stays
  // at 100.
  if (batch_defined && (taxa > batch_max_taxa || chars > batch_max_chars || trees > batch_max_trees ||
                        scoped > batch_max_scoped)) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "Actions can only be added with previous parameters\n(%i taxa, %i characters, %i trees, or %i "
                  "actions with scopes)\n\n           Reset parameters to lower values ?",
                  batch_max_taxa, batch_max_chars, batch_max_trees, batch_max_scoped);
    // Refusing leaves the dialog open with the entries as typed.
    if (message_box(text, "WARNING", BoxButtons::yes_no, BoxIcon::warning) == BoxAnswer::no) return 0;
    taxa = batch_max_taxa;
    chars = batch_max_chars;
    trees = batch_max_trees;
    scoped = batch_max_scoped;
  }
  // Maxima are taken over for a new batch only; for a defined one they are fixed until it is
  // cleared.
  if (!batch_defined) {
    batch_max_taxa = taxa;
    batch_max_chars = chars;
    batch_max_trees = trees;
    batch_max_scoped = scoped;
  }
  start_batch_recording();
  end_dialog(dialog, 1);
  return 0;
}

// ---- Batch-menu files -------------------------------------------------------------------

namespace {

// Low byte first, as parse_batch_file reads it: 300 is written as the bytes 44 and 1. Values from
// 0 to 65535 survive the round trip.
void put16(std::string& out, int value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}

// Packs n flags into whole bytes, item i going to bit i % 8 of byte i / 8. Ten items take 2 bytes,
// and item 9 sets the value 2 in the second. Only a flag of exactly 1 is written as chosen; items
// past the end of the set count as 0.
void put_bits(std::string& out, const std::vector<int>& set, int n) {
  std::string bytes(static_cast<size_t>((n + 7) / 8), '\0');
  for (int i = 0; i < n && i < static_cast<int>(set.size()); ++i)
    if (set[i] == 1) bytes[i / 8] = static_cast<char>(bytes[i / 8] | (1 << (i % 8)));
  out += bytes;
}

// A parsed file held apart from the batch, so that a file failing its checks leaves the batch
// untouched. There is one entry in sets per scoped action and one in names for each of the first
// named_actions actions.
struct BatchFile {
  int max_taxa = 0, max_chars = 0, max_trees = 0, max_scoped = 0, count = 0, scoped = 0;
  std::string text;
  std::vector<std::string> names;
  std::vector<ScopeSlot> sets;
};

const char* const damaged_file = "Not a batch-menu file, or a damaged one:";

// Reads and checks the whole file; nothing of the batch changes here.
bool parse_batch_file(const std::string& bytes, BatchFile* file) {
  // The layout is six 16-bit words, the action text ended by byte 3, the names each ended by byte
  // 1, and three bit sets per scoped action. pos moves through it, and each read first checks that
  // enough bytes remain.
  size_t pos = 0;
  auto word = [&](int* value) {
    if (pos + 2 > bytes.size()) return false;
    *value = static_cast<unsigned char>(bytes[pos]) | (static_cast<unsigned char>(bytes[pos + 1]) << 8);
    pos += 2;
    return true;
  };
  if (!word(&file->max_taxa) || !word(&file->max_chars) || !word(&file->max_trees) || !word(&file->max_scoped) ||
      !word(&file->count) || !word(&file->scoped))
    return false;
  // The scoped count must stay below max_scoped because one slot is kept as the working slot: a
  // file with max_scoped 5 may hold at most 4 scoped actions.
  if (file->max_taxa < 1 || file->max_chars < 1 || file->max_trees < 1 || file->max_scoped < 1 ||
      file->max_scoped > scoped_slots_max || file->count > max_actions || file->scoped > file->count ||
      file->scoped >= file->max_scoped)
    return false;
  // The text, up to its byte 3.
  for (;;) {
    // The length is tested before each byte, the end mark included, so a text of 7999 bytes passes
    // and one of 8000 is refused.
    if (pos >= bytes.size() || file->text.size() > text_room) return false;
    char c = bytes[pos++];
    if (c == 3) break;
    // A zero byte would end action_text early, as it is handled as a C string, and the counters
    // would no longer agree with it.
    if (c == 0) return false;
    file->text += c;
  }
  int plain = 0, scoped = 0;
  for (char c : file->text) {
    if (c == 1) ++scoped;
    if (c == 2) ++plain;
  }
  // The counts in the header must agree with the control bytes, since slots are later assigned by
  // counting the bytes 1.
  if (scoped != file->scoped || scoped + plain != file->count) return false;
  if (file->count == 0 && file->text != ";") return false;
  // Text before the first control byte would belong to no action.
  if (file->count > 0 && file->text[0] != 1 && file->text[0] != 2) return false;
  // The names, each up to its byte 1.
  for (int i = 0; i < std::min(file->count, named_actions); ++i) {
    std::string name;
    for (;;) {
      if (pos >= bytes.size()) return false;
      char c = bytes[pos++];
      if (c == 1) break;
      name += c;
    }
    file->names.push_back(name.substr(0, name_slot_chars));
  }
  // The bit sets.
  auto bits = [&](std::vector<int>& set, int n, size_t room) {
    size_t length = static_cast<size_t>((n + 7) / 8);
    if (pos + length > bytes.size()) return false;
    // The room may exceed the bits in the file: a taxa set is stored with one bit per taxon, and
    // its second half starts as 0.
    set.assign(room, 0);
    for (int i = 0; i < n; ++i) set[i] = (static_cast<unsigned char>(bytes[pos + i / 8]) >> (i % 8)) & 1;
    pos += length;
    return true;
  };
  for (int k = 0; k < file->scoped; ++k) {
    ScopeSlot slot;
    if (!bits(slot.taxa, file->max_taxa, 2 * static_cast<size_t>(file->max_taxa)) ||
        !bits(slot.chars, file->max_chars, static_cast<size_t>(file->max_chars)) ||
        !bits(slot.trees, file->max_trees, static_cast<size_t>(file->max_trees)))
      return false;
    file->sets.push_back(std::move(slot));
  }
  // Bytes left over after the last set also mark the file as damaged.
  return pos == bytes.size();
}

void refuse_damaged_file(const std::string& name) {
  beep_if_enabled();
  message_box(std::string(damaged_file) + " " + name, "ERROR", BoxButtons::ok, BoxIcon::error);
}

// Anything but a complete read within batch_file_max counts as failure.
bool read_file_bytes(FILE* f, std::string* bytes) {
  return read_whole_file(f, batch_file_max, bytes) == WholeFileRead::whole;
}

}  // namespace

// Writes the layout that parse_batch_file reads, so the two must change together.
std::string batch_file_image() {
  std::string out;
  for (int value : {batch_max_taxa, batch_max_chars, batch_max_trees, batch_max_scoped, action_count,
                    scoped_action_count})
    put16(out, value);
  out += action_text;
  out += '\3';
  // Names are written for the first 100 actions, the same limit the reader uses; with another
  // limit it would take bit sets for names. An unnamed action gets the placeholder text, which
  // keeps the entries in step.
  for (int i = 0; i < std::min(action_count, named_actions); ++i) {
    out += recorded_action_name(i);
    out += '\1';
  }
  for (int k = 0; k < scoped_action_count && k < static_cast<int>(slots.size()); ++k) {
    put_bits(out, slots[k].taxa, batch_max_taxa);
    put_bits(out, slots[k].chars, batch_max_chars);
    put_bits(out, slots[k].trees, batch_max_trees);
  }
  return out;
}

// Adds the file's actions to a defined batch or starts a new one from them. It returns false, with
// the batch unchanged, when the file is damaged or the user refuses to replace the present
// actions.
bool read_batch_image(const std::string& bytes, const std::string& name) {
  BatchFile file;
  if (!parse_batch_file(bytes, &file)) {
    refuse_damaged_file(name);
    return false;
  }
  // start_batch_recording switches recording on, so the earlier state is noted here to be put back
  // below.
  const bool was_recording = recording_actions;
  if (batch_defined) {
    // Joining needs equal maxima, because the sets are sized by them, and room for both batches
    // plus a working slot. With batch_max_scoped 10 and 6 scoped actions present, a file with 3
    // fits and one with 4 does not.
    bool fits = file.max_taxa == batch_max_taxa && file.max_chars == batch_max_chars &&
                file.max_trees == batch_max_trees && file.scoped + scoped_action_count < batch_max_scoped &&
                file.count + action_count < max_actions &&
                std::strlen(action_text) + file.text.size() <= text_room;
    if (!fits) {
      if (message_box("To add instructions, parameters in file\nmust be identical to current parameters\n\nDiscard "
                      "current instructions and replace\nthem with instructions from file?\n",
                      "WARNING", BoxButtons::yes_no, BoxIcon::warning) == BoxAnswer::no)
        return false;
      unsigned char kept = warn_dialogs;
      // The user has just agreed to discard the batch; with warnings off, clear_batch_actions
      // takes the 1 passed to it and does not ask again.
      warn_dialogs = 0;
      clear_batch_actions(1);
      warn_dialogs = kept;
    }
  }
  if (!batch_defined) {
    batch_max_taxa = file.max_taxa;
    batch_max_chars = file.max_chars;
    batch_max_trees = file.max_trees;
    batch_max_scoped = file.max_scoped;
    start_batch_recording();
    // Reading a file must not leave the program recording if it was not before; the batch stays
    // defined.
    if (!was_recording) {
      leave_batch_dimensions();
      recording_actions = 0;
    }
  }
  // The file's actions go after the present ones.
  std::string text = action_count > 0 ? std::string(action_text) : std::string();
  // The ";" of an empty file is left out, so it does not end up behind the present actions.
  if (file.count > 0) text += file.text;
  if (text.empty()) text.assign(1, ';');
  std::memcpy(action_text, text.c_str(), text.size() + 1);
  // The old counts are the offsets for the file's names and slots, so they are taken before the
  // counters are raised. With 2 scoped actions present, the file's first set goes to slot 2.
  int first_action = action_count, first_slot = scoped_action_count;
  for (int i = 0; i < static_cast<int>(file.names.size()); ++i)
    if (first_action + i < named_actions) names[first_action + i] = file.names[i];
  for (int k = 0; k < file.scoped; ++k) slots[first_slot + k] = std::move(file.sets[k]);
  action_count += file.count;
  scoped_action_count += file.scoped;
  // The slot after the last scoped action becomes the new working slot and starts from that
  // action's sets.
  if (scoped_action_count > 0 && scoped_action_count < static_cast<int>(slots.size()))
    slots[scoped_action_count] = slots[scoped_action_count - 1];
  if (action_count > 0) seek_action_text_end();
  else rewind_action_text();
  // The slots just moved in brought their own storage, so the scope pointers are set anew for the
  // working slot.
  if (recording_actions) point_scopes_at(scoped_action_count);
  out_printf("Stored %i menu actions from %s\n", action_count, name.c_str());
  scroll_display_to_end();
  return true;
}

void save_batch_file() {
  if (!batch_defined) {
    beep_if_enabled();
    message_box("No menu actions stored", "ERROR", BoxButtons::ok, BoxIcon::error);
    return;
  }
  FileDialogRequest request;
  request.save = true;
  request.title = "Save Batch Instructions to...";
  request.filter = {"Batch menu files (*.bmn)", "*.bmn"};
  request.extension = "bmn";
  request.overwrite_prompt = request.path_must_exist = true;
  std::optional<std::string> name = file_dialog(request);
  // A cancelled dialog ends quietly, while an empty name is reported as an aborted save.
  if (!name) return;
  if (name->empty()) {
    message_box("Save batch menus aborted", "WARNING", BoxButtons::ok, BoxIcon::warning);
    return;
  }
  std::string image = batch_file_image();
  if (int error = 0; !write_whole_file(*name, image, &error)) {
    beep_if_enabled();
    message_box(open_failure_text("Could not write file " + *name, *name, error), "ERROR", BoxButtons::ok, BoxIcon::error);
  }
}

void read_batch_file(const std::string& given) {
  std::string name = given;
  // Without a given name the user is asked for one; cancelling the dialog changes nothing.
  if (name.empty()) {
    FileDialogRequest request;
    request.title = "Read Batch Instructions from ...";
    request.filter = {"Batch menu files (*.bmn)", "*.bmn"};
    request.must_exist = true;
    std::optional<std::string> chosen = file_dialog(request);
    if (!chosen || chosen->empty()) return;
    name = *chosen;
  }
  // Opened as binary, because the control bytes and bit sets must arrive unchanged.
  FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) {
    beep_if_enabled();
    message_box("Cannot open file " + name, "ERROR", BoxButtons::ok, BoxIcon::error);
    return;
  }
  std::string bytes;
  bool read = read_file_bytes(f, &bytes);
  std::fclose(f);
  // An incomplete read is handed on as an empty image, which fails the check of the header and is
  // refused as damaged.
  if (!read) bytes.clear();
  read_batch_image(bytes, name);
}

// The command form of reading and running a batch: the file name is the next word of the input,
// and nothing happens if there is none.
void run_batch_file() {
  if (read_word() == 0) return;
  std::string name = token;
  FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) err_printf("Cannot open file %s", name.c_str());
  std::string bytes;
  bool read = read_file_bytes(f, &bytes);
  std::fclose(f);
  if (!read) bytes.clear();
  // A damaged file is refused before the batch in memory is cleared.
  BatchFile checked;
  if (!parse_batch_file(bytes, &checked)) err_printf("%s %s", damaged_file, name.c_str());
  clear_batch_actions(1);
  if (!read_batch_image(bytes, name) || !batch_defined) return;
  // The batch runs inside a command: its text is read by the command loop
  // after this command, as an input level of its own, and the end mark
  // after it ends the replay.
  if (recording_actions) {
    leave_batch_dimensions();
    recording_actions = 0;
  }
  // This function returns before the batch has run, so the values go into pushed_replay for
  // batch_replay_ended and not into locals as in execute_batch. They are taken after the batch
  // dimensions are left, so the scope pointers are the data set's own.
  pushed_replay = {true, action_count, scoped_action_count, {scope_taxa, scope_chars, scope_trees}};
  replaying_actions = 1;
  action_count = scoped_action_count = -1;
  std::string body = action_text;
  // The mark follows the last action, so the replay state is put back only after the whole text
  // has been read.
  body += static_cast<char>(batch_end_mark);
  body += " ;; ";
  push_text_level("", body.c_str(), body.size());
  enter_text_level();
}

// Closes what run_batch_file began, with the same restoring steps that execute_batch does at its
// own end. Without a pushed replay it changes nothing, so an end mark met at another time has no
// effect here.
void batch_replay_ended() {
  if (!pushed_replay.active) return;
  action_count = pushed_replay.count;
  scoped_action_count = pushed_replay.scoped;
  scope_taxa = pushed_replay.scopes[0];
  scope_chars = pushed_replay.scopes[1];
  scope_trees = pushed_replay.scopes[2];
  menu_scope = 0;
  replaying_actions = 0;
  pushed_replay.active = false;
}
