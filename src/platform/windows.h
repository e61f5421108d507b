// The window system of our stand-in: windows with procedures and a message
// queue, controls that keep their state, dialogs built from our own template
// tables, menus with enabled and checked states, a device context that
// records what is drawn (and renders it as SVG), file dialogs answered from a
// queue or the console, and starting a program without a shell.
//
// Nothing is shown on a screen. Tests act as the user: they post the
// messages that clicks and keys would send, script what each modal dialog
// does when it opens, and read the state of windows, controls and menus.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using Handle = int;  // 0 is "no window"

// Messages. wparam/lparam carry what the message needs (command ids, keys,
// sizes); each message below says so where it matters.
enum : unsigned {
  msg_create = 1,
  msg_destroy,
  msg_close,
  msg_quit,         // wparam: exit code
  msg_paint,
  msg_size,         // wparam: width, lparam: height of the client area
  msg_move,
  msg_command,      // wparam: command or control id, lparam: notification code
  msg_key_down,     // wparam: key code
  msg_init_dialog,
  msg_menu_select,  // wparam: menu item id
  msg_mouse_wheel,  // wparam: delta, lparam: the point as x | y << 16, bit 32 set with Ctrl held
  msg_left_up,
  msg_right_up,
  msg_double_click,
  msg_vscroll,      // wparam: request, lparam: thumb position 0..100
  msg_hscroll,
  msg_key_up,              // wparam: key code
  msg_right_double_click,  // lparam: the point, as with msg_double_click
  // wparam: the buttons and keys held (mouse_*_held), lparam: the point as
  // x | y << 16. A move still queued is replaced by the next one.
  msg_mouse_move,
  msg_left_down,  // lparam: the point, as with msg_left_up
};

// What is held while the mouse moves (with_ctrl of clicks is mouse_ctrl_held).
inline constexpr long long wheel_with_ctrl = 1LL << 32;
// What is held with a key (lparam of msg_key_down) and with a click (wparam).
inline constexpr long long key_with_ctrl = 8, key_with_shift = 1;
inline constexpr long long mouse_left_held = 1, mouse_right_held = 2, mouse_shift_held = 4,
                           mouse_ctrl_held = 8, mouse_middle_held = 0x10;

// Notification codes sent with msg_command by controls.
inline constexpr long long notify_clicked = 0;
inline constexpr long long notify_edit_change = 0x300;
inline constexpr long long notify_selection_change = 1;
inline constexpr long long notify_double_click = 2;

// Standard button ids of dialogs.
inline constexpr int id_ok = 1;
inline constexpr int id_cancel = 2;

// Key codes.
enum : int {
  key_tab = 9, key_enter = 13, key_esc = 27, key_page_up = 33, key_page_down = 34, key_end = 35,
  key_home = 36, key_left = 37, key_up = 38, key_right = 39, key_down = 40,
  key_f1 = 112, key_f2, key_f3, key_f4, key_f5, key_f6, key_f7, key_f8, key_f9, key_f10, key_f11, key_f12,
  // The numeric pad's plus and minus, and the main keyboard's "=" (the
  // plus key of most layouts, without Shift).
  key_pad_plus = 107, key_pad_minus = 109, key_equals = 187,
};

using WindowProc = std::function<long long(Handle window, unsigned message, long long wparam, long long lparam)>;

enum class ShowState { hidden, shown, maximized, minimized };
// group_box: a titled frame drawn around other controls (behind them).
enum class ControlKind { none, label, edit, button, check, radio, list, combo, updown, progress, status, picture, group_box };

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

// ---- Windows and the message queue -----------------------------------------

// Creates a window (top-level when parent is 0) and sends it msg_create.
Handle create_window(const std::string& class_name, const std::string& title, WindowProc proc,
                     Handle parent = 0, int id = 0, Rect rect = {0, 0, 640, 480});
// Sends msg_destroy to the window and its children (children first) and
// removes them; the queued messages of removed windows are dropped.
void destroy_window(Handle window);
bool window_exists(Handle window);
Handle window_parent(Handle window);
int window_id(Handle window);
const std::string& window_class(Handle window);
// The first existing window of the class, or 0.
Handle find_class_window(const std::string& class_name);

// Runs the window's procedure now (windows without one answer 0).
long long send_message(Handle window, unsigned message, long long wparam = 0, long long lparam = 0);
void post_message(Handle window, unsigned message, long long wparam = 0, long long lparam = 0);
void post_quit_message(int exit_code);
// Posts msg_mouse_move; when the window's last queued message is a move, that
// one takes the new point and buttons instead, so that a moving mouse never
// floods the queue.
void post_mouse_move(Handle window, int x, int y, long long held);
// Posts to the first window of the class that exists when the message is
// taken (a user's click on a window that a test cannot name beforehand).
void post_class_message(const std::string& class_name, unsigned message, long long wparam = 0,
                        long long lparam = 0);

struct QueuedMessage {
  Handle window = 0;
  unsigned message = 0;
  long long wparam = 0, lparam = 0;
  std::string class_name;  // resolved to a window when taken
};
// Takes the next message. False for the quit message (its exit code in
// wparam) and when the queue has run dry: on the stand-in nobody else can
// post, so a loop waiting for more would wait for ever.
bool get_message(QueuedMessage* message);
void dispatch_message(const QueuedMessage& message);
// Takes the first queued message for the window (class messages resolved as
// they are taken), leaving the others in order: a long run looks at the
// clicks on its progress window only.
bool take_window_message(Handle window, QueuedMessage* message);
// As take_window_message, but while there is none it waits for the user's
// input (false when none can come: on the stand-in, at once).
bool wait_window_message(Handle window, QueuedMessage* message);
// GetMessage/DispatchMessage until quit or a dry queue; returns the exit code
// (-1 when the queue ran dry).
int run_message_loop();
int queued_message_count();
void clear_message_queue();

void show_window(Handle window, ShowState state);
ShowState window_show_state(Handle window);
bool window_visible(Handle window);
void set_window_text(Handle window, const std::string& text);
const std::string& window_text(Handle window);
void enable_window(Handle window, bool enabled);
bool window_enabled(Handle window);
void move_window(Handle window, Rect rect);
Rect window_rect(Handle window);
// A window of its own frame that opens with its corner at the point (x, y)
// of its owner's client area (kept on the screen), not centred on the
// owner; false and nothing set when none was asked.
void anchor_window(Handle window, int x, int y);
bool window_anchor(Handle window, int* x, int* y);
// The client area is the window rectangle less nothing: our windows have no
// frame, so both have the same size; the client origin is (0, 0).
Rect client_rect(Handle window);
void invalidate_window(Handle window);
// Paints pending: invalidate_window counts here; a paint clears the count.
int invalidated_count(Handle window);
// Only a part of the client area needs drawing again: it counts as a paint
// pending, and the back-end shows the new drawing within that part. The
// parts asked since the last paint, none when the whole was asked as well.
void invalidate_rect(Handle window, Rect part);
std::vector<Rect> invalidated_parts(Handle window);
void set_focus(Handle window);
Handle focus_window();
// Printable characters typed while the window (one of no controls) has the
// focus go to the edit instead: the focus moves to it and the character is
// typed there, as a console's output hands typing to its command line. The
// window's other keys stay its own. 0 hands nothing on; nor does an edit
// that is gone, hidden or disabled.
void set_typing_target(Handle window, Handle edit);
Handle typing_target(Handle window);

// The system clipboard: the text copied last (by this program, as the
// stand-in keeps it) and the copying of a text to it.
void set_clipboard_text(const std::string& text);
const std::string& clipboard_text();

// ---- Controls --------------------------------------------------------------

Handle create_control(Handle parent, int id, ControlKind kind, const std::string& text = "",
                      Rect rect = {0, 0, 80, 20});
// The child with the id, or 0.
Handle dialog_item(Handle dialog, int id);
ControlKind control_kind(Handle control);
void set_item_text(Handle dialog, int id, const std::string& text);
std::string item_text(Handle dialog, int id, size_t max_chars = std::string::npos);
void set_item_int(Handle dialog, int id, long long value);
void set_check(Handle dialog, int id, bool checked);
bool is_checked(Handle dialog, int id);
void enable_item(Handle dialog, int id, bool enabled);
bool item_enabled(Handle dialog, int id);
void show_item(Handle dialog, int id, bool shown);
bool item_shown(Handle dialog, int id);
// Edit selection (start, end).
void select_edit_text(Handle dialog, int id, int start, int end);
std::pair<int, int> edit_selection(Handle dialog, int id);
// Ranges and positions of up-down and progress controls.
void set_control_range(Handle control, int low, int high);
std::pair<int, int> control_range(Handle control);
void set_control_position(Handle control, int position);
int control_position(Handle control);
void set_control_step(Handle control, int step);
int control_step(Handle control);
// Up-down controls held down speed up: after so many seconds each step
// moves by so much (the table in order of time).
struct SpinAcceleration {
  int after_seconds = 0;
  int step = 1;
};
void set_control_accelerations(Handle control, const std::vector<SpinAcceleration>& steps);
std::vector<SpinAcceleration> control_accelerations(Handle control);
// The step of a control held down for so many seconds (its plain step
// without an acceleration table).
int control_step_after(Handle control, int seconds);
void set_control_image(Handle control, int image_id);
// The system's pictures of an up and a down arrow, for buttons.
constexpr int image_up_arrow = 32753, image_down_arrow = 32752;
int control_image(Handle control);
// The named picture a picture control shows (a tool's, as its menu-bar
// button draws it); empty: none.
void set_control_picture(Handle control, const std::string& picture);
std::string control_picture(Handle control);
// The parts of a status bar: each part's right edge in pixels (-1: the
// window's right edge) and its text.
struct StatusPart {
  int right = -1;
  std::string text;
};
void set_status_bar_parts(Handle control, const std::vector<StatusPart>& parts);
const std::vector<StatusPart>& status_bar_parts(Handle control);

// Lists (list boxes and combo boxes): each item has a text, an item value
// and a selected state.
int list_add(Handle list, const std::string& text, long long data = 0);
void list_insert(Handle list, int index, const std::string& text, long long data = 0);
void list_delete(Handle list, int index);
void list_clear(Handle list);
int list_count(Handle list);
std::string list_text(Handle list, int index);
long long list_data(Handle list, int index);
void list_select(Handle list, int index, bool selected);
bool list_selected(Handle list, int index);

// The user acting on a control: what a click, typing or a choice does to the
// control, and the msg_command its dialog then receives.
void click_item(Handle dialog, int id);
void type_item_text(Handle dialog, int id, const std::string& text);
void double_click_list(Handle dialog, int id);
// A click on an arrow of an up-down control: its position moves by delta
// within its range, and the dialog receives msg_vscroll (wparam: the
// control's id, lparam: the new position).
void click_updown(Handle dialog, int id, int delta);
// An arrow of an up-down held for held_seconds, as on a desktop: the count
// starts from the number its buddy (the edit made just before it) shows,
// moves by the step for that time (sign: up 1, down -1) within the range,
// and the buddy shows the new count. The new position.
int step_updown(Handle control, int sign, int held_seconds);
// The user dragging a window's frame: the window takes the rectangle and
// receives msg_size (wparam: width, lparam: height).
void resize_window(Handle window, Rect rect);

// ---- Dialogs ---------------------------------------------------------------

struct ControlTemplate {
  int id = 0;
  ControlKind kind = ControlKind::none;
  std::string text;
  Rect rect{0, 0, 80, 20};
  // For templates that give no places (laid out as a form by the window
  // system): the titled box the control stands in ("" none; rows in a row
  // with the same title share one box), its cell in the form's grid (-1:
  // none), and the lines an edit shows (more than 1: a multi-line editor).
  std::string group = "";
  int cell_row = -1, cell_column = -1, cell_rows = 1;
  int lines = 1;
  // The titled box within the box of its group that the control stands in
  // ("" none).
  std::string inner_group = "";
};
struct DialogTemplate {
  std::string name;
  std::string caption;
  std::vector<ControlTemplate> controls;
  Rect rect{0, 0, 400, 300};
  // For a form: the room (width, height) the dialog paints in itself, kept
  // free at the right of its controls.
  Rect painted{0, 0, 0, 0};
  // Dialogs that name the same place share it: each opens at the size and
  // place the person last gave any of them ("" a place of its own).
  std::string shared_place = "";
};
void register_dialog_template(const DialogTemplate& dialog);
// Puts the controls of each id list into the titled box of its title.
void put_in_groups(DialogTemplate& dialog, const std::vector<std::pair<std::string, std::vector<int>>>& groups);
// Puts the controls of the list into a titled box of that title inside the
// box they already stand in.
void put_in_inner_group(DialogTemplate& dialog, const std::string& title, const std::vector<int>& ids);
// Puts the control into the form's grid at the cell (spanning rows cells down).
void put_in_cell(DialogTemplate& dialog, int id, int row, int column, int rows = 1);
const DialogTemplate* find_dialog_template(const std::string& name);

// Modal dialog: builds the window from its template, sends msg_init_dialog,
// lets the scripted user act (below), then dispatches queued messages (for
// every window: the loop is re-entrant) until end_dialog. A dialog still open
// when the queue runs dry ends with 0, as if cancelled. -1 when the template
// is unknown.
long long dialog_box(const std::string& name, Handle owner, WindowProc proc);
// Modeless dialog: built and initialised; it lives until destroyed.
Handle create_dialog(const std::string& name, Handle owner, WindowProc proc);
void end_dialog(Handle dialog, long long result);
bool dialog_ended(Handle dialog);

// What the user does in the next modal dialog of the name (empty name: any
// dialog), in order of opening.
void queue_dialog_script(const std::string& name, std::function<void(Handle dialog)> script);
void clear_dialog_scripts();
// Names of the modal dialogs opened, in order.
const std::vector<std::string>& opened_dialogs();
void clear_opened_dialogs();

// ---- Menus -----------------------------------------------------------------

struct MenuItem {
  int id = 0;
  std::string text;
  int parent = 0;  // id of the popup that holds the item; 0 for the bar
  bool popup = false;
  bool separator = false;
  bool enabled = true;
  bool checked = false;
  int bitmap = 0;          // bitmap shown instead of the text
  int check_bitmap = 0;    // bitmap of the checked state
  // The key that chooses the item, in the window system's form ("Ctrl+O").
  std::string shortcut;
  // What the item does, shown as its tooltip (tool buttons), and the name
  // of the picture the window system draws for a bitmap item.
  std::string tip;
  std::string picture;
};

Handle create_menu();
void set_window_menu(Handle window, Handle menu);
Handle window_menu(Handle window);
// Appends an item (popups and their items alike).
void append_menu_item(Handle menu, const MenuItem& item);
// Inserts an item into the bar at a position (counted over the bar's items).
void insert_menu_item_at(Handle menu, int position, const MenuItem& item);
// Inserts an item before the item with the id, in the same popup.
bool insert_menu_item_before(Handle menu, int before_id, MenuItem item);
// Removes the bar's item at a position; false when there is none.
bool remove_menu_item_at(Handle menu, int position);
bool delete_menu_item(Handle menu, int id);
void enable_menu_item(Handle menu, int id, bool enabled);
void check_menu_item(Handle menu, int id, bool checked);
void set_menu_item_bitmaps(Handle menu, int id, int check_bitmap);
const MenuItem* find_menu_item(Handle menu, int id);
std::vector<MenuItem> menu_bar_items(Handle menu);
// Items of a popup, in order.
std::vector<MenuItem> popup_items(Handle menu, int popup_id);
void draw_menu_bar(Handle window);
int menu_bar_draws(Handle window);

// ---- Drawing ---------------------------------------------------------------

// Pen strokes: solid, dotted and dashed lines.
enum class PenStyle { solid, dotted, dashed };

struct DrawOp {
  // A rectangle spans (x, y) to (x2, y2), outlined with the pen and filled
  // with fill.
  enum Kind { text, line, rectangle } kind = text;
  int x = 0, y = 0, x2 = 0, y2 = 0;
  std::string str;
  int pen_width = 1;
  uint32_t colour = 0;  // 0xRRGGBB
  PenStyle pen_style = PenStyle::solid;
  uint32_t fill = 0xffffff;
};

// A line of at most one pixel drawn with a wide pen: a dot, round as a wide
// pen draws it (the points of a plot).
inline bool is_wide_dot(const DrawOp& op) {
  return op.kind == DrawOp::line && op.pen_width > 1 && op.x2 - op.x <= 1 && op.x - op.x2 <= 1 &&
         op.y2 - op.y <= 1 && op.y - op.y2 <= 1;
}

// Faces the stand-in can render; others fall back to "System".
void set_available_fonts(const std::vector<std::string>& faces);
const std::vector<std::string>& available_fonts();

// A device context: keeps the selected font and pen and records each drawing
// operation. Text metrics follow the font: the line height is the font
// height, characters are fixed-width (half the height, at least 1).
class DeviceContext {
 public:
  // Selects a font of the face and height; returns the face in use.
  std::string select_font(const std::string& face, int height, int width = 0);
  const std::string& face() const { return face_; }
  int line_height() const { return height_; }
  int char_width() const { return char_width_; }
  void set_pen(int width, uint32_t colour, PenStyle style = PenStyle::solid);
  // Texts longer than max_text_length are refused (false), as a real device
  // refuses texts it cannot lay out.
  bool text_out(int x, int y, const std::string& text);
  void move_to(int x, int y);
  void line_to(int x, int y);
  // A filled rectangle outlined with the current pen.
  void rectangle(int left, int top, int right, int bottom, uint32_t fill);
  void clear() { ops_.clear(); }
  const std::vector<DrawOp>& ops() const { return ops_; }
  // The recorded operations as an SVG picture (texts escaped).
  std::string to_svg(int width, int height) const;

  static constexpr size_t max_text_length = 4096;

 private:
  std::string face_ = "System";
  int height_ = 16, char_width_ = 8;
  int pen_width_ = 1;
  uint32_t pen_colour_ = 0;
  PenStyle pen_style_ = PenStyle::solid;
  int pen_x_ = 0, pen_y_ = 0;
  std::vector<DrawOp> ops_;
};

// The window's device context (one per window, kept with it).
DeviceContext& window_dc(Handle window);
// Gives a control a font of its own, kept in its device context (the face
// as select_font gives it, and the height).
void set_control_font(Handle control, const std::string& face, int height, int width = 0);
bool has_own_font(Handle control);

// Scroll bars of a window: the thumb position of the vertical or horizontal
// bar, range 0 to 100.
void set_scroll_position(Handle window, bool vertical, int position);
int scroll_position(Handle window, bool vertical);
// How much of the whole the window shows along a bar, in percent: 100 or
// more (as windows start) needs no bar, and the back-end shows none.
void set_scroll_page(Handle window, bool vertical, int percent);
int scroll_page(Handle window, bool vertical);

// ---- Font dialog -------------------------------------------------------------

struct FontChoice {
  std::string face;
  int height = 0;
};
// The font chosen, or nothing when cancelled; answers come from a queue,
// else from the back-end's dialog (the stand-in has none: cancelled).
std::optional<FontChoice> choose_font_dialog(const FontChoice& initial);
void queue_font_answer(std::optional<FontChoice> choice);

// ---- Printing --------------------------------------------------------------

// The print dialog: the page height in device units of the chosen printer,
// or nothing when cancelled. Answers come from a queue (tests), else from the
// back-end's dialog; the stand-in has no printer of its own (cancelled).
std::optional<int> print_dialog();
void queue_print_answer(std::optional<int> page_height);
struct PrintedDocument {
  std::string name;
  std::vector<std::vector<DrawOp>> pages;
  // The font the texts were laid out in (empty face: the device's default).
  std::string face;
  int font_height = 16;
};
// A document sent to the printer, page by page: recorded, and printed by the
// back-end on the printer its dialog chose.
void print_document(const PrintedDocument& document);
const std::vector<PrintedDocument>& printed_documents();
// The document's first page written as a PDF file of width x height
// pixels; false when it could not be written (the stand-in writes none).
bool write_pdf_file(const std::string& path, const PrintedDocument& document, int width, int height);

// ---- File dialogs ----------------------------------------------------------

struct FileDialogRequest {
  bool save = false;
  std::string title;
  std::vector<std::string> filter;  // description, pattern, description, pattern, ...
  std::string extension;
  bool must_exist = false, overwrite_prompt = false, path_must_exist = false;
  // Several files may be chosen: the answer is then the folder followed by
  // the names, each ended by a zero byte, or one full name when only one
  // file was chosen.
  bool multiple = false;
  // Room for the answer, its ending zero included; a longer answer fails as
  // the dialog of a real system fails (nothing is returned).
  size_t buffer_size = 260;
};
// The chosen name, or nothing when cancelled. Answers come from the queue;
// with none queued and a terminal on standard input, the title is shown and
// a line read (empty = cancel); otherwise the dialog is cancelled.
std::optional<std::string> file_dialog(const FileDialogRequest& request);
void queue_file_answer(std::optional<std::string> name);
const std::vector<FileDialogRequest>& file_dialog_requests();
void clear_file_dialogs();

// ---- Programs and directories ----------------------------------------------

// Starts a program with its arguments as they are (no shell reads them) and
// waits for it; returns its exit status, or -1 when it cannot be started.
// While a spawn hook is set it is called instead (tests).
int spawn_and_wait(const std::vector<std::string>& argv);
void set_spawn_hook(std::function<int(const std::vector<std::string>&)> hook);

// The directory of the program's own files (state file, help page): set by
// set_system_directory, else $XDG_CONFIG_HOME/qor, else $HOME/.config/qor,
// else the current directory.
std::string system_directory();
void set_system_directory(const std::string& directory);

// Forgets every window, menu, queued message, script and answer (tests).
void reset_window_system();
