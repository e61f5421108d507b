/*
 * Name comparison is tested from the bare score up to the questions it raises: scores against
 * hand-worked values and a plain whole-table reference, then the answer boxes, then misspelt
 * commands sent through the interface. Edit costs of state sequences, with separate prices for
 * opening and extending a gap, are worked through in the same way. Box answers are queued before
 * the call that asks, and the shown boxes are read after it. The tests share interpreter globals,
 * so the fixture resets them around a test, and tests that point globals at local data put the old
 * values back themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_loop.h"
#include "interp/name_similarity.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

// A plain reading of the similarity: the whole table, every cost 1, the
// texts preceded by a sentinel, and the early stop after each row.
double reference_similarity(const std::string& s, const std::string& t, double threshold) {
  int m = static_cast<int>(s.size()), n = static_cast<int>(t.size());
  if (m == 1 && n == 1 && std::tolower(s[0]) != std::tolower(t[0])) return 0.0;
  // Two empty texts count as equal and one empty text scores 0. Leaving here also keeps the
  // shorter length, used as a divisor below, above zero.
  if (m == 0 || n == 0) return m == n ? 1.0 : 0.0;
  // A negative threshold divides the cost by the longer length, any other by the shorter. "abc"
  // against "abcd" costs one gap, so it scores 1 - 1/4 = 0.75 in the first case and 1 - 1/3 in the
  // second.
  double reference = threshold < 0 ? std::max(m, n) : std::min(m, n);
  // Stands for a cell that cannot be reached. It is far above any cost these texts can have, so it
  // loses in the minimum, and adding 1 to it cannot overflow.
  const long long never = 10000000;
  struct C {
    long long a, mt, b, best;
  };
  // Rows follow t and columns follow s, with one extra of both for the empty prefixes.
  std::vector<std::vector<C>> table(n + 1, std::vector<C>(m + 1, C{never, never, never, never}));
  for (int j = 0; j <= n; ++j) {
    long long row_min = never;
    for (int k = 0; k <= m; ++k) {
      C c{never, never, never, never};
      // The corner alone starts at 0. The borders grow from it gap by gap, so row 0 reads 0, 1, 2,
      // 3, which is what a leading gap costs.
      if (j == 0 && k == 0) c.mt = 0;
      if (j > 0) c.a = table[j - 1][k].best + 1;
      if (k > 0) c.b = table[j][k - 1].best + 1;
      if (j > 0 && k > 0)
        c.mt = table[j - 1][k - 1].best + (std::tolower(t[j - 1]) == std::tolower(s[k - 1]) ? 0 : 1);
      c.best = std::min({c.a, c.mt, c.b});
      table[j][k] = c;
      row_min = std::min(row_min, c.best);
    }
    // Costs do not fall along an alignment, so the lowest cost of a row is a lower bound for the
    // final one and a hopeless pair can stop here. The argument just switches this test on; the
    // limit itself is the global name_match_threshold, so 0 and negative arguments run through to
    // the last row.
    if (threshold > 0 && 1.0 - row_min / reference < name_match_threshold) return 0.0;
  }
  long long d = table[n][m].best;
  if (d == 0) return 1.0;
  // The cost can exceed the shorter length: "ab" against "cdefg" takes two substitutions and three
  // gaps, 1 - 5/2 = -1.5, which is raised to 0.
  return std::max(0.0, 1.0 - d / reference);
}

// Gives the tests a known threshold of 0.75 and an empty box record. The cleanup sits in TearDown
// because that runs even when a fatal assertion leaves a test early, so no setting leaks into the
// next one.
class NameSimilarityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_interpreter();
    name_match_threshold = 0.75;
    clear_box_record();
    current_command = "test";
  }
  void TearDown() override {
    name_match_threshold = 0.75;
    clear_box_record();
    from_gui = 0;
    fuzzy_matching = 0;
    current_command = "qor*";
  }
};

TEST_F(NameSimilarityTest, HandComputedPairs) {
  struct Case {
    const char* s;
    const char* t;
    double threshold;
    double expected;
  } cases[] = {
      {"frog", "Frog", 0.75, 1.0},       // case is ignored
      {"frog", "frag", 0.75, 0.75},      // one letter of four
      {"lenfth", "length", 0.75, 1.0 - 1.0 / 6},
      {"abc", "abcd", 0.0, 1.0 - 1.0 / 3},   // one gap over the shorter length
      {"abc", "abcd", -1.0, 0.75},           // over the longer length
      {"abc", "abcd", 0.75, 0.0},            // the last row already misses 0.75
      {"abcdef", "abef", 0.0, 0.5},          // a run of two gaps costs 2
      {"xabc", "abc", 0.0, 1.0 - 1.0 / 3},   // a leading gap
      {"ab", "ba", 0.0, 0.0},
      {"a", "b", -1.0, 0.0},
      {"a", "A", 0.75, 1.0},
      {"", "", 0.75, 1.0},
      {"", "abc", -1.0, 0.0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(name_similarity(c.s, c.t, c.threshold), c.expected, 1e-12) << c.s << " / " << c.t << " "
                                                                            << c.threshold;
  // Ends cut the texts.
  const char* s = "frogger";
  // The end pointer is exclusive: s + 4 leaves "frog" of "frogger". A null end lets the other text
  // run to its terminator.
  EXPECT_EQ(name_similarity(s, "frog", s + 4, nullptr, 0.75), 1.0);
}

TEST_F(NameSimilarityTest, WithoutRoomForTheSentinelsTheFirstLettersArePaired) {
  // Leave fewer free bytes in the arena than the two texts and four more.
  void* filler = ram_alloc(ram_free_bytes() - 4);
  // The score is taken while the filler still holds the arena and is checked after the release, so
  // a failed check cannot leave the arena full.
  double cramped = name_similarity("abc", "xabc", 0.0);
  ram_release(filler);
  // a/x cost 1, then the a of "xabc" is a gap: 2 over 3.
  EXPECT_NEAR(cramped, 1.0 - 2.0 / 3, 1e-12);
  // With room again, the leading x is a single gap and abc matches abc, so the cost drops from 2
  // to 1.
  EXPECT_NEAR(name_similarity("abc", "xabc", 0.0), 1.0 - 1.0 / 3, 1e-12);
}

// Three letters make chance matches and ties between alignments frequent, and lengths from 0 to 11
// let empty and one-letter texts occur. The fixed seed makes a failing pair come back on the next
// run.
TEST_F(NameSimilarityTest, AgreesWithTheWholeTableOnRandomAndMutatedTexts) {
  seed_generator(7);
  auto random_text = [](int length, int letters) {
    std::string s;
    for (int i = 0; i < length; ++i) s += static_cast<char>('a' + random_below(letters));
    return s;
  };
  for (int round = 0; round < 400; ++round) {
    std::string s = random_text(random_below(12), 3);
    std::string t = random_text(random_below(12), 3);
    // The early stop reads this global and not the argument, so changing it between rounds moves
    // the row at which a pair is given up.
    name_match_threshold = round % 2 ? 0.75 : 0.4;
    for (double threshold : {0.75, 0.0, -1.0})
      ASSERT_NEAR(name_similarity(s.c_str(), t.c_str(), threshold), reference_similarity(s, t, threshold), 1e-12)
          << s << " / " << t << " " << threshold;
  }
  // Long texts whose alignment leaves the first band of diagonals: blocks
  // cut out and put in far apart.
  for (int round = 0; round < 12; ++round) {
    std::string s = random_text(400 + random_below(200), 4);
    std::string t = s;
    // The text has at least 400 letters and the cut at most 99, so the range for the position
    // stays positive and the cut lies inside the text.
    int cut = random_below(100), at = random_below(static_cast<int>(t.size()) - cut);
    t.erase(at, cut);
    t.insert(random_below(static_cast<int>(t.size())), random_text(random_below(100), 4));
    name_match_threshold = 0.5;
    for (double threshold : {0.5, 0.0, -1.0})
      ASSERT_NEAR(name_similarity(s.c_str(), t.c_str(), threshold), reference_similarity(s, t, threshold), 1e-12)
          << round << " " << threshold;
  }
}

TEST_F(NameSimilarityTest, TextsOfAHundredThousandCharactersNeedNoWholeTable) {
  seed_generator(11);
  std::string s;
  // Drawing from 25 letters ends at y, which keeps z free for the marks put in below.
  for (int i = 0; i < 100000; ++i) s += static_cast<char>('a' + random_below(25));
  // Taken before the long comparisons and compared at the end, this shows that they hand all their
  // working memory back to the arena.
  size_t used = ram_bytes_in_use();
  EXPECT_EQ(name_similarity(s.c_str(), s.c_str(), 0.75), 1.0);
  // Three letters that occur nowhere else: three substitutions.
  std::string t = s;
  t[10] = t[50000] = t[99990] = 'z';
  EXPECT_NEAR(name_similarity(s.c_str(), t.c_str(), 0.75), 1.0 - 3.0 / 100000, 1e-12);
  // Fifty letters put into each text far apart: the alignment runs fifty
  // diagonals off the main one, and costs 100.
  std::string u = s, v = s;
  u.insert(30000, std::string(50, 'z'));
  v.insert(70000, std::string(50, 'z'));
  // Between positions 30000 and 70000 the texts are shifted by fifty letters. Staying on the main
  // diagonal would mismatch most of that stretch, while two runs of fifty gaps cost 100 in all.
  // Both texts have 100050 letters, so the negative threshold below divides by the same length.
  EXPECT_NEAR(name_similarity(u.c_str(), v.c_str(), 0.75), 1.0 - 100.0 / 100050, 1e-12);
  EXPECT_NEAR(name_similarity(u.c_str(), v.c_str(), -1.0), 1.0 - 100.0 / 100050, 1e-12);
  EXPECT_EQ(ram_bytes_in_use(), used);
}

TEST_F(NameSimilarityTest, TheMatchTableLivesInTheArenaAndATemporaryOneGivesTheOldBack) {
  name_match_table = nullptr;
  unsigned char* low = ram_low_mark();
  alloc_name_match_table(26, 26);
  ASSERT_NE(name_match_table, nullptr);
  int* held = name_match_table;
  // A table for 26 by 26 letters has 27 rows and 27 columns, for the empty prefixes, and four ints
  // in a cell.
  EXPECT_GE(static_cast<size_t>(ram_low_mark() - low), 27u * 27u * 4u * sizeof(int));
  alloc_name_match_table(5, 40);
  EXPECT_NE(name_match_table, held);
  // Tables nest: freeing the second brings back the pointer to the first, and freeing that one
  // brings back null and the old low mark. Allocations and frees must therefore pair up in reverse
  // order.
  free_name_match_table();
  EXPECT_EQ(name_match_table, held);
  free_name_match_table();
  EXPECT_EQ(name_match_table, nullptr);
  EXPECT_EQ(ram_low_mark(), low);
}

// The result is 1 for accepted, 0 for not this name and -1 for cancelled. The candidate is cut to
// the length of the typed word before it is scored, which is why an exact abbreviation reaches 1.
TEST_F(NameSimilarityTest, QuestionsAreAskedOnlyBetweenTheThresholdAndOne) {
  OutputCapture capture;
  // Exactly 1: no question. "len" compares with "len" of "length".
  EXPECT_EQ(confirm_closest_name("len", "length", "command"), 1);
  // Too unlike: no question.
  EXPECT_EQ(confirm_closest_name("xyz", "length", "command"), 0);
  EXPECT_TRUE(shown_boxes().empty());

  queue_box_answer(BoxAnswer::yes);
  // One wrong letter of six scores 5/6, about 0.83, which lies between 0.75 and 1 and so raises a
  // question.
  EXPECT_EQ(confirm_closest_name("lenfth", "lengthening", "command"), 1);
  queue_box_answer(BoxAnswer::no);
  EXPECT_EQ(confirm_closest_name("lenfth", "length", "command"), 0);
  ASSERT_EQ(shown_boxes().size(), 2u);
  // The candidate is shown whole; only its first six letters were compared.
  EXPECT_EQ(shown_boxes()[0].text,
            "\n\rDid you mean:\n\r      command \"lengthening\"\n\r\ninstead of:\n\r              \"lenfth\" ?");
  EXPECT_EQ(shown_boxes()[0].title, "Warning");
  EXPECT_EQ(shown_boxes()[0].buttons, BoxButtons::yes_no_cancel);

  // A higher threshold passes the same pair over.
  name_match_threshold = 0.9;
  // Now 0.83 is below the limit of 0.9. No answer is queued, and the box count stays at 2.
  EXPECT_EQ(confirm_closest_name("lenfth", "length", "command"), 0);
  EXPECT_EQ(shown_boxes().size(), 2u);
  EXPECT_EQ(capture.str(), "");
}

TEST_F(NameSimilarityTest, OnlyTheFirstTwentyFiveLettersOfTheWordCount) {
  const char* word = "abcdefghijklmnopqrstuvwxyQQQQQ";
  const char* candidate = "abcdefghijklmnopqrstuvwxyzzzzzzz";
  // The first 25 letters, a to y, agree, so the Q and z tails do not matter and the score is 1.
  EXPECT_EQ(confirm_closest_name(word, candidate, "taxon"), 1);
  EXPECT_TRUE(shown_boxes().empty());
  // The shown word is the compared one.
  queue_box_answer(BoxAnswer::no);
  // Here the cut leaves a Q against y in place 25. That scores 1 - 1/25 = 0.96, close enough to be
  // asked about.
  EXPECT_EQ(confirm_closest_name("abcdefghijklmnopqrstuvwxQQQQQQ", candidate, "taxon"), 0);
  ASSERT_EQ(shown_boxes().size(), 1u);
  EXPECT_NE(shown_boxes()[0].text.find("\"abcdefghijklmnopqrstuvwxQ\" ?"), std::string::npos);
}

TEST_F(NameSimilarityTest, CancelStopsAskingOrStopsAnInterfaceCommand) {
  from_gui = 0;
  queue_box_answer(BoxAnswer::cancel);
  // Outside the interface, cancel comes back as -1 for the caller to act on. With from_gui set,
  // the same answer raises an abort and prints a message.
  EXPECT_EQ(confirm_closest_name("lenfth", "length", "command"), -1);
  from_gui = 1;
  queue_box_answer(BoxAnswer::cancel);
  OutputCapture capture;
  EXPECT_THROW(confirm_closest_name("lenfth", "length", "taxon"), CommandAbort);
  EXPECT_NE(capture.str().find("Can't match taxon name!"), std::string::npos) << capture.str();
}

TEST_F(NameSimilarityTest, FuzzyOptionsAskThroughPrefixMatch) {
  fuzzy_matching = 1;
  queue_box_answer(BoxAnswer::yes);
  // prefix_match returns 0 for a match, so a yes turns into 0 and a no into something else. "xyz"
  // is too unlike to be asked about, which leaves two boxes for three calls.
  EXPECT_EQ(prefix_match("lenfth", "length"), 0);
  queue_box_answer(BoxAnswer::no);
  EXPECT_NE(prefix_match("lenfth", "length"), 0);
  EXPECT_NE(prefix_match("xyz", "length"), 0);
  EXPECT_EQ(shown_boxes().size(), 2u);
  EXPECT_NE(shown_boxes()[0].text.find("       option \"length\""), std::string::npos);
}

TEST_F(NameSimilarityTest, SameTaxonQuestion) {
  char name0[] = "Homo_sapiens";
  char name1[] = "Pan_troglodytes";
  char* names[] = {name0, name1, nullptr};
  char** kept_names = taxon_names;
  int kept_ntax = ntax;
  taxon_names = names;
  ntax = 2;
  OutputCapture capture;
  // The same up to the new name's length: no question.
  EXPECT_EQ(ask_same_taxon("Homo_sapiensXX", 12, 0), 0);
  EXPECT_EQ(ask_same_taxon("Homo_sapiens", 12, 0), 0);
  // Unlike: different without a question.
  EXPECT_EQ(ask_same_taxon("Gorilla", 7, 0), 1);
  EXPECT_TRUE(shown_boxes().empty());
  EXPECT_EQ(capture.str(), "");

  queue_box_answer(BoxAnswer::yes);
  // One letter of twelve differs, which scores about 0.92 and brings up the question.
  EXPECT_EQ(ask_same_taxon("Homo_sapienz", 12, 0), 0);
  EXPECT_EQ(capture.str(), "Taxon names:\n  Homo_sapienz\n  Homo_sapiens\nConsidered the same...\n");
  capture.clear();
  queue_box_answer(BoxAnswer::no);
  EXPECT_EQ(ask_same_taxon("Pan_troglodytex", 15, 1), 1);
  EXPECT_EQ(capture.str(), "Taxon names:\n  Pan_troglodytex\n  Pan_troglodytes\nConsidered as different...\n");
  ASSERT_EQ(shown_boxes().size(), 2u);
  EXPECT_EQ(shown_boxes()[0].text, "Are\n   Homo_sapienz\nand\n   Homo_sapiens\nthe same ? ");
  EXPECT_EQ(shown_boxes()[0].buttons, BoxButtons::yes_no);
  // The name table points at arrays local to this test, so the old one has to be back before they
  // go out of scope.
  taxon_names = kept_names;
  ntax = kept_ntax;
}

// DNA state sets.
constexpr uint32_t A = 1, C = 2, G = 4, T = 8;

// Costs are given as substitution, gap opening and gap extension. A run of n gaps costs o + (n -
// 1) * x, so four gaps at 2 and 1 cost 5.
long long edit(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, long long s, long long o,
               long long x, int gaps_only = 0) {
  return state_sequence_edit_cost(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                  gaps_only, s, o, x);
}

TEST_F(NameSimilarityTest, SequenceEditCostsWithAffineGaps) {
  EXPECT_EQ(edit({A, C, G, T}, {A, C, G, T}, 1, 1, 1), 0);
  EXPECT_EQ(edit({A, C, G, T}, {A, G, T}, 1, 1, 1), 1);
  EXPECT_EQ(edit({A, C, G, T}, {A, G, T}, 1, 3, 1), 3);
  // One run of two gaps: opening and one extension.
  EXPECT_EQ(edit({A, C, G, T}, {A, T}, 1, 3, 1), 4);
  EXPECT_EQ(edit({A, C, G, T, A, C, G, T}, {A, C, G, T}, 1, 2, 1), 5);
  // A leading gap: the alignment starts from the empty prefixes.
  EXPECT_EQ(edit({C, A, C, G, T}, {A, C, G, T}, 5, 2, 1), 2);
  // Sets that share a state cost nothing.
  EXPECT_EQ(edit({A | G, C}, {G, C | T}, 4, 4, 4), 0);
  EXPECT_EQ(edit({A}, {G}, 1, 1, 1), 1);
  // A substitution at 5 is dearer than one gap in both sequences, so the cheaper path of 1 + 1 is
  // taken.
  EXPECT_EQ(edit({A}, {G}, 5, 1, 1), 2);
  EXPECT_EQ(edit({A}, {A | C}, 5, 1, 1), 0);
  EXPECT_EQ(edit({}, {A, C, G}, 1, 2, 1), 4);
  EXPECT_EQ(edit({}, {}, 1, 2, 1), 0);
  // Gaps only: half the gap positions of the traced-back alignment.
  EXPECT_EQ(edit({A, C, G, T}, {A, T}, 1, 1, 1, 1), 1);
  // The halving drops the remainder: one gap position gives 0, while the two above give 1 and the
  // four below give 2.
  EXPECT_EQ(edit({A, C, G, T}, {A, G, T}, 1, 1, 1, 1), 0);
  EXPECT_EQ(edit({A, C, G, T, A, C, G, T}, {A, C, G, T}, 1, 2, 1, 1), 2);
  EXPECT_EQ(edit({A, C, G, T}, {A, C, G, T}, 1, 1, 1, 1), 0);
  // Costs below 0 are refused.
  OutputCapture capture;
  EXPECT_THROW(edit({A}, {C}, -1, 1, 1), CommandAbort);
  EXPECT_NE(capture.str().find("Edit costs must be from 0 to 1000000000"), std::string::npos) << capture.str();
}

TEST_F(NameSimilarityTest, SequencesOfAHundredThousandCellsNeedNoWholeTable) {
  seed_generator(3);
  std::vector<uint32_t> a(100000);
  // The random cells use the lowest four bits, so the bits 5 and 6 set below match nothing in a.
  for (uint32_t& x : a) x = 1u << random_below(4);
  std::vector<uint32_t> b = a;
  // Three substitutions by a state found nowhere else, far from a run of
  // fifty inserted cells.
  b[100] = b[20000] = b[99000] = 1u << 6;
  b.insert(b.begin() + 60000, 50, 1u << 5);
  size_t used = ram_bytes_in_use();
  // Three substitutions at 2, one opening at 3 and 49 extensions at 1 make 58.
  EXPECT_EQ(edit(a, b, 2, 3, 1), 3 * 2 + 3 + 49);
  EXPECT_EQ(ram_bytes_in_use(), used);
}

TEST_F(NameSimilarityTest, SequenceEditCostOfTaxaReadsActiveNonGapCells) {
  // Four taxa by five DNA characters in 16-bit cells.
  const int taxa = 4, chars = 5;
  std::vector<uint16_t> rows[taxa];
  const uint16_t gap = 16;
  rows[0] = {A, C, G, T, A};
  rows[1] = {A, gap, G, T, C};
  rows[2] = {A, C, G, T, A};
  rows[3] = {A, C, G, T, A};
  unsigned char* row_pointers[taxa];
  for (int t = 0; t < taxa; ++t) row_pointers[t] = reinterpret_cast<unsigned char*>(rows[t].data());
  std::vector<CharRecord> records(chars);
  for (CharRecord& r : records) r.char_type = type_dna;
  // Taxa 0 and 1 differ in this character, A against C. Were it counted, the first cost below
  // would be 3 instead of 2.
  records[4].active = 0;

  unsigned char** kept_rows = matrix_rows;
  CharRecord* kept_records = char_records;
  int kept_ntax = ntax, kept_nchar = nchar, kept_width = cell_width;
  matrix_rows = row_pointers;
  char_records = records.data();
  ntax = taxa;
  nchar = chars;
  cell_width = 2;

  // The gap cell is left out and the inactive character skipped: ACGT
  // against AGT.
  EXPECT_EQ(sequence_edit_cost(0, 1, 0, 1, 2, 1), 2);
  EXPECT_EQ(sequence_edit_cost(0, 2, 0, 1, 1, 1), 0);
  OutputCapture capture;
  // There are four taxa, so index 9 is refused with an abort.
  EXPECT_THROW(sequence_edit_cost(0, 9, 0, 1, 1, 1), CommandAbort);
  records[2].char_type = type_numeric;
  capture.clear();
  EXPECT_THROW(sequence_edit_cost(0, 1, 0, 1, 1, 1), CommandAbort);
  EXPECT_NE(capture.str().find("Edit cost is valid only for DNA/PROT data"), std::string::npos) << capture.str();

  matrix_rows = kept_rows;
  char_records = kept_records;
  ntax = kept_ntax;
  nchar = kept_nchar;
  cell_width = kept_width;
}

// Commands typed in the interface are offered the closest keyword while
// matching is on.
class ClosestCommandTest : public NameSimilarityTest {
 protected:
  // The closest-keyword search runs while name_match_table is set, so the table is made here,
  // after the base class has initialised the interpreter.
  void SetUp() override {
    NameSimilarityTest::SetUp();
    alloc_name_match_table(26, 26);
    ram_lock(&name_match_lock);
  }
  void TearDown() override {
    ram_unlock_if_held(&name_match_lock);
    name_match_table = nullptr;
    NameSimilarityTest::TearDown();
  }
  // Keeps just the keyword questions, so that other boxes a command may show do not disturb the
  // counts.
  static std::vector<std::string> questions() {
    std::vector<std::string> asked;
    for (const MessageBoxRecord& box : shown_boxes())
      if (box.text.find("Did you mean") != std::string::npos) asked.push_back(box.text);
    return asked;
  }
};

TEST_F(ClosestCommandTest, AnAcceptedKeywordRunsThatCommand) {
  queue_box_answer(BoxAnswer::yes);
  OutputCapture capture;
  run_menu_action("lenfth;");
  // A single question is expected: the accepted keyword is run without asking about others.
  ASSERT_EQ(questions().size(), 1u);
  EXPECT_NE(questions()[0].find("      command \"length\""), std::string::npos);
  // `length` ran: without trees it asks for them.
  EXPECT_NE(capture.str().find("Tree(s) are required"), std::string::npos) << capture.str();
  EXPECT_EQ(capture.str().find("Unknown command"), std::string::npos) << capture.str();
}

TEST_F(ClosestCommandTest, DeclinedKeywordsLeaveTheWordUnknown) {
  queue_box_answer(BoxAnswer::no);
  OutputCapture capture;
  run_menu_action("lenfth;");
  EXPECT_EQ(questions().size(), 1u);
  EXPECT_NE(capture.str().find("Unknown command: lenfth"), std::string::npos) << capture.str();
}

TEST_F(ClosestCommandTest, CancelStopsTheCommand) {
  queue_box_answer(BoxAnswer::cancel);
  OutputCapture capture;
  // Cancelling ends the command before the unknown-word message is reached, unlike a plain no.
  run_menu_action("lenfth;");
  EXPECT_NE(capture.str().find("Can't match command name!"), std::string::npos) << capture.str();
  EXPECT_EQ(capture.str().find("Unknown command"), std::string::npos) << capture.str();
}

TEST_F(ClosestCommandTest, NoQuestionForTheConsoleOrWithMatchingOff) {
  // The table is set here, so it is the console route that keeps the question away. The second
  // half takes the interface route with a null table and stays silent for that reason.
  std::string out = run_commands("lenfth;");
  EXPECT_NE(out.find("Unknown command: lenfth"), std::string::npos) << out;
  EXPECT_TRUE(questions().empty());
  int* table = name_match_table;
  name_match_table = nullptr;
  OutputCapture capture;
  run_menu_action("lenfth;");
  name_match_table = table;
  EXPECT_TRUE(questions().empty());
  EXPECT_NE(capture.str().find("Unknown command: lenfth"), std::string::npos) << capture.str();
}

}  // namespace
