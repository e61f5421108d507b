#include "interp/arena.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QOR_ARENA_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QOR_ARENA_POISONING 1
#endif
#endif
#ifdef QOR_ARENA_POISONING
#include <sanitizer/asan_interface.h>
#endif

#include "interp/command_hooks.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/name_similarity.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/run_state.h"

namespace {

// Bytes at the end of the block that are never handed out.
constexpr size_t arena_tail = 16;
constexpr double bytes_per_mbyte = 1000000.0;

// When the heap gives nothing at all, the arena is this block, with no
// usable byte, so that its pointers stay valid.
alignas(16) unsigned char fallback_block[arena_tail];
bool block_from_heap = false;

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

[[noreturn]] void out_of_ram() {
  const char* keyword = current_command ? current_command : "qor*";
  err_abort(keyword, "- out of ram (change memory settings)");
}

// n rounded up to a multiple of 4; a size that cannot be rounded cannot fit.
size_t round_size(size_t n) {
  if (n > SIZE_MAX - 3) out_of_ram();
  return (n + 3) & ~static_cast<size_t>(3);
}

size_t free_bytes() { return static_cast<size_t>(ram_arena.high - ram_arena.low); }

// Under the address sanitizer, memory given back (by an unlock or at the end
// of a command) can be marked unreadable until it is handed out again, so
// that a read through a pointer that outlived its layer is reported.
void poison(const unsigned char* from, const unsigned char* to) {
#ifdef QOR_ARENA_POISONING
  if (arena_poison_released && from && to > from) ASAN_POISON_MEMORY_REGION(from, static_cast<size_t>(to - from));
#else
  (void)from;
  (void)to;
#endif
}

void unpoison(const void* p, size_t n) {
#ifdef QOR_ARENA_POISONING
  if (p && n) ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}

void note_peak() {
  size_t in_use = ram_bytes_in_use();
  if (in_use > ram_peak) ram_peak = in_use;
}

// Bytes to skip at the low end so that the next block starts aligned.
size_t low_padding(size_t alignment) {
  return static_cast<size_t>(-address(ram_arena.low)) & (alignment - 1);
}

// Powers of two up to a cache line (the search's node words start lines of
// their own); anything else is served with the heap's own 16 bytes.
size_t sound_alignment(size_t alignment) {
  if (alignment == 0 || alignment > 64 || (alignment & (alignment - 1)) != 0) return 16;
  return alignment;
}

size_t checked_product(size_t a, size_t b) {
  if (a != 0 && b > SIZE_MAX / a) ram_size_overflow();
  return a * b;
}

// Gives the block back to the heap (or leaves it to the caller, when not
// `give_back`). Every lock goes with it, so the tag words of their owners
// become 0: no owner keeps a lock on memory that is gone.
void release_arena_block(bool give_back = true) {
  for (int i = 1; i <= ram_arena.lock_count; ++i) {
    if (ram_arena.locks[i].tag) *ram_arena.locks[i].tag = 0;
    ram_arena.locks[i] = ArenaLock{};
  }
  ram_arena.lock_count = 0;
  if (block_from_heap && give_back) std::free(ram_arena.start);
  block_from_heap = false;
  ram_arena.start = ram_arena.end = ram_arena.low = ram_arena.high = nullptr;
  ram_arena.lock_low = ram_arena.lock_high = nullptr;
}

void set_up_block(unsigned char* block, size_t size) {
  ram_arena.start = block;
  size_t usable = size > arena_tail ? size - arena_tail : 0;
  // The high end must stay on a multiple of 4 (sizes after halving may be odd).
  usable &= ~static_cast<size_t>(3);
  ram_arena.end = block + usable;
  ram_arena.low = ram_arena.lock_low = block;
  ram_arena.high = ram_arena.lock_high = ram_arena.end;
  ram_arena.lock_count = 0;
  ram_arena.locks[0] = ArenaLock{&arena_base_tag, ram_arena.start, ram_arena.end};
  arena_base_tag = 0;
}

// When the closest-name table was on before the arena went, builds it again
// under its own lock. If that fails (no room), matching goes off rather than
// keep a table in memory that no longer exists.
void rebuild_name_match_table(bool was_on) {
  if (!was_on) return;
  struct OffOnFailure {
    int exceptions = std::uncaught_exceptions();
    ~OffOnFailure() {
      if (std::uncaught_exceptions() > exceptions) {
        name_match_table = nullptr;
        name_match_lock = 0;
      }
    }
  } guard;
  name_match_lock = 0;
  alloc_name_match_table(26, 26);
  ram_lock(&name_match_lock);
}

std::vector<ArenaRecreationHandler>& recreation_handlers() {
  static std::vector<ArenaRecreationHandler> handlers;
  return handlers;
}

// Size of the memory between the low marks of two held locks (0 when the
// upper one is not above the lower one).
size_t layer_size(int upper_tag, const unsigned char* base) {
  const unsigned char* top = ram_lock_low_mark(upper_tag);
  if (!top || !base || address(top) < address(base)) return 0;
  return static_cast<size_t>(top - base);
}

}  // namespace

void ram_exhausted() { out_of_ram(); }

void ram_size_overflow() { err_abort("Cannot allocate that much RAM!"); }

void* ram_alloc(size_t n) {
  size_t size = round_size(n);
  if (free_bytes() < size) out_of_ram();
  unsigned char* p = ram_arena.low;
  ram_arena.low += size;
  unpoison(p, size);
  note_peak();
  return p;
}

void* ram_alloc_zero(size_t n) {
  unsigned char* p = static_cast<unsigned char*>(ram_alloc(n));
  if (n) std::memset(p, 0, round_size(n));
  return p;
}

void* ram_alloc_ones(size_t n) {
  unsigned char* p = static_cast<unsigned char*>(ram_alloc(n));
  if (n) std::memset(p, 0xff, round_size(n));
  return p;
}

void* ram_alloc_top(size_t n) {
  size_t size = round_size(n);
  if (free_bytes() < size) out_of_ram();
  ram_arena.high -= size;
  unpoison(ram_arena.high, size);
  note_peak();
  return ram_arena.high;
}

void* ram_alloc_top_zero(size_t n) {
  unsigned char* p = static_cast<unsigned char*>(ram_alloc_top(n));
  if (n) std::memset(p, 0, round_size(n));
  return p;
}

void* ram_alloc_aligned(size_t n, size_t alignment) {
  size_t size = round_size(n);
  size_t padding = low_padding(sound_alignment(alignment));
  if (free_bytes() < padding || free_bytes() - padding < size) out_of_ram();
  ram_arena.low += padding;
  unsigned char* p = ram_arena.low;
  ram_arena.low += size;
  unpoison(p, size);
  note_peak();
  return p;
}

void* ram_alloc_aligned_zero(size_t n, size_t alignment) {
  unsigned char* p = static_cast<unsigned char*>(ram_alloc_aligned(n, alignment));
  if (n) std::memset(p, 0, round_size(n));
  return p;
}

unsigned char** ram_rows(size_t count, size_t width, size_t height) {
  size_t row = checked_product(width, height);
  size_t block = checked_product(count, row);
  size_t vector = checked_product(count, sizeof(unsigned char*));
  unsigned char** rows =
      static_cast<unsigned char**>(ram_alloc_aligned(vector, alignof(unsigned char*)));
  unsigned char* base = static_cast<unsigned char*>(ram_alloc(block));
  for (size_t i = 0; i < count; ++i) rows[i] = base + i * row;
  return rows;
}

unsigned char** ram_rows_zero(size_t count, size_t width, size_t height) {
  unsigned char** rows = ram_rows(count, width, height);
  size_t block = count * width * height;  // checked by ram_rows
  if (count && block) std::memset(rows[0], 0, block);
  return rows;
}

unsigned char** ram_rows_top(size_t count, size_t width, size_t height) {
  size_t row = checked_product(width, height);
  size_t block = checked_product(count, row);
  size_t vector = round_size(checked_product(count, sizeof(unsigned char*)));
  // The vector comes first, from the top; its start must suit pointers.
  size_t padding = static_cast<size_t>(address(ram_arena.high) - vector) &
                   (alignof(unsigned char*) - 1);
  if (vector > SIZE_MAX - padding || free_bytes() < vector + padding) out_of_ram();
  ram_arena.high -= vector + padding;
  unsigned char** rows = reinterpret_cast<unsigned char**>(ram_arena.high);
  unpoison(rows, vector + padding);
  note_peak();
  unsigned char* base = static_cast<unsigned char*>(ram_alloc_top(block));
  for (size_t i = 0; i < count; ++i) rows[i] = base + i * row;
  return rows;
}

unsigned char* ram_low_mark() { return ram_arena.low; }
unsigned char* ram_high_mark() { return ram_arena.high; }
size_t ram_free_bytes() { return free_bytes(); }

size_t ram_bytes_in_use() {
  return static_cast<size_t>(ram_arena.low - ram_arena.start) +
         static_cast<size_t>(ram_arena.end - ram_arena.high);
}

void ram_release(void* p) {
  std::uintptr_t a = address(p);
  if (!p || a < address(ram_arena.lock_low) || a > address(ram_arena.low))
    err_abort("Heap deallocation error");
  size_t offset = static_cast<size_t>(a - address(ram_arena.start));
  ram_arena.low = ram_arena.start + ((offset + 3) & ~static_cast<size_t>(3));
}

void ram_release_top(void* p) {
  std::uintptr_t a = address(p);
  if (!p || a < address(ram_arena.high) || a > address(ram_arena.lock_high))
    err_abort("Heap deallocation error");
  size_t offset = static_cast<size_t>(a - address(ram_arena.start));
  ram_arena.high = ram_arena.start + (offset & ~static_cast<size_t>(3));
}

void ram_drop_temporaries() {
  poison(ram_arena.lock_low, ram_arena.low);
  poison(ram_arena.high, ram_arena.lock_high);
  ram_arena.low = ram_arena.lock_low;
  ram_arena.high = ram_arena.lock_high;
}

void ram_drop_all_temporaries() { ram_drop_temporaries(); }

ArenaScope::ArenaScope() : low_(ram_low_mark()), high_(ram_high_mark()) {}
ArenaScope::~ArenaScope() {
  // A tree-buffer resize inside the scope may have given the memory back
  // already; only a mark still inside the temporary area is released to.
  if (low_ >= ram_arena.lock_low && low_ <= ram_arena.low) ram_arena.low = low_;
  if (high_ >= ram_arena.high && high_ <= ram_arena.lock_high) ram_arena.high = high_;
}

void ram_lock(int* tag) {
  if (ram_arena.lock_count >= max_ram_locks) err_abort("Too many ram locks");
  if (!tag) err_abort("Void lock tag");
  int n = ++ram_arena.lock_count;
  ram_arena.locks[n] = ArenaLock{tag, ram_arena.low, ram_arena.high};
  *tag = n;
  ram_arena.lock_low = ram_arena.low;
  ram_arena.lock_high = ram_arena.high;
}

void ram_unlock(int* tag) {
  if (!tag || *tag < 1 || *tag > ram_arena.lock_count || ram_arena.locks[*tag].tag != tag)
    err_abort("Unlock error");
  int n = *tag;
  // While a search runs the stored trees are in the search numbering, whose
  // maps go with the search layer: a release that takes the layer brings the
  // trees back to the full numbering first, or they would be left pointing
  // at nodes that no longer exist.
  if (search_lock != 0 && n <= search_lock) arena_hooks.search_layer_released();
  for (int i = ram_arena.lock_count; i >= n; --i) {
    if (ram_arena.locks[i].tag) *ram_arena.locks[i].tag = 0;
    ram_arena.locks[i] = ArenaLock{};
  }
  ram_arena.lock_count = n - 1;
  const ArenaLock& below = ram_arena.locks[n - 1];
  poison(below.low, ram_arena.low);
  poison(ram_arena.high, below.high);
  ram_arena.low = ram_arena.lock_low = below.low;
  ram_arena.high = ram_arena.lock_high = below.high;
}

void ram_unlock_if_held(int* tag) {
  if (tag && *tag == 0) return;
  if (tag && search_lock != 0 && *tag >= search_lock) arena_hooks.stop_threads();
  ram_unlock(tag);
}

namespace {
// Counts the blocks taken, and numbers the one in use: a new block may lie
// where the old one was.
unsigned long long arena_blocks_taken = 0;
unsigned long long arena_block_number = 0;

// Lets the owners of pointers into the block go, gives it back (unless
// `give_back_old` is false: its taker frees it) and takes a new one of size
// bytes.
void replace_arena_block(size_t size, bool give_back_old) {
  bool table_on = name_match_table != nullptr;
  arena_size = size;
  for (ArenaRecreationHandler handler : recreation_handlers()) handler();
  name_match_table = nullptr;
  release_arena_block(give_back_old);
  create_arena();
  rebuild_name_match_table(table_on);
}
}  // namespace

ArenaSnapshot::~ArenaSnapshot() { std::free(block_aside_); }

bool ArenaSnapshot::take() {
  if (!ram_arena.start) return false;
  block_number_ = arena_block_number;
  try {
    low_bytes_.assign(ram_arena.start, ram_arena.low);
    high_bytes_.assign(ram_arena.high, ram_arena.end);
    tag_values_.clear();
    for (int i = 1; i <= ram_arena.lock_count; ++i)
      tag_values_.push_back(ram_arena.locks[i].tag ? *ram_arena.locks[i].tag : 0);
  } catch (const std::bad_alloc&) {
    low_bytes_.clear();
    high_bytes_.clear();
    return false;
  }
  arena_ = ram_arena;
  return true;
}

void ArenaSnapshot::replace_block(size_t size) {
  const bool keep_aside =
      arena_.start && !block_aside_ && block_number_ == arena_block_number && block_from_heap;
  if (!keep_aside) {
    recreate_arena(size);
    return;
  }
  block_aside_ = ram_arena.start;
  block_aside_size_ = arena_size;
  replace_arena_block(size, false);
}

bool ArenaSnapshot::put_back() {
  if (!arena_.start) return false;
  if (block_number_ != arena_block_number) {
    if (!block_aside_) return false;
    // The block taken since goes as recreate_arena gives one back; the one
    // the copy came from is the arena again.
    for (ArenaRecreationHandler handler : recreation_handlers()) handler();
    name_match_table = nullptr;
    release_arena_block();
    block_from_heap = true;
    arena_size = block_aside_size_;
    arena_block_number = block_number_;
    block_aside_ = nullptr;
  }
  // Locks taken since the copy go; those held then come back with their tags.
  for (int i = 1; i <= ram_arena.lock_count; ++i)
    if (ram_arena.locks[i].tag) *ram_arena.locks[i].tag = 0;
  ram_arena = arena_;
  for (int i = 1; i <= ram_arena.lock_count; ++i)
    if (ram_arena.locks[i].tag) *ram_arena.locks[i].tag = tag_values_[static_cast<size_t>(i - 1)];
  unpoison(ram_arena.start, low_bytes_.size());
  if (!low_bytes_.empty()) std::memcpy(ram_arena.start, low_bytes_.data(), low_bytes_.size());
  unpoison(ram_arena.high, high_bytes_.size());
  if (!high_bytes_.empty()) std::memcpy(ram_arena.high, high_bytes_.data(), high_bytes_.size());
  return true;
}

unsigned char* ram_lock_low_mark(int tag) {
  if (tag < 1 || tag > ram_arena.lock_count) return nullptr;
  return ram_arena.locks[tag].low;
}

void create_arena() {
  release_arena_block();
  arena_block_number = ++arena_blocks_taken;
  bool halved = false;
  unsigned char* block = nullptr;
  for (;;) {
    size_t ask = arena_size < arena_tail ? arena_tail : arena_size;
    block = static_cast<unsigned char*>(std::malloc(ask));
    if (block) {
      arena_size = ask;
      break;
    }
    arena_size /= 2;
    halved = true;
    if (arena_size <= 100) break;
  }
  if (!block) {
    // Keep the arena valid (and empty) for whatever runs after the error.
    set_up_block(fallback_block, sizeof fallback_block);
    arena_size = sizeof fallback_block;
    out_string("Allocation failure: not enough RAM available,\ncan't recover from error");
    out_endline();
    err_abort_parts(nullptr, 0);
  }
  block_from_heap = true;
  set_up_block(block, arena_size);
  if (halved) {
    out_string("Allocation failure: not enough RAM available,\nallocated only ");
    print_mbytes(arena_size);
    out_endline();
  }
}

bool on_arena_recreation(ArenaRecreationHandler handler) {
  if (handler) recreation_handlers().push_back(handler);
  return true;
}

void recreate_arena(size_t size) { replace_arena_block(size, true); }

void arena_size_mb(long long* n) {
  size_t usable = arena_size > arena_tail ? arena_size - arena_tail : 0;
  *n = static_cast<long long>(usable / 1000000);
}

int ram_release_search_layers() {
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  size_t used = static_cast<size_t>(ram_arena.low - ram_arena.start);
  size_t hundredth = static_cast<size_t>(ram_arena.lock_high - ram_arena.start) / 100;
  if (hundredth == 0) return 100;
  return static_cast<int>(used / hundredth);
}

void reset_peak_ram() {
  max_ram_peak = 0;
  // The current use, measured directly: taking a byte to raise the peak would
  // count its rounding, and fails when the arena has no free byte.
  ram_peak = ram_bytes_in_use();
}

void print_mbytes(size_t n) {
  if (n > 1000000000)
    append_printf("%llu Mbytes", static_cast<unsigned long long>(n / 1000000));
  else
    append_printf("%.2f Mbytes", static_cast<double>(n) * 0.000001);
}

void print_indent(int level) { out_blanks(2 * level); }

void print_ram_report() {
  out_string("QOR - max. ram = ");
  print_mbytes(static_cast<size_t>(ram_arena.lock_high - ram_arena.start));
  out_endline();
  const ArenaLayers layers = arena_hooks.layers();
  if (layers.data_loaded_lock == 0) {
    out_string("No ram used yet");
    out_endline();
    return;
  }
  print_indent(1);
  print_mbytes(free_bytes());
  out_string(" unused");
  out_endline();
  print_indent(1);
  print_mbytes(static_cast<size_t>(ram_arena.low - ram_arena.start));
  out_string(" in use:");
  out_endline();

  print_indent(2);
  print_mbytes(layer_size(layers.data_lock, ram_arena.start));
  append_printf(" for data matrix (%i chars., %i taxa)", layers.chars, layers.taxa);
  out_endline();

  print_indent(2);
  print_mbytes(layer_size(layers.data_loaded_lock, ram_lock_low_mark(layers.data_lock)));
  append_printf(" for %i trees", layers.trees);
  if (layers.vault) append_printf(" (plus vault of %i trees)", layers.vault);
  out_endline();

  // The layers that derive from the data stack in this order: character
  // names, constraints, then optimisation and search packing.
  const unsigned char* names_base = ram_lock_low_mark(layers.data_loaded_lock);
  const unsigned char* constraints_base =
      layers.char_names_lock ? ram_lock_low_mark(layers.char_names_lock) : names_base;
  const unsigned char* engine_base =
      layers.constraint_lock ? ram_lock_low_mark(layers.constraint_lock) : constraints_base;
  if (opt_lock) {
    print_indent(2);
    print_mbytes(layer_size(opt_lock, engine_base));
    out_string(" for tree optimization");
    if (layers.likelihood) out_string(" and ML calculations");
    out_endline();
  }
  if (search_lock) {
    print_indent(2);
    print_mbytes(layer_size(search_lock, engine_base));
    out_string(" for tree searches");
    out_endline();
  }
  if (layers.constraint_lock) {
    print_indent(2);
    print_mbytes(layer_size(layers.constraint_lock, constraints_base));
    out_string(" for constraint definitions");
    out_endline();
  }
  if (layers.char_names_lock) {
    print_indent(2);
    print_mbytes(layer_size(layers.char_names_lock, names_base));
    out_string(" for character names");
    out_endline();
  }
}

namespace {

// `mxram N`: a new arena of N megabytes; the data set and every lock go.
void set_arena_megabytes(double mbytes) {
  if (!(mbytes <= max_mxram_mbytes))
    err_printf("Memory size of %.0f Mbytes is too large (max.: %.0f)", mbytes, max_mxram_mbytes);
  size_t size = static_cast<size_t>(mbytes * bytes_per_mbyte) + arena_tail;
  if (data_hooks.loaded()) warn_user("Re-setting RAM will discard current data (and trees)");
  data_hooks.wipe();
  recreate_arena(size);
  print_ram_report();
}

}  // namespace

void cmd_mxram() {
  int c = peek_nonblank();
  switch (c) {
    case '*': {
      next_nonblank();
      double p = std::isdigit(peek_nonblank()) ? read_real() : 0.0;
      if (p == 0.0) err_abort("Specify proportion of expected RAM (can't be zero!)");
      mxram_proportion = p == 1.0 ? 0.0 : p;
      return;
    }
    case '[':
    case ']':
      next_nonblank();
      mxram_autoincrease = c == '[';
      out_string(mxram_autoincrease ? "If needed, " : "Never ");
      out_string("increasing memory when reading a dataset\n");
      out_flush();
      return;
    case '+':
    case '-':
      next_nonblank();
      mxram_extra_search = c == '+';
      out_string(mxram_extra_search ? "Minimum extra memory for searches is 5%"
                                    : "No extra memory for searches");
      out_endline();
      return;
    default:
      break;
  }
  if (std::isdigit(c) || c == '.') {
    const double mbytes = read_real();
    refuse_number_run_on();
    set_arena_megabytes(mbytes);
    return;
  }
  if (c == ';' || c <= 0) {
    print_ram_report();
    return;
  }
  next_nonblank();
  err_wrong_argument(c);
}
