#include "data/tree_files.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "data/auto_save.h"
#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "data/tree_reader.h"
#include "data/tree_tag_store.h"
#include "interp/command_hooks.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/nested_texts.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "interp/written_files.h"
#include "data/tree_buffer.h"

namespace {



void put_u16(std::string& out, unsigned v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

unsigned get_u16(const unsigned char* p) { return static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8); }

// The open tree file (tree_file is its stream). A file that replaces
// another is written beside it and takes its place after the first command
// that saved trees into it whole (or when closed); from then on, as for a
// new file or one appended to, it is written in place.
WrittenFile tree_output;
// A file of the name was there when the tree file was opened.
bool tree_target_existed = false;
// Where the open tree file ends after its last command that wrote whole:
// a failed write cuts the file back there, so that no tree cut short reads
// back as another tree (-1: unknown).
long whole_end = -1;
// The file held trees when it last ended whole: a parenthetical file cut
// back there gets its closing command again.
bool trees_at_whole_end = false;
// An appended parenthetical file: where the appended text begins (written
// over the closing command the file ended in), and that command, put back
// when the append fails before any tree of it is whole (-1 / empty: not
// appended). Written over rather than cut first, a write that fails
// changes only bytes that the closing command can be written back to.
long append_start = -1;
std::string cut_trailer;
// Set while the tree file is the caller's (save_trees_to_file): the caller
// closes it.
bool file_of_caller = false;

void finish_tree_file_at_end();

// A parenthetical tree file ends in the command that closes it ("proc-;", or
// "proc/;" from the window program): trees appended after it would never be
// read, so what is appended is written over that command. Returns where
// the command begins, with the bytes from there to the end in *closing
// (-1 when the file does not end in one).
long closing_command_at(const std::string& path, std::string* closing) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return -1;
  char tail[64];
  long size = -1;
  size_t got = 0;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size > 0) {
    const long start = size > static_cast<long>(sizeof tail) ? size - static_cast<long>(sizeof tail) : 0;
    if (std::fseek(file, start, SEEK_SET) == 0) got = std::fread(tail, 1, static_cast<size_t>(size - start), file);
  }
  std::fclose(file);
  size_t end = got;
  while (end > 0 && static_cast<unsigned char>(tail[end - 1]) <= ' ') --end;
  if (end < 6) return -1;
  const char* word = tail + end - 6;
  if (std::strncmp(word, "proc-;", 6) != 0 && std::strncmp(word, "proc/;", 6) != 0) return -1;
  if (end > 6 && static_cast<unsigned char>(word[-1]) > ' ') return -1;  // part of a longer word
  closing->assign(word, got - (end - 6));
  return size - static_cast<long>(closing->size());
}

// A write to the tree file failed (a full disk, a size limit): the file is
// closed and the failure reported. A file that has not yet replaced the old
// one is dropped, the old one staying as it was; one written in place is cut
// back to its last whole command.
std::string drop_failed_tree_file(int error) {
  const std::string name = tree_file_name;
  tree_file = nullptr;
  trees_saved = 0;
  remove_open_file_finisher(finish_tree_file_at_end);
  const bool in_place = !tree_output.replaces();
  tree_output.discard();
  // A parenthetical file ends in its closing command again, so that what
  // it held reads back: the trees of an append that did not get one whole
  // go, with the header written for them.
  std::string closing;
  long cut_at = whole_end;
  bool written_back = false;  // closing holds bytes the file had
  if (tree_file_mode && trees_at_whole_end) {
    closing = ";\nproc-;\n";
  } else if (tree_file_mode && append_start >= 0) {
    cut_at = append_start;
    closing = cut_trailer;
    written_back = true;
  }
  if (in_place && cut_at >= 0 && !closing.empty()) {
    // Best effort after the file's last whole command: on a full disk the
    // space the failed write took is usually enough. Bytes written back
    // over what the failed write changed stay, whether or not all of them
    // could be: a byte the write back could not reach (past the size limit)
    // the failed write could not reach either.
    if (FILE* file = std::fopen(name.c_str(), "r+b")) {
      bool written = std::fseek(file, cut_at, SEEK_SET) == 0 &&
                     std::fwrite(closing.data(), 1, closing.size(), file) == closing.size();
      written = std::fclose(file) == 0 && written;
      if (written || written_back) cut_at += static_cast<long>(closing.size());
    }
  }
  if (in_place && cut_at >= 0 && truncate(name.c_str(), cut_at) != 0) {
    // A device (or a file no longer there) keeps what reached it.
  }
  whole_end = -1;
  append_start = -1;
  cut_trailer.clear();
  trees_at_whole_end = false;
  return write_failure_text(name, error, "The tree file is closed");
}

// Checks the writes of the command so far; stops it when one failed.
// `trees_written`: the command saved trees, so the file may replace the old.
void check_tree_file_writes(bool trees_written = false) {
  int error = 0;
  if (file_writes_ok(tree_file, &error)) {
    if (file_of_caller) return;
    whole_end = std::ftell(tree_file);
    if (trees_written || trees_saved > 0) trees_at_whole_end = true;
    // Text written over a closing command ends the file.
    if (append_start >= 0 && ftruncate(fileno(tree_file), whole_end) != 0) {
      // Bytes of the old command left past the end are whitespace or a
      // "proc-;" that the trailer written at the close replaces.
    }
    if (tree_output.replaces() && (trees_written || !tree_target_existed) && !tree_output.publish()) {
      // The old file stays in the way: the new one takes its place when closed.
    }
    return;
  }
  // The caller's file is not the tree file: the caller names and closes it.
  if (file_of_caller) err_abort("Error writing trees: the file being saved is incomplete");
  err_printf("%s", drop_failed_tree_file(error).c_str());
}

void write_bytes(const std::string& bytes, FILE* file) {
  if (bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) check_tree_file_writes();
}

// The smallest width of at least 2 bits that holds labels 0 .. k.
int label_width(int k) {
  int w = 2;
  while ((static_cast<unsigned>(k) >> w) != 0) ++w;
  return w;
}

struct BitWriter {
  std::vector<uint16_t>& units;
  uint64_t buffer = 0;
  int held = 0;
  explicit BitWriter(std::vector<uint16_t>& u) : units(u) {}
  void put(uint32_t code, int width) {
    buffer |= static_cast<uint64_t>(code) << held;
    held += width;
    while (held >= 16) {
      units.push_back(static_cast<uint16_t>(buffer & 0xffff));
      buffer >>= 16;
      held -= 16;
    }
  }
  void finish() {
    if (held > 0) units.push_back(static_cast<uint16_t>(buffer & 0xffff));
    buffer = 0;
    held = 0;
  }
};

}  // namespace

// ---- The compact code ----

// The code of taxon m names a node X of the partial tree spanned by the taxa
// below m: with flag 1 the lower end of the branch from P (the node where m
// meets the partial tree, already a node of it) to its first child in child
// order that leads to a lower taxon; with flag 0 the lower end of the branch
// on which P lies. Every node belongs to the chain of the lowest taxon below
// it; the lower end of a branch through a node u is the nearest node at or
// below u in u's chain that is already a node of the partial tree. A node u
// becomes one when its second lowest child taxon (its activation) is coded,
// so all of that is known from the tree alone: a pass upward in taxon order
// finds P, the flags and the labels, and a pass downward finds each X with a
// union-find that drops the nodes in reverse order of activation.
void encode_compact_tree(const int* tree, std::vector<uint16_t>& units) {
  units.clear();
  const int T = ntax;
  if (T < 3) return;
  int n = tree[T];
  if (n > node_slots) n = node_slots;
  if (n <= T) n = T + 1;
  auto up = [&](int v) { return v == T ? -1 : tree[v]; };
  // Work vectors kept from tree to tree (a file holds thousands of trees).
  static std::vector<int> low, pos, chain_top, node_at, rank, kids, first_marked, label, second_low, query, found,
      meet, down;
  static std::vector<char> linked, flag;
  low.assign(static_cast<size_t>(n), -1);
  pos.assign(static_cast<size_t>(n), -1);
  chain_top.assign(static_cast<size_t>(T), -1);
  // Chains run bottom-up and take consecutive positions.
  int positions = 0;
  for (int t = 0; t < T; ++t) {
    int v = t;
    for (int steps = 0; steps <= n && v >= 0 && v < n && low[static_cast<size_t>(v)] < 0; ++steps) {
      low[static_cast<size_t>(v)] = t;
      pos[static_cast<size_t>(v)] = positions++;
      chain_top[static_cast<size_t>(t)] = v;
      v = up(v);
    }
  }
  for (int t = 0; t < T; ++t)
    if (chain_top[static_cast<size_t>(t)] < 0) return;  // an absent taxon: not a complete tree
  node_at.assign(static_cast<size_t>(positions), -1);
  for (int v = 0; v < n; ++v)
    if (pos[static_cast<size_t>(v)] >= 0) node_at[static_cast<size_t>(pos[static_cast<size_t>(v)])] = v;
  // Activation: the second lowest taxon among the lowest taxa of a node's
  // children.
  second_low.assign(static_cast<size_t>(n), INT_MAX);
  {
    static std::vector<int> first_low;
    first_low.assign(static_cast<size_t>(n), INT_MAX);
    for (int v = 0; v < n; ++v) {
      int p = (v < T || pos[static_cast<size_t>(v)] >= 0) ? up(v) : -1;
      if (p < 0 || p >= n || low[static_cast<size_t>(v)] < 0) continue;
      int x = low[static_cast<size_t>(v)];
      int& a = first_low[static_cast<size_t>(p)];
      int& b = second_low[static_cast<size_t>(p)];
      if (x < a) {
        b = a;
        a = x;
      } else if (x < b) {
        b = x;
      }
    }
  }
  // Child order: by the highest taxon below each child, highest first.
  rank.assign(static_cast<size_t>(n), 0);
  kids.assign(static_cast<size_t>(n), 0);
  linked.assign(static_cast<size_t>(n), 0);
  for (int t = T - 1; t >= 0; --t) {
    int v = t;
    for (int steps = 0; steps <= n && v != T && v >= 0 && v < n && !linked[static_cast<size_t>(v)]; ++steps) {
      linked[static_cast<size_t>(v)] = 1;
      int p = up(v);
      if (p < 0 || p >= n) break;
      rank[static_cast<size_t>(v)] = kids[static_cast<size_t>(p)]++;
      v = p;
    }
  }
  // The first child, in child order, that leads to a taxon already coded.
  first_marked.assign(static_cast<size_t>(n), -1);
  auto mark_chain = [&](int t) {
    int v = t;
    for (int steps = 0; steps <= n; ++steps) {
      int p = up(v);
      if (p < 0 || p >= n) break;
      int& f = first_marked[static_cast<size_t>(p)];
      if (f < 0 || rank[static_cast<size_t>(v)] < rank[static_cast<size_t>(f)]) f = v;
      if (v == chain_top[static_cast<size_t>(t)]) break;
      v = p;
    }
  };
  // Upward in taxon order: flags, labels and the position below which each
  // code's node is looked for.
  label.assign(static_cast<size_t>(n), -1);
  flag.assign(static_cast<size_t>(T), 0);
  query.assign(static_cast<size_t>(T), -1);
  meet.assign(static_cast<size_t>(T), -1);
  label[0] = 0;
  label[1] = 1;
  int top = up(chain_top[1]);
  if (top < 0) return;
  label[static_cast<size_t>(top)] = 2;
  mark_chain(0);
  mark_chain(1);
  int k = 2;
  for (int m = 2; m < T; ++m) {
    int p = up(chain_top[static_cast<size_t>(m)]);
    if (p < 0) return;
    meet[static_cast<size_t>(m)] = p;
    if (second_low[static_cast<size_t>(p)] < m) {
      flag[static_cast<size_t>(m)] = 1;
      query[static_cast<size_t>(m)] = pos[static_cast<size_t>(first_marked[static_cast<size_t>(p)])];
      label[static_cast<size_t>(m)] = k + 1;
      k += 1;
    } else {
      query[static_cast<size_t>(m)] = pos[static_cast<size_t>(p)] - 1;
      label[static_cast<size_t>(m)] = k + 1;
      label[static_cast<size_t>(p)] = k + 2;
      k += 2;
    }
    mark_chain(m);
  }
  // Downward: every node of the tree is a node of the partial tree at the
  // end; going back, the node that taxon m made one is dropped before m's
  // code is looked up. down[p] leads from a dropped position to lower ones.
  down.resize(static_cast<size_t>(positions));
  for (int p = 0; p < positions; ++p) down[static_cast<size_t>(p)] = p;
  auto find = [&](int p) {
    int r = p;
    while (down[static_cast<size_t>(r)] != r) r = down[static_cast<size_t>(r)];
    while (down[static_cast<size_t>(p)] != r) {
      int next = down[static_cast<size_t>(p)];
      down[static_cast<size_t>(p)] = r;
      p = next;
    }
    return r;
  };
  found.assign(static_cast<size_t>(T), 0);
  for (int m = T - 1; m >= 2; --m) {
    if (!flag[static_cast<size_t>(m)]) {
      int p = pos[static_cast<size_t>(meet[static_cast<size_t>(m)])];
      down[static_cast<size_t>(p)] = p - 1;
    }
    found[static_cast<size_t>(m)] = label[static_cast<size_t>(node_at[static_cast<size_t>(find(query[static_cast<size_t>(m)]))])];
  }
  BitWriter bits(units);
  k = 2;
  for (int m = 2; m < T; ++m) {
    const int w = label_width(k);
    const uint32_t f = static_cast<uint32_t>(flag[static_cast<size_t>(m)]);
    bits.put(f | (static_cast<uint32_t>(found[static_cast<size_t>(m)]) << 1), w + 1);
    k += f ? 1 : 2;
  }
  bits.finish();
}

bool decode_compact_tree(const uint16_t* units, int count, int* tree) {
  const int T = ntax;
  if (T < 2 || count < 0 || count > T) return false;
  const size_t slots = static_cast<size_t>(2 * T);
  static std::vector<int> parent, node_of;
  parent.assign(slots, -1);
  node_of.assign(slots + 2, -1);
  int top = T;
  int next = T + 1;
  parent[0] = T;
  parent[1] = T;
  node_of[0] = 0;
  node_of[1] = 1;
  node_of[2] = T;
  int k = 2;
  const uint64_t available = 16u * static_cast<uint64_t>(count);
  uint64_t at = 0;
  // Up to 32 bits from position at (the caller has checked that they lie
  // within the units), gathered from the three units they may touch.
  auto read_bits = [&](int width) {
    const uint64_t first = at / 16;
    uint64_t window = 0;
    for (uint64_t i = 0; i < 3 && first + i < static_cast<uint64_t>(count); ++i)
      window |= static_cast<uint64_t>(units[first + i]) << (16 * i);
    uint32_t value = static_cast<uint32_t>((window >> (at % 16)) & ((uint64_t{1} << width) - 1));
    at += static_cast<uint64_t>(width);
    return value;
  };
  for (int m = 2; m < T; ++m) {
    const int w = label_width(k);
    if (at + static_cast<uint64_t>(w) + 1 > available) return false;
    uint32_t code = read_bits(w + 1);
    int flag = static_cast<int>(code & 1u);
    int x = static_cast<int>(code >> 1);
    if (x > k) return false;
    int X = node_of[static_cast<size_t>(x)];
    if (flag) {
      if (X == top) return false;
      parent[static_cast<size_t>(m)] = parent[static_cast<size_t>(X)];
      node_of[static_cast<size_t>(k + 1)] = m;
      k += 1;
    } else {
      int y = next++;
      if (X == top) {
        parent[static_cast<size_t>(y)] = -1;
        top = y;
      } else {
        parent[static_cast<size_t>(y)] = parent[static_cast<size_t>(X)];
      }
      parent[static_cast<size_t>(X)] = y;
      parent[static_cast<size_t>(m)] = y;
      node_of[static_cast<size_t>(k + 1)] = m;
      node_of[static_cast<size_t>(k + 2)] = y;
      k += 2;
    }
  }
  if ((at + 15) / 16 != static_cast<uint64_t>(count)) return false;
  while (at < available) {
    if ((units[at / 16] >> (at % 16)) & 1u) return false;
    ++at;
  }
  // The top node takes the number ntax.
  auto rename = [&](int v) { return v == top ? T : v == T ? top : v; };
  for (int v = 0; v < next; ++v) {
    if (v == top) continue;
    tree[rename(v)] = rename(parent[static_cast<size_t>(v)]);
  }
  tree[T] = next;
  renumber_internal_nodes(tree, nullptr);
  return true;
}

bool complete_tree(int* tree) {
  bool absent = false;
  for (int t = 0; t < ntax; ++t)
    if (tree[t] == 0) absent = true;
  if (!absent) return false;
  int n = tree[ntax];
  int base = n;
  for (int v = 0; v < n; ++v) {
    if (v == ntax || (v < ntax && tree[v] == 0)) continue;
    if (tree[v] == ntax) tree[v] = base;
  }
  tree[base] = ntax;
  for (int t = 0; t < ntax; ++t)
    if (tree[t] == 0) tree[t] = ntax;
  tree[ntax] = n + 1;
  renumber_internal_nodes(tree, nullptr);
  return true;
}

// ---- Writers ----

void write_parenthetical_tree(const int* tree, FILE* file) {
  std::string text;
  append_parenthetical_text(text, tree, taxname_on != 0);
  text.push_back('\n');
  write_bytes(text, file);
}

void write_reduced_tree(const int* tree, FILE* file, const int* reduced) {
  std::string text;
  append_reduced_text(text, tree, reduced);
  text.push_back('\n');
  write_bytes(text, file);
}

void write_compact_tree() {
  std::vector<uint16_t> units;
  encode_compact_tree(scratch_tree, units);
  std::string bytes;
  bytes.reserve(2 + 2 * units.size());
  put_u16(bytes, static_cast<unsigned>(units.size()));
  for (uint16_t u : units) put_u16(bytes, u);
  write_bytes(bytes, tree_file);
}

void save_tags() {
  if (!tree_tags_present) err_abort("No tags to save");
  std::string text;
  if (trees_saved > 0) text += "*\n";
  append_tag_tree_text(text, taxname_on != 0);
  text.push_back('\n');
  write_bytes(text, tree_file);
  check_tree_file_writes(true);
  ++trees_saved;
  out_words("Saved tree-tags to file", tree_file_name);
}

namespace {

// Writes the trailer and closes the tree file; the text of the failure when
// the file could not be written to its end, else empty. `tell` prints the
// closing note.
std::string finish_tree_file(bool tell = true, const char* trailer = ";\nproc-;\n") {
  if (tree_file_mode && trees_saved > 0) std::fputs(trailer, tree_file);
  int error = 0;
  if (!file_writes_ok(tree_file, &error)) return drop_failed_tree_file(error);
  const int saved = trees_saved;
  tree_file = nullptr;
  trees_saved = 0;
  whole_end = -1;
  remove_open_file_finisher(finish_tree_file_at_end);
  if (!tree_output.finish(&error)) return write_failure_text(tree_file_name, error, "The tree file is closed");
  if (tell) out_printf("Closing %s (with %i trees saved)\n", tree_file_name, saved);
  return "";
}

// A tree file left open when the run ends is closed whole.
void finish_tree_file_at_end() {
  if (!tree_file) return;
  const std::string failure = finish_tree_file(false);
  if (!failure.empty()) tell_write_failure(failure);
}

}  // namespace

void finish_tree_file_on_exit(const char* trailer) {
  if (!tree_file) return;
  const std::string failure = finish_tree_file(false, trailer);
  if (!failure.empty()) tell_write_failure(failure);
}

void close_tree_file() {
  if (!tree_file) return;
  const std::string failure = finish_tree_file();
  if (!failure.empty()) err_printf("%s", failure.c_str());
}

// The data title inside the quoted title of a tree file's "tread" header: a
// quote or ";" from a file name would end the title (or the command) early.
static std::string title_for_tread_header() {
  std::string title = data_title;
  for (char& c : title)
    if (c == '\'' || c == ';') c = '_';
  return title;
}

namespace {

// Reads holding the tree file, and the titles of the data sets discarded
// while they did, oldest first.
int tree_file_holds = 0;
std::vector<std::string> held_discards;

void tree_file_discarded(const std::string& title) {
  if (!tree_file) return;
  if (tree_file_mode) {
    std::fprintf(tree_file, ";\n\ntread 'tree(s) from QOR, for data in %s'\n", title.c_str());
    trees_saved = 0;
    return;
  }
  // Called while the data set is taken down: a failure is told, not thrown.
  const std::string failure = finish_tree_file();
  if (!failure.empty()) tell_write_failure(failure);
}

}  // namespace

void tree_file_data_discarded() {
  if (!tree_file) return;
  if (tree_file_holds > 0) {
    held_discards.push_back(title_for_tread_header());
    return;
  }
  tree_file_discarded(title_for_tread_header());
}

TreeFileHold::TreeFileHold() : first_discard_(held_discards.size()) { ++tree_file_holds; }

void TreeFileHold::end(bool old_data_set_back) {
  if (ended_) return;
  ended_ = true;
  --tree_file_holds;
  if (old_data_set_back) held_discards.resize(first_discard_);
  if (tree_file_holds > 0) return;
  const std::vector<std::string> titles = std::move(held_discards);
  held_discards.clear();
  for (const std::string& title : titles) tree_file_discarded(title);
}

// A hold left without an end is one whose old data set is gone.
TreeFileHold::~TreeFileHold() { end(false); }

void save_trees_to_file(FILE* file) {
  // The count of trees saved belongs to the open tree file: the caller's
  // file starts with none.
  struct Restore {
    FILE* file = tree_file;
    int mode = tree_file_mode;
    int saved = trees_saved;
    long end = whole_end;
    ~Restore() {
      tree_file = file;
      tree_file_mode = mode;
      trees_saved = saved;
      whole_end = end;
      file_of_caller = false;
    }
  } restore;
  file_of_caller = true;
  tree_file = file;
  tree_file_mode = 1;
  trees_saved = 0;
  run_menu_action("save ; ");
}

// ---- tsave ----

namespace {

void set_auto_save() {
  auto_save_on = set_timeout(auto_save_on);
  if (!auto_save_on) {
    out_words("Auto-save is off");
    return;
  }
  if (!read_word()) err_abort("Must give filename");
  auto_save_name = token;
  out_printf("Will auto-save results to files\n%s-1 and %s-2 every %u seconds...\n", auto_save_name.c_str(),
             auto_save_name.c_str(), auto_save_on);
}

void open_tree_file(int c) {
  if (tree_file) err_abort("Can't open new file: Tree file", tree_file_name, "open");
  bool parenthetical = false, all_at_once = false;
  for (;; c = next_nonblank()) {
    if (c == '*')
      parenthetical = true;
    else if (c == '=')
      all_at_once = true;
    else
      break;
  }
  input_ungetc();
  if (!parenthetical && ntax > compact_max_taxa) {
    warn_user(
        "32-bit versions cannot save trees with\nmore than 16383 taxa as compact.\nFile will be opened in "
        "parenthetical mode");
    parenthetical = true;
  }
  if (!read_word()) err_abort("Must give filename");
  std::string name = token;
  bool append = false;
  if (name.size() > 1 && name.back() == '+') {
    name.pop_back();
    append = true;
  } else if (peek_nonblank() == '+') {
    next_nonblank();
    append = true;
  }
  std::string path = resolve_full_path(name.c_str());
  if (path.empty()) err_abort("Full path failure for", name);
  if (all_at_once && input_depth() >= max_input_files - 1)
    err_abort("Too many input files open to open tree-file and save trees in one shot");
  std::error_code ec;
  bool exists = append && std::filesystem::exists(path, ec);
  const char* mode = parenthetical ? "w" : "wb";
  std::string closing;
  const long closing_at = exists && parenthetical ? closing_command_at(path, &closing) : -1;
  // Appended in place: at the end, or over the closing command.
  if (exists && parenthetical) mode = closing_at >= 0 ? "r+" : "a";
  if (exists && !parenthetical) {
    FILE* old = std::fopen(path.c_str(), "rb");
    if (!old) err_abort("Can't open file", name);
    unsigned char head[2] = {0, 0};
    size_t got = std::fread(head, 1, 2, old);
    std::fclose(old);
    if (got == 0) {
      exists = false;  // an empty file gets a header like a new one
    } else {
      unsigned count = got == 2 ? get_u16(head) : 0;
      if (count != static_cast<unsigned>(ntax))
        err_abort("Cannot append tree file.\n\nTrees in", name, "are for", int_text(count), "taxa; current data set has",
                  int_text(ntax), "taxa");
      mode = "ab";
    }
  }
  tree_target_existed = std::filesystem::exists(path, ec);
  if (!tree_output.open(path, mode)) err_abort(tree_output.open_failure("Can't open file " + name));
  FILE* file = tree_output.get();
  add_open_file_finisher(finish_tree_file_at_end);
  shell_hooks.add_old_file(path.c_str(), parenthetical ? 1 : 2);
  tree_file = file;
  tree_file_mode = parenthetical ? 1 : 0;
  std::snprintf(tree_file_name, sizeof tree_file_name, "%s", path.c_str());
  trees_saved = 0;
  trees_at_whole_end = false;
  append_start = -1;
  cut_trailer.clear();
  // An appended file: what it held is whole.
  if (closing_at >= 0) {
    std::fseek(file, closing_at, SEEK_SET);
    append_start = closing_at;
    cut_trailer = closing;
  } else {
    std::fseek(file, 0, SEEK_END);
  }
  whole_end = std::ftell(file);
  if (parenthetical) {
    std::fprintf(file, "tread 'tree(s) from QOR, for data in %s'\n", title_for_tread_header().c_str());
  } else if (!exists) {
    std::string head;
    put_u16(head, static_cast<unsigned>(ntax));
    write_bytes(head, file);
  }
  check_tree_file_writes();
  out_words("Tree file:", tree_file_name);
  if (all_at_once) run_resample_commands("save; tsav/;");
}

}  // namespace

void cmd_tsave() {
  need_data("opening a tree file");
  int c = next_nonblank();
  if (c == '!') {
    set_auto_save();
    return;
  }
  // "/" closes the file, unless it begins an absolute path name.
  if (c == '/' && !next_char_continues_word()) {
    close_tree_file();
    return;
  }
  open_tree_file(c);
}

// ---- save ----

void cmd_save() {
  if (!tree_file) err_abort("Must open treefile first!");
  bool reduced = false, last_only = false;
  for (;;) {
    int c = next_nonblank();
    if (c == '-') {
      reduced = true;
    } else if (c == '/') {
      last_only = true;
    } else if (c == '*') {
      if (!tree_file_mode) err_abort("Tree-tags can be saved only in parenthetical notation");
      save_tags();
      return;
    } else {
      input_ungetc();
      break;
    }
  }
  if (reduced && !tree_file_mode) err_abort("Can't save trees for active taxa in compact mode");
  if (ntrees == 0) err_abort("No trees to save!");
  std::vector<signed char> flags(static_cast<size_t>(ntrees), 0);
  if (parse_list(flags.data(), ntrees, "tree", nullptr) == 0) {
    if (last_only)
      flags[static_cast<size_t>(ntrees - 1)] = 1;
    else
      std::fill(flags.begin(), flags.end(), 1);
  }
  // Reduced numbers: the active taxa numbered in order, -1 for the others.
  std::vector<int> numbers;
  const bool write_reduced = reduced && !taxname_on;
  if (write_reduced) {
    numbers.assign(static_cast<size_t>(ntax), -1);
    int k = 0;
    for (int t = 0; t < ntax; ++t)
      if (taxon_active && taxon_active[t]) numbers[static_cast<size_t>(t)] = k++;
  }
  // A compact file holds complete trees only: an incomplete tree is saved as
  // a completed copy, the stored tree staying as it is.
  std::vector<int> copy(static_cast<size_t>(node_slots));
  bool warned = false;
  int written = 0;
  for (int t = 0; t < ntrees; ++t) {
    if (flags[static_cast<size_t>(t)] <= 0) continue;
    progress_update(t, ntrees, "Saving trees");
    if (break_on == 1) poll_user(1);
    const int* tree = tree_buffer[t];
    if (tree_file_mode) {
      // The whole text is made first, so that a tree refused half-way
      // leaves nothing of itself in the file.
      std::string text = trees_saved > 0 ? "*\n" : "";
      if (write_reduced)
        append_reduced_text(text, tree, numbers.data());
      else
        append_parenthetical_text(text, tree, taxname_on != 0);
      text.push_back('\n');
      write_bytes(text, tree_file);
    } else {
      std::copy(tree, tree + node_slots, copy.begin());
      bool incomplete = false;
      for (int x = 0; x < ntax && !incomplete; ++x) incomplete = copy[static_cast<size_t>(x)] == 0;
      if (incomplete) {
        if (!warned)
          warn_user(
              "Some trees are incomplete\nCan't save incomplete trees as compact\n\nAbsent taxa will be joined to "
              "base and saved");
        warned = true;
        complete_tree(copy.data());
      }
      std::copy(copy.begin(), copy.end(), scratch_tree);
      write_compact_tree();
    }
    ++trees_saved;
    ++written;
  }
  progress_end();
  check_tree_file_writes(written > 0);
  out_printf("%i trees saved to %s         \n", written, tree_file_name);
}

// ---- shortread ----

void cmd_shortread() {
  need_data("reading trees");
  if (ntax > compact_max_taxa) err_abort("32-bit versions can't read in trees with more than 16383 taxa!");
  if (ntrees >= maxtrees && !resize_tree_buffer(ntrees + 100, 0)) require_tree_slot();
  int c = next_nonblank();
  TreeGroupChoice choice = read_tree_group_choice(&c);
  input_ungetc();
  if (!read_word()) err_abort("Must give file name");
  std::string name = token;
  std::string path = resolve_full_path(name.c_str());
  if (path.empty()) err_abort("Full path failure for", name);
  // The file is read record by record and checked as it is read, before any
  // tree is stored: a damaged or foreign file leaves the tree buffer as it
  // was, and one that never ends (a device, a huge foreign file) stops at
  // the header or at the most trees the buffer could take.
  std::vector<uint16_t> units;       // every tree's units, one after the other
  std::vector<size_t> starts;        // where each tree's units begin in them
  {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) err_abort("Can't open", name);
    struct Closer {
      FILE* f;
      ~Closer() { std::fclose(f); }
    } closer{file};
    shell_hooks.add_old_file(path.c_str(), 2);
    unsigned char pair[2];
    auto read_u16 = [&](unsigned* value) {
      const size_t got = std::fread(pair, 1, 2, file);
      if (got == 2) *value = get_u16(pair);
      return got;
    };
    unsigned header = 0;
    if (read_u16(&header) != 2 || header == 0 || header > compact_max_taxa)
      err_abort("Tree file", name, "doesn't look like a tree file for", int_text(ntax), "taxa");
    if (header != static_cast<unsigned>(ntax))
      err_abort("Tree file", name, "is for", int_text(header), "taxa - Current data file has", int_text(ntax), "taxa");
    const long long reach = tree_buffer_reach() - ntrees;
    std::vector<unsigned char> record(2 * 65535);
    for (;;) {
      unsigned count = 0;
      const size_t got = read_u16(&count);
      if (got == 0) break;
      if (got != 2) err_abort("Unexpected end of file");
      if (std::fread(record.data(), 1, 2 * static_cast<size_t>(count), file) != 2 * static_cast<size_t>(count))
        err_abort("Unexpected end of file");
      if (count > static_cast<unsigned>(ntax))
        err_printf("Tree file %s is damaged: tree %i cannot be decoded", name.c_str(), static_cast<int>(starts.size()));
      if (static_cast<long long>(starts.size()) >= reach)
        err_abort("Tree buffer is full: file", name, "holds more than", std::to_string(reach).c_str(),
                  "trees, as many as memory can hold (increase \"mxram\")");
      starts.push_back(units.size());
      for (unsigned j = 0; j < count; ++j) units.push_back(static_cast<uint16_t>(get_u16(&record[2 * j])));
    }
    if (std::ferror(file)) err_abort("Can't read", name);
  }
  auto decode = [&](size_t i, int* tree) {
    const size_t end = i + 1 < starts.size() ? starts[i + 1] : units.size();
    if (!decode_compact_tree(units.data() + starts[i], static_cast<int>(end - starts[i]), tree))
      err_printf("Tree file %s is damaged: tree %i cannot be decoded", name.c_str(), static_cast<int>(i));
  };
  // Room for every tree in one step when the arena allows (otherwise the
  // buffer grows by 100 trees at a time).
  const long long needed = static_cast<long long>(ntrees) + static_cast<long long>(starts.size());
  if (needed > maxtrees && needed <= INT_MAX - 100) {
    long long capacity = maxtrees + 100 * ((needed - maxtrees + 99) / 100);
    resize_tree_buffer(static_cast<int>(capacity), 0);
  }
  // Every tree is decoded before any is stored: a damaged file leaves the
  // tree buffer as it was. With room for all, the trees are decoded straight
  // into the free slots and then taken in.
  const bool room = needed <= maxtrees;
  std::vector<int> trial(room ? 0 : static_cast<size_t>(node_slots) + 2);
  for (size_t i = 0; i < starts.size(); ++i) {
    progress_update(static_cast<int>(i), static_cast<int>(starts.size()), "Reading trees");
    decode(i, room ? tree_buffer[ntrees + static_cast<int>(i)] : trial.data());
  }
  tree_changed = 1;
  if (choice.group >= 0) name_tree_group(choice.group, path.c_str());
  prepare_tree_group(choice);
  const int first = ntrees;
  for (size_t i = 0; i < starts.size(); ++i) {
    if (!room) {
      if (ntrees >= maxtrees && !resize_tree_buffer(ntrees + 100, 0)) err_abort("Tree buffer is full");
      decode(i, tree_buffer[ntrees]);
    }
    int slot = append_tree(nullptr, 0);
    add_tree_to_group(slot, choice.group);
  }
  progress_end();
  mark_tree_group_defined(choice.group);
  const int read = ntrees - first;
  if (read > 0)
    out_printf("%i trees read from %s (trees %i-%i)\n", read, name.c_str(), first, ntrees - 1);
  else
    out_printf("0 trees read from %s\n", name.c_str());
  if (ntrees > 0) std::memcpy(scratch_tree, tree_buffer[0], sizeof(int) * static_cast<size_t>(node_slots));
}
