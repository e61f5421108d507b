// What the printed reports of the links and of the trees share: a node-label
// table of their own for the length of one command, the title of the next
// tree diagram, and printf-style texts.
#pragma once
#include <string>
#include <vector>

// Points node_labels at texts of any length for the life of the object and
// puts the table it found back afterwards.
class NodeLabelTable {
 public:
  NodeLabelTable();
  ~NodeLabelTable();
  NodeLabelTable(const NodeLabelTable&) = delete;
  NodeLabelTable& operator=(const NodeLabelTable&) = delete;
  void set(int node, const std::string& text);

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
  char** kept_;
};

// The title of the next diagram (print_tree_diagram takes it from the
// message buffer).
void set_diagram_title(const std::string& title);
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
