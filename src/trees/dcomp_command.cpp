// `dcomp`: compares two data files and combines them into one data set.
// Each input file is read with the program's own readers and kept as a
// snapshot; taxa, characters and states are matched by name, the settings
// and cells of every matched pair are merged (asking where the files
// disagree), and the combined data set is written to the output file and
// read back as the data set in memory.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include "data/kept_data_set.h"
#include "data/alphabets.h"
#include "data/blocks.h"
#include "data/char_names.h"
#include "data/char_settings.h"
#include "data/command_handlers.h"
#include "data/continuous.h"
#include "data/dataset.h"
#include "trees/dcomp_bremer.h"
#include "trees/dcomp_image.h"
#include "data/dcomp_matching.h"
#include "trees/dcomp_merging.h"
#include "data/dcomp_questions.h"
#include "data/dcomp_state.h"
#include "trees/dcomp_synapomorphies.h"
#include "trees/dcomp_tree_fits.h"
#include "data/input_file_passes.h"
#include "data/landmark_tables.h"
#include "data/matrix_reader.h"
#include "interp/command_hooks.h"
#include "interp/run_state.h"
#include "interp/written_files.h"
#include "interp/command_table.h"
#include "interp/name_similarity.h"
#include "data/resampling_marks.h"
#include "interp/nested_texts.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tree_vectors.h"

namespace {

constexpr char state_symbols[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

bool sankoff_warned = false;

// The user arrays of option ":": characters shared, characters best
// matched, taxa shared, taxa best matched (variable and first cell; -1 when
// not requested).
struct ListTarget {
  int var = -1, cell = -1;
};
ListTarget list_targets[4];

void read_list_target() {
  if (!macros_on) err_abort("To save lists to arrays, macros must be ON");
  int chars = -1, shared = -1;
  for (int i = 0; i < 2; ++i) {
    const int c = input_getc();
    if (c == 'c' || c == 't') {
      if (chars >= 0) err_abort("Must specify either 'c' or 't' --and only one of those");
      chars = c == 'c';
    } else if (c == 's' || c == 'm') {
      if (shared >= 0) err_abort("Must specify either 's' or 'm' --and only one of those");
      shared = c == 's';
    } else {
      input_ungetc();
    }
  }
  if (chars < 0) err_abort("Must specify either 'c' or 't' --and only one of those");
  if (shared < 0) err_abort("Must specify either 's' or 'm' --and only one of those");
  ListTarget& target = list_targets[(chars ? 0 : 2) + (shared ? 0 : 1)];
  macro_hooks.read_var_ref(target.var, target.cell);
}

// Fills one requested list: n values, the partners (or -1) and then the
// best matches.
void store_list(const ListTarget& target, int n, const char* title, const std::vector<int>& values) {
  if (target.var < 0) return;
  macro_hooks.prepare_result_array(target.var, target.cell, n, title);
  for (int i = 0; i < n; ++i) macro_hooks.store_int_cell(macro_hooks.result_cell(), i, values[static_cast<size_t>(i)]);
}

void store_correspondence_lists(const DcompData& d) {
  const int n1 = d.files[0].ntax, c1 = d.files[0].nchar;
  std::vector<int> values(static_cast<size_t>(n1), -1);
  for (int i = 0; i < n1; ++i)
    if (d.taxon_match[static_cast<size_t>(i)] >= n1)
      values[static_cast<size_t>(i)] = d.taxon_match[static_cast<size_t>(i)] - n1;
  store_list(list_targets[2], n1, "List of shared taxa", values);
  std::fill(values.begin(), values.end(), -1);
  for (const auto& p : d.best_taxa) values[static_cast<size_t>(p.first)] = p.second;
  store_list(list_targets[3], n1, "List of best-matched taxa", values);
  values.assign(static_cast<size_t>(c1), -1);
  for (int c = 0; c < c1; ++c) {
    const CombinedChar& x = d.chars[static_cast<size_t>(d.first_to_combined(c))];
    if (x.partner >= 0) values[static_cast<size_t>(c)] = d.chars[static_cast<size_t>(x.partner)].index;
  }
  store_list(list_targets[0], c1, "List of shared characters", values);
  std::fill(values.begin(), values.end(), -1);
  for (const auto& p : d.best_chars) values[static_cast<size_t>(p.first)] = p.second;
  store_list(list_targets[1], c1, "List of best-matched characters", values);
}

// The data set in memory as the comparison keeps it.
void snapshot_data_set(DcompFile& f) {
  f.ntax = ntax;
  f.nchar = nchar;
  f.taxa.clear();
  for (int t = 0; t < ntax; ++t) f.taxa.push_back(taxon_names[t] ? taxon_names[t] : "");
  f.chars.assign(static_cast<size_t>(nchar), DcompChar{});
  f.ncont = 0;
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    DcompChar& x = f.chars[static_cast<size_t>(c)];
    if (r.char_type == type_landmark && char_config && char_config[c] >= 0) {
      const int k = char_config[c];
      x.landmark = config_dims[k];
      x.npoints = config_npoints[k];
    }
    x.continuous = r.is_continuous;
    if (x.continuous) ++f.ncont;
    // Sankoff characters are compared as nonadditive ones.
    if (r.sankoff && r.active && !sankoff_warned) {
      sankoff_warned = true;
      warn_user(
          "Sankoff characters in matrix combination/comparison not yet implemented.\nSankoff characters will be "
          "converted to non-additive");
    }
    x.additive = r.sankoff ? 0 : r.additive;
    x.active = r.active;
    x.weight = r.weight;
    x.ancestral = r.outgroup_ancestral;
    x.nstates = static_cast<int>(r.nstates);
    if (char_names && char_names[c]) x.name = char_names[c];
    if (!x.continuous && state_names && state_names[c]) {
      const int slots = state_name_slots(c);
      for (int s = 0; s < slots; ++s) x.states.push_back(state_names[c][s] ? state_names[c][s] : "");
      while (!x.states.empty() && x.states.back().empty()) x.states.pop_back();
    }
  }
  // A configuration whose points are all missing counts as absent.
  f.configs.assign(static_cast<size_t>(nchar), {});
  for (int c = 0; c < nchar; ++c) {
    const DcompChar& x = f.chars[static_cast<size_t>(c)];
    if (!x.landmark) continue;
    auto& rows = f.configs[static_cast<size_t>(c)];
    rows.assign(static_cast<size_t>(ntax), {});
    const int k = char_config[c];
    for (int t = 0; t < ntax; ++t) {
      const ConfigPoints& e = config_points[t][k];
      bool observed = false;
      for (int p = 0; p < e.count; ++p) observed |= point_observed(e.points[p]);
      if (observed) rows[static_cast<size_t>(t)].assign(e.points, e.points + e.count);
    }
  }
  f.cells.assign(static_cast<size_t>(ntax) * static_cast<size_t>(nchar), 0);
  for (int t = 0; t < ntax; ++t)
    for (int c = 0; c < nchar; ++c) {
      uint32_t cell = get_cell(t, c);
      if (f.chars[static_cast<size_t>(c)].landmark) {
        cell = dcomp_missing;  // the points are in configs
      } else if (!char_records[c].is_continuous) {
        if (cell_is_missing(cell)) cell = dcomp_missing;
        else f.chars[static_cast<size_t>(c)].observed |= cell;
      }
      f.cells[static_cast<size_t>(t) * static_cast<size_t>(nchar) + static_cast<size_t>(c)] = cell;
    }
  f.trees.clear();
  for (int i = 0; i < ntrees; ++i) {
    const int n = tree_node_count(tree_buffer[i]);
    f.trees.emplace_back(tree_buffer[i], tree_buffer[i] + n);
  }
}

DcompFile read_dcomp_file(const std::string& name) {
  DcompFile f;
  f.typed = name;
  bool data = false;
  {
    QuietOutput quiet;
    read_input_file(
        name, "Checking data...",
        [&](FileWord word) {
          switch (word) {
            case w_xread:
              if (data) err_abort("Only one data set per file allowed");
              data = true;
              // 32 states in 4-byte cells, which continuous data need.
              cell_width = 4;
              max_states = 32;
              cmd_xread();
              break;
            case w_tread: cmd_tread(); break;
            case w_blocks: cmd_blocks(); break;
            case w_ccode: cmd_ccode(); break;
            case w_cnames: cmd_cnames(); break;
            case w_xlinks:
              err_abort("Sorry, file", name, "seems to contain definition of links.",
                        "\nDatasets with character links cannot be compared!",
                        "\nPlease remove command(s) for links and retry comparison.");
            default: skip_to_char(';'); break;  // costs and ancstates are not carried
          }
        },
        true);
  }
  progress_end();
  if (!data || !data_loaded()) err_abort(name, "contains no data!");
  snapshot_data_set(f);
  discard_data();
  return f;
}

// Every tree of a file holds all of its taxa; with "+" every tree is also
// rooted on the first taxon.
void check_file_trees(const DcompData& d) {
  for (const DcompFile& f : d.files)
    for (size_t i = 0; i < f.trees.size(); ++i) {
      const std::vector<int>& tree = f.trees[i];
      for (int t = 0; t < f.ntax; ++t)
        if (static_cast<size_t>(t) >= tree.size() || tree[static_cast<size_t>(t)] == 0)
          err_printf("sorry, trees in files must be complete\ntree %i in file %s does not include %s (%i)\n",
                     static_cast<int>(i), f.typed.c_str(), f.taxa[static_cast<size_t>(t)].c_str(), t);
      if (dcomp_options.place_exclusive && f.ntax > 0 && tree[0] != f.ntax)
        err_abort("Sorry, trees in files must be rooted on the first taxon");
    }
}

// The names of the input list: up to a blank or ";", "^" read as a blank.
std::vector<std::string> read_input_names() {
  std::vector<std::string> names;
  for (;;) {
    int c = next_nonblank();
    if (c == ';' || c <= 0) {
      input_ungetc();
      break;
    }
    std::string name;
    while (c > ' ' && c != ';') {
      name.push_back(c == '^' ? ' ' : static_cast<char>(c));
      if (name.size() > static_cast<size_t>(path_max_length)) err_abort("Name too long");
      c = input_getc();
    }
    input_ungetc();
    names.push_back(name);
  }
  return names;
}

void read_options() {
  DcompOptions& o = dcomp_options;
  for (;;) {
    const int c = peek_nonblank();
    if (!c || !std::strchr("!&(*+-/:<>]|", c)) return;
    input_getc();
    // A "/" not followed by a digit begins an absolute output name.
    if (c == '/') {
      const int next = input_getc();
      input_ungetc();
      if (!is_digit(next)) {
        input_ungetc();
        return;
      }
    }
    switch (c) {
      case '!': o.use_nw = 0; break;
      case '-': o.use_state_names = 0; break;
      case '+':
        if (o.place_exclusive) o.keep_exclusive = 1;
        o.place_exclusive = 1;
        break;
      case ']': o.no_images = 1; break;
      case '<': o.crit_action &= 11; break;
      case '/': {
        const long long n = read_int();
        if (n < 0 || n > 4) err_abort("Number 0-4 expected after \"/\"");
        if (n == 4) o.crit_action |= 11;
        else o.crit_action &= static_cast<int>(n) | 4;
        break;
      }
      case '>': o.score_report = 1; break;
      case '*': o.by_taxon = 1; break;
      case '&': {
        o.bremer |= 1;
        dcomp_bremer_min = 5.0;
        const int next = input_getc();
        input_ungetc();
        if (is_digit(next) || next == '.') dcomp_bremer_min = read_real();
        break;
      }
      case '|': o.bremer |= 2; break;
      case ':': read_list_target(); break;
      case '(': read_dcomp_answer_options(); break;
      default: break;
    }
  }
}

// ---- The final combined data set ---------------------------------------------------------

std::string discrete_text(uint32_t cell) {
  if (cell == dcomp_missing || cell == 0) return "?";
  if (std::has_single_bit(cell)) return std::string(1, state_symbols[std::countr_zero(cell)]);
  std::string text = "[";
  for (int s = 0; s < 32; ++s)
    if (cell >> s & 1) text += state_symbols[s];
  return text + "]";
}

std::string continuous_text(uint32_t cell) {
  if (cell == dcomp_missing || cont_high(cell) == cont_missing_high) return " ?";
  if (cont_high(cell) == cont_inapplicable_high) return " *";
  char text[64];
  if (cont_low(cell) == cont_high(cell)) std::snprintf(text, sizeof text, " %.3f", cont_low(cell) * 0.001);
  else std::snprintf(text, sizeof text, " %.3f-%.3f", cont_low(cell) * 0.001, cont_high(cell) * 0.001);
  return text;
}

// The points of a taxon's configuration, "?" for each point when it has none.
std::string landmark_text(const DcompData& d, int k, size_t t) {
  const DcompChar& x = d.chars[static_cast<size_t>(k)].info;
  const std::vector<LandmarkPoint>& points = d.configs[static_cast<size_t>(k)][t];
  std::string text;
  for (int p = 0; p < x.npoints; ++p) {
    const LandmarkPoint* q = static_cast<size_t>(p) < points.size() ? &points[static_cast<size_t>(p)] : nullptr;
    if (!q || !point_observed(*q)) {
      text += " ?";
      continue;
    }
    char item[120];
    if (x.landmark == 3) std::snprintf(item, sizeof item, " %.10g,%.10g,%.10g", q->x, q->y, q->z);
    else std::snprintf(item, sizeof item, " %.10g,%.10g", q->x, q->y);
    text += item;
  }
  return text;
}

// The characters of the final data set: the active ones of the first file
// and the active unmatched ones of the second, in combined order.
std::vector<int> final_chars(const DcompData& d) {
  std::vector<int> kept;
  for (size_t k = 0; k < d.chars.size(); ++k)
    if (d.chars[k].info.active) kept.push_back(static_cast<int>(k));
  return kept;
}

// The state names of a final character (through its state map).
std::vector<std::string> final_state_names(const DcompData& d, const CombinedChar& x) {
  if (x.info.continuous) return {};
  const DcompChar* partner = x.partner >= 0 ? &d.chars[static_cast<size_t>(x.partner)].info : nullptr;
  std::vector<std::string> names;
  for (int s = 0; s < fused_state_count(x, partner); ++s) names.push_back(fused_state_name(x, partner, s));
  return names;
}

// A tree of one file as a parenthetical text in combined taxon numbers;
// the taxa that keep() refuses are left out (a group left with one member
// becomes that member).
template <class Keep>
void append_tree_text(std::string& out, const std::vector<int>& tree, int file_ntax,
                      const std::vector<int>& to_combined, Keep keep) {
  const int n = static_cast<int>(tree.size());
  std::vector<std::vector<int>> children(static_cast<size_t>(n));
  for (int v = 0; v < n; ++v) {
    if (v == file_ntax) continue;
    const int p = tree[static_cast<size_t>(v)];
    if (v < file_ntax && p == 0) continue;  // absent
    if (p >= file_ntax && p < n) children[static_cast<size_t>(p)].push_back(v);
  }
  auto text = [&](auto&& self, int v) -> std::string {
    if (v < file_ntax) {
      const int t = to_combined[static_cast<size_t>(v)];
      return keep(t) ? std::to_string(t) + " " : std::string();
    }
    std::vector<std::string> parts;
    for (int child : children[static_cast<size_t>(v)]) {
      std::string part = self(self, child);
      if (!part.empty()) parts.push_back(part);
    }
    if (parts.size() == 1) return parts[0];
    std::string group;
    for (const std::string& part : parts) group += part;
    return group.empty() ? group : "(" + group + ")";
  };
  std::string whole = text(text, file_ntax);
  if (!whole.empty() && whole[0] != '(') whole = "(" + whole + ")";
  out += whole;
}

// File names in group and tree-group titles: one word without the
// characters that the group readers take for operators.
std::string title_word(const std::string& name) {
  std::string word = name;
  for (char& c : word)
    if (std::strchr("&|+@-*/()!=><;[].{}' \t", c)) c = '_';
  return word;
}

// The text of a data set from the comparison: the final combined data set,
// or (side_by_side) every character of both files unmerged, with the trees
// reduced to the taxa that both files hold, for the fit comparison.
std::string combined_text(const DcompData& d, bool side_by_side) {
  std::vector<int> kept = final_chars(d);
  if (side_by_side) {
    kept.clear();
    for (size_t k = 0; k < d.chars.size(); ++k) kept.push_back(static_cast<int>(k));
  }
  std::string text = "nstates 32;\nxread\n'Data from \n   ";
  // A quote in a file name would end the title.
  auto quoted_safe = [](std::string s) {
    for (char& c : s)
      if (c == '\'') c = '_';
    return s;
  };
  text += quoted_safe(dcomp_typed1) + ", " + quoted_safe(dcomp_typed2) + "\nmerged together'\n";
  text += std::to_string(kept.size()) + " " + std::to_string(d.taxa.size()) + "\n";
  // Blocks: runs of characters of one kind in the order kept (continuous,
  // discrete, landmark 2-D or 3-D); a single run of discrete characters
  // needs no block header.
  auto kind = [&](int k) {
    const DcompChar& x = d.chars[static_cast<size_t>(k)].info;
    return x.continuous ? 0 : x.landmark ? 1 + x.landmark : 1;
  };
  std::vector<std::pair<size_t, size_t>> runs;
  for (size_t i = 0; i < kept.size(); ++i)
    if (runs.empty() || kind(kept[i]) != kind(kept[runs.back().first])) runs.push_back({i, i + 1});
    else runs.back().second = i + 1;
  const bool headers = runs.size() > 1 || (runs.size() == 1 && kind(kept[0]) != 1);
  for (const auto& run : runs) {
    const int k0 = kind(kept[run.first]);
    if (headers) text += k0 == 0 ? "&[cont]\n" : k0 == 1 ? "&[num]\n" : k0 == 3 ? "&[landmark 2D]\n" : "&[landmark 3D]\n";
    for (size_t t = 0; t < d.taxa.size(); ++t) {
      std::string line = blanks_as_carets(d.taxa[t].name);
      line += "  ";
      for (size_t i = run.first; i < run.second; ++i) {
        const int k = kept[i];
        const uint32_t cell = d.cells[t][static_cast<size_t>(k)];
        if (k0 == 0) line += continuous_text(cell);
        else if (k0 == 1) line += discrete_text(cell);
        else {
          if (i > run.first) line += " | ";
          line += landmark_text(d, k, t);
        }
      }
      text += line + "\n";
    }
  }
  text += ";\nccode ";
  for (size_t i = 0; i < kept.size(); ++i) {
    const DcompChar& x = d.chars[static_cast<size_t>(kept[i])].info;
    char item[48];
    std::snprintf(item, sizeof item, "%c%c/%-2u %-4i ", x.additive ? '+' : '-', x.active ? '[' : ']', x.weight,
                  static_cast<int>(i));
    text += item;
    if (i % 5 == 4) text += "\n";
  }
  text += ";\n";
  // Trees of both files, in combined taxon numbers.
  const int n1 = d.files[0].ntax;
  std::vector<int> map1(static_cast<size_t>(n1)), map2(static_cast<size_t>(d.files[1].ntax), -1);
  for (int t = 0; t < n1; ++t) map1[static_cast<size_t>(t)] = t;
  for (size_t t = 0; t < d.taxa.size(); ++t)
    if (d.taxa[t].in_second >= 0) map2[static_cast<size_t>(d.taxa[t].in_second)] = static_cast<int>(t);
  const size_t trees1 = d.files[0].trees.size(), trees2 = d.files[1].trees.size();
  if (trees1 + trees2 > 0) {
    text += "tread\n";
    bool first = true;
    for (int f = 0; f < 2; ++f)
      for (const auto& tree : d.files[f].trees) {
        if (!first) text += " * \n";
        first = false;
        append_tree_text(text, tree, d.files[f].ntax, f == 0 ? map1 : map2,
                         [&](int t) {
                           // With "+" the trees keep their own taxa and the
                           // comparison places the others on them.
                           return !side_by_side || dcomp_options.place_exclusive ||
                                  d.taxa[static_cast<size_t>(t)].origin() == 0;
                         });
      }
    text += "\n;\ntgroup - . ;\n";
    if (trees1) text += "tgroup =0 (from_" + title_word(dcomp_name1) + ") 0." + std::to_string(trees1 - 1) + " ; \n";
    if (trees2) text += "tgroup =1 (from_" + title_word(dcomp_name2) + ") " + std::to_string(trees1) + ". ; \n";
  }
  text += "cnames\n";
  for (size_t i = 0; i < kept.size(); ++i) {
    const CombinedChar& x = d.chars[static_cast<size_t>(kept[i])];
    text += '{';
    text += std::to_string(i);
    auto add_word = [&](const std::string& name) {
      text += ' ';
      text += blanks_as_carets(name.empty() ? "_" : name);
    };
    add_word(x.info.name);
    for (const std::string& s : side_by_side ? x.info.states : final_state_names(d, x)) add_word(s);
    text += ";\n";
  }
  text += ";\n";
  if (side_by_side) return text + "\nproc/;\n";
  // The characters unique to each file.
  std::string unique[2];
  for (size_t i = 0; i < kept.size(); ++i) {
    const CombinedChar& x = d.chars[static_cast<size_t>(kept[i])];
    if (x.partner < 0) unique[x.file - 1] += std::to_string(i) + " ";
  }
  text += "xgroup =0 (Unique_to_" + title_word(dcomp_name1) + ") " + unique[0] + "=1 (Unique_to_" +
          title_word(dcomp_name2) + ") " + unique[1] + ";\n";
  std::string taxa[2];
  for (size_t t = 0; t < d.taxa.size(); ++t)
    if (d.taxa[t].origin() != 0) taxa[d.taxa[t].origin() - 1] += std::to_string(t) + " ";
  if (trees1 && trees2)
    text += "agroup =0 (Unique_to_" + title_word(dcomp_name1) + ") " + taxa[0] + "=1 (Unique_to_" +
            title_word(dcomp_name2) + ") " + taxa[1] + ";\n";
  text += "\nproc/;\n";
  return text;
}

// ---- The summary --------------------------------------------------------------------------

}  // namespace

// The number of combinations tried: the hundreds of millions, when there
// are any, then the rest padded with zeros to eight digits.
std::string combination_count_text(long long n) {
  const long long high = n / 100000000, low = n % 100000000;
  if (!high) return std::to_string(low);
  std::string rest = std::to_string(low);
  return std::to_string(high) + std::string(8 - rest.size(), '0') + rest;
}

namespace {

void print_summary(const DcompData& data) {
  const DcompCounters& k = dcomp_counts;
  const bool none = k.taxa == 0 && k.chars == 0 && k.states == 0 && k.weights == 0 && k.add == 0 && k.sank == 0 &&
                    k.seq == 0 && k.ancst == 0 && k.missing == 0 && k.data == 0 && k.scale == 0 && k.landmarks == 0 &&
                    k.landmiss == 0;
  if (none) {
    out_string("No differences between the two matrices!\n");
  } else {
    const double csi = nchar > 0 ? static_cast<double>(nchar - k.chars_added - k.chars_deleted) / nchar : 0.0;
    const double s = static_cast<double>(k.chars_shared) * k.taxa_shared;
    const double dd = k.missing / 2 + k.data;
    out_printf("Stats. (CSI=%.3f, CSSI=%.3f)\n", csi, s > 0 ? (s - dd) / s : 0.0);
    out_printf("  Matrices share %i taxa and %i characters\n", k.taxa_shared, k.chars_shared);
    out_printf("  %i taxa are unique to one of the matrices\n", k.taxa);
    out_printf("    %s adds %i taxa (and deletes %i) to %s\n", dcomp_name1.c_str(), k.taxa_added, k.taxa_deleted,
               dcomp_name2.c_str());
    if (k.taxa_added)
      out_printf("    added taxa scored for %i cells (of %i=%ix%i available)\n", k.scoradd, k.taxa_added * nchar,
                 k.taxa_added, nchar);
    if (k.taxa_deleted)
      out_printf("    deleted taxa scored for %i cells (of %i=%ix%i available)\n", k.scordel, k.taxa_deleted * nchar,
                 k.taxa_deleted, nchar);
    if (k.chars) {
      out_printf("  %i un-matched chars.\n", k.chars);
      out_printf("    %s adds %i chars. (and deletes %i) to %s\n", dcomp_name1.c_str(), k.chars_added, k.chars_deleted,
                 dcomp_name2.c_str());
    }
    if (k.states) out_printf("  %i un-matched states\n", k.states);
    if (k.weights) out_printf("  %i different character weights\n", k.weights);
    if (k.add) out_printf("  %i chars. with different additivity\n", k.add);
    if (k.sank) out_printf("  %i chars. with different Sankoff settings\n", k.sank);
    if (k.seq) out_printf("  %i different sequence of states in additive characters\n", k.seq);
    if (k.ancst) out_printf("  %i Sankoff characters differ in ancestral states\n", k.ancst);
    if (k.scale) out_printf("  %i continuous characters with scale changed\n", k.scale);
    if (k.crit_settings && (dcomp_options.crit_action & 1))
      out_printf("  %i differences in settings critical for synapomorphies of conflicting groups\n", k.crit_settings);
    if (k.missing || k.data || k.scoradd || k.scordel) {
      out_string("  Matrix score differences:\n");
      out_printf("    Total %i (", k.missing + k.data + k.scoradd + k.scordel);
      std::string parts;
      auto add = [&](int n, const char* what) {
        if (!n) return;
        if (!parts.empty()) parts += ", ";
        parts += std::to_string(n) + what;
      };
      add(k.missing, " miss/obs");
      add(k.data, " shared cells");
      add(k.scoradd + k.scordel, " added/removed taxa");
      out_printf("%s)\n", parts.c_str());
    }
    if (k.crit && (dcomp_options.crit_action & 3)) {
      out_printf("        %i differences critical for tree differences\n", k.crit);
      out_string("        (evaluated by trying ");
      out_string(combination_count_text(data.trees.combinations).c_str());
      out_printf(" combinations of 1-%i cells)\n", data.trees.largest_combination);
    }
    if (k.missing) {
      out_printf("        %i matrix cells missing/observed\n", k.missing);
      out_printf("           %s resolves %i missing entries from %s\n           (and eliminates %i entries)\n",
                 dcomp_name1.c_str(), k.missing_plus, dcomp_name2.c_str(), k.missing_minus);
    }
    if (k.data) out_printf("        %i matrix cells with different states\n", k.data);
    if (k.landmarks)
      out_printf("    %i different landmark configurations (%i solvable by realigning)\n", k.landmarks,
                 k.landmarks - k.landmarks_unsolved);
    if (k.landmiss)
      out_printf("    %i missing landmark configs. in %s replaced by config. in %s\n", k.landmiss, dcomp_name1.c_str(),
                 dcomp_name2.c_str());
  }
  if (data.realign_note) out_string("\nNOTE: some landmark configurations combine taxon sets and should be realigned\n");
  out_string("\n");
  if (!dcomp_options.no_images || dcomp_bremer_svg_written) {
    out_string("Saved image file(s) with summaries");
    if (!dcomp_out_dir.empty()) out_printf(" (in %s)", dcomp_out_dir.c_str());
    out_printf(":\n%s%s", dcomp_options.no_images ? "" : "    matrix_differences.svg\n",
               dcomp_bremer_svg_written ? "    bremer_differences.svg\n" : "");
    if (dcomp_tag_images_written)
      for (int f = 0; f < 2; ++f)
        out_printf("    %s-not-%s.svg (synapomorphies for groups exclusive of trees in %s)\n",
                   (f ? dcomp_name2 : dcomp_name1).c_str(), (f ? dcomp_name1 : dcomp_name2).c_str(),
                   (f ? dcomp_name2 : dcomp_name1).c_str());
  }
}

}  // namespace

std::string dcomp_command_word(const std::string& name) {
  if (name.find(';') != std::string::npos) err_abort("Sorry, a file name for \"dcomp\" cannot contain \";\"");
  return blanks_as_carets(name);
}

std::string short_file_name(std::string name) {
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (name.size() >= 5 && name[name.size() - 4] == '.') name.resize(name.size() - 4);
  return name;
}

std::string file_directory(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void cmd_dcomp() {
  const unsigned char kept_silent = silent_flags, kept_report = report_on, kept_mode = output_mode;
  dcomp_saved_silent = silent_flags;
  close_decision_files();
  dcomp_options = DcompOptions{};
  dcomp_answers = DcompAnswers{};
  dcomp_forced_name.clear();
  dcomp_namefile.clear();
  for (ListTarget& target : list_targets) target = ListTarget{};
  if (peek_nonblank() == ';') return;
  // The comparison replaces the data set with those of its files.
  forbid_data_loss_in_resampling();
  if (dcomp_last_use_nw && closest_names_on())
    err_abort("Must run comparison without admitting inner typos (i.e. \"help <;\"");

  // Whatever ends the command, the decision files are closed and the
  // output settings are the user's again.
  DcompData data;
  struct Restore {
    unsigned char silent, report, mode;
    int width = cell_width, states = max_states;
    ~Restore() {
      // The input files are read with 32 states; a comparison that fails
      // with no data set before it leaves none, and the user's setting
      // comes back.
      if (!data_loaded()) cell_width = width, max_states = states;
      close_decision_files();
      silent_flags = silent;
      report_on = report;
      output_mode = mode;
    }
  } restore{kept_silent, kept_report, kept_mode};

  read_options();
  dcomp_last_use_nw = dcomp_options.use_nw;
  if (read_word() == 0) return;
  dcomp_out_name = token;
  const std::vector<std::string> inputs = read_input_names();
  if (inputs.size() < 2) err_abort("Must specify TWO input files");
  for (size_t i = 0; i < inputs.size() && i < 3; ++i) {
    FILE* f = std::fopen(inputs[i].c_str(), "rb");
    if (!f) err_abort("Can't open input file", inputs[i]);
    std::fclose(f);
  }
  if (inputs.size() > 2) dcomp_namefile = inputs[2];
  // Opening the output for writing would empty an input of the same name.
  for (const std::string& input : inputs) {
    std::error_code error;
    if (std::filesystem::equivalent(dcomp_out_name, input, error))
      err_abort("Sorry, output file", dcomp_out_name, "is also an input file");
  }
  // The names go into the command texts that read the results back.
  const std::string out_word = dcomp_command_word(dcomp_out_name);
  // Only a check that the file can be made: what it holds stays for now.
  {
    WrittenFile probe(dcomp_out_name, "wb");
    if (!probe) err_abort(probe.open_failure("Sorry, error creating file " + dcomp_out_name));
  }
  dcomp_out_dir = file_directory(dcomp_out_name);
  dcomp_typed1 = inputs[0];
  dcomp_typed2 = inputs[1];
  if (data_loaded()) {
    warn_user("Data from", data_title, "will be replaced");
    shell_hooks.warn_unsaved_data("reading new data set");
  }
  // A comparison that fails puts back the data set loaded before it, with
  // its trees and the length of its names.
  KeepDataSetOnFailure data_before;
  struct NameLengthOnFailure {
    int exceptions = std::uncaught_exceptions();
    int length = name_length;
    ~NameLengthOnFailure() {
      if (std::uncaught_exceptions() > exceptions) name_length = length;
    }
  } name_length_before;
  if (data_loaded()) discard_data();
  if (name_length < 2048) name_length = 2048;
  dcomp_name1 = short_file_name(inputs[0]);
  dcomp_name2 = short_file_name(inputs[1]);
  const std::string out_short = short_file_name(dcomp_out_name);
  out_printf("\n               Combining datasets %s and %s into %s\n              ", dcomp_name1.c_str(),
             dcomp_name2.c_str(), out_short.c_str());
  out_printf("%s\n", std::string(33 + dcomp_name1.size() + dcomp_name2.size() + out_short.size(), '-').c_str());

  data_type = type_numeric;
  build_symbol_table();
  sankoff_warned = false;
  for (int f = 0; f < 2; ++f) {
    data.files[f] = read_dcomp_file(inputs[static_cast<size_t>(f)]);
    check_names_complete(data.files[f], f + 1);
  }
  if (data.files[0].ntax + data.files[1].ntax == 0) err_abort("No file contains any data");
  check_file_trees(data);
  write_store_header();
  check_responses_header();
  dcomp_counts = DcompCounters{};
  dcomp_bremer_svg_written = false;
  dcomp_tag_images_written = false;

  match_taxa(data);
  // The side-by-side cells: every combined taxon, every character of both files.
  const size_t total_chars = static_cast<size_t>(data.files[0].nchar + data.files[1].nchar);
  match_chars(data);
  data.cells.assign(data.taxa.size(), std::vector<uint32_t>(total_chars, dcomp_missing));
  for (size_t t = 0; t < data.taxa.size(); ++t) {
    const CombinedTaxon& taxon = data.taxa[t];
    for (size_t k = 0; k < total_chars; ++k) {
      const CombinedChar& x = data.chars[k];
      const int row = x.file == 1 ? taxon.in_first : taxon.in_second;
      const uint32_t missing = x.info.continuous ? cont_missing_cell : dcomp_missing;
      data.cells[t][k] = row >= 0 ? data.files[x.file - 1].cell(row, x.index) : missing;
    }
  }
  data.configs.assign(total_chars, {});
  for (size_t k = 0; k < total_chars; ++k) {
    const CombinedChar& x = data.chars[k];
    if (!x.info.landmark) continue;
    auto& rows = data.configs[k];
    rows.assign(data.taxa.size(), {});
    for (size_t t = 0; t < data.taxa.size(); ++t) {
      const int row = x.file == 1 ? data.taxa[t].in_first : data.taxa[t].in_second;
      if (row >= 0) rows[t] = data.files[x.file - 1].configs[static_cast<size_t>(x.index)][static_cast<size_t>(row)];
    }
  }
  store_correspondence_lists(data);
  compare_tree_fits(data, combined_text(data, true), out_word);
  compare_char_settings(data);
  report_scoring_differences(data);
  if (!dcomp_options.no_images) {
    report_favouring_chars(data);
    if (dcomp_options.crit_action & 4) show_synapomorphy_tags(data, out_word);
    write_difference_image(data);
  }
  merge_all_cells(data);
  close_decision_files();

  // The final combined data set.
  const std::string text = combined_text(data, false);
  if (!write_whole_file(dcomp_out_name, text))
    err_abort("Sorry, unknown error trying to write final matrix to", dcomp_out_name);
  {
    QuietOutput quiet;
    run_dcomp_commands(("p " + out_word + ";\n").c_str());
  }
  if (!data_loaded()) err_abort("Sorry, unknown error trying to write final matrix to", dcomp_out_name);
  silent_flags = kept_silent;
  report_on = kept_report;
  output_mode = kept_mode;
  out_printf("\nFinal combined matrix contains %i characters, %i taxa\n", nchar, ntax);
  print_summary(data);
}
