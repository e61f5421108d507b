// Uninformative states removed from the matrix, and the character groups
// that the fit comparison fills.
#include <gtest/gtest.h>

#include <string>

#include "data/dataset.h"
#include "test_fixtures.h"

namespace {

TEST(CharFits, StatesOfOneTaxonAreRemoved) {
  default_tree_settings();
  const std::string out = run_without_echo("xread 3 4 a 012 b 012 c 012 d 2[12]1; xinact *;");
  EXPECT_TRUE(contains(out, "Removed 3 uninformative states (from 3 chars.)")) << out;
  // d's "2" became missing, its "[12]" the "1" that b and c share.
  EXPECT_TRUE(cell_is_missing(get_cell(3, 0)));
  EXPECT_EQ(get_cell(3, 1), bits({1}));
  EXPECT_TRUE(cell_is_missing(get_cell(3, 2)));
  EXPECT_EQ(get_cell(0, 1), bits({1}));
  // The minimum and maximum steps follow the new cells.
  EXPECT_EQ(char_records[0].min_steps, 0);
  EXPECT_EQ(char_records[0].max_steps, 0);
}

TEST(CharFits, ComparisonFillsTheTwoGroupsOnlyWhenAsked) {
  default_tree_settings();
  run_without_echo(
      "xread 7 6 a 0000000 b 0011200 c 0111001 d 0111101 e 1001001 f 1010[12]01;"
      "tread (0 (1 (2 (3 (4 5)))))*(0 (4 (1 (2 (3 5)))));");
  for (int c = 0; c < nchar; ++c) char_groups[c] = 0;
  run_without_echo("xcomp = 0; xcomp 1;");
  for (int c = 0; c < nchar; ++c) EXPECT_EQ(char_groups[c], 0u) << c;
  run_without_echo("xcomp 1 > 3 4;");
  // Characters 2 and 4 are shorter on tree 1 (group 3), 0 and 6 longer (4).
  for (int c = 0; c < nchar; ++c) {
    EXPECT_EQ((char_groups[c] >> 3) & 1, c == 2 || c == 4 ? 1u : 0u) << c;
    EXPECT_EQ((char_groups[c] >> 4) & 1, c == 0 || c == 6 ? 1u : 0u) << c;
  }
  EXPECT_STREQ(char_group_names[3], "Worse_fit_on_ref");
  EXPECT_STREQ(char_group_names[4], "Better_fit_on_ref");
  run_without_echo("xcomp 1 < 3 4;");
  for (int c = 0; c < nchar; ++c) EXPECT_EQ(char_groups[c] & 0x18u, 0u) << c;
}

}  // namespace
