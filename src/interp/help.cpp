// Help on commands. For now only the heading of a command's help: its
// keyword in capitals and a note that the text is still to come.
#include "interp/help.h"

#include "interp/command_loop.h"
#include "interp/command_table.h"
#include "interp/output.h"

void print_command_help(const CommandEntry& entry) {
  // The heading entry of the macro commands has no help of its own.
  if (entry.keyword == nullptr || entry.keyword[0] == '\n') return;
  out_endline();
  const unsigned char saved_echo = echo_on;
  echo_on = 1;
  echo_command(entry.keyword, nullptr);
  echo_on = saved_echo;
  out_words("   ", "Help on this command is not built yet");
}
