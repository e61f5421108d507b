// Bit tables, small string routines, the keyword test and the random draws.
#include "interp/bits_strings.h"

#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>

#include <unistd.h>

#include "interp/name_similarity.h"

unsigned char bit_count_table[65536];
unsigned char lowest_bit_table[256];
signed char highest_bit_table[256];

void init_bit_tables() {
  // The count of v + 1 is the count of v, plus the one new bit, minus the
  // trailing ones of v that the carry clears.
  bit_count_table[0] = 0;
  for (uint32_t v = 0; v < 65535; ++v)
    bit_count_table[v + 1] = static_cast<unsigned char>(
        bit_count_table[v] + 1 - std::countr_one(static_cast<uint16_t>(v)));
  lowest_bit_table[0] = 8;
  highest_bit_table[0] = -1;
  for (uint32_t v = 1; v < 256; ++v) {
    lowest_bit_table[v] = static_cast<unsigned char>(std::countr_zero(v));
    highest_bit_table[v] = static_cast<signed char>(std::bit_width(v) - 1);
  }
}

// The hardware instructions give the same results as the tables.
char* copy_string_end(const char* src, char* dst) {
  while ((*dst = *src++) != '\0') ++dst;
  return dst;
}

char* string_end(char* s) { return s + std::strlen(s); }

const char* string_end(const char* s) { return s + std::strlen(s); }

int string_length(const char* s) { return static_cast<int>(std::strlen(s)); }

int prefix_match(const char* word, const char* keyword) {
  if (fuzzy_matching == 1)
    return confirm_closest_name(word, keyword, "option") == 1 ? 0 : 1;
  for (; *word != '\0'; ++word, ++keyword) {
    if (*word != *keyword)
      return static_cast<signed char>(*word) - static_cast<signed char>(*keyword);
  }
  return 0;
}

int compare_nocase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int ca = std::tolower(static_cast<unsigned char>(*a));
    const int cb = std::tolower(static_cast<unsigned char>(*b));
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
}

unsigned char* set_bytes(long long n, int value, unsigned char* dst) {
  if (n <= 0) return dst;
  std::memset(dst, value, static_cast<size_t>(n));
  return dst + n;
}

void fill_ascending(long long n, int first, unsigned char* dst) {
  for (long long i = 0; i < n; ++i)
    dst[i] = static_cast<unsigned char>(first + i);
}

char* right_justify(int width, char* text) {
  const int length = string_length(text);
  if (length < width) {
    const int shift = width - length;
    std::memmove(text + shift, text, static_cast<size_t>(length) + 1);
    std::memset(text, ' ', static_cast<size_t>(shift));
  }
  return text;
}

std::string blanks_as_carets(std::string name) {
  for (char& c : name)
    if (c == ' ') c = '^';
  return name;
}

int stream_is_console(FILE* stream) {
  if (stream == nullptr) return 0;
  const int fd = fileno(stream);
  return fd >= 0 && isatty(fd) ? 1 : 0;
}

// The run-time generator: one 32-bit state, the same sequence on every machine.
namespace {
uint32_t random_state = 1;
}

void seed_generator(uint32_t seed) { random_state = seed; }

int next_random() {
  random_state = random_state * 1103515245u + 12345u;
  return static_cast<int>((random_state >> 16) & 0x7fff);
}

namespace {

// One draw in 0 .. m - 1. A single value of the generator reaches every
// number below 32769; wider ranges go through the block draw again.
int draw_below(int m) {
  if (m <= random_max + 1) return next_random() % m;
  return random_below(m);
}

}  // namespace

int random_below(int n) {
  // An empty range has no value to draw; 0 keeps callers in bounds.
  if (n <= 0) return 0;
  if (n <= 32766) return next_random() % n;
  // Blocks of w values, c of them; the r values left over widen the last
  // block or form one short block of their own. (n + 16382 is summed in 64
  // bits: it does not fit an int for the widest ranges.)
  const int k = static_cast<int>((static_cast<long long>(n) + 16382) / 16383);
  const int w = n / k;
  int c = n / w;
  const int r = n % c;
  bool widened = false;
  bool short_block = false;
  if (r != 0) {
    if (r < w / 2)
      widened = true;
    else {
      short_block = true;
      ++c;
    }
  }
  const int d = draw_below(c);
  if (d == c - 1 && widened) return w * d + next_random() % (w + r);
  if (d == c - 1 && short_block) return w * d + next_random() % r;
  return w * d + next_random() % w;
}

void cumulative_power_table(double* table, double x, int n) {
  if (n <= 0) return;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    table[i] = x / std::exp(x * i);
    sum += table[i];
  }
  // With x = 0 every count is equally likely (the limit of the fall-off).
  if (sum == 0.0 || !std::isfinite(sum)) {
    for (int i = 0; i < n; ++i) table[i] = 1.0;
    sum = n;
  }
  double running = 0.0;
  for (int i = 0; i < n; ++i) {
    running += table[i] / sum;
    table[i] = running * 30000.0;
  }
  table[n - 1] = 30000.0;
}

