// The window program: the window shell on Qt 6 Widgets. The interpreter, the
// main window with its menus, status bar and command-line window, the
// start-up file and the arguments as command texts, then the message loop
// until the main window closes.
#include <QApplication>

#include <cstdio>

#include "interp/errors.h"
#include "platform/platform.h"
#include "platform/qt/qt_backend.h"
#include "win/window_shell.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("qorw");
  // The face the displays ask for, so that no warning about missing fonts
  // comes up: every face is drawn monospaced.
  set_available_fonts({"Tred", "Terminal", "System"});
  install_interrupt_handler();
  install_termination_handler();
  ignore_file_size_signal();
  install_qt_backend();
  try {
    return shell_main(argc, argv);
  } catch (const CommandAbort&) {
    std::fputs("No jump buffer\n", stderr);
    return 255;
  }
}
