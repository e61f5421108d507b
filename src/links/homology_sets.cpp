/*
 * Reads the definition of a set of ambiguous homology from the input stream into a free slot of
 * `homology_sets`, and answers simple queries about the sets held there. `read_homology_sets`
 * looks at one symbol at a time and hands each construct to `HomologySetReader`, which fills the
 * slot part by part. `check_homology_set` judges the whole only at the closing ";". After that the
 * characters are entered in `char_homology_set` and the slot's state goes from 2 to 1, so an error
 * on the way leaves that table as it was. A slot is free while its state is 0, which is also how a
 * set is discarded.
 */
#include "links/homology_sets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/readers.h"
#include "links/links_parser.h"

namespace {

// A name up to a blank or one of the terminators, at most `limit`
// characters kept (the rest is skipped).
std::string read_bounded_name(const char* terminators, size_t limit, int& terminator) {
  // The terminator is consumed and handed back, so each caller decides whether it is the right
  // one. A blank also ends the name: "{wing }" gives "wing" and "}", while "{left wing}" gives
  // "left" and "w", which the caller refuses. At the end of the input the negative code comes back
  // as terminator and fails the same test.
  std::string name;
  int c = next_nonblank();
  while (c > ' ' && !std::strchr(terminators, c)) {
    if (name.size() < limit) name += static_cast<char>(c);
    c = input_getc();
  }
  // Blanks may stand before the terminator.
  if (c <= ' ' && c >= 0) c = next_nonblank();
  terminator = c;
  return name;
}

// The typed name may be a shortened part name in either case, and the first match in part order
// wins: with parts "Arm1" and "Arm2", "arm" gives part 0. The result is -1 when nothing matches.
int find_reference_part(const HomologySet& set, const std::string& name) {
  for (int p = 0; p < set.nparts[0]; ++p)
    if (prefix_match_nocase(name.c_str(), set.part_names[0][static_cast<size_t>(p)].c_str()) == 0) return p;
  return -1;
}

// A leading digit is taken as a part number, so a part whose name begins with a digit can be
// reached here only by its number. What comes back is used directly as an index and as a bit
// position, hence both the range check and the refusal of unknown names.
int read_reference_part(const HomologySet& set, const char* unknown_format) {
  if (is_digit(peek_nonblank())) {
    const long long p = read_int();
    if (p >= set.nparts[0]) err_printf("Only %i parts (0-%i) in reference part-type", set.nparts[0], set.nparts[0] - 1);
    return static_cast<int>(p);
  }
  int terminator = 0;
  const std::string name = read_bounded_name("]:/=;!", 31, terminator);
  // The terminator goes back to the input because the callers' loops look for it themselves: "]"
  // and ":" in a cost list, "/", "=" or ";" after a list of non-homologs.
  input_ungetc();
  // No name at all (a terminator next) names no part: it would match the
  // first one as an empty prefix, and a list of them would never end.
  const int p = name.empty() ? -1 : find_reference_part(set, name);
  if (p < 0) err_printf(unknown_format, name.c_str());
  return p;
}

// Discards the set under definition when the statement fails.
struct DefinitionGuard {
  int index;
  // Set as the last step of a complete definition. Until then, leaving the scope through an error
  // frees the slot in the destructor.
  bool done = false;
  ~DefinitionGuard() {
    if (!done) discard_homology_set(index);
  }
};

}  // namespace

// The slot keeps its old contents, and its position too, so the indices of the other sets in
// `char_homology_set` stay valid. The next definition that takes the slot overwrites it whole.
void discard_homology_set(int s) {
  HomologySet& set = homology_sets[static_cast<size_t>(s)];
  set.state = 0;
  for (auto& entry : char_homology_set)
    if (entry == s) entry = -1;
}

int any_homology_sets() {
  if (!allow_homology_sets) return 0;
  for (int c = 0; c < nchar; ++c)
    if (homology_set_of(c) >= 0) return 1;
  return 0;
}

// Counts every slot that is not free, including one still being defined (state 2).
int count_align_sets() {
  int n = 0;
  for (const auto& set : homology_sets)
    if (set.state != 0) ++n;
  return n;
}

namespace {

// The reading of one set of ambiguous homology: the part-type being read
// (0 the reference parts) and the default names given so far.
struct HomologySetReader {
  // Refers into `homology_sets` itself, so that vector must not be resized while a reader exists.
  HomologySet& set;
  int index;
  int type = 0;
  // Runs on across part-types and advances only for parts without a name of their own: in set
  // number 3, unnamed parts are A3, B3, C3 whichever type they belong to.
  int default_letter = 0;
  bool any_char = false;

  // A new part of part-type t.
  void begin_part(int t) {
    // Part-types are opened in order, one at a time, so a single push is enough. The per-type
    // vectors must grow together, since the same index is used in all of them.
    if (t >= static_cast<int>(set.nparts.size())) {
      if (t >= max_part_types)
        err_printf("Cannot set so many part-types (current max. is %i, change with \"hambaln^N;\")", max_part_types);
      set.nparts.push_back(0);
      set.part_chars.emplace_back();
      set.allowed_refs.emplace_back();
      set.part_names.emplace_back();
      set.arising_costs.emplace_back();
      set.homologizing_costs.emplace_back();
    }
    const size_t ts = static_cast<size_t>(t);
    if (set.nparts[ts] >= max_links)
      err_printf("Cannot define more than %i parts per part-type\n(change to N with \"xlinks=N;\" prior to reading data)", max_links);
    // Tested before the new part is counted: with 3 reference parts, the fourth part of type 1 is
    // refused. Together with the next test this keeps the numbers of parts from rising from one
    // type to the next.
    if (t == 1 && set.nparts[1] >= set.nparts[0])
      err_abort("For characters of uncertain homology, there cannot be more parts\nthan for the reference type of parts. Switching definitions\n(e.g. inverting) might fix the problem\n");
    if (t >= 2 && set.nparts[ts] >= set.nparts[ts - 1])
      err_abort("For a part-type of uncertain homology, there cannot be more parts\nthan for the preceding part-type. Switching definitions (e.g. \ninverting) might fix the problem\n");
    ++set.nparts[ts];
    // -1 has all bits set, so the part may match every reference part until "!" removes some. Bits
    // beyond the last reference part are set as well, and loops over the mask must stop at
    // `nparts[0]`. For the arising cost, -1 means none was given.
    set.allowed_refs[ts].push_back(-1);
    set.part_names[ts].emplace_back();
    set.arising_costs[ts].push_back(-1);
    set.homologizing_costs[ts].emplace_back();
  }
  // The characters of the current part so far.
  int part_size_of_current() const {
    // A type's characters lie in one flat list, and the parts before the current one are known to
    // be full because `end_part` checked them. With parts of 3, the third part and 8 characters
    // listed, 8 - 2 * 3 = 2 belong to it. In the first part the product is 0, so `part_size` need
    // not be known yet.
    const size_t ts = static_cast<size_t>(type);
    return static_cast<int>(set.part_chars[ts].size()) - (set.nparts[ts] - 1) * set.part_size;
  }
  // Every part has the size of the first.
  void end_part() const {
    const size_t ts = static_cast<size_t>(type);
    const int part = set.nparts[ts] - 1;
    if (part_size_of_current() != set.part_size)
      err_printf("Error reading list of characters in group \"%s\" (i.e. group nr. %i).\nAll groups of homology must have the same number of characters.\nIf some characters have no equivalence, then define a column\n(e.g. all-0, or all inapplicable) for the characters in question...",
                 set.part_names[ts][static_cast<size_t>(part)].c_str(), part);
  }
  // The current part's name: "{name}", or a letter and the set's number.
  void name_part() {
    const size_t ts = static_cast<size_t>(type);
    std::string& name = set.part_names[ts].back();
    if (peek_nonblank() == '{') {
      input_getc();
      int terminator = 0;
      name = read_bounded_name("}:", 31, terminator);
      if (terminator != '}') err_printf("Expected closing braces (%c) at this point", '}');
      return;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%c%i", 'A' + default_letter, homology_set_counter);
    ++default_letter;
    name = text;
  }
  // After "[": the cost of a reference part arising, or the costs of
  // homologizing the current part with reference parts.
  void read_part_costs() {
    const size_t ts = static_cast<size_t>(type);
    if (!is_digit(peek_nonblank()))
      err_abort(type == 0 ? "Costs for transition from inapplicable to a reference part\nmust be indicated as \"[ C ]\" for each part"
                          : "The \"[\" symbol in characters of non-reference parts must be followed\nby list of costs:P (where P=reference part), for each part with cost\ndifferent from 1.\n");
    if (type == 0) {
      set.arising_costs[0].back() = static_cast<int>(read_int());
      if (next_nonblank() != ']')
        err_abort("Costs for transition from inapplicable to a reference part\nmust be indicated as \"[ C ]\" for each part");
      return;
    }
    auto& costs = set.homologizing_costs[ts].back();
    // By now the reference part-type is complete, so its number of parts is final. Entries left at
    // -1 are costs the user did not give; a second "[" list for the same part starts afresh.
    costs.assign(static_cast<size_t>(set.nparts[0]), -1);
    while (peek_nonblank() != ']') {
      if (!is_digit(peek_nonblank()))
        err_abort("The \"[\" symbol in characters of non-reference parts must be followed\nby list of costs:P (where P=reference part), for each part with cost\ndifferent from 1.\n");
      const int cost = static_cast<int>(read_int());
      if (next_nonblank() != ':')
        err_abort("The \"[\" symbol in characters of non-reference parts must be followed\nby list of costs:P (where P=reference part), for each part with cost\ndifferent from 1.\n");
      const int ref = read_reference_part(set, "No part named \"%s\" among reference parts");
      // A reference part without a cost of its own counts as 1. With arising costs 3, none and 2
      // the lowest is 1, and a homologizing cost of 2 is refused; with 3, 4 and 2 it is accepted.
      int lowest_arising = 1000000;
      for (int p = 0; p < set.nparts[0]; ++p) {
        const int a = set.arising_costs[0][static_cast<size_t>(p)];
        lowest_arising = std::min(lowest_arising, a < 0 ? 1 : a);
      }
      if (cost > lowest_arising)
        err_printf("No cost for transitions between parts (e.g. %i) can be larger\nthan the cost of origination of any part (i.e. %i)", cost, lowest_arising);
      costs[static_cast<size_t>(ref)] = cost;
    }
    input_getc();  // the "]"
  }
  // After "!": the reference parts the current part cannot be homologous to.
  void read_non_homologs() {
    if (type == 0) err_abort("List of non-homologs can be given for groups of characters beyond the first");
    if (part_size_of_current() <= 0) err_abort("Did not expect \"!\" at this point (define some groups first)");
    // Each reference part is one bit. With three of them, "!1" leaves bits 0 and 2, which is still
    // ambiguous; "!0 1" leaves bit 2 alone and is refused by the count below.
    int& allowed = set.allowed_refs[static_cast<size_t>(type)].back();
    // The closing symbol is only peeked at, so the main loop still finds it and ends the part
    // there.
    while (peek_nonblank() != '/' && peek_nonblank() != '=' && peek_nonblank() != ';') {
      const int ref = read_reference_part(set, "Name not found among reference parts: %s");
      allowed &= ~(1 << ref);
    }
    int left = 0;
    for (int p = 0; p < set.nparts[0]; ++p)
      if (allowed & (1 << p)) ++left;
    if (left < 2) err_abort("The group of characters does not have ambiguous homology!");
  }
  // A character of the current part; none may be in two parts or sets.
  void add_character() {
  const int ch = read_link_character();
  // Characters of the set being read are entered in `char_homology_set` only at the end, so
  // repeats within it are found by searching its own lists.
  const int owner = defined_homology_set_of(ch);
  bool repeated = owner >= 0 && owner != index;
  for (const auto& chars : set.part_chars)
    for (int x : chars)
      if (x == ch) repeated = true;
  if (repeated) {
    std::string part_name = "?";
    const HomologySet& other = homology_sets[static_cast<size_t>(owner >= 0 ? owner : index)];
    for (size_t t = 0; t < other.part_chars.size(); ++t)
      for (size_t i = 0; i < other.part_chars[t].size(); ++i) {
        if (other.part_chars[t][i] != ch || other.part_names[t].empty()) continue;
        // The part being read may already hold more than part_size
        // characters (its size is checked when it ends): it is the last.
        size_t part = other.part_size > 0 ? i / static_cast<size_t>(other.part_size) : other.part_names[t].size() - 1;
        part = std::min(part, other.part_names[t].size() - 1);
        part_name = other.part_names[t][part];
      }
    std::string who = std::to_string(ch);
    if (char_names && char_names[ch]) who = std::string(char_names[ch]) + " (" + who + ")";
    err_abort(("Error reading list of characters: cannot repeat any characters!\nCharacter " + who +
               " is already part of a group (\"" + part_name + "\")").c_str());
  }
  set.part_chars[static_cast<size_t>(type)].push_back(ch);
  any_char = true;
  }
};

// A complete set must have ambiguity left: different numbers of parts
// where it is not invertible, and a possible homolog for every
// reference part.
void check_homology_set(const HomologySet& set) {
  // The two low bits are clear after a single ">", the non-invertible case. Equal numbers of parts
  // are then refused for any later type, not just the first.
  if (!(set.flags & 3))
    for (int t = 1; t < set.ntypes; ++t)
      if (set.nparts[static_cast<size_t>(t)] == set.nparts[0])
        err_abort("Non-invertible groups of dubious homology with the same number of parts\n in different part-types have no ambiguity in homology!");
  // Every reference part needs a possible homolog in some later part-type.
  for (int p = 0; p < set.nparts[0]; ++p) {
    // This fails when every later part excludes p with "!", and also when there is no later
    // part-type at all, so a definition without "=" cannot pass.
    bool has_homolog = false;
    for (int t = 1; t < set.ntypes; ++t)
      for (int allowed : set.allowed_refs[static_cast<size_t>(t)])
        if (allowed & (1 << p)) has_homolog = true;
    if (!has_homolog) {
      const int ch = set.part_chars[0][static_cast<size_t>(p * set.part_size)];
      const std::string name = char_names && char_names[ch] ? std::string("(") + char_names[ch] + ")" : "(unnamed)";
      err_printf("In group %s (group %i of level 0), char. %i %s\ndoes not have any possible homologs. Please\nre-define ambiguities so that every base character\n(i.e. in level 0) has some possible homolog.",
                 set.part_names[0][static_cast<size_t>(p)].c_str(), p, ch, name.c_str());
    }
  }
}

}  // namespace

void read_homology_sets() {
  check_link_names(0);
  // Room for one set per three characters, the least that two reference parts and one later part
  // can take: 10 characters allow 3 sets. The resize has to come before the reference to the slot
  // is taken below.
  const size_t capacity = static_cast<size_t>(nchar / 3);
  if (homology_sets.size() < capacity) homology_sets.resize(capacity);
  int index = -1;
  for (size_t i = 0; i < homology_sets.size() && index < 0; ++i)
    if (homology_sets[i].state == 0) index = static_cast<int>(i);
  if (index < 0)
    err_printf("Cannot define more than %i groups of ambiguous homologies.\nTo define a new group, undefine (some of) the existing ones...",
               static_cast<int>(capacity));
  HomologySet& set = homology_sets[static_cast<size_t>(index)];
  // Clears whatever a discarded set left in the slot.
  set = HomologySet{};
  set.state = 2;  // in use only once the definition is complete
  DefinitionGuard guard{index};
  char default_name[32];
  // The number is shared with the default part names and advances only on success, so a failed
  // definition does not use it up.
  std::snprintf(default_name, sizeof default_name, "ALSET%u", static_cast<unsigned>(homology_set_counter));
  set.name = default_name;
  HomologySetReader reader{set, index};
  // The first part must exist before the loop, which looks at its name to see whether the options
  // are over.
  reader.begin_part(0);
  bool named = false;
  for (;;) {
    int c = peek_nonblank();
    if (c == '(' || c == '<' || c == '>') {
      input_getc();
      if (reader.any_char || named) {
        if (c == '(')
          err_abort("Names for sets of ambiguous homology must be indicated before \nany parts/characters are listed (i.e. right after initial \"==\")");
        if (c == '<')
          err_abort("The \"<\" symbol can be used to indicate merging losses of\nneighboring parts only before any groups are listed\n(i.e. right after the initial \"==\")");
        err_abort("The \">\" symbol can be used to indicate a non-invertible\nhomology,\nbefore any groups are listed (i.e. right after the initial \"==\")");
      }
      if (c == '(') {
        int terminator = 0;
        set.name = read_bounded_name(")", 63, terminator);
        if (terminator != ')') err_abort("Closing parenthesis expected...");
      } else if (c == '<') {
        set.flags |= 8;
      } else if (peek_nonblank() == '>') {
        // ">>" sets bit 2 and a single ">" clears both low bits. Either way bit 8 survives, so "<"
        // may stand before or after them.
        input_getc();
        set.flags = static_cast<unsigned char>((set.flags & 8) | 2);
      } else {
        set.flags &= static_cast<unsigned char>(~3u);
      }
      continue;
    }
    // The first symbol that is not an option names the first part. Unless it is "{", nothing is
    // consumed and the same symbol is read again on the next round; from here on options are
    // refused.
    if (!reader.any_char && set.part_names[0].back().empty()) {
      reader.name_part();
      named = true;
      continue;
    }
    if (c == '/' || c == '{' || c == '=' || c == ';') {
      // "{" stays in the input because it both ends the current part and opens the next one's
      // name, which `name_part` reads.
      if (c != '{') input_getc();
      // The size of every part is fixed when the second reference part
      // begins: a reference part-type of one part has no size.
      if (reader.type == 0 && set.nparts[0] == 1 && (c == '/' || c == '{'))
        set.part_size = static_cast<int>(set.part_chars[0].size());
      reader.end_part();
      // Leaves after `end_part`, so the last part's size is checked too.
      if (c == ';') break;
      if (c == '=') ++reader.type;
      reader.begin_part(reader.type);
      reader.name_part();
      continue;
    }
    if (c == '[') {
      input_getc();
      reader.read_part_costs();
      continue;
    }
    if (c == '!') {
      input_getc();
      reader.read_non_homologs();
      continue;
    }
    reader.add_character();
  }
  // Parts without characters ("xlinks ==;") leave nothing to homologize.
  if (!reader.any_char) err_abort("The group of characters does not have ambiguous homology!");
  // `check_homology_set` loops over `ntypes`, so this has to be set first.
  set.ntypes = static_cast<int>(set.nparts.size());
  check_homology_set(set);
  for (const auto& chars : set.part_chars)
    for (int x : chars) char_homology_set[static_cast<size_t>(x)] = index;
  set.state = 1;
  guard.done = true;
  ++homology_set_counter;
}

void read_all_inapplicable_sets() {
  if (!allow_homology_sets)
    err_abort("Ambiguous homologies have not been allowed,\nenable with \"xlinks=32+;\" prior to reading data");
  while (peek_nonblank() != ';') {
    const int s = read_homology_set_name("=*", true);
    // Set as each name is read: if a later name stops the statement, the sets before it keep the
    // mark.
    homology_sets[static_cast<size_t>(s)].all_inapplicable = 1;
  }
  input_getc();
}

// Changes nothing: it stops with an error when a set that is not realized has both active and
// inactive characters.
void attach_active_homology_sets() {
  for (size_t s = 0; s < homology_sets.size(); ++s) {
    const HomologySet& set = homology_sets[s];
    // A realized set leaves its later parts inactive but their markers.
    if (set.state == 0 || set.realized) continue;
    int active = 0, inactive = 0;
    for (const auto& chars : set.part_chars)
      for (int x : chars) (char_records[x].active ? active : inactive) += 1;
    if (active && inactive)
      err_abort("Characters in a set of ambiguous homology must be\nall active or all inactive --cannot mix!");
  }
}

// Gives -1 for no match. Unlike `read_reference_part` it does not turn away an empty name, which
// matches the first part.
int reference_part_named(const HomologySet& set, const std::string& name) { return find_reference_part(set, name); }
