// The questions of the data-set comparison: preset answers, the responses
// file of an earlier run, and then the user (keys of the question window,
// or the message box); every answer obtained is written to the store file.
#pragma once
#include <string>

enum class DcompReply { yes, no, both, all, reject };

// One question. answer is the preset answer variable of its kind (0: ask);
// cell_form questions also take Both, and All and Reject when more than one
// difference is pending. "User interrupt" on Esc.
DcompReply dcomp_ask(char answer, const char* title, const std::string& text, bool cell_form, int pending);

// The "(" option of dcomp, the "(" already consumed: answer letters,
// "f" forced-matches file, ">" store file, "<" responses file, up to ")".
void read_dcomp_answer_options();
// After the input files were read: the store file's header is written, the
// responses file's header is checked against the options and inputs.
void write_store_header();
void check_responses_header();
void close_decision_files();
