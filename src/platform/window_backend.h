// The seam under the window system: windows.cpp and platform.cpp keep the
// state of every window, control, menu and the message queue; a back-end
// shows that state and brings the user's input back as messages. The
// stand-in (stand_in_backend.cpp) shows nothing and answers from the test
// queues or the console; the Qt back-end (platform/qt/) shows real widgets.
// Nothing above platform/ knows which one runs.
#pragma once
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/windows.h"

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;

  // The state of a window or control was created, changed or removed; the
  // back-end brings what it shows into step (it may do so later, before it
  // next shows anything).
  virtual void window_created(Handle window) = 0;
  virtual void window_changed(Handle window) = 0;
  virtual void window_destroyed(Handle window) = 0;
  virtual void window_invalidated(Handle window) = 0;
  virtual void window_part_invalidated(Handle window, Rect part) = 0;
  virtual void menu_changed(Handle menu) = 0;
  // A modal dialog's loop begins or ends: other windows take no input.
  virtual void modal_loop(Handle dialog, bool entering) = 0;
  // A text was copied: the back-end puts it on the system's clipboard.
  virtual void clipboard_changed(const std::string& text) = 0;

  // Waits until the user's input has queued a message; false when no input
  // can come (the queue is dry for good).
  virtual bool wait_for_messages() = 0;
  // Called often and cheaply by long runs: gives the user's input a chance
  // and tells whether some is waiting for the run (a stop, a pause).
  virtual bool input_waiting() = 0;
  virtual void sleep_ms(int ms) = 0;

  // Questions with no test answer queued.
  virtual BoxAnswer ask_box(const std::string& text, const std::string& title, BoxButtons buttons,
                            BoxIcon icon) = 0;
  virtual std::optional<std::string> ask_file(const FileDialogRequest& request) = 0;
  virtual std::optional<FontChoice> ask_font(const FontChoice& initial) = 0;
  // The printer chosen: the page height in device units, or nothing when
  // cancelled. The next print() goes to that printer.
  virtual std::optional<int> ask_printer() = 0;
  virtual void print(const PrintedDocument& document) = 0;
  // The document's first page as a PDF file; false when none was written.
  virtual bool write_pdf(const std::string& path, const PrintedDocument& document, int width, int height) = 0;
};

// The back-end in use (the stand-in unless another was installed).
WindowBackend& window_backend();
// Installs a back-end (null: back to the stand-in); it must outlive its use.
void set_window_backend(WindowBackend* backend);
