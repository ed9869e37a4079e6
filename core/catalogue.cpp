#include "core/catalogue.h"

#include <charconv>

#include "platform/fs.h"

namespace zapaslon::core {

std::optional<CatalogueEntry> splitCatalogueLine(std::string_view line) {
  size_t eq = line.rfind('=');
  if (eq == std::string_view::npos || eq == 0) return std::nullopt;
  return CatalogueEntry{line.substr(0, eq), line.substr(eq + 1)};
}

int32_t stampOf(int64_t unixTime) { return static_cast<int32_t>(platform::toDosStamp(unixTime)); }

std::string stampText(int32_t stamp) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, stamp);
  return std::string(buf, r.ptr);
}

std::string catalogueLine(std::string_view path, int32_t stamp) {
  std::string line;
  line.reserve(path.size() + 12);
  line.append(path);
  line.push_back('=');
  line += stampText(stamp);
  return line;
}

namespace {

// Folds one character starting at s[i] and advances i. ASCII letters become
// lower case; the two-byte UTF-8 forms of upper-case Cyrillic letters become
// their lower-case forms, returned as a code point above 0xFF.
uint32_t foldNext(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  }
  if ((c == 0xD0 || c == 0xD1) && i + 1 < s.size()) {
    unsigned char d = static_cast<unsigned char>(s[i + 1]);
    if ((d & 0xC0) == 0x80) {
      uint32_t cp = ((c & 0x1Fu) << 6) | (d & 0x3Fu);
      i += 2;
      if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;  // А-Я -> а-я
      if (cp == 0x401) return 0x451;                     // Ё -> ё
      return cp;
    }
  }
  ++i;
  return 0x100000u | c;  // any other byte stands for itself
}

}  // namespace

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size())
    if (foldNext(a, i) != foldNext(b, j)) return false;
  return i == a.size() && j == b.size();
}

void setCatalogueLine(std::vector<std::string>& lines, std::string_view fileName, const std::string& line,
                      PathStyle style) {
  for (auto& l : lines) {
    auto e = splitCatalogueLine(l);
    if (!e) continue;
    if (style == PathStyle::Windows ? sameNameIgnoringCase(e->name, fileName) : e->name == fileName) {
      l = line;
      return;
    }
  }
  lines.push_back(line);
}

bool removeCatalogueLine(std::vector<std::string>& lines, std::string_view fileName) {
  for (size_t i = 0; i < lines.size(); ++i) {
    auto e = splitCatalogueLine(lines[i]);
    if (e && e->name == fileName) {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

}  // namespace zapaslon::core
