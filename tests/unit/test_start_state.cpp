// Every test starts from the command loop's quiet state: no echo left by a
// command that failed in an earlier test, no stored trees left behind, and
// the next matrix read as at start (numbers, gaps as a state, room for cost
// matrices), no suboptimality left from an earlier search, the mult options
// at their defaults and auto-weighted optimisation off.
// ctest runs each test in a process of its own; this keeps a run of the
// whole test program in one process telling the same story.
#include <gtest/gtest.h>

#include "data/dataset.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "interp/command_loop.h"
#include "search/mult.h"
#include "weights/implied_weights.h"

namespace {

class StartState : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    echo_on = 0;
    drop_stored_trees_from(0);
    // A test that read DNA or proteins left the cell width of its states.
    if (cell_width != 2) interpreter_loop("nstates 16;");
    data_type = type_numeric;
    gaps_as_missing = 0;
    sankoff_allowed = 1;
    subopt = rsubopt = 0.0;
    mult_settings = MultSettings{};
    ratchet_iteration_setting = 50;
    aw_on = 0;
  }
};

struct RegisterStartState {
  RegisterStartState() { ::testing::UnitTest::GetInstance()->listeners().Append(new StartState); }
};
const RegisterStartState register_start_state;

}  // namespace
