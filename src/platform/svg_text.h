// Text for XML and SVG files, shared by the drawing surface and the plots.
#pragma once
#include <string>
#include <string_view>

// "&", "<", ">" and both quotes as character entities, control characters
// other than tab and newline as blanks (XML 1.0 does not allow them).
std::string svg_escape(std::string_view text);
