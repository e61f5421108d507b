// The command table: every keyword in the fixed order that decides
// abbreviations (the first keyword that a typed word begins wins). Each
// layer fills in its own commands' handlers and flags at start-up, from its
// registration file.
#pragma once
#include <cstdint>
#include <initializer_list>

using CommandHandler = void (*)();

// Help topics of a command (bit set).
enum HelpTopic : uint32_t {
  topic_input = 0x1,
  topic_output = 0x2,
  topic_save = 0x4,
  topic_mapping = 0x8,
  topic_searching = 0x10,
  topic_diagnosis = 0x20,
  topic_compare = 0x40,
  topic_consensus = 0x80,
  topic_settings = 0x200,
  topic_various = 0x400,
  topic_scripts = 0x800,
  topic_memory = 0x1000,
  topic_supports = 0x2000,
  topic_trees = 0x4000,
  topic_characters = 0x8000,
  topic_weights = 0x10000,
};

struct CommandEntry {
  const char* keyword;
  CommandHandler handler;
  int32_t timed;
  uint32_t topics;
};

inline constexpr int command_table_entries = 199;
// 199 entries and one all-zero entry that ends the table.
extern CommandEntry command_table[command_table_entries + 1];
// Entries from 1 up to, not including, `zzz` (152).
inline int zzz_index = 0;
void find_zzz_index();

// Index of the entry of a handler's first keyword, or -1.
int command_index_of(CommandHandler handler);

// Gives each command its handler, timing and help topics, found by keyword
// (called from the layers' registration files before main).
void register_commands(std::initializer_list<CommandEntry> commands);
// How many times the entry at an index was registered (1 when all is well),
// and how many registrations named a keyword the table lacks.
int command_registrations(int index);
int unknown_command_registrations();
