// The state file "qorfiles.dir" keeps the interface between runs (tools,
// switches, display and memory sizes, decimals, mapping colours, old files),
// and the old-files list of the File menu. The file is read with bounds on
// every field and refused whole when damaged; it is written to a temporary
// file that replaces the old one only once complete.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/arena.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "interp/tables.h"
#include "interp/timers.h"
#include "interp/written_files.h"
#include "platform/platform.h"
#include "trees/tree_routines.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

constexpr size_t old_files_max = 5;
constexpr size_t old_name_max = 259;
constexpr size_t command_name_max = 80;
constexpr size_t state_file_max = 16384;
constexpr int old_file_first_id = 5000;
// Old files take ids 5000 to 5004, so the separator has the first id after them; raising
// old_files_max means moving it.
constexpr int old_file_separator_id = 5005;
constexpr int old_file_bitmap = 377;

std::vector<OldFile> old_list;

// Low byte first, as word16 reads it: flags of 0x0403 go out as 03 04.
void put16(std::string& out, unsigned value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}

void put32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// A bounded reader over the file's bytes: every read past the end fails.
struct Reader {
  const std::string& bytes;
  size_t pos = 0;
  // Once set it stays set, and failed reads give 0. A caller can therefore read a run of fields
  // and test once, but must test before trusting a 0.
  bool failed = false;
  int byte() {
    if (pos >= bytes.size()) {
      failed = true;
      return 0;
    }
    return static_cast<unsigned char>(bytes[pos++]);
  }
  uint32_t word16() {
    // The low byte is read in a statement of its own because C++ does not fix which operand of |
    // is evaluated first.
    uint32_t lo = byte();
    return lo | (static_cast<uint32_t>(byte()) << 8);
  }
  uint32_t word32() {
    uint32_t value = 0;
    // Widened before the shift: a byte of 0x80 or more moved up 24 places would not fit a signed
    // int.
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(byte()) << (8 * i);
    return value;
  }
  bool at_end() const { return pos >= bytes.size(); }
};

// A fixed set, unlike std::isspace, so the locale cannot change where a word of the file ends.
bool is_white(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// What the file holds, taken in only when all of it is sound.
struct StateImage {
  std::string command_name;
  int store_new = 1;
  int tools = 0;
  std::array<int, tool_count> ids{};
  std::array<int, tool_count> on{};
  unsigned flags = 0;
  uint32_t display_kb = 0;
  int decimals = 0;
  uint32_t memory_mb = 0;
  std::array<std::array<unsigned char, 3>, 10> colours{};
  std::vector<OldFile> files;
};

enum class ParseResult { ok, other_version, corrupt };

// Reads the fields in the order state_file_image writes them; a change to one needs the same
// change in the other. It fills only the caller's image and version and touches no setting, so a
// refusal halfway leaves the interface as it was.
ParseResult parse_image(const std::string& bytes, StateImage* image, std::string* version) {
  Reader in{bytes};
  // The version word and the blank after it.
  while (!in.at_end() && !is_white(static_cast<unsigned char>(bytes[in.pos])) && version->size() < 64)
    *version += static_cast<char>(in.byte());
  if (in.at_end() || !is_white(in.byte())) return ParseResult::corrupt;
  // Tested before any other field is read, so a file with another version word is reported as such
  // even if the rest of its layout differs.
  if (*version != program_version) return ParseResult::other_version;
  // The command name, its blank and the NUL.
  std::string name;
  for (;;) {
    int c = in.byte();
    // The failed test must come before the NUL test, since a read past the end also gives 0. The
    // size limit leaves room for 80 characters and the closing blank.
    if (in.failed || name.size() > command_name_max + 1) return ParseResult::corrupt;
    if (c == 0) break;
    name += static_cast<char>(c);
  }
  if (name.empty() || name.back() != ' ') return ParseResult::corrupt;
  name.pop_back();
  image->command_name = name;
  image->store_new = in.byte();
  image->tools = in.byte();
  if (image->store_new > 1 || image->tools > 1) return ParseResult::corrupt;
  if (image->tools) {
    std::array<bool, tool_count> seen{};
    for (int i = tool_count - 1; i >= 0; --i) {
      int id = in.byte();
      int on = in.byte();
      // The range test comes first because id indexes seen. With 44 slots and no repeats, an
      // accepted table names each id from 0 to 43 exactly once.
      if (id >= tool_count || on > 1 || seen[id]) return ParseResult::corrupt;
      seen[id] = true;
      image->ids[i] = first_tool_id + id;
      image->on[i] = on;
    }
  }
  image->flags = in.word16();
  image->display_kb = in.word32();
  image->decimals = in.byte();
  image->memory_mb = in.word32();
  for (int colour = 9; colour >= 0; --colour)
    for (int part = 2; part >= 0; --part) image->colours[colour][part] = static_cast<unsigned char>(in.byte());
  // One test covers all the fixed fields above; the zeros of a file cut short would otherwise pass
  // the range checks that follow.
  if (in.failed) return ParseResult::corrupt;
  // Flags use bits 0 to 10, so 0x800 and above is refused. A new flag needs this limit raised
  // along with the code that writes and applies it.
  if (image->flags >= (1u << 11) || image->decimals > float_precision_max || image->display_kb > display_max_kb)
    return ParseResult::corrupt;
  if (in.byte() != ' ' || in.byte() != ' ') return ParseResult::corrupt;
  // Where the end blank must lie beyond: the separator, then each kind byte.
  size_t last_field_end = in.pos;
  // The old files: a name up to white space, the white space, the kind byte.
  for (;;) {
    while (!in.at_end() && is_white(static_cast<unsigned char>(bytes[in.pos]))) in.byte();
    if (in.at_end()) break;
    if (image->files.size() == old_files_max) return ParseResult::corrupt;
    OldFile file;
    while (!in.at_end() && !is_white(static_cast<unsigned char>(bytes[in.pos]))) {
      if (file.name.size() == old_name_max) return ParseResult::corrupt;
      char c = static_cast<char>(in.byte());
      // Undoes mask_blanks: a stored "my^data.tnt" becomes "my data.tnt".
      file.name += c == '^' ? ' ' : c;
    }
    in.byte();  // the blank after the name
    file.kind = in.byte();
    // A file cut right after a name's blank yields kind 0 with failed set, so the value alone
    // would not show the damage.
    if (in.failed || file.kind > 2) return ParseResult::corrupt;
    last_field_end = in.pos;
    image->files.push_back(file);
  }
  // The file ends with one blank after the last kind byte (or after the
  // separator when there are no old files): a file cut there is refused.
  if (bytes.size() <= last_field_end || bytes.back() != ' ') return ParseResult::corrupt;
  return ParseResult::ok;
}

// Checks nothing itself and expects an image that parse_image has accepted. When the image has no
// tool table, the tool arrays keep what they held.
void apply_image(const StateImage& image) {
  tree_view_command_name = image.command_name;
  store_new_files = image.store_new;
  tools_shown = image.tools;
  if (image.tools) {
    for (int i = 0; i < tool_count; ++i) {
      tool_ids[i] = image.ids[i];
      tool_names[i] = tool_description(image.ids[i]);
      tool_on[i] = image.on[i];
    }
  }
  unsigned f = image.flags;
  auto bit = [f](int n) { return static_cast<unsigned char>((f >> n) & 1); };
  auto_shift = bit(0);
  // One stored bit sets both switches; state_file_image takes it from action_watch_on.
  watch_on = action_watch_on = bit(1);
  // Progress reports are on after every start, whatever the file holds.
  report_on = 1;
  warn_dialogs = bit(3);
  colour_mapping = bit(4);
  naked = bit(5);
  optional_tables = bit(6);
  select_table_printers(optional_tables);
  taxname_on = bit(7);
  show_char_names = bit(8);
  preview_trees = bit(9);
  command_window_wanted = bit(10);
  // A size of 0 or one equal to the present size leaves the buffer alone.
  if (image.display_kb > 0 && static_cast<int>(image.display_kb) != display_size_kb())
    resize_display_buffer(image.display_kb, 0);
  float_precision = image.decimals;
  make_float_format(float_precision);
  long long current_mb = 0;
  arena_size_mb(&current_mb);
  // The arena is resized through the interpreter's own mxram command, and only for a size that is
  // set and differs. silent_flags is changed just for that command and then restored.
  if (image.memory_mb > 0 && image.memory_mb != current_mb) {
    unsigned char kept = silent_flags;
    silent_flags = 7;
    DOQOR("mxram %i;", static_cast<int>(image.memory_mb));
    silent_flags = kept;
  }
  mapping_colours = image.colours;
  old_list = image.files;
}

}  // namespace

std::string state_file_path() { return system_directory() + "/qorfiles.dir"; }

// The byte-for-byte counterpart of parse_image. tool_ids must already hold distinct ids from
// first_tool_id up, as each is stored as its offset in one byte: 836 becomes 0 and 879 becomes 43.
// Anything else makes the next load refuse the file.
std::string state_file_image() {
  std::string out = std::string(program_version) + " ";
  out += tree_view_command_name.substr(0, command_name_max);
  out += ' ';
  out += '\0';
  out += static_cast<char>(store_new_files ? 1 : 0);
  out += static_cast<char>(tools_shown ? 1 : 0);
  if (tools_shown) {
    for (int i = tool_count - 1; i >= 0; --i) {
      out += static_cast<char>(tool_ids[i] - first_tool_id);
      out += static_cast<char>(tool_on[i] ? 1 : 0);
    }
  }
  unsigned flags = 0;
  flags |= (auto_shift ? 1u : 0u) << 0;
  flags |= (action_watch_on ? 1u : 0u) << 1;
  // Written to keep the bit positions, though apply_image does not read it back.
  flags |= (report_on ? 1u : 0u) << 2;
  flags |= (warn_dialogs ? 1u : 0u) << 3;
  flags |= (colour_mapping ? 1u : 0u) << 4;
  flags |= (naked ? 1u : 0u) << 5;
  flags |= (optional_tables ? 1u : 0u) << 6;
  flags |= (taxname_on ? 1u : 0u) << 7;
  flags |= (show_char_names ? 1u : 0u) << 8;
  flags |= (preview_trees ? 1u : 0u) << 9;
  flags |= (command_window_wanted ? 1u : 0u) << 10;
  put16(out, flags);
  put32(out, static_cast<uint32_t>(display_size_kb()));
  out += static_cast<char>(float_precision);
  long long mb = 0;
  arena_size_mb(&mb);
  put32(out, static_cast<uint32_t>(mb));
  for (int colour = 9; colour >= 0; --colour)
    for (int part = 2; part >= 0; --part) out += static_cast<char>(mapping_colours[colour][part]);
  out += "  ";
  for (const OldFile& file : old_list) {
    std::string name = file.name;
    mask_blanks(name);
    out += name;
    out += ' ';
    out += static_cast<char>(file.kind);
  }
  // With no old files the tail is thus three blanks: two of separator and this one, without which
  // parse_image calls the file corrupt.
  out += ' ';
  return out;
}

// Applies the image only on ok. For another version, "no" asks the program to quit, while "yes"
// goes on with the settings already in place; both return false.
bool read_state_image(const std::string& bytes) {
  StateImage image;
  std::string version;
  ParseResult result = parse_image(bytes, &image, &version);
  if (result == ParseResult::other_version) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "The state file was written by version %.64s of QOR; this is version %s.\n"
                  "Running a different version re-sets the program's defaults.\n\nContinue?",
                  version.c_str(), program_version);
    if (message_box(text, "Warning", BoxButtons::yes_no, BoxIcon::warning) == BoxAnswer::no) quit_requested = 1;
    return false;
  }
  if (result == ParseResult::corrupt) {
    message_box(corrupt_state_message, "Warning", BoxButtons::ok, BoxIcon::warning);
    return false;
  }
  apply_image(image);
  return true;
}

// False means only that a quit is requested. A missing or refused file still gives true, with the
// old-files list left empty.
bool load_state_file() {
  old_list.clear();
  std::string path = state_file_path();
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::string bytes;
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && bytes.size() <= state_file_max) bytes.append(chunk, n);
    std::fclose(f);
    // The loop stops soon after the limit is passed, so an oversized file is never read whole: at
    // most 20480 bytes are held. Exactly 16384 bytes still go to the parser.
    if (bytes.size() > state_file_max) message_box(corrupt_state_message, "Warning", BoxButtons::ok, BoxIcon::warning);
    else read_state_image(bytes);
    if (quit_requested) return false;
  }
  mark_old_files();
  if (main_window) draw_menu_bar(main_window);
  return true;
}

bool save_state_file() {
  std::string path = state_file_path();
  std::error_code error;
  // The error is not looked at here: if the directory cannot be made, opening the temporary file
  // fails and gives the reason.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  std::string temporary = path + ".tmp";
  int reason = 0;
  FILE* f = std::fopen(temporary.c_str(), "wb");
  bool written = f != nullptr;
  if (!f) reason = errno;
  if (f) {
    std::string image = state_file_image();
    std::fwrite(image.data(), 1, image.size(), f);
    written = close_checked(f, &reason);
  }
  // The temporary file lies in the same directory, so the rename stays within one file system. It
  // runs only after a successful close, so a partial image does not replace the old file.
  if (written && std::rename(temporary.c_str(), path.c_str()) != 0) {
    reason = errno;
    written = false;
  }
  if (!written) {
    std::remove(temporary.c_str());
    // The state before stays; the user learns why this one was not saved.
    message_box(write_failure_text(path, reason), "ERROR", BoxButtons::ok, BoxIcon::error);
  }
  return written;
}

// ---- Old files ----------------------------------------------------------------

const std::vector<OldFile>& old_files() { return old_list; }

void clear_old_files() { old_list.clear(); }

// Compares without regard to case. The equal sizes make the shared index valid, and the unsigned
// char casts keep bytes above 127 within what std::tolower accepts.
static bool same_old_name(const OldFile& entry, const std::string& name) {
  if (entry.name.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(entry.name[i])) != std::tolower(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}

// Moves a known name to the front instead of listing it twice; a new sixth name pushes out the
// last. kind must be 0 to 2, because parse_image refuses the whole file for any other value.
void add_old_file_entry(const std::string& name, int kind) {
  if (!store_new_files) return;
  size_t p = old_list.size();
  for (size_t i = old_list.size(); i-- > 0;)
    if (same_old_name(old_list[i], name)) {
      p = i;
      break;
    }
  if (p < old_list.size()) old_list.erase(old_list.begin() + static_cast<long>(p));
  old_list.insert(old_list.begin(), {name.substr(0, old_name_max), kind});
  if (old_list.size() > old_files_max) old_list.pop_back();
  if (main_menu) {
    remove_old_files();
    insert_old_files();
  }
  // kept_kind overrides the kind given, for this one entry. It has to be set before
  // mark_old_files, which draws the check mark from the kind.
  if (kept_kind) old_list[0].kind = kept_kind;
  kept_kind = 0;
  mark_old_files();
  if (main_window) draw_menu_bar(main_window);
}

void remove_old_files() {
  if (!main_menu) return;
  // Goes through all five ids, not the list's size, because add_old_file_entry has already changed
  // the list when it calls this.
  for (int i = 0; i < static_cast<int>(old_files_max); ++i) delete_menu_item(main_menu, old_file_first_id + i);
  delete_menu_item(main_menu, old_file_separator_id);
}

// Each item goes in before item 102, so the files keep the list's order and the separator comes
// last. The first entry "a&b.tnt" gets id 5000 and the text "&1 a&&b.tnt".
void insert_old_files() {
  if (!main_menu) return;
  for (size_t i = 0; i < old_list.size(); ++i) {
    MenuItem item;
    item.id = old_file_first_id + static_cast<int>(i);
    item.text = "&";
    item.text += std::to_string(i + 1);
    item.text += ' ';
    // An "&" of the name is shown as itself, not taken for the item's key.
    for (char c : old_list[i].name) item.text += c == '&' ? std::string("&&") : std::string(1, c);
    insert_menu_item_before(main_menu, 102, item);
  }
  if (!old_list.empty()) {
    MenuItem separator;
    separator.id = old_file_separator_id;
    separator.separator = true;
    insert_menu_item_before(main_menu, 102, separator);
  }
}

// Needs the items in the menu under ids that match list positions, so it runs after
// insert_old_files. Any kind but 0 shows as checked.
void mark_old_files() {
  if (!main_menu) return;
  for (size_t i = 0; i < old_list.size(); ++i) {
    int id = old_file_first_id + static_cast<int>(i);
    set_menu_item_bitmaps(main_menu, id, old_file_bitmap);
    check_menu_item(main_menu, id, old_list[i].kind != 0);
  }
}
