#include "data/taxon_renaming.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/timers.h"

namespace {

// The new name: the characters up to a blank or the ";" (left for the
// command loop). Names fill rows of name_length bytes with their end, so a
// name of name_length characters or more does not fit.
std::string read_new_name() {
  std::string name;
  int c = next_nonblank();
  while (c > ' ' && c != ';') {
    if (static_cast<int>(name.size()) >= name_length) break;
    name.push_back(static_cast<char>(c));
    c = input_getc();
  }
  if (static_cast<int>(name.size()) >= name_length) err_abort("New name too long");
  input_ungetc();
  return name;
}

// A name as the other taxa could be told from it: name lookups ignore case.
bool same_name(const char* a, const char* b) { return compare_nocase(a, b) == 0; }

void set_name(int t, const char* name) { std::snprintf(taxon_names[t], static_cast<size_t>(name_length), "%s", name); }

// 12 characters: an upper-case letter, then letters and digits; drawn again
// while another taxon bears it.
void give_random_name(int t) {
  char name[13];
  for (;;) {
    name[0] = static_cast<char>('A' + next_random() % 26);
    for (int i = 1; i < 12; ++i) {
      const int r = next_random() % 36;
      name[i] = static_cast<char>(r < 26 ? 'a' + r : '0' + r - 26);
    }
    name[12] = 0;
    bool taken = false;
    for (int other = 0; other < ntax && !taken; ++other) taken = other != t && same_name(taxon_names[other], name);
    if (!taken) break;
  }
  const std::string old_name = taxon_names[t];
  set_name(t, name);
  if (report_on) out_words("taxn /", old_name.c_str(), name, ";");
}

}  // namespace

void rename_taxa() {
  next_nonblank();  // the "/"
  need_data("renaming taxa");
  if (warn_dialogs) warn_user("Taxa will be renamed");
  int mode = peek_nonblank();
  std::string new_name;
  if (mode == '*' || mode == '-' || mode == '<' || mode == '>') {
    next_nonblank();
    if (mode == '-') warn_printf("Selected taxon names will be made a blank space");
  } else {
    mode = 0;
    new_name = read_new_name();
  }
  std::vector<signed char> chosen(static_cast<size_t>(ntax));
  if (parse_list(chosen.data(), ntax, "taxon", taxon_names) == 0) return;
  std::vector<int> taxa;
  for (int t = 0; t < ntax; ++t)
    if (chosen[static_cast<size_t>(t)] > 0) taxa.push_back(t);
  if (taxa.empty()) return;

  switch (mode) {
    case 0: {
      // Two taxa of one name cannot be told apart by later lookups: a taxon
      // outside the list that has the name already keeps it alone.
      for (int t = 0; t < ntax; ++t)
        if (chosen[static_cast<size_t>(t)] <= 0 && same_name(taxon_names[t], new_name.c_str()))
          err_printf("Name %s is already in use (taxon %i)", taxon_names[t], t);
      if (taxa.size() > 1) warn_user("You will rename", int_text(static_cast<long long>(taxa.size())), "taxa as", new_name);
      for (int t : taxa) set_name(t, new_name.c_str());
      break;
    }
    case '*':
      seed_random();
      for (int t : taxa) give_random_name(t);
      break;
    case '-':
      for (int t : taxa) set_name(t, " ");
      break;
    default:
      for (int t : taxa)
        for (char* p = taxon_names[t]; *p; ++p)
          *p = static_cast<char>(mode == '<' ? std::tolower(static_cast<unsigned char>(*p))
                                              : std::toupper(static_cast<unsigned char>(*p)));
      break;
  }
}
