/*
 * Lends node_labels storage owned by a NodeLabelTable and gives the old table back on destruction,
 * so nested tables must end in reverse order. The text helpers fill the shared message buffer or
 * return a string, cut at 1023 characters.
 */
#include "links/report_texts.h"

#include <cstdarg>
#include <cstdio>

#include "data/dataset.h"
#include "interp/output.h"

NodeLabelTable::NodeLabelTable()
    : texts_(static_cast<size_t>(node_slots) + 1), pointers_(texts_.size(), nullptr), kept_(node_labels) {
  for (size_t i = 0; i < texts_.size(); ++i) pointers_[i] = texts_[i].data();
  node_labels = pointers_.data();
}

NodeLabelTable::~NodeLabelTable() { node_labels = kept_; }

void NodeLabelTable::set(int node, const std::string& text) {
  if (node < 0 || static_cast<size_t>(node) >= texts_.size()) return;
  texts_[static_cast<size_t>(node)] = text;
  // The assignment may move the string's storage, so its pointer is fetched again.
  pointers_[static_cast<size_t>(node)] = texts_[static_cast<size_t>(node)].data();
}

void set_diagram_title(const std::string& title) {
  std::snprintf(message_buffer, message_buffer_size, "%s", title.c_str());
}

std::string format_text(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}
