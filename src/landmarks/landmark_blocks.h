// Landmark blocks of the matrix text format: the reader of one taxon's row,
// the checks after the whole matrix, the block writer, the rows of
// internal-node coordinates, and the readers of configuration and point
// specifiers that commands use.
#pragma once
#include <string>
#include <vector>

#include "landmarks/landmark_data.h"

// Reads the rest of the current line as the taxon's landmark data, from
// character c, in dims 2 or 3; first_row is 1 for the block's first row,
// which defines the configurations. Returns the character after the last
// configuration read; the end of line is left unread.
int read_landmark_block(int c, int dims, int taxon, int first_row);
// After the whole matrix: final storage and the per-landmark tables.
void finish_landmark_data();
// Forgets the reading state (with the tables).
void forget_block_reading();

// Writes one landmark block for characters first .. end - 1. mode '-'
// writes active taxa and characters and points of non-zero weight; '!' what
// the selections choose (a byte per character, per node slot and per
// landmark, > 0 selected; null selects all) and may include internal nodes
// of tree (null: none); any other mode writes everything.
void write_landmark_block(int first, int end, int mode, const signed char* chars, const signed char* rows,
                          const signed char* points, const int* tree);
// The point names of the one landmark character selected (empty when not
// exactly one is selected or it has no state names).
std::vector<char*> get_point_names(const signed char* chars);
// True when some point of character c's configuration has a weight other
// than 0.
bool landmark_char_weighted(int c);

// A configuration by number or name; returns the character number.
int parse_landmark_config();
// A point of character c's configuration by number or name.
int parse_landmark_point(int c);
// The internal-node coordinates of n records (when lmark_showhtus is on).
void print_htu_points(const int* tree, const LandmarkRecord* records, int n);
// The printf format of one coordinate ("%+.Nf" with the output decimals).
std::string coordinate_format();
