// The NEXUS reader: DATA, ASSUMPTIONS and TREES blocks, taxon deletion and
// "begin qor" blocks that hand the rest of the file to the command loop.
#pragma once
#include <cstdint>

inline constexpr int nexus_max_usertypes = 32;
inline constexpr int nexus_usertype_name_size = 32;
inline constexpr int32_t nexus_impossible_cost = 32767;

struct NexusUsertype {
  char name[nexus_usertype_name_size] = {};
  int defined = 0;
  int32_t costs[32][32] = {};  // row = from-state
};
inline NexusUsertype nexus_usertypes[nexus_max_usertypes];
inline int nexus_usertype_count = 0;

// Raised while a NEXUS (or Newick) file is read; cleared at its end or when
// a command is abandoned.
inline unsigned char nexus_reading = 0;
inline unsigned char nexus_trees_reading = 0;
inline unsigned char nexus_settings_pending = 0;

// Reads the NEXUS file on top of the input stack (cursor after "#NEXUS").
void read_nexus_file_impl();
// Called by the command loop with each command word (lower case): true when
// the word was the "end" (or "endblock") of the "begin qor" block that the
// current input level is reading; the NEXUS reading then goes on when the
// file holds more blocks after it.
bool nexus_command_block_end(const char* word);
