#include "data/export.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "data/alphabets.h"
#include "data/dataset.h"
#include "data/fasta.h"
#include "data/outgroup.h"
#include "data/tree_reader.h"
#include "data/tree_tag_store.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/written_files.h"

const char* path_basename(const char* path) {
  const char* last = nullptr;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') last = p;
  return last ? last + 1 : path;
}

namespace {

// Children of every node in increasing node number.
struct Children {
  std::vector<std::vector<int>> of;
  explicit Children(const int* tree) {
    const int n = tree[ntax] > ntax ? tree[ntax] : ntax + 1;
    of.assign(static_cast<size_t>(n), {});
    for (int v = 0; v < n; ++v) {
      if (v == ntax) continue;
      if (v < ntax && tree[v] == 0) continue;  // not in the tree
      const int p = tree[v];
      if (p >= 0 && p < n) of[static_cast<size_t>(p)].push_back(v);
    }
  }
};

// The terminals of a file's trees: by number from 1 when empty, else by
// these texts, one per taxon (each ends with the blank that follows it).
using TerminalTexts = std::vector<std::string>;

// The names the trees of a file use while taxon names are shown: the names
// of the file's own matrix when it has one (numbers when two of those are
// alike, as cutting and cleaning may make them), else the data set's; each
// quoted where a tree reader would not take it whole.
TerminalTexts terminal_texts(const std::vector<std::string>* matrix_names) {
  TerminalTexts texts;
  if (!taxname_on) return texts;
  if (matrix_names) {
    std::vector<std::string> sorted = *matrix_names;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return texts;
  }
  for (int t = 0; t < ntax; ++t)
    texts.push_back(taxon_name_in_tree(matrix_names ? (*matrix_names)[static_cast<size_t>(t)].c_str() : taxon_names[t]) +
                    " ");
  return texts;
}

// A taxon's name in the NEXUS matrix: at most 31 characters (or the output
// length of names when shorter), and every character that would end or
// change a NEXUS word written as "_".
size_t matrix_name_limit() {
  size_t limit = 31;
  if (name_output_length > 0 && static_cast<size_t>(name_output_length) < limit)
    limit = static_cast<size_t>(name_output_length);
  return limit;
}

std::string matrix_name(int t) {
  std::string written = taxon_names[t];
  const size_t limit = matrix_name_limit();
  if (written.size() > limit) written.resize(limit);
  for (char& ch : written)
    if (std::strchr("()[]{}-;:,'=", ch) || static_cast<unsigned char>(ch) <= ' ') ch = '_';
  return written;
}

// The matrix names of every taxon, none alike: where cutting and cleaning
// make a name another taxon's, its last letters give way to "_2", "_3", ...
// (one name for two taxa is refused or merged by other programs). A name
// written unchanged keeps it.
std::vector<std::string> unique_matrix_names() {
  std::vector<std::string> names;
  for (int t = 0; t < ntax; ++t) names.push_back(matrix_name(t));
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) return names;
  std::set<std::string> taken;
  std::vector<char> placed(names.size(), 0);
  for (size_t t = 0; t < names.size(); ++t)
    if (names[t] == taxon_names[t] && taken.insert(names[t]).second) placed[t] = 1;
  const size_t limit = matrix_name_limit();
  for (size_t t = 0; t < names.size(); ++t) {
    if (placed[t] || taken.insert(names[t]).second) continue;
    const std::string base = names[t];
    for (int k = 2;; ++k) {
      std::string suffix(1, '_');
      suffix += std::to_string(k);
      std::string name = base;
      if (name.size() + suffix.size() > limit) name.resize(limit > suffix.size() ? limit - suffix.size() : 0);
      name += suffix;
      if (taken.insert(name).second) {
        names[t] = name;
        break;
      }
    }
  }
  return names;
}

// A tag without the separators and blanks that joining texts leaves at its
// ends ("/84/58/" is "84/58"); empty when nothing else is left.
std::string trimmed_tag(const char* tag) {
  auto filler = [](char c) {
    return c == ' ' || c == '\t' || c == '/' || c == '\\' || (tag_separator > 1 && c == static_cast<char>(tag_separator));
  };
  std::string text = tag;
  size_t begin = 0, end = text.size();
  while (begin < end && filler(text[begin])) ++begin;
  while (end > begin && filler(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// A decimal number, as a branch length is written.
bool is_plain_number(const std::string& text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    size_t exponent = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == text.size();
}

// A tag as a node label: blanks written "_", and the whole in single quotes
// (a quote doubled) when it holds a character that would end the label or
// that Newick and NEXUS readers take as punctuation.
std::string label_text(const std::string& tag) {
  std::string text = tag;
  for (char& c : text)
    if (c == ' ' || c == '\t') c = '_';
  if (text.find_first_of("()[]{}':;,=\"\\") == std::string::npos &&
      std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < ' '; }))
    return text;
  std::string quoted = "'";
  for (char c : text) {
    if (static_cast<unsigned char>(c) < ' ') c = '_';
    quoted += c;
    if (c == '\'') quoted += c;
  }
  return quoted + "'";
}

// Tag forms: 0 none, 1 labels, 2 lengths after ":". Written for other
// programs, so in the forms they read: labels on internal nodes only (a
// label after a terminal's name is no Newick), and after ":" only tags
// that are numbers, a group's other tag then written as its label; the
// root takes no length.
void write_clade(FILE* f, const Children& kids, int node, int tag_form, bool root, const TerminalTexts& names) {
  std::fputc('(', f);
  bool first = true;
  for (int child : kids.of[static_cast<size_t>(node)]) {
    if (!first) std::fputc(',', f);
    first = false;
    if (child >= ntax) {
      write_clade(f, kids, child, tag_form, false, names);
      continue;
    }
    if (!names.empty())
      std::fputs(names[static_cast<size_t>(child)].c_str(), f);
    else
      std::fprintf(f, "%i", child + 1);
    if (tag_form == 2) {
      const std::string tag = trimmed_tag(tag_texts[child]);
      if (is_plain_number(tag)) std::fprintf(f, ":%s", tag.c_str());
    }
  }
  std::fputc(')', f);
  if (tag_form == 0 || (tag_form == 2 && root)) return;
  const std::string tag = trimmed_tag(tag_texts[node]);
  if (tag.empty()) return;
  if (tag_form == 2 && is_plain_number(tag)) std::fprintf(f, ":%s", tag.c_str());
  else std::fputs(label_text(tag).c_str(), f);
}

char state_symbol(int state, bool dna) {
  if (dna) return "AGCT-"[state];
  return state < 10 ? static_cast<char>('0' + state) : static_cast<char>('A' + state - 10);
}

// The IUPAC letter of each set of the four bases (bits A, G, C, T), as
// every DNA reader takes them; a set with the gap has no letter.
constexpr char iupac_letter_of[16] = {0, 'A', 'G', 'R', 'C', 'M', 'S', 'V', 'T', 'W', 'K', 'D', 'Y', 'H', 'B', 'N'};

void write_cell(FILE* f, uint32_t cell, bool dna) {
  // Every base and the gap is as unknown as the missing mask.
  if (cell == missing_mask || (dna && cell == 0x1fu)) {
    std::fputc('?', f);
    return;
  }
  if (dna && cell < 16 && iupac_letter_of[cell]) {
    std::fputc(iupac_letter_of[cell], f);
    return;
  }
  if ((cell & (cell - 1)) == 0) {
    int s = 0;
    while (s < 31 && !(cell & (1u << s))) ++s;
    std::fputc(state_symbol(s, dna), f);
    return;
  }
  std::fputc('{', f);
  for (int s = 0; s < 32; ++s)
    if (cell & (1u << s)) std::fputc(state_symbol(s, dna), f);
  std::fputc('}', f);
}

int states_of(int c) {
  int top = 0;
  for (int t = 0; t < ntax; ++t) {
    uint32_t cell = get_cell(t, c);
    if (cell == missing_mask) continue;
    for (int s = 31; s >= 0; --s)
      if (cell & (1u << s)) {
        if (s + 1 > top) top = s + 1;
        break;
      }
  }
  return top;
}

[[noreturn]] void close_and_abort(WrittenFile& file, const char* text) {
  file.discard();
  err_abort(text);
}

void write_user_types(FILE* f, bool* asymmetric) {
  std::vector<int> sankoff;
  for (int c = 0; c < nchar; ++c)
    if (char_records[c].sankoff && char_records[c].cost_matrix) sankoff.push_back(c);
  auto n_of = [](int c) {
    int n = static_cast<int>(char_records[c].nstates);
    if (n < 2) n = states_of(c);
    if (n > max_states) n = max_states;
    return n < 2 ? 2 : n;
  };
  for (int c : sankoff) {
    const int n = n_of(c);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        if (char_records[c].cost_matrix[i][j] != char_records[c].cost_matrix[j][i]) *asymmetric = true;
  }
  std::vector<char> gathered(static_cast<size_t>(nchar), 0);
  int k = 0;
  const bool dna = data_type == type_dna;
  for (size_t a = 0; a < sankoff.size(); ++a) {
    const int first = sankoff[a];
    if (gathered[static_cast<size_t>(first)]) continue;
    gathered[static_cast<size_t>(first)] = 1;
    std::vector<int> members{first};
    int widest = first;
    for (size_t b = a + 1; b < sankoff.size(); ++b) {
      const int other = sankoff[b];
      if (gathered[static_cast<size_t>(other)]) continue;
      const int n = std::min(n_of(first), n_of(other));
      bool same = true;
      for (int i = 0; i < n && same; ++i)
        for (int j = 0; j < n && same; ++j)
          same = char_records[first].cost_matrix[i][j] == char_records[other].cost_matrix[i][j];
      if (!same) continue;
      gathered[static_cast<size_t>(other)] = 1;
      members.push_back(other);
      if (n_of(other) > n_of(widest)) widest = other;
    }
    ++k;
    const int n = n_of(widest);
    std::fprintf(f, "\nbegin assumptions ; ");
    std::fprintf(f, "\nusertype ustyp%i = %i\n", k, n);
    for (int s = 0; s < n; ++s) {
      if (dna || s >= 10)
        std::fprintf(f, "  %c ", state_symbol(s, dna));
      else
        std::fprintf(f, "%3i ", s);
    }
    for (int i = 0; i < n; ++i) {
      std::fputc('\n', f);
      for (int j = 0; j < n; ++j) {
        if (i == j)
          std::fputs("  - ", f);
        else
          std::fprintf(f, "%3i ", char_records[widest].cost_matrix[i][j]);
      }
    }
    std::fprintf(f, "\n;end;\nctype ustyp%i: %i ", k, first + 1);
    for (size_t m = 1; m < members.size(); ++m) std::fprintf(f, "%i ", members[m] + 1);
    std::fprintf(f, ";\n");
  }
  if (*asymmetric) {
    std::fprintf(f, "\nconstraints outout [ MONOPHYLY ] =\n");
    std::fprintf(f, "(%i (", outgroup + 1);
    for (int t = 0; t < ntax; ++t)
      if (t != outgroup) std::fprintf(f, "%i ", t + 1);
    std::fprintf(f, "))\n;\n");
  }
}

}  // namespace

void write_newick_tree(FILE* file, const int* tree, int node) {
  Children kids(tree);
  write_clade(file, kids, node, 0, true, terminal_texts(nullptr));
}

void write_newick_trees(FILE* file, int tag_form) {
  const TerminalTexts names = terminal_texts(nullptr);
  if (tag_form) {
    write_clade(file, Children(tag_tree), ntax, tag_form, true, names);
    std::fputs(";\n", file);
    return;
  }
  for (int k = 0; k < ntrees; ++k) {
    write_clade(file, Children(tree_buffer[k]), ntax, 0, true, names);
    std::fputs(";\n", file);
  }
}

namespace {

// Every form of export names the file it wrote.
void report_saved(const char* what, const std::string& name) {
  out_string("Saved ");
  out_string(what);
  out_string(" to file ");
  out_string(name.c_str());
  out_string(" \n");
  out_flush();
}

}  // namespace

void cmd_export() {
  need_data("exporting");
  bool newick = false, trees_only = false, tags_blank = false, tags_colon = false, with_trees = false;
  bool costs = false, dna_letters = data_type == type_dna, tps = false;
  int fasta = 0;
  auto take_option = [&](int c) {
    switch (c) {
      case '=': newick = true; break;
      case '-': trees_only = true; break;
      case '<': tags_blank = trees_only = true; break;
      case '>': tags_colon = trees_only = true; break;
      case '*': with_trees = true; break;
      case '+': costs = true; break;
      case '[': dna_letters = true; break;
      case ']': dna_letters = false; break;
      case '!': ++fasta; break;
      case '|': tps = true; break;
      default: break;  // & @ / ( ) . { } change nothing
    }
  };
  // The options that change nothing include "." and "/", with which a path
  // name may begin (../x.nex, /data/x.nex, .hidden.nex): such a character
  // glued to a word that holds more than option characters begins the name.
  static const char* const option_chars = "&|+@-*/()!=><[].{}";
  bool name_read = false;
  for (;;) {
    int c = input_getc();
    if (c > 0 && c <= ' ') continue;
    if (c == ';') {
      input_ungetc();
      break;
    }
    if (!c || !std::strchr(option_chars, c)) {
      input_ungetc();
      break;
    }
    if (std::strchr("&@/().{}", c) && next_char_continues_word()) {
      input_ungetc();
      read_word();
      if (std::strspn(token, option_chars) < std::strlen(token)) {
        name_read = true;
        break;
      }
      for (const char* p = token; *p; ++p) take_option(*p);
      continue;
    }
    take_option(c);
  }
  if (tps && fasta) err_abort("Cannot save as both Fasta and TPS");
  if (tps && (costs || with_trees || trees_only || newick || dna_letters))
    err_abort("Cannot save in TPS with costs or trees");
  if ((tags_blank || tags_colon) && !tree_tags_present) err_abort("No tree-tags to save!");
  if (fasta && (costs || with_trees || trees_only))
    err_abort("Saving trees as FASTA doesn't allow saving trees/costs");
  if ((trees_only || with_trees) && !fasta && ntrees == 0 && !tree_tags_present && trees_only)
    err_abort("No trees to save to NEXUS file!");
  if (!name_read && (read_word() == 0 || token[0] == 0)) err_abort("Must give name of file");
  const std::string name = forward_slashes(token);
  struct stat info {};
  if (stat(name.c_str(), &info) == 0) {
    char text[400];
    std::snprintf(text, sizeof text, "File \"%s\" already exists.  It will be overwritten.", name.c_str());
    warn_user(text);
  }
  WrittenFile file(name, "w");
  if (!file) err_abort(file.open_failure("Can't open file \"" + name + "\" for writing..."));
  FILE* f = file.get();

  if (tps) {
    tps_writer(file);
    return;
  }
  if (newick) {
    write_newick_trees(f, tags_colon ? 2 : tags_blank ? 1 : 0);
    file.close();
    report_saved(tags_blank || tags_colon ? "tagged tree (Newick format)" : "trees (Newick format)", name);
    return;
  }
  if (fasta) {
    write_fasta_file(f, fasta);
    file.close();
    report_saved("data (FASTA format)", name);
    return;
  }
  std::fputs("#NEXUS\n", f);
  bool asymmetric = false;
  std::vector<std::string> matrix_names;  // as the matrix of this file writes them
  if (!trees_only) {
    int top = 0;
    for (int c = 0; c < nchar; ++c) {
      if (char_records[c].is_continuous) close_and_abort(file, "Cannot export data sets with continuous characters");
      const int s = states_of(c);
      if (s > top) top = s;
    }
    if (top > 32) close_and_abort(file, "Cannot export data sets with more than 32 states");
    if (dna_letters) {
      if (top > 5) close_and_abort(file, "Cannot save data as DNA (too many states!)");
      std::fprintf(f, "begin data;\ndimensions ntax=%i nchar=%i;\nformat missing=? datatype=dna gap=- ;\nmatrix\n", ntax,
                   nchar);
    } else {
      // Every symbol is listed: other programs do not read a range such as
      // "0~9" (they take the "~" for a symbol of its own).
      std::fprintf(f, "begin data;\ndimensions ntax=%i nchar=%i;\nformat missing=? symbols=\"", ntax, nchar);
      for (int s = 0; s < (top > 0 ? top : 1); ++s) std::fputc(s < 10 ? '0' + s : 'A' + s - 10, f);
      std::fputs("\";\nmatrix\n", f);
    }
    matrix_names = unique_matrix_names();
    for (int t = 0; t < ntax; ++t) {
      const std::string& written = matrix_names[static_cast<size_t>(t)];
      std::fputs(written.c_str(), f);
      std::fputc(' ', f);
      for (size_t k = written.size(); k < 16; ++k) std::fputc(' ', f);
      for (int c = 0; c < nchar; ++c) write_cell(f, get_cell(t, c), dna_letters);
      std::fputc('\n', f);
    }
    std::fputs(";\nend;\n", f);
    if (dna_letters) std::fputs("pset gapmode=newstate;\n", f);
    auto listing = [&](const char* head, auto selected) {
      bool any = false;
      for (int k = 0; k < (head[1] == 'd' ? ntax : nchar); ++k)
        if (selected(k)) {
          if (!any) std::fputs(head, f);
          any = true;
          std::fprintf(f, "%i ", k + 1);
        }
      if (any) std::fputs(";\n", f);
    };
    listing("\ndelete ", [](int t) { return !taxon_active[t]; });
    listing("\nexclude ", [](int c) { return !char_records[c].active; });
    listing("\nctype ord: ", [](int c) { return char_records[c].additive && !char_records[c].sankoff; });
    bool any = false;
    for (int c = 0; c < nchar; ++c) {
      if (char_records[c].weight == 1) continue;
      std::fprintf(f, "%s%u: %i ", any ? ", " : "\nweights ", char_records[c].weight, c + 1);
      any = true;
    }
    if (any) std::fputs(";\n", f);
    if (costs) write_user_types(f, &asymmetric);
  }
  const bool trees_wanted = with_trees || trees_only;
  const bool trees_written = trees_wanted && (ntrees > 0 || tree_tags_present);
  if (trees_written) {
    const char mark = costs && asymmetric ? 'R' : 'U';
    const TerminalTexts names = terminal_texts(trees_only ? nullptr : &matrix_names);
    // "begin trees;" and "end;" with nothing before the ";": ape's NEXUS
    // reader finds the block by these words alone.
    std::fputs("\nbegin trees;\n", f);
    if (tree_tags_present && tag_tree) {
      std::fprintf(f, "tree tagged_tree = [&%c] \n", mark);
      write_clade(f, Children(tag_tree), ntax, tags_colon ? 2 : 1, true, names);
      std::fputs(";\n", f);
    }
    if (!tags_blank && !tags_colon)
      for (int k = 0; k < ntrees; ++k) {
        std::fprintf(f, "tree qor_%i = [&%c] \n", k + 1, mark);
        write_clade(f, Children(tree_buffer[k]), ntax, 0, true, names);
        std::fputs(";\n", f);
      }
    std::fputs("\nend;", f);
  }
  // Text appended after "+": ".," stands for ";".
  int c = peek_nonblank();
  if (c == '+') {
    input_getc();
    std::fputc('\n', f);
    int previous = 0;
    for (;;) {
      c = input_getc();
      if (c == 0 || input_at_eof()) break;
      if (previous == '.' && c == ',') {
        std::fputc(';', f);
        previous = 0;
        continue;
      }
      if (previous == '.') std::fputc('.', f);
      if (c == '.') {
        previous = c;
        continue;
      }
      std::fputc(c, f);
      previous = c;
      if (c == ';') {
        input_ungetc();
        break;
      }
    }
  }
  file.close();
  out_string("Saved ");
  if (!trees_only) out_string("data ");
  if (!trees_only && trees_written) out_string("and ");
  if (trees_written) out_string("trees ");
  out_string("(Nexus format) to file ");
  out_string(name.c_str());
  out_string(" \n");
  out_flush();
}
