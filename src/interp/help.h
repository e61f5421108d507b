// Help on commands.
#pragma once
struct CommandEntry;
void print_command_help(const CommandEntry& entry);
