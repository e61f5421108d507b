// A reader that replaces the data set tears the old one down before it reads
// the new one. When the reading fails, the old data set, its trees and the
// settings that hang on it come back as they were: the arena's memory is
// copied before the reading, and so is every variable that describes the data
// set, each layer registering its own. An open tree file is left as it was
// until the reading ends (TreeFileHold).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

#include "data/tree_files.h"
#include "interp/arena.h"

// Takes a copy of one variable and returns what puts the copy back.
using KeptVariableCopier = std::function<std::function<void()>()>;
void keep_with_data_set(KeptVariableCopier copier);

// A copy of variable's present value, and what puts it back.
template <class V>
std::function<void()> copy_of(V& variable) {
  if constexpr (std::is_trivially_copyable_v<V>) {
    std::vector<unsigned char> bytes(sizeof(V));
    std::memcpy(bytes.data(), &variable, sizeof(V));
    return [&variable, bytes] { std::memcpy(&variable, bytes.data(), sizeof(V)); };
  } else {
    return [&variable, copy = variable] { variable = copy; };
  }
}

// Registers variables (from a static initialiser: returns true) whose values
// describe the loaded data set, so that a failed read puts them back.
template <class... T>
bool keep_with_data_set(T&... variables) {
  (keep_with_data_set(KeptVariableCopier([&variables] { return copy_of(variables); })), ...);
  return true;
}

// Put in the scope of a reader before it discards the data set: when an error
// leaves the scope, the data set loaded before it is put back (nothing when
// none was loaded; the reader's own clean-up runs first, as it is declared
// later). The search and scoring layers are released first: they are rebuilt
// on demand.
class KeepDataSetOnFailure {
 public:
  KeepDataSetOnFailure();
  ~KeepDataSetOnFailure();
  KeepDataSetOnFailure(const KeepDataSetOnFailure&) = delete;
  KeepDataSetOnFailure& operator=(const KeepDataSetOnFailure&) = delete;

  // When `mxram` lets a read raise the memory and the arena has less room
  // than four times the memory the new data set needs (`estimate`), a new
  // block of that size; the old one is kept until the read ends, so that a
  // failure can still put the data set back.
  void make_room_for(size_t estimate);

 private:
  int exceptions_ = std::uncaught_exceptions();
  bool kept_ = false;
  std::optional<TreeFileHold> tree_file_;
  ArenaSnapshot arena_;
  std::vector<std::function<void()>> put_back_;
};
