// The tagged tree as an SVG picture (`ttags &`): branches coloured and sized
// by the tags' colour codes, the tag texts as legends in boxes; and free
// drawing into the picture left open (`ttags &+`). Every text that comes
// from data or tags is escaped for XML.
#pragma once
#include <memory>
#include <string>

// Reads the rest of `ttags &` (a file name and options, or "+" and a drawing
// option) and writes.
void write_tags_svg();
// Ends and closes the picture left open by the last `ttags &` (nothing when
// none is open).
void close_tag_svg_file();

// Keeps the options of `ttags &` as the user left them while a command draws
// a picture of its own through `ttags &` (dcomp's support image).
class KeepTagSvgOptions {
 public:
  KeepTagSvgOptions();
  ~KeepTagSvgOptions();
  KeepTagSvgOptions(const KeepTagSvgOptions&) = delete;
  KeepTagSvgOptions& operator=(const KeepTagSvgOptions&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};
