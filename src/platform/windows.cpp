/*
 * Holds windows, dialogs and controls as records in one ordered map, looked up by handle, and
 * carries messages from one queue to the window procedures. A change that shows on the screen is
 * written to the record before the back-end is told of it. Dialogs are built from registered
 * templates; a modal one runs its own loop over the same queue until end_dialog marks its record.
 * Questions to the user take a queued answer first and go to the back-end when none is queued. The
 * state is global and has no locks, so calls belong on one thread.
 */
#include "platform/windows.h"

#include "platform/svg_text.h"
#include "platform/window_backend.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>

// POSIX leaves this declaration to the program. spawn_and_wait passes it on, so that a started
// program inherits the environment.
extern char** environ;

namespace {

// A row of a list. The data is the caller's own number: it is kept and handed back, not read here.
struct ListItem {
  std::string text;
  long long data = 0;
  bool selected = false;
};

// Windows, dialogs and controls share this record, so a given one leaves many fields at their
// defaults. The map owns it through a unique_ptr: a pointer from find stays good while other
// windows come and go, but dies with destroy_window. After a call that may run a procedure, look
// the handle up again.
struct WindowRecord {
  std::string class_name;
  std::string text;
  WindowProc proc;
  Handle parent = 0;
  int id = 0;
  ControlKind kind = ControlKind::none;
  ShowState show = ShowState::hidden;
  bool enabled = true;
  bool checked = false;
  Rect rect;
  std::vector<ListItem> items;
  int low = 0, high = 100, position = 0, step = 1;
  std::vector<SpinAcceleration> accelerations;
  int image = 0;
  std::string picture;
  std::vector<StatusPart> status_parts;
  // Byte offsets into the text, stored as given. dialog_box passes an end of -1 to select the text
  // as a whole.
  int selection_start = 0, selection_end = 0;
  Handle menu = 0;
  // An ended dialog keeps its record, so that dialog_box can still read the result before it
  // destroys the window.
  bool is_dialog = false, ended = false;
  long long result = 0;
  // Counts the requests since the last msg_paint, for the whole window and for parts alike;
  // send_message sets it back to 0.
  int invalidated = 0;
  // Parts asked since the last paint; whole: the whole was asked too.
  std::vector<Rect> parts;
  bool whole_invalidated = false;
  int menu_draws = 0;
  int vertical_scroll = 0, horizontal_scroll = 0;
  int vertical_page = 100, horizontal_page = 100;
  DeviceContext dc;
  bool own_font = false;  // the dc's font is the control's (set_control_font)
  // Opens at this point of its owner's client area (has_anchor).
  bool has_anchor = false;
  int anchor_x = 0, anchor_y = 0;
  Handle typing_target = 0;  // the edit that takes the characters typed here
};

struct MenuRecord {
  std::vector<MenuItem> items;
};

// Handles grow with each creation, so walking this map visits windows from oldest to newest.
// find_class_window, dialog_item and updown_buddy rely on that order.
std::map<Handle, std::unique_ptr<WindowRecord>> windows;
std::map<Handle, MenuRecord> menus;
// Windows and menus draw on the same counter, so a window and a menu do not share a number.
// Counting starts at 1, which leaves 0 to mean none.
Handle last_handle = 0;
std::deque<QueuedMessage> queue;
std::map<std::string, DialogTemplate> templates;
std::deque<std::pair<std::string, std::function<void(Handle)>>> dialog_scripts;
std::vector<std::string> dialogs_opened;
// An empty optional in an answer queue is a cancelled dialog; an empty queue means that the
// back-end is asked. The print and font answers work the same way.
std::deque<std::optional<std::string>> file_answers;
std::vector<FileDialogRequest> file_requests;
std::vector<std::string> fonts = {"Tred", "Terminal", "System"};
std::function<int(const std::vector<std::string>&)> spawn_hook;
std::string system_dir_override;
std::deque<std::optional<int>> print_answers;
std::deque<std::optional<FontChoice>> font_answers;
std::vector<PrintedDocument> printed;
Handle focused = 0;
// Getters that return a reference need something lasting to refer to when the window does not
// exist.
const std::string empty_text;

// Null for 0 and for a destroyed window. Nearly everything below leans on this to turn calls with
// a stale handle into harmless defaults.
WindowRecord* find(Handle window) {
  auto it = windows.find(window);
  return it == windows.end() ? nullptr : it->second.get();
}

WindowRecord* item_record(Handle dialog, int id) { return find(dialog_item(dialog, id)); }

MenuRecord* find_menu(Handle menu) {
  auto it = menus.find(menu);
  return it == menus.end() ? nullptr : &it->second;
}

// The first pass skips separators, so a separator that shares an id with a real item does not hide
// it; the second finds a separator when nothing else has the id. The pointer lasts until items are
// added to or removed from the menu.
MenuItem* menu_item(Handle menu, int id) {
  MenuRecord* record = find_menu(menu);
  if (!record) return nullptr;
  for (MenuItem& item : record->items)
    if (item.id == id && !item.separator) return &item;
  for (MenuItem& item : record->items)
    if (item.id == id) return &item;
  return nullptr;
}

// Index in the item vector of the bar's item at a position, or -1.
int bar_index(const MenuRecord& record, int position) {
  // Only items with parent 0 count, since popup items lie in the same vector. With parents 0, 5, 0
  // and position 1, the first item takes count 0, the second is passed over and the third takes
  // count 1, so the index is 2.
  int seen = 0;
  for (size_t i = 0; i < record.items.size(); ++i) {
    if (record.items[i].parent != 0) continue;
    if (seen++ == position) return static_cast<int>(i);
  }
  return -1;
}


// The back-end shows the state: each change is told to it.
void changed(Handle window) { window_backend().window_changed(window); }
void menu_changed(Handle menu) { window_backend().menu_changed(menu); }

// A class name is looked up when the message is taken, not when it is posted, so the window may be
// created in between. Without a match the window stays 0 and dispatching does nothing.
void resolve_class(QueuedMessage* message) {
  if (message->class_name.empty()) return;
  if (const Handle handle = find_class_window(message->class_name)) message->window = handle;
}

}  // namespace

// ---- Windows and the message queue -----------------------------------------

Handle create_window(const std::string& class_name, const std::string& title, WindowProc proc, Handle parent,
                     int id, Rect rect) {
  auto record = std::make_unique<WindowRecord>();
  record->class_name = class_name;
  record->text = title;
  record->proc = std::move(proc);
  record->parent = parent;
  record->id = id;
  record->rect = rect;
  // A child shows at once; a window without a parent stays hidden until show_window.
  if (parent) record->show = ShowState::shown;
  Handle handle = ++last_handle;
  // The record is in the map and the back-end knows the window before msg_create goes out, so the
  // procedure can already use its handle. Since the procedure may also destroy the window there,
  // the returned handle can be stale.
  windows[handle] = std::move(record);
  window_backend().window_created(handle);
  send_message(handle, msg_create);
  return handle;
}

void destroy_window(Handle window) {
  if (!find(window)) return;
  // The handles are gathered first because each recursive call erases from the map, which would
  // break a loop still walking it.
  std::vector<Handle> children;
  for (auto& [handle, record] : windows)
    if (record->parent == window) children.push_back(handle);
  for (Handle child : children) destroy_window(child);
  // The children are gone by now, but the window's own record still exists, so the procedure can
  // read its state a last time.
  send_message(window, msg_destroy);
  if (focused == window) focused = 0;
  windows.erase(window);
  window_backend().window_destroyed(window);
  // Done last, so that messages posted to the window during msg_destroy go as well. Messages
  // posted by class name carry window 0 and stay queued for another window of that class.
  std::erase_if(queue, [window](const QueuedMessage& m) { return m.window == window; });
}

bool window_exists(Handle window) { return find(window) != nullptr; }
Handle window_parent(Handle window) { return find(window) ? find(window)->parent : 0; }
int window_id(Handle window) { return find(window) ? find(window)->id : 0; }
const std::string& window_class(Handle window) { return find(window) ? find(window)->class_name : empty_text; }

// With several windows of a class, the oldest one is found.
Handle find_class_window(const std::string& class_name) {
  for (const auto& [handle, record] : windows)
    if (record->class_name == class_name) return handle;
  return 0;
}

// Runs the procedure at once, past the queue, and returns its result. Controls made by
// create_control have no procedure, so sending to them gives 0.
long long send_message(Handle window, unsigned message, long long wparam, long long lparam) {
  WindowRecord* record = find(window);
  if (!record || !record->proc) return 0;
  // A copy: the procedure may destroy its own window.
  WindowProc proc = record->proc;
  if (message != msg_paint) return proc(window, message, wparam, lparam);
  // Cleared before the procedure runs, not after: what it invalidates while painting then counts
  // towards the next paint.
  record->invalidated = 0;
  record->parts.clear();
  record->whole_invalidated = false;
  const long long result = proc(window, message, wparam, lparam);
  // What was drawn is shown.
  if (window_exists(window)) window_backend().window_invalidated(window);
  return result;
}

// The window is not checked here. If it is gone when the message is dispatched, send_message drops
// it.
void post_message(Handle window, unsigned message, long long wparam, long long lparam) {
  queue.push_back({window, message, wparam, lparam, {}});
}

void post_mouse_move(Handle window, int x, int y, long long held) {
  // The x goes into the low 16 bits and the y into the next 16, and a negative coordinate keeps
  // its low 16 bits. For x = -1 and y = 2 this gives 0xffff | 0x20000 = 0x2ffff.
  const long long point = static_cast<long long>(x & 0xffff) | static_cast<long long>(y & 0xffff) << 16;
  // The window's last queued message, if it is a move, is brought up to date.
  for (auto it = queue.rbegin(); it != queue.rend(); ++it) {
    if (it->window != window) continue;
    // Searching stops at the first other message for the window, so a move is not merged across a
    // click. With move, button, move, the second move gets an entry of its own and the button
    // still sees the earlier position.
    if (it->message != msg_mouse_move) break;
    it->wparam = held;
    it->lparam = point;
    return;
  }
  post_message(window, msg_mouse_move, held, point);
}

// The exit code travels as wparam, which run_message_loop returns.
void post_quit_message(int exit_code) { queue.push_back({0, msg_quit, exit_code, 0, {}}); }

void post_class_message(const std::string& class_name, unsigned message, long long wparam, long long lparam) {
  queue.push_back({0, message, wparam, lparam, class_name});
}

bool get_message(QueuedMessage* message) {
  // The back-end may report input without having queued a message, so the queue is tested again
  // after each wait.
  while (queue.empty() && window_backend().wait_for_messages()) {
  }
  // No input can come any more. A made-up quit with code -1 ends the caller's loop instead of
  // leaving it to spin.
  if (queue.empty()) {
    *message = {0, msg_quit, -1, 0, {}};
    return false;
  }
  *message = queue.front();
  queue.pop_front();
  resolve_class(message);
  return message->message != msg_quit;
}

bool take_window_message(Handle window, QueuedMessage* message) {
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    // The class is resolved on a copy. A message that is passed over stays in the queue with its
    // class name open, to be resolved again when it is taken.
    QueuedMessage candidate = *it;
    resolve_class(&candidate);
    // A quit is left where it is for the main loop. Messages of other windows keep their places
    // and their order.
    if (candidate.window != window || candidate.message == msg_quit) continue;
    queue.erase(it);
    *message = candidate;
    return true;
  }
  return false;
}

// Other windows' messages stay queued while this waits. It gives up when the window no longer
// exists or no more input can come.
bool wait_window_message(Handle window, QueuedMessage* message) {
  while (!take_window_message(window, message))
    if (!window_exists(window) || !window_backend().wait_for_messages()) return false;
  return true;
}

void dispatch_message(const QueuedMessage& message) {
  send_message(message.window, message.message, message.wparam, message.lparam);
}

// Returns the code given to post_quit_message, or -1 when the input ran dry.
int run_message_loop() {
  QueuedMessage message;
  while (get_message(&message)) dispatch_message(message);
  return static_cast<int>(message.wparam);
}

int queued_message_count() { return static_cast<int>(queue.size()); }
void clear_message_queue() { queue.clear(); }

// This and the setters like it tell the back-end even when the handle has no record, so
// window_changed has to cope with unknown handles.
void show_window(Handle window, ShowState state) {
  if (WindowRecord* record = find(window)) record->show = state;
  changed(window);
}
ShowState window_show_state(Handle window) { return find(window) ? find(window)->show : ShowState::hidden; }
bool window_visible(Handle window) {
  WindowRecord* record = find(window);
  return record && record->show != ShowState::hidden;
}
void set_window_text(Handle window, const std::string& text) {
  if (WindowRecord* record = find(window)) record->text = text;
  changed(window);
}
namespace {
// Holds what set_clipboard_text last stored. clipboard_text reads this copy and does not ask the
// system.
std::string clipboard;
}  // namespace

void set_clipboard_text(const std::string& text) {
  clipboard = text;
  window_backend().clipboard_changed(text);
}
const std::string& clipboard_text() { return clipboard; }

// The reference is into the record: it ends with the window, and its content changes with the next
// set_window_text. Copy it to keep it.
const std::string& window_text(Handle window) { return find(window) ? find(window)->text : empty_text; }
void enable_window(Handle window, bool enabled) {
  if (WindowRecord* record = find(window)) record->enabled = enabled;
  changed(window);
}
bool window_enabled(Handle window) { return find(window) && find(window)->enabled; }
void move_window(Handle window, Rect rect) {
  if (WindowRecord* record = find(window)) record->rect = rect;
  changed(window);
}
Rect window_rect(Handle window) { return find(window) ? find(window)->rect : Rect{}; }
void anchor_window(Handle window, int x, int y) {
  if (WindowRecord* record = find(window)) {
    record->has_anchor = true;
    record->anchor_x = x;
    record->anchor_y = y;
  }
  changed(window);
}
// On false, x and y are left untouched.
bool window_anchor(Handle window, int* x, int* y) {
  const WindowRecord* record = find(window);
  if (!record || !record->has_anchor) return false;
  *x = record->anchor_x;
  *y = record->anchor_y;
  return true;
}
// The same size as the window, moved to the origin; no room is taken off for a frame or a menu.
Rect client_rect(Handle window) {
  Rect r = window_rect(window);
  return {0, 0, r.width(), r.height()};
}
void invalidate_window(Handle window) {
  if (WindowRecord* record = find(window)) {
    ++record->invalidated;
    record->whole_invalidated = true;
  }
  window_backend().window_invalidated(window);
}
// Parts are gathered as they come, without merging overlaps.
void invalidate_rect(Handle window, Rect part) {
  WindowRecord* record = find(window);
  if (!record) return;
  ++record->invalidated;
  record->parts.push_back(part);
  window_backend().window_part_invalidated(window, part);
}
// An empty result can mean that the whole window was asked, that nothing was asked or that there
// is no such window. invalidated_count tells the first two apart.
std::vector<Rect> invalidated_parts(Handle window) {
  WindowRecord* record = find(window);
  if (!record || record->whole_invalidated) return {};
  return record->parts;
}
int invalidated_count(Handle window) { return find(window) ? find(window)->invalidated : 0; }
// Stores the handle unchecked and sends no message to the windows that lose or gain the focus.
// destroy_window sets the focus back to 0 when its holder goes.
void set_focus(Handle window) {
  focused = window;
  changed(window);
}
Handle focus_window() { return focused; }
void set_typing_target(Handle window, Handle edit) {
  if (WindowRecord* record = find(window)) record->typing_target = edit;
}
// The edit may have been destroyed since it was set. Handles are not given out twice, so the test
// cannot hit a newer window by mistake.
Handle typing_target(Handle window) {
  const WindowRecord* record = find(window);
  return record && window_exists(record->typing_target) ? record->typing_target : 0;
}

// ---- Controls --------------------------------------------------------------

Handle create_control(Handle parent, int id, ControlKind kind, const std::string& text, Rect rect) {
  // With no procedure to run on msg_create, nothing can destroy the control here, so the find
  // below is sure to succeed. The back-end first hears of it with kind none; the later call to
  // changed brings the real kind.
  Handle handle = create_window("control", text, nullptr, parent, id, rect);
  find(handle)->kind = kind;
  changed(handle);
  return handle;
}

// Looks at direct children only. If two share an id, the one created first is found.
Handle dialog_item(Handle dialog, int id) {
  for (auto& [handle, record] : windows)
    if (record->parent == dialog && record->id == id) return handle;
  return 0;
}

ControlKind control_kind(Handle control) { return find(control) ? find(control)->kind : ControlKind::none; }

void set_item_text(Handle dialog, int id, const std::string& text) {
  if (WindowRecord* record = item_record(dialog, id)) {
    record->text = text;
    // The caret goes behind the last byte with nothing selected, where set_window_text leaves the
    // selection alone. The dialog's procedure is not told; type_item_text does that.
    record->selection_start = record->selection_end = static_cast<int>(text.size());
    changed(dialog_item(dialog, id));
  }
}

// The limit counts bytes, and there is no terminator to leave room for. A missing item gives an
// empty text.
std::string item_text(Handle dialog, int id, size_t max_chars) {
  WindowRecord* record = item_record(dialog, id);
  if (!record) return {};
  return record->text.substr(0, max_chars);
}

void set_item_int(Handle dialog, int id, long long value) { set_item_text(dialog, id, std::to_string(value)); }

void set_check(Handle dialog, int id, bool checked) {
  if (WindowRecord* record = item_record(dialog, id)) {
    record->checked = checked;
    changed(dialog_item(dialog, id));
  }
}
bool is_checked(Handle dialog, int id) {
  WindowRecord* record = item_record(dialog, id);
  return record && record->checked;
}
void enable_item(Handle dialog, int id, bool enabled) {
  if (WindowRecord* record = item_record(dialog, id)) {
    record->enabled = enabled;
    changed(dialog_item(dialog, id));
  }
}
bool item_enabled(Handle dialog, int id) {
  WindowRecord* record = item_record(dialog, id);
  return record && record->enabled;
}
void show_item(Handle dialog, int id, bool shown) {
  if (WindowRecord* record = item_record(dialog, id)) {
    record->show = shown ? ShowState::shown : ShowState::hidden;
    changed(dialog_item(dialog, id));
  }
}
bool item_shown(Handle dialog, int id) {
  WindowRecord* record = item_record(dialog, id);
  return record && record->show != ShowState::hidden;
}
void select_edit_text(Handle dialog, int id, int start, int end) {
  if (WindowRecord* record = item_record(dialog, id)) {
    record->selection_start = start;
    record->selection_end = end;
    changed(dialog_item(dialog, id));
  }
}
std::pair<int, int> edit_selection(Handle dialog, int id) {
  WindowRecord* record = item_record(dialog, id);
  return record ? std::pair{record->selection_start, record->selection_end} : std::pair{0, 0};
}
// The stored position is not brought into the new range; click_updown and step_updown clamp it at
// their next step.
void set_control_range(Handle control, int low, int high) {
  if (WindowRecord* record = find(control)) {
    record->low = low;
    record->high = high;
    changed(control);
  }
}
std::pair<int, int> control_range(Handle control) {
  WindowRecord* record = find(control);
  return record ? std::pair{record->low, record->high} : std::pair{0, 0};
}
void set_control_position(Handle control, int position) {
  if (WindowRecord* record = find(control)) {
    record->position = position;
    changed(control);
  }
}
int control_position(Handle control) { return find(control) ? find(control)->position : 0; }
void set_control_step(Handle control, int step) {
  if (WindowRecord* record = find(control)) {
    record->step = step;
    changed(control);
  }
}
int control_step(Handle control) { return find(control) ? find(control)->step : 0; }
// Give the steps in rising order of after_seconds: control_step_after lets the last one that fits
// win.
void set_control_accelerations(Handle control, const std::vector<SpinAcceleration>& steps) {
  if (WindowRecord* record = find(control)) record->accelerations = steps;
}
std::vector<SpinAcceleration> control_accelerations(Handle control) {
  return find(control) ? find(control)->accelerations : std::vector<SpinAcceleration>{};
}
int control_step_after(Handle control, int seconds) {
  WindowRecord* record = find(control);
  if (!record) return 0;
  int step = record->step;
  // With step 1 and accelerations of 5 after 2 seconds and 20 after 5 seconds, holding for 3
  // seconds gives 5: the first condition holds and the second does not.
  for (const SpinAcceleration& a : record->accelerations)
    if (seconds >= a.after_seconds) step = a.step;
  return step;
}
void set_control_image(Handle control, int image_id) {
  if (WindowRecord* record = find(control)) {
    record->image = image_id;
    changed(control);
  }
}
int control_image(Handle control) { return find(control) ? find(control)->image : 0; }
void set_control_picture(Handle control, const std::string& picture) {
  // An equal picture is not reported, so setting the same one again and again costs no redraw.
  if (WindowRecord* record = find(control); record && record->picture != picture) {
    record->picture = picture;
    changed(control);
  }
}
std::string control_picture(Handle control) { return find(control) ? find(control)->picture : std::string(); }

void set_status_bar_parts(Handle control, const std::vector<StatusPart>& parts) {
  if (WindowRecord* record = find(control)) {
    record->status_parts = parts;
    changed(control);
  }
}

const std::vector<StatusPart>& status_bar_parts(Handle control) {
  static const std::vector<StatusPart> none;
  WindowRecord* record = find(control);
  return record ? record->status_parts : none;
}

int list_add(Handle list, const std::string& text, long long data) {
  WindowRecord* record = find(list);
  if (!record) return -1;
  record->items.push_back({text, data, false});
  changed(list);
  return static_cast<int>(record->items.size()) - 1;
}
// An index out of range is pulled in, not refused: in a list of three rows, -1 inserts at the
// front and 99 appends at index 3.
void list_insert(Handle list, int index, const std::string& text, long long data) {
  WindowRecord* record = find(list);
  if (!record) return;
  index = std::clamp(index, 0, static_cast<int>(record->items.size()));
  record->items.insert(record->items.begin() + index, {text, data, false});
  changed(list);
}
void list_delete(Handle list, int index) {
  WindowRecord* record = find(list);
  if (record && index >= 0 && index < static_cast<int>(record->items.size())) {
    record->items.erase(record->items.begin() + index);
    changed(list);
  }
}
void list_clear(Handle list) {
  if (WindowRecord* record = find(list)) {
    record->items.clear();
    changed(list);
  }
}
int list_count(Handle list) { return find(list) ? static_cast<int>(find(list)->items.size()) : 0; }
std::string list_text(Handle list, int index) {
  WindowRecord* record = find(list);
  if (!record || index < 0 || index >= static_cast<int>(record->items.size())) return {};
  return record->items[index].text;
}
// A missing row gives -1, the same as a row that stores -1; use list_count where the difference
// matters.
long long list_data(Handle list, int index) {
  WindowRecord* record = find(list);
  if (!record || index < 0 || index >= static_cast<int>(record->items.size())) return -1;
  return record->items[index].data;
}
// Changes this row alone. For a single choice the caller has to clear the row selected before.
void list_select(Handle list, int index, bool selected) {
  WindowRecord* record = find(list);
  if (record && index >= 0 && index < static_cast<int>(record->items.size())) {
    record->items[index].selected = selected;
    changed(list);
  }
}
bool list_selected(Handle list, int index) {
  WindowRecord* record = find(list);
  return record && index >= 0 && index < static_cast<int>(record->items.size()) && record->items[index].selected;
}

// Acts as the user's click would. A disabled control swallows it, but an id without a control
// still sends the command.
void click_item(Handle dialog, int id) {
  WindowRecord* record = item_record(dialog, id);
  if (record && !record->enabled) return;
  // The mark changes before the command goes out, so a procedure that calls is_checked sees the
  // new state. A check box flips; a radio button goes on and stays on, and its siblings' marks are
  // not touched here.
  if (record && record->kind == ControlKind::check) record->checked = !record->checked;
  if (record && record->kind == ControlKind::radio) record->checked = true;
  send_message(dialog, msg_command, id, notify_clicked);
}

// Text set by set_item_text plus the notice that typing would cause.
void type_item_text(Handle dialog, int id, const std::string& text) {
  set_item_text(dialog, id, text);
  send_message(dialog, msg_command, id, notify_edit_change);
}

void double_click_list(Handle dialog, int id) { send_message(dialog, msg_command, id, notify_double_click); }

// The record holds the new rectangle before msg_size arrives, so the procedure can measure the
// window with client_rect.
void resize_window(Handle window, Rect rect) {
  move_window(window, rect);
  send_message(window, msg_size, rect.width(), rect.height());
}

void click_updown(Handle dialog, int id, int delta) {
  Handle control = dialog_item(dialog, id);
  auto [low, high] = control_range(control);
  int position = control_position(control) + delta;
  // For a range of 0 to 10, position 9 and delta 5, the sum 14 becomes 10. The procedure gets that
  // clamped value, and a click at the limit still sends its message.
  position = position < low ? low : position > high ? high : position;
  set_control_position(control, position);
  send_message(dialog, msg_vscroll, id, position);
}

namespace {

// The edit made just before the up-down among its siblings (none: 0).
Handle updown_buddy(Handle control) {
  WindowRecord* record = find(control);
  if (!record || !record->parent) return 0;
  // Walks back from the control towards older handles, passing over windows with other parents.
  // The first sibling met decides: if it is not an edit, there is no buddy, even if an edit stands
  // further back.
  auto it = windows.find(control);
  while (it != windows.begin()) {
    --it;
    if (it->second->parent == record->parent) return it->second->kind == ControlKind::edit ? it->first : 0;
  }
  return 0;
}

}  // namespace

// One step of an up-down, with sign giving the direction. For range 0 to 100, position 5, step 1
// and a buddy showing 40, a step up starts from 40 and writes 41 to both the control and the
// buddy. Unlike click_updown it sends no message, so the caller passes the result on.
int step_updown(Handle control, int sign, int held_seconds) {
  auto [low, high] = control_range(control);
  // The range may be given high end first, but std::clamp needs its lower bound first.
  const int from = std::min(low, high), to = std::max(low, high);
  long long position = control_position(control);
  const Handle buddy = updown_buddy(control);
  if (buddy) {
    // A number typed into the buddy is where the count goes on from.
    const std::string& text = window_text(buddy);
    char* end = nullptr;
    const long long typed = std::strtoll(text.c_str(), &end, 10);
    // strtoll leaves end at the start when it finds no number; the stored position then counts.
    // From "12abc" it takes 12.
    if (end && end != text.c_str()) position = typed;
  }
  // A step of 0 or less is raised to 1, so that a press still moves the control.
  position += static_cast<long long>(sign) * std::max(1, control_step_after(control, held_seconds));
  position = std::clamp<long long>(position, from, to);
  set_control_position(control, static_cast<int>(position));
  if (buddy) set_window_text(buddy, std::to_string(position));
  return static_cast<int>(position);
}

// ---- Dialogs ---------------------------------------------------------------

void register_dialog_template(const DialogTemplate& dialog) { templates[dialog.name] = dialog; }

// Every control with the id gets the cell, and an id that no control has is passed over.
void put_in_cell(DialogTemplate& dialog, int id, int row, int column, int rows) {
  for (ControlTemplate& c : dialog.controls)
    if (c.id == id) c.cell_row = row, c.cell_column = column, c.cell_rows = rows;
}

// Groups are applied in order, so a control listed in two ends up in the later one.
void put_in_groups(DialogTemplate& dialog, const std::vector<std::pair<std::string, std::vector<int>>>& groups) {
  for (const auto& [title, ids] : groups)
    for (ControlTemplate& c : dialog.controls)
      if (std::find(ids.begin(), ids.end(), c.id) != ids.end()) c.group = title;
}

// Kept apart from the group, so a control can have both titles.
void put_in_inner_group(DialogTemplate& dialog, const std::string& title, const std::vector<int>& ids) {
  for (ControlTemplate& c : dialog.controls)
    if (std::find(ids.begin(), ids.end(), c.id) != ids.end()) c.inner_group = title;
}

const DialogTemplate* find_dialog_template(const std::string& name) {
  auto it = templates.find(name);
  return it == templates.end() ? nullptr : &it->second;
}

namespace {

// The window is created without its procedure, so msg_create does not reach it. A dialog does its
// setting up in msg_init_dialog.
Handle build_dialog(const DialogTemplate& dialog, Handle owner, WindowProc proc) {
  // The procedure runs from msg_init_dialog on: the controls exist first.
  Handle handle = create_window(dialog.name, dialog.caption, nullptr, owner, 0, dialog.rect);
  WindowRecord* record = find(handle);
  record->is_dialog = true;
  record->show = ShowState::shown;
  for (const ControlTemplate& control : dialog.controls)
    create_control(handle, control.id, control.kind, control.text, control.rect);
  find(handle)->proc = std::move(proc);
  // A procedure that fails or is stopped while it prepares the dialog
  // leaves no window behind.
  try {
    // The procedure may already end or even destroy the dialog here. dialog_box then finds it
    // ended and skips its loop.
    send_message(handle, msg_init_dialog);
  } catch (...) {
    // The procedure is in place by now, so it still gets msg_destroy and can let go of what it had
    // set up.
    destroy_window(handle);
    throw;
  }
  return handle;
}

}  // namespace

// Returns once the dialog has ended: the result given to end_dialog, -1 without a template, or 0
// when a quit or the end of input closed it.
long long dialog_box(const std::string& name, Handle owner, WindowProc proc) {
  const DialogTemplate* dialog = find_dialog_template(name);
  if (!dialog) return -1;
  // Noted before the procedure runs, so opened_dialogs lists a dialog even if its preparation
  // fails.
  dialogs_opened.push_back(name);
  Handle handle = build_dialog(*dialog, owner, std::move(proc));
  // However the dialog ends (also by an error or a stop in its procedure,
  // which unwinds through here), it leaves the screen and its hold on the
  // input.
  struct Closing {
    Handle dialog;
    // Turned on once the back-end has heard that the loop began. An error thrown by the script
    // before that still destroys the window, but reports no end of a loop.
    bool modal = false;
    ~Closing() {
      if (modal) window_backend().modal_loop(dialog, false);
      destroy_window(dialog);
    }
  } closing{handle};
  // As on any desktop, a dialog whose procedure put the focus on none of its
  // controls starts on the first control that takes it: Enter, Esc and Tab
  // then act from there.
  if (!dialog_ended(handle) && window_parent(focus_window()) != handle)
    for (const ControlTemplate& control : dialog->controls) {
      const ControlKind k = control.kind;
      const Handle item = dialog_item(handle, control.id);
      // Labels and other kinds that take no keyboard input are passed over; a disabled or hidden
      // control is skipped just below.
      if (k != ControlKind::edit && k != ControlKind::button && k != ControlKind::check && k != ControlKind::radio &&
          k != ControlKind::combo && k != ControlKind::list)
        continue;
      if (!item || !window_enabled(item) || find(item)->show == ShowState::hidden) continue;
      // An edit so reached shows its text selected: what is typed replaces it.
      if (k == ControlKind::edit) select_edit_text(handle, control.id, 0, -1);
      set_focus(item);
      break;
    }
  // Only the front script is looked at: one meant for another dialog stays and holds back those
  // behind it. An empty name fits whichever dialog opens next.
  if (!dialog_ended(handle) && !dialog_scripts.empty() &&
      (dialog_scripts.front().first.empty() || dialog_scripts.front().first == name)) {
    // Taken off the queue before it runs, because the script may open another dialog that looks
    // for its own script at the front.
    auto script = std::move(dialog_scripts.front().second);
    dialog_scripts.pop_front();
    script(handle);
  }
  // The modal loop: messages of every window go on being dispatched.
  window_backend().modal_loop(handle, true);
  closing.modal = true;
  while (window_exists(handle) && !dialog_ended(handle)) {
    // Going round again tests the dialog as well as the queue: the back-end may have ended the
    // dialog while it waited, or may have queued nothing.
    if (queue.empty() && window_backend().wait_for_messages()) continue;
    // No input can come, so the dialog closes with 0 instead of waiting for ever.
    if (queue.empty()) {
      end_dialog(handle, 0);
      break;
    }
    QueuedMessage message = queue.front();
    queue.pop_front();
    resolve_class(&message);
    if (message.message == msg_quit) {
      // The outer loop must see the quit too.
      queue.push_front(message);
      end_dialog(handle, 0);
      break;
    }
    dispatch_message(message);
  }
  // The result is read before the closing object destroys the window on the way out. A dialog
  // destroyed by its own procedure gives 0.
  return find(handle) ? find(handle)->result : 0;
}

// Returns at once with the dialog on the screen; the caller's message loop serves it. end_dialog
// merely hides and marks such a dialog, so its owner still has to call destroy_window.
Handle create_dialog(const std::string& name, Handle owner, WindowProc proc) {
  const DialogTemplate* dialog = find_dialog_template(name);
  if (!dialog) return 0;
  return build_dialog(*dialog, owner, std::move(proc));
}

void end_dialog(Handle dialog, long long result) {
  if (WindowRecord* record = find(dialog)) {
    record->ended = true;
    record->result = result;
    // Gone from the screen at once: the command it started may run before
    // its loop returns, and the dialog must not stand over that command's
    // windows nor hold their input.
    show_window(dialog, ShowState::hidden);
    // dialog_box reports the end again when it closes, and a dialog from create_dialog never
    // reported a beginning. The back-end has to take both.
    window_backend().modal_loop(dialog, false);
  }
}

// A destroyed dialog counts as ended, so code that waits for the end does not wait on a dead
// handle.
bool dialog_ended(Handle dialog) {
  WindowRecord* record = find(dialog);
  return !record || record->ended;
}

void queue_dialog_script(const std::string& name, std::function<void(Handle)> script) {
  dialog_scripts.emplace_back(name, std::move(script));
}
void clear_dialog_scripts() { dialog_scripts.clear(); }
const std::vector<std::string>& opened_dialogs() { return dialogs_opened; }
void clear_opened_dialogs() { dialogs_opened.clear(); }

// ---- Menus -----------------------------------------------------------------

Handle create_menu() {
  Handle handle = ++last_handle;
  menus[handle] = {};
  return handle;
}
// The window merely refers to the menu: destroying the window leaves the menu in place.
void set_window_menu(Handle window, Handle menu) {
  if (WindowRecord* record = find(window)) record->menu = menu;
  menu_changed(menu);
}
Handle window_menu(Handle window) { return find(window) ? find(window)->menu : 0; }

// A menu is one flat vector in which an item names its popup by parent id, with 0 for the bar. The
// order within a popup is the order of its items in the vector.
void append_menu_item(Handle menu, const MenuItem& item) {
  if (MenuRecord* record = find_menu(menu)) record->items.push_back(item);
  menu_changed(menu);
}

// The position counts bar items, not places in the vector. One past the last bar item, or -1,
// appends, and the parent is forced to 0 so that the item lands on the bar.
void insert_menu_item_at(Handle menu, int position, const MenuItem& item) {
  MenuRecord* record = find_menu(menu);
  if (!record) return;
  int index = bar_index(*record, position);
  MenuItem placed = item;
  placed.parent = 0;
  if (index < 0) record->items.push_back(placed);
  else record->items.insert(record->items.begin() + index, placed);
  menu_changed(menu);
}

bool insert_menu_item_before(Handle menu, int before_id, MenuItem item) {
  MenuRecord* record = find_menu(menu);
  if (!record) return false;
  for (size_t i = 0; i < record->items.size(); ++i) {
    if (record->items[i].id != before_id) continue;
    // The new item takes the parent of the one it goes before, whatever the caller set, so both
    // are in the same popup or on the bar.
    item.parent = record->items[i].parent;
    record->items.insert(record->items.begin() + static_cast<long>(i), item);
    menu_changed(menu);
    return true;
  }
  return false;
}

// Removes the bar entry alone; items that name it as their parent stay in the record.
bool remove_menu_item_at(Handle menu, int position) {
  MenuRecord* record = find_menu(menu);
  if (!record) return false;
  int index = bar_index(*record, position);
  if (index < 0) return false;
  record->items.erase(record->items.begin() + index);
  menu_changed(menu);
  return true;
}

// Takes the first item with the id, and here a separator counts as well, unlike in menu_item.
bool delete_menu_item(Handle menu, int id) {
  MenuRecord* record = find_menu(menu);
  if (!record) return false;
  for (size_t i = 0; i < record->items.size(); ++i) {
    if (record->items[i].id == id) {
      record->items.erase(record->items.begin() + static_cast<long>(i));
      menu_changed(menu);
      return true;
    }
  }
  return false;
}

void enable_menu_item(Handle menu, int id, bool enabled) {
  if (MenuItem* item = menu_item(menu, id)) {
    item->enabled = enabled;
    menu_changed(menu);
  }
}
void check_menu_item(Handle menu, int id, bool checked) {
  if (MenuItem* item = menu_item(menu, id)) {
    item->checked = checked;
    menu_changed(menu);
  }
}
void set_menu_item_bitmaps(Handle menu, int id, int check_bitmap) {
  if (MenuItem* item = menu_item(menu, id)) {
    item->check_bitmap = check_bitmap;
    menu_changed(menu);
  }
}
const MenuItem* find_menu_item(Handle menu, int id) { return menu_item(menu, id); }

std::vector<MenuItem> menu_bar_items(Handle menu) { return popup_items(menu, 0); }

// Returns copies of one level, without the items of popups further down. They stay usable when the
// menu changes, but changing them has no effect on it.
std::vector<MenuItem> popup_items(Handle menu, int popup_id) {
  std::vector<MenuItem> out;
  if (MenuRecord* record = find_menu(menu))
    for (const MenuItem& item : record->items)
      if (item.parent == popup_id) out.push_back(item);
  return out;
}

// Merely counts the call: the back-end already hears of menu changes from the functions that make
// them.
void draw_menu_bar(Handle window) {
  if (WindowRecord* record = find(window)) ++record->menu_draws;
}
int menu_bar_draws(Handle window) { return find(window) ? find(window)->menu_draws : 0; }

// ---- Drawing ---------------------------------------------------------------

void set_available_fonts(const std::vector<std::string>& faces) {
  fonts = faces;
  if (std::find(fonts.begin(), fonts.end(), "System") == fonts.end()) fonts.push_back("System");
}

const std::vector<std::string>& available_fonts() { return fonts; }

// Returns the face really chosen, which is System when the wanted one is not available. The sign
// of the height is dropped and 0 becomes 1. Without a width, half the height is taken: -16 gives
// height 16 and width 8, and height 1 gives width 1, not 0.
std::string DeviceContext::select_font(const std::string& face, int height, int width) {
  face_ = std::find(fonts.begin(), fonts.end(), face) != fonts.end() ? face : "System";
  height_ = std::max(1, height < 0 ? -height : height);
  char_width_ = width > 0 ? width : std::max(1, height_ / 2);
  return face_;
}

void DeviceContext::set_pen(int width, uint32_t colour, PenStyle style) {
  pen_width_ = width;
  pen_colour_ = colour;
  pen_style_ = style;
}

// The limit counts bytes. A text that is too long is refused as a whole and not cut, and the
// drawing stays as it was.
bool DeviceContext::text_out(int x, int y, const std::string& text) {
  if (text.size() > max_text_length) return false;
  DrawOp op;
  op.kind = DrawOp::text;
  op.x = x;
  op.y = y;
  op.str = text;
  op.colour = pen_colour_;
  ops_.push_back(op);
  return true;
}

void DeviceContext::move_to(int x, int y) {
  pen_x_ = x;
  pen_y_ = y;
}

// Starts at the pen and leaves the pen at the end, so calls can be chained: after move_to(0, 0),
// lines to (10, 0) and (10, 5) draw two joined strokes.
void DeviceContext::line_to(int x, int y) {
  DrawOp op;
  op.kind = DrawOp::line;
  op.x = pen_x_;
  op.y = pen_y_;
  op.x2 = x;
  op.y2 = y;
  // The pen is copied into the operation, so a later set_pen leaves lines already drawn as they
  // are.
  op.pen_width = pen_width_;
  op.colour = pen_colour_;
  op.pen_style = pen_style_;
  ops_.push_back(op);
  pen_x_ = x;
  pen_y_ = y;
}

// Opposite corners may come in either order; to_svg sorts them. The pen's place does not move.
void DeviceContext::rectangle(int left, int top, int right, int bottom, uint32_t fill) {
  DrawOp op;
  op.kind = DrawOp::rectangle;
  op.x = left;
  op.y = top;
  op.x2 = right;
  op.y2 = bottom;
  op.pen_width = pen_width_;
  op.colour = pen_colour_;
  op.pen_style = pen_style_;
  op.fill = fill;
  ops_.push_back(op);
}

// Writes the operations in the order they were drawn, as SVG paints later elements over earlier
// ones.
std::string DeviceContext::to_svg(int width, int height) const {
  std::string out = "<?xml version=\"1.0\"?>\n";
  // Numbers and short fixed strings go through this buffer. The face and the drawn text can be
  // long, so they are appended to out directly.
  char line[256];
  std::snprintf(line, sizeof line,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%i\" height=\"%i\">\n", width, height);
  out += line;
  out += "<g font-family=\"" + svg_escape(face_) + "\">\n";
  for (const DrawOp& op : ops_) {
    const char* dashes = op.pen_style == PenStyle::dotted   ? " stroke-dasharray=\"1,2\""
                         : op.pen_style == PenStyle::dashed ? " stroke-dasharray=\"6,3\""
                                                            : "";
    if (op.kind == DrawOp::line) {
      std::snprintf(line, sizeof line,
                    "<line x1=\"%i\" y1=\"%i\" x2=\"%i\" y2=\"%i\" stroke=\"#%06x\" stroke-width=\"%i\"%s%s/>\n", op.x,
                    op.y, op.x2, op.y2, op.colour & 0xffffffu, op.pen_width, dashes,
                    is_wide_dot(op) ? " stroke-linecap=\"round\"" : "");
      out += line;
    } else if (op.kind == DrawOp::rectangle) {
      // SVG takes a corner and a size, and the size must not be negative. Corners (30, 40) and
      // (10, 20) give x 10, y 20, width 20 and height 20.
      std::snprintf(line, sizeof line,
                    "<rect x=\"%i\" y=\"%i\" width=\"%i\" height=\"%i\" fill=\"#%06x\" stroke=\"#%06x\" "
                    "stroke-width=\"%i\"%s/>\n",
                    std::min(op.x, op.x2), std::min(op.y, op.y2), std::abs(op.x2 - op.x), std::abs(op.y2 - op.y),
                    op.fill & 0xffffffu, op.colour & 0xffffffu, op.pen_width, dashes);
      out += line;
    } else {
      // A text is placed by its top but SVG counts from the baseline, so the height is added: y 20
      // with height 16 becomes 36. The height is that of the font selected now, since the
      // operations do not record one.
      std::snprintf(line, sizeof line, "<text x=\"%i\" y=\"%i\" font-size=\"%i\">", op.x, op.y + height_,
                    height_);
      out += line;
      out += svg_escape(op.str) + "</text>\n";
    }
  }
  out += "</g>\n</svg>\n";
  return out;
}

// Drawing to an unknown window goes into one shared context that belongs to no window, so callers
// need no test.
DeviceContext& window_dc(Handle window) {
  static DeviceContext nowhere;
  WindowRecord* record = find(window);
  return record ? record->dc : nowhere;
}

// The control counts as having its own font even when the face was not available and System took
// its place.
void set_control_font(Handle control, const std::string& face, int height, int width) {
  WindowRecord* record = find(control);
  if (!record) return;
  record->dc.select_font(face, height, width);
  record->own_font = true;
  changed(control);
}

bool has_own_font(Handle control) {
  WindowRecord* record = find(control);
  return record && record->own_font;
}

void set_scroll_position(Handle window, bool vertical, int position) {
  if (WindowRecord* record = find(window)) {
    (vertical ? record->vertical_scroll : record->horizontal_scroll) = position;
    changed(window);
  }
}

int scroll_position(Handle window, bool vertical) {
  WindowRecord* record = find(window);
  return record ? (vertical ? record->vertical_scroll : record->horizontal_scroll) : 0;
}

// An unchanged share is not reported, which spares the back-end needless work when the caller sets
// it often.
void set_scroll_page(Handle window, bool vertical, int percent) {
  if (WindowRecord* record = find(window)) {
    int& page = vertical ? record->vertical_page : record->horizontal_page;
    if (page == percent) return;
    page = percent;
    changed(window);
  }
}

int scroll_page(Handle window, bool vertical) {
  WindowRecord* record = find(window);
  return record ? (vertical ? record->vertical_page : record->horizontal_page) : 100;
}

// ---- Font dialog -------------------------------------------------------------

std::optional<FontChoice> choose_font_dialog(const FontChoice& initial) {
  // An answer queued beforehand is used up without showing a dialog, and a queued empty one acts
  // as a cancel.
  if (font_answers.empty()) return window_backend().ask_font(initial);
  std::optional<FontChoice> answer = font_answers.front();
  font_answers.pop_front();
  return answer;
}

void queue_font_answer(std::optional<FontChoice> choice) { font_answers.push_back(std::move(choice)); }

// ---- Printing --------------------------------------------------------------

std::optional<int> print_dialog() {
  if (print_answers.empty()) return window_backend().ask_printer();
  std::optional<int> answer = print_answers.front();
  print_answers.pop_front();
  return answer;
}

void queue_print_answer(std::optional<int> page_height) { print_answers.push_back(page_height); }
// A copy is kept for printed_documents before the back-end prints, so the document is listed
// whatever becomes of the printing. write_pdf_file does not add to that list.
void print_document(const PrintedDocument& document) {
  printed.push_back(document);
  window_backend().print(document);
}
const std::vector<PrintedDocument>& printed_documents() { return printed; }
bool write_pdf_file(const std::string& path, const PrintedDocument& document, int width, int height) {
  return window_backend().write_pdf(path, document, width, height);
}

// ---- File dialogs ----------------------------------------------------------

std::optional<std::string> file_dialog(const FileDialogRequest& request) {
  // Recorded before the answer is known, so cancelled dialogs are listed too.
  file_requests.push_back(request);
  if (!file_answers.empty()) {
    std::optional<std::string> answer = file_answers.front();
    file_answers.pop_front();
    // One byte is kept for a terminating null: a buffer size of 10 takes names of up to 9 bytes. A
    // longer name looks like a cancel to the caller.
    if (answer && answer->size() + 1 > request.buffer_size) return std::nullopt;
    return answer;
  }
  const uint64_t asked = platform_clock_ms();
  std::optional<std::string> answer = window_backend().ask_file(request);
  // The time the user spends choosing does not count as run time. Asked at 1000 and answered at
  // 4500, 3500 ms are taken out.
  exclude_from_run_time(platform_clock_ms() - asked);
  if (answer && answer->size() + 1 > request.buffer_size) return std::nullopt;
  return answer;
}

void queue_file_answer(std::optional<std::string> name) { file_answers.push_back(std::move(name)); }
const std::vector<FileDialogRequest>& file_dialog_requests() { return file_requests; }
void clear_file_dialogs() {
  file_answers.clear();
  file_requests.clear();
}

// ---- Programs and directories ----------------------------------------------

int spawn_and_wait(const std::vector<std::string>& argv) {
  // The hook replaces the whole call, also for an empty argv, and its result is returned as it is.
  if (spawn_hook) return spawn_hook(argv);
  if (argv.empty()) return -1;
  // The pointers lead into the strings of argv, which outlive the call. The cast is needed because
  // posix_spawnp takes non-const pointers, though it does not change the text.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // A name without a slash is looked up in PATH. No shell is involved, so blanks and quotes in an
  // argument reach the program unchanged.
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait before the program ends; the call is then repeated.
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A program that ends normally gives its exit status, 3 for exit(3). One killed by a signal
  // gives -1, like one that could not be started.
  if (WIFEXITED(status)) {
    // posix_spawnp reports a program that cannot be run as exit status 127.
    if (WEXITSTATUS(status) == 127) return -1;
    return WEXITSTATUS(status);
  }
  return -1;
}

void set_spawn_hook(std::function<int(const std::vector<std::string>&)> hook) { spawn_hook = std::move(hook); }

// The override comes first, then the user's configuration directory, then the one under the home
// directory, then the current directory. A variable set to nothing counts as not set. The
// directory is not created here.
std::string system_directory() {
  if (!system_dir_override.empty()) return system_dir_override;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) return std::string(config) + "/qor";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config/qor";
  return ".";
}

void set_system_directory(const std::string& directory) { system_dir_override = directory; }

// Empties the state without running procedures: no window gets msg_destroy. Registered templates,
// the clipboard text, the directory override and the handle counter are kept, so handles from
// before the reset do not match windows created after it.
void reset_window_system() {
  // The back-end is told while the records are still in the map, whereas destroy_window erases
  // first.
  for (const auto& [handle, record] : windows) window_backend().window_destroyed(handle);
  windows.clear();
  menus.clear();
  queue.clear();
  dialog_scripts.clear();
  dialogs_opened.clear();
  file_answers.clear();
  file_requests.clear();
  fonts = {"Tred", "Terminal", "System"};
  spawn_hook = nullptr;
  focused = 0;
  print_answers.clear();
  printed.clear();
  font_answers.clear();
}
