/*
 * Keeps the bookkeeping that iterator commands share: nesting levels, the pool memory of their
 * bodies and the flags that end a run. An IteratorScope has to be made before copy_iterator_body
 * is called, so that its mark lies below the body and its destructor gives that memory back;
 * run_iterator_body then runs the body and tells whether to go on. After an error,
 * select_iter_level(0) clears everything at once and raises iteration_generation, which makes the
 * destructors of older scopes do nothing.
 */
#include "macro/iterator_state.h"

#include <string>

#include "data/dataset.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/nested_texts.h"
#include "interp/output.h"
#include "interp/timers.h"
#include "macro/expressions.h"
#include "macro/loops.h"
#include "macro/macro_language.h"
#include "macro/macro_pool.h"
#include "macro/macro_reader.h"

namespace {

// Raised each time error recovery ends every iteration, so that the scopes
// unwound after it leave the pool and the levels alone.
int iteration_generation = 0;
// The pool top when the outermost running iterator began.
char* outermost_mark = nullptr;

bool is_blank_char(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_one_of(const std::string& word, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (word == w) return true;
  return false;
}

void release_pool_if_valid(char* mark) {
  if (mark && pool_owns(mark) && mark <= macro_pool.next) pool_release(mark);
}

}  // namespace

double swap_percent_done() {
  // A running branch-and-bound comes first: a done of 3 gives 20 percent. Otherwise a
  // max_swap_count of 30 with 120 nodes gives 25.
  if (bandb_state.running) return bandb_state.done * 100.0 / 15.0;
  if (!swap_state.iterating || swap_state.node_count <= 0) return 0.0;
  return 100.0 * swap_state.max_swap_count / swap_state.node_count;
}

IteratorScope::IteratorScope(int levels, const char* keyword)
    : levels_(levels), generation_(iteration_generation), mark_(macro_pool.next) {
  // The refusal comes before the counters change, because no destructor runs for an object whose
  // constructor did not finish. With a limit of 5 and 4 in use, 2 more levels are refused and the
  // message proposes 6.
  if (levels > 0 && iter_levels_in_use + levels > iter_level_limit)
    err_printf("Cannot nest \"%s\" beyond %i levels of recursion (change with \"%s=%i;\")", keyword,
               iter_level_limit, keyword, iter_levels_in_use + levels);
  iter_levels_in_use += levels;
  ++iterators_running;
  if (!outermost_mark) outermost_mark = mark_;
}

IteratorScope::~IteratorScope() {
  if (generation_ != iteration_generation) return;
  iter_levels_in_use -= levels_;
  --iterators_running;
  release_pool_if_valid(mark_);
  if (outermost_mark == mark_) outermost_mark = nullptr;
}

// Error recovery (with 0): every iteration ends and gives back its memory.
void select_iter_level(int level) {
  if (level != 0) return;
  if (outermost_mark) release_pool_if_valid(outermost_mark);
  outermost_mark = nullptr;
  ++iteration_generation;
  iter_levels_in_use = 0;
  iterators_running = 0;
  swap_state.iterating = 0;
  swap_state.resetswap_flag = swap_state.endswap_flag = 0;
  bandb_state.running = 0;
  bandb_state.prune = 0;
  file_iter_state.running = 0;
  file_iter_state.killed = 0;
  recon_state.running = 0;
  iter_complex = -1;
}

char* copy_iterator_body(const BodySyntax& syntax) {
  FlagRaise quotes(subst_suspended);
  FlagRaise dollars(raw_dollar);
  FlagRaise loop_values(loop_values_frozen);
  // Takes back two of the three raises, leaving just subst_suspended up for the copying.
  if (syntax.expand_dollars_and_loops) {
    --raw_dollar;
    --loop_values_frozen;
  }
  if (pool_free() < 100) err_abort("Not enough RAM allocated for macros");
  // The text grows above the pool top and is claimed only at the end, so an error midway leaves
  // the top where it was.
  char* const start = macro_pool.next;
  char* p = start;
  const int depth = input_depth();
  const int loop = get_loop_level();
  int nesting = 1;
  std::string word;
  char* word_start = nullptr;
  bool blank_run = false;
  for (;;) {
    check_text_goes_on(depth, loop, syntax.expecting);
    int c = input_getc();
    if (is_name_char(c)) {
      if (word.empty()) word_start = p;
      // Cut at 16 characters: a longer word still has 16 and so can't match a shorter keyword.
      if (word.size() < 16) word.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    } else if (!word.empty()) {
      // Whole words only: "sprite" or "stopped" are plain text.
      const bool swap_word = is_one_of(word, {"sprit", "tbrit", "bandb"});
      if (swap_word && syntax.refuse_swap_iterators)
        err_abort("Can't nest \"sprit\", \"tbrit\", or \"bandb\" commands");
      // The body itself is level 1. A nested opener makes it 2, the closing word of that level
      // brings it back to 1 and is copied as text, and the next closing word reaches 0 and ends
      // the body.
      if (is_one_of(word, syntax.openers) || (swap_word && !syntax.recursive)) {
        ++nesting;
        if (syntax.nest_refusal && input_depth() + nesting - 1 + syntax.nest_extra >= max_input_files)
          err_abort(syntax.nest_refusal);
      } else if (word == syntax.closing && --nesting == 0) {
        input_ungetc();
        p = word_start;
        break;
      }
      word.clear();
    }
    if (syntax.recursive && is_blank_char(c)) {
      if (blank_run) {
        // A run keeps one character, a line feed if it had one: blank, tab, line feed becomes a
        // single line feed.
        if (c == '\n') p[-1] = '\n';
        continue;
      }
      blank_run = true;
    } else {
      blank_run = false;
    }
    pool_check_room(p);
    *p++ = static_cast<char>(c);
  }
  pool_check_room(p + 2);
  if (syntax.recursive) *p++ = ';';
  *p++ = 1;
  *p++ = 0;
  pool_alloc(static_cast<size_t>(p - start));
  if (syntax.recursive) strip_comments(start);
  return start;
}

DataShape::DataShape() : taxa(ntax), chars(nchar), slots(node_slots) {}

void DataShape::require_same() const {
  if (ntax != taxa || nchar != chars || node_slots != slots)
    err_abort("Data were read again while iterating; the iteration cannot go on");
}

bool stop_requested() { return stop_state != 0 && stop_state != 3; }

bool run_iterator_body(const char* body, int kind) {
  if (iterator_depth < 0 || iterator_depth >= max_iterator_depth) err_abort("Too many nested iterations");
  const char* kept = iterator_texts[iterator_depth];
  struct Restore {
    const char* text;
    // The depth is kept along with the text, so the entry goes back to its own place whatever
    // iterator_depth is on the way out, error or not.
    int depth;
    ~Restore() {
      if (depth >= 0 && depth < max_iterator_depth) iterator_texts[depth] = text;
    }
  } restore{kept, iterator_depth};
  iterator_texts[iterator_depth] = body;
  iteration_killed = 0;
  run_stored_commands(kind);
  if (iteration_killed) {
    // Cleared once seen, so the kill ends this iteration and not the one around it.
    iteration_killed = 0;
    return false;
  }
  return !stop_requested();
}

void set_iter_level_limit(const char* what) {
  if (iter_levels_in_use > 0)
    err_printf("Maximum level of recursion for %s can't be set while iterating!", what);
  if (peek_nonblank() != ';') {
    const int r = read_int_expr();
    if (r < 1) err_printf("Maximum level of recursion for %s must be >= 1 ", what);
    iter_level_limit = r;
  }
  out_printf("Maximum level of recursion for %s is %i\n", what, iter_level_limit);
}

