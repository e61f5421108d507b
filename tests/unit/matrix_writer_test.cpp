// The matrix writer and the names: what `xread *` (and the other modes)
// writes reads back into the same data set, field by field; `cnames` forms
// and refusals, with earlier names left intact after an error.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "data/char_names.h"
#include "data/dataset.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

// Everything of the data set that the text carries.
struct Snapshot {
  // `width` is recorded but expect_same does not compare it, so a reload that picks another cell
  // width still counts as the same data set.
  int ntax = 0, nchar = 0, blocks = 0, width = 0;
  std::vector<std::string> taxa, char_names, state_names, block_names;
  std::vector<std::string> cells;  // per taxon, per character: value or "?"
  std::vector<std::string> records;
  std::vector<int> taxon_active;
};

// Building a std::string from a null pointer is undefined, so an unnamed entry becomes a fixed
// text that can be compared like any other.
std::string name_or_none(const char* s) { return s ? s : "(none)"; }

// Copies the global tables into strings and vectors of its own, so the result stays valid after
// `xwipe;` has dropped the data set it was taken from.
Snapshot take_snapshot() {
  Snapshot s;
  s.ntax = ntax;
  s.nchar = nchar;
  s.blocks = block_count;
  s.width = cell_width;
  for (int t = 0; t < ntax; ++t) {
    s.taxa.push_back(taxon_names[t]);
    s.taxon_active.push_back(taxon_active[t]);
    for (int c = 0; c < nchar; ++c) {
      uint32_t v = get_cell(t, c);
      // A missing cell is stored as "?" instead of its mask value, so two data sets agree on it
      // even if their masks differ in width.
      s.cells.push_back(v == missing_mask ? "?" : std::to_string(v));
    }
  }
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    std::ostringstream o;
    // The int casts make narrow fields print as numbers, not as raw characters, which keeps a
    // failed comparison readable.
    o << "char " << c << " type " << int(r.char_type) << " cont " << int(r.is_continuous) << " active "
      << int(r.active) << " additive " << int(r.additive) << " sankoff " << int(r.sankoff) << " weight " << r.weight
      << " block " << r.block_number;
    s.records.push_back(o.str());
    // A table that does not exist and a table with an empty entry give different texts, so losing
    // the whole table shows up as a difference.
    s.char_names.push_back(char_names ? name_or_none(char_names[c]) : "(no table)");
    // The slots beyond the named ones depend on the cell width.
    for (int k = 0; k < max_states; ++k)
      if (state_names && state_names[c] && state_names[c][k])
        s.state_names.push_back(std::to_string(c) + ":" + std::to_string(k) + "=" + state_names[c][k]);
  }
  // The loop includes block_count because blocks are numbered from 1 and entry 0 stands for all
  // characters: two blocks give three entries.
  for (int b = 0; b <= block_count; ++b) s.block_names.push_back(block_names ? name_or_none(block_names[b]) : "(none)");
  return s;
}

// Uses EXPECT throughout, so one run reports every field that differs and not just the first.
void expect_same(const Snapshot& a, const Snapshot& b) {
  EXPECT_EQ(a.ntax, b.ntax);
  EXPECT_EQ(a.nchar, b.nchar);
  EXPECT_EQ(a.blocks, b.blocks);
  EXPECT_EQ(a.taxa, b.taxa);
  EXPECT_EQ(a.taxon_active, b.taxon_active);
  EXPECT_EQ(a.cells, b.cells);
  EXPECT_EQ(a.records, b.records);
  EXPECT_EQ(a.char_names, b.char_names);
  EXPECT_EQ(a.state_names, b.state_names);
  EXPECT_EQ(a.block_names, b.block_names);
}

// Reads the data set, writes it with `command`, reads the written text
// back and compares the two data sets; returns the written text.
std::string round_trip(const std::string& setup, const char* command = "xread **;") {
  run_commands(setup.c_str());
  // GoogleTest's ASSERT macros need a function returning void; this one returns the text, so a
  // failed load is reported and the function carries on.
  EXPECT_TRUE(data_loaded()) << setup;
  Snapshot before = take_snapshot();
  std::string written = run_commands(command);
  EXPECT_TRUE(contains(written, "xread 'Data saved from QOR'\n")) << written;
  // Nothing of the old data set may survive into the comparison.
  run_commands("xwipe;");
  EXPECT_FALSE(data_loaded());
  // After the wipe the text is the only source, so it has to carry settings, activity and names as
  // well as cells for the snapshots to match.
  run_commands(written.c_str());
  EXPECT_TRUE(data_loaded()) << written;
  Snapshot after = take_snapshot();
  expect_same(before, after);
  return written;
}

// Five taxa and five characters: the first block holds characters 0 to 2, the second 3 and 4. A
// bracketed group such as [01] is one cell, so "01[01]" fills three characters.
const char* numeric_blocks =
    "nstates 8;\n"
    "xread 'numeric' 5 5\n"
    "& [num /first]\n"
    "alpha 01[01]\n"
    "beta 1?0\n"
    "gamma 0-2\n"
    "delta 112\n"
    "eps 000\n"
    "& [num /second]\n"
    "alpha 34\n"
    "beta [34]?\n"
    "gamma 45\n"
    "delta 66\n"
    "eps 70\n"
    ";\n";

// Numbers after `@second` count from 0 within that block, so `{1 tail` names character 4 of the
// data set. `[1 morph` renames the first block, which is why its header is expected as morph and
// no longer first.
TEST(MatrixWriterRoundTrip, NumericBlocksWithSettingsAndNames) {
  std::string setup = std::string(numeric_blocks) +
                      "ccode +0 /4 2 ]3;\n"
                      "cnames {0 legs absent present; {+ wings; [1 morph; @second {1 tail short long none;;\n";
  std::string text = round_trip(setup);
  EXPECT_TRUE(contains(text, "&[num /morph ] \n")) << text;
  EXPECT_TRUE(contains(text, "alpha            01[01] \n")) << text;
}

TEST(MatrixWriterRoundTrip, EveryKindOfData) {
  // Each setup starts with its own `nstates`, so no case depends on the setting left by the one
  // before. In names, ^ stands for a blank.
  struct Case {
    const char* what;
    const char* setup;
  } cases[] = {
      {"plain 16 states",
       "nstates 16;\nxread 4 4\na 0123\nb 9ABF\nc [0F]?[9A]1\nd 0000\n;\nccode -0.3 /7 1;\n"},
      {"DNA with gaps and ambiguity",
       "nstates dna;\nxread 6 4\n& [dna]\na ACGT-R\nb NNAC[AG]T\nc ---AAA\nd TTTTY?\n;\n"},
      {"proteins",
       "nstates 32;\nxread 4 4\n& [prot]\na ACDE\nb WY-X\nc [AC]KLM\nd BZ*V\n;\n"},
      {"continuous then numeric",
       "nstates 32;\nxread 4 4\n& [cont]\na 1.5 2-3\nb ? 0.001\nc * 65.5\nd 1.25/0.25 7\n& [num]\na 01\nb 1V\nc ??\nd [0V]1\n;\n"},
      {"names with blanks", "nstates 8;\nxread 2 4\n& [num]\nmy^taxon 01\nb 10\nc 11\nd 00\n;\ncnames {0 a^b c^d;;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    round_trip(c.setup);
  }
}

// Snapshots cannot be compared here because the numbers shift. Without character 1, characters 0 2
// 3 4 become 0 1 2 3, so "two" moves from 2 to 1; without taxon 2 (gamma), delta moves from 3 to
// 2.
TEST(MatrixWriterRoundTrip, ActiveOnlyModeKeepsTheActiveDataRenumbered) {
  run_commands((std::string(numeric_blocks) + "ccode ]1; taxcode -2; cnames {0 zero; {2 two x y;;\n").c_str());
  std::string text = run_commands("xread -*;");
  run_commands(text.c_str());
  ASSERT_TRUE(data_loaded()) << text;
  EXPECT_EQ(nchar, 4);
  EXPECT_EQ(ntax, 4);
  EXPECT_STREQ(taxon_names[2], "delta");
  ASSERT_TRUE(char_names);
  EXPECT_STREQ(char_names[0], "zero");
  EXPECT_STREQ(char_names[1], "two");
  EXPECT_STREQ(state_names[1][1], "y");
}

TEST(MatrixWriterRoundTrip, RealDataFiles) {
  for (const char* file : {"woodmouse.qor", "laurasiatherian.qor", "vinther2008.qor", "zanol2014.qor"}) {
    SCOPED_TRACE(file);
    std::string text = read_data_file(file);
    // Stops the test here, since an empty text would leave nothing to compare.
    ASSERT_FALSE(text.empty());
    round_trip("nstates 16;\n" + text);
  }
}

TEST(MatrixWriter, CellsAndHeaders) {
  run_commands("nstates 8; xread 3 5 & [num] a 0[02]?\nb 112\nc 000\nd 111\ne 222\n;");
  // The number sets a column width of three. "0" and "-" are padded to it, while [02] is longer
  // and runs over without being cut. The ? read in comes out as -.
  std::string text = run_commands("xread *+3;");
  EXPECT_EQ(text.substr(0, 60), "nstates 8 ; \nxread 'Data saved from QOR'\n3 5 \n&[num] \na     ");
  EXPECT_TRUE(contains(text, "a                0  [02]-   \n")) << text;
  EXPECT_TRUE(contains(text, "\ne                2  2  2   \n; \n")) << text;
  // Read without blocks, the data set is written as a plain matrix.
  run_commands("nstates dna; xread 2 4 a RA b AG c CC d TT;");
  text = run_commands("xread *;");
  EXPECT_EQ(text, "nstates dna;\nxread 'Data saved from QOR'\n2 4 \na                RA \nb                AG \n"
                  "c                CC \nd                TT \n; \n");
  // Rows only.
  text = run_commands("xread !b d / 1;");
  // b and d pick the rows and the number after the slash picks the character: character 1 of AG is
  // G, and of TT is T. No header or closing semicolon is written.
  EXPECT_EQ(text, "b                G \nd                T \n\n");
  // "--" writes the DNA as numbers and leaves the data set DNA.
  text = run_commands("xread --;");
  // R means A or G. A is written as 0, so the pair becomes [01] and the row RA becomes [01]0.
  EXPECT_TRUE(contains(text, "a                [01]0 \n")) << text;
  EXPECT_EQ(char_records[0].char_type, type_dna);
  EXPECT_TRUE(contains(run_commands("xread *;"), "a                RA \n"));
}

TEST(MatrixWriter, MangleRefusesSeveralBlocksAndShufflesOne) {
  run_commands(numeric_blocks);
  std::string out = run_commands("xread [;");
  EXPECT_TRUE(contains(out, "Cannot mangle characters in different blocks")) << out;
  // Character 1 and taxon 4 are switched off, so the shuffled text should hold three characters
  // and four taxa.
  run_commands("nstates 8; xread 4 5 a 0123 b 1230 c 2301 d 3012 e 0000; ccode ]1; taxcode -4;");
  run_commands("cnames;");
  out = run_commands("xread [;");
  run_commands("xwipe;");
  run_commands(out.c_str());
  ASSERT_TRUE(data_loaded()) << out;
  EXPECT_EQ(nchar, 3);
  EXPECT_EQ(ntax, 4);
  EXPECT_FALSE(contains(out, "cnames")) << out;
  // Names are ten random letters, the first upper-case.
  EXPECT_EQ(std::strlen(taxon_names[0]), 10u);
  EXPECT_TRUE(taxon_names[0][0] >= 'A' && taxon_names[0][0] <= 'Z');
  // Every row keeps its multiset of states (the order of characters changes).
  std::multiset<uint32_t> states;
  for (int c = 0; c < nchar; ++c) states.insert(get_cell(1, c));
  // A cell is a bit set with state s as 1 << s, so states 0, 1 and 3 are 1, 2 and 8. With
  // character 1 gone, each of the four rows lacks a different state, so this match also shows that
  // row 1 is still b.
  EXPECT_EQ(states, (std::multiset<uint32_t>{1, 2, 8}));  // b: 1 3 0
}

// ---- cnames ----------------------------------------------------------------

TEST(CharNames, ErrorsLeaveTheEarlierNames) {
  run_commands((std::string(numeric_blocks) + "cnames {0 legs absent present; {+ wings;;").c_str());
  // Several commands begin with a valid entry and fail on a later one, so `{0 a;` must not take
  // effect when `{9 b;` is refused. In the case with too many states, a is the character name and
  // b to j are nine states, one over the limit.
  struct Case {
    const char* command;
    const char* message;
  } cases[] = {
      {"cnames {0 a; {9 b;;", "No character number 9"},
      {"cnames @2 {0 a; {2 b;;", "No character number 2 in block 2"},
      {"cnames {0 a; {;", "Must specify character number"},
      {"cnames {0 a b c d e f g h i j;;", "Cannot name more than 8 states with present settings"},
      {"cnames [0 x;;", "Can't rename block 0 (\"ALL\")"},
      {"cnames [3 x;;", "Can't name block 3 - only 2 blocks read!"},
      {"cnames [1 x y;;", "Found \"y\" after name (\"x\") for block 1 (block name must end with \";\")"},
      {"cnames @zzz {0 a;;", "No block named zzz"},
      {"cnames + 7 x;", "Character number 7"},
      {"cnames + 1 ;", "Must specify new character/state name(s)"},
      {"cnames xyz;", "No character named xyz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::string out = run_commands(c.command);
    EXPECT_TRUE(contains(out, c.message)) << out;
    // The lines below index the table, so a missing one has to end the test here.
    ASSERT_TRUE(char_names);
    EXPECT_STREQ(char_names[0], "legs");
    EXPECT_STREQ(state_names[0][1], "present");
    EXPECT_STREQ(char_names[1], "wings");
  }
}

TEST(CharNames, ListingsAndForms) {
  run_commands(numeric_blocks);
  EXPECT_EQ(run_commands("cnames;"), "Character names undefined \n");
  // `{+` moves on to the next character, and after `@2` it starts at that block's first, so a and
  // b go to characters 3 and 4 and character 2 stays unnamed.
  run_commands("cnames {0 legs absent present; {+ wings; @2 {+ a; {+ b;;");
  EXPECT_EQ(run_commands("cnames 1;"), "Char. 1 = wings \n");
  EXPECT_EQ(run_commands("cnames 0;"), "Char. 0 = legs \n     0 = absent \n     1 = present \n");
  EXPECT_STREQ(char_names[3], "a");
  EXPECT_STREQ(char_names[4], "b");
  EXPECT_EQ(run_commands("cnames 2;"), "Char. 2 (states unnamed) \n");
  EXPECT_EQ(run_commands("cnames *;"),
            "cnames\n[1 first; \n[2 second; \n{0 legs absent present; \n{1 wings; \n{3 a; \n{4 b; \n; \n");
  // This form changes one entry and keeps the others, whereas the bracketed lists above fill in
  // several at once.
  run_commands("cnames + 3 tail;");
  EXPECT_STREQ(char_names[3], "tail");
  EXPECT_STREQ(char_names[0], "legs");
  EXPECT_EQ(state_names[3][0], nullptr);
  run_commands("ccode ]0 2;");
  // Only active characters are listed, under the numbers they would have on their own: 1, 3 and 4
  // become 0, 1 and 2. Block names are left out.
  EXPECT_EQ(run_commands("cnames !;"), "cnames\n{0 wings; \n{1 tail; \n{2 b; \n; \n");
  run_commands("cnames <;");
  EXPECT_EQ(run_commands("cnames;"), "Character names undefined \n");
  EXPECT_TRUE(contains(run_commands("cnames *;"), "No names to save"));
}

TEST(CharNames, NexusLabelsConvert) {
  const char* in = "/tmp/qor_h15_labels.nex";
  const char* out = "/tmp/qor_h15_labels.qor";
  {
    // The inner scope closes the stream, which flushes the file before the command opens it.
    std::ofstream f(in);
    f << "#NEXUS\nbegin characters;\nCHARSTATELABELS\n 1 'leg length' / absent '2 pairs', 2 colour / red;\nend;\n";
  }
  run_commands(numeric_blocks);
  std::string printed = run_commands("cnames | /tmp/qor_h15_labels.nex /tmp/qor_h15_labels.qor;");
  EXPECT_TRUE(contains(printed, "Converted Nexus character names into QOR format")) << printed;
  std::ifstream f(out);
  std::stringstream text;
  text << f.rdbuf();
  // Blanks turn into underscores, and a label starting with a digit gets one in front: '2 pairs'
  // becomes _2_pairs. Numbers stay as in the Nexus file.
  EXPECT_EQ(text.str(), "cnames \n  {1 leg_length  absent _2_pairs;\n  {2 colour  red;\n\n;\nproc/;\n");
  // With the extra - the numbers drop by one, so labels counted from 1 fit characters counted from
  // 0.
  printed = run_commands("cnames | - /tmp/qor_h15_labels.nex /tmp/qor_h15_labels.qor;");
  std::ifstream g(out);
  std::stringstream text2;
  text2 << g.rdbuf();
  EXPECT_TRUE(contains(text2.str(), "{0 leg_length") && contains(text2.str(), "{1 colour")) << text2.str();
}

}  // namespace

namespace {

TEST(MatrixWriter, TreeRowsGiveDownPassAndFinalStatesAndKeepActivity) {
  run_commands("nstates 8; xread 3 5 a 011 b 001 c 110 d 111 e 000; tread (a (b (c (d e)))); ccode ]0;");
  // (a (b (c (d e)))): node 5 is the root, 6 = (b 7), 7 = (c 8), 8 = (d e).
  std::string text = run_commands("xread :(0) 5 6 7 8;");
  // These are down-pass sets: the intersection of the two descendants, or their union if that is
  // empty. Node 8 joins 111 and 000 into [01] throughout, node 7 meets it with 110 and keeps 110,
  // node 6 joins that with 001 into [01] again, and the root meets 011 and keeps 011.
  EXPECT_EQ(text,
            "HTU_5            011 \nHTU_6            [01][01][01] \nHTU_7            110 \n"
            "HTU_8            [01][01][01] \n\n");
  text = run_commands("xread !(0) 5 6 / 0;");
  // Final states also use the ancestor: node 6 had [01] for character 0, and the root's 0 settles
  // it as 0.
  EXPECT_EQ(text, "HTU_5            0 \nHTU_6            0 \n\n");
  // Character 0 was switched off before both commands and is written all the same, so its activity
  // must come out unchanged.
  EXPECT_EQ(char_records[0].active, 0);
  EXPECT_EQ(char_records[1].active, 1);
  // Only tree 0 was read, so 3 is out of range.
  EXPECT_TRUE(contains(run_commands("xread !(3);"), "Tree number 3"));
  EXPECT_TRUE(contains(run_commands("xread !(0;"), "Expected closing parenthesis after tree number"));
}

}  // namespace
