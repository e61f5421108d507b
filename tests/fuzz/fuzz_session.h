// What every fuzz target shares: one interpreter session in a temporary
// folder of its own, with only the commands a target names allowed, output
// discarded, and data, trees and settings put back between inputs so that no
// input depends on the ones before it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// Sets the session up on the first call: the working folder becomes a fresh
// temporary folder (removed at exit), standard input reads /dev/null (no
// question waits for a person), output is dropped, and every command of the
// table outside `allowed` (full keywords) is refused with an error.
void start_session(const std::vector<std::string>& allowed);

// No data, no trees, the settings that the readers and the commands read as
// at start.
void reset_session();

// Runs a command text through the command loop, as typed. Commands that open
// a named file (`procedure`, `shortread`) may do so `file_reads` times in the
// run; the closing forms of `procedure` are always allowed.
void run(const std::string& text, int file_reads = 0);

// How many commands the command loop has started so far (errors in their
// options included): a text that started one more ran one command alone.
int commands_started();

// Runs a command text of the target's own (its data, its trees) with every
// command of the table at hand.
void run_own(const std::string& text);

// The taxa, characters, names and cells of the data set, to compare before
// and after an input that must not change them.
std::string data_image();
// Stops the run (a finding) when the data set differs from the image.
void check_data(const std::string& image, const char* what);

// The stored trees (each up to its node count), to compare before and after
// a command that only reads them.
std::vector<std::vector<int>> stored_trees();
// Stops the run (a finding) when the stored trees differ from `before`.
void check_trees_unchanged(const std::vector<std::vector<int>>& before, const std::string& what);

// Stops the run (a finding) when a stored tree's score as the searches
// record it is not the tree's score counted character by character (scores
// of auto-weighted optimisation and of landmarks are not checked).
void check_tree_scores(const std::string& what);

// Stops the run (a finding) when the stored trees, saved to a tree file and
// read back, are not the same trees (the same taxa and groups, in order).
// The data and the trees are those of a finished input: the read-back
// replaces the trees.
void check_trees_round_trip(const std::string& what);

// Writes bytes as a file of the working folder.
void write_file(const char* name, const std::string& bytes);
inline std::string bytes(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The checks after each input: the command loop is back at the bottom level
// and the data lock, when data were read, still holds.
void check_session();

}  // namespace fuzz
