// The macro language's own block of memory: fixed tables carved once when
// macros go on, and above them a stack of allocations (variable names, loop
// bodies) given back by resetting the stack to a mark, never piece by piece.
#pragma once
#include <cstddef>

struct MacroPool {
  size_t size = 102400;  // bytes requested for the block
  char* raw = nullptr;   // the heap block, null while macros are off
  char* base = nullptr;  // raw raised to a multiple of 4
  char* next = nullptr;  // first free byte
  char* limit = nullptr; // an allocation must end at or below this
  char* floor = nullptr; // next just after the fixed tables
};
inline MacroPool macro_pool;

// Bytes the fixed tables need for the current numbers of loops and variables.
size_t fixed_tables_size();
// Takes the block from the heap and carves the fixed tables; frees it again.
void alloc_macro_pool();
void free_macro_pool();

// n raised to a multiple of 4 when n bytes fit above next; stops otherwise.
size_t pool_reserve(size_t n);
// Reserves n bytes and returns where they start.
char* pool_alloc(size_t n);
// Stops unless p is below the limit (a text copied byte by byte).
void pool_check_room(const char* p);
// next becomes mark (raised to a multiple of 4); a mark outside the stack stops.
void pool_release(char* mark);
size_t pool_free();
bool pool_owns(const char* p);

// "Macros: %i.%i Kb in use, %i.%i Kb free" and "RAM for macros is ...".
void print_macro_memory();
void print_macro_ram();
void get_macro_memory(int& kb, int& loops, int& vars);
