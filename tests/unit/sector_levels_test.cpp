// Recursion levels of sectorial searches: the user's instructions run on the
// sector's reduced data set as the current data set, and the whole data set,
// its trees, packing and settings come back as they were, also when an error
// or an Esc ends the instructions.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "data/search_settings.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "macro/user_vars.h"
#include "platform/platform.h"
#include "random_trees.h"
#include "search/search_progress.h"
#include "search/sector_data.h"
#include "search/sector_levels.h"
#include "search/sectors.h"
#include "sector_fixture.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

using namespace sector_fixture;

// Runs user instructions inside a sector and compares the global state before and after. The
// fixture reads random data, stores the instructions and a tree, and makes a random sector the
// current packing; a test then takes a Snapshot, calls run_sector_instructions and checks the
// Snapshot while the sector's packing is still current. Only after that does it call
// leave_sector_packing and score whole trees. The user variables a, b and c carry numbers out of
// the instructions, and this function reads them, giving -1 after a recorded failure when the name
// is unknown.
double variable(const char* name) {
  const int v = find_named_var(name);
  EXPECT_GE(v, 0) << name;
  return v < 0 ? -1.0 : cell_value(v);
}

// What a level must leave as it found it.
struct Snapshot {
  // The initializers read the globals when the object is made, so the place of its declaration
  // decides what is compared. The tests declare it inside a sector: ntax then counts the whole
  // data set's taxa and packed_ntax the sector's terminals.
  int taxa = ntax, chars = nchar, slots = node_slots, trees = ntrees, capacity = maxtrees;
  // Pointers are kept, not contents: the same arrays must be current again, and an equal copy
  // elsewhere would fail.
  CharRecord* records = char_records;
  unsigned char** rows = matrix_rows;
  int** buffer = tree_buffer;
  char** names = taxon_names;
  int packed_taxa = packed_ntax, words = set_words, slots_packed = packed_slot_count;
  NodeSetRecord* sets = node_sets;
  PackedCharRecord* packed = packed_char_records;
  // A lock or a block of arena memory left behind by a level shows up as a difference in these
  // values.
  int locks = ram_arena.lock_count;
  unsigned char* low = ram_arena.low;
  unsigned char* lock_low = ram_arena.lock_low;
  int data = data_lock, loaded = data_loaded_lock, search = search_lock, optimisation = opt_lock;
  int level = seclevel;
  int kind = sector_settings.kind, minsize = sector_settings.minsize, levels = sector_settings.levels;
  int seed = random_seed;
  // The tree is copied because the pointer to the buffer would stay equal even if the tree in it
  // were overwritten.
  std::vector<int> first_tree = std::vector<int>(tree_buffer[0], tree_buffer[0] + node_slots);

  void expect_same(const char* what) const {
    EXPECT_EQ(ntax, taxa) << what;
    EXPECT_EQ(nchar, chars) << what;
    EXPECT_EQ(node_slots, slots) << what;
    EXPECT_EQ(ntrees, trees) << what;
    EXPECT_EQ(maxtrees, capacity) << what;
    EXPECT_EQ(char_records, records) << what;
    EXPECT_EQ(matrix_rows, rows) << what;
    EXPECT_EQ(tree_buffer, buffer) << what;
    EXPECT_EQ(taxon_names, names) << what;
    EXPECT_EQ(packed_ntax, packed_taxa) << what;
    EXPECT_EQ(set_words, words) << what;
    EXPECT_EQ(packed_slot_count, slots_packed) << what;
    EXPECT_EQ(node_sets, sets) << what;
    EXPECT_EQ(packed_char_records, packed) << what;
    EXPECT_EQ(ram_arena.lock_count, locks) << what;
    EXPECT_EQ(ram_arena.low, low) << what;
    EXPECT_EQ(ram_arena.lock_low, lock_low) << what;
    EXPECT_EQ(data_lock, data) << what;
    EXPECT_EQ(data_loaded_lock, loaded) << what;
    EXPECT_EQ(search_lock, search) << what;
    EXPECT_EQ(opt_lock, optimisation) << what;
    EXPECT_EQ(seclevel, level) << what;
    EXPECT_EQ(sector_settings.kind, kind) << what;
    EXPECT_EQ(sector_settings.minsize, minsize) << what;
    EXPECT_EQ(sector_settings.levels, levels) << what;
    EXPECT_EQ(random_seed, seed) << what;
    EXPECT_EQ(std::vector<int>(tree_buffer[0], tree_buffer[0] + node_slots), first_tree) << what;
    // Locks are numbered from 1, and a tagged lock's variable must hold the lock's own number;
    // locks without a tag are passed over.
    for (int i = 1; i <= ram_arena.lock_count; ++i) {
      if (ram_arena.locks[i].tag) {
        EXPECT_EQ(*ram_arena.locks[i].tag, i) << what << ": lock " << i;
      }
    }
  }
};

class SectorLevels : public ::testing::Test {
 protected:
  void SetUp() override {
    init_interpreter();
    run_without_echo("xwipe; kimp-; nstates 32; macro=; var: a b c; sectsch: recurse 2;");
  }
  void TearDown() override {
    sector_user_instructions = 0;
    run_without_echo("macro-; kimp-; xwipe; nstates 16; sectsch: recurse 0;");
  }

  // Reads a random data set, stores `instructions` for the first level,
  // packs it, stores a random tree and makes a random sector of at least
  // `least` terminals the current packing. False when none was found.
  bool enter_random_sector(std::mt19937& rng, const std::string& before, const std::vector<Kind>& kinds,
                           const std::string& instructions, int least) {
    run_without_echo(before + random_matrix(rng, 34, 40, 5, kinds));
    EXPECT_EQ(ntax, 34);
    if (ntax != 34) return false;
    run_without_echo(("sectsch: [ " + instructions + " ];").c_str());
    outgroup = 0;
    ensure_packed_data();
    tree_ = random_binary_tree(rng, ntax, node_slots);
    // Tree 0 of the buffer is the whole tree, which gives the Snapshot a stored tree to compare.
    std::copy(tree_.begin(), tree_.begin() + node_slots, tree_buffer[0]);
    ntrees = 1;
    for (int k = 0; k < 40; ++k) {
      work_tree = tree_.data();
      // The whole score has to be taken before the sector's packing becomes current, as score_tree
      // would then work on the reduced data.
      whole_ = score_tree(tree_.data(), 0);
      build_child_arrays(tree_.data());
      // The size is tested before entering, so a sector that is too small never becomes the
      // current packing.
      if (random_sector(rng, tree_, sector_) && sector_.terminals >= least &&
          enter_sector_packing(tree_.data(), sector_)) {
        // The instructions run from inside a command, whose input goes on.
        feed_input("quit;");
        return true;
      }
    }
    return false;
  }

  // Scores a copy of the sector's starting tree, so it has a meaning only while the sector's
  // packing is current, that is, before leave_sector_packing.
  double sector_score() {
    Tree t = sector_.tree;
    return score_tree(t.data(), 0);
  }

  // A member and not a local of the helper, because work_tree still points into it when the test
  // goes on.
  Tree tree_;
  double whole_ = 0.0;
  SectorProblem sector_;
};

// The instructions see the sector as the data set, and the tree they choose
// changes the whole tree's score as much as it changes the sector's.
TEST_F(SectorLevels, InstructionsSearchTheSectorAsTheWholeTree) {
  struct Case {
    const char* name;
    const char* before;
    std::vector<Kind> kinds;
  };
  // The weighting is given for each case, on or off, since the setting outlasts the case that made
  // it.
  const std::vector<Case> cases = {
      {"nonadditive", "kimp-; ", {Kind::nonadditive}},
      {"additive and nonadditive", "kimp-; ", {Kind::additive, Kind::nonadditive}},
      {"implied weighting", "kimp=; ", {Kind::additive, Kind::nonadditive}},
      {"continuous", "kimp-; ", {Kind::continuous, Kind::nonadditive}},
      {"implied weighting, continuous", "kimp=; ", {Kind::continuous, Kind::nonadditive}},
  };
  // Variable b takes the score of the starting tree, tree 0, before the search, and c the score of
  // the last tree after it.
  const std::string instructions = "set a ntax ; set b score[0] ; mult = rep 3 ; set c score[ntrees] ;";
  for (const Case& c : cases) {
    int changed = 0;
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      std::mt19937 rng(seed);
      ASSERT_TRUE(enter_random_sector(rng, c.before, c.kinds, instructions, 6))
          << c.name;
      const Snapshot before;
      const double start = sector_score();
      std::vector<int> best;
      const bool differs = run_sector_instructions(sector_, best);
      // This must come before leave_sector_packing: the packed sizes and pointers in the Snapshot
      // are the sector's.
      before.expect_same(c.name);
      EXPECT_NEAR(sector_score(), start, 1e-9) << c.name << ": the sector packing is back";
      // In the instructions ntax is the number of the last taxon, counted from 0: a sector of 10
      // terminals gives 9.
      EXPECT_EQ(variable("a"), sector_.terminals - 1) << c.name << ": the last taxon of the sector";
      // The variables were set inside the level and are read outside it, so they are not among the
      // things a level puts back.
      const double inner_start = variable("b"), inner_best = variable("c");
      leave_sector_packing();
      EXPECT_EQ(packed_ntax, ntax);
      // Without a better or different tree there is nothing in best to join; the count after the
      // loop demands at least one substitution in the four seeds.
      if (!differs) continue;
      ++changed;
      Tree joined = tree_;
      put_sector_back(joined.data(), sector_, best.data());
      work_tree = joined.data();
      // If the instructions bring the sector from 30 to 27 steps, a whole tree of 120 must score
      // 117 once the sector is put back.
      EXPECT_NEAR(score_tree(joined.data(), 0) - whole_, inner_best - inner_start, 1e-6)
          << c.name << " seed " << seed << ": a sector of " << sector_.terminals;
    }
    EXPECT_GT(changed, 0) << c.name << ": no instructions found another tree";
  }
}

// Instructions that leave no tree, or only the starting tree renumbered,
// make no substitution.
TEST_F(SectorLevels, NoTreeOrTheSameTreeIsNoSubstitution) {
  for (const char* text : {"keep 0 ;", "tchoose 0 ;"}) {
    // The generator is seeded anew, so both instructions start from the same matrix and the same
    // draws.
    std::mt19937 rng(5);
    ASSERT_TRUE(enter_random_sector(rng, "", {Kind::nonadditive}, text, 6));
    std::vector<int> best;
    EXPECT_FALSE(run_sector_instructions(sector_, best)) << text;
    EXPECT_TRUE(best.empty()) << text;
    leave_sector_packing();
  }
}

// An error two levels down, an Esc during the instructions, or instructions
// that change the taxa and read another data set leave data, trees, packing
// and settings as they were.
TEST_F(SectorLevels, ErrorsAndEscLeaveEverythingAsBefore) {
  // The three ways a run ends: error throws CommandAbort, escape returns with stop_state at 1, and
  // normal returns false, as no substitution is expected.
  enum class End { error, escape, normal };
  struct Case {
    const char* name;
    const char* instructions;
    End end;
  };
  const std::vector<Case> cases = {
      {"error at the first level", "mult = rep 1 ; hold 5 ; bogus ;", End::error},
      {"error at the second level",
       "sectsch = rss minsize 5 maxsize 5 selfactor = 2 [ mult = rep 1 ; sectsch : xss ; bogus ; ] ;", End::error},
      {"refused command", "nstates 8 ;", End::error},
      {"Esc", "mult = rep 100000 ;", End::escape},
      {"taxa deactivated and data read", "taxcode - 1 2 ; mult = rep 1 ; xread 2 5 a 00 b 01 c 10 d 11 e 01 ;",
       End::normal},
  };
  for (const Case& c : cases) {
    std::mt19937 rng(11);
    // At least 14 terminals, so that the nested sectsch has room for its sectors of 5.
    ASSERT_TRUE(enter_random_sector(rng, "", {Kind::nonadditive, Kind::additive}, c.instructions, 14)) << c.name;
    // The nested instructions set minsize to 5; a different value here makes a setting that is not
    // put back visible in the Snapshot, so it must be set before the Snapshot is taken.
    sector_settings.minsize = 30;
    const Snapshot before;
    const double start = sector_score();
    std::vector<int> best;
    if (c.end == End::escape) {
      last_report_clock = 0;
      // The key is queued before the run, since the call does not return until the instructions
      // have ended.
      post_event(EventTarget::main_display, EventKind::key_press, key_escape);
      run_sector_instructions(sector_, best);
      EXPECT_EQ(stop_state, 1) << c.name;
      // Cleared by hand so that the stop does not carry over into the next case.
      stop_state = 0;
    } else if (c.end == End::error) {
      EXPECT_THROW(run_sector_instructions(sector_, best), CommandAbort) << c.name;
    } else {
      EXPECT_FALSE(run_sector_instructions(sector_, best)) << c.name;
    }
    before.expect_same(c.name);
    // However the instructions end, only their own level is undone: the sector's packing stays
    // current, and leaving it is still up to the caller.
    EXPECT_TRUE(sector_packing_active()) << c.name;
    EXPECT_NEAR(sector_score(), start, 1e-9) << c.name;
    leave_sector_packing();
    work_tree = tree_.data();
    EXPECT_NEAR(score_tree(tree_.data(), 0), whole_, 1e-9) << c.name;
    // Drops events that were not consumed, such as a key press still waiting, before the next
    // case.
    clear_events();
  }
}

}  // namespace
