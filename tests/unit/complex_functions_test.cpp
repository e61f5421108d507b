// The expression function charalnto: how the recoded states of a complex
// holding a set of ambiguous homology name the character that a member of a
// non-reference part is aligned to. The complex is laid out by hand (with the
// optimisation set-up held, so that nothing rebuilds it) because the table
// encodes the alignment in the member values: -3 - c for "aligned to c", -2
// for "aligned to none".
#include <gtest/gtest.h>

#include <string>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/run_state.h"
#include "interp/arena.h"
#include "links/complexes.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

class AlignmentFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    init_interpreter();
    discard_data();
    max_links = 0;
    // Characters 0 and 1 are the reference parts, 2 the part that may be
    // aligned with either; 3 is in no set.
    run_without_echo("xlinks=5+; xread 4 4 a 0000 b 1111 c 0101 d 1010; xlinks == 0 / 1 = 2 ;");
    ncomplexes = 1;
    complexes.assign(1, ComplexRecord{});
    ComplexRecord& rec = complexes[0];
    rec.members = {0, 1, 2};
    rec.nmembers = 3;
    rec.ncombinations = 3;
    // Combination 0: 2 aligned to 0; 1: aligned to 1; 2: aligned to none.
    rec.combinations = {0, 0, -3 - 0, 0, 1, -3 - 1, 1, 1, -2};
    for (int c = 0; c < 3; ++c) {
      char_complex[c] = 0;
      char_member_index[c] = c;
    }
    char_complex[3] = -1;
    ram_lock(&opt_lock);
  }
  void TearDown() override {
    ram_unlock_if_held(&opt_lock);
    ncomplexes = 0;
    complexes.clear();
    discard_data();
    max_links = 0;
    allow_homology_sets = 0;
    // A refused expression leaves the macro language on.
    run_without_echo("macro-;");
  }
  static std::string value_of(const std::string& expression) {
    return run_without_echo("macro=; var: x; set x " + expression + "; quote 'x'; macro-;");
  }
};

TEST_F(AlignmentFunctions, RecodedStatesNameTheAlignedCharacter) {
  const struct {
    const char* expression;
    const char* value;
  } cases[] = {
      {"charalnto[2 0]", "\n0\n"},   // aligned to reference character 0
      {"charalnto[2 1]", "\n1\n"},   // aligned to reference character 1
      {"charalnto[2 2]", "\n-1\n"},  // aligned to none
      {"charalnto[1 0]", "\n1\n"},   // a reference character is itself
      {"charalnto[3 0]", "\n-1\n"},  // in no set and no complex
  };
  for (const auto& c : cases) EXPECT_TRUE(contains(value_of(c.expression), c.value)) << c.expression;
}

TEST_F(AlignmentFunctions, StatesBeyondTheComplexAreRefused) {
  EXPECT_TRUE(contains(value_of("charalnto[2 3]"), "No state 3 in nucleus (=complex) of char. 2"));
  // The reference character is checked against the states as well.
  EXPECT_TRUE(contains(value_of("charalnto[0 3]"), "No state 3 in nucleus (=complex) of char. 0"));
}

}  // namespace
