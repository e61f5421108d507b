#include "trees/dcomp_bremer.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/input_file_passes.h"
#include "interp/run_state.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "data/tree_tag_store.h"
#include "engine/optimisation.h"
#include "engine/collapse.h"
#include "interp/arena.h"
#include "interp/nested_texts.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "interp/tree_vectors.h"
#include "trees/bremer_support.h"
#include "trees/consensus.h"
#include "trees/tag_svg.h"
#include "trees/tree_tags.h"

namespace {

// A group not broken within the suboptimal limit counts as support 100.
constexpr double unbroken_support = 100.0;

struct BremerRun {
  const DcompData& d;
  std::vector<int> reference;            // strict consensus of the first file's trees
  std::vector<signed char> excluded;     // taxa absent from the trees
  std::vector<signed char> first_trees;  // one byte per stored tree
  std::vector<unsigned char> user_active;
  std::vector<unsigned char> user_taxa;
};

// Supports of every node of the reference with the given characters active.
std::vector<double> supports_with(BremerRun& run, const std::vector<unsigned char>& active, bool one_tree) {
  for (int c = 0; c < nchar; ++c) char_records[c].active = active[static_cast<size_t>(c)];
  ram_unlock_if_held(&opt_lock);
  prepare_optimization();
  swap_collapsing.begin();
  std::vector<signed char> trees = run.first_trees;
  if (one_tree)
    for (size_t i = 1; i < trees.size(); ++i) trees[i] = 0;
  std::vector<double> values(static_cast<size_t>(node_slots) + 1, bremer_unset);
  bool any_excluded = false;
  for (signed char e : run.excluded) any_excluded |= e > 0;
  QuietOutput quiet;
  tbr_bremer_supports(values.data(), run.reference.data(), 0, trees.data(), any_excluded ? run.excluded.data() : nullptr,
                      0);
  return values;
}

// The groups compared: not the root, and not a child of the root (in an
// unrooted sense those are not groups, no rearrangement breaks them).
bool compared_node(const BremerRun& run, int v) { return v > ntax && run.reference[static_cast<size_t>(v)] != ntax; }

bool any_unbroken(const BremerRun& run, const std::vector<double>& values) {
  const int nodes = tree_node_count(run.reference.data());
  for (int v = ntax + 1; v < nodes; ++v)
    if (compared_node(run, v) && values[static_cast<size_t>(v)] >= bremer_unset) return true;
  return false;
}

double support_at(const std::vector<double>& values, int v) {
  const double x = values[static_cast<size_t>(v)];
  return x >= bremer_unset ? unbroken_support : x;
}

// A character whose two versions could change the supports.
bool differs(const BremerRun& run, size_t k) {
  const DcompData& d = run.d;
  const CombinedChar& x = d.chars[k];
  if (!run.user_active[k]) return false;
  if (x.partner < 0) return true;
  if (x.file != 1) return false;
  const size_t p = static_cast<size_t>(x.partner);
  const CharRecord &r = char_records[k], &q = char_records[p];
  if (run.user_active[p] != run.user_active[k] || q.weight != r.weight || q.additive != r.additive) return true;
  for (size_t t = 0; t < d.taxa.size(); ++t)
    if (d.taxa[t].origin() == 0 && d.cells[t][k] != d.cells[t][static_cast<size_t>(x.partner)]) return true;
  return false;
}

std::string char_label(const CombinedChar& x) {
  std::string name = x.info.name.empty() ? "_" : x.info.name;
  if (name.size() > 32) name.resize(32);
  return name;
}

// Appends one item to a node's tag; a tag with no room left ends in "..."
// and sets overflow.
void append_item(std::string& tag, const std::string& item, bool& overflow) {
  if (tag.size() > 50 && tag.ends_with("...")) return;
  if (static_cast<int>(tag.size() + item.size() + 1) < tag_text_width) {
    if (!tag.empty() && !tag.ends_with("/")) tag += '\\';
    tag += item;
    return;
  }
  overflow = true;
  if (static_cast<int>(tag.size()) + 4 < tag_text_width) tag += "\\...";
}

}  // namespace

void compare_bremer_supports(const DcompData& d, int first_trees) {
  dcomp_bremer_svg_written = false;
  if (!dcomp_options.bremer || first_trees == 0) return;
  BremerRun run{d, {}, {}, {}, {}, {}};
  run.user_active.resize(static_cast<size_t>(nchar));
  for (int c = 0; c < nchar; ++c) run.user_active[static_cast<size_t>(c)] = char_records[c].active;
  const double kept_subopt = subopt, kept_rsubopt = rsubopt;
  struct Restore {
    BremerRun& run;
    double subopt_value, rsubopt_value;
    ~Restore() {
      for (int c = 0; c < nchar; ++c) char_records[c].active = run.user_active[static_cast<size_t>(c)];
      for (int t = 0; t < ntax; ++t) taxon_active[t] = run.user_taxa[static_cast<size_t>(t)];
      ram_unlock_if_held(&opt_lock);
      subopt = subopt_value;
      rsubopt = rsubopt_value;
    }
  } restore{run, kept_subopt, kept_rsubopt};

  // The taxa of one file only are in no tree: left out, and inactive while
  // the supports are estimated.
  run.user_taxa.assign(taxon_active, taxon_active + ntax);
  run.excluded.assign(static_cast<size_t>(ntax), 0);
  for (size_t t = 0; t < d.taxa.size(); ++t) {
    run.excluded[t] = d.taxa[t].origin() == 0 ? 0 : 1;
    if (run.excluded[t]) taxon_active[t] = 0;
  }
  run.first_trees.assign(static_cast<size_t>(ntrees), 0);
  for (int i = 0; i < first_trees && i < ntrees; ++i) run.first_trees[static_cast<size_t>(i)] = 1;
  run.reference.assign(static_cast<size_t>(node_slots) + 1, 0);
  {
    std::vector<signed char> excluded = run.excluded;
    lowmem_strict_consensus(tree_buffer, run.reference.data(), ntrees, run.first_trees.data(), excluded.data(), 0);
  }
  const int nodes = tree_node_count(run.reference.data());

  // Each file's characters (the two versions of every matched one).
  std::vector<unsigned char> only_first(run.user_active), only_second(run.user_active);
  for (size_t k = 0; k < d.chars.size(); ++k) {
    if (d.chars[k].file != 1) only_first[k] = 0;
    if (d.chars[k].file != 2) only_second[k] = 0;
  }
  // The suboptimal limit: the smallest whole value within which every group
  // of the consensus is broken on one tree, and one more (a group that
  // even 100 extra steps do not break counts as support 100 anyway).
  rsubopt = 0.0;
  subopt = 0.0;
  for (int round = 0; round < 100; ++round) {
    subopt += 1.0;
    if (!any_unbroken(run, supports_with(run, only_first, true))) break;
  }
  subopt += 1.0;
  out_printf("\nComparing bremer supports (suboptimal %.0fx1)\n", subopt);
  const std::vector<double> base_first = supports_with(run, only_first, false);
  const std::vector<double> base_second = supports_with(run, only_second, false);

  const bool table = (dcomp_options.bremer & 2) != 0;
  if (table) {
    out_printf(
        "\nTable with Changes in Combined Bremer Support\n(node numbers refer to consensus of trees in %s, "
        "tree-group \"from_%s\")\n\n",
        dcomp_out_name.c_str(), dcomp_name1.c_str());
    out_string("                                             Node: ");
    for (int v = ntax + 1; v < nodes; ++v) out_printf("%4i ", v);
    out_string("\n");
  }
  std::vector<std::string> tags(static_cast<size_t>(nodes), "");
  bool overflow = false;
  for (size_t k = 0; k < d.chars.size(); ++k) {
    if (!differs(run, k)) continue;
    const CombinedChar& x = d.chars[k];
    // "first": the second file's characters with this one in the first
    // file's version; "last": the first file's with it in the second's.
    std::vector<unsigned char> first = only_second, last = only_first;
    first[k] = x.file == 1;
    last[k] = x.file == 2;
    if (x.partner >= 0) {
      first[static_cast<size_t>(x.partner)] = 0;
      last[static_cast<size_t>(x.partner)] = 1;
    }
    const std::vector<double> f = supports_with(run, first, false), l = supports_with(run, last, false);
    std::vector<double> first_change(static_cast<size_t>(nodes), 0.0), last_change(first_change);
    for (int v = ntax + 1; v < nodes; ++v) {
      if (!compared_node(run, v)) continue;
      first_change[static_cast<size_t>(v)] = support_at(f, v) - support_at(base_second, v);
      last_change[static_cast<size_t>(v)] = support_at(base_first, v) - support_at(l, v);
      if (std::fabs(first_change[static_cast<size_t>(v)]) < dcomp_bremer_min &&
          std::fabs(last_change[static_cast<size_t>(v)]) < dcomp_bremer_min)
        continue;
      char item[160];
      const int number = x.index;
      if (x.partner >= 0)
        std::snprintf(item, sizeof item, "{0,0,0}%i=%i:%s/%+.0f,%+.0f", number, d.chars[static_cast<size_t>(x.partner)].index,
                      char_label(x).c_str(), first_change[static_cast<size_t>(v)], last_change[static_cast<size_t>(v)]);
      else
        std::snprintf(item, sizeof item, "{%s}%i:%s/%+.0f,%+.0f", x.file == 1 ? "255,0,0" : "0,0,255", number,
                      char_label(x).c_str(), first_change[static_cast<size_t>(v)], last_change[static_cast<size_t>(v)]);
      append_item(tags[static_cast<size_t>(v)], item, overflow);
    }
    if (table) {
      for (int pass = 0; pass < 2; ++pass) {
        out_printf(pass == 0 ? "Ch%-5i %35s(first) " : "\nCh%-5i %35s(last)  ", x.index, char_label(x).c_str());
        const std::vector<double>& change = pass == 0 ? first_change : last_change;
        for (int v = ntax + 1; v < nodes; ++v)
          if (compared_node(run, v)) out_printf("%+4.0f ", change[static_cast<size_t>(v)]);
          else out_string("  -- ");
      }
      out_string("\n");
    }
  }
  if (table) out_string("\n\n");
  if (!(dcomp_options.bremer & 1)) return;
  auto show_tags = [&](const std::vector<std::string>& texts) {
    replace_tag_tree(run.reference.data(), texts, dcomp_out_name.c_str());
    std::snprintf(tag_title, sizeof tag_title,
                  "Bremer Support Differences (change first,last, threshold %.0f%%)\n      >only %s   <only %s \n",
                  dcomp_bremer_min, dcomp_name2.c_str(), dcomp_name1.c_str());
  };
  show_tags(tags);
  const std::string svg = dcomp_out_dir + "bremer_differences.svg";
  // An image left by an earlier run must not pass for this one's.
  std::error_code error;
  std::filesystem::remove(svg, error);
  {
    QuietOutput quiet;
    KeepTagSvgOptions users_options;
    run_dcomp_commands(("ttag & " + dcomp_command_word(svg) + " colors thickness 4 fontsize 12;\n").c_str());
    close_tag_svg_file();
  }
  dcomp_bremer_svg_written = std::filesystem::file_size(svg, error) > 0 && !error;
  // The printed tag tree shows plain marks instead of colour codes: "<"
  // only in the first file, ">" only in the second.
  for (std::string& tag : tags) {
    std::string plain;
    for (size_t i = 0; i < tag.size(); ++i) {
      if (tag.compare(i, 9, "{255,0,0}") == 0) plain += '<', i += 8;
      else if (tag.compare(i, 9, "{0,0,255}") == 0) plain += '>', i += 8;
      else if (tag.compare(i, 7, "{0,0,0}") == 0) i += 6;
      else plain += tag[i];
    }
    tag = plain;
  }
  show_tags(tags);
  show_tag_messages();
  if (overflow)
    out_string(
        "NOTE: the tags in some branches could not hold\n    more text (e.g. as indicated with \"...\").\n    Change "
        "\"taxname+\" (and possibly \"mxram\") before\n    running \"dcomp\" to retain all differences.\n");
}
