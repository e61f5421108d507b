/*
 * Tests the memory arena: one block that is handed out from both ends, with a stack of locks that
 * decides what may be given back. The fixture builds a new default arena around each test, and the
 * tests compare the low and high marks, the lock tags and the lock count before and after a call.
 * Calls that are expected to fail go through run(), which catches the jump out of the function and
 * returns the printed message. Later tests drive the mxram command, the usage report, the
 * re-creation of the block and ArenaSnapshot, using the same global tags that the data set and
 * search layers use.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "data/constraint_records.h"
#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/tree_buffer.h"
#include "engine/engine_interface.h"
#include "interp/arena.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/name_similarity.h"
#include "interp/output.h"
#include "lik/lik_memory.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

// This is 16,777,216 bytes. The tests expect 16 fewer to be usable, so 16,777,200 is the figure
// behind the free-space and report checks below.
constexpr size_t default_arena = 0x1000000;

// A tag holds the 1-based place of its lock in the stack, and 0 when nothing is held. This writes
// the tags directly without ram_unlock, so it belongs right after the arena has been made anew,
// when the lock stack is empty. Called with locks still held, it would leave them without a tag to
// release them by.
void reset_tags() {
  data_lock = data_loaded_lock = char_names_lock = constraint_lock = 0;
  opt_lock = search_lock = name_match_lock = 0;
}

// Every test starts and ends with a fresh default arena and no locks.
class ArenaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_interpreter();
    fresh_arena();
    // Error messages start with the current command, so this name is what the tests find in front
    // of the error text.
    current_command = "test";
  }
  void TearDown() override {
    fresh_arena();
    current_command = "qor*";
    make_bottom_level("");
  }
  static void fresh_arena() {
    out_reset_line();
    // The size is set first because create_arena takes no argument and works from arena_size. A
    // test that ran mxram may have left another size there.
    arena_size = default_arena;
    create_arena();
    reset_tags();
    name_match_table = nullptr;
    lik_memory_held = 0;
    tree_vault_size = 0;
    // The mxram switches are plain globals that outlive an arena, so they are put back by hand.
    // Otherwise a test that turned one on would change what the next test sees.
    mxram_autoincrease = 0;
    mxram_proportion = 0.0;
    mxram_extra_search = 0;
  }

  // Runs fn under guarded_call; returns its printed output and whether it
  // returned normally.
  static std::string run(void (*fn)(), bool* returned = nullptr) {
    // The capture starts before the guarded call so that a message printed on the way out of a
    // failing function is kept. guarded_call gives 0 when fn was left through an error, and
    // execution goes on here either way. As fn is a plain function pointer, the tests pass
    // captureless lambdas and hand values over in static variables.
    OutputCapture capture;
    int ok = guarded_call(fn);
    if (returned) *returned = ok != 0;
    return capture.str();
  }

  // Runs `mxram` with the given arguments.
  static std::string mxram(const char* arguments, bool* returned = nullptr) {
    // The command name stays "mxram" after this returns. A test that later looks for a message
    // starting with "test - " has to set current_command again first.
    current_command = "mxram";
    feed_input(arguments);
    return run(cmd_mxram, returned);
  }

  static size_t low_offset() { return static_cast<size_t>(ram_arena.low - ram_arena.start); }
  static size_t high_offset() { return static_cast<size_t>(ram_arena.end - ram_arena.high); }
};

// The leading "test" is the command name from SetUp, not a fixed part of the message.
const std::string out_of_ram = "test - out of ram (change memory settings) ";


TEST_F(ArenaTest, FreshArenaLayout) {
  EXPECT_EQ(arena_size, default_arena);
  EXPECT_EQ(static_cast<size_t>(ram_arena.end - ram_arena.start), default_arena - 16);
  EXPECT_EQ(ram_arena.low, ram_arena.start);
  EXPECT_EQ(ram_arena.high, ram_arena.end);
  EXPECT_EQ(ram_arena.lock_count, 0);
  EXPECT_EQ(ram_free_bytes(), default_arena - 16);
  long long mb = -1;
  arena_size_mb(&mb);
  EXPECT_EQ(mb, 16);
}

TEST_F(ArenaTest, SizesRoundUpToFourBytes) {
  // Requests go up to the next multiple of 4, so 5 takes 8 and 1001 takes 1004, while 0 takes
  // nothing and still returns the current mark. The same table is used for both ends.
  const struct {
    size_t ask, taken;
  } cases[] = {{0, 0}, {1, 4}, {3, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 12}, {1001, 1004}};
  for (const auto& c : cases) {
    unsigned char* before = ram_low_mark();
    void* p = ram_alloc(c.ask);
    EXPECT_EQ(p, before) << c.ask;
    EXPECT_EQ(static_cast<size_t>(ram_low_mark() - before), c.taken) << c.ask;
    unsigned char* top = ram_high_mark();
    void* q = ram_alloc_top(c.ask);
    EXPECT_EQ(static_cast<size_t>(top - ram_high_mark()), c.taken) << c.ask;
    EXPECT_EQ(q, ram_high_mark()) << c.ask;  // the block ends at the old high pointer
  }
}

TEST_F(ArenaTest, FillsCoverTheRoundedSize) {
  auto* ones = static_cast<unsigned char*>(ram_alloc_ones(5));
  // Five bytes were asked for but eight are checked: the fill has to reach the three bytes added
  // by rounding as well.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ones[i], 0xff) << i;
  auto* zero = static_cast<unsigned char*>(ram_alloc_zero(6));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(zero[i], 0) << i;
  auto* top = static_cast<unsigned char*>(ram_alloc_top(7));
  // The block is dirtied, given back and taken again at the same address. The zeros found
  // afterwards must then come from ram_alloc_top_zero and not from memory that happened to be
  // clear.
  for (int i = 0; i < 8; ++i) top[i] = 0x55;
  ram_release_top(top + 8);
  auto* top_zero = static_cast<unsigned char*>(ram_alloc_top_zero(7));
  EXPECT_EQ(top_zero, top);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(top_zero[i], 0) << i;
}

TEST_F(ArenaTest, OutOfRamAtEitherEnd) {
  // Exactly the free bytes fit; one more byte does not, from either end.
  ram_alloc_top(ram_free_bytes() - 8);
  // Eight bytes were left free and this takes four. A request for 5 then rounds up to 8 and is
  // refused, although a request for 4 still fits. A refused request must leave the free count at
  // 4, which the last allocation relies on.
  ram_alloc(4);
  EXPECT_EQ(ram_free_bytes(), 4u);
  bool returned = true;
  std::string text = run(+[] { ram_alloc(5); }, &returned);
  EXPECT_FALSE(returned);
  EXPECT_TRUE(contains(text, out_of_ram)) << text;
  EXPECT_EQ(ram_free_bytes(), 4u);
  text = run(+[] { ram_alloc_top(5); }, &returned);
  EXPECT_FALSE(returned);
  EXPECT_TRUE(contains(text, out_of_ram)) << text;
  run(+[] { ram_alloc(4); }, &returned);
  EXPECT_TRUE(returned);
  EXPECT_EQ(ram_free_bytes(), 0u);
}

TEST_F(ArenaTest, HugeSizesFailWithoutWrapping) {
  // Rounding SIZE_MAX or SIZE_MAX - 2 up by adding 3 would wrap to 2 or 0 and look like a request
  // that fits. SIZE_MAX / 2 does not wrap but is far beyond the block. All three must give the
  // ordinary out-of-ram error and leave both marks where they were.
  for (size_t n : {SIZE_MAX, SIZE_MAX - 2, SIZE_MAX / 2}) {
    static size_t ask;
    ask = n;
    unsigned char* low = ram_low_mark();
    unsigned char* high = ram_high_mark();
    bool returned = true;
    std::string text = run(+[] { ram_alloc(ask); }, &returned);
    EXPECT_FALSE(returned);
    EXPECT_TRUE(contains(text, out_of_ram)) << text;
    run(+[] { ram_alloc_top_zero(ask); }, &returned);
    EXPECT_FALSE(returned);
    EXPECT_EQ(ram_low_mark(), low);
    EXPECT_EQ(ram_high_mark(), high);
  }
  bool returned = true;
  // Here the count times 8 bytes per double overflows before any size exists to compare with the
  // free space, so the refusal has its own message instead of the out-of-ram one.
  std::string text = run(+[] { ram_new_zero<double>(SIZE_MAX / 4); }, &returned);
  EXPECT_FALSE(returned);
  EXPECT_TRUE(contains(text, "Cannot allocate that much RAM! ")) << text;
}

TEST_F(ArenaTest, BlocksCanStartACacheLine) {
  for (size_t alignment : {size_t{32}, size_t{64}}) {
    // Four bytes are taken first so that the low mark is unlikely to be on the boundary already
    // and the aligned call has to skip some bytes.
    ram_alloc(4);
    void* p = ram_alloc_aligned(100, alignment);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u) << alignment;
  }
  ram_alloc(4);
  // For an alignment of 128 just a 16-byte boundary is checked, so this test gives no ground for
  // relying on more than that.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ram_alloc_aligned(8, 128)) % 16, 0u);
}

TEST_F(ArenaTest, TypedBlocksAreAligned) {
  ram_alloc(4);  // low is now 4 bytes past a 16-byte boundary
  double* d = ram_new_zero<double>(3);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(d) % alignof(double), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(d[i], 0.0);
  // The low mark ends exactly after the third double, which shows that the bytes skipped for
  // alignment lie in front of the array and none follow it.
  EXPECT_EQ(ram_low_mark(), reinterpret_cast<unsigned char*>(d + 3));
}

TEST_F(ArenaTest, RowsLayout) {
  ram_alloc(4);
  unsigned char* before = ram_low_mark();
  unsigned char** rows = ram_rows_zero(3, 2, 5);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(rows) % alignof(unsigned char*), 0u);
  EXPECT_GE(reinterpret_cast<unsigned char*>(rows), before);
  // The block of 30 bytes (32 taken) follows the vector.
  EXPECT_EQ(rows[0], reinterpret_cast<unsigned char*>(rows + 3));
  // A row is width times height bytes, here 2 * 5 = 10, and the rows lie back to back without
  // padding between them. Rounding to 4 is applied once to the whole block: 30 bytes become 32.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[i], rows[0] + 10 * i);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(rows[0][i], 0);
  EXPECT_EQ(ram_low_mark(), rows[0] + 32);

  unsigned char* high = ram_high_mark();
  unsigned char** top = ram_rows_top(2, 3, 1);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(top) % alignof(unsigned char*), 0u);
  EXPECT_LE(reinterpret_cast<unsigned char*>(top + 2), high);  // the vector is on top
  // At the top the order is reversed: the row data lies below the pointer vector. Two rows of 3
  // bytes make 6, rounded to 8, so the vector starts 8 bytes after the first row and the first row
  // is the new high mark.
  EXPECT_EQ(top[0] + 8, reinterpret_cast<unsigned char*>(top));
  EXPECT_EQ(top[1], top[0] + 3);
  EXPECT_EQ(ram_high_mark(), top[0]);
}

TEST_F(ArenaTest, RowsOverflowIsRefused) {
  // The cases overflow at different steps with a 64-bit size_t. The first wraps in count times
  // width. In the second, width times height is SIZE_MAX - 1 and still fits, but doubling it does
  // not. The third multiplies to exactly 2^64, which would wrap to 0 and pass as an empty block.
  // The last has no row data at all, yet its vector of pointers is too large.
  const struct {
    size_t count, width, height;
  } cases[] = {{SIZE_MAX / 2, 3, 1}, {2, SIZE_MAX / 2, 2}, {1ull << 32, 1ull << 16, 1ull << 16},
               {SIZE_MAX / 4, 0, 0}};
  for (const auto& c : cases) {
    static size_t count, width, height;
    count = c.count, width = c.width, height = c.height;
    unsigned char* low = ram_low_mark();
    unsigned char* high = ram_high_mark();
    bool returned = true;
    std::string text = run(+[] { ram_rows(count, width, height); }, &returned);
    EXPECT_FALSE(returned);
    EXPECT_TRUE(contains(text, "Cannot allocate that much RAM! ")) << c.count;
    text = run(+[] { ram_rows_top(count, width, height); }, &returned);
    EXPECT_FALSE(returned);
    EXPECT_TRUE(contains(text, "Cannot allocate that much RAM! ")) << c.count;
    EXPECT_EQ(ram_low_mark(), low);
    EXPECT_EQ(ram_high_mark(), high);
  }
}

TEST_F(ArenaTest, ReleaseStaysAboveTheNewestLock) {
  ram_alloc(40);
  unsigned char* kept = ram_low_mark() - 20;  // inside what the lock will keep
  auto* top_kept = static_cast<unsigned char*>(ram_alloc_top(16));
  static int tag = 0;
  ram_lock(&tag);
  unsigned char* mark = ram_low_mark();
  ram_alloc(100);
  unsigned char* top_mark = ram_high_mark();
  ram_alloc_top(20);

  // Rounding goes towards keeping more: at the low end 9 becomes 12, and at the high end the mark
  // moves down to 12 below top_mark. A pointer into the middle of a 4-byte unit thus never cuts
  // that unit off.
  ram_release(mark + 9);  // rounded up
  EXPECT_EQ(ram_low_mark(), mark + 12);
  ram_release_top(top_mark - 9);  // rounded down
  EXPECT_EQ(ram_high_mark(), top_mark - 12);

  static unsigned char* bad;
  // The three refused targets are one inside the locked part, one beyond the current mark, which
  // would take memory instead of giving it back, and null. The list for the high end mirrors this.
  const unsigned char* bad_low[] = {kept, ram_low_mark() + 4, nullptr};
  for (const unsigned char* p : bad_low) {
    bad = const_cast<unsigned char*>(p);
    bool returned = true;
    std::string text = run(+[] { ram_release(bad); }, &returned);
    EXPECT_FALSE(returned);
    EXPECT_TRUE(contains(text, "Heap deallocation error ")) << text;
  }
  const unsigned char* bad_high[] = {top_kept + 4, ram_high_mark() - 4, nullptr};
  for (const unsigned char* p : bad_high) {
    bad = const_cast<unsigned char*>(p);
    bool returned = true;
    std::string text = run(+[] { ram_release_top(bad); }, &returned);
    EXPECT_FALSE(returned);
    EXPECT_TRUE(contains(text, "Heap deallocation error ")) << text;
  }
  // The lock's own marks are the limits and may be released to.
  ram_release(mark);
  ram_release_top(ram_arena.lock_high);
  EXPECT_EQ(ram_low_mark(), mark);

  ram_alloc(8);
  ram_alloc_top(8);
  // Both ends return to the marks of the newest lock in one call, whatever was taken since; the
  // locked blocks stay.
  ram_drop_temporaries();
  EXPECT_EQ(ram_low_mark(), mark);
  EXPECT_EQ(ram_high_mark(), top_kept);
}

TEST_F(ArenaTest, FiftyLocksAtMost) {
  static int tags[max_ram_locks + 1];
  for (int i = 0; i < max_ram_locks; ++i) {
    tags[i] = 0;
    ram_alloc(4);
    ram_lock(&tags[i]);
    // Tags count from 1 in the order of locking, which leaves 0 free to mean that no lock is held.
    EXPECT_EQ(tags[i], i + 1);
  }
  tags[max_ram_locks] = 0;
  unsigned char* low = ram_low_mark();
  bool returned = true;
  std::string text = run(+[] { ram_lock(&tags[max_ram_locks]); }, &returned);
  EXPECT_FALSE(returned);
  EXPECT_TRUE(contains(text, "Too many ram locks ")) << text;
  // A refused lock must not write its tag, or the tag would name a place in the stack that does
  // not exist.
  EXPECT_EQ(tags[max_ram_locks], 0);
  EXPECT_EQ(ram_arena.lock_count, max_ram_locks);
  EXPECT_EQ(ram_low_mark(), low);
  // Releasing the oldest lock takes down the whole stack, and the tags of the newer locks are
  // cleared through the addresses given to ram_lock. Those tag variables therefore have to outlive
  // their locks, which is why the tests make them static.
  ram_unlock(&tags[0]);
  for (int i = 0; i < max_ram_locks; ++i) EXPECT_EQ(tags[i], 0) << i;
  EXPECT_EQ(ram_low_mark(), ram_arena.start);
}

TEST_F(ArenaTest, UnlockingGivesBackThatLayerAndAllAbove) {
  static int a = 0, b = 0, c = 0;
  ram_alloc(12);
  unsigned char* low0 = ram_low_mark();
  unsigned char* high0 = ram_high_mark();
  ram_alloc(8);
  ram_alloc_top(4);
  ram_lock(&a);
  unsigned char* low_a = ram_low_mark();
  unsigned char* high_a = ram_high_mark();
  ram_alloc(16);
  ram_lock(&b);
  ram_alloc_top(32);
  ram_lock(&c);
  ram_alloc(100);  // temporary
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 3);

  ram_unlock(&b);  // b and c go; a stays
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(ram_arena.lock_count, 1);
  // The marks go back to where lock a was taken, so the 16 bytes allocated between the two locks
  // go too. A layer consists of what was allocated before its lock and after the previous one.
  EXPECT_EQ(ram_low_mark(), low_a);
  EXPECT_EQ(ram_high_mark(), high_a);
  EXPECT_EQ(ram_arena.lock_low, low_a);
  EXPECT_EQ(ram_arena.lock_high, high_a);

  ram_lock(&b);
  ram_lock(&c);
  ram_unlock(&a);  // the first of three: everything they kept is back
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(ram_arena.lock_count, 0);
  // The first layer reaches down to the start of the block, so the 12 bytes taken long before the
  // lock on a are given back as well.
  EXPECT_EQ(ram_low_mark(), ram_arena.start);
  EXPECT_EQ(ram_high_mark(), ram_arena.end);
  (void)low0;
  (void)high0;

  // ram_unlock treats a tag of 0 as an error, as LockErrors shows. This variant is for callers
  // that do not know whether the lock is held.
  ram_unlock_if_held(&a);  // not held: nothing happens
  EXPECT_EQ(ram_arena.lock_count, 0);
}

TEST_F(ArenaTest, LockErrors) {
  static int a = 0, b = 0, stranger = 0;
  ram_lock(&a);
  ram_lock(&b);
  bool returned = true;
  std::string text = run(+[] { ram_lock(nullptr); }, &returned);
  EXPECT_FALSE(returned);
  EXPECT_TRUE(contains(text, "Void lock tag ")) << text;

  static int* tag;
  static int value;
  // Null, 0, negative, beyond the count, and a tag word naming another's lock.
  const struct {
    int* tag;
    // With two locks held, 3 lies past the end of the stack. The value 2 is a valid place, but it
    // belongs to b, so the range alone is not enough: the address of the tag has to match the one
    // that was locked.
    int value;
  } cases[] = {{nullptr, 0}, {&stranger, 0}, {&stranger, -1}, {&stranger, 3}, {&stranger, 2}};
  for (const auto& c : cases) {
    tag = c.tag;
    value = c.value;
    if (tag) *tag = value;
    text = run(+[] { ram_unlock(tag); }, &returned);
    EXPECT_FALSE(returned) << c.value;
    EXPECT_TRUE(contains(text, "Unlock error ")) << text;
  }
  stranger = 0;
  // The refused calls must not have released anything: both real locks keep their numbers.
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(ram_arena.lock_count, 2);
}

TEST_F(ArenaTest, PeakFollowsUse) {
  ram_peak = 0;
  ram_alloc(100);
  ram_alloc_top(40);
  // The peak adds up both ends, 100 + 40. Dropping the temporaries does not lower it, and the 8
  // bytes taken next stay below it.
  EXPECT_EQ(ram_peak, 140u);
  ram_drop_temporaries();
  ram_alloc(8);
  EXPECT_EQ(ram_peak, 140u);
  max_ram_peak = 999;
  reset_peak_ram();
  // A reset sets the peak to what is in use at that moment, 8 bytes, and not to zero, while
  // max_ram_peak does go to zero.
  EXPECT_EQ(ram_peak, 8u);
  EXPECT_EQ(max_ram_peak, 0u);
}

TEST_F(ArenaTest, PrintMbytes) {
  // A megabyte is 1,000,000 bytes here, so 16,777,200 prints as 16.78. Two decimals are printed up
  // to and including 1,000,000,000 bytes; one byte more switches to whole megabytes.
  const struct {
    size_t n;
    const char* text;
  } cases[] = {{0, "0.00 Mbytes"},
               {16777200, "16.78 Mbytes"},
               {1000000000, "1000.00 Mbytes"},
               {1000000001, "1000 Mbytes"},
               {5000000000000ull, "5000000 Mbytes"}};
  for (const auto& c : cases) {
    out_reset_line();
    print_mbytes(c.n);
    EXPECT_STREQ(output_line, c.text);
  }
  out_reset_line();
  print_indent(3);
  EXPECT_STREQ(output_line, "      ");
  out_reset_line();
}

TEST_F(ArenaTest, SearchLayersPercent) {
  // A quarter of the free space goes under a lock that must survive. The two layers of 1,000 bytes
  // above it are too small to move the percentage, so it is the cleared tags that show they were
  // released.
  ram_alloc(ram_free_bytes() / 4);
  static int d = 0;
  ram_lock(&d);
  ram_alloc(1000);
  ram_lock(&opt_lock);
  ram_alloc(1000);
  ram_lock(&search_lock);
  int percent = ram_release_search_layers();
  EXPECT_EQ(opt_lock, 0);
  EXPECT_EQ(search_lock, 0);
  EXPECT_EQ(d, 1);
  EXPECT_EQ(percent, 25);
}

TEST_F(ArenaTest, MxramZeroLeavesNoUsableByte) {
  std::string text = mxram("0;");
  EXPECT_EQ(text, "QOR - max. ram = 0.00 Mbytes\nNo ram used yet\n");
  // The 16 bytes that are not usable are still allocated, so the start pointer is not null even
  // for a size of zero. A request for 0 bytes succeeds on such an arena, and a request for 1 byte
  // fails at either end.
  EXPECT_EQ(arena_size, 16u);
  EXPECT_NE(ram_arena.start, nullptr);
  EXPECT_EQ(ram_free_bytes(), 0u);
  current_command = "test";
  EXPECT_EQ(ram_alloc(0), ram_arena.start);
  for (void (*fn)() : {+[] { ram_alloc(1); }, +[] { ram_alloc_zero(4); },
                       +[] { ram_alloc_top(1); }, +[] { ram_rows(1, 1, 1); }}) {
    bool returned = true;
    text = run(fn, &returned);
    EXPECT_FALSE(returned);
    EXPECT_TRUE(contains(text, out_of_ram)) << text;
  }
  reset_peak_ram();  // measures, takes nothing
  EXPECT_EQ(ram_peak, 0u);
  long long mb = -1;
  arena_size_mb(&mb);
  EXPECT_EQ(mb, 0);
}

TEST_F(ArenaTest, MxramSizes) {
  std::string text = mxram("5;");
  EXPECT_EQ(text, "QOR - max. ram = 5.00 Mbytes\nNo ram used yet\n");
  // The size asked for is what the user can use: 5 gives 5,000,000 free bytes, and the 16 extra
  // bytes are added on top.
  EXPECT_EQ(arena_size, 5000016u);
  EXPECT_EQ(ram_free_bytes(), 5000000u);
  text = mxram("2.5;");
  EXPECT_EQ(arena_size, 2500016u);
  EXPECT_EQ(text, "QOR - max. ram = 2.50 Mbytes\nNo ram used yet\n");

  // Too large to be a size: refused, the arena stays as it was.
  unsigned char* start = ram_arena.start;
  // The first value is one above the limit of 100,000,000. The check has to come before the old
  // block is given up, as the unchanged start and size show.
  for (const char* args : {"100000001;", "999999999999999;"}) {
    bool returned = true;
    text = mxram(args, &returned);
    EXPECT_FALSE(returned) << args;
    EXPECT_TRUE(contains(text, "Mbytes is too large (max.: 100000000) ")) << text;
    EXPECT_EQ(ram_arena.start, start);
    EXPECT_EQ(arena_size, 2500016u);
  }
}

TEST_F(ArenaTest, MxramSwitchesAndProportion) {
  const struct {
    const char* args;
    const char* text;
  } switches[] = {
      {"[;", "If needed, increasing memory when reading a dataset\n"},
      {"];", "Never increasing memory when reading a dataset\n"},
      {"+;", "Minimum extra memory for searches is 5%\n"},
      {"-;", "No extra memory for searches\n"},
  };
  for (const auto& s : switches) EXPECT_EQ(mxram(s.args), s.text) << s.args;
  EXPECT_EQ(mxram_autoincrease, 0);
  EXPECT_EQ(mxram_extra_search, 0);
  mxram("[;");
  mxram("+;");
  EXPECT_EQ(mxram_autoincrease, 1);
  EXPECT_EQ(mxram_extra_search, 1);

  bool returned = false;
  EXPECT_EQ(mxram("*1;", &returned), "");
  EXPECT_TRUE(returned);
  // A proportion of 1 is accepted without a message and leaves the stored value at 0.0.
  EXPECT_EQ(mxram_proportion, 0.0);
  mxram("*0.5;");
  EXPECT_EQ(mxram_proportion, 0.5);
  mxram("*2;");
  EXPECT_EQ(mxram_proportion, 2.0);
  // Zero in either spelling, no number, a letter and a number without a leading digit are refused,
  // and the earlier 2.0 stays in force.
  for (const char* args : {"*0;", "*;", "*.5;", "*x;", "*0.0;"}) {
    std::string text = mxram(args, &returned);
    EXPECT_FALSE(returned) << args;
    EXPECT_TRUE(contains(text, "Specify proportion of expected RAM (can't be zero!) ")) << text;
    EXPECT_EQ(mxram_proportion, 2.0) << args;
  }
  std::string text = mxram("x;", &returned);
  EXPECT_FALSE(returned);
  EXPECT_TRUE(contains(text, "Wrong argument for mxram : x ")) << text;
}

// A data set's layers as the readers and the engine stack them, with known
// sizes: data 1,000,000, tree buffer 500,000, names 4,000, constraints 8,000,
// optimisation 20,000, search packing 40,000 bytes.
void build_fake_data_set() {
  // The allocation comes before the lock that closes its layer. The order of the layers is also
  // the order of release: unlocking the names later takes the constraints, optimisation and search
  // layers with it.
  ram_alloc(1000000);
  ram_lock(&data_lock);
  ram_alloc(500000);
  ram_lock(&data_loaded_lock);
  ram_alloc(4000);
  ram_lock(&char_names_lock);
  ram_alloc(8000);
  ram_lock(&constraint_lock);
  ram_alloc(20000);
  ram_lock(&opt_lock);
  ram_alloc(40000);
  ram_lock(&search_lock);
  nchar = 12;
  ntax = 7;
  maxtrees = 100;
}

TEST_F(ArenaTest, ReportWithData) {
  build_fake_data_set();
  ram_alloc(1000);  // temporary: counts as in use
  tree_vault_size = 5;
  lik_memory_held = 1;
  std::string text = run(print_ram_report);
  // The layers add up to 1,572,000 bytes, and the temporary 1,000 makes 1,573,000, printed as
  // 1.57; the rest of 16,777,200 is 15.20. The 0.06 for searches includes the optimisation layer,
  // 20,000 + 40,000, as the search layer alone would print 0.04. The 4,000 bytes of names round to
  // 0.00, yet their line is still printed.
  EXPECT_EQ(text,
            "QOR - max. ram = 16.78 Mbytes\n"
            "  15.20 Mbytes unused\n"
            "  1.57 Mbytes in use:\n"
            "    1.00 Mbytes for data matrix (12 chars., 7 taxa)\n"
            "    0.50 Mbytes for 100 trees (plus vault of 5 trees)\n"
            "    0.02 Mbytes for tree optimization and ML calculations\n"
            "    0.06 Mbytes for tree searches\n"
            "    0.01 Mbytes for constraint definitions\n"
            "    0.00 Mbytes for character names\n");

  // Without names, constraints or engine layers, only the first lines.
  ram_unlock(&char_names_lock);
  tree_vault_size = 0;
  text = run(print_ram_report);
  EXPECT_EQ(text,
            "QOR - max. ram = 16.78 Mbytes\n"
            "  15.28 Mbytes unused\n"
            "  1.50 Mbytes in use:\n"
            "    1.00 Mbytes for data matrix (12 chars., 7 taxa)\n"
            "    0.50 Mbytes for 100 trees\n");
}

TEST_F(ArenaTest, MxramWithDataDiscardsIt) {
  build_fake_data_set();
  ntrees = 3;
  block_count = 2;
  static char* fake_names[1];
  // The name pointers are set to something other than null so that the checks below can see them
  // being cleared.
  char_names = fake_names;
  block_names = fake_names;
  static int extra = 0;
  ram_alloc(4);
  ram_lock(&extra);  // some other subsystem's layer
  std::string text = mxram("3;");
  EXPECT_TRUE(contains(text, "WARNING:\nRe-setting RAM will discard current data (and trees)"))
      << text;
  EXPECT_TRUE(contains(text, "QOR - max. ram = 3.00 Mbytes\nNo ram used yet\n")) << text;
  // The tag of extra is a local of this test that mxram cannot know by name. It can reach 0 just
  // by way of the lock stack, so a subsystem does not have to be listed anywhere to have its lock
  // dropped.
  for (int tag : {data_lock, data_loaded_lock, char_names_lock, constraint_lock, opt_lock,
                  search_lock, extra})
    EXPECT_EQ(tag, 0);
  EXPECT_EQ(ram_arena.lock_count, 0);
  EXPECT_EQ(ntrees, 0);
  EXPECT_EQ(block_count, 0);
  EXPECT_EQ(char_names, nullptr);
  EXPECT_EQ(block_names, nullptr);
  EXPECT_EQ(state_names, nullptr);
  EXPECT_EQ(tree_buffer, nullptr);
}

TEST_F(ArenaTest, RecreatingTheArenaDropsEveryLock) {
  static int a = 0, b = 0;
  ram_lock(&a);
  ram_lock(&b);
  recreate_arena(2000016);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(ram_arena.lock_count, 0);
  EXPECT_EQ(ram_free_bytes(), 2000000u);
  ram_lock(&a);  // a fresh stack numbers from 1 again
  EXPECT_EQ(a, 1);
}

// The owners of pointers into the block are told while it still exists (so
// that they can stop what uses it and forget it), once per re-creation; the
// data set's own handler has discarded the data by then.
TEST_F(ArenaTest, RecreationHandlersRunWhileTheOldBlockIsThere) {
  static unsigned char* start_seen = nullptr;
  static int lock_count_seen = -1;
  static int calls = 0;
  // Handlers stay for the life of the process: registered once, however
  // often the test runs.
  static const bool registered = on_arena_recreation([] {
    start_seen = ram_arena.start;
    lock_count_seen = ram_arena.lock_count;
    ++calls;
  });
  ASSERT_TRUE(registered);
  static int layer = 0;
  ram_lock(&layer);
  unsigned char* old_start = ram_arena.start;
  // Once registered, the handler also runs when other tests re-create the arena, so the count is
  // compared with its value just before the call and not with zero.
  const int before = calls;
  recreate_arena(2000016);
  EXPECT_EQ(calls, before + 1);
  EXPECT_EQ(start_seen, old_start);
  EXPECT_EQ(lock_count_seen, 1);  // the layer was still held
  EXPECT_EQ(layer, 0);
  EXPECT_EQ(ram_free_bytes(), 2000000u);
}

TEST_F(ArenaTest, ClosestNameTableIsLockedAgain) {
  static int on = 1;
  // A table pointer that is not null means that name matching is on. Re-creation then takes the
  // lock again on the new block, as lock 1, while the lock of other is simply dropped. With a null
  // pointer the tag ends at 0.
  name_match_table = &on;  // matching switched on by `help`
  ram_lock(&name_match_lock);
  static int other = 0;
  ram_lock(&other);
  mxram("4;");
  EXPECT_EQ(other, 0);
  EXPECT_EQ(name_match_lock, 1);
  EXPECT_EQ(ram_arena.lock_count, 1);
  recreate_arena(3000016);
  EXPECT_EQ(name_match_lock, 1);
  name_match_table = nullptr;
  recreate_arena(3000016);
  EXPECT_EQ(name_match_lock, 0);
}

}  // namespace

namespace {

// A snapshot puts back the bytes at both ends, the locks held and their tags;
// locks taken after it go. After the block was given back it changes nothing.
TEST_F(ArenaTest, SnapshotPutsBackBothEndsAndTheLocks) {
  auto* low = static_cast<unsigned char*>(ram_alloc(64));
  auto* high = static_cast<unsigned char*>(ram_alloc_top(32));
  for (int i = 0; i < 64; ++i) low[i] = static_cast<unsigned char>(i);
  for (int i = 0; i < 32; ++i) high[i] = static_cast<unsigned char>(200 + i);
  ram_lock(&data_lock);
  const int locks = ram_arena.lock_count, tag = data_lock;
  unsigned char* const low_mark = ram_low_mark();
  unsigned char* const high_mark = ram_high_mark();

  ArenaSnapshot snapshot;
  ASSERT_TRUE(snapshot.take());
  // What a failed reader does: unlock, write over the memory, lock anew.
  ram_unlock(&data_lock);
  // After the unlock both ends are free again, so these blocks cover the 64 and 32 bytes saved
  // above and overwrite them. The check afterwards shows that the snapshot keeps a copy of the
  // bytes and not just the marks.
  std::memset(ram_alloc(128), 0xee, 128);
  std::memset(ram_alloc_top(64), 0xdd, 64);
  ram_lock(&opt_lock);
  ASSERT_EQ(data_lock, 0);

  ASSERT_TRUE(snapshot.put_back());
  EXPECT_EQ(ram_arena.lock_count, locks);
  EXPECT_EQ(data_lock, tag);
  EXPECT_EQ(opt_lock, 0);
  EXPECT_EQ(ram_low_mark(), low_mark);
  EXPECT_EQ(ram_high_mark(), high_mark);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(low[i], i);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(high[i], 200 + i);

  ram_unlock(&data_lock);
  // The new block has the same size as the old one, so size alone cannot tell the two apart. The
  // snapshot must still notice that its block is gone, return false and leave the marks and the
  // lock count alone.
  recreate_arena(default_arena);
  reset_tags();
  unsigned char* const fresh_low = ram_low_mark();
  EXPECT_FALSE(snapshot.put_back());
  EXPECT_EQ(ram_low_mark(), fresh_low);
  EXPECT_EQ(ram_arena.lock_count, 0);
}

}  // namespace

namespace {

// A snapshot that replaced the block keeps the old one aside: putting back
// returns to it (its address, size, bytes and locks), giving back the new
// one; without a put-back the new block stays the arena.
TEST_F(ArenaTest, SnapshotReturnsToTheBlockItReplaced) {
  auto* low = static_cast<unsigned char*>(ram_alloc(64));
  for (int i = 0; i < 64; ++i) low[i] = static_cast<unsigned char>(i);
  ram_lock(&data_lock);
  const int tag = data_lock;
  unsigned char* const old_start = ram_arena.start;
  unsigned char* const low_mark = ram_low_mark();

  {
    ArenaSnapshot snapshot;
    ASSERT_TRUE(snapshot.take());
    ram_unlock(&data_lock);
    snapshot.replace_block(3000016);
    EXPECT_EQ(ram_free_bytes(), 3000000u);
    EXPECT_EQ(data_lock, 0);
    ram_lock(&opt_lock);
    ASSERT_TRUE(snapshot.put_back());
    // The start address is the old one again, so pointers taken before the replacement, such as
    // low, are valid and can be read below.
    EXPECT_EQ(ram_arena.start, old_start);
    EXPECT_EQ(arena_size, default_arena);
    EXPECT_EQ(ram_low_mark(), low_mark);
    EXPECT_EQ(data_lock, tag);
    EXPECT_EQ(opt_lock, 0);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(low[i], i);
    // Once back, a later put-back is the ordinary one.
    EXPECT_TRUE(snapshot.put_back());
  }

  {
    ArenaSnapshot snapshot;
    // The put-back above restored data_lock, so this round again starts with the lock held and can
    // release it.
    ASSERT_TRUE(snapshot.take());
    ram_unlock(&data_lock);
    snapshot.replace_block(3000016);
  }
  // These checks stand outside the braces so that the snapshot has already been destroyed: its end
  // must not bring the old block back or free the new one.
  EXPECT_EQ(ram_free_bytes(), 3000000u);
  EXPECT_EQ(data_lock, 0);
}

}  // namespace
