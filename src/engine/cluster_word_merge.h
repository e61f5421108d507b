// One branch word merged into a cluster's union (and intersection) words,
// the cluster's range of moved words widened; shared by the three versions
// of the word loops, each including it inside its own unnamed namespace.
#pragma once

inline void merge_word(ClusterWords* c, int i, uint32_t value) {
  const uint32_t u = c->uni[i] | value;
  bool moved = u != c->uni[i];
  c->uni[i] = u;
  if (c->inter) {
    const uint32_t t = c->inter[i] & value;
    moved = moved || t != c->inter[i];
    c->inter[i] = t;
  }
  if (!moved) return;
  if (i < c->first) c->first = i;
  if (i > c->last) c->last = i;
}
