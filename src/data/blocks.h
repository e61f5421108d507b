// Data blocks: the division of the characters into consecutive blocks, the
// choice of active blocks, and the look-up of taxon names (`taxlabels`).
#pragma once

// Handlers.
void cmd_blocks();
void cmd_taxlabels();

// "blocks ;": the blocks with their names and character ranges.
void list_blocks();
// "blocks = [&] list;": activates the listed blocks and switches off the
// taxa without data in them.
void set_active_blocks();
// Stops with "No block" n "(only blocks 0 -" block_count "exist)" when n is
// above block_count.
void check_block_number(long long n);
// "@B" in a list of characters: reads the block number, or a block name
// (matched by its beginning, then by the closest name), after the "@" and
// checks it; returns 0 .. block_count.
long long read_block_choice();
// The characters of block 1 .. block_count among the first limit ones: the
// first of them and how many there are.
void block_extent(long long block, int limit, int& first, int& size);
