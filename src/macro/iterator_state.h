// The state of the iterating macro commands (rearrangements, combinations,
// branch-and-bound trees, files, tree traversal and reconstructions) that
// the expression functions read, and the bookkeeping that every iterator
// shares: the levels of the recursive iterators, the pool memory of the
// running iterations and the copying of their bodies.
#pragma once
#include <initializer_list>
#include <string>

// Levels of the recursive iterators (combine, iterrecs, travtree): each
// running one holds one level (a combine over a matrix one per row).
inline int iter_level_limit = 5;
inline int iter_levels_in_use = 0;
// Iterator commands running (of every kind): their bodies live in the macro
// pool, so macros cannot be switched off meanwhile.
inline int iterators_running = 0;

// The running rearrangement iterator (sprit/tbrit): 0 outside one.
struct SwapState {
  int iterating = 0;
  int clip_node = -1;
  int reroot_node = -1;
  int dest_node = -1;
  int swap_count = -1;
  int max_swap_count = 0;
  int node_count = 0;  // of the base tree
  int resetswap_flag = 0;
  int endswap_flag = 0;
};
inline SwapState swap_state;

// The running branch-and-bound generation.
struct BandbState {
  int running = 0;
  int placed = 0;  // taxa on the tree passed to the body
  int taxa = 0;    // taxa the complete trees hold
  int prune = 0;   // 1 after cutbranch, 2 after endbranch
  int slot = -1;
  double done = 0;  // progress: placements of the fifth taxon counted 1
};
inline BandbState bandb_state;

// The running file iteration.
struct FileIterState {
  int running = 0;
  int cur_is_dir = 0;
  int killed = 0;
  std::string current_name;
};
inline FileIterState file_iter_state;

// The running reconstruction enumeration.
struct ReconState {
  int running = 0;
  int continuous = 0;
  int min_cost = 0;   // the character's least cost on the tree
  int cost = 0;       // of the reconstruction the body sees
  int count = 0;      // reconstructions reported so far
};
inline ReconState recon_state;
// The complex whose reconstructions iternucrecs iterates (-1 none).
inline int iter_complex = -1;

// The percentage of the rearrangement cycle (or branch-and-bound) done.
double swap_percent_done();

// Holds one iterator command's levels and pool memory for its run: refuses
// when the levels would exceed iter_level_limit; on the way out (also when
// an error unwinds it) gives the levels and the pool back, unless error
// recovery already ended every iteration.
class IteratorScope {
 public:
  IteratorScope(int levels, const char* keyword);
  ~IteratorScope();
  IteratorScope(const IteratorScope&) = delete;
  IteratorScope& operator=(const IteratorScope&) = delete;

 private:
  int levels_ = 0, generation_ = 0;
  char* mark_ = nullptr;
};

// How an iterator's body is written.
struct BodySyntax {
  const char* closing;                         // the word that ends the body
  std::initializer_list<const char*> openers;  // words that open a nested level
  const char* expecting;                       // after "Found end-of-file:"
  // sprit, tbrit and bandb: these words in the body are refused.
  bool refuse_swap_iterators = false;
  // The recursive iterators: runs of blanks are stored as one character
  // and the closing word becomes ";" and the end mark; comments are removed.
  bool recursive = false;
  // bandb: only quoted variables are left unexpanded while copying.
  bool expand_dollars_and_loops = false;
  // The refusal of a nested level when the input stack would overflow
  // (recursive iterators), and the levels the check adds to the nesting.
  const char* nest_refusal = nullptr;
  int nest_extra = 0;
};
// Copies the body from the input into the pool (above its top, which it
// raises) and returns it: a NUL-terminated text ending with the end mark.
char* copy_iterator_body(const BodySyntax& syntax);

// Runs a recursive iterator's body once as a stored text of the kind (1 tree
// travelling, 2 reconstructions, 3 combinations). False when the iteration
// must end: a kill word ended the body, or a stop request is pending.
bool run_iterator_body(const char* body, int kind);
// The same question after a body run by the runner of stored search texts.
bool stop_requested();
// "=" of combine, iterrecs and travtree: sets (when a value follows) and
// prints the level limit; what names the iterations in the messages.
void set_iter_level_limit(const char* what);
// The counts of the data an iterator began with: the trees and characters
// it works on belong to them. require_same stops when a body has read
// another data set.
struct DataShape {
  int taxa, chars, slots;
  DataShape();
  void require_same() const;
};
