#include "data/merge_files.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "data/char_names.h"
#include "data/char_settings.h"
#include "data/alphabets.h"
#include "data/blocks.h"
#include "data/cost_hooks.h"
#include "data/dataset.h"
#include "data/fuse_named_chars.h"
#include "data/input_file_passes.h"
#include "data/kept_data_set.h"
#include "data/matrix_reader.h"
#include "data/matrix_writer.h"
#include "data/resampling_marks.h"
#include "data/tps_import.h"
#include "interp/bits_strings.h"
#include "interp/command_hooks.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/settings.h"
#include "interp/written_files.h"

namespace {

// "[" number name end: a block name of a cnames text.
std::string block_name_entry(int number, const std::string& name, const char* end) {
  std::string entry = "[";
  entry += std::to_string(number);
  entry += ' ';
  entry += name;
  entry += end;
  return entry;
}

// The matrix of the loaded data set as blocks with their headers, without
// header lines and without the closing ";".
std::string matrix_blocks(const char* block_name) {
  static const char options[] = ";";
  push_text_level("", options, sizeof options - 1);
  enter_text_level();
  const int depth = input_depth();
  std::string text = captured_output([&] { write_matrix('$', block_name); });
  if (input_depth() == depth) pop_input_file();
  // The writer ends a matrix in blocks with ";": here more blocks follow.
  const size_t end = text.rfind(";");
  if (end != std::string::npos && text.find_first_not_of(" \n", end + 1) == std::string::npos) text.erase(end);
  return text;
}

struct MergePlan {
  std::vector<std::string> inputs;
  long long total_chars = 0, total_taxa = 0;
  int states = 8;
  bool ccode = false, costs = false, ancstates = false, cnames = false, blocks = false;
};

// The output name's list of inputs: names up to a blank or ";" ("^" a blank);
// "=" and a word set the folder put in front of the names after it.
std::vector<std::string> read_input_list() {
  std::vector<std::string> names;
  std::string folder;
  auto read_piece = [](int c) {
    std::string piece;
    while (c > ' ' && c != ';') {
      piece.push_back(c == '^' ? ' ' : static_cast<char>(c));
      if (piece.size() > static_cast<size_t>(path_max_length)) err_abort("Name too long");
      c = input_getc();
    }
    input_ungetc();
    return piece;
  };
  for (;;) {
    int c = next_nonblank();
    if (c == ';' || c <= 0) {
      input_ungetc();
      break;
    }
    if (c == '=') {
      folder = read_piece(next_nonblank());
      if (!folder.empty()) folder += '/';
      continue;
    }
    names.push_back(folder + read_piece(c));
    if (names.back().size() > static_cast<size_t>(path_max_length)) err_abort("Name too long");
  }
  return names;
}

// The first reading: every file must hold one matrix; totals and the kinds
// of settings found.
void check_inputs(MergePlan& plan) {
  QuietOutput quiet;
  build_symbol_table();
  for (const std::string& name : plan.inputs) {
    bool data = false;
    read_input_file(name, "Checking data...", [&](FileWord word) {
      switch (word) {
        case w_xread:
          if (data) err_abort("Only one data set per file allowed");
          data = true;
          cmd_xread();
          if (!data_loaded()) break;
          for (int c = 0; c < nchar; ++c) {
            const CharRecord& r = char_records[c];
            // Continuous and protein cells are read into 4-byte cells only.
            if (r.nstates >= 16 || r.is_continuous || r.char_type == type_protein) plan.states = 32;
            else if (r.nstates >= 8 && plan.states < 16) plan.states = 16;
          }
          plan.total_chars += nchar;
          plan.total_taxa += ntax;
          break;
        case w_blocks: cmd_blocks(); break;
        case w_ccode: plan.ccode = true; break;
        case w_costs: plan.costs = true; break;
        case w_ancstates: plan.ancstates = true; break;
        case w_cnames:
          cmd_cnames();
          plan.cnames = true;
          break;
        default: break;
      }
    });
    if (data_loaded() && block_count != 0) plan.blocks = true;
    if (!data) err_abort(name, "contains no data!");
  }
  if (plan.total_taxa == 0) err_abort("No file contains any data");
}

// The sections of the combined file, filled file by file.
struct MergedText {
  std::string matrix, ccode, blocks, block_names, char_names, costs, ancstates;
  std::vector<std::string> taxon_rows;  // every file's taxa, each file from its last
  int combined = 0;                     // characters of the files before
  int block_number = 1;                 // next block of the combined matrix (block names)
};

void add_file_settings(const MergePlan& plan, const std::string& name, MergedText& out) {
  char item[64];
  const int base = out.combined;
  if (plan.ccode)
    for (int c = 0; c < nchar; ++c) {
      const CharRecord& r = char_records[c];
      std::snprintf(item, sizeof item, "%c%c/%-2u %-4i ", r.sankoff ? '(' : r.additive ? '+' : '-', r.active ? '[' : ']',
                    r.weight, base + c);
      out.ccode += item;
      if ((base + c + 1) % 5 == 0) out.ccode += " \n";
    }
  if (plan.blocks && plan.cnames) {
    if (block_count == 0) {
      out.blocks += std::to_string(base) + " ";
      out.block_names += block_name_entry(out.block_number++, blanks_as_carets(name), ";\n");
    } else {
      int counter = 0;
      for (int c = 0; c < nchar; ++c)
        if (char_records[c].block_number != counter) {
          out.blocks += std::to_string(base + c) + " ";
          ++counter;
        }
      for (int b = 1; b <= block_count; ++b) {
        std::string block = block_names && block_names[b] ? blanks_as_carets(block_names[b]) : "block_" + std::to_string(b);
        block += "_(";
        block += blanks_as_carets(name);
        out.block_names += block_name_entry(out.block_number++, block, ");\n");
      }
    }
  }
  if (plan.cnames && char_names)
    out.char_names += captured_output([&] {
      for (int c = 0; c < nchar; ++c) write_char_names_entry(c, base + c);
    });
  if (plan.costs)
    out.costs += captured_output([&] {
      for (int c = 0; c < nchar; ++c) cost_hooks.write_char_costs(c, base + c);
    });
  if (plan.ancstates)
    for (int c = 0; c < nchar; ++c) {
      std::snprintf(item, sizeof item, "%c%-4i ", char_records[c].outgroup_ancestral ? '+' : '-', base + c);
      out.ancstates += item;
      if ((base + c + 1) % 10 == 0) out.ancstates += "\n";
    }
  out.combined += nchar;
}

// The second reading: each file's matrix, taxon names and settings.
MergedText gather_inputs(const MergePlan& plan) {
  QuietOutput quiet;
  MergedText out;
  for (const std::string& name : plan.inputs) {
    read_input_file(name, "Saving data...", [&](FileWord word) {
      switch (word) {
        case w_xread:
          cmd_xread();
          if (!data_loaded()) break;
          out.matrix += matrix_blocks(plan.cnames ? nullptr : name.c_str());
          for (int t = ntax - 1; t >= 0; --t) out.taxon_rows.push_back(taxon_names[t]);
          break;
        case w_blocks: cmd_blocks(); break;
        case w_ccode: cmd_ccode(); break;
        case w_costs: cost_hooks.cmd_costs(); break;
        case w_ancstates: cost_hooks.cmd_ancstates(); break;
        case w_cnames: cmd_cnames(); break;
        default: break;
      }
    });
    if (data_loaded()) add_file_settings(plan, name, out);
  }
  progress_end();
  return out;
}

// Taxa of one name across files are one taxon of the combined matrix.
int distinct_taxa(std::vector<std::string> rows) {
  int count = static_cast<int>(rows.size());
  for (size_t k = rows.size(); k-- > 1;) {
    if (rows[k].empty()) continue;
    for (size_t j = k; j-- > 0;)
      if (!rows[j].empty() && rows[j] == rows[k]) {
        rows[j].clear();
        --count;
      }
  }
  return count;
}

std::string combined_file(const MergePlan& plan, const MergedText& parts) {
  std::string text = "nstates " + std::to_string(plan.states) + ";\nxread\n'Data from ";
  for (size_t i = 0; i < plan.inputs.size(); ++i) {
    if (i > 0) text += ", ";
    if (i % 10 == 0) text += "\n   ";
    // A quote would end the title.
    std::string name = plan.inputs[i];
    for (char& c : name)
      if (c == '\'') c = '_';
    text += name;
  }
  text += "\nmerged together'\n" + std::to_string(plan.total_chars) + " " +
          std::to_string(distinct_taxa(parts.taxon_rows)) + "\n";
  text += parts.matrix + ";\n";
  if (plan.ccode) text += "ccode\n" + parts.ccode + "; \n";
  if (plan.cnames) {
    if (plan.blocks) {
      text += "blocks \n" + parts.blocks + "; \n";
      text += "cnames\n" + parts.block_names;
    } else {
      text += "cnames\n";
      for (size_t i = 0; i < plan.inputs.size(); ++i)
        text += block_name_entry(static_cast<int>(i) + 1, blanks_as_carets(plan.inputs[i]), " ;\n");
    }
    text += parts.char_names + "; \n";
  }
  if (plan.costs) text += parts.costs + "; \n";
  if (plan.ancstates) text += " ancstates\n" + parts.ancstates + "; \n";
  text += " \nproc/; ";
  return text;
}

}  // namespace

void cmd_dmerge() {
  int c = peek_nonblank();
  if (c == ';') return;
  forbid_data_loss_in_resampling();
  if (c == '*') {
    next_nonblank();
    fuse_named_chars();
    return;
  }
  const bool tps = c == '|';
  if (tps) next_nonblank();
  if (silent_flags & 1) err_abort("Must turn silent off before merging data files");
  if (read_word() == 0) {
    if (data_loaded()) {
      warn_user("Data from", data_title, "will be replaced");
      shell_hooks.warn_unsaved_data("erasing it");
      discard_data();
    }
    return;
  }
  const std::string output_name = token;
  MergePlan plan;
  plan.inputs = read_input_list();

  // What can be checked without reading the inputs is checked while the
  // loaded data set is still there: the output can be made, every input
  // can be opened.
  // Written whole, or the file it replaces stays as it was.
  WrittenFile output(output_name, "wb");
  if (!output) err_abort(output.open_failure("Sorry, error creating file " + output_name));
  if (plan.inputs.empty()) err_abort("No input files specified");
  for (const std::string& name : plan.inputs) {
    FILE* input = std::fopen(name.c_str(), "rb");
    if (!input) err_abort("Can't open", name);
    std::fclose(input);
  }
  // Asked before anything changes: a No leaves the data set, its trees and
  // the output file as they were.
  const bool replaces = data_loaded();
  if (replaces) {
    warn_user("Data from", data_title, "will be replaced");
    shell_hooks.warn_unsaved_data("reading new data set");
  }
  if (tps) {
    // The TPS files are read without the data set: it goes only once they
    // were read whole and the combined file written.
    std::vector<const char*> names;
    for (const std::string& name : plan.inputs) names.push_back(name.c_str());
    import_tps(output_name.c_str(), output, static_cast<int>(names.size()), names.data());
    discard_data();
    // The data set written (it ends with "proc/;") is read as soon as the
    // command ends, as a merge is: the data it replaces are gone already.
    std::snprintf(token, sizeof token, "%s", output_name.c_str());
    open_input_file();
    return;
  }

  // The inputs are read into the data set one after the other. A failure
  // (a file cut short, one that is no data file) leaves none of them
  // loaded, and the data set and trees loaded before come back.
  KeepDataSetOnFailure keep_loaded;
  struct DropInputOnFailure {
    int exceptions = std::uncaught_exceptions();
    ~DropInputOnFailure() {
      if (std::uncaught_exceptions() > exceptions) discard_data();
    }
  } drop_input;
  check_inputs(plan);
  discard_data();
  const MergedText parts = gather_inputs(plan);
  discard_data();
  const std::string text = combined_file(plan, parts);
  std::fwrite(text.data(), 1, text.size(), output.get());
  int error = 0;
  if (!output.finish(&error)) err_abort("Sorry, error writing file", output_name);

  // The combined file is read as soon as the command ends.
  std::snprintf(token, sizeof token, "%s", output_name.c_str());
  open_input_file();
}
