/*
 * Manages one heap block as a stack: alloc_macro_pool sets aside room for the fixed tables,
 * pool_alloc raises next, and pool_release lowers it to a mark. A text of unknown length may
 * instead be written above next, with pool_check_room called before each byte, and be reserved
 * when complete. raw is null while there is no block, which the allocation functions test first.
 */
#include "macro/macro_pool.h"

#include <cstdint>
#include <cstdlib>

#include "interp/errors.h"
#include "interp/output.h"
#include "macro/macro_settings.h"

namespace {

// 5 becomes 8 and 8 stays 8.
size_t round_up4(size_t n) { return (n + 3) & ~size_t{3}; }

}  // namespace

// With 10 loops, 100 variables and 8-byte cells this is 240 + 400 + 800 + 400 + 1000 = 2840 bytes,
// or 5340 with protection on.
size_t fixed_tables_size() {
  size_t vars = static_cast<size_t>(var_count);
  size_t cell = integer_macros ? 4 : 8;
  size_t n = 24 * static_cast<size_t>(loop_count) + 4 * vars + cell * vars + 4 * vars + 1000;
  if (macro_protection > 0) n += 25 * vars;
  return n;
}

void alloc_macro_pool() {
  size_t needed = fixed_tables_size() + 16;
  // A size too small for the tables is raised, and the larger figure stays for later blocks.
  if (macro_pool.size < needed) macro_pool.size = needed;
  char* raw = static_cast<char*>(std::malloc(macro_pool.size));
  if (!raw) err_abort("Allocation failure: not enough RAM available");
  macro_pool.raw = raw;
  uintptr_t address = reinterpret_cast<uintptr_t>(raw);
  macro_pool.base = raw + (round_up4(address) - address);
  macro_pool.next = macro_pool.base;
  // The last 16 bytes are held back from allocations.
  macro_pool.limit = raw + macro_pool.size - 16;
  // The tables themselves live in the variable and loop modules; their room
  // is taken here so that the memory figures and the limit are those of one
  // block.
  macro_pool.next += round_up4(fixed_tables_size());
  macro_pool.floor = macro_pool.next;
}

void free_macro_pool() {
  std::free(macro_pool.raw);
  // size is kept, so the next block is as large.
  macro_pool.raw = macro_pool.base = macro_pool.next = macro_pool.limit = macro_pool.floor = nullptr;
}

// Moves nothing: next changes in pool_alloc.
size_t pool_reserve(size_t n) {
  if (!macro_pool.raw || n > static_cast<size_t>(macro_pool.limit - macro_pool.next))
    err_abort("Not enough RAM allocated for macros");
  return round_up4(n);
}

char* pool_alloc(size_t n) {
  size_t taken = pool_reserve(n);
  char* start = macro_pool.next;
  macro_pool.next += taken;
  return start;
}

void pool_check_room(const char* p) {
  // p itself must be below the limit, because the caller writes there next.
  if (!macro_pool.raw || p >= macro_pool.limit) err_abort("Not enough RAM available to continue macros... ");
}

void pool_release(char* mark) {
  if (!macro_pool.raw) return;
  size_t offset = static_cast<size_t>(mark - macro_pool.base);
  if (mark < macro_pool.base || mark > macro_pool.next) err_abort("Heap deallocation error in memory for Macros");
  // Rounding up keeps what lies below the mark: offset 10 becomes 12.
  char* rounded = macro_pool.base + round_up4(offset);
  // A mark below the fixed tables would hand them out again.
  if (rounded < macro_pool.floor) rounded = macro_pool.floor;
  // The rounded mark can pass next, which then stays where it is.
  if (rounded <= macro_pool.next) macro_pool.next = rounded;
}

size_t pool_free() { return macro_pool.raw ? static_cast<size_t>(macro_pool.limit - macro_pool.next) : 0; }

bool pool_owns(const char* p) { return macro_pool.raw && p >= macro_pool.base && p < macro_pool.limit + 16; }

void print_macro_memory() {
  size_t used = static_cast<size_t>(macro_pool.next - macro_pool.base);
  size_t free_bytes = pool_free();
  // Prints thousands of bytes and one cut decimal: 12345 gives 12.3.
  out_printf("Macros: %i.%i Kb in use, %i.%i Kb free\n", static_cast<int>(used / 1000),
             static_cast<int>(used % 1000 / 100), static_cast<int>(free_bytes / 1000),
             static_cast<int>(free_bytes % 1000 / 100));
}

void print_macro_ram() {
  size_t usable = macro_pool.size - 16;
  out_string("RAM for macros is ");
  out_string(int_text(static_cast<long long>(usable / 1000)));
  out_string(" KBytes");
  if (macro_pool.raw && usable > 0) {
    long long in_use = static_cast<long long>(usable - pool_free()) * 100 / static_cast<long long>(usable);
    out_string(" (");
    out_string(int_text(in_use));
    out_string("% is in use)");
  }
  out_endline();
}

void get_macro_memory(int& kb, int& loops, int& vars) {
  kb = static_cast<int>((macro_pool.size - 16) / 1000);
  loops = loop_count;
  vars = var_count;
}
