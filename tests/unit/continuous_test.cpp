// Scales of continuous characters: the user values of stored cells, and the
// `nstates` operations fix, shift, stand and lstand on small matrices built
// here, with the values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "data/continuous.h"
#include "data/dataset.h"
#include "data/minmax_cache.h"
#include "interp/errors.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

// A data set of 4-byte cells whose first `continuous` characters are
// continuous; storage lives in the fixture and the globals point at it.
class ContinuousData {
 public:
  // Builds the data set by hand: the vectors below own the memory and the program's globals are
  // pointed at it. The vectors must not be resized afterwards, or the globals would dangle. Only
  // one such object can be live at a time, since a second would redirect the same globals.
  ContinuousData(int taxa, int chars, int continuous) {
    init_interpreter();
    ntax = taxa;
    nchar = chars;
    // A binary tree of n terminals has at most n - 1 internal nodes: 4 taxa give 7 slots, and each
    // slot gets a matrix row.
    node_slots = 2 * taxa - 1;
    node_slots_less_one = node_slots - 1;
    // Continuous cells hold a low and a high value, so the width is set before any cell is read or
    // written through the matrix rows.
    use_cell_width(4);
    cells_.assign(static_cast<size_t>(node_slots) * chars, 0);
    rows_.resize(node_slots);
    // Rows are laid end to end in one block, so with 3 characters row 2 starts at cell 6.
    for (int t = 0; t < node_slots; ++t) rows_[t] = reinterpret_cast<unsigned char*>(&cells_[t * chars]);
    matrix_rows = rows_.data();
    records_.assign(chars, CharRecord{});
    kept_.assign(chars, CharRecord{});
    // The continuous characters come first and the discrete ones follow; continuous must not
    // exceed chars.
    for (int c = 0; c < continuous; ++c) {
      records_[c].is_continuous = 1;
      records_[c].additive = 1;
      records_[c].char_type = type_continuous;
    }
    for (int c = continuous; c < chars; ++c) records_[c].char_type = type_numeric;
    char_records = records_.data();
    kept_char_records = kept_.data();
    active_.assign(node_slots, 1);
    taxon_active = active_.data();
    for (auto* v : {&first_, &second_, &sister_, &list_, &counts_}) v->assign(node_slots + 1, 0);
    first_child = first_.data();
    second_child = second_.data();
    next_sister = sister_.data();
    node_list = list_.data();
    child_counts = counts_.data();
    // A fresh record is the identity scale, factor 1 and offset 0, so stored thousandths read as
    // plain user values until an operation changes them.
    scales_.assign(chars, ScaleRecord{});
    scale_records = scales_.data();
    char_names = nullptr;
    state_names = nullptr;
    mark_data_loaded();
  }
  // The body runs before the member vectors are freed, so the globals are cleared while their
  // storage still exists. Cell width and minmax_active_only are also put back, because they would
  // otherwise carry over into the next test.
  ~ContinuousData() {
    release_hand_data();
    first_child = second_child = next_sister = node_list = child_counts = nullptr;
    scale_records = nullptr;
    default_cell_width();
    minmax_active_only = 0;
  }
  // A range of values given in thousandths.
  void set(int t, int c, uint32_t low, uint32_t high) { set_cell(t, c, cont_cell(low, high)); }
  // A single value is a range whose two ends are equal.
  void set(int t, int c, uint32_t value) { set(t, c, value, value); }
  // Fills the terminals only, so values needs at least ntax entries; rows of internal nodes stay
  // 0.
  void set_column(int c, std::vector<uint32_t> values) {
    for (int t = 0; t < ntax; ++t) set(t, c, values[t]);
  }
  uint32_t low(int t, int c) const { return cont_low(get_cell(t, c)); }
  uint32_t high(int t, int c) const { return cont_high(get_cell(t, c)); }
  std::vector<uint32_t> lows(int c) const {
    std::vector<uint32_t> v;
    for (int t = 0; t < ntax; ++t) v.push_back(low(t, c));
    return v;
  }

 private:
  std::vector<uint32_t> cells_;
  std::vector<unsigned char*> rows_;
  std::vector<CharRecord> records_, kept_;
  std::vector<unsigned char> active_;
  std::vector<int> first_, second_, sister_, list_, counts_;
  std::vector<ScaleRecord> scales_;
};

// Runs one of the operations on the given argument text.
std::string run_op(void (*op)(), const char* args) {
  // The arguments are queued first because op takes no parameters and reads them from the
  // program's input.
  feed_input(args);
  OutputCapture capture;
  op();
  return capture.str();
}

// Runs an operation that must be refused; returns what it printed.
std::string refused(void (*op)(), const char* args) {
  feed_input(args);
  OutputCapture capture;
  // EXPECT_THROW does not end the function, so the text printed before the abort is still returned
  // for the caller to compare.
  EXPECT_THROW(op(), CommandAbort);
  return capture.str();
}

}  // namespace

TEST(Continuous, UserValuesFollowTheLinearOrTheLogScale) {
  ContinuousData data(4, 2, 2);
  scale_records[0] = {2.0, 1.0, 0.0, 0.0};
  // 3000 thousandths at 2 stored units per user unit, from 1: 1 + 1.5.
  EXPECT_DOUBLE_EQ(unscale_continuous(0, 3000.0), 2.5);
  // A nonzero third member, log_factor, selects the log scale: 1000 * 0.001 + 0.5 = 1.5 is the
  // exponent.
  scale_records[1] = {2.0, 1.0, 0.001, 0.5};
  EXPECT_DOUBLE_EQ(unscale_continuous(1, 1000.0), std::exp(1.5));
  // Without scale records the user value is just the stored one divided by 1000.
  scale_records = nullptr;
  EXPECT_DOUBLE_EQ(unscale_continuous(0, 1500.0), 1.5);
}

TEST(Continuous, LeadingCountStopsAtTheFirstDiscreteCharacterAndNeedsWideCells) {
  ContinuousData data(4, 3, 2);
  EXPECT_EQ(leading_continuous_count(), 2);
  // The records still mark two continuous characters; narrowing the cells alone brings the count
  // to 0.
  cell_width = 2;
  EXPECT_EQ(leading_continuous_count(), 0);
}

TEST(Continuous, FixMakesTheStoredValuesTheUserValues) {
  ContinuousData data(4, 3, 2);
  scale_records[0] = {2.0, 1.0, 0.0, 0.0};
  scale_records[1] = {3.0, 4.0, 0.5, 0.5};
  // The argument is a character number, so character 0 keeps its factor of 2 until the call with
  // an empty list below, which takes in all continuous characters.
  EXPECT_EQ(run_op(fix_scales, "1;"), "Fixed scale to current value for 1 continuous characters\n");
  EXPECT_DOUBLE_EQ(scale_records[0].factor, 2.0);
  EXPECT_DOUBLE_EQ(scale_records[1].factor, 1.0);
  EXPECT_DOUBLE_EQ(scale_records[1].log_factor, 0.0);
  // The discrete character 2 is no continuous character to fix.
  EXPECT_EQ(run_op(fix_scales, ";"), "Fixed scale to current value for 2 continuous characters\n");
  // Under the old scale this was 1 + 3 / 2 = 2.5; after fixing, 3000 thousandths read as 3.
  EXPECT_DOUBLE_EQ(unscale_continuous(0, 3000.0), 3.0);
}

TEST(Continuous, ShiftMovesTheUserScaleOfInformativeCharactersOnly) {
  ContinuousData data(4, 2, 2);
  // Character 0: 1, 2, 4, 4 (minimum 3, maximum 5 steps); character 1 is
  // the same everywhere.
  data.set_column(0, {1000, 2000, 4000, 4000});
  data.set_column(1, {2000, 2000, 2000, 2000});
  EXPECT_EQ(run_op(shift_scales, "2;"),
            "Shifted original scale of 1 characters \n   N.B.: ignored 1 non-informative continuous characters\n");
  // The shift is recorded in the offset alone: stored 1000 now reads as 1 + 2 = 3.
  EXPECT_DOUBLE_EQ(scale_records[0].offset, 2.0);
  EXPECT_DOUBLE_EQ(scale_records[1].offset, 0.0);
  EXPECT_DOUBLE_EQ(unscale_continuous(0, 1000.0), 3.0);
  // Cells are unchanged.
  EXPECT_EQ(data.lows(0), (std::vector<uint32_t>{1000, 2000, 4000, 4000}));
  // The amount comes first, then the characters. Shifts add up, 2 + 0.5 = 2.5, and the note on
  // ignored characters is gone because character 1 was not asked for.
  EXPECT_EQ(run_op(shift_scales, "+ 0.5 0;"), "Shifted original scale of 1 characters \n");
  EXPECT_DOUBLE_EQ(scale_records[0].offset, 2.5);
}

TEST(Continuous, ShiftRefusesNegativeValuesLogScalesAndAMissingAmount) {
  ContinuousData data(4, 2, 2);
  data.set_column(0, {3000, 4000, 6000, 6000});
  data.set_column(1, {1000, 2000, 4000, 4000});
  // Character 0 could be shifted, but character 1 (smallest value 1) is
  // refused: neither keeps a change.
  EXPECT_TRUE(starts_with(refused(shift_scales, "- 2;"),
                          "Cannot shift character 1 by -2.00000 --some taxa (e.g. 0) turn negative! \n"));
  // Character 0 would have gone from 3 to 1, which is valid, so an offset of 0 here shows that the
  // shift is all or nothing.
  EXPECT_DOUBLE_EQ(scale_records[0].offset, 0.0);
  EXPECT_DOUBLE_EQ(scale_records[1].offset, 0.0);
  // Down to 0 is allowed.
  EXPECT_EQ(run_op(shift_scales, "- 1;"), "Shifted original scale of 2 characters \n");
  EXPECT_DOUBLE_EQ(unscale_continuous(1, 1000.0), 0.0);

  scale_records[1].log_factor = 0.001;
  EXPECT_TRUE(starts_with(refused(shift_scales, "1 1;"),
                          "Cannot shift characters in log form;\nDe-log characters with \"nstates lstand -\" and "
                          "then shift \n"));
  // Character 1 is still in log form, yet the complaint is about the amount: that is checked
  // before the characters.
  EXPECT_TRUE(starts_with(refused(shift_scales, ";"), "Must give a number to shift values \n"));
  scale_records = nullptr;
  EXPECT_TRUE(starts_with(refused(shift_scales, "1;"),
                          "Shifting values only possible when having continuous characters \n"));
}

TEST(Continuous, StandardiseScalesTheMinimumStepsAndKeepsTheShownValues) {
  ContinuousData data(4, 2, 2);
  data.set_column(0, {1000, 2000, 4000, 4000});  // minimum 3 steps
  data.set_column(1, {2000, 2000, 2000, 2000});  // not informative
  EXPECT_EQ(run_op(standardise, "1;"),
            "Standardized 1 continuous characters so that minimum steps is 1.000\n"
            "   N.B.: ignored 1 non-informative continuous characters\n");
  // (v - 1000) / 3, rounded.
  EXPECT_EQ(data.lows(0), (std::vector<uint32_t>{0, 333, 1000, 1000}));
  EXPECT_EQ(data.lows(1), (std::vector<uint32_t>{2000, 2000, 2000, 2000}));
  EXPECT_DOUBLE_EQ(char_records[0].cont_min_steps, 1.0);
  // The subtracted minimum moves into the offset and the factor becomes 1/3, so stored 1000 still
  // reads as 1 + 1 * 3 = 4.
  EXPECT_DOUBLE_EQ(scale_records[0].offset, 1.0);
  EXPECT_DOUBLE_EQ(unscale_continuous(0, 1000.0), 4.0);
  // The original 2.0 comes back as 1 + 0.333 * 3 = 1.999, because cells hold whole thousandths and
  // the rounding cannot be undone.
  EXPECT_NEAR(unscale_continuous(0, 333.0), 1.999, 1e-9);

  // The smallest stored value is now 0, its user value 1: the log scale
  // takes the user values.
  EXPECT_EQ(run_op(log_standardise, "1 0;"),
            "Made into log 1 continuous characters and standardized (minimum = 1.000)\n");
  // The logs are taken of 1, 1.999 and 4, not of the stored 0, 333 and 1000. ln 1.999 / ln 4 is
  // about 0.4996, which rounds to 500 thousandths.
  EXPECT_EQ(data.lows(0), (std::vector<uint32_t>{0, 500, 1000, 1000}));
  EXPECT_NEAR(unscale_continuous(0, 1000.0), 4.0, 1e-9);
}

TEST(Continuous, StandardiseTreatsCharactersWhoseSmallestValueIsZero) {
  ContinuousData data(4, 1, 1);
  // Minimum 0.5 steps; "stand 1" doubles every value.
  data.set_column(0, {0, 500, 500, 0});
  // Turns the last taxon into the range 0-0.25. The minimum stays 0.5, the distance from the
  // lowest upper end (0) to the highest lower end (500), and both ends of a range must be scaled.
  data.set(3, 0, 0, 250);
  EXPECT_EQ(run_op(standardise, "* 1;"), "Standardized 1 continuous characters so that minimum steps is 1.000\n");
  EXPECT_EQ(data.lows(0), (std::vector<uint32_t>{0, 1000, 1000, 0}));
  EXPECT_EQ(data.high(3, 0), 500u);
  EXPECT_DOUBLE_EQ(scale_records[0].factor, 2.0);
  EXPECT_DOUBLE_EQ(scale_records[0].offset, 0.0);
}

TEST(Continuous, StandardiseCountsActiveTaxaAndLeavesUnknownCells) {
  ContinuousData data(6, 1, 1);
  // Over the active taxa 0-3 the minimum is 3 steps; taxon 4 (10.0) is
  // inactive but rescaled along; taxon 5 is missing.
  data.set_column(0, {1000, 2000, 4000, 4000, 10000, 0});
  set_cell(5, 0, cont_missing_cell);
  taxon_active[4] = 0;
  // With no number given the minimum defaults to 1, unlike shift, which insists on an amount.
  EXPECT_EQ(run_op(standardise, ";"), "Standardized 1 continuous characters so that minimum steps is 1.000\n");
  // Taxon 4 becomes (10000 - 1000) / 3 = 3000. The last 0 is only how the low end of a missing
  // cell reads, so the whole cell is compared next.
  EXPECT_EQ(data.lows(0), (std::vector<uint32_t>{0, 333, 1000, 1000, 3000, 0}));
  EXPECT_EQ(get_cell(5, 0), cont_missing_cell);
  EXPECT_EQ(minmax_active_only, 0);
  // The steps are computed over every taxon again.
  EXPECT_DOUBLE_EQ(char_records[0].cont_min_steps, 3.0);
}

TEST(Continuous, RefusedStandardisationLeavesEveryCharacterAsItWas) {
  ContinuousData data(4, 2, 2);
  data.set_column(0, {1000, 2000, 4000, 4000});
  // Ranges 0-10 twice and 10.001 twice: 0.001 minimum steps, so a minimum
  // of 1 would need values beyond the stored range.
  data.set(0, 1, 0, 10000);
  data.set(1, 1, 10001);
  data.set(2, 1, 10001);
  data.set(3, 1, 0, 10000);
  EXPECT_TRUE(starts_with(refused(standardise, "1;"),
                          "Cannot standardize character 1 so that minimum is 1.000\nStates would become too large! \n"));
  // Character 0 can be standardized on its own and comes before the failing one, so its cells show
  // that nothing is kept from a partly successful run.
  EXPECT_EQ(data.lows(0), (std::vector<uint32_t>{1000, 2000, 4000, 4000}));
  EXPECT_DOUBLE_EQ(scale_records[0].factor, 1.0);
  EXPECT_DOUBLE_EQ(scale_records[0].offset, 0.0);
  // The dirty flag makes the step counts be computed again, so none worked out during the refused
  // run is relied on.
  EXPECT_EQ(char_records[0].minmax_dirty, 1);
  EXPECT_EQ(minmax_active_only, 0);
}

TEST(Continuous, StandardiseChecksItsMinimum) {
  ContinuousData data(4, 1, 1);
  data.set_column(0, {1000, 2000, 4000, 4000});
  EXPECT_TRUE(starts_with(refused(standardise, "0;"), "Factor to standardize must be > 0 \n"));
  // For this character the largest stored value would equal the requested minimum, 65500
  // thousandths, beyond what a cell's range allows.
  EXPECT_TRUE(starts_with(refused(standardise, "65.5;"),
                          "Cannot standardize characters so that minimum is 65.500\nStates would become too large! \n"));
  scale_records[0].log_factor = 0.01;
  EXPECT_TRUE(starts_with(refused(standardise, "2;"),
                          "Cannot standardize log-converted characters (e.g. 0; deconvert first) \n"));
  EXPECT_EQ(data.lows(0), (std::vector<uint32_t>{1000, 2000, 4000, 4000}));
}

TEST(Continuous, LogScaleKeepsTheUserValuesAndGoesBack) {
  ContinuousData data(4, 1, 1);
  data.set_column(0, {1000, 10000, 50000, 50000});
  EXPECT_EQ(run_op(log_standardise, "1;"),
            "Made into log 1 continuous characters and standardized (minimum = 1.000)\n");
  // ln 1, ln 10, ln 50 spread over 0-65000 (0, 38258, 65000), then divided
  // by the 65 minimum steps.
  EXPECT_EQ(data.lows(0), (std::vector<uint32_t>{0, 589, 1000, 1000}));
  // The top stored value 1000 must map back to ln 50, so each thousandth is worth ln 50 / 1000;
  // the smallest value has log 0, which leaves log_offset at 0.
  EXPECT_NEAR(scale_records[0].log_factor, std::log(50.0) / 1000.0, 1e-12);
  EXPECT_DOUBLE_EQ(scale_records[0].log_offset, 0.0);
  EXPECT_DOUBLE_EQ(char_records[0].cont_min_steps, 1.0);
  EXPECT_NEAR(unscale_continuous(0, 1000.0), 50.0, 1e-9);
  EXPECT_NEAR(unscale_continuous(0, 0.0), 1.0, 1e-12);

  EXPECT_EQ(run_op(log_standardise, "-;"), "Changed 1 characters in log form into original\n");
  // Going back is not exact: 10000 was rounded to 589, and exp(0.589 * ln 50) is about 10.016. The
  // end values return unchanged.
  EXPECT_EQ(data.lows(0), (std::vector<uint32_t>{1000, 10016, 50000, 50000}));
  EXPECT_DOUBLE_EQ(scale_records[0].log_factor, 0.0);
}

TEST(Continuous, LogScaleRefusesZeroValuesAndKeepsTheCharacter) {
  ContinuousData data(4, 2, 2);
  data.set_column(0, {1000, 10000, 50000, 50000});
  // Taxon 1 holds a zero, which has no logarithm. Character 0 is convertible and listed first, so
  // the checks below show that it is left alone too.
  data.set_column(1, {1000, 0, 4000, 4000});
  EXPECT_TRUE(starts_with(refused(log_standardise, "2;"),
                          "Cannot convert 0 values into logarithms (char. 1, taxon 1)\nN.B. you can \"shift\" all "
                          "values, see \"help nstates\" \n"));
  EXPECT_EQ(data.lows(0), (std::vector<uint32_t>{1000, 10000, 50000, 50000}));
  EXPECT_DOUBLE_EQ(scale_records[0].log_factor, 0.0);
}
