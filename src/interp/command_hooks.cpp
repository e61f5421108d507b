/*
 * Keeps one function per step in two tables and a growing list of slot checks, all filled by the
 * register functions and called later. Registering a step again replaces its earlier function, and
 * an empty entry is skipped.
 */
#include "interp/command_hooks.h"

#include <vector>

#include "interp/bits_strings.h"
#include "interp/input_stack.h"
#include "interp/output.h"

namespace {

using Undo = void (*)();
// Null before any dynamic initialiser runs, so a registration made from one is not wiped
// afterwards.
constinit Undo abandon_steps[abandon_step_count] = {};
constinit Undo set_up_steps[set_up_step_count] = {};

// Filled before main by the layers' registrations, so built on first use.
std::vector<const char* (*)()>& slot_checks() {
  static std::vector<const char* (*)()> checks;
  return checks;
}

}  // namespace

void register_slot_check(const char* (*first_empty)()) { slot_checks().push_back(first_empty); }

const char* first_empty_slot() {
  for (auto check : slot_checks())
    if (const char* empty = check()) return empty;
  return nullptr;
}

void register_abandon_step(AbandonStep step, void (*undo)()) { abandon_steps[static_cast<int>(step)] = undo; }

void (*registered_abandon_step(AbandonStep step))() { return abandon_steps[static_cast<int>(step)]; }

void run_abandon_steps() {
  for (int i = 0; i < abandon_step_count; ++i) {
    switch (static_cast<AbandonStep>(i)) {
      case AbandonStep::input_requests:
        clear_input_request_flags();
        break;
      case AbandonStep::log:
        flush_log();
        // Any nonzero value becomes 1, the only one prefix_match treats as on; 0 stays off.
        if (fuzzy_matching) fuzzy_matching = 1;
        break;
      case AbandonStep::silence:
        // Clears only these two bits: 7 becomes 1.
        silent_flags &= ~(2 | 4);
        break;
      default:
        if (abandon_steps[i]) abandon_steps[i]();
    }
  }
}

void register_set_up_step(SetUpStep step, void (*set_up)()) { set_up_steps[static_cast<int>(step)] = set_up; }

void (*registered_set_up_step(SetUpStep step))() { return set_up_steps[static_cast<int>(step)]; }

// Runs a single step, so the order rests with the caller.
void run_set_up_step(SetUpStep step) {
  if (Undo set_up = set_up_steps[static_cast<int>(step)]) set_up();
}
