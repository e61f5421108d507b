// The start-up picture: shown while the program starts without arguments,
// for 3.5 seconds of the platform clock, then taken away.
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/windows.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

constexpr int intro_button_id = 100;
constexpr int intro_bitmap_id = 834;
constexpr uint64_t intro_ms = 3500;

long long intro_proc(Handle dialog, unsigned message, long long, long long) {
  if (message != msg_init_dialog) return 0;
  set_control_image(dialog_item(dialog, intro_button_id), intro_bitmap_id);
  // The program's name and version on the picture: a window system that has
  // no picture for it shows them instead of an empty box.
  set_item_text(dialog, intro_button_id, "QOR " + std::string(program_version));
  return 1;
}

}  // namespace

void register_intro_dialog() {
  // One picture button covering the whole dialog.
  const Rect whole{0, 0, 400, 300};
  register_dialog_template({"IntroDB", "", {{intro_button_id, ControlKind::picture, "", whole}}, whole});
}

void show_intro() {
  Handle intro = create_dialog("IntroDB", main_window, intro_proc);
  if (!intro) return;
  // No message is handled meanwhile: the picture only waits out its time.
  const uint64_t start = platform_clock_ms();
  while (platform_clock_ms() - start < intro_ms) platform_sleep_ms(10);
  destroy_window(intro);
}
