// The housekeeping commands (their handlers are declared with the command
// table) and the printing of taxon names as `taxname` asks, which every
// report uses.
#pragma once

// Prints the taxon's name (cut as name_output_length says) followed by a
// blank, or its number and a blank when t is not a taxon or taxname_on is off.
void print_taxon(int t);
// Prints the name cut as name_output_length says, with no blank after it.
void print_name_truncated(const char* name);
// Copies the cut name into message_buffer and returns it.
char* cut_taxon_name(const char* name);
// The taxon's cut name in a shared scratch text, valid until the next call.
// A species cut that would leave more than 999 characters keeps the name.
const char* taxon_print_name(int t);

// Closes the log file as the run ends; a failed write or close is told and
// counts as an error of the run.
void close_log_at_end();

// Version banner written to an open log file.
inline constexpr const char* qor_version = "1.0";
