// The Qt back-end. The state of windows, controls and menus stays in
// windows.cpp; this file keeps a widget for each window and control and
// brings it in step (lazily, before Qt next shows anything), paints each
// window's recorded drawing with QPainter, and posts a person's input as the
// messages the procedures handle.
//
// While a command runs (any time but a wait for input) the procedures are
// not called from Qt: windows repaint what they last drew, and only the
// progress windows and Esc take input, which the run's poll then reads.
// Keys typed while the program starts are kept until it first waits, and
// so are those typed after an Enter until its command has run.
#include "platform/qt/qt_backend.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QSpacerItem>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cctype>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "platform/platform.h"
#include "platform/window_backend.h"

namespace {

QIcon tool_icon(const std::string& picture, const std::string& tip);

// Dialogs that live inside their owner's client area rather than as windows
// of their own.
bool embedded_class(const std::string& name) { return name == "CommandDadaDB"; }
// The windows that take input while a command runs.
bool progress_class(const std::string& name) {
  return name == "ProgressDB" || name == "RunningStatusDB" || name == "SearchProgressDB";
}

// The code-page-437 upper half as Unicode (the box characters of tables and
// tree diagrams).
const char16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

QString from_program(const std::string& text) {
  QString out;
  out.reserve(static_cast<qsizetype>(text.size()));
  for (unsigned char c : text) out += c < 128 ? QChar(c) : QChar(cp437_high[c - 128]);
  return out;
}

std::string to_program(const QString& text) {
  std::string out;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (u < 128) {
      out += static_cast<char>(u);
      continue;
    }
    const char16_t* hit = std::find(std::begin(cp437_high), std::end(cp437_high), u);
    out += hit == std::end(cp437_high) ? '?' : static_cast<char>(128 + (hit - cp437_high));
  }
  return out;
}

// A label's "&" marks its mnemonic; "&&" is an ampersand.
QString label_text(const std::string& text) {
  QString out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') out += '&', ++i;
      continue;
    }
    out += from_program(std::string(1, text[i]));
  }
  return out;
}

// The texts of one menu's items (or of the menu bar's menus), each with a
// mnemonic of its own: a letter marked twice in one menu loses its mark in
// the later item, and the items without one share out the free letters of
// their texts, each preferring a letter that begins one of its words, so
// that as many as the letters allow get one (a matching, since a long menu
// has about as many items as letters). Alt+letter then reaches every menu,
// and within a menu every item.
std::vector<std::string> texts_with_mnemonics(const std::vector<MenuItem>& items) {
  const auto mark_at = [](const std::string& text) -> size_t {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
      if (text[i] != '&') continue;
      if (text[i + 1] != '&') return i;
      ++i;
    }
    return std::string::npos;
  };
  const auto letter = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  const auto usable = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  std::vector<std::string> texts;
  std::map<char, int> owner;  // letter -> item that has it (-1: marked by hand)
  for (const MenuItem& item : items) {
    std::string text = item.separator || item.text.empty() ? std::string() : item.text;
    if (const size_t at = mark_at(text); at != std::string::npos && usable(text[at + 1])) {
      if (!owner.emplace(letter(text[at + 1]), -1).second) text.erase(at, 1);
    }
    texts.push_back(text);
  }
  // Each unmarked item's letters, in order of preference.
  std::vector<std::vector<size_t>> choices(texts.size());
  for (size_t n = 0; n < texts.size(); ++n) {
    const std::string& text = texts[n];
    if (text.empty() || mark_at(text) != std::string::npos) continue;
    for (const bool word_starts : {true, false})
      for (size_t i = 0; i < text.size(); ++i) {
        const bool starts = i == 0 || text[i - 1] == ' ';
        if (starts == word_starts && usable(text[i])) choices[n].push_back(i);
      }
  }
  std::vector<size_t> chosen(texts.size(), std::string::npos);
  // Finds item n a letter, moving letters of other items along where that
  // frees one (an augmenting path).
  std::function<bool(size_t, std::set<char>&)> place = [&](size_t n, std::set<char>& seen) {
    for (size_t i : choices[n]) {
      const char c = letter(texts[n][i]);
      if (!seen.insert(c).second) continue;
      const auto it = owner.find(c);
      if (it != owner.end() && (it->second < 0 || !place(static_cast<size_t>(it->second), seen))) continue;
      owner[c] = static_cast<int>(n);
      chosen[n] = i;
      return true;
    }
    return false;
  };
  for (size_t n = 0; n < texts.size(); ++n) {
    std::set<char> seen;
    if (!choices[n].empty()) place(n, seen);
  }
  for (size_t n = 0; n < texts.size(); ++n)
    if (chosen[n] != std::string::npos) texts[n].insert(chosen[n], 1, '&');
  return texts;
}

int virtual_key(const QKeyEvent* event) {
  const int k = event->key();
  if (event->modifiers() & Qt::KeypadModifier) {
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return 96 + (k - Qt::Key_0);
    switch (k) {
      case Qt::Key_Asterisk: return 106;
      case Qt::Key_Plus: return 107;
      case Qt::Key_Minus: return 109;
      case Qt::Key_Slash: return 111;
      default: break;
    }
  }
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return 'A' + (k - Qt::Key_A);
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return '0' + (k - Qt::Key_0);
  if (k >= Qt::Key_F1 && k <= Qt::Key_F12) return key_f1 + (k - Qt::Key_F1);
  switch (k) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: return key_tab;
    case Qt::Key_Return:
    case Qt::Key_Enter: return key_enter;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Escape: return key_esc;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return key_page_up;
    case Qt::Key_PageDown: return key_page_down;
    case Qt::Key_End: return key_end;
    case Qt::Key_Home: return key_home;
    case Qt::Key_Left: return key_left;
    case Qt::Key_Up: return key_up;
    case Qt::Key_Right: return key_right;
    case Qt::Key_Down: return key_down;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    case Qt::Key_Plus: return 107;
    case Qt::Key_Minus: return 109;
    case Qt::Key_Equal: return key_equals;
    case Qt::Key_Asterisk: return 106;
    case Qt::Key_Slash: return 111;
    default: return 0;
  }
}

// Ctrl and Shift as the procedures read them with keys and clicks.
constexpr long long with_ctrl = key_with_ctrl, with_shift = key_with_shift;

long long point_param(const QPointF& p) {
  const int x = static_cast<int>(p.x()), y = static_cast<int>(p.y());
  return static_cast<long long>(x & 0xffff) | static_cast<long long>(y & 0xffff) << 16;
}

class Backend;
Backend* backend = nullptr;

class Canvas;

struct View {
  QPointer<QWidget> frame;   // top-level windows
  QPointer<Canvas> canvas;   // windows: the client area
  QPointer<QWidget> control; // controls
  QPointer<QMenuBar> bar;
  // Scroll bars of a window's client area: vertical, horizontal.
  QPointer<QScrollBar> scroll_bars[2];
  Handle menu = 0;
  std::string menu_signature;
  std::map<int, QPointer<QAction>> actions;
  std::map<int, QPointer<QMenu>> popups;
  Rect applied_rect{-1, -1, -1, -1};
  // The point of the owner's client area the frame was last placed at.
  std::optional<QPoint> applied_anchor;
  ShowState applied_show = ShowState::hidden;
  bool shown_once = false;
  bool modal = false;
  bool dialog = false;
  bool has_controls = false;
  // Templates that give no places for their controls are laid out in
  // rows by Qt's layouts, so that every text shows whole at any font: the
  // row of each control by its id (filled as the controls are made).
  std::map<int, QPointer<QHBoxLayout>> rows;
  // Controls that stand in the form's grid, by id: the grid and the cell.
  struct Cell {
    QPointer<QGridLayout> grid;
    int row = 0, column = 0, rows = 1;
  };
  std::map<int, Cell> cells;
  // Edits shown as multi-line editors.
  std::set<int> multi_line;
  bool has_lists = false;  // the form's grid holds lists
  // The frame's place and size as it first showed: a dialog that the person
  // moved or resized reopens where it was left.
  QRect given;
  // The room the caption asks for in the frame's layout.
  QSpacerItem* title_room = nullptr;
  std::string name;
  std::string place_name;  // the key of the place kept for the next opening
  bool in_form(int id) const { return rows.count(id) > 0 || cells.count(id) > 0; }
};

// The class of the program's main window.
const std::string main_class = "MyWin";

// The frame shows the whole title: a dialog is at least as wide as its
// caption beside the frame's icon and buttons (a narrow form elided it),
// within the screen. The caption is measured in the title bar's font and in
// bold (window managers draw it so), whichever is wider. A room of that
// width in the frame's layout asks for it, so that the client area keeps the
// size its own layout needs; a frame without a layout is widened.
void keep_title_whole(QWidget* frame, QSpacerItem*& room) {
  if (frame->windowTitle().isEmpty()) return;
  QFont bold = frame->font();
  bold.setBold(true);
  int width = std::max(QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(frame->windowTitle()),
                       QFontMetrics(bold).horizontalAdvance(frame->windowTitle())) +
              160;
  if (const QScreen* screen = frame->screen()) width = std::min(width, screen->availableGeometry().width() - 40);
  if (!frame->layout()) {
    if (frame->width() < width) frame->resize(width, frame->height());
    return;
  }
  if (!room) {
    room = new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
    frame->layout()->addItem(room);
  } else if (room->sizeHint().width() != width) {
    room->changeSize(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
    frame->layout()->invalidate();
  }
}

// A window opening over its owner goes to the owner's middle (within the
// screen), where the person looks, not to the corner the window system picks.
void centre_on_owner(QWidget* frame) {
  QWidget* owner = frame->parentWidget() ? frame->parentWidget()->window() : nullptr;
  if (!owner || !owner->isVisible()) return;
  const QRect around = owner->frameGeometry();
  QSize outer = frame->frameGeometry().size();
  // Not yet framed by the window system: it will be as its owner is.
  if (!frame->isVisible()) outer += around.size() - owner->geometry().size();
  QRect place(QPoint(0, 0), outer);
  place.moveCenter(around.center());
  if (const QScreen* screen = owner->screen()) {
    const QRect room = screen->availableGeometry();
    place.moveLeft(std::clamp(place.left(), room.left(), std::max(room.left(), room.right() - place.width())));
    place.moveTop(std::clamp(place.top(), room.top(), std::max(room.top(), room.bottom() - place.height())));
  }
  frame->move(place.topLeft());
}

// A window that opens at a point of its owner's client area (a list shown
// beside what was clicked) has its corner there, moved in so that the
// whole window stays on the screen.
void place_at_owner_point(QWidget* frame, const QWidget* owner_client, QPoint point) {
  if (!owner_client) return;
  QSize outer = frame->frameGeometry().size();
  // Not yet framed by the window system: it will be as its owner is.
  if (const QWidget* owner = owner_client->window(); !frame->isVisible() && owner)
    outer += owner->frameGeometry().size() - owner->geometry().size();
  QRect place(owner_client->mapToGlobal(point), outer);
  if (const QScreen* screen = owner_client->screen()) {
    const QRect room = screen->availableGeometry();
    place.moveLeft(std::clamp(place.left(), room.left(), std::max(room.left(), room.right() - place.width())));
    place.moveTop(std::clamp(place.top(), room.top(), std::max(room.top(), room.bottom() - place.height())));
  }
  frame->move(place.topLeft());
}

// A window that had the keyboard goes from the screen: its owner takes the
// keyboard back, as on any desktop (the window system may leave it with no
// window at all, and the first key typed after a dialog closed is lost).
void hide_frame(QWidget* frame) {
  const bool had_keys = frame->isActiveWindow() || QGuiApplication::focusWindow() == frame->windowHandle();
  frame->hide();
  QWidget* owner = frame->parentWidget() ? frame->parentWidget()->window() : nullptr;
  if (had_keys && owner && owner->isVisible() && !owner->isActiveWindow()) owner->activateWindow();
}

// A window that the system sizes as it first opens (maximised) gets its size
// in the system's own time: it is waited for, a moment at most, so that what
// runs next finds the window in place and a box opens centred on it.
void wait_for_system_size(QWidget* frame, const std::function<void()>& show) {
  const QSize asked = frame->size();
  show();
  QTimer limit;
  limit.setSingleShot(true);
  limit.start(500);
  while (limit.isActive()) {
    const QWindow* w = frame->windowHandle();
    if (w && w->isExposed() && frame->size() != asked) return;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
  }
}

// A frame that grew past the screen's edge moves back within it.
void keep_on_screen(QWidget* frame) {
  const QScreen* screen = frame->screen();
  if (!screen) return;
  const QRect room = screen->availableGeometry();
  const QRect outer = frame->frameGeometry();
  const int left = std::clamp(outer.left(), room.left(), std::max(room.left(), room.right() - outer.width()));
  const int top = std::clamp(outer.top(), room.top(), std::max(room.top(), room.bottom() - outer.height()));
  if (left != outer.left() || top != outer.top()) frame->move(left, top);
}

bool default_rect(const Rect& r) { return r.left == 0 && r.top == 0 && r.right == 80 && r.bottom == 20; }

// Rows in the template's order: an edit takes its up-down and label along
// (and follows the check or radio button that names it), a note the dialog
// writes after a field (a label of no text of its own) stands on a line of
// its own, consecutive buttons share a row, OK and Cancel go to the bottom
// right; long forms take two columns. The rows are Qt layouts on the client
// area: each control is put into its row when it is made, and sized by its
// text.
std::vector<std::vector<int>> form_rows(const DialogTemplate& t) {
  std::vector<std::vector<int>> rows;
  ControlKind last = ControlKind::none;
  std::string last_text;
  bool note_row = false;  // the last row holds a note, which names no field
  auto kind_at = [&](size_t i) { return i < t.controls.size() ? t.controls[i].kind : ControlKind::none; };
  // An edit has a label of its own when one follows it (past its up-down).
  auto own_label = [&](size_t i) {
    size_t next = i + 1;
    if (kind_at(next) == ControlKind::updown) {
      if (!t.controls[next].text.empty()) return true;
      ++next;
    }
    return kind_at(next) == ControlKind::label;
  };
  // A row begun by a label, or whose up-down carries a text, names its
  // field already: a label after that field that stands before another
  // field names the next one.
  auto names_next_field = [&](size_t i, const std::vector<int>& row) {
    const ControlKind next = kind_at(i + 1);
    if (next != ControlKind::edit && next != ControlKind::combo) return false;
    for (int id : row)
      for (const ControlTemplate& c : t.controls)
        if (c.id == id && ((id == row.front() && c.kind == ControlKind::label) ||
                           (c.kind == ControlKind::updown && !c.text.empty())))
          return true;
    return false;
  };
  for (size_t i = 0; i < t.controls.size(); ++i) {
    const ControlTemplate& c = t.controls[i];
    if (c.cell_row >= 0) continue;
    if (c.kind == ControlKind::button && (c.id == id_ok || c.id == id_cancel)) {
      last = c.kind;
      last_text = c.text;
      continue;
    }
    const bool same_group = !rows.empty() && [&] {
      for (const ControlTemplate& o : t.controls)
        if (o.id == rows.back().front()) return o.group == c.group && o.inner_group == c.inner_group;
      return true;
    }();
    // A joining word between two fields keeps them on one line ("[from] and
    // [to]"); a longer label there names the field after it, on its own row.
    const bool joining_word = last_text == "and" || last_text == "or" || last_text == "to" || last_text == "-";
    const bool joined_by_label = last == ControlKind::label && joining_word && rows.back().size() > 1 &&
                                 rows.back().size() < 6 &&
                                 std::any_of(rows.back().begin(), rows.back().end(), [&](int id) {
                                   for (const ControlTemplate& o : t.controls)
                                     if (o.id == id) return o.kind == ControlKind::edit;
                                   return false;
                                 });
    const bool named_by_last = ((last == ControlKind::check || last == ControlKind::radio) && !own_label(i)) ||
                               (last == ControlKind::label && rows.back().size() == 1 && !note_row) || joined_by_label ||
                               (last == ControlKind::updown && last_text.empty() && rows.back().size() < 6);
    const bool joins = !rows.empty() && same_group &&
                       ((c.kind == ControlKind::updown && last == ControlKind::edit) ||
                        (c.kind == ControlKind::label && !c.text.empty() &&
                         (last == ControlKind::edit || last == ControlKind::updown) &&
                         !names_next_field(i, rows.back())) ||
                        // A button without a text of its own is named by the label after it.
                        (c.kind == ControlKind::label && (last == ControlKind::check || last == ControlKind::radio) &&
                         last_text.empty()) ||
                        (c.kind == ControlKind::edit && named_by_last) ||
                        (c.kind == ControlKind::button && last == ControlKind::button && rows.back().size() < 4));
    if (joins) rows.back().push_back(c.id);
    else rows.push_back({c.id});
    note_row = !joins && c.kind == ControlKind::label && c.text.empty() &&
               (last == ControlKind::edit || last == ControlKind::updown);
    last = c.kind;
    last_text = c.text;
  }
  return rows;
}

void lay_out_template(const DialogTemplate& t, View& view, QWidget* client) {
  for (const ControlTemplate& c : t.controls)
    if (!default_rect(c.rect)) return;
  const std::vector<std::vector<int>> rows = form_rows(t);
  std::vector<int> bottom;
  std::map<int, const ControlTemplate*> by_id;
  const ControlTemplate* first_cell = nullptr;
  for (const ControlTemplate& c : t.controls) {
    by_id[c.id] = &c;
    if (c.kind == ControlKind::button && (c.id == id_ok || c.id == id_cancel)) bottom.push_back(c.id);
    if (c.kind == ControlKind::edit && c.lines > 1) view.multi_line.insert(c.id);
    if (c.cell_row >= 0 && !first_cell) first_cell = &c;
    if (c.cell_row >= 0 && c.kind == ControlKind::list) view.has_lists = true;
  }
  auto* form = new QVBoxLayout(client);
  form->setContentsMargins(10, 10, 10, 10);
  form->setSpacing(6);
  // The grid of cells stands above the rows that follow its first cell.
  QGridLayout* grid = nullptr;
  auto place_grid = [&](QBoxLayout* into) {
    if (grid || !first_cell) return;
    grid = new QGridLayout;
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(4);
    into->addLayout(grid, view.has_lists ? 1 : 0);
    // Lists take the room the dialog is given: their columns widen, and the
    // rows they span that hold nothing else (else all their rows) grow.
    std::set<int> started, list_columns;
    std::vector<std::pair<int, int>> list_rows;
    for (const ControlTemplate& c : t.controls) {
      if (c.cell_row < 0) continue;
      view.cells[c.id] = {grid, c.cell_row, std::max(0, c.cell_column), std::max(1, c.cell_rows)};
      if (c.kind != ControlKind::list) started.insert(c.cell_row);
      if (c.kind == ControlKind::list) {
        list_columns.insert(std::max(0, c.cell_column));
        list_rows.push_back({c.cell_row, c.cell_row + std::max(1, c.cell_rows)});
      }
    }
    for (int column : list_columns) grid->setColumnStretch(column, 1);
    for (auto [from, to] : list_rows) {
      bool empty_rows = false;
      for (int r = from; r < to; ++r)
        if (!started.count(r)) grid->setRowStretch(r, 1), empty_rows = true;
      if (!empty_rows)
        for (int r = from; r < to; ++r) grid->setRowStretch(r, 1);
    }
  };
  auto* columns = new QHBoxLayout;
  columns->setSpacing(20);
  form->addLayout(columns);
  // Rows of one titled group stay together in their box and column.
  const size_t per_column = rows.size() > 16 ? (rows.size() + 1) / 2 : rows.size();
  QVBoxLayout* column = nullptr;
  QVBoxLayout* box_rows = nullptr;
  std::string box_title;
  // The titled box inside the current box, when its rows stand in one.
  QVBoxLayout* inner_rows = nullptr;
  std::string inner_title;
  size_t in_column = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    const ControlTemplate& first = *by_id[rows[r].front()];
    const bool new_box = !first.group.empty() && (!box_rows || first.group != box_title);
    const bool box_goes_on = box_rows && first.group == box_title;
    // A heading goes to the next column with the choices it heads rather
    // than end a column alone.
    const bool heading = rows[r].size() == 1 && first.kind == ControlKind::label && !first.text.empty() &&
                         r + 1 < rows.size() && by_id[rows[r + 1].front()]->group == first.group &&
                         (by_id[rows[r + 1].front()]->kind == ControlKind::check ||
                          by_id[rows[r + 1].front()]->kind == ControlKind::radio);
    // A box that would run past the column's share starts the next column
    // (when it is not the column's first): the columns stay about even.
    size_t box_size = 0;
    if (new_box)
      for (size_t k = r; k < rows.size() && by_id[rows[k].front()]->group == first.group; ++k) ++box_size;
    const bool box_overflows = new_box && in_column > 0 && in_column + box_size > per_column;
    const size_t room = std::max<size_t>(1, per_column);
    if (!column ||
        (!box_goes_on && (in_column >= room || (heading && in_column > 0 && in_column + 1 >= room) || box_overflows))) {
      column = new QVBoxLayout;
      column->setSpacing(6);
      columns->addLayout(column, 1);
      in_column = 0;
      box_rows = nullptr;
      inner_rows = nullptr;
    }
    if (first_cell && &first > first_cell) place_grid(column);
    if (first.group.empty()) {
      box_rows = nullptr;
    } else if (new_box || !box_rows) {
      auto* box = new QGroupBox(label_text(first.group), client);
      box->setObjectName("group");
      box_rows = new QVBoxLayout(box);
      box_rows->setSpacing(6);
      box_title = first.group;
      column->addWidget(box);
      inner_rows = nullptr;
    }
    if (!box_rows || first.inner_group.empty()) {
      inner_rows = nullptr;
    } else if (!inner_rows || first.inner_group != inner_title) {
      auto* box = new QGroupBox(label_text(first.inner_group), client);
      box->setObjectName("group");
      inner_rows = new QVBoxLayout(box);
      inner_rows->setSpacing(6);
      inner_title = first.inner_group;
      box_rows->addWidget(box);
    }
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addStretch(1);
    (inner_rows ? inner_rows : box_rows ? box_rows : column)->addLayout(row);
    ++in_column;
    for (int id : rows[r]) view.rows[id] = row;
  }
  if (!column) {
    column = new QVBoxLayout;
    columns->addLayout(column, 1);
  }
  place_grid(column);
  if (!view.has_lists) column->addStretch(1);
  if (t.painted.width() > 0)
    columns->addSpacerItem(new QSpacerItem(t.painted.width(), t.painted.height(), QSizePolicy::Fixed, QSizePolicy::Fixed));
  if (!bottom.empty()) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch(1);
    form->addSpacing(6);
    form->addLayout(row);
    for (int id : bottom) view.rows[id] = row;
  }
}

// Stacked rows that each begin with a label naming the field after it read
// as a desktop form: the labels take one width, so that the fields of the
// run start in one column. Each column and titled box is walked on its own.
void line_up_fields(QLayout* layout) {
  if (!layout) return;
  std::vector<QLabel*> run;
  auto close_run = [&run] {
    int width = 0;
    for (QLabel* l : run) width = std::max(width, l->sizeHint().width());
    if (run.size() > 1)
      for (QLabel* l : run) l->setMinimumWidth(width);
    run.clear();
  };
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* it = layout->itemAt(i);
    auto* row = qobject_cast<QHBoxLayout*>(it->layout());
    QLabel* label = nullptr;
    if (row && row->count() > 1) {
      auto* first = qobject_cast<QLabel*>(row->itemAt(0)->widget());
      QWidget* second = row->itemAt(1)->widget();
      if (first && (qobject_cast<QLineEdit*>(second) || qobject_cast<QComboBox*>(second))) label = first;
    }
    if (label) {
      run.push_back(label);
      continue;
    }
    close_run();
    if (it->layout()) line_up_fields(it->layout());
    if (auto* box = qobject_cast<QGroupBox*>(it->widget())) line_up_fields(box->layout());
  }
  close_run();
}

// A control made for a form goes into its row: before the row's closing
// stretch, or after the leading stretch of the buttons' row; or into its cell
// of the grid.
void put_in_form(View& dialog, int id, ControlKind kind, QWidget* w) {
  const QFontMetrics metrics(w->font());
  if (auto cell = dialog.cells.find(id); cell != dialog.cells.end()) {
    if (!cell->second.grid) return;
    // A cell holds a number of a few digits: narrow cells keep the grid on
    // the screen.
    if (kind == ControlKind::edit && !dialog.has_lists) w->setFixedWidth(metrics.horizontalAdvance(QString(4, '0')) + 10);
    if (kind == ControlKind::edit && dialog.has_lists) w->setMinimumWidth(metrics.horizontalAdvance(QString(16, '0')));
    if (kind == ControlKind::list) w->setMinimumSize(metrics.horizontalAdvance(QString(24, 'x')), 12 * metrics.lineSpacing());
    if (kind == ControlKind::button) w->setMinimumWidth(80);
    if (kind == ControlKind::picture) w->setFixedSize(28, 28);
    // Labels over a column of numbers are centred; titles over lists stand
    // at their left.
    if (auto* label = qobject_cast<QLabel*>(w); label && kind == ControlKind::label && !dialog.has_lists)
      label->setAlignment(Qt::AlignCenter);
    const Qt::Alignment align = kind == ControlKind::picture || kind == ControlKind::edit ? Qt::AlignLeft : Qt::Alignment();
    cell->second.grid->addWidget(w, cell->second.row, cell->second.column, cell->second.rows, 1, align);
    return;
  }
  QHBoxLayout* row = dialog.rows[id];
  if (!row) return;
  switch (kind) {
    case ControlKind::edit:
      if (qobject_cast<QPlainTextEdit*>(w)) w->setMinimumSize(metrics.horizontalAdvance(QString(40, '0')), 12 * metrics.lineSpacing());
      else w->setMinimumWidth(std::max(80, metrics.horizontalAdvance(QString(10, '0'))));
      break;
    case ControlKind::list: w->setMinimumSize(260, 150); break;
    case ControlKind::combo: w->setMinimumWidth(220); break;
    case ControlKind::progress: w->setMinimumWidth(300); break;
    case ControlKind::picture: w->setMinimumSize(60, 60); break;
    case ControlKind::button: w->setMinimumWidth(80); break;
    case ControlKind::updown:
      if (!w->property("qor_updown_row").toBool()) w->setFixedWidth(16);
      break;
    default: break;
  }
  const bool buttons_row = (id == id_ok || id == id_cancel);
  if (buttons_row) row->addWidget(w);
  else row->insertWidget(row->count() - 1, w);
}

class Backend final : public WindowBackend {
 public:
  std::map<Handle, View> views;
  std::set<Handle> pending;
  std::set<Handle> dirty_menus;
  std::set<Handle> repaint;
  std::map<Handle, std::vector<Rect>> repaint_parts;
  std::vector<Handle> modal_stack;
  int idle_depth = 0;  // inside wait_for_messages: procedures may run
  bool syncing = false;
  Handle painting = 0;
  bool stop_input = false;
  // A top-level window closed while a command ran, to close when it ends.
  Handle close_when_idle = 0;
  uint64_t last_pump = 0;
  // From the main window's making until the program first waits for input
  // (the start-up picture, the start-up files, the arguments): the keys a
  // person types meanwhile are kept, with those typed after them while a
  // command they gave runs, and handed in order to the widget with the
  // focus once the program waits. A person who types at once loses nothing.
  bool starting = false;
  // From an Enter in a line that the program takes until it next waits: the
  // line is read when its message is handled, so the keys typed after the
  // Enter (at once, or while its command runs) are kept for the next line.
  bool line_pending = false;
  std::deque<std::unique_ptr<QKeyEvent>> typed_ahead;
  bool handing_on = false;

  bool idle() const { return idle_depth > 0; }

  void window_created(Handle window) override {
    pending.insert(window);
    if (window_class(window) == main_class) {
      starting = true;
      typed_ahead.clear();
    }
  }
  void window_changed(Handle window) override { pending.insert(window); }
  void window_destroyed(Handle window) override;
  void window_invalidated(Handle window) override {
    if (window != painting) repaint.insert(window);
  }
  void window_part_invalidated(Handle window, Rect part) override {
    if (window != painting) repaint_parts[window].push_back(part);
  }
  void menu_changed(Handle menu) override { dirty_menus.insert(menu); }
  void clipboard_changed(const std::string& text) override {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  }
  void modal_loop(Handle dialog, bool entering) override {
    if (entering) {
      modal_stack.push_back(dialog);
      views[dialog].modal = true;
      // Shown already while its procedure prepared it.
      if (views[dialog].shown_once) focus_first_control(views[dialog]);
      pending.insert(dialog);
    } else {
      std::erase(modal_stack, dialog);
    }
  }

  bool wait_for_messages() override {
    if (QCoreApplication::closingDown()) return false;
    ++idle_depth;
    const int before = queued_message_count();
    while (queued_message_count() <= before) {
      sync();
      if (modal_stack.empty()) {
        starting = line_pending = false;
        hand_on_typed_ahead(before);
      }
      close_window_left_open();
      if (queued_message_count() > before) break;
      // Blocks until an event comes: a program at rest uses no processor.
      // (The overload with a time limit drops WaitForMoreEvents and spins.)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
      sync();
      if (!window_exists_any()) break;
    }
    --idle_depth;
    return queued_message_count() > before;
  }

  bool input_waiting() override {
    const uint64_t now = platform_clock_ms();
    // Not from inside a paint (a tree view scores its tree as it paints):
    // widgets made, moved or painted there would change the widget tree Qt
    // is painting, and it fell over.
    if (painting == 0 && now - last_pump >= 20) {
      last_pump = now;
      sync();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const bool waiting = stop_input || pending_events(EventTarget::main_display) > 0 ||
                         pending_events(EventTarget::progress_status) > 0;
    stop_input = false;
    return waiting;
  }

  void sleep_ms(int ms) override {
    QElapsedTimer timer;
    timer.start();
    sync();
    // A timer ends the wait; until then the events that come are handled
    // and the processor rests.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(std::max(ms, 0));
    while (timer.elapsed() < ms && wake.isActive()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
      sync();
    }
  }

  // A top-level window closed while a command ran closes once the program
  // waits again.
  void close_window_left_open() {
    if (!close_when_idle || !idle()) return;
    const Handle window = close_when_idle;
    close_when_idle = 0;
    if (window_exists(window)) post(window, msg_close, 0, 0);
  }

  BoxAnswer ask_box(const std::string& text, const std::string& title, BoxButtons buttons, BoxIcon icon) override {
    sync();
    QMessageBox box(active_window());
    box.setWindowTitle(from_program(title));
    box.setText(from_program(text));
    box.setObjectName("qor_message_box");
    switch (icon) {
      case BoxIcon::error: box.setIcon(QMessageBox::Critical); break;
      case BoxIcon::warning: box.setIcon(QMessageBox::Warning); break;
      case BoxIcon::information: box.setIcon(QMessageBox::Information); break;
      case BoxIcon::question: box.setIcon(QMessageBox::Question); break;
      case BoxIcon::none: break;
    }
    switch (buttons) {
      case BoxButtons::ok: box.setStandardButtons(QMessageBox::Ok); break;
      case BoxButtons::yes_no: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
      case BoxButtons::yes_no_cancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
      case BoxButtons::ok_cancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    }
    // The frame shows the whole title: the box is at least as wide as the
    // title beside the frame's icon and buttons (its text wraps inside).
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
      const QFontMetrics title_font(QApplication::font("QMdiSubWindowTitleBar"));
      int width = title_font.horizontalAdvance(box.windowTitle()) + 160;
      if (const QScreen* screen = box.screen()) width = std::min(width, screen->availableGeometry().width() - 40);
      grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                    grid->columnCount());
    }
    const int answer = box.exec();
    switch (answer) {
      case QMessageBox::Yes: return BoxAnswer::yes;
      case QMessageBox::No: return BoxAnswer::no;
      case QMessageBox::Cancel: return BoxAnswer::cancel;
      case QMessageBox::Ok: return BoxAnswer::ok;
      default:
        // Closed by its frame: the box's escape answer.
        return buttons == BoxButtons::ok ? BoxAnswer::ok : buttons == BoxButtons::yes_no ? BoxAnswer::no
                                                                                          : BoxAnswer::cancel;
    }
  }

  std::optional<std::string> ask_file(const FileDialogRequest& request) override {
    sync();
    QStringList filters;
    for (size_t i = 0; i + 1 < request.filter.size(); i += 2) {
      // Qt reads the patterns from the brackets of the text: a description
      // that shows its patterns already gets them once, in Qt's form.
      QString name = QString::fromStdString(request.filter[i]);
      if (const qsizetype open = name.indexOf('('); open > 0) name = name.left(open).trimmed();
      const QString pattern = QString::fromStdString(request.filter[i + 1]).replace(';', ' ');
      filters << name + " (" + (pattern == "*.*" ? QString("*") : pattern) + ")";
    }
    QFileDialog dialog(active_window(), QString::fromStdString(request.title));
    dialog.setObjectName("qor_file_dialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters(filters);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (!request.overwrite_prompt) dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!request.extension.empty()) dialog.setDefaultSuffix(QString::fromStdString(request.extension));
    // A name typed without its ending takes the one of the kind chosen.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
      const qsizetype dot = filter.indexOf("(*.");
      if (dot < 0) return;
      const QString suffix = filter.mid(dot + 3).section(QRegularExpression("[ );]"), 0, 0);
      if (!suffix.isEmpty() && !suffix.contains('*')) dialog.setDefaultSuffix(suffix);
    });
    if (request.save) dialog.setFileMode(QFileDialog::AnyFile);
    else if (request.multiple) dialog.setFileMode(QFileDialog::ExistingFiles);
    else dialog.setFileMode(request.must_exist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setDirectory(QDir::currentPath());
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    if (files.size() == 1) return files.front().toStdString();
    // Several files: the folder, then each name, every one ended by a zero.
    std::string answer = QFileInfo(files.front()).absolutePath().toStdString();
    answer += '\0';
    for (const QString& file : files) {
      answer += QFileInfo(file).fileName().toStdString();
      answer += '\0';
    }
    return answer;
  }

  std::optional<FontChoice> ask_font(const FontChoice& initial) override;
  std::optional<int> ask_printer() override;
  void print(const PrintedDocument& document) override;
  bool write_pdf(const std::string& path, const PrintedDocument& document, int width, int height) override;
  // The printer of the last print dialog, until its document is printed.
  std::unique_ptr<QPrinter> printer;

  QWidget* active_window() {
    for (auto it = modal_stack.rbegin(); it != modal_stack.rend(); ++it)
      if (QWidget* f = views[*it].frame) return f;
    if (QWidget* w = QApplication::activeWindow()) return w;
    for (auto& [handle, view] : views)
      if (view.frame && window_parent(handle) == 0) return view.frame;
    return nullptr;
  }

  bool window_exists_any() const {
    for (const auto& [handle, view] : views)
      if (view.frame && window_exists(handle)) return true;
    return false;
  }

  // Input from a person on a window: taken when no command runs, or for a
  // progress window while one does.
  bool accepts_input(Handle window) {
    Handle top = window;
    while (window_parent(top) && !views[top].frame) top = window_parent(top);
    if (!idle()) return progress_class(window_class(top));
    if (!modal_stack.empty()) {
      for (Handle w = window; w; w = window_parent(w))
        if (w == modal_stack.back()) return true;
      return progress_class(window_class(top));
    }
    return true;
  }

  void post(Handle window, unsigned message, long long wparam, long long lparam) {
    Handle top = window;
    while (window_parent(top) && !views[top].frame) top = window_parent(top);
    if (progress_class(window_class(top))) stop_input = true;
    post_message(window, message, wparam, lparam);
  }

  bool holds_key(QWidget* receiver, const QKeyEvent* event);
  void hand_on_typed_ahead(int before);

  std::set<Handle> resized;
  std::vector<Handle> just_shown;
  // Where the person last left each dialog (by its template), for the run.
  std::map<std::string, QRect> last_given;
  void place_as_last_given(View& view);
  void remember_given(const View& view);
  void report_size(Handle window);
  bool place_embedded(Handle control, QWidget* w);
  int embedded_height(Handle window);
  void sync();
  void create_view(Handle window);
  void apply(Handle window);
  void apply_control(Handle control, View& view);
  void sync_menus();
  void build_menu(View& view, Handle owner, QWidget* into, Handle menu, int parent);
  void place_status(Handle parent);
  void place_scroll_bars(Handle window);

 private:
  // The pieces of create_view.
  void create_control_view(Handle window, View& view, Handle parent);
  QWidget* make_control_widget(Handle window, ControlKind kind, QWidget* host);
  QWidget* make_edit(Handle window, QWidget* host);
  QWidget* make_updown(Handle window, QWidget* host);
  void create_window_view(Handle window, View& view, Handle parent, const std::string& name);

 public:
  void focus_first_control(View& view);
};

class Canvas : public QWidget {
 public:
  Canvas(Handle handle, QWidget* parent) : QWidget(parent), handle_(handle) {
    setFocusPolicy(Qt::StrongFocus);
    setProperty("qor_handle", static_cast<qlonglong>(handle));
    // Moves reach the procedure with no button held as well.
    setMouseTracking(true);
  }
  Handle handle() const { return handle_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void keyPressEvent(QKeyEvent* event) override { key(event, msg_key_down); }
  void keyReleaseEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Control) key(event, msg_key_up);
  }
  // A window of no controls (the text display, a viewer) takes Tab as a key
  // of its own, where its procedure sends the focus on (the display to the
  // command line): Qt's own walk would put it on a widget that takes no keys.
  // In a dialog, Tab walks the controls as usual.
  bool event(QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int k = static_cast<QKeyEvent*>(event)->key();
      const auto it = backend->views.find(handle_);
      if ((k == Qt::Key_Tab || k == Qt::Key_Backtab) && it != backend->views.end() && !it->second.has_controls) {
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
      }
      if (hand_typing_on(static_cast<QKeyEvent*>(event))) return true;
    }
    return QWidget::event(event);
  }
  // A printable character typed here goes to the window's typing target
  // (the display's goes to the command line), which takes the focus: the
  // same key event, at once, so that the character is neither lost nor
  // typed twice and the keys after it follow it there. Keys with Ctrl, Alt
  // or Meta, and those that type nothing, stay the window's own.
  bool hand_typing_on(QKeyEvent* event) {
    const Handle target = typing_target(handle_);
    if (!target || !backend->modal_stack.empty()) return false;
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QString text = event->text();
    if (text.isEmpty() || !text.at(0).isPrint()) return false;
    const auto it = backend->views.find(target);
    QWidget* edit = it == backend->views.end() ? nullptr : it->second.control.data();
    if (!edit || !edit->isVisible() || !edit->isEnabled()) return false;
    set_focus(target);
    edit->setFocus(Qt::OtherFocusReason);
    QCoreApplication::sendEvent(edit, event);
    return true;
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) click(event, msg_left_down);
  }
  // The canvas draws no mark of its focus: taking or losing it repaints
  // nothing (Qt's own handlers repaint the whole widget).
  void focusInEvent(QFocusEvent*) override {}
  void focusOutEvent(QFocusEvent*) override {}
  void mouseReleaseEvent(QMouseEvent* event) override {
    setFocus();
    if (event->button() == Qt::LeftButton) click(event, msg_left_up);
    else if (event->button() == Qt::RightButton) click(event, msg_right_up);
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) click(event, msg_double_click);
    else if (event->button() == Qt::RightButton) click(event, msg_right_double_click);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    // Not a stop request: a run's poll is not hurried by a moving mouse.
    if (!backend->accepts_input(handle_)) return;
    long long held = 0;
    if (event->buttons() & Qt::LeftButton) held |= mouse_left_held;
    if (event->buttons() & Qt::RightButton) held |= mouse_right_held;
    if (event->buttons() & Qt::MiddleButton) held |= mouse_middle_held;
    if (event->modifiers() & Qt::ShiftModifier) held |= mouse_shift_held;
    if (event->modifiers() & Qt::ControlModifier) held |= mouse_ctrl_held;
    const QPointF p = event->position();
    post_mouse_move(handle_, static_cast<int>(p.x()), static_cast<int>(p.y()), held);
  }
  void wheelEvent(QWheelEvent* event) override {
    if (!backend->accepts_input(handle_)) return;
    const int delta = event->angleDelta().y();
    if (delta == 0) return;
    const long long ctrl = (event->modifiers() & Qt::ControlModifier) ? wheel_with_ctrl : 0;
    backend->post(handle_, msg_mouse_wheel, delta, point_param(event->position()) | ctrl);
  }

 private:
  void key(QKeyEvent* event, unsigned message) {
    const int code = virtual_key(event);
    if (code == 0) return;
    const bool dialog_keys = backend->views[handle_].dialog && backend->views[handle_].has_controls;
    if (message == msg_key_down && code == key_esc && !backend->idle()) {
      // Esc stops the running command, wherever it is typed.
      post_event(EventTarget::main_display, EventKind::key_press, key_escape);
      backend->stop_input = true;
      return;
    }
    if (!backend->accepts_input(handle_)) return;
    // Enter and Esc that a control of a dialog passed on finish the dialog,
    // and so do those typed on its client area (the focus of a dialog that
    // opened with no control to focus); other keys go to the procedure.
    QWidget* focus = QApplication::focusWidget();
    if (dialog_keys && message == msg_key_down && focus && (focus == this || isAncestorOf(focus)) &&
        finish_dialog(code))
      return;
    long long flags = 0;
    if (event->modifiers() & Qt::ControlModifier) flags |= with_ctrl;
    if (event->modifiers() & Qt::ShiftModifier) flags |= with_shift;
    backend->post(handle_, message, code, flags);
  }

 public:
  // In a dialog with its focus on a control, or on none, Esc cancels and
  // Enter presses the default button, OK, unless the dialog shows it
  // disabled (an edit took its Enter as OK already; a focused button took
  // it as its own click). Whether the key was one of the two.
  bool finish_dialog(int code) {
    if (code == key_esc) {
      backend->post(handle_, msg_command, id_cancel, notify_clicked);
      return true;
    }
    if (code != key_enter) return false;
    if (qobject_cast<QLineEdit*>(QApplication::focusWidget())) return true;
    const auto* ok = findChild<QPushButton*>(QString("item_%1").arg(id_ok));
    if (!ok || ok->isEnabled()) backend->post(handle_, msg_command, id_ok, notify_clicked);
    return true;
  }

 private:
  void click(QMouseEvent* event, unsigned message) {
    if (!backend->accepts_input(handle_)) return;
    const long long flags = (event->modifiers() & Qt::ControlModifier) ? with_ctrl : 0;
    backend->post(handle_, message, flags, point_param(event->position()));
  }
  Handle handle_;
};

// A top-level window: its menu bar and its client area.
class Frame : public QWidget {
 public:
  Frame(Handle handle, QWidget* owner, bool dialog)
      : QWidget(owner, dialog ? Qt::Dialog : Qt::Window), handle_(handle), dialog_(dialog) {
    setProperty("qor_handle", static_cast<qlonglong>(handle));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    if (!window_exists(handle_)) {
      event->accept();
      return;
    }
    if (!backend->idle()) {
      // Closing a window while a command runs asks it to stop; a top-level
      // window closes once the command has ended.
      post_event(EventTarget::main_display, EventKind::key_press, key_escape);
      backend->stop_input = true;
      if (!dialog_) backend->close_when_idle = handle_;
      return;
    }
    if (!backend->accepts_input(handle_)) return;
    if (dialog_) backend->post(handle_, msg_command, id_cancel, notify_clicked);
    else backend->post(handle_, msg_close, 0, 0);
  }
  // A dialog whose focus is on no control of its own: Enter and Esc finish
  // it, as from a control (Esc stops a command that runs).
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Handle handle_;
  bool dialog_;
};

// The face chosen when the system has it, else the system's fixed face;
// either fitted to the layout's char_width pixels a character.
QFont font_for(const std::string& face, int line_height, int char_width) {
  static std::map<std::tuple<std::string, int, int>, QFont> fonts;
  const auto key = std::tuple{face, line_height, char_width};
  auto it = fonts.find(key);
  if (it != fonts.end()) return it->second;
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (!face.empty() && QFontDatabase::hasFamily(QString::fromStdString(face)))
    font.setFamily(QString::fromStdString(face));
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(std::max(4, line_height));
  const double advance = QFontMetricsF(font).horizontalAdvance(QChar('0'));
  if (advance > 0) {
    const double scale = char_width / advance;
    font.setPixelSize(std::max(4, static_cast<int>(line_height * std::min(1.0, scale))));
  }
  fonts[key] = font;
  return font;
}

QFont font_for(const DeviceContext& dc) { return font_for(dc.face(), dc.line_height(), dc.char_width()); }

QColor colour_of(uint32_t rgb) { return QColor((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff); }

QPen pen_of(const DrawOp& op) {
  QPen pen(colour_of(op.colour));
  pen.setWidth(std::max(1, op.pen_width));
  pen.setCapStyle(is_wide_dot(op) ? Qt::RoundCap : Qt::FlatCap);
  if (op.pen_style == PenStyle::dotted) pen.setStyle(Qt::DotLine);
  else if (op.pen_style == PenStyle::dashed) pen.setStyle(Qt::DashLine);
  if (op.pen_width <= 0) pen.setStyle(Qt::NoPen);
  return pen;
}

// The recorded drawing, on a window or a printer's page.
void draw_ops(QPainter& painter, const std::vector<DrawOp>& ops, const QFont& font, int line_height) {
  painter.setFont(font);
  const int ascent = QFontMetrics(font).ascent();
  const int lift = std::max(0, (line_height - QFontMetrics(font).height()) / 2);
  for (const DrawOp& op : ops) {
    switch (op.kind) {
      case DrawOp::line:
        painter.setPen(pen_of(op));
        painter.drawLine(op.x, op.y, op.x2, op.y2);
        break;
      case DrawOp::rectangle: {
        const QRect r(QPoint(std::min(op.x, op.x2), std::min(op.y, op.y2)),
                      QPoint(std::max(op.x, op.x2) - 1, std::max(op.y, op.y2) - 1));
        painter.fillRect(r, colour_of(op.fill));
        painter.setPen(pen_of(op));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r);
        break;
      }
      case DrawOp::text:
        painter.setPen(colour_of(op.colour));
        painter.drawText(op.x, op.y + lift + ascent, from_program(op.str));
        break;
    }
  }
}

std::optional<FontChoice> Backend::ask_font(const FontChoice& initial) {
  sync();
  QFontDialog dialog(active_window());
  dialog.setObjectName("qor_font_dialog");
  dialog.setOption(QFontDialog::DontUseNativeDialog);
  // The displays lay their texts out a fixed width a character.
  dialog.setOption(QFontDialog::MonospacedFonts);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (QFontDatabase::hasFamily(QString::fromStdString(initial.face))) font.setFamily(QString::fromStdString(initial.face));
  font.setPixelSize(std::max(4, initial.height));
  dialog.setCurrentFont(font);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QFont chosen = dialog.selectedFont();
  int height = chosen.pixelSize();
  if (height <= 0) height = static_cast<int>(chosen.pointSizeF() * dialog.logicalDpiY() / 72.0 + 0.5);
  const std::string face = to_program(chosen.family());
  // A face the system offered can be drawn.
  std::vector<std::string> faces = available_fonts();
  if (std::find(faces.begin(), faces.end(), face) == faces.end()) {
    faces.push_back(face);
    set_available_fonts(faces);
  }
  return FontChoice{face, std::max(1, height)};
}

std::optional<int> Backend::ask_printer() {
  sync();
  // Device units as on the screen: the layouts count screen pixels.
  printer = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
  if (QPrinterInfo::availablePrinters().isEmpty()) {
    // With no printer on the system the dialog offers a PDF file.
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(QDir::current().absoluteFilePath("qor-print.pdf"));
  }
  QPrintDialog dialog(printer.get(), active_window());
  dialog.setObjectName("qor_print_dialog");
  if (dialog.exec() != QDialog::Accepted) {
    printer.reset();
    return std::nullopt;
  }
  return printer->height();
}

void Backend::print(const PrintedDocument& document) {
  if (!printer) return;
  const std::unique_ptr<QPrinter> chosen = std::move(printer);
  chosen->setDocName(from_program(document.name));
  QPainter painter;
  if (!painter.begin(chosen.get())) {
    const std::string where = chosen->outputFileName().isEmpty() ? to_program(chosen->printerName())
                                                                  : to_program(chosen->outputFileName());
    ask_box("Could not print to " + where, "Error", BoxButtons::ok, BoxIcon::error);
    return;
  }
  const int height = std::max(1, document.font_height);
  const QFont font = font_for(document.face, height, std::max(1, height / 2));
  for (size_t i = 0; i < document.pages.size(); ++i) {
    if (i > 0) chosen->newPage();
    draw_ops(painter, document.pages[i], font, height);
  }
  painter.end();
}

bool Backend::write_pdf(const std::string& path, const PrintedDocument& document, int width, int height) {
  if (document.pages.empty()) return false;
  QPdfWriter writer(QString::fromStdString(path));
  // A pixel of the screen is a pixel of the page.
  writer.setResolution(96);
  writer.setPageSize(QPageSize(QSizeF(std::max(1, width) * 72.0 / 96, std::max(1, height) * 72.0 / 96), QPageSize::Point));
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  writer.setTitle(from_program(document.name));
  QPainter painter;
  if (!painter.begin(&writer)) return false;
  const int line = std::max(1, document.font_height);
  draw_ops(painter, document.pages.front(), font_for(document.face, line, std::max(1, line / 2)), line);
  return painter.end();
}

void Canvas::paintEvent(QPaintEvent*) {
  if (!window_exists(handle_)) return;
  View& view = backend->views[handle_];
  if (backend->idle()) {
    // The procedure draws anew into the window's device context.
    const Handle kept = backend->painting;
    backend->painting = handle_;
    send_message(handle_, msg_paint);
    backend->painting = kept;
    if (!window_exists(handle_)) return;
  }
  QPainter painter(this);
  if (!view.has_controls) painter.fillRect(rect(), Qt::white);
  const DeviceContext& dc = window_dc(handle_);
  draw_ops(painter, dc.ops(), font_for(dc), dc.line_height());
}

void Frame::keyPressEvent(QKeyEvent* event) {
  const int code = virtual_key(event);
  Canvas* client = dialog_ && window_exists(handle_) ? backend->views[handle_].canvas.data() : nullptr;
  if (!client || (code != key_esc && code != key_enter)) {
    QWidget::keyPressEvent(event);
    return;
  }
  if (code == key_esc && !backend->idle()) {
    post_event(EventTarget::main_display, EventKind::key_press, key_escape);
    backend->stop_input = true;
    return;
  }
  if (backend->accepts_input(handle_)) client->finish_dialog(code);
}

void Canvas::resizeEvent(QResizeEvent*) {
  if (!window_exists(handle_)) return;
  View& view = backend->views[handle_];
  backend->place_status(handle_);
  if (view.frame) backend->place_scroll_bars(handle_);
  if (!view.frame)
    for (auto& [handle, child] : backend->views)
      if (child.control && window_parent(handle) == handle_) backend->place_embedded(handle, child.control);
  // A size the window system gave while the state was being shown (a
  // window maximised as it opens) is told once that is done.
  if (backend->syncing) backend->resized.insert(handle_);
  else backend->report_size(handle_);
}

// A key for a window of the program (not a box or a file dialog of Qt's,
// which take their keys themselves, nor a progress window) while the
// program starts or after an Enter until its line is read, or behind keys
// kept then, except in a dialog waiting for its own input. Esc goes through:
// it stops the command running.
bool Backend::holds_key(QWidget* receiver, const QKeyEvent* event) {
  if (handing_on || event->key() == Qt::Key_Escape) return false;
  const bool behind_kept = !typed_ahead.empty();
  const bool holding = behind_kept || line_pending;
  if (!(idle() ? holding && modal_stack.empty() : starting || holding)) return false;
  const QVariant top = receiver->window()->property("qor_handle");
  if (!top.isValid()) return false;
  const Handle window = static_cast<Handle>(top.toLongLong());
  return window_exists(window) && !progress_class(window_class(window));
}

// The keys kept, one at a time, until one of them gives a message to
// handle: the message is handled before the next key goes on (an Enter's
// command reads the line before more is typed into it). They wait while no
// widget shown has the focus.
void Backend::hand_on_typed_ahead(int before) {
  while (!typed_ahead.empty() && queued_message_count() <= before) {
    QWidget* target = QApplication::focusWidget();
    if (!target || !target->isVisible()) return;
    const std::unique_ptr<QKeyEvent> event = std::move(typed_ahead.front());
    typed_ahead.pop_front();
    handing_on = true;
    QCoreApplication::sendEvent(target, event.get());
    handing_on = false;
    sync();
  }
}

// A menu bar shows no tooltips of its own: this shows a tool button's
// (the text the status bar gives it) when the mouse rests on it. The mouse
// leaving the bar is a selection of no item: the status bar drops the
// tool's help it showed.
class MenuBarTips : public QObject {
 public:
  MenuBarTips(QObject* parent, Handle owner) : QObject(parent), owner_(owner) {}

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Leave) {
      if (window_exists(owner_) && backend->idle() && backend->accepts_input(owner_))
        backend->post(owner_, msg_menu_select, 0, 0);
      return false;
    }
    if (event->type() != QEvent::ToolTip) return false;
    auto* bar = qobject_cast<QMenuBar*>(object);
    if (!bar) return false;
    const auto* help = static_cast<QHelpEvent*>(event);
    QAction* action = bar->actionAt(help->pos());
    if (action && !action->menu() && !action->toolTip().isEmpty())
      QToolTip::showText(help->globalPos(), action->toolTip(), bar, bar->actionGeometry(action));
    else QToolTip::hideText();
    return true;
  }

 private:
  Handle owner_;
};

// Sees every key on its way to a widget: a key typed while the program
// starts is kept rather than lost.
class TypeAhead : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    // A new key (its shortcut check comes first) or a click begins a new
    // delivery: the next key is not the last one passed up, even where Qt
    // makes it at the same address (its events live on the stack).
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::MouseButtonPress) passed_key_ = nullptr;
    if (event->type() != QEvent::KeyPress || !object->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(object);
    auto* key = static_cast<QKeyEvent*>(event);
    // A key that a widget did not take goes on to its parents: the same key
    // (the Enter that ended a line), not one to keep.
    const bool passed_up = key == passed_key_ && passed_to_ && widget->isAncestorOf(passed_to_);
    if (passed_up || !backend->holds_key(widget, key)) {
      passed_key_ = key;
      passed_to_ = widget;
      return false;
    }
    backend->typed_ahead.emplace_back(key->clone());
    passed_key_ = nullptr;
    return true;
  }

 private:
  const QEvent* passed_key_ = nullptr;
  QPointer<QWidget> passed_to_;
};

void Backend::report_size(Handle window) {
  auto it = views.find(window);
  if (it == views.end() || !it->second.canvas || !window_exists(window)) return;
  View& view = it->second;
  const Rect now = window_rect(window);
  const int width = view.canvas->width(), height = view.canvas->height();
  if (now.width() == width && now.height() == height) return;
  const Rect r{now.left, now.top, now.left + width, now.top + height};
  move_window(window, r);
  view.applied_rect = r;
  post(window, msg_size, width, height);
}

// A dialog the person moved or resized opens again, within the run, where
// it was left: at that size (or the least its controls need), on the
// screen.
void Backend::place_as_last_given(View& view) {
  QWidget* frame = view.frame;
  if (!view.dialog || !frame) return;
  // Kept as the client's place and size (the window system adds its frame).
  if (auto it = last_given.find(view.place_name); it != last_given.end()) {
    QRect place(it->second.topLeft(), it->second.size().expandedTo(frame->minimumSizeHint()));
    if (const QScreen* screen = frame->screen()) {
      const QRect room = screen->availableGeometry();
      place.setSize(place.size().boundedTo(room.size()));
      place.moveLeft(std::clamp(place.left(), room.left(), std::max(room.left(), room.right() - place.width())));
      place.moveTop(std::clamp(place.top(), room.top(), std::max(room.top(), room.bottom() - place.height())));
    }
    frame->setGeometry(place);
  }
  view.given = frame->geometry();
}

void Backend::remember_given(const View& view) {
  if (!view.dialog || !view.frame || !view.shown_once || view.given.isNull()) return;
  // Placed by its frame's corner before the window system framed it, the
  // client stands off that corner by the frame: not a move of the person's.
  const QRect now = view.frame->geometry();
  const QPoint framing = now.topLeft() - view.frame->frameGeometry().topLeft();
  const bool moved = now.topLeft() != view.given.topLeft() && now.topLeft() != view.given.topLeft() + framing;
  if (moved || now.size() != view.given.size()) last_given[view.place_name] = now;
}

void Backend::window_destroyed(Handle window) {
  pending.erase(window);
  repaint.erase(window);
  repaint_parts.erase(window);
  std::erase(modal_stack, window);
  auto it = views.find(window);
  if (it == views.end()) return;
  View view = it->second;
  remember_given(view);
  views.erase(it);
  // Children go with their parent widget; the frame owns the canvas.
  if (view.frame) view.frame->deleteLater(), hide_frame(view.frame);
  else if (view.canvas) view.canvas->deleteLater(), view.canvas->hide();
  if (view.control) view.control->deleteLater(), view.control->hide();
}

// A modal dialog opens with the keys in the control the program chose, or
// else its first control that takes them, as on any desktop: on its client area,
// which takes keys for the procedure, Esc and Enter did nothing. Windows
// that stay open beside the work leave the keys where they were.
void Backend::focus_first_control(View& view) {
  if (!view.dialog || !view.has_controls || !view.canvas || !view.frame) return;
  QWidget* canvas = view.canvas;
  QWidget* chosen = view.frame->focusWidget();
  if (chosen && chosen != canvas) return;
  // The control the program gave the focus, when it is one of this dialog's.
  auto given = views.find(focus_window());
  if (given != views.end() && given->second.control && canvas->isAncestorOf(given->second.control) &&
      given->second.control->isVisibleTo(view.frame) && given->second.control->isEnabled()) {
    given->second.control->setFocus(Qt::OtherFocusReason);
    return;
  }
  for (QWidget* w = canvas->nextInFocusChain(); w && w != canvas; w = w->nextInFocusChain())
    if (canvas->isAncestorOf(w) && w->isVisibleTo(view.frame) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
      w->setFocus(Qt::TabFocusReason);
      return;
    }
}

void Backend::sync() {
  if (syncing) return;
  syncing = true;
  while (!pending.empty()) {
    const Handle window = *pending.begin();
    pending.erase(pending.begin());
    if (!window_exists(window)) continue;
    if (!views.count(window) || (!views[window].canvas && !views[window].control)) create_view(window);
    apply(window);
  }
  // Placed once their controls hold their texts: the form's size is known.
  for (Handle window : just_shown) {
    auto it = views.find(window);
    if (it == views.end() || !it->second.frame) continue;
    QWidget* frame = it->second.frame;
    if (!it->second.rows.empty()) {
      line_up_fields(it->second.canvas->layout());
      for (QGroupBox* box : it->second.canvas->findChildren<QGroupBox*>())
        if (box->layout()) box->layout()->activate();
      it->second.canvas->layout()->activate();
      frame->layout()->activate();
      frame->adjustSize();
    }
    int anchor_x = 0, anchor_y = 0;
    if (window_anchor(window, &anchor_x, &anchor_y)) {
      auto owner = views.find(window_parent(window));
      place_at_owner_point(frame, owner == views.end() ? nullptr : owner->second.canvas.data(),
                           QPoint(anchor_x, anchor_y));
      it->second.applied_anchor = QPoint(anchor_x, anchor_y);
    } else {
      centre_on_owner(frame);
      place_as_last_given(it->second);
    }
    if (!frame->isVisible() && window_show_state(window) != ShowState::hidden) {
      // A progress window placed in the same round as a window opened after
      // it (the viewer a command opens while its progress shows) leaves that
      // window the keyboard, as it would had it shown first.
      const bool behind_newer = progress_class(it->second.name) &&
                                std::any_of(views.begin(), views.end(), [window](const auto& other) {
                                  return other.first > window && other.second.frame &&
                                         other.second.frame->isVisible() && !progress_class(other.second.name);
                                });
      frame->setAttribute(Qt::WA_ShowWithoutActivating, behind_newer);
      frame->show();
    }
    if (it->second.modal) focus_first_control(it->second);
  }
  just_shown.clear();
  sync_menus();
  syncing = false;
  const std::set<Handle> sized = std::move(resized);
  resized.clear();
  for (Handle window : sized) report_size(window);
  for (Handle window : repaint) {
    auto it = views.find(window);
    if (it != views.end() && it->second.canvas) it->second.canvas->update();
  }
  // Parts of a window not drawn whole: Qt draws within them only.
  for (const auto& [window, parts] : repaint_parts) {
    auto it = views.find(window);
    if (repaint.count(window) || it == views.end() || !it->second.canvas) continue;
    for (const Rect& r : parts) it->second.canvas->update(QRect(r.left, r.top, r.width(), r.height()));
  }
  repaint_parts.clear();
  repaint.clear();
}

QWidget* client_of(Handle window) {
  auto it = backend->views.find(window);
  if (it == backend->views.end()) return nullptr;
  if (it->second.canvas) return it->second.canvas;
  return it->second.control;
}

void Backend::create_view(Handle window) {
  View& view = views[window];
  const Handle parent = window_parent(window);
  if (parent && !views.count(parent)) create_view(parent);
  const std::string& name = window_class(window);
  if (name == "control") create_control_view(window, view, parent);
  else create_window_view(window, view, parent, name);
}

// A control's widget on its dialog's client area, put into the dialog's form
// when the template is laid out as one.
void Backend::create_control_view(Handle window, View& view, Handle parent) {
  QWidget* host = client_of(parent);
  if (!host) return;
  const int id = window_id(window);
  const ControlKind kind = control_kind(window);
  QWidget* w = make_control_widget(window, kind, host);
  w->setProperty("qor_handle", static_cast<qlonglong>(window));
  w->setObjectName(QString("item_%1").arg(id));
  view.control = w;
  if (View& dialog = views[parent]; dialog.in_form(id) && (dialog.has_lists || dialog.cells.count(id) || default_rect(window_rect(window))))
    put_in_form(dialog, id, kind, w);
  w->show();
}

QWidget* Backend::make_control_widget(Handle window, ControlKind kind, QWidget* host) {
  QWidget* w = nullptr;
  switch (kind) {
    case ControlKind::edit: w = make_edit(window, host); break;
    case ControlKind::button: {
      auto* b = new QPushButton(host);
      // Enter presses the focused button, as on any desktop; OK shows as the
      // button Enter presses elsewhere in the dialog.
      b->setAutoDefault(true);
      b->setDefault(window_id(window) == id_ok);
      QObject::connect(b, &QPushButton::clicked, b, [this, window]() {
        if (!window_exists(window)) return;
        const Handle d = window_parent(window);
        if (accepts_input(d)) post(d, msg_command, window_id(window), notify_clicked);
      });
      w = b;
      break;
    }
    case ControlKind::check: {
      auto* b = new QCheckBox(host);
      QObject::connect(b, &QCheckBox::clicked, b, [this, window](bool checked) {
        if (!window_exists(window)) return;
        const Handle d = window_parent(window);
        if (!accepts_input(d)) return;
        set_check(d, window_id(window), checked);
        post(d, msg_command, window_id(window), notify_clicked);
      });
      w = b;
      break;
    }
    case ControlKind::radio: {
      auto* b = new QRadioButton(host);
      b->setAutoExclusive(false);
      QObject::connect(b, &QRadioButton::clicked, b, [this, window]() {
        if (!window_exists(window)) return;
        const Handle d = window_parent(window);
        if (!accepts_input(d)) return;
        // As on the stand-in: the dialog clears the partners it has.
        set_check(d, window_id(window), true);
        post(d, msg_command, window_id(window), notify_clicked);
      });
      w = b;
      break;
    }
    case ControlKind::list: {
      auto* l = new QListWidget(host);
      l->setSelectionMode(QAbstractItemView::ExtendedSelection);
      QObject::connect(l, &QListWidget::itemSelectionChanged, l, [this, window, l]() {
        if (syncing || !window_exists(window)) return;
        const Handle d = window_parent(window);
        for (int i = 0; i < l->count() && i < list_count(window); ++i)
          list_select(window, i, l->item(i)->isSelected());
        if (accepts_input(d)) post(d, msg_command, window_id(window), notify_selection_change);
      });
      QObject::connect(l, &QListWidget::itemDoubleClicked, l, [this, window]() {
        if (!window_exists(window)) return;
        const Handle d = window_parent(window);
        if (accepts_input(d)) post(d, msg_command, window_id(window), notify_double_click);
      });
      w = l;
      break;
    }
    case ControlKind::combo: {
      auto* c = new QComboBox(host);
      QObject::connect(c, &QComboBox::activated, c, [this, window](int index) {
        if (!window_exists(window)) return;
        const Handle d = window_parent(window);
        for (int i = 0; i < list_count(window); ++i) list_select(window, i, i == index);
        if (accepts_input(d)) post(d, msg_command, window_id(window), notify_selection_change);
      });
      w = c;
      break;
    }
    case ControlKind::updown: w = make_updown(window, host); break;
    case ControlKind::progress: w = new QProgressBar(host); break;
    case ControlKind::status: {
      auto* l = new QLabel(host);
      l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      l->setAutoFillBackground(true);
      w = l;
      break;
    }
    case ControlKind::picture: {
      auto* l = new QLabel(host);
      l->setFrameStyle(QFrame::Box | QFrame::Plain);
      l->setAlignment(Qt::AlignCenter);
      w = l;
      break;
    }
    case ControlKind::label: {
      auto* l = new QLabel(host);
      l->setWordWrap(window_rect(window).height() > 30);
      w = l;
      break;
    }
    case ControlKind::group_box:
      w = new QGroupBox(host);
      // Behind the controls it frames: they take the clicks.
      w->lower();
      break;
    case ControlKind::none: w = new QWidget(host); break;
  }
  return w;
}

// A tall edit takes several lines; a short one takes one, and Return in it
// presses OK.
QWidget* Backend::make_edit(Handle window, QWidget* host) {
  const auto dialog = views.find(window_parent(window));
  const bool several_lines = dialog != views.end() && dialog->second.multi_line.count(window_id(window)) > 0;
  if (window_rect(window).height() >= 40 || several_lines) {
    auto* e = new QPlainTextEdit(host);
    QObject::connect(e, &QPlainTextEdit::textChanged, e, [this, window, e]() {
      if (syncing || !window_exists(window)) return;
      const Handle d = window_parent(window);
      std::string text = to_program(e->toPlainText());
      std::string crlf;
      for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
      if (crlf == item_text(d, window_id(window))) return;
      set_item_text(d, window_id(window), crlf);
      if (accepts_input(d)) post(d, msg_command, window_id(window), notify_edit_change);
    });
    return e;
  }
  auto* e = new QLineEdit(host);
  QObject::connect(e, &QLineEdit::textEdited, e, [this, window](const QString& text) {
    if (!window_exists(window)) return;
    const Handle d = window_parent(window);
    set_item_text(d, window_id(window), to_program(text));
    if (accepts_input(d)) post(d, msg_command, window_id(window), notify_edit_change);
  });
  QObject::connect(e, &QLineEdit::returnPressed, e, [this, window]() {
    if (!window_exists(window)) return;
    const Handle d = window_parent(window);
    if (!accepts_input(d)) return;
    post(d, msg_command, id_ok, notify_clicked);
    line_pending = true;
  });
  return e;
}

// Arrows that step the control's position within its range.
QWidget* Backend::make_updown(Handle window, QWidget* host) {
  auto* box = new QWidget(host);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (int sign : {1, -1}) {
    auto* b = new QToolButton(box);
    b->setArrowType(sign > 0 ? Qt::UpArrow : Qt::DownArrow);
    b->setObjectName(sign > 0 ? "up" : "down");
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    b->setAutoRepeat(true);
    layout->addWidget(b);
    // Held, the arrow steps faster as the control's accelerations say.
    auto held = std::make_shared<QElapsedTimer>();
    QObject::connect(b, &QToolButton::pressed, b, [held]() {
      if (!held->isValid()) held->start();
    });
    QObject::connect(b, &QToolButton::clicked, b, [this, window, sign, held, b]() {
      const int seconds = held->isValid() ? static_cast<int>(held->elapsed() / 1000) : 0;
      if (!b->isDown()) held->invalidate();  // let go: the next press starts slow
      if (!window_exists(window)) return;
      const Handle d = window_parent(window);
      if (!accepts_input(d)) return;
      const int position = step_updown(window, sign, seconds);
      post(d, msg_vscroll, window_id(window), position);
    });
  }
  // An up-down's text names what it counts: shown beside it.
  if (window_text(window).empty()) return box;
  auto* row = new QWidget(host);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(4);
  box->setParent(row);
  box->setFixedWidth(16);
  line->addWidget(box);
  auto* name = new QLabel(label_text(window_text(window)), row);
  name->setObjectName("updown_text");
  line->addWidget(name);
  row->setProperty("qor_updown_row", true);
  return row;
}

// A window's or dialog's frame and client area; a dialog that lives inside its
// owner gets a client area alone.
void Backend::create_window_view(Handle window, View& view, Handle parent, const std::string& name) {
  view.dialog = find_dialog_template(name) != nullptr;
  const DialogTemplate* t = find_dialog_template(name);
  view.has_controls = t && !t->controls.empty();
  if (embedded_class(name) && parent && client_of(parent)) {
    view.canvas = new Canvas(window, client_of(parent));
    view.canvas->setObjectName(QString::fromStdString(name));
    return;
  }
  QWidget* owner = nullptr;
  for (Handle p = parent; p && !owner; p = window_parent(p))
    if (views.count(p) && views[p].frame) owner = views[p].frame;
  // A window of no owner but the main one's (a list opened by the tree
  // viewer) belongs to the main window all the same.
  if (!owner && name != main_class)
    if (const Handle main = find_class_window(main_class); main && main != window && views.count(main))
      owner = views[main].frame;
  auto* frame = new Frame(window, owner, view.dialog);
  frame->setObjectName(QString::fromStdString(name));
  view.name = name;
  // Dialogs of one shared place reopen where the person left any of them.
  view.place_name = t && !t->shared_place.empty() ? t->shared_place : name;
  view.frame = frame;
  view.canvas = new Canvas(window, frame);
  view.canvas->setObjectName("client");
  // Tab walks a dialog's controls: its client area, which draws nothing,
  // is no stop of its own (it takes the focus when clicked or given it).
  // A dialog of no control that takes keys keeps it for them.
  const bool takes_keys = t && std::any_of(t->controls.begin(), t->controls.end(), [](const ControlTemplate& c) {
    return c.kind == ControlKind::button || c.kind == ControlKind::edit || c.kind == ControlKind::check ||
           c.kind == ControlKind::radio || c.kind == ControlKind::list || c.kind == ControlKind::combo;
  });
  if (view.dialog && takes_keys && t->painted.width() == 0) view.canvas->setFocusPolicy(Qt::ClickFocus);
  if (t) lay_out_template(*t, view, view.canvas);
  frame->layout()->addWidget(view.canvas);
}


// A status bar with parts shows each in a sunken panel of its own, up to
// the part's right edge.
void lay_out_status_parts(Handle control, QLabel* bar) {
  const std::vector<StatusPart>& parts = status_bar_parts(control);
  QList<QLabel*> panels = bar->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
  if (parts.empty()) {
    for (QLabel* panel : panels) panel->hide();
    bar->setText(label_text(window_text(control)));
    return;
  }
  bar->setText(QString());
  while (panels.size() < static_cast<qsizetype>(parts.size())) {
    auto* panel = new QLabel(bar);
    panel->setObjectName(QString("part_%1").arg(panels.size()));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panels.push_back(panel);
  }
  int left = 0;
  for (qsizetype i = 0; i < panels.size(); ++i) {
    QLabel* panel = panels[i];
    if (i >= static_cast<qsizetype>(parts.size())) {
      panel->hide();
      continue;
    }
    const int right = parts[i].right < 0 ? bar->width() : std::min(parts[i].right, bar->width());
    panel->setGeometry(left, 0, std::max(0, right - left - 2), bar->height());
    panel->setText(from_program(parts[i].text));
    panel->setVisible(right > left);
    left = std::max(left, right);
  }
}

// A bar shows while the window shows part of its whole: along the right
// and the bottom edge, above the status bar. A person's use of it comes back
// as the request and the thumb's place (0 to 100).
void Backend::place_scroll_bars(Handle window) {
  View& view = views[window];
  QWidget* host = view.canvas;
  if (!host) return;
  int status_height = 0;
  for (auto& [handle, child] : views)
    if (child.control && window_parent(handle) == window && control_kind(handle) == ControlKind::status)
      status_height = std::max(18, window_rect(handle).height());
  // A window embedded along the bottom (the command line) stays uncovered.
  for (auto& [handle, child] : views)
    if (!child.frame && child.canvas && window_parent(handle) == window && window_visible(handle))
      status_height = std::max(status_height, host->height() - window_rect(handle).top);
  const bool shown[2] = {scroll_page(window, true) < 100, scroll_page(window, false) < 100};
  const int thickness = host->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  for (int i = 0; i < 2; ++i) {
    const bool vertical = i == 0;
    QPointer<QScrollBar>& bar = view.scroll_bars[i];
    if (!shown[i]) {
      if (bar) bar->hide();
      continue;
    }
    if (!bar) {
      bar = new QScrollBar(vertical ? Qt::Vertical : Qt::Horizontal, host);
      bar->setObjectName(vertical ? "qor_vertical_scroll" : "qor_horizontal_scroll");
      bar->setRange(0, 100);
      bar->setFocusPolicy(Qt::NoFocus);
      QScrollBar* b = bar;
      QObject::connect(b, &QScrollBar::actionTriggered, b, [this, window, b, vertical](int action) {
        if (!window_exists(window) || !accepts_input(window)) return;
        enum { line_up, line_down, page_up, page_down, thumb_position, thumb_track };
        int request = thumb_track, position = b->sliderPosition();
        switch (action) {
          case QAbstractSlider::SliderSingleStepSub: request = line_up; break;
          case QAbstractSlider::SliderSingleStepAdd: request = line_down; break;
          case QAbstractSlider::SliderPageStepSub: request = page_up; break;
          case QAbstractSlider::SliderPageStepAdd: request = page_down; break;
          case QAbstractSlider::SliderToMinimum: position = 0; break;
          case QAbstractSlider::SliderToMaximum: position = 100; break;
          default: break;
        }
        post(window, vertical ? msg_vscroll : msg_hscroll, request, position);
      });
    }
    const QSignalBlocker quiet(bar.data());
    bar->setPageStep(std::max(1, scroll_page(window, vertical)));
    if (!bar->isSliderDown()) bar->setValue(scroll_position(window, vertical));
    const int bottom = host->height() - status_height;
    const QRect place = vertical ? QRect(host->width() - thickness, 0, thickness, std::max(1, bottom - (shown[1] ? thickness : 0)))
                                 : QRect(0, bottom - thickness, std::max(1, host->width() - (shown[0] ? thickness : 0)), thickness);
    if (bar->geometry() != place) bar->setGeometry(place);
    if (!bar->isVisible()) {
      bar->show();
      bar->raise();
    }
  }
}

void Backend::place_status(Handle parent) {
  QWidget* host = client_of(parent);
  if (!host) return;
  for (auto& [handle, view] : views) {
    if (!view.control || window_parent(handle) != parent || control_kind(handle) != ControlKind::status) continue;
    const int h = std::max(18, window_rect(handle).height());
    view.control->setGeometry(0, host->height() - h, host->width(), h);
    view.control->raise();
    if (auto* bar = qobject_cast<QLabel*>(view.control.data())) lay_out_status_parts(handle, bar);
  }
}

// The controls of a dialog embedded in a window's client area (the command
// line) go in one row: labels as wide as their texts, edits sharing what is
// left, each as tall as it asks within the row. False for other controls.
bool Backend::place_embedded(Handle control, QWidget* w) {
  const ControlKind kind = control_kind(control);
  if (kind != ControlKind::label && kind != ControlKind::edit) return false;
  const Handle dialog = window_parent(control);
  QWidget* host = views[dialog].canvas;
  int x = 4;
  for (auto& [handle, sibling] : views) {
    if (handle == control) break;
    if (window_parent(handle) != dialog || !sibling.control || control_kind(handle) != ControlKind::label) continue;
    x += QFontMetrics(sibling.control->font()).horizontalAdvance(label_text(window_text(handle))) + 10;
  }
  const int row = host->height();
  if (kind == ControlKind::label) {
    const int width = w->fontMetrics().horizontalAdvance(label_text(window_text(control))) + 6;
    w->setGeometry(x, 0, width, row);
    return true;
  }
  if (embedded_height(dialog) > window_rect(dialog).height()) pending.insert(dialog);
  const int height = std::min(row, w->sizeHint().height());
  w->setGeometry(x, (row - height) / 2, std::max(1, host->width() - x - 4), height);
  return true;
}

int Backend::embedded_height(Handle window) {
  int needed = 0;
  for (auto& [handle, view] : views)
    if (window_parent(handle) == window && view.control && control_kind(handle) == ControlKind::edit)
      needed = std::max(needed, view.control->sizeHint().height() + 4);
  return needed;
}

void Backend::apply_control(Handle control, View& view) {
  QWidget* w = view.control;
  const Handle dialog = window_parent(control);
  const int id = window_id(control);
  const ControlKind kind = control_kind(control);
  const Rect r = window_rect(control);
  auto owner = views.find(dialog);
  if (kind == ControlKind::status) place_status(dialog);
  else if (owner != views.end() && !owner->second.frame && owner->second.canvas && place_embedded(control, w)) {
  } else if (owner != views.end() && owner->second.in_form(id) &&
             (owner->second.has_lists || owner->second.cells.count(id) || default_rect(r))) {
    // The form's layout places it, wherever the program moves it.
  } else w->setGeometry(r.left, r.top, std::max(1, r.width()), std::max(1, r.height()));
  w->setEnabled(window_enabled(control));
  w->setVisible(window_visible(control));
  const std::string& text = window_text(control);
  switch (kind) {
    case ControlKind::edit:
      // An edit given a font of its own (a drawing in text keeps its columns).
      if (has_own_font(control)) w->setFont(font_for(window_dc(control)));
      if (auto* e = qobject_cast<QLineEdit*>(w)) {
        if (to_program(e->text()) != text) e->setText(from_program(text));
        auto [start, end] = edit_selection(dialog, id);
        // An end of -1 selects to the end of the text (the whole text from 0).
        if (end < 0) end = static_cast<int>(e->text().size());
        if (start >= 0 && start != end) e->setSelection(start, end - start);
      } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
        std::string plain;
        for (char c : text)
          if (c != '\r') plain += c;
        if (to_program(p->toPlainText()) != plain) p->setPlainText(from_program(plain));
      }
      break;
    case ControlKind::button: {
      auto* b = static_cast<QPushButton*>(w);
      b->setText(from_program(text));
      if (const int image = control_image(control); image == image_up_arrow || image == image_down_arrow)
        b->setIcon(b->style()->standardIcon(image == image_up_arrow ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown));
      break;
    }
    case ControlKind::check: {
      auto* b = static_cast<QCheckBox*>(w);
      b->setText(from_program(text));
      b->setChecked(is_checked(dialog, id));
      break;
    }
    case ControlKind::radio: {
      auto* b = static_cast<QRadioButton*>(w);
      b->setText(from_program(text));
      b->setChecked(is_checked(dialog, id));
      break;
    }
    case ControlKind::list: {
      auto* l = static_cast<QListWidget*>(w);
      const int n = list_count(control);
      bool same = l->count() == n;
      for (int i = 0; same && i < n; ++i) same = to_program(l->item(i)->text()) == list_text(control, i);
      if (!same) {
        l->clear();
        for (int i = 0; i < n; ++i) l->addItem(from_program(list_text(control, i)));
        // A list of the form's grid is as wide as its longest name (up to
        // half the screen), so that names show whole.
        if (owner != views.end() && owner->second.cells.count(id)) {
          int widest = 0;
          for (int i = 0; i < n; ++i) widest = std::max(widest, l->fontMetrics().horizontalAdvance(l->item(i)->text()));
          const int frame = 2 * l->frameWidth() + l->verticalScrollBar()->sizeHint().width() + 12;
          const QScreen* screen = l->screen();
          const int most = screen ? screen->availableGeometry().width() / 3 : 500;
          l->setMinimumWidth(std::clamp(widest + frame, l->minimumWidth(), std::max(l->minimumWidth(), most)));
          // A dialog already shown grows with its list: it stays on the screen.
          if (QPointer<QWidget> dialog_frame = owner->second.frame; dialog_frame && owner->second.shown_once)
            QTimer::singleShot(0, dialog_frame, [dialog_frame] {
              if (dialog_frame) keep_on_screen(dialog_frame);
            });
        }
      }
      for (int i = 0; i < n; ++i) l->item(i)->setSelected(list_selected(control, i));
      break;
    }
    case ControlKind::combo: {
      auto* c = static_cast<QComboBox*>(w);
      const int n = list_count(control);
      bool same = c->count() == n;
      for (int i = 0; same && i < n; ++i) same = to_program(c->itemText(i)) == list_text(control, i);
      if (!same) {
        c->clear();
        for (int i = 0; i < n; ++i) c->addItem(from_program(list_text(control, i)));
      }
      int current = -1;
      for (int i = 0; i < n && current < 0; ++i)
        if (list_selected(control, i)) current = i;
      c->setCurrentIndex(current);
      break;
    }
    case ControlKind::progress: {
      auto* p = static_cast<QProgressBar*>(w);
      auto [low, high] = control_range(control);
      p->setRange(std::min(low, high), std::max(low, high));
      p->setValue(control_position(control));
      break;
    }
    case ControlKind::status: lay_out_status_parts(control, static_cast<QLabel*>(w)); break;
    case ControlKind::label: static_cast<QLabel*>(w)->setText(label_text(text)); break;
    case ControlKind::group_box: static_cast<QGroupBox*>(w)->setTitle(label_text(text)); break;
    case ControlKind::picture: {
      auto* l = static_cast<QLabel*>(w);
      // A named picture shows in its square; a square with nothing to show
      // is not drawn at all.
      if (const std::string picture = control_picture(control); !picture.empty()) {
        l->setFrameStyle(QFrame::Box | QFrame::Plain);
        l->setPixmap(tool_icon(picture, "").pixmap(20, 20));
        break;
      }
      l->setFrameStyle(text.empty() ? QFrame::NoFrame : QFrame::Box | QFrame::Plain);
      // A picture given a text shows it large, as its title.
      if (!text.empty() && l->text().isEmpty()) {
        QFont font = l->font();
        font.setPointSizeF(font.pointSizeF() * 2.5);
        font.setBold(true);
        l->setFont(font);
      }
      l->setText(label_text(text));
      break;
    }
    case ControlKind::updown:
    case ControlKind::none: break;
  }
  if (focus_window() == control && w->isVisible() && !w->hasFocus()) w->setFocus();
}

void Backend::apply(Handle window) {
  auto it = views.find(window);
  if (it == views.end()) return;
  View& view = it->second;
  const bool blocked_before = view.control ? view.control->blockSignals(true) : false;
  if (view.control) {
    apply_control(window, view);
    view.control->blockSignals(blocked_before);
    return;
  }
  if (!view.canvas) return;
  const Rect r = window_rect(window);
  const ShowState show = window_show_state(window);
  if (!view.frame) {
    // Embedded in its owner's client area, as tall as its tallest control
    // asks: the owner then lays its own client area out anew.
    if (const int needed = embedded_height(window); needed > r.height()) {
      const Rect taller{r.left, r.bottom - needed, r.right, r.bottom};
      move_window(window, taller);
      if (const Handle owner = window_parent(window); owner && window_exists(owner)) {
        const Rect client = client_rect(owner);
        post_message(owner, msg_size, client.width(), client.height());
      }
      return;
    }
    if (r.left != view.applied_rect.left || r.top != view.applied_rect.top || r.width() != view.applied_rect.width() ||
        r.height() != view.applied_rect.height()) {
      view.canvas->setGeometry(r.left, r.top, std::max(1, r.width()), std::max(1, r.height()));
      view.applied_rect = r;
    }
    if (view.canvas->isVisible() != (show != ShowState::hidden)) {
      view.canvas->setVisible(show != ShowState::hidden);
      view.canvas->raise();
    }
    if (QWidget* parent = client_of(window_parent(window))) (void)parent, place_status(window_parent(window));
    return;
  }
  QWidget* frame = view.frame;
  place_scroll_bars(window);
  frame->setWindowTitle(from_program(window_text(window)));
  if (view.dialog) keep_title_whole(frame, view.title_room);
  frame->setEnabled(window_enabled(window));
  if (r.width() != view.applied_rect.width() || r.height() != view.applied_rect.height()) {
    const QSize extra = frame->size() - view.canvas->size();
    const int menu_height = view.bar ? view.bar->sizeHint().height() : 0;
    if (!view.shown_once && !view.rows.empty()) frame->adjustSize();
    else if (!view.shown_once) frame->resize(std::max(1, r.width()), std::max(1, r.height()) + menu_height);
    else frame->resize(std::max(1, r.width()) + extra.width(), std::max(1, r.height()) + extra.height());
    view.applied_rect = r;
  }
  // Asked again for a window already shown: it moves to the new point.
  if (int x = 0, y = 0; view.shown_once && window_anchor(window, &x, &y) && view.applied_anchor != QPoint(x, y)) {
    auto owner = views.find(window_parent(window));
    place_at_owner_point(frame, owner == views.end() ? nullptr : owner->second.canvas.data(), QPoint(x, y));
    view.applied_anchor = QPoint(x, y);
  }
  if (show != view.applied_show || !view.shown_once) {
    view.applied_show = show;
    if (show != ShowState::hidden && view.modal) frame->setWindowModality(Qt::ApplicationModal);
    switch (show) {
      case ShowState::hidden:
        if (view.shown_once) hide_frame(frame);
        break;
      case ShowState::shown:
        // A dialog shows once it is placed: a window the window system
        // has mapped already is framed and placed by it, and a place asked
        // for later lands off by the frame.
        if (view.shown_once || !view.dialog) frame->show();
        if (!view.shown_once) just_shown.push_back(window);
        break;
      case ShowState::maximized:
        if (view.shown_once) {
          frame->showMaximized();
          break;
        }
        wait_for_system_size(frame, [frame] { frame->showMaximized(); });
        break;
      case ShowState::minimized: frame->showMinimized(); break;
    }
    if (show != ShowState::hidden) view.shown_once = true;
  }
  // Only a change of focus is applied: focusing repaints.
  if (focus_window() == window && frame->isVisible() && !view.canvas->hasFocus() &&
      !(QApplication::focusWidget() && QApplication::focusWidget()->window() == frame))
    view.canvas->setFocus();
  if (window_menu(window) != view.menu) {
    view.menu = window_menu(window);
    view.menu_signature.clear();
    dirty_menus.insert(view.menu);
  }
}

std::string menu_signature(Handle menu) {
  std::string s;
  std::vector<int> stack{0};
  for (const MenuItem& item : menu_bar_items(menu)) s += std::to_string(item.id) + item.text + ';';
  // Every item once, in its popup's order.
  std::vector<int> popups;
  for (const MenuItem& item : menu_bar_items(menu))
    if (item.popup) popups.push_back(item.id);
  for (size_t i = 0; i < popups.size(); ++i) {
    s += '[';
    for (const MenuItem& item : popup_items(menu, popups[i])) {
      s += std::to_string(item.id) + (item.separator ? "-" : item.text) + ';';
      if (item.popup) popups.push_back(item.id);
    }
    s += ']';
  }
  return s;
}

// The picture of a tool button: the icon theme's when the desktop has one
// for it, else drawn here in the palette's colours; a picture of no name
// shows the first letter of what the tool does.
QIcon tool_icon(const std::string& picture, const std::string& tip) {
  static const std::map<std::string, const char*> themed = {
      {"open", "document-open"}, {"save", "document-save"}, {"find", "edit-find"}, {"clear", "edit-clear"},
      {"previous", "go-previous"}, {"next", "go-next"}, {"smaller", "zoom-out"}, {"larger", "zoom-in"},
      {"sort", "view-sort-ascending"}, {"goto", "go-jump"}, {"lock", "object-locked"},
  };
  if (auto it = themed.find(picture); it != themed.end() && QIcon::hasThemeIcon(it->second))
    return QIcon::fromTheme(it->second);
  QPixmap tile(20, 20);
  tile.fill(Qt::transparent);
  QPainter p(&tile);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink = QApplication::palette().color(QPalette::WindowText);
  const QColor accent(40, 110, 190), warm(200, 90, 40), green(50, 140, 70);
  p.setPen(QPen(ink, 1.4));
  p.setBrush(Qt::NoBrush);
  // A small rooted tree: its leaves at the right, the root at the left.
  auto tree = [&](QColor colour, double x0 = 3, double y0 = 3, double w = 14, double h = 14) {
    p.setPen(QPen(colour, 1.6));
    const double mid = y0 + h / 2, a = y0 + h / 4, b = y0 + 3 * h / 4;
    p.drawLine(QPointF(x0, mid), QPointF(x0 + w * 0.35, mid));
    p.drawLine(QPointF(x0 + w * 0.35, a), QPointF(x0 + w * 0.35, b));
    p.drawLine(QPointF(x0 + w * 0.35, a), QPointF(x0 + w, a));
    p.drawLine(QPointF(x0 + w * 0.35, b), QPointF(x0 + w * 0.7, b));
    p.drawLine(QPointF(x0 + w * 0.7, y0 + h * 0.6), QPointF(x0 + w * 0.7, y0 + h * 0.9));
    p.drawLine(QPointF(x0 + w * 0.7, y0 + h * 0.6), QPointF(x0 + w, y0 + h * 0.6));
    p.drawLine(QPointF(x0 + w * 0.7, y0 + h * 0.9), QPointF(x0 + w, y0 + h * 0.9));
  };
  auto page = [&](QColor colour) {
    p.setPen(QPen(colour, 1.2));
    p.setBrush(QColor(255, 255, 255));
    p.drawRect(QRectF(4.5, 2.5, 11, 15));
    p.setBrush(Qt::NoBrush);
    for (int y : {6, 9, 12, 15}) p.drawLine(QPointF(6.5, y), QPointF(13.5, y));
  };
  auto cross = [&]() {
    p.setPen(QPen(QColor(200, 40, 40), 2));
    p.drawLine(QPointF(11, 11), QPointF(18, 18));
    p.drawLine(QPointF(18, 11), QPointF(11, 18));
  };
  auto arrow = [&](bool right) {
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    QPolygonF head;
    if (right) head << QPointF(6, 4) << QPointF(15, 10) << QPointF(6, 16);
    else head << QPointF(14, 4) << QPointF(5, 10) << QPointF(14, 16);
    p.drawPolygon(head);
  };
  auto lens = [&](double x, double y) {
    p.setPen(QPen(ink, 1.8));
    p.drawEllipse(QPointF(x, y), 4, 4);
    p.drawLine(QPointF(x + 3, y + 3), QPointF(x + 7, y + 7));
  };
  if (picture == "open" || picture == "read-trees") {
    p.setPen(QPen(ink, 1.2));
    p.setBrush(QColor(230, 190, 90));
    p.drawRect(QRectF(2.5, 6.5, 15, 10));
    p.drawRect(QRectF(2.5, 4.5, 6, 2));
    if (picture == "read-trees") tree(accent, 5, 8, 10, 7);
  } else if (picture == "save" || picture == "save-trees" || picture == "output") {
    p.setPen(QPen(ink, 1.2));
    p.setBrush(picture == "output" ? QColor(240, 240, 240) : accent);
    p.drawRect(QRectF(2.5, 2.5, 15, 15));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(5.5, 2.5, 9, 6));
    if (picture == "save-trees") tree(ink, 5, 10, 10, 7);
  } else if (picture == "search") {
    tree(green, 2, 2, 12, 12);
    lens(13, 13);
  } else if (picture == "find") {
    page(ink);
    lens(12, 12);
  } else if (picture == "tree" || picture == "view" || picture == "resolve" || picture == "reroot") {
    tree(picture == "view" ? accent : ink);
    if (picture == "reroot") {
      p.setPen(Qt::NoPen);
      p.setBrush(warm);
      p.drawEllipse(QPointF(3, 10), 2.5, 2.5);
    }
  } else if (picture == "consensus") {
    tree(QColor(150, 150, 150), 2, 2, 12, 12);
    tree(accent, 6, 6, 12, 12);
  } else if (picture == "clear-trees") {
    tree(ink, 2, 2, 12, 12);
    cross();
  } else if (picture == "clear") {
    page(ink);
    cross();
  } else if (picture == "filter" || picture == "select" || picture == "sort") {
    p.setPen(QPen(ink, 1.6));
    const int widths[3] = {14, picture == "sort" ? 10 : 14, picture == "sort" ? 6 : 14};
    for (int i = 0; i < 3; ++i) p.drawLine(QPointF(3, 5 + 5 * i), QPointF(3 + widths[i], 5 + 5 * i));
    if (picture == "select") {
      p.setPen(QPen(green, 2));
      p.drawLine(QPointF(10, 12), QPointF(13, 16));
      p.drawLine(QPointF(13, 16), QPointF(18, 8));
    } else if (picture == "filter") {
      p.setPen(Qt::NoPen);
      p.setBrush(accent);
      p.drawPolygon(QPolygonF{QPointF(9, 9), QPointF(19, 9), QPointF(15, 14), QPointF(15, 19), QPointF(13, 19),
                              QPointF(13, 14)});
    }
  } else if (picture == "list" || picture == "list-common" || picture == "count") {
    page(ink);
    p.setPen(Qt::NoPen);
    p.setBrush(picture == "count" ? warm : accent);
    p.drawEllipse(QPointF(15, 15), 3.5, 3.5);
  } else if (picture == "map" || picture == "map-colour" || picture == "map-common") {
    tree(ink);
    p.setPen(Qt::NoPen);
    p.setBrush(picture == "map-colour" ? QColor(220, 60, 60) : ink);
    p.drawRect(QRectF(9, 5, 3, 3));
    p.setBrush(picture == "map-colour" ? green : ink);
    p.drawRect(QRectF(11, 12, 3, 3));
  } else if (picture == "score" || picture == "numbers" || picture == "support") {
    tree(QColor(150, 150, 150));
    QFont font = p.font();
    font.setPixelSize(9);
    font.setBold(true);
    p.setFont(font);
    p.setPen(warm);
    p.drawText(QRect(0, 0, 20, 12), Qt::AlignCenter, picture == "score" ? "Σ" : picture == "numbers" ? "12" : "%");
  } else if (picture == "lock") {
    p.setPen(QPen(ink, 1.8));
    p.drawArc(QRectF(6, 3, 8, 9), 0, 180 * 16);
    p.setPen(QPen(ink, 1.2));
    p.setBrush(QColor(230, 190, 90));
    p.drawRect(QRectF(4.5, 8.5, 11, 9));
  } else if (picture == "previous" || picture == "next") {
    arrow(picture == "next");
  } else if (picture == "goto") {
    page(ink);
    arrow(true);
  } else if (picture == "smaller" || picture == "larger") {
    QFont font = p.font();
    font.setPixelSize(picture == "larger" ? 16 : 10);
    font.setBold(true);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QRect(0, 0, 20, 20), Qt::AlignCenter, "A");
  } else if (picture == "group" || picture == "taxa" || picture == "characters") {
    p.setPen(QPen(ink, 1));
    const QColor fill = picture == "characters" ? warm : picture == "taxa" ? green : accent;
    p.setBrush(fill);
    if (picture == "characters") {
      for (int i = 0; i < 3; ++i) p.drawRect(QRectF(3.5 + 5 * i, 3.5, 3, 13));
    } else {
      for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(5 + 5 * i, picture == "group" ? 10 : 6 + 4 * i), 2.5, 2.5);
      if (picture == "group") {
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(1.5, 5.5, 17, 9), 4, 4);
      }
    }
  } else if (picture == "prune") {
    tree(ink);
    p.setPen(QPen(QColor(200, 40, 40), 1.6));
    p.drawLine(QPointF(12, 2), QPointF(16, 8));
  } else if (picture == "resample") {
    tree(accent, 2, 2, 10, 10);
    tree(green, 8, 8, 10, 10);
  } else if (picture == "memory") {
    p.setPen(QPen(ink, 1.2));
    p.setBrush(green);
    p.drawRect(QRectF(3.5, 5.5, 13, 9));
    for (int x = 5; x <= 15; x += 3) p.drawLine(QPointF(x, 14.5), QPointF(x, 18));
  } else if (picture == "batch") {
    page(ink);
    arrow(true);
  } else {
    p.setPen(QPen(ink, 1.2));
    p.setBrush(QColor(235, 235, 235));
    p.drawRoundedRect(QRectF(1.5, 1.5, 17, 17), 3, 3);
    p.drawText(QRect(0, 0, 20, 20), Qt::AlignCenter, tip.empty() ? QString("?") : QString(QChar(tip[0])));
  }
  p.end();
  return QIcon(tile);
}

void Backend::build_menu(View& view, Handle owner, QWidget* into, Handle menu, int parent) {
  const std::vector<MenuItem> items = parent == 0 ? menu_bar_items(menu) : popup_items(menu, parent);
  const std::vector<std::string> texts = texts_with_mnemonics(items);
  for (size_t index = 0; index < items.size(); ++index) {
    const MenuItem& item = items[index];
    const std::string& text = texts[index];
    auto add_action = [&](QAction* action) {
      if (auto* bar = qobject_cast<QMenuBar*>(into)) bar->addAction(action);
      else static_cast<QMenu*>(into)->addAction(action);
    };
    if (item.separator) {
      if (auto* m = qobject_cast<QMenu*>(into)) m->addSeparator();
      continue;
    }
    if (item.popup) {
      auto* popup = new QMenu(from_program(text), into);
      popup->setObjectName(QString("popup_%1").arg(item.id));
      add_action(popup->menuAction());
      // A menu under the mouse is a menu item selected as well: the status
      // bar drops a tool's help for it.
      QObject::connect(popup->menuAction(), &QAction::hovered, popup, [this, owner, id = item.id]() {
        if (window_exists(owner) && idle() && accepts_input(owner)) post(owner, msg_menu_select, id, 0);
      });
      view.popups[item.id] = popup;
      build_menu(view, owner, popup, menu, item.id);
      continue;
    }
    auto* action = new QAction(from_program(text), into);
    if (item.text.empty() && item.bitmap) action->setIcon(tool_icon(item.picture, item.tip));
    action->setObjectName(QString("menu_%1").arg(item.id));
    if (!item.shortcut.empty()) action->setShortcut(QKeySequence(QString::fromStdString(item.shortcut)));
    if (!item.tip.empty()) action->setToolTip(from_program(item.tip));
    const int id = item.id;
    QObject::connect(action, &QAction::triggered, action, [this, owner, id]() {
      if (!window_exists(owner) || !idle() || !accepts_input(owner)) return;
      post(owner, msg_command, id, 0);
    });
    QObject::connect(action, &QAction::hovered, action, [this, owner, id]() {
      if (window_exists(owner) && idle() && accepts_input(owner)) post(owner, msg_menu_select, id, 0);
    });
    add_action(action);
    view.actions[id] = action;
  }
}

void Backend::sync_menus() {
  if (dirty_menus.empty()) return;
  for (auto& [handle, view] : views) {
    if (!view.frame || !view.menu || !dirty_menus.count(view.menu)) continue;
    const Handle menu = view.menu;
    const std::string signature = menu_signature(menu);
    if (signature != view.menu_signature) {
      // The bar replaced goes at once: left on the window until an event
      // loop deletes it (none runs but a box's), it stood under the new one
      // with the same Alt+letter keys, and Qt gave the first press of each
      // to the old bar, which opened nothing.
      if (QPointer<QMenuBar> old = view.bar) {
        old->hide();
        QTimer::singleShot(0, [old] { delete old.data(); });
      }
      view.actions.clear();
      view.popups.clear();
      view.bar = new QMenuBar(view.frame);
      view.bar->setNativeMenuBar(false);
      view.bar->installEventFilter(new MenuBarTips(view.bar, handle));
      static_cast<QVBoxLayout*>(view.frame->layout())->setMenuBar(view.bar);
      build_menu(view, handle, view.bar, menu, 0);
      view.menu_signature = signature;
    }
    for (auto& [id, action] : view.actions) {
      const MenuItem* item = find_menu_item(menu, id);
      if (!item || !action) continue;
      action->setEnabled(item->enabled);
      // A check picture shows only while the item is checked, as the
      // system's menus draw it: no empty box beside the others.
      action->setCheckable(item->checked);
      action->setChecked(item->checked);
    }
    for (auto& [id, popup] : view.popups) {
      const MenuItem* item = find_menu_item(menu, id);
      if (item && popup) popup->menuAction()->setEnabled(item->enabled);
    }
  }
  dirty_menus.clear();
}

}  // namespace

void install_qt_backend() {
  static Backend qt;
  backend = &qt;
  set_window_backend(&qt);
  static TypeAhead* type_ahead = nullptr;
  if (!type_ahead) {
    type_ahead = new TypeAhead(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(type_ahead);
  }
  // A request to end (SIGTERM) is read here, between events: a running
  // command is asked to stop softly, the boxes and dialogs open are
  // cancelled, and the loops end with the quit message.
  static QTimer* watch = nullptr;
  if (!watch) {
    watch = new QTimer(QCoreApplication::instance());
    static const bool woken_by_signal = termination_wake_fd() >= 0;
    QObject::connect(watch, &QTimer::timeout, [] {
      static bool ending = false;
      if (!termination_requested()) {
        ending = false;
        if (woken_by_signal) watch->stop();
        return;
      }
      if (!ending) {
        ending = true;
        if (!backend->idle()) {
          post_event(EventTarget::main_display, EventKind::key_press, key_escape);
          backend->stop_input = true;
        }
      }
      // Each loop on the way out (a preview's, a dialog's, the main one)
      // takes a quit of its own.
      if (queued_message_count() == 0) post_quit_message(0);
      // Whatever opens on the way out is cancelled as well.
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
      for (Handle dialog : backend->modal_stack) end_dialog(dialog, 0);
    });
    // At rest nothing ticks: the signal's pipe wakes the program, and from
    // then on the watch runs until the program has ended.
    if (woken_by_signal) {
      auto* notifier =
          new QSocketNotifier(termination_wake_fd(), QSocketNotifier::Read, QCoreApplication::instance());
      QObject::connect(notifier, &QSocketNotifier::activated, [] {
        drain_termination_wake_fd();
        if (!watch->isActive()) watch->start(100);
      });
    } else {
      watch->start(100);
    }
  }
}

void qt_sync() {
  if (backend) backend->sync();
}

bool qt_waiting_for_input() { return backend && backend->idle() && !backend->starting && queued_message_count() == 0; }

void qt_process_events() {
  qt_sync();
  QCoreApplication::processEvents();
  qt_sync();
}

QWidget* qt_frame(Handle window) {
  qt_sync();
  auto it = backend->views.find(window);
  return it == backend->views.end() ? nullptr : it->second.frame.data();
}

QWidget* qt_canvas(Handle window) {
  qt_sync();
  auto it = backend->views.find(window);
  return it == backend->views.end() ? nullptr : static_cast<QWidget*>(it->second.canvas.data());
}

QWidget* qt_control(Handle dialog, int id) {
  qt_sync();
  auto it = backend->views.find(dialog_item(dialog, id));
  return it == backend->views.end() ? nullptr : it->second.control.data();
}

QMenuBar* qt_menu_bar(Handle window) {
  qt_sync();
  auto it = backend->views.find(window);
  return it == backend->views.end() ? nullptr : it->second.bar.data();
}

QAction* qt_menu_action(Handle window, int id) {
  qt_sync();
  auto it = backend->views.find(window);
  if (it == backend->views.end()) return nullptr;
  auto a = it->second.actions.find(id);
  return a == it->second.actions.end() ? nullptr : a->second.data();
}

Handle qt_handle_of(const QWidget* widget) {
  for (; widget; widget = widget->parentWidget()) {
    const QVariant v = widget->property("qor_handle");
    if (v.isValid()) return static_cast<Handle>(v.toLongLong());
  }
  return 0;
}
