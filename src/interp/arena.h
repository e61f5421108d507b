// The memory arena: one block from the heap, taken from either end by moving
// a pointer. Locks keep what was taken before them; everything after the
// newest lock is temporary and is given back when a command ends or fails.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr int max_ram_locks = 50;

struct ArenaLock {
  int* tag = nullptr;            // the owner's tag word
  unsigned char* low = nullptr;  // low pointer when locked
  unsigned char* high = nullptr; // high pointer when locked
};

struct RamArena {
  unsigned char* start = nullptr;
  unsigned char* end = nullptr;  // start + arena_size - 16
  unsigned char* low = nullptr;
  unsigned char* high = nullptr;
  unsigned char* lock_low = nullptr;
  unsigned char* lock_high = nullptr;
  ArenaLock locks[max_ram_locks + 1];  // entry 0 is the base
  int lock_count = 0;
};

inline RamArena ram_arena;
inline size_t arena_size = 0x1000000;
inline size_t ram_peak = 0;
inline size_t max_ram_peak = 0;
inline unsigned char mxram_autoincrease = 0;
inline double mxram_proportion = 0.0;
inline unsigned char mxram_extra_search = 0;
// Sanitizer builds only: while on, memory given back by an unlock or at the
// end of a command is unreadable until it is handed out again, so that a
// test finds pointers that outlive their layer. Off by default: the tree
// buffer's resize moves layers through memory it has just unlocked.
inline bool arena_poison_released = false;

// Lock tags owned by other subsystems but stacked here; declared with their
// owners. The arena's own base tag:
inline int arena_base_tag = 0;

// Allocation; each stops the command with the out-of-ram error when short.
void* ram_alloc(size_t n);
void* ram_alloc_zero(size_t n);
void* ram_alloc_ones(size_t n);
void* ram_alloc_top(size_t n);
void* ram_alloc_top_zero(size_t n);
// count row pointers (aligned for pointers), then one block of
// count x width x height bytes; row i starts i x width x height bytes into it.
// "Cannot allocate that much RAM!" when the sizes overflow. The _top form
// takes both from the high end, the vector above the block.
unsigned char** ram_rows(size_t count, size_t width, size_t height);
unsigned char** ram_rows_zero(size_t count, size_t width, size_t height);
unsigned char** ram_rows_top(size_t count, size_t width, size_t height);

// Low-end blocks whose start is a multiple of alignment (a power of two up
// to 64, a cache line); the bytes skipped to get there are taken with the block.
void* ram_alloc_aligned(size_t n, size_t alignment);
void* ram_alloc_aligned_zero(size_t n, size_t alignment);

// Stops the command with the out-of-ram error ("KEYWORD - out of ram (change
// memory settings)"), as an allocation that does not fit does.
[[noreturn]] void ram_exhausted();
// Stops the command with "Cannot allocate that much RAM!" (a size that does
// not fit in 64 bits).
[[noreturn]] void ram_size_overflow();

// Typed helpers: count objects of T, aligned for T, from the low end.
template <class T>
T* ram_new(size_t count) {
  static_assert(alignof(T) <= 16);
  if (count > SIZE_MAX / sizeof(T)) ram_size_overflow();
  return static_cast<T*>(ram_alloc_aligned(count * sizeof(T), alignof(T)));
}
template <class T>
T* ram_new_zero(size_t count) {
  static_assert(alignof(T) <= 16);
  if (count > SIZE_MAX / sizeof(T)) ram_size_overflow();
  return static_cast<T*>(ram_alloc_aligned_zero(count * sizeof(T), alignof(T)));
}

// Marks and release.
unsigned char* ram_low_mark();
unsigned char* ram_high_mark();
size_t ram_free_bytes();
size_t ram_bytes_in_use();
void ram_release(void* p);
void ram_release_top(void* p);
void ram_drop_temporaries();
void ram_drop_all_temporaries();

// Gives back the arena taken after its construction, however the scope ends.
class ArenaScope {
 public:
  ArenaScope();
  ~ArenaScope();
  ArenaScope(const ArenaScope&) = delete;
  ArenaScope& operator=(const ArenaScope&) = delete;

 private:
  unsigned char* low_;
  unsigned char* high_;
};

// A copy of the arena's used memory (both ends), its bookkeeping and the tags
// of its held locks, so that an operation that tore layers down and failed
// can put them back. Putting back works only while the block is the one the
// copy was taken from, or when the copy kept that block aside (replace_block).
class ArenaSnapshot {
 public:
  ArenaSnapshot() = default;
  ~ArenaSnapshot();
  ArenaSnapshot(const ArenaSnapshot&) = delete;
  ArenaSnapshot& operator=(const ArenaSnapshot&) = delete;

  // False when the copy could not be made (no arena, or no memory for it).
  bool take();
  // recreate_arena(size), except that the block the copy came from is kept
  // aside rather than given back, until the copy is put back or goes.
  void replace_block(size_t size);
  // False (and nothing changed) when the block was given back meanwhile.
  // A block taken since the copy (replace_block) is given back.
  bool put_back();

 private:
  RamArena arena_{};
  unsigned long long block_number_ = 0;  // which block the copy came from
  unsigned char* block_aside_ = nullptr;  // that block, when replaced
  size_t block_aside_size_ = 0;
  std::vector<unsigned char> low_bytes_, high_bytes_;
  std::vector<int> tag_values_;
};

// Locks.
void ram_lock(int* tag);
void ram_unlock(int* tag);
void ram_unlock_if_held(int* tag);

// The arena itself.
void create_arena();
// Gives the block back and takes a new one of size bytes. The owners of
// state that points into the block let go of it first (the handlers below).
void recreate_arena(size_t size);

// A subsystem that keeps pointers into the arena outside the lifetime of a
// command registers, at start-up, what to do when the block is given back:
// stop what uses it and forget (null) the pointers, so that the next use
// finds nothing rather than freed memory. Handlers run in the order of
// registration, before the old block goes.
using ArenaRecreationHandler = void (*)();
// Returns true, so that a file can register from a static initialiser.
bool on_arena_recreation(ArenaRecreationHandler handler);
void arena_size_mb(long long* n);
int ram_release_search_layers();
void reset_peak_ram();

// Largest `mxram` value, in megabytes of 1,000,000 bytes (100 terabytes):
// beyond any heap the program can get, and far from overflowing a size.
inline constexpr double max_mxram_mbytes = 100000000.0;

// The memory kept by a held lock starts at the low mark of the lock below it
// and ends at this low mark; null when tag is not a held lock.
unsigned char* ram_lock_low_mark(int tag);

// Prints n bytes as "%u Mbytes" or "%.2f Mbytes" (the line is not ended).
void print_mbytes(size_t n);
void print_indent(int level);
void print_ram_report();

void cmd_mxram();
