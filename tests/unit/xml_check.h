// The XML check shared by the tests of SVG output.
#pragma once
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

// A small XML well-formedness checker for the SVG files the tests write: an
// optional prolog, one root element, elements properly nested with quoted
// attributes, only the five named entities or numeric references, and no
// raw "<" or "&" in text or attribute values. Returns "" when well-formed,
// else what is wrong and where.
inline std::string xml_problem(const std::string& doc) {
  size_t i = 0;
  const size_t n = doc.size();
  // The lambda holds i by reference, and i stays on the "<" until the whole tag has been read, so
  // a problem inside a tag is reported at the byte where that tag starts.
  auto at = [&](const std::string& why) { return why + " at byte " + std::to_string(i); };
  // Expects k on the "&". On success k is left on the closing ";", so callers step one further; on
  // failure k is unchanged.
  auto check_entity = [&](size_t& k) -> bool {
    static const char* const names[] = {"amp;", "lt;", "gt;", "quot;", "apos;"};
    for (const char* e : names)
      if (doc.compare(k + 1, std::strlen(e), e) == 0) {
        // With "&lt;" starting at byte 10, e is "lt;" with 3 characters, and k becomes 13, the
        // semicolon.
        k += std::strlen(e);
        return true;
      }
    if (k + 2 < n && doc[k + 1] == '#') {
      size_t semi = doc.find(';', k);
      // At least one character must stand between "#" and ";": in "&#;" the semicolon is at k + 2
      // and the reference is refused.
      if (semi != std::string::npos && semi > k + 2) {
        k = semi;
        return true;
      }
    }
    return false;
  };
  if (doc.compare(0, 5, "<?xml") == 0) {
    i = doc.find("?>");
    if (i == std::string::npos) return "unterminated prolog";
    i += 2;
  }
  // Names of the elements entered but not yet closed, innermost last. An end tag has to equal the
  // last one, which is what enforces the nesting.
  std::vector<std::string> open;
  bool root_seen = false;
  while (i < n) {
    if (doc[i] == '<') {
      if (doc.compare(i, 2, "</") == 0) {
        size_t end = doc.find('>', i);
        if (end == std::string::npos) return at("unterminated end tag");
        std::string name = doc.substr(i + 2, end - i - 2);
        if (open.empty() || open.back() != name) return at("end tag </" + name + "> does not match");
        open.pop_back();
        i = end + 1;
        continue;
      }
      size_t k = i + 1;
      std::string name;
      while (k < n && (std::isalnum(static_cast<unsigned char>(doc[k])) || doc[k] == '-' || doc[k] == ':'))
        name += doc[k++];
      if (name.empty()) return at("bad tag name");
      // An empty stack after the first element means that the root has closed, so "<a/><b/>" is
      // refused at the second tag.
      if (open.empty() && root_seen) return at("second root element");
      root_seen = true;
      for (;;) {
        while (k < n && std::isspace(static_cast<unsigned char>(doc[k]))) ++k;
        if (k >= n) return at("unterminated tag");
        if (doc[k] == '>') {
          open.push_back(name);
          ++k;
          break;
        }
        // A self-closed element is not pushed, because no end tag will come to pop it.
        if (doc.compare(k, 2, "/>") == 0) {
          k += 2;
          break;
        }
        std::string attr;
        while (k < n && (std::isalnum(static_cast<unsigned char>(doc[k])) || doc[k] == '-' || doc[k] == ':'))
          attr += doc[k++];
        if (attr.empty() || k >= n || doc[k] != '=') return at("bad attribute in <" + name + ">");
        ++k;
        if (k >= n || (doc[k] != '"' && doc[k] != '\'')) return at("unquoted attribute " + attr);
        // The value ends at the same kind of quote that opened it, so the other kind may appear
        // inside.
        const char quote = doc[k++];
        while (k < n && doc[k] != quote) {
          if (doc[k] == '<') return at("raw < in attribute " + attr);
          if (doc[k] == '&' && !check_entity(k)) return at("bad entity in attribute " + attr);
          ++k;
        }
        if (k >= n) return at("unterminated attribute " + attr);
        ++k;
      }
      i = k;
      continue;
    }
    if (doc[i] == '&') {
      size_t k = i;
      if (!check_entity(k)) return at("bad entity in text");
      i = k + 1;
      continue;
    }
    // Blanks are accepted outside the root, such as the newline that ends a file.
    if (open.empty() && !std::isspace(static_cast<unsigned char>(doc[i]))) return at("text outside the root");
    ++i;
  }
  if (!open.empty()) return "unclosed element <" + open.back() + ">";
  if (!root_seen) return "no root element";
  return "";
}
