/*
 * Turns TPS text into a command file in two phases: every input is parsed into memory and checked,
 * and only then is the first byte of output written, so a bad input aborts with nothing printed.
 * Parsing moves one position through the text, from an LM line over its coordinates to the ID line
 * and on to the next LM. The number of points must agree across all files, the number of
 * dimensions only within a file. A specimen absent from a file gets no row in that file's block,
 * though it counts among the taxa.
 */
#include "data/tps_import.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/written_files.h"
#include "interp/read_files.h"

const char* file_part_of_path(const char* path) {
  // With both separators present the later one wins: "a/b\c.tps" gives "c.tps". A path that ends
  // in a separator gives an empty text.
  const char* last = nullptr;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') last = p;
  return last ? last + 1 : path;
}

namespace {

struct Config {
  std::string id;
  // Interleaved by point: in 3 dimensions point k starts at index 3k.
  std::vector<float> coords;  // points times dimensions
};

struct TpsFile {
  // 0 until the first LM line of the file sets it.
  int dims = 0;
  std::vector<Config> configs;
};

// Only the text is upper-cased, so word must be given in capitals. It matches as a prefix, which
// lets "LM" accept "lm3=".
bool starts_word(const std::string& text, size_t at, const char* word) {
  for (size_t k = 0; word[k]; ++k)
    if (at + k >= text.size() || std::toupper(static_cast<unsigned char>(text[at + k])) != word[k]) return false;
  return true;
}

// Start of the next line that begins (after blanks) with word, from pos; or
// npos. *after is set to the position after the word.
size_t find_line_word(const std::string& text, size_t pos, const char* word, size_t* after) {
  // pos may lie in the middle of a line, as it does right after the last coordinate; the rest of
  // that line is then not taken for a line start.
  bool line_start = pos == 0 || text[pos - 1] == '\n';
  for (size_t i = pos; i < text.size(); ++i) {
    if (line_start) {
      size_t j = i;
      while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
      if (starts_word(text, j, word)) {
        *after = j + std::strlen(word);
        return i;
      }
    }
    line_start = text[i] == '\n';
  }
  return std::string::npos;
}

size_t skip_blanks(const std::string& text, size_t p) {
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
  return p;
}

[[noreturn]] void cannot_parse(const char* name, const char* detail = nullptr) {
  if (detail) {
    std::string text = std::string("Sorry, cannot parse file") + detail;
    err_abort(text.c_str());
  }
  err_abort("Sorry, cannot parse file", name);
}

// A text from a data file refused when it would end the command text it goes
// into early (a ";" or a quote).
void check_command_safe(const std::string& text, const char* file) {
  if (text.find_first_of(";'\"") != std::string::npos)
    err_abort("Sorry, the text", text.c_str(), "of file", file, "holds \";\" or a quote");
}

// Far beyond any set of configurations a matrix holds; a device or a file
// that never ends stops here.
constexpr size_t tps_file_max = size_t{64} << 20;

// A negative *npoints means no count is known yet: the first LM line read sets it, and every later
// one, in this file or the next, must equal it.
TpsFile read_tps(const char* name, int* npoints) {
  FILE* f = std::fopen(name, "rb");
  if (!f) err_abort("Sorry, can't open file", name);
  std::string text;
  const WholeFileRead read = read_whole_file(f, tps_file_max, &text);
  // Closed before the result is looked at, because the aborts below do not come back here.
  std::fclose(f);
  if (read == WholeFileRead::too_large) err_abort("Sorry, file", name, "is too large to import (over 64 Mbytes)");
  if (read == WholeFileRead::failed) err_abort("Sorry, can't read file", name);
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);  // a UTF-8 byte-order mark
  TpsFile file;
  size_t pos = 0;
  for (;;) {
    size_t after = 0;
    if (find_line_word(text, pos, "LM", &after) == std::string::npos) break;
    size_t p = skip_blanks(text, after);
    int dims = 2;
    if (p < text.size() && text[p] == '=') {
      ++p;
    } else if (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p]))) {
      // A single digit is taken: "LM=12" means 12 points in 2 dimensions, "LM3=12" the same in 3,
      // while "LM12=5" fails at the "2", where "=" is expected.
      dims = text[p] - '0';
      p = skip_blanks(text, p + 1);
      if (p >= text.size() || text[p] != '=') cannot_parse(name);
      if (dims < 2 || dims > 3) cannot_parse(name, ": dimensions must be either 2-3");
      ++p;
    } else {
      cannot_parse(name);
    }
    const char* start = text.c_str() + p;
    char* end = nullptr;
    const long count = std::strtol(start, &end, 10);
    if (end == start || count < 1 || count > 100000) cannot_parse(name);
    if (*npoints < 0) *npoints = static_cast<int>(count);
    if (count != *npoints) cannot_parse(name, ": different numbers of points!");
    if (file.dims == 0) file.dims = dims;
    if (dims != file.dims) cannot_parse(name);
    Config config;
    const char* q = end;
    // strtof skips line ends as well as blanks, so the layout of the numbers is free: 12 points in
    // 2 dimensions are the next 24 numbers, however they are split into lines.
    for (long k = 0; k < count * dims; ++k) {
      char* e = nullptr;
      const float v = std::strtof(q, &e);
      if (e == q) cannot_parse(name);
      config.coords.push_back(v);
      q = e;
    }
    pos = static_cast<size_t>(q - text.c_str());
    size_t id_after = 0;
    // Other lines between the coordinates and the ID line are passed over.
    const size_t id_line = find_line_word(text, pos, "ID", &id_after);
    if (id_line == std::string::npos) cannot_parse(name);
    p = skip_blanks(text, id_after);
    if (p >= text.size() || text[p] != '=') cannot_parse(name);
    size_t line_end = text.find('\n', p);
    if (line_end == std::string::npos) line_end = text.size();
    std::string id = text.substr(p + 1, line_end - p - 1);
    while (!id.empty() && static_cast<unsigned char>(id.back()) <= ' ') id.pop_back();
    size_t lead = 0;
    while (lead < id.size() && (id[lead] == ' ' || id[lead] == '\t')) ++lead;
    id.erase(0, lead);
    // One byte of the name_length is left for the terminating zero. The cut can leave a blank at
    // the end, hence the second trimming.
    if (static_cast<int>(id.size()) >= name_length) id.resize(static_cast<size_t>(name_length - 1));
    while (!id.empty() && id.back() == ' ') id.pop_back();
    // A blank inside would split the name when the matrix is read: "Homo sapiens" becomes
    // "Homo_sapiens". Index 0 cannot be a blank after the trimming above.
    for (size_t k = 1; k < id.size(); ++k)
      if (id[k] == ' ' || id[k] == '\t') id[k] = '_';
    if (id.empty()) cannot_parse(name);
    check_command_safe(id, name);
    config.id = id;
    file.configs.push_back(std::move(config));
    // The next search starts at the newline that ends the ID line, so the line after it is seen as
    // a line start.
    pos = line_end;
  }
  return file;
}

}  // namespace

void import_tps(const char* output_name, WrittenFile& out_file, int count, const char* const* names) {
  std::vector<TpsFile> files;
  std::vector<std::string> taxa;
  taxa.reserve(50);
  int npoints = -1;
  for (int i = 0; i < count; ++i) {
    files.push_back(read_tps(names[i], &npoints));
    for (const Config& config : files.back().configs) {
      bool known = false;
      // Identifiers are compared exactly, case included, and taxa keep the order of first
      // appearance.
      for (const std::string& t : taxa) known = known || t == config.id;
      if (!known) taxa.push_back(config.id);
    }
  }
  if (taxa.empty()) err_abort("Sorry, input files don't seem to be in TPS format");
  // The file names become character names: blanks written as "^".
  std::vector<std::string> char_labels;
  for (int i = 0; i < count; ++i) {
    std::string label = file_part_of_path(names[i]);
    check_command_safe(label, names[i]);
    for (char& ch : label)
      if (ch == ' ' || ch == '\t') ch = '^';
    char_labels.push_back(label);
  }
  FILE* out = out_file.get();
  // The character count is the number of files, and the taxon count the number of distinct
  // identifiers.
  std::fprintf(out, "xread\n'Landmark data, imported from TPS to QOR'\n%i %i\n", count, static_cast<int>(taxa.size()));
  for (const TpsFile& file : files) {
    std::fprintf(out, "\n&[ landmark %id ]\n", file.dims);
    for (const Config& config : file.configs) {
      std::fprintf(out, "%s ", config.id.c_str());
      for (size_t k = 0; k + static_cast<size_t>(file.dims) <= config.coords.size(); k += static_cast<size_t>(file.dims)) {
        // A point whose first two coordinates are both 9999 is written as missing; a third is not
        // looked at. In 2 dimensions, 1.5 2 9999 9999 gives "1.500000,2.000000 ?".
        if (config.coords[k] == 9999.0f && config.coords[k + 1] == 9999.0f) {
          std::fputs("? ", out);
          continue;
        }
        std::fprintf(out, "%f", static_cast<double>(config.coords[k]));
        for (int d = 1; d < file.dims; ++d) std::fprintf(out, ",%f", static_cast<double>(config.coords[k + static_cast<size_t>(d)]));
        std::fputc(' ', out);
      }
      std::fputc('\n', out);
    }
  }
  std::fputs("\n;\ncnames \n", out);
  // Character i is file i, the same order in which the blocks were written above.
  for (int i = 0; i < count; ++i) std::fprintf(out, "{%i %s;\n", i, char_labels[static_cast<size_t>(i)].c_str());
  std::fputs("\n;\nproc/;\n", out);
  // Closing comes before the report, so that "Saved" is not printed if the close aborts.
  out_file.close();
  out_printf("Saved to %s data set with %i configs. and %i taxa...", output_name, count, static_cast<int>(taxa.size()));
  out_string(" \n");
  out_flush();
}
