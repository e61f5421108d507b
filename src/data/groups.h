// Groups of taxa, characters and trees: their definition (`agroup`,
// `xgroup`, `tgroup`), listings, removal, the groups made from data blocks
// and the comparison used by the selectors.
#pragma once
#include <cstdint>

void cmd_agroup();
void cmd_xgroup();
void cmd_tgroup();

// Reads one `agroup` or `xgroup` command (the kind word is "taxa" or
// "characters"); membership holds one word per item, bit g = group g.
void define_groups(uint32_t* membership, char** group_names, uint32_t& defined, int count,
                   const char* kind_word, char* const* item_names);
// The listings: "!" or "*" as a command text, anything else for reading.
// For trees membership_rows is tree_groups and membership is null.
void list_groups(int form, const char* kind_word, int count, char** group_names, const uint32_t* defined,
                 const uint32_t* membership, uint32_t* const* membership_rows, char* const* item_names);
// The "-" form: removes the listed groups (all at once, at the ";").
void undefine_groups(uint32_t* defined, char** group_names, int group_count, int items,
                     uint32_t* membership, uint32_t* const* membership_rows);
// `xgroup /`: one character group per data block.
void groups_from_blocks();
// "=" x = value; "<" x < value; ">" x > value; "[" x <= value;
// "]" x >= value; "(" value <= x <= upper.
bool compare_for_selection(int op, double value, double upper, double x);
