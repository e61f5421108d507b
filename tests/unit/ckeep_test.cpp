// Kept character settings: `ckeep` stores them, restore_char_settings (the
// work of `ccode !`) brings them back, costs included unless the likelihood
// state priors are user-defined.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/ckeep.h"
#include "data/dataset.h"
#include "data/lik_settings.h"
#include "data/minmax_cache.h"
#include "interp/errors.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

// Three discrete characters on four taxa, 1-byte cells, with a cost matrix
// per character (and per kept record) when costs are on.
class KeptData {
 public:
  // Builds the loaded-data state by hand, without parsing a matrix: the globals are pointed at
  // vectors this object owns, so it must be constructed before a test touches char_records and
  // must outlive every use of them.
  explicit KeptData(bool costs) {
    init_interpreter();
    ntax = 4;
    nchar = 3;
    // Four terminals plus at most three internal nodes: 2 * 4 - 1 = 7.
    node_slots = 7;
    node_slots_less_one = 6;
    use_cell_width(1);
    sankoff_allowed = costs;
    cells_.assign(static_cast<size_t>(node_slots) * nchar, 1);
    // Row t starts at cell t * nchar, so row 2 starts at cell 6. The pointers stay good because
    // cells_ is not resized after this.
    for (int t = 0; t < node_slots; ++t) rows_.push_back(&cells_[t * nchar]);
    matrix_rows = rows_.data();
    records_.assign(nchar, CharRecord{});
    kept_.assign(nchar, CharRecord{});
    for (int c = 0; c < nchar; ++c) records_[c].char_type = kept_[c].char_type = type_numeric;
    if (costs) {
      // The first half serves the live records and the second half the kept ones. With separate
      // storage, a cost changed on one side shows on the other only if it was really copied.
      costs_.assign(2 * nchar * max_states * max_states, 1);
      cost_rows_.resize(2 * nchar * max_states);
      for (size_t r = 0; r < cost_rows_.size(); ++r) {
        cost_rows_[r] = &costs_[r * max_states];
        // r % max_states is the row's own state within its matrix, so the diagonal is 0 and every
        // other change costs 1.
        cost_rows_[r][r % max_states] = 0;
      }
      for (int c = 0; c < nchar; ++c) {
        records_[c].cost_matrix = &cost_rows_[c * max_states];
        kept_[c].cost_matrix = &cost_rows_[(nchar + c) * max_states];
      }
    }
    char_records = records_.data();
    kept_char_records = kept_.data();
    active_.assign(node_slots, 1);
    taxon_active = active_.data();
    mark_data_loaded();
  }
  // The body runs before the member vectors are destroyed. Resetting the globals here, sprior
  // included, keeps one test's choices from reaching the next.
  ~KeptData() {
    release_hand_data();
    default_cell_width();
    sankoff_allowed = 0;
    lik_settings.sprior = sprior_equal;
  }

 private:
  std::vector<unsigned char> cells_;
  std::vector<unsigned char*> rows_;
  std::vector<CharRecord> records_, kept_;
  std::vector<int32_t> costs_;
  std::vector<int32_t*> cost_rows_;
  std::vector<unsigned char> active_;
};

// Derives distinct settings from the bits of k. For k = 5 the record is additive, inactive, weight
// 15, not sankoff, outgroup_ancestral, internal_steps 25.
void change_settings(CharRecord& r, int k) {
  r.additive = static_cast<unsigned char>(k & 1);
  r.active = static_cast<unsigned char>(!(k & 1));
  r.weight = static_cast<uint32_t>(10 + k);
  r.sankoff = static_cast<unsigned char>((k & 2) != 0);
  r.outgroup_ancestral = static_cast<unsigned char>((k & 4) != 0);
  r.user_setting = static_cast<unsigned char>(k);
  r.internal_steps = 20 + k;
}

const char* const store_warning =
    "WARNING:\nWith \"lset sprior user\", storing character setting will\nnot store character-state "
    "transformation costs (if some costs\nare different from 1, these will have to be defined separately).\nIf you "
    "wish to store current set of costs, deactivate \n\"lset sprior user\" (e.g. with \"lset sprior equal\")\n\n";

}  // namespace

TEST(Ckeep, BothDirectionsNeedData) {
  feed_input("");
  OutputCapture capture;
  EXPECT_THROW(cmd_ckeep(), CommandAbort);
  EXPECT_EQ(capture.str().rfind("Must read data before storing ccode \n", 0), 0u) << capture.str();
  // The second check also looks at the start of the output, so the first message has to go.
  capture.clear();
  EXPECT_THROW(restore_char_settings(), CommandAbort);
  EXPECT_EQ(capture.str().rfind("Must read data before resetting ccode \n", 0), 0u) << capture.str();
}

TEST(Ckeep, KeepsAndRestoresTheSettingsOnly) {
  KeptData data(true);
  for (int c = 0; c < nchar; ++c) change_settings(char_records[c], c);
  char_records[1].cost_matrix[0][1] = 7;
  char_records[2].steps = 5;
  feed_input("");
  {
    OutputCapture capture;
    cmd_ckeep();
    EXPECT_EQ(capture.str(), "");
  }
  EXPECT_EQ(kept_char_records[2].weight, 12u);
  EXPECT_EQ(kept_char_records[1].cost_matrix[0][1], 7);
  // Not a setting.
  EXPECT_EQ(kept_char_records[2].steps, 0);

  // Adding 5 flips the lowest bit and sets bit 2 for all three characters, so additive, active and
  // outgroup_ancestral all differ from the stored values; sankoff differs only for character 1.
  for (int c = 0; c < nchar; ++c) change_settings(char_records[c], c + 5);
  char_records[1].cost_matrix[0][1] = 3;
  // Changed after the store, so a restore that copied whole records would lose the 4.
  char_records[0].block_number = 4;
  restore_char_settings();
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    EXPECT_EQ(r.additive, c & 1);
    EXPECT_EQ(r.active, !(c & 1));
    EXPECT_EQ(r.weight, static_cast<uint32_t>(10 + c));
    EXPECT_EQ(r.sankoff, (c & 2) != 0);
    EXPECT_EQ(r.outgroup_ancestral, (c & 4) != 0);
    EXPECT_EQ(r.user_setting, c);
    EXPECT_EQ(r.internal_steps, 20 + c);
    EXPECT_EQ(r.minmax_dirty, 0) << "the steps were computed again";
  }
  EXPECT_EQ(char_records[1].cost_matrix[0][1], 7);
  EXPECT_EQ(char_records[0].block_number, 4);
  EXPECT_EQ(minmax_valid, 1);
}

TEST(Ckeep, UserStatePriorsLeaveTheCostsAloneAfterAWarning) {
  KeptData data(true);
  lik_settings.sprior = sprior_user;
  char_records[0].cost_matrix[2][3] = 9;
  char_records[0].weight = 3;
  feed_input("");
  {
    OutputCapture capture;
    cmd_ckeep();
    EXPECT_EQ(capture.str(), store_warning);
  }
  EXPECT_EQ(kept_char_records[0].weight, 3u);
  // Still the 1 from the constructor, although the weight beside it was stored.
  EXPECT_EQ(kept_char_records[0].cost_matrix[2][3], 1);
  {
    OutputCapture capture;
    restore_char_settings();
    std::string expected = store_warning;
    // The restore warning differs only in these two verbs. The 5 is the length of "store";
    // "storing" earlier in the text does not match.
    for (const char* verb : {"store character", "store current"}) {
      size_t at = expected.find(verb);
      expected.replace(at, 5, "retrieve");
    }
    EXPECT_EQ(capture.str(), expected);
  }
  // The kept matrix holds 1 here, so a restore that copied costs would overwrite the 9.
  EXPECT_EQ(char_records[0].cost_matrix[2][3], 9);
}

TEST(Ckeep, WithoutCostsNothingIsCopiedButTheSettings) {
  KeptData data(false);
  lik_settings.sprior = sprior_user;  // no warning without Sankoff characters
  char_records[0].weight = 8;
  feed_input("");
  OutputCapture capture;
  cmd_ckeep();
  // Overwrites the live value so that the 8 can come only from the kept record.
  char_records[0].weight = 1;
  restore_char_settings();
  EXPECT_EQ(capture.str(), "");
  EXPECT_EQ(char_records[0].weight, 8u);
}
