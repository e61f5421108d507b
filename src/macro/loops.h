// Loops and flow control: `loop` copies its body into the macro pool and
// points the reader at the copy, which is replayed at its end until the loop
// is done; `if` skips words up to the matching `else` or `end`.
#pragma once

struct LoopLevel {
  char* name = nullptr;        // in the pool, or null
  char* body_start = nullptr;  // first character of the copied body
  char* body_end = nullptr;    // the NUL that ends the copy
  int end_value = 0;
  int step = 1;
  int value = 0;
  // Set by `endloop`: the loop ends at the end of this pass, also when its
  // step is 0 (such a loop has no end value to reach).
  bool leaving = false;
  // Where reading goes on after "stop": a place in the reader's own text, or
  // (when that is null) an offset in the line of the input level.
  char* return_text = nullptr;
  int return_offset = 0;
};

// The innermost open loop (-1 when none); the value it had when the current
// input level began (loops at or below it belong to outer levels).
inline int loop_level = -1;
inline int loop_floor = -1;

void init_loops();
void free_loops();
LoopLevel& loop_at(int level);
// True when p is the end of the innermost loop's body.
bool at_loop_body_end(const char* p);
// The reader met the end of the innermost body: next iteration or leave.
void replay_loop_end();
// "Loop " and the values of the open loops of the current level.
void print_loop_status();
// The same for every open loop from level first on.
void print_loop_values(int first);
// Closes every open loop and gives back its pool memory.
void close_all_loops();
// A text being copied or skipped must not run past the end of its input
// level (depth), nor past the end of the loop body (loop) it is read from:
// "Found end-of-file:" and what.
void check_text_goes_on(int depth, int loop, const char* what);
