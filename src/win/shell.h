// What the interpreter needs of the window shell: selections of the
// interface, the recent-files list, display updates.
#pragma once

inline int menu_scope = 0;
inline int* scope_taxa = nullptr;
inline int* scope_chars = nullptr;
inline int* scope_trees = nullptr;
inline unsigned char keep_view = 0;

void add_old_file(const char* name, int kind);
void leave_tree_view_once();
void leave_tree_view();
void scroll_display_to_end();
void redraw_main_window();
void clear_search_mark();
int check_batch_room();
void init_action_scope();
void set_menus_normal();
void run_batch_file();
void close_svg_file();
void reduce_interface_flags();
