// Tree metafiles (`log &`): every tree diagram printed while one is open is
// also drawn into one picture, each below the previous one. The picture is
// written as SVG, and written again after every diagram so that the file is
// complete whenever the program stops.
#pragma once
#include <string>

bool tree_metafile_open();
// Closes an open one first; false, with the reason in *error (an errno
// value or unsafe_replace), when the file cannot be created or replaced.
// Turns the graphic tree output on.
bool open_tree_metafile(const std::string& file_name, int* error);
// Prints "Closing tree metafile (%i tree diagrams saved)", counting the
// diagrams of the last picture written whole; nothing when none is open.
void close_tree_metafile();
// Lays the tree out from start as the preview does and draws it below the
// diagrams already in the picture.
void draw_tree_to_metafile(const int* tree, int start);
// Copies a picture of width x height (a plot) below the diagrams already in
// the metafile's picture and writes the file again.
class DeviceContext;
void draw_picture_to_metafile(const DeviceContext& picture, int width, int height);
