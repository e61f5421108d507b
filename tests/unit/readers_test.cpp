// The argument readers, the range checks and parse_list, fed through the
// bottom input level on a small data set of five taxa, ten characters in two
// blocks and three trees.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/run_state.h"
#include "data/tree_buffer.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "test_fixtures.h"
#include "win/shell.h"

namespace {

// --- running a reader with its printed text captured ------------------------

std::function<void()> pending_call;
void run_pending() { pending_call(); }

struct Outcome {
  bool returned;        // false when an error unwound the call
  std::string printed;  // what reached the log meanwhile
};

// Runs fn under guarded_call with the log sent to a temporary file, so that an
// error's message line (the first line printed) can be checked.
Outcome run_logged(std::function<void()> fn) {
  flush_log();
  FILE* kept = log_file;
  FILE* file = std::tmpfile();
  log_file = file;
  pending_call = std::move(fn);
  int returned = guarded_call(run_pending);
  flush_log();
  log_file = kept;
  std::string text;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(file);
  return {returned != 0, text};
}

// Feeds text, runs fn, and returns the first line printed by the error that
// must stop it ("" when it returned).
std::string error_of(const char* text, std::function<void()> fn) {
  make_bottom_level(text);
  Outcome out = run_logged(std::move(fn));
  if (out.returned) return "";
  return first_line(out.printed);
}

// --- the data set ------------------------------------------------------------

class Readers : public ::testing::Test {
 public:
  static void SetUpTestSuite() { init_interpreter(); }

  void SetUp() override {
    ntax = 5;
    nchar = 10;
    node_slots = 2 * ntax - 1;

    taxon_name_text = {"Frog_a", "frog_b", "Toad", "Newt", "Salamander"};
    taxon_name_ptrs.assign(node_slots + 1, nullptr);
    for (int i = 0; i < ntax; ++i) taxon_name_ptrs[i] = taxon_name_text[i].data();
    taxon_names = taxon_name_ptrs.data();

    // Groups 0 Anura {0 1 2}, 1 Caudata {3 4}, 5 Frogs {0 1}; others unnamed members.
    group_name_text.clear();
    for (int g = 0; g < 32; ++g) group_name_text.push_back("Group_" + std::to_string(g));
    group_name_text[0] = "Anura";
    group_name_text[1] = "Caudata";
    group_name_text[5] = "Frogs";
    taxon_group_ptrs.clear();
    for (auto& s : group_name_text) taxon_group_ptrs.push_back(s.data());
    taxon_group_names = taxon_group_ptrs.data();
    taxon_group_words = {1u | 1u << 5, 1u | 1u << 5, 1u, 2u, 2u};
    taxon_groups = taxon_group_words.data();
    marks.assign(ntax, -7);
    taxon_marks = marks.data();

    // Characters: block 1 = 0..3, block 2 = 4..9.
    char_name_text = {"wing", "leg", "tail", "horn", "COI", "cytb", "18S", "28S", "rag1", "leg_gene"};
    char_name_ptrs.clear();
    for (auto& s : char_name_text) char_name_ptrs.push_back(s.data());
    char_names = char_name_ptrs.data();
    records.assign(nchar, CharRecord{});
    for (int i = 0; i < nchar; ++i) records[i].block_number = i < 4 ? 1 : 2;
    char_records = records.data();
    block_count = 2;
    block_name_text = {"all", "morph", "molec"};
    block_name_ptrs.clear();
    for (auto& s : block_name_text) block_name_ptrs.push_back(s.data());
    block_names = block_name_ptrs.data();
    // Char groups: 0 Morphology {0 1 4}, 2 Genes {4..9}.
    char_group_text.clear();
    for (int g = 0; g < 32; ++g) char_group_text.push_back("Set_" + std::to_string(g));
    char_group_text[0] = "Morphology";
    char_group_text[2] = "Genes";
    char_group_ptrs.clear();
    for (auto& s : char_group_text) char_group_ptrs.push_back(s.data());
    char_group_names = char_group_ptrs.data();
    char_group_words.assign(nchar, 0);
    for (int i : {0, 1, 4}) char_group_words[i] |= 1u;
    for (int i = 4; i < nchar; ++i) char_group_words[i] |= 4u;
    char_groups = char_group_words.data();

    // Trees. Tree 0: ((0 1)6 (2 3)7)5, taxon 4 absent, 8 nodes in use.
    // Trees 1 and 2: ((0 1)6 (2 (3 4)8)7)5, 9 nodes in use.
    trees_store = {{6, 6, 7, 7, 0, 8, 5, 5, 0}, {6, 6, 7, 8, 8, 9, 5, 5, 7}, {6, 6, 7, 8, 8, 9, 5, 5, 7}};
    tree_ptrs.clear();
    for (auto& t : trees_store) tree_ptrs.push_back(t.data());
    tree_buffer = tree_ptrs.data();
    ntrees = maxtrees = 3;
    // Tree groups: 0 "MP" {0}, 3 "Bayes" {1 2}.
    tree_group_count = 32;
    tree_group_text = group_name_text;
    tree_group_text[0] = "MP";
    tree_group_text[3] = "Bayes";
    tree_group_ptrs.clear();
    for (auto& s : tree_group_text) tree_group_ptrs.push_back(s.data());
    tree_group_names = tree_group_ptrs.data();
    tree_group_store = {1u, 8u, 8u};
    tree_group_rows = {&tree_group_store[0], &tree_group_store[1], &tree_group_store[2]};
    tree_groups = tree_group_rows.data();

    ncomplexes = 0;
    char_complex = nullptr;
    menu_scope = 0;
    report_on = 1;
  }

  void TearDown() override {
    taxon_names = nullptr;
    taxon_group_names = char_group_names = tree_group_names = nullptr;
    taxon_groups = char_groups = nullptr;
    taxon_marks = nullptr;
    char_names = block_names = nullptr;
    char_records = nullptr;
    tree_buffer = nullptr;
    tree_groups = nullptr;
    vault_tree_groups = nullptr;
    tree_vault_size = 0;
    ntax = nchar = node_slots = ntrees = block_count = 0;
    maxtrees = 100;
    ncomplexes = 0;
    char_complex = nullptr;
    menu_scope = 0;
    scope_taxa = scope_chars = scope_trees = nullptr;
  }

  // Runs parse_list on text and returns its flags; result and the next
  // unread character go to the out-parameters.
  std::vector<int> list(const char* text, const char* kind, int n, char* const* names, int* result,
                        int* next = nullptr) {
    make_bottom_level(text);
    std::vector<signed char> flags(n, 0);
    *result = parse_list(flags.data(), n, kind, names);
    if (next) *next = next_nonblank();
    return std::vector<int>(flags.begin(), flags.end());
  }
  std::string list_error(const char* text, const char* kind, int n, char* const* names) {
    std::vector<signed char> flags(n > 0 ? n : 1, 0);
    return error_of(text, [&] { parse_list(flags.data(), n, kind, names); });
  }

  std::vector<std::string> taxon_name_text, group_name_text, char_name_text, block_name_text,
      char_group_text, tree_group_text;
  std::vector<char*> taxon_name_ptrs, taxon_group_ptrs, char_name_ptrs, block_name_ptrs, char_group_ptrs,
      tree_group_ptrs;
  std::vector<uint32_t> taxon_group_words, char_group_words, tree_group_store;
  std::vector<uint32_t*> tree_group_rows;
  std::vector<int> marks;
  std::vector<CharRecord> records;
  std::vector<std::vector<int>> trees_store;
  std::vector<int*> tree_ptrs;
};

// --- read_int, read_real, read_token, read_bracket_number ------------------

TEST_F(Readers, ReadIntTakesUnsignedNumbersAndLeavesWhatFollows) {
  struct Case {
    const char* text;
    long long value;
    int next;  // the next character read after it
  };
  const Case cases[] = {
      {"-5;", -1, '-'},                                // no sign: "-" stays for the caller
      {"   x;", -1, 'x'},                              // blanks consumed, nothing else
      {"42x;", 42, 'x'},                               // a non-blank after the digits stays
      {"42 x;", 42, 'x'},                              // one blank after the digits is consumed
      {"42\n\n7;", 42, '\n'},                          // a newline counts as that blank
      {"  007;", 7, ';'},                              //
      {"999999999999999;", 999999999999999LL, ';'},    // fifteen digits fit, in 64 bits
  };
  for (const Case& c : cases) {
    make_bottom_level(c.text);
    EXPECT_EQ(read_int(), c.value) << c.text;
    EXPECT_EQ(input_getc(), c.next) << c.text;
  }
}

TEST_F(Readers, ReadIntRefusesASixteenthDigit) {
  EXPECT_EQ(error_of("1234567890123456;", [] { read_int(); }), "Number too long (max.: 15 characters)");
  // A number that would wrap in 64 bits never gets that far.
  EXPECT_EQ(error_of("99999999999999999999999;", [] { read_int(); }), "Number too long (max.: 15 characters)");
}

TEST_F(Readers, ReadRealReadsDigitsAndOnePoint) {
  struct Case {
    const char* text;
    double value;
    int next;
  };
  const Case cases[] = {
      {"3.25 x;", 3.25, 'x'},   // a space after the number is consumed
      {".5;", 0.5, ';'},        // a leading point counts
      {"1.2.3;", 1.2, '.'},     // a second point stops it and stays
      {"7\n;", 7.0, '\n'},      // a newline stays unread
      {"7\t;", 7.0, ';'},       // a tab is consumed
      {"abc;", -1.0, 'a'},      // no number
      {"-2;", -1.0, '-'},       // unsigned
      {".;", 0.0, ';'},         //
  };
  for (const Case& c : cases) {
    make_bottom_level(c.text);
    EXPECT_DOUBLE_EQ(read_real(), c.value) << c.text;
    EXPECT_EQ(input_getc(), c.next) << c.text;
  }
  make_bottom_level("1234567890.12345678901234;");  // 25 characters
  EXPECT_DOUBLE_EQ(read_real(), 1234567890.12345678901234);
  EXPECT_EQ(error_of("1234567890.123456789012345;", [] { read_real(); }),
            "Number too long (max.: 25 characters)");
}

TEST_F(Readers, ReadTokenStopsAtBlanksAndOperators) {
  struct Case {
    const char* text;
    const char* word;
    int next;
  };
  const Case cases[] = {
      {"  Frog.a&b;", "Frog.a", '&'},  // "." belongs to the word
      {"abc def;", "abc", 'd'},        // the blank is consumed
      {"a,b;", "a,b", ';'},            //
      {"(x;", "", '('},                // the first character already stops it
      {"x-y;", "x", '-'},              //
      {"^x{;", "^x", '{'},             //
  };
  for (const Case& c : cases) {
    make_bottom_level(c.text);
    EXPECT_EQ(read_token(), static_cast<int>(std::strlen(c.word))) << c.text;
    EXPECT_STREQ(token, c.word) << c.text;
    EXPECT_EQ(input_getc(), c.next) << c.text;
  }
  // The word buffer holds 2048 characters; a longer word is refused, not cut.
  std::string longest(token_size, 'w');
  make_bottom_level((longest + ";").c_str());
  EXPECT_EQ(read_token(), token_size);
  std::string too_long = longest + "w;";
  EXPECT_EQ(error_of(too_long.c_str(), [] { read_token(); }), "Word too long (max.: 2048 characters)");
}

TEST_F(Readers, ReadBracketNumber) {
  make_bottom_level(" [ 12 ] x;");
  EXPECT_EQ(read_bracket_number(), 12);
  EXPECT_EQ(next_nonblank(), 'x');
  make_bottom_level(" x;");
  EXPECT_EQ(read_bracket_number(), -1);
  EXPECT_EQ(input_getc(), 'x');
  for (const char* bad : {"[x];", "[3 x;", "[];"})
    EXPECT_EQ(error_of(bad, [] { read_bracket_number(); }), "Usage: \"[ Number ]\" ") << bad;
}

// --- read_range, read_taxon_ref --------------------------------------------

TEST_F(Readers, ReadRangeForms) {
  struct Case {
    const char* text;
    int first, last;
  };
  const Case cases[] = {
      {"3;", 3, 3},   {"3.7;", 3, 7}, {"7.3;", 3, 7}, {".4;", 0, 4}, {"5.;", 5, 31},
      {".;", 0, 31},  {"3 . 5;", 3, 5},  // blanks around the point are skipped here
      {"5. };", 5, 31},                  // no letter or digit after the point: to the top
  };
  for (const Case& c : cases) {
    make_bottom_level(c.text);
    read_range(0, 31, "group");
    EXPECT_EQ(range_first, c.first) << c.text;
    EXPECT_EQ(range_last, c.last) << c.text;
  }
}

TEST_F(Readers, ReadRangeChecksBothEnds) {
  auto range = [] { read_range(0, 31, "group"); };
  EXPECT_EQ(error_of("40;", range), "Error in scope: group 40 ? ");
  EXPECT_EQ(error_of("2.40;", range), "Error in scope: group 40 ? ");
  EXPECT_EQ(error_of("2.x;", range), "Error in scope: group -1 ? ");  // a letter is no number
  // Large numbers are reported as they were given, not wrapped to an int.
  EXPECT_EQ(error_of("99999999999;", range), "Error in scope: group 99999999999 ? ");
  EXPECT_EQ(error_of("4294967297;", range), "Error in scope: group 4294967297 ? ");
  EXPECT_EQ(error_of("2;", [] { read_range(3, 9, "block"); }), "Error in scope: block 2 ? ");
}

TEST_F(Readers, ReadRangeTakesTaxonReferences) {
  make_bottom_level("Toad .Sal;");
  read_range(0, ntax - 1, "taxon");
  EXPECT_EQ(range_first, 2);
  EXPECT_EQ(range_last, 4);
  // "." is a name character: "newt.1" is one name.
  EXPECT_EQ(error_of("newt.1;", [] { read_range(0, 4, "taxon"); }), "Unidentified taxon name: newt.1 ");
  make_bottom_level("3. Frog;");
  read_range(0, ntax - 1, "taxon");
  EXPECT_EQ(range_first, 0);
  EXPECT_EQ(range_last, 3);
}

TEST_F(Readers, ReadTaxonRefSingleTaxa) {
  struct Case {
    const char* text;
    int taxon;
    int next;
  };
  const Case cases[] = {
      {"Toad;", 2, ';'},
      {"fr;", 0, ';'},          // the first whose name begins with it, any case
      {"FROG_B(;", 1, '('},     // the first non-name character stays
      {"3 ;", 3, ';'},          //
      {"(;", -1, '('},          // an empty name
  };
  for (const Case& c : cases) {
    make_bottom_level(c.text);
    input_getc();  // the reference's first character, as its callers have read it
    taxa_read_count = 0;
    EXPECT_EQ(read_taxon_ref(), c.taxon) << c.text;
    EXPECT_EQ(taxon_ref_count, 0) << c.text;
    EXPECT_EQ(taxa_read_count, 1) << c.text;
    EXPECT_EQ(next_nonblank(), c.next) << c.text;
  }
}

TEST_F(Readers, ReadTaxonRefPrefersAWholeNameToAnEarlierLongerOne) {
  // "Frog" is a prefix of taxon 0's name but the whole name of taxon 1.
  taxon_name_text[0] = "Frogfish";
  taxon_name_text[1] = "Frog";
  taxon_name_ptrs[0] = taxon_name_text[0].data();
  taxon_name_ptrs[1] = taxon_name_text[1].data();
  const struct {
    const char* text;
    int taxon;
  } cases[] = {{"frog;", 1}, {"Frog;", 1}, {"fro;", 0}, {"frogf;", 0}};
  for (const auto& c : cases) {
    make_bottom_level(c.text);
    input_getc();
    EXPECT_EQ(read_taxon_ref(), c.taxon) << c.text;
  }
}

TEST_F(Readers, ReadTaxonRefSets) {
  struct Case {
    const char* text;
    int result;
    std::vector<int> marks;
    int ref_count;
    int read_count;  // taxa_read_count after the reference
  };
  const Case cases[] = {
      {":a;", 0, {1, 0, 1, 0, 1}, 3, 1},        // names containing "a", any case
      {":OAD;", 2, {0, 0, 1, 0, 0}, 0, 1},      // a set of one counts as one taxon
      {"Fro...;", 0, {1, 1, 0, 0, 0}, 2, 1},    // names beginning with "Fro"
      {"{Caudata};", 0, {0, 0, 0, 1, 1}, 2, 2}, // a group counts its members
      {"{0 5};", 0, {1, 1, 1, 0, 0}, 2, 3},     //
      {"{1.3};", 0, {0, 0, 0, 1, 1}, 2, 2},     //
      {"@1 8;", 4, {0, 0, 0, 1, 1}, 2, 2},      // taxa below node 8 of tree 1
      {"@1 7;", 4, {0, 0, 1, 1, 1}, 3, 3},      //
      {"@1 3;", 3, {0, 0, 0, 1, 0}, 0, 1},      // a terminal
      {"@0 5;", 3, {1, 1, 1, 1, 0}, 4, 4},      // the root: the taxa present in tree 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    make_bottom_level(c.text);
    input_getc();
    taxa_read_count = 0;
    EXPECT_EQ(read_taxon_ref(), c.result);
    EXPECT_EQ(marks, c.marks);
    EXPECT_EQ(taxon_ref_count, c.ref_count);
    EXPECT_EQ(taxa_read_count, c.read_count);
    EXPECT_EQ(next_nonblank(), ';');
  }
}

TEST_F(Readers, ReadTaxonRefErrors) {
  auto ref = [] {
    input_getc();
    read_taxon_ref();
  };
  EXPECT_EQ(error_of("7;", ref), "Error: no taxon 7 ");
  EXPECT_EQ(error_of("Zebra;", ref), "Unidentified taxon name: Zebra ");
  EXPECT_EQ(error_of(":zz;", ref), "No name contains zz ");
  EXPECT_EQ(error_of("{Nothing};", ref), "No taxon group named Nothing ");
  EXPECT_EQ(error_of("{40};", ref), "Error in scope: group 40 ? ");
  EXPECT_EQ(error_of("@1 9;", ref), "No node 9 in tree 1 ");
  EXPECT_EQ(error_of("@5 0;", ref), "Tree number 5 ? ");
  EXPECT_EQ(error_of("Frog_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;", ref), "Taxon name too long (max.: 31 characters)");
  // A group list that the input ends inside stops at the end's ";".
  EXPECT_EQ(error_of("{Caudata", ref), "Unexpected semicolon within brackets ");
}

// --- parse_list --------------------------------------------------------------

struct ListCase {
  const char* text;
  std::vector<int> flags;
  int result;
  int next;  // the first non-blank character left for the caller
};

void expect_lists(Readers* fixture, const std::vector<ListCase>& cases, const char* kind, int n,
                  char* const* names,
                  std::vector<int> (Readers::*run)(const char*, const char*, int, char* const*, int*, int*)) {
  for (const ListCase& c : cases) {
    SCOPED_TRACE(std::string(kind) + ": " + c.text);
    int result = -99, next = 0;
    EXPECT_EQ((fixture->*run)(c.text, kind, n, names, &result, &next), c.flags);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(next, c.next);
  }
}

TEST_F(Readers, TaxonLists) {
  const std::vector<ListCase> cases = {
      {"0.4 -2;", {1, 1, -1, 1, 1}, 4, ';'},  // five set, then one unset
      {"-2;", {0, 0, -1, 0, 0}, 1, ';'},      // nothing counted, but a number was read
      {"3.;", {0, 0, 0, 1, 1}, 2, ';'},
      {".;", {1, 1, 1, 1, 1}, 5, ';'},
      {".2;", {1, 1, 1, 0, 0}, 3, ';'},
      {"4.1;", {0, 1, 1, 1, 1}, 4, ';'},
      {"1 .3;", {0, 1, 1, 1, 0}, 3, ';'},     // a point after the number makes a range
      {";", {0, 0, 0, 0, 0}, 0, ';'},         // an empty list
      {"0 2/x;", {1, 0, 1, 0, 0}, 2, '/'},    // the list ends unread at "/" ...
      {"1 = 3;", {0, 1, 0, 0, 0}, 1, '='},    // ... and at "="
      {"1 ] 3;", {0, 1, 0, 0, 0}, 1, ']'},
      {"1 > 3;", {0, 1, 0, 0, 0}, 1, '>'},
      {"1 < 3;", {0, 1, 0, 0, 0}, 1, '<'},
      {"1 \\ 3;", {0, 1, 0, 0, 0}, 1, '\\'},
      {"1 & 3;", {0, 1, 0, 0, 0}, 1, '&'},
      {"+0 -0;", {-1, 0, 0, 0, 0}, 1, ';'},   // counted up, then down
      {"0 0 0;", {1, 0, 0, 0, 0}, 1, ';'},    // a flag already set adds nothing
      {"- 1 + 2;", {0, -1, 1, 0, 0}, 1, ';'}, // blanks after a sign are skipped
      {"frog;", {1, 1, 0, 0, 0}, 1, ';'},     // prefix in any case
      {"FROG_B;", {0, 1, 0, 0, 0}, 1, ';'},
      {":a;", {1, 0, 1, 0, 1}, 1, ';'},       // containment in any case
      {":FROG;", {1, 1, 0, 0, 0}, 1, ';'},
      {"0 Newt;", {1, 0, 0, 1, 0}, 1, ';'},   // a name sets the count to 1
      {"Newt 0 1;", {1, 1, 0, 1, 0}, 3, ';'}, // later numbers add to it
      {"-frog;", {-1, -1, 0, 0, 0}, 1, ';'},
      {"{Caudata};", {0, 0, 0, 1, 1}, 1, ';'},
      {"{0 1};", {1, 1, 1, 1, 1}, 1, ';'},
      {"{ 0.1 };", {1, 1, 1, 1, 1}, 1, ';'},
      {"{frogs};", {1, 1, 0, 0, 0}, 1, ';'},  // group names by prefix, any case
      {"{Anura} -{5};", {-1, -1, 1, 0, 0}, 1, ';'},
      {"{9};", {0, 0, 0, 0, 0}, 1, ';'},      // an empty group still counts as read
      {"@1 5;", {1, 1, 1, 1, 1}, 1, ';'},     // the root: every taxon present
      {"@0 5;", {1, 1, 1, 1, 0}, 1, ';'},     // taxon 4 is absent from tree 0
      {"@1 0;", {1, 0, 0, 0, 0}, 1, ';'},     // a terminal: only that taxon
      {"@1 8;", {0, 0, 0, 1, 1}, 1, ';'},
      {"@1 7 0;", {1, 0, 1, 1, 1}, 2, ';'},
  };
  expect_lists(this, cases, "taxon", ntax, taxon_names, &Readers::list);
}

TEST_F(Readers, NumberListsWithoutNames) {
  const std::vector<ListCase> cases = {
      {"7.3;", {0, 0, 0, 1, 1, 1, 1, 1}, 5, ';'},
      {"3 . 5;", {0, 0, 0, 1, 1, 1, 1, 1}, 5, ';'},  // the blank after the point ends the range
      {"3 .5;", {0, 0, 0, 1, 1, 1, 0, 0}, 3, ';'},
      {"2.&;", {0, 0, 1, 1, 1, 1, 1, 1}, 6, '&'},    // "&" after the point: to the last
      {"6.-7;", {0, 0, 0, 0, 0, 0, 1, -1}, 1, ';'},  // "-" after the point likewise
      {"1.2.4;", {1, 1, 1, 1, 1, 0, 0, 0}, 5, ';'},  // then ".4" from the first
  };
  expect_lists(this, cases, "point", 8, nullptr, &Readers::list);
  // Only characters take "^" as complexes; elsewhere it begins a name.
  EXPECT_EQ(list_error("^1;", "point", 8, nullptr), "Expecting point number ");
  EXPECT_EQ(list_error("abc;", "tree", ntrees, nullptr), "Expecting tree number ");
}

TEST_F(Readers, CharacterListsWithBlocksAndComplexes) {
  std::vector<int> complexes = {0, 0, 1, 1, 0, 1, 1, 0, 0, 0};
  char_complex = complexes.data();
  ncomplexes = 2;
  const std::vector<ListCase> cases = {
      {"@2 0.4;", {0, 0, 0, 0, 1, 1, 1, 1, 1, 0}, 5, ';'},  // the first five of block 2
      {"@2 .;", {0, 0, 0, 0, 1, 1, 1, 1, 1, 1}, 6, ';'},
      {"@2 3.;", {0, 0, 0, 0, 0, 0, 0, 1, 1, 1}, 3, ';'},
      {"@molec 1;", {0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, 1, ';'},
      {"@MOR 3;", {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, 1, ';'},
      {"@al 9;", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1, ';'},  // block 0 "all": the whole list
      {"@2 0 @0 0;", {1, 0, 0, 0, 1, 0, 0, 0, 0, 0}, 2, ';'},
      {"@2 leg;", {0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, 1, ';'},  // names search every character
      {"@2 {0};", {0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, 1, ';'},  // group numbers: within the block
      {"@2 {morph};", {1, 1, 0, 0, 1, 0, 0, 0, 0, 0}, 1, ';'},  // group names: everywhere
      {"{Genes} -{0};", {-1, -1, 0, 0, -1, 1, 1, 1, 1, 1}, 1, ';'},
      {"cyt;", {0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, 1, ';'},
      {"^1;", {0, 0, 1, 1, 0, 1, 1, 0, 0, 0}, 1, ';'},
      {"^0.1 -^0;", {-1, -1, 1, 1, -1, 1, 1, -1, -1, -1}, 1, ';'},
      {"^.;", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 1, ';'},
  };
  expect_lists(this, cases, "character", nchar, char_names, &Readers::list);
}

TEST_F(Readers, TreeAndVaultLists) {
  const std::vector<ListCase> trees = {
      {"{Bayes};", {0, 1, 1}, 1, ';'},
      {"{3};", {0, 1, 1}, 1, ';'},
      {"0.2 -{mp};", {-1, 1, 1}, 3, ';'},  // groups leave the count alone ...
      {"{0.3} -1;", {1, -1, 1}, -1, ';'},       // ... so an exclusion can take it below 0
  };
  expect_lists(this, trees, "tree", ntrees, nullptr, &Readers::list);

  std::vector<uint32_t> vault_words = {8u, 1u};
  std::vector<uint32_t*> vault_rows = {&vault_words[0], &vault_words[1]};
  vault_tree_groups = vault_rows.data();
  tree_vault_size = 2;
  const std::vector<ListCase> vault = {
      {"{Bayes};", {1, 0}, 1, ';'},
      {"{0};", {0, 1}, 1, ';'},
  };
  expect_lists(this, vault, "vault-tree", tree_vault_size, nullptr, &Readers::list);
}

TEST_F(Readers, MenuScopeReadsNothing) {
  std::vector<int> taxa_scope(node_slots, 0), char_scope(nchar, 0), tree_scope(maxtrees, 0);
  taxa_scope[1] = 1;
  taxa_scope[3] = -1;
  tree_scope[2] = 1;
  char_scope[9] = 1;
  scope_taxa = taxa_scope.data();
  scope_chars = char_scope.data();
  scope_trees = tree_scope.data();
  menu_scope = 1;
  const std::vector<ListCase> taxa = {{"0.4 frog;", {0, 1, 0, -1, 0}, 1, '0'}};  // the list stays unread
  expect_lists(this, taxa, "taxon", ntax, taxon_names, &Readers::list);
  const std::vector<ListCase> trees = {{"0;", {0, 0, 1}, 1, '0'}};
  expect_lists(this, trees, "tree", ntrees, nullptr, &Readers::list);
  expect_lists(this, trees, "vault-tree", 3, nullptr, &Readers::list);
  const std::vector<ListCase> chars = {{";", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1, ';'}};
  expect_lists(this, chars, "character", nchar, char_names, &Readers::list);

  // Other kinds keep the flags they had.
  make_bottom_level("1;");
  std::vector<signed char> flags = {5, 6, 7};
  EXPECT_EQ(parse_list(flags.data(), 3, "point", nullptr), 1);
  EXPECT_EQ(flags, (std::vector<signed char>{5, 6, 7}));
  EXPECT_EQ(next_nonblank(), '1');
}

TEST_F(Readers, ParseListMessages) {
  struct Case {
    const char* text;
    const char* kind;
    const char* message;
  };
  const Case cases[] = {
      {"5;", "taxon", "No taxon 5 "},
      {"2.9;", "taxon", "No taxon 9 "},
      {"2.x;", "taxon", "No taxon -1 "},  // no number after the point
      {"2.:;", "taxon", "No taxon -1 "},
      {"99999999999;", "taxon", "No taxon 99999999999 "},
      {"1234567890123456;", "taxon", "Number too long (max.: 15 characters)"},
      {"Zebra;", "taxon", "No taxon named Zebra "},
      {":zz;", "taxon", "No taxon named :zz "},
      {"(;", "taxon", "Expected a taxon name "},
      {"{Nothing};", "taxon", "No taxon group named Nothing "},
      {"{40};", "taxon", "Error in scope: group 40 ? "},
      {"{(};", "taxon", "Found allien character within brackets "},
      {"{0 ;", "taxon", "Unexpected semicolon within brackets "},
      {"{0", "taxon", "Unexpected semicolon within brackets "},      // the input ends inside
      {"{Caud", "taxon", "Unexpected semicolon within brackets "},   // ... also after a name
      {"@1 9;", "taxon", "No node 9 in tree 1 "},
      {"@0 8;", "taxon", "No node 8 in tree 0 "},  // tree 0 has 8 nodes in use
      {"@3 0;", "taxon", "Tree number 3 ? "},
      {"@;", "taxon", "Must give tree number "},
      {"@1;", "taxon", "Must give node number "},
      {"@1 0;", "point", "@ can be used only in reference to taxa or characters "},
      {"@1 0;", "tree", "@ can be used only in reference to taxa or characters "},
      {"{0};", "point", "{ } can be used only in reference to taxa, characters or trees "},
      {"{0};", "node", "{ } can be used only in reference to taxa, characters or trees "},
      {"{0};", "block", "Expected a block name "},
      {"@3 0;", "character", "Only valid blocks are 0 - 2 "},
      {"@xyz 0;", "character", "No block named xyz "},
      {"@;", "character", "Must give a block number ( 0 - 2 after @ "},
      {"@2 6;", "character", "No character 6 in block 2 "},
      {"@2 1.6;", "character", "No character 6 in block 2 "},
      {"@2 zz;", "character", "No character named zz in block 2 "},
      {"@0 zz;", "character", "No character named zz "},
      {"{40};", "tree", "Error in scope: tree-group 40 ? "},
      {"{nope};", "tree", "No tree group named nope "},
      {"^0;", "character", "No character complexes defined "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + ": " + c.text);
    int n = std::strcmp(c.kind, "taxon") == 0 ? ntax
            : std::strcmp(c.kind, "character") == 0 ? nchar
            : std::strcmp(c.kind, "tree") == 0 ? ntrees
            : std::strcmp(c.kind, "block") == 0 ? block_count + 1
                                                 : 8;
    char* const* names = std::strcmp(c.kind, "taxon") == 0 ? taxon_names
                         : std::strcmp(c.kind, "character") == 0 ? char_names
                         : std::strcmp(c.kind, "block") == 0 ? block_names
                                                             : nullptr;
    EXPECT_EQ(list_error(c.text, c.kind, n, names), c.message);
  }
}

TEST_F(Readers, ParseListComplexMessages) {
  std::vector<int> complexes(nchar, 0);
  char_complex = complexes.data();
  ncomplexes = 2;
  EXPECT_EQ(list_error("^x;", "character", nchar, char_names), "Expected a complex number after \"^\" symbol ");
  EXPECT_EQ(list_error("^ 1;", "character", nchar, char_names), "Expected a complex number after \"^\" symbol ");
  EXPECT_EQ(list_error("^5;", "character", nchar, char_names), "Error in scope: character complex 5 ? ");
}

TEST_F(Readers, ParseListEmptyBlockRefusesEveryNumber) {
  block_count = 3;
  block_name_text.push_back("empty");
  block_name_ptrs.push_back(block_name_text.back().data());
  // The pointers of the earlier names may have moved with the strings.
  for (int b = 0; b <= block_count; ++b) block_name_ptrs[b] = block_name_text[b].data();
  block_names = block_name_ptrs.data();
  EXPECT_EQ(list_error("@3 0;", "character", nchar, char_names), "No character 0 in block 3 ");
  EXPECT_EQ(list_error("@3 .;", "character", nchar, char_names), "No character 0 in block 3 ");
  EXPECT_EQ(list_error("@empty .2;", "character", nchar, char_names), "No character 0 in block 3 ");
}

TEST_F(Readers, ParseListKeepsFlagsWrittenBeforeAnError) {
  make_bottom_level("0 1 Zebra;");
  std::vector<signed char> flags(ntax, 0);
  Outcome out = run_logged([&] { parse_list(flags.data(), ntax, "taxon", taxon_names); });
  EXPECT_FALSE(out.returned);
  EXPECT_EQ(flags, (std::vector<signed char>{1, 1, 0, 0, 0}));
}

// --- switches, text comparisons and range checks -----------------------------

TEST_F(Readers, SwitchSetting) {
  struct Case {
    const char* text;
    unsigned char before, after;
    int next;
  };
  const Case cases[] = {
      {"=;", 0, 1, ';'}, {"-;", 1, 0, ';'}, {"/;", 0, 1, ';'}, {"/;", 1, 0, ';'}, {"x;", 1, 1, 'x'},
  };
  for (const Case& c : cases) {
    make_bottom_level(c.text);
    unsigned char flag = c.before;
    switch_setting(flag, nullptr);
    EXPECT_EQ(flag, c.after) << c.text;
    EXPECT_EQ(next_nonblank(), c.next) << c.text;
  }
  make_bottom_level("=;");
  int flag = 0;
  Outcome out = run_logged([&] {
    switch_setting(flag, "Echo");
    flush_log();
  });
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(out.printed, "Echo is ON \n");
  report_on = 0;
  make_bottom_level("-;");
  out = run_logged([&] { switch_setting(flag, "Echo"); });
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(out.printed, "");
}

TEST(ReaderStrings, CaseFreeComparisons) {
  EXPECT_EQ(starts_with_nocase("FR", "frog"), 1);
  EXPECT_EQ(starts_with_nocase("frog", "FROG"), 1);
  EXPECT_EQ(starts_with_nocase("frogs", "frog"), 0);
  EXPECT_EQ(starts_with_nocase("", "frog"), 1);
  EXPECT_EQ(starts_with_nocase("[", "{"), 0);  // only letters fold
  EXPECT_EQ(prefix_match_nocase("fr", "Frog"), 0);
  EXPECT_EQ(prefix_match_nocase("", "Frog"), 0);
  EXPECT_EQ(prefix_match_nocase("fx", "Frog"), 'x');
  EXPECT_EQ(prefix_match_nocase("frogs", "frog"), 's');
  EXPECT_EQ(contains_nocase("Salamander", "MAND"), 1);
  EXPECT_EQ(contains_nocase("Salamander", "ders"), 0);
  EXPECT_EQ(contains_nocase("Salamander", ""), 0);
  int a = 7, b = 3;
  order_pair(a, b);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 7);
}

TEST_F(Readers, RangeChecksAndLengths) {
  struct Case {
    std::function<void()> check;
    const char* message;  // "" when the check passes
  };
  const Case cases[] = {
      {[] { check_tree_number(-1); }, "Must give tree number "},
      {[] { check_tree_number(3); }, "Tree number 3 ? "},
      {[] { check_tree_number(2); }, ""},
      {[] { check_taxon_number(5); }, "Taxon number 5 ? "},
      {[] { check_taxon_number(4); }, ""},
      {[] { check_char_number(-1); }, "Must give character number "},
      {[] { check_char_number(10); }, "Character number 10 ? "},
      {[] { check_char_number(1LL << 40); }, "Character number 1099511627776 ? "},
      {[] { check_node_number(9, 1); }, "No node 9 in tree 1 "},
      {[] { check_node_number(8, 1); }, ""},
      {[] { check_node_number(8, 0); }, "No node 8 in tree 0 "},
      {[] { check_node_number(-1, 0); }, "Must give node number "},
      {[] { check_node_number(0, 7); }, "Tree number 7 ? "},
      {[] { check_below_limit(4, 4, "Point"); }, "Point number 4 ? "},
      {[] { require_number(-1, "landmark"); }, "Must give landmark number "},
      {[] { check_length(16, 15, "Number"); }, "Number too long (max.: 15 characters)"},
      {[] { check_length(15, 15, "Number"); }, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(";", c.check), c.message);
  const char* kept = current_command;
  current_command = "ccode";
  EXPECT_EQ(error_of(";", [] { err_wrong_argument('x'); }), "Wrong argument for ccode : x ");
  current_command = kept;
}

}  // namespace
