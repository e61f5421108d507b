// The Qt 6 Widgets back-end of the window system: every window, control,
// menu, message box and file dialog is a real widget, and a person's clicks,
// keys and wheel come back as the messages the procedures handle.
#pragma once
#include "platform/windows.h"

class QAction;
class QMenuBar;
class QWidget;

// Installs the back-end (a QApplication must exist).
void install_qt_backend();
// Brings the widgets in step with the windows' state now.
void qt_sync();
// Handles Qt's pending events once (the widgets are brought in step first).
void qt_process_events();

// For tests acting as a person: the top-level widget of a window, its client
// area (where it paints and takes clicks), the widget of a control, the
// menu bar of a window and the action of a menu id.
QWidget* qt_frame(Handle window);
QWidget* qt_canvas(Handle window);
QWidget* qt_control(Handle dialog, int id);
QMenuBar* qt_menu_bar(Handle window);
QAction* qt_menu_action(Handle window, int id);
// The window of a widget (0 when it shows none).
Handle qt_handle_of(const QWidget* widget);
// Whether the program waits for the person with nothing left to handle:
// what a person does now reaches it as on a desktop at rest.
bool qt_waiting_for_input();
