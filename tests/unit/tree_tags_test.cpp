// Tree tags: texts appended and gathered from printed trees, the title
// limit, the elimination of empty lines, the tags written as commands and
// read back (a tag holding ";" must not become a command), and the SVG
// picture checked by a small XML well-formedness parser.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "data/tree_tag_store.h"
#include "interp/tree_vectors.h"
#include "test_fixtures.h"
#include "xml_check.h"
#include "macro/user_vars.h"
#include "trees/tag_svg.h"

namespace {

class TreeTags : public ::testing::Test {
 protected:
  void SetUp() override {
    default_tree_settings();
    multiline_labels = 0;
    tags_connected = 0;
    run_without_echo(
        "xread 2 6 a 00 b 01 c 11 d 11 e 10 f 10;\n"
        "tread (0 (1 (2 (3 (4 5)))));\n"
        "ttag *0;\n");
    ASSERT_EQ(tree_tags_present, 1);
  }
  void TearDown() override {
    tags_connected = 0;
    close_tag_svg_file();
  }
  static std::string tag(int v) { return tag_texts[v]; }
};

TEST_F(TreeTags, AppendingAndItsLimits) {
  std::string out = run_without_echo("ttag +3 abc; ttag +3 def; ttag +c x y;");
  EXPECT_EQ(tag(3), "abcdef");
  EXPECT_EQ(tag(2), "x y");
  // The tree has 11 nodes in use: node 11 does not exist.
  out = run_without_echo("ttag +11 no;");
  EXPECT_TRUE(contains(out, "No node 11 in target tree")) << out;
  out = run_without_echo("ttag +4 " + std::string(static_cast<size_t>(tag_text_width), 'z') + ";");
  EXPECT_TRUE(contains(out, "Message too long (not copied)")) << out;
  EXPECT_EQ(tag(4), "");
  out = run_without_echo("ttag > " + std::string(511, 't') + ";");
  EXPECT_EQ(std::strlen(tag_title), 511u) << out;
  out = run_without_echo("ttag > " + std::string(512, 'u') + ";");
  EXPECT_TRUE(contains(out, "Title for tree-tags too long (max. 512 chars.)")) << out;
  EXPECT_EQ(tag_title[0], 't');
}

TEST_F(TreeTags, PrintedTreesFeedTheTagsGroupByGroup) {
  // A tree sharing only some groups: its node numbers as texts go to the
  // same groups, "?" where it lacks one.
  run_without_echo("tread (0 (1 (2 3) (4 5)));");
  std::vector<int> other(tree_buffer[1], tree_buffer[1] + node_slots);
  const std::vector<std::string> before = [] {
    std::vector<std::string> t;
    for (int v = 0; v < node_slots; ++v) t.push_back(tag_texts[v]);
    return t;
  }();
  std::strcpy(node_labels[0], "zero");
  std::snprintf(message_buffer, message_buffer_size, "%s", "Other");
  std::vector<int> map(static_cast<size_t>(node_slots));
  // Label every node of the other tree with its number, then print it.
  for (int v = ntax; v < other[ntax]; ++v) {
    std::string label = "n";
    label += std::to_string(v);
    std::strcpy(node_labels[v], label.c_str());
  }
  std::string out = run_without_echo("tplot 1;");
  EXPECT_FALSE(contains(out, "Other")) << out;
  // (4 5) is a group of both trees; (2 3 4 5) too; (3 4 5) only of the tag tree.
  auto node_of = [](const int* tree, std::vector<int> taxa) {
    for (int v = ntax; v < tree[ntax]; ++v) {
      std::vector<int> below;
      for (int t = 0; t < ntax; ++t)
        for (int a = tree[t]; a != ntax && a != 0; a = tree[a])
          if (a == v) below.push_back(t);
      if (below == taxa) return v;
    }
    return -1;
  };
  const int tag45 = node_of(tag_tree, {4, 5}), tag345 = node_of(tag_tree, {3, 4, 5});
  ASSERT_GE(tag45, 0);
  ASSERT_GE(tag345, 0);
  EXPECT_EQ(tag(tag345), before[static_cast<size_t>(tag345)] + "/?");
  EXPECT_NE(tag(tag45).find('/'), std::string::npos);
  EXPECT_NE(tag(tag45), before[static_cast<size_t>(tag45)] + "/?");
  // A tree without taxon f cannot be gathered.
  run_without_echo("tread (0 (1 (2 (3 4))));");
  out = run_without_echo("tplot 2;");
  EXPECT_TRUE(contains(out, "To concatenate messages, trees must include same taxa")) << out;
  // Disconnected, the tags stay and can be shown.
  out = run_without_echo("ttag ); ttag;");
  EXPECT_TRUE(contains(out, "/?")) << out;
}

TEST_F(TreeTags, EmptyLinesAreEliminated) {
  std::strcpy(tag_texts[2], "\\a\\\\b\\");
  std::strcpy(tag_texts[3], "a\\  \\b");
  std::strcpy(tag_texts[4], "a/\\b");
  const std::string out = run_without_echo("ttag !;");
  EXPECT_TRUE(contains(out, "Eliminated empty lines in tags"));
  EXPECT_EQ(tag(2), "a\\b");
  EXPECT_EQ(tag(3), "a\\  \\b");
  EXPECT_EQ(tag(4), "a/b");
}

TEST_F(TreeTags, TagsWrittenAsCommandsRebuildThemAndNeverRunAText) {
  run_without_echo("ttag +0 first; ttag +5 fifth;");
  // A tag that holds ";" (from a variable or a label): read back as a
  // command it would end early and run "hold 7".
  std::strcpy(tag_texts[7], "x; hold 7");
  const int kept_maxtrees = maxtrees;
  const std::string written = run_without_echo("ttag /;");
  EXPECT_TRUE(contains(written, "ttag *!;\nttag +0 first;\nttag +5 fifth;\n")) << written;
  EXPECT_FALSE(contains(written, "ttag +7")) << written;
  EXPECT_TRUE(contains(written, "not written for node(s) 7")) << written;
  const size_t from = written.find("tread");
  const size_t to = written.find("ttag +5 fifth;\n") + std::strlen("ttag +5 fifth;\n");
  ASSERT_NE(from, std::string::npos);
  const std::string commands = written.substr(from, to - from);
  EXPECT_TRUE(contains(commands, "(0 (1 (2 (3 (4 5 )))));")) << commands;
  run_without_echo("ttag -; " + commands);
  EXPECT_EQ(maxtrees, kept_maxtrees);
  EXPECT_EQ(tree_tags_present, 1);
  EXPECT_EQ(tag(0), "first");
  EXPECT_EQ(tag(5), "fifth");
  EXPECT_EQ(tag(7), "");
}

TEST(XmlCheck, TheCheckItselfRefusesBrokenDocuments) {
  EXPECT_EQ(xml_problem("<?xml version=\"1.0\"?>\n<a x=\"1\" y='2'><b/>t&amp;u</a>\n"), "");
  for (const char* bad : {"<a><b></a></b>", "<a>x<y</a>", "<a>x & y</a>", "<a x=1></a>", "<a>", "<a/><b/>"})
    EXPECT_NE(xml_problem(bad), "") << bad;
}

TEST_F(TreeTags, SvgIsWellFormedAndEscapesNamesAndTags) {
  const std::filesystem::path dir = fresh_temp_dir("tree_tags_svg");
  const std::string file = (dir / "tags.svg").string();
  std::strcpy(taxon_names[1], "b<i>&\"q'");
  run_without_echo("ttag +2 3/cyan<&\"'\\{0,0,255}second; ttag +8 (255,0,0,4:2.5)/red;"
                   "ttag +9 (-0,0,255)/dashed;");
  std::string out = run_without_echo("ttag & " + file + " colors thickness 2 caption 'a<b & \"c\"';");
  close_tag_svg_file();
  const std::string svg = file_bytes(file);
  EXPECT_EQ(xml_problem(svg), "") << svg << out;
  // Only the values SVG knows for font-style ("regular" stopped ImageMagick).
  size_t styles = 0;
  for (size_t at = svg.find("font-style=\""); at != std::string::npos; at = svg.find("font-style=\"", at + 1)) {
    const std::string value = svg.substr(at + 12, svg.find('"', at + 12) - at - 12);
    EXPECT_TRUE(value == "normal" || value == "italic" || value == "oblique") << value;
    ++styles;
  }
  EXPECT_GT(styles, 0u) << svg;
  EXPECT_TRUE(contains(svg, ">b&lt;i&gt;&amp;&quot;q&apos;</text>")) << svg;
  EXPECT_TRUE(contains(svg, ">cyan&lt;&amp;&quot;&apos;</text>")) << svg;
  EXPECT_TRUE(contains(svg, "stroke=\"cyan\"")) << svg;
  EXPECT_TRUE(contains(svg, "stroke=\"rgb(255,0,0)\" stroke-width=\"4\"/>")) << svg;
  EXPECT_TRUE(contains(svg, "style=\"stroke-dasharray:5 3\" stroke-width=\"2\"")) << svg;
  EXPECT_TRUE(contains(svg, "a&lt;b &amp; &quot;c&quot;")) << svg;
  EXPECT_FALSE(contains(svg, "{0,0,255}")) << svg;
  // The branch of node 8 is 2.5 x 20 pixels long.
  const size_t red = svg.find("stroke=\"rgb(255,0,0)\" stroke-width=\"4\"/>");
  const size_t line = svg.rfind("<line", red);
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  ASSERT_EQ(std::sscanf(svg.c_str() + line, "<line x1=\"%i\" y1=\"%i\" x2=\"%i\" y2=\"%i\"", &x1, &y1, &x2, &y2), 4);
  EXPECT_EQ(x2 - x1, 50);
  EXPECT_TRUE(svg.size() > 12 && svg.compare(svg.size() - 12, 12, "</g>\n</svg>\n") == 0);
  // Drawing needs the picture open.
  out = run_without_echo("ttag &+ line 0 0 1 1;");
  EXPECT_TRUE(contains(out, "To use \"ttag &+\" you must have saved coordinates")) << out;
}

}  // namespace

namespace {

// The windows' picture commands write "color" and "thick": a beginning
// that only one option has stands for it; one shared by several is refused.
TEST_F(TreeTags, SvgOptionsShortenedToABeginningOnlyTheyHave) {
  const std::string file = (fresh_temp_dir("tree_tags_short") / "short.svg").string();
  std::string out = run_without_echo("ttag & " + file + " color thick 3 legup 5;");
  close_tag_svg_file();
  EXPECT_FALSE(contains(out, "Unrecognized")) << out;
  EXPECT_TRUE(contains(file_bytes(file), "</svg>")) << out;
  out = run_without_echo("ttag & " + file + " b 3;");
  close_tag_svg_file();
  EXPECT_TRUE(contains(out, "Unrecognized option for \"ttag\": b")) << out;
}

TEST_F(TreeTags, TagsExchangedWithVariables) {
  std::string out = run_without_echo("ttag =< 3;");
  EXPECT_TRUE(contains(out, "Option \"=<\" valid only when macros and tree-tags connected")) << out;
  out = run_without_echo(
      "macro=; var : v[11] w[11]; loop 0 10 set v[#0] #0 * 2; stop; set v[3] -2; set v[4] -5;"
      "ttag =<< v;");
  EXPECT_EQ(tag(0), "0.000000");
  EXPECT_EQ(tag(3), "Y");
  EXPECT_EQ(tag(4), "X");
  EXPECT_EQ(tag(10).substr(0, 2), "20") << out;
  out = run_without_echo("ttag =>> w;");
  const int w = find_named_var("w");
  ASSERT_GE(w, 0) << out;
  EXPECT_EQ(cell_value(w + 3), -2.0);
  EXPECT_EQ(cell_value(w + 4), -5.0);
  EXPECT_EQ(cell_value(w + 10), 20.0);
  // Only the internal nodes: the terminals' tags are emptied.
  out = run_without_echo("ttag =[ v;");
  EXPECT_EQ(tag(1), "");
  EXPECT_EQ(tag(7).substr(0, 2), "14") << out;
  out = run_without_echo("set v[5] -7; ttag =<< v;");
  EXPECT_TRUE(contains(out, "Only integer values -1 to -5 translate into tags")) << out;
  run_without_echo("macro-;");
}

}  // namespace
