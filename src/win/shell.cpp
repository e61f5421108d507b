#include "win/shell.h"

#include "interp/errors.h"

// The console program has no window: display updates are no-ops, the recent
// files list is not kept and batch menus are refused.
void add_old_file(const char*, int) {}
void leave_tree_view_once() {}
void leave_tree_view() {}
void scroll_display_to_end() {}
void redraw_main_window() {}
void clear_search_mark() {}
int check_batch_room() { return 0; }
void init_action_scope() {}
void set_menus_normal() {}
void run_batch_file() { err_abort("Sorry, batch-menu files need the Windows interface"); }
void close_svg_file() {}
void reduce_interface_flags() {}
