// The expression function dcomp: "[" key [sign] "]" reads one counter of the
// last data-set comparison.
#include <cstring>

#include "data/dcomp_expression.h"
#include "data/dcomp_state.h"
#include "interp/errors.h"
#include "interp/input_stack.h"

double dcomp_value() {
  if (next_nonblank() != '[') err_abort("Expected opening brackets");
  // The key as typed: its case counts, unlike that of command words.
  std::string key;
  int c = next_nonblank();
  while ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    key += static_cast<char>(c);
    c = input_getc();
  }
  input_ungetc();
  check_name_length(static_cast<int>(key.size()));
  c = next_nonblank();
  int sign = 0;
  if (c == '-' || c == '+' || c == '=') {
    sign = c;
    c = next_nonblank();
  }
  // The expression goes on right after the "]", as after the other
  // functions: dropping one more character ate the ";" of "set n
  // dcomp[taxa];" and the operator of "dcomp[taxa]+1".
  if (c != ']') err_abort("Expected closing brackets");
  const DcompCounters& k = dcomp_counts;
  struct Key {
    const char* name;
    int plain, plus, minus, equal;
  } const keys[] = {
      {"taxa", k.taxa, k.taxa_added, k.taxa_deleted, k.taxa_shared},
      {"chars", k.chars, k.chars_added, k.chars_deleted, k.chars_shared},
      {"missing", k.missing, k.missing_plus, k.missing_minus, k.missing},
      {"states", k.states, k.states, k.states, k.states},
      {"weights", k.weights, k.weights, k.weights, k.weights},
      {"add", k.add, k.add, k.add, k.add},
      {"sank", k.sank, k.sank, k.sank, k.sank},
      {"data", k.data, k.data, k.data, k.data},
      {"seq", k.seq, k.seq, k.seq, k.seq},
      {"ancst", k.ancst, k.ancst, k.ancst, k.ancst},
      {"scale", k.scale, k.scale, k.scale, k.scale},
      {"landmarks", k.landmarks, k.landmarks, k.landmarks, k.landmarks},
      {"landmiss", k.landmiss, k.landmiss, k.landmiss, k.landmiss},
      {"crit", k.crit, k.crit, k.crit, k.crit},
      {"scoradd", k.scoradd, k.scoradd, k.scoradd, k.scoradd},
      {"scordel", k.scordel, k.scordel, k.scordel, k.scordel},
  };
  for (const Key& entry : keys)
    if (key == entry.name)
      return sign == '+' ? entry.plus : sign == '-' ? entry.minus : sign == '=' ? entry.equal : entry.plain;
  err_abort("Unrecognized option for \"dcomp\":", key);
}
