// Menu actions on files chosen in the file dialogs: merging data files (and
// importing TPS files) into one, reading the tree tags of several tree
// files, and the warning before an unsaved data set is replaced.
#include <cstdio>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_tag_store.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "platform/platform.h"
#include "win/data_view_resets.h"
#include "win/dialog_registration.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

// Room of the command text for the chosen input files.
constexpr size_t merge_buffer = 2994;
constexpr size_t tag_buffer = 3000;

// The answer of a multiple-selection dialog as its words: the folder, then
// the file names (blanks inside names as "^"). One full name gives its
// folder and its name. False when a name could end the command text.
bool selection_words(const std::string& answer, std::vector<std::string>* words) {
  words->clear();
  std::string word;
  for (char c : answer) {
    if (c == 0) {
      words->push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words->push_back(word);
  if (words->size() == 1) {
    std::string full = words->front();
    size_t slash = full.find_last_of("/\\");
    words->clear();
    if (slash == std::string::npos) {
      words->push_back(".");
      words->push_back(full);
    } else {
      words->push_back(full.substr(0, slash == 0 ? 1 : slash));
      words->push_back(full.substr(slash + 1));
    }
  }
  for (std::string& w : *words) {
    if (!file_name_acceptable(w)) return false;
    mask_blanks(w);
  }
  return words->size() >= 2;
}

FileDialogRequest input_request(const char* title, std::vector<std::string> filter, const char* extension,
                                size_t buffer) {
  FileDialogRequest r;
  r.title = title;
  r.filter = std::move(filter);
  r.extension = extension;
  r.must_exist = true;
  r.multiple = true;
  r.buffer_size = buffer;
  return r;
}

// A path of the folder and a name as the file system takes it.
std::string joined_path(const std::string& folder, const std::string& name) {
  std::string f = folder, n = name;
  for (char& c : f)
    if (c == '^') c = ' ';
  for (char& c : n)
    if (c == '^') c = ' ';
  if (f.empty() || f.back() == '/' || f.back() == '\\') return f + n;
  return f + "/" + n;
}

}  // namespace

void merge_data_files(int tps) {
  FileDialogRequest out;
  out.save = true;
  out.title = "Write Data to...";
  out.filter = {"QOR files (*.qor)", "*.qor", "ALL files (*.*)", "*.*"};
  out.extension = "qor";
  out.overwrite_prompt = out.path_must_exist = true;
  std::optional<std::string> output = file_dialog(out);
  if (!output || output->empty() || !file_name_acceptable(*output)) return;
  mask_blanks(*output);
  std::string text = std::string("dmer ") + (tps ? "|" : " ") + *output + " =";
  FileDialogRequest in =
      tps ? input_request("Select Input Files (ctrl for multiple files)", {"TPS files (*.tps)", "*.tps", "ALL files (*.*)", "*.*"},
                          "tps", merge_buffer)
          : input_request("Select Input Files (ctrl for multiple files)",
                          {"QOR files (*.qor)", "*.qor", "Tree files (*.tre)", "*.tre", "Data files (*.dat)", "*.dat",
                           "ALL files", "*.*"},
                          "", merge_buffer);
  std::optional<std::string> inputs = file_dialog(in);
  std::vector<std::string> words;
  if (!inputs || !selection_words(*inputs, &words)) return;
  for (size_t i = 0; i < words.size(); ++i) text += (i ? " " : "") + words[i];
  text += ";";
  run_shell_action(text);
}

void merge_tag_files() {
  const int kept_merge = tag_add_mode;
  const unsigned char kept_silence = silent_flags;
  const int kept_present = tree_tags_present;
  struct Restore {
    int merge;
    unsigned char silence;
    ~Restore() {
      tag_add_mode = merge;
      silent_flags = silence;
    }
  } restore{kept_merge, kept_silence};
  tag_add_mode = 1;
  std::optional<std::string> chosen = file_dialog(input_request(
      "Select Files with tags (ctrl for multiple files)", {"QOR tree files (*.tre)", "*.tre", "ALL files (*.*)", "*.*"},
      "tre", tag_buffer));
  std::vector<std::string> words;
  if (!chosen || !selection_words(*chosen, &words)) return;
  // Every file is read by its full name: the current folder stays where it
  // was, so that no script of the chosen folder runs by accident.
  std::vector<std::string> files;
  for (size_t i = 1; i < words.size(); ++i) files.push_back(joined_path(words[0], words[i]));
  if (files.size() == 1) {
    FILE* probe = std::fopen(files[0].c_str(), "r");
    if (!probe) files.clear();
    else std::fclose(probe);
  }
  int with_tags = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string name = files[i];
    if (!file_name_acceptable(name)) continue;
    mask_blanks(name);
    const int trees_before = ntrees;
    if (tree_tags_present) tree_tags_present = 2;
    silent_flags = 7;
    run_shell_action("p " + name + "; ");
    const bool had_tags = tree_tags_present == 1;
    if (tree_tags_present == 2) tree_tags_present = 1;
    with_tags += had_tags;
    silent_flags = kept_silence;
    const std::string shown = words[i + 1];
    if (i == 0) out_printf("Read file %s (%i trees)", shown.c_str(), ntrees - trees_before);
    else out_printf("          %s (%i trees)", shown.c_str(), ntrees - trees_before);
    if (!had_tags) out_string(" - no tags contained");
    out_endline();
    ntrees = trees_before;
  }
  silent_flags = kept_silence;
  tag_add_mode = kept_merge;
  out_printf("Read %i files total (%i with tags)\n", static_cast<int>(files.size()), with_tags);
  if (kept_present && tree_tags_present && with_tags) out_string("New tags were concatenated with existing tags");
  out_endline();
  run_shell_action(";");
}

void warn_unsaved_data(const char* action) {
  if (!data_loaded() || !data_changed) return;
  std::string text = "\nYou have an unsaved data set!\n\nSave before ";
  text += action;
  text += "?";
  if (message_box(text, "WARNING", BoxButtons::yes_no, BoxIcon::warning) != BoxAnswer::no)
    run_menu_dialog("SaveDataDB", main_window);
}

bool run_file_dialog_action(const std::string& dialog) {
  if (dialog == "MergeFilesDB" || dialog == "ImportTpsDB") {
    merge_data_files(dialog == "ImportTpsDB");
    return true;
  }
  if (dialog == "MergeTagsDB") {
    merge_tag_files();
    return true;
  }
  if (dialog == "EditCharacterDB" || dialog == "EditTaxonDB") {
    if (dialog == "EditCharacterDB") edit_character_data();
    else edit_taxon_data();
    return true;
  }
  if (dialog == "CompareFilesDB") {
    compare_data_files();
    return true;
  }
  return false;
}
