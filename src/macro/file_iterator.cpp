// `forfiles`: runs a body once for each file whose name matches a pattern,
// the name being read in the body through the "$curfile" conversion;
// `killfiles` ends the listing (it deletes nothing).
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/nested_texts.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "macro/iterator_state.h"
#include "macro/macro_settings.h"

namespace {

// Windows-style wildcards: "*" any run of characters, "?" one character.
bool wildcard_match(const char* pattern, const char* name) {
  if (*pattern == 0) return *name == 0;
  if (*pattern == '*') {
    for (const char* rest = name;; ++rest) {
      if (wildcard_match(pattern + 1, rest)) return true;
      if (*rest == 0) return false;
    }
  }
  if (*name == 0) return false;
  if (*pattern != '?' && *pattern != *name) return false;
  return wildcard_match(pattern + 1, name + 1);
}

// Characters that would change the command text the name is put into: the
// macro sigils, and ";" and control characters, which would end or break
// the command.
bool name_is_reserved(const std::string& name) {
  for (unsigned char c : name)
    if (c == '"' || c == '#' || c == '$' || c == '\'' || c == ';' || c < 32) return true;
  return false;
}

std::vector<std::string> matching_file_names(const std::string& pattern, std::string& directory) {
  const size_t cut = pattern.find_last_of("\\/");
  directory = cut == std::string::npos ? std::string() : pattern.substr(0, cut);
  const std::string name_pattern = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator entries(directory.empty() ? std::filesystem::path(".") : std::filesystem::path(directory),
                                              error);
  if (error) return names;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name == "." || name == "..") continue;
    if (wildcard_match(name_pattern.c_str(), name.c_str())) names.push_back(name);
  }
  // The directory's own order depends on the file system: sorted, the
  // files come in the same order on every machine.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

void cmd_forfiles() {
  check_macro_command("forfiles");
  read_word();
  const std::string pattern = token;
  IteratorScope scope(0, "forfiles");
  const char* body = copy_iterator_body({"stop", {"loop", "forfiles"}, "expecting \"stop\"", false});
  swap_state.endswap_flag = 0;
  if (macro_reports) {
    out_string("Start checking files...");
    out_endline();
  }
  std::string directory;
  const std::vector<std::string> names = matching_file_names(pattern, directory);
  const FileIterState kept = file_iter_state;
  const unsigned char kept_from_gui = from_gui;
  struct StateEnd {
    FileIterState state;
    unsigned char from_gui_value;
    ~StateEnd() {
      file_iter_state = state;
      from_gui = from_gui_value;
      progress_end();
    }
  } state_end{kept, kept_from_gui};
  file_iter_state.running = 1;
  file_iter_state.killed = 0;
  int found = 0;
  bool warned = false;
  for (const std::string& name : names) {
    if (name_is_reserved(name)) {
      if (!warned) {
        warned = true;
        warn_user("File names with # ' \" or $ will be skipped (they're reserved sigils)");
      }
      continue;
    }
    ++found;
    std::string path = directory.empty() ? name : directory + "/" + name;
    std::error_code error;
    file_iter_state.cur_is_dir = std::filesystem::is_directory(path, error) ? 1 : 0;
    std::replace(path.begin(), path.end(), ' ', '^');
    file_iter_state.current_name = path;
    run_search_commands(body);
    if (file_iter_state.killed || stop_requested()) break;
  }
  if (macro_reports) {
    out_printf("Finished checking files (%i found).", found);
    out_newline();
  } else {
    out_endline();
  }
}

void cmd_killfiles() {
  check_macro_command("killfiles");
  file_iter_state.killed = 1;
}
