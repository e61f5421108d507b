/*
 * Escapes text one byte at a time, so UTF-8 sequences pass through unchanged.
 */
#include "platform/svg_text.h"

std::string svg_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // The cast keeps bytes from 128 up from counting as negative controls.
        if (static_cast<unsigned char>(c) < 32 && c != '\t' && c != '\n') out += ' ';
        else out.push_back(c);
    }
  }
  return out;
}
