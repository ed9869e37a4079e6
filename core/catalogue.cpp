/*
 * Turns file paths and stamps into text lines and back, and keeps sets of such lines up to date by
 * name. Splitting is the one parser used throughout, so the plain list functions and the indexed
 * class agree on which lines have a name. The class files line positions under keys: updates look
 * a position up, then change the line and both indexes together. Positions never shift, because a
 * removed line is only marked dead and is left out when the lines are read back.
 */
#include "core/catalogue.h"

#include <algorithm>
#include <charconv>

#include "platform/fs.h"

namespace zapaslon::core {

// The result holds views into line, so the caller must keep that text alive and unchanged.
// "/a=b=5" gives the name "/a=b" and the value "5"; "/a=" is accepted with an empty value.
std::optional<CatalogueEntry> splitCatalogueLine(std::string_view line) {
  size_t eq = line.rfind('=');
  if (eq == std::string_view::npos || eq == 0) return std::nullopt;
  return CatalogueEntry{line.substr(0, eq), line.substr(eq + 1)};
}

// DOS years count from 1980 in the top seven bits, so 2044 gives 64, which sets bit 31 and turns
// the signed value negative.
int32_t stampOf(int64_t unixTime) { return static_cast<int32_t>(platform::toDosStamp(unixTime)); }

std::string stampText(int32_t stamp) {
  // The longest text, "-2147483648", takes 11 characters, so the conversion cannot run out of
  // room.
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
// lower case; the two-byte UTF-8 forms of the upper-case Cyrillic letters of
// the Cyrillic code page become their lower-case forms, returned as a code
// point above 0xFF.
uint32_t foldNext(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  }
  // These lead bytes span U+0400 to U+04BF. For "Б", D0 91 gives 0x411, which folds to 0x431. A
  // lead byte cut off at the end of the name falls through to the single-byte case.
  if (c >= 0xD0 && c <= 0xD2 && i + 1 < s.size()) {
    unsigned char d = static_cast<unsigned char>(s[i + 1]);
    if ((d & 0xC0) == 0x80) {
      uint32_t cp = ((c & 0x1Fu) << 6) | (d & 0x3Fu);
      i += 2;
      if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;  // А-Я -> а-я
      if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;  // Ё Ђ Є І Ї Ў Џ ... -> ё ђ є і ї ў џ ...
      if (cp == 0x490) return 0x491;                     // Ґ -> ґ
      return cp;
    }
  }
  ++i;
  // The high bit keeps a stray byte apart from real code points: a lone D0 becomes 0x1000D0.
  return 0x100000u | c;  // any other byte stands for itself
}

}  // namespace

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size())
    if (foldNext(a, i) != foldNext(b, j)) return false;
  // Both names must be used up, otherwise a name would equal any longer one that starts with it.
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

std::string foldedName(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    // Three bytes per folded character: the codes stay below 2^21.
    uint32_t c = foldNext(name, i);
    // The fixed width keeps different names from running together into one key; "А" becomes 00 04
    // 30.
    key.push_back(static_cast<char>(c >> 16));
    key.push_back(static_cast<char>(c >> 8));
    key.push_back(static_cast<char>(c));
  }
  return key;
}

// The size for live_ is read from lines_ after the move into it, which relies on lines_ being
// declared first.
IndexedCatalogue::IndexedCatalogue(std::vector<std::string> lines, PathStyle style)
    : lines_(std::move(lines)), live_(lines_.size(), true), style_(style) {
  exact_.reserve(lines_.size());
  if (style_ == PathStyle::Windows) folded_.reserve(lines_.size());
  for (size_t i = 0; i < lines_.size(); ++i) indexLine(i);
}

void IndexedCatalogue::indexLine(size_t i) {
  auto e = splitCatalogueLine(lines_[i]);
  if (!e) return;
  auto insert = [i](std::vector<size_t>& at) { at.insert(std::lower_bound(at.begin(), at.end(), i), i); };
  insert(exact_[std::string(e->name)]);
  if (style_ == PathStyle::Windows) insert(folded_[foldedName(e->name)]);
}

// Must run while lines_[i] still holds the text it was indexed with, since the keys are worked out
// from it again.
void IndexedCatalogue::unindexLine(size_t i) {
  auto e = splitCatalogueLine(lines_[i]);
  if (!e) return;
  auto drop = [i](Index& index, const std::string& key) {
    auto it = index.find(key);
    if (it == index.end()) return;
    auto& at = it->second;
    at.erase(std::lower_bound(at.begin(), at.end(), i));
    // Dropping an emptied list lets set, remove and find call front() on whatever they find.
    if (at.empty()) index.erase(it);
  };
  drop(exact_, std::string(e->name));
  if (style_ == PathStyle::Windows) drop(folded_, foldedName(e->name));
}

void IndexedCatalogue::set(std::string_view fileName, const std::string& line) {
  const Index& index = style_ == PathStyle::Windows ? folded_ : exact_;
  auto it = index.find(style_ == PathStyle::Windows ? foldedName(fileName) : std::string(fileName));
  if (it != index.end()) {
    const size_t i = it->second.front();
    // The new line may spell the name in another letter case, which moves its exact key, so the
    // old keys go before the text is overwritten.
    unindexLine(i);
    lines_[i] = line;
    indexLine(i);
    return;
  }
  lines_.push_back(line);
  live_.push_back(true);
  indexLine(lines_.size() - 1);
}

bool IndexedCatalogue::remove(std::string_view fileName) {
  // Only the exact index is searched, so in the Windows form a name that find matches in another
  // letter case is not removed here.
  auto it = exact_.find(std::string(fileName));
  if (it == exact_.end()) return false;
  const size_t i = it->second.front();
  unindexLine(i);
  live_[i] = false;
  return true;
}

std::optional<std::string> IndexedCatalogue::find(std::string_view fileName) const {
  const Index& index = style_ == PathStyle::Windows ? folded_ : exact_;
  auto it = index.find(style_ == PathStyle::Windows ? foldedName(fileName) : std::string(fileName));
  if (it == index.end()) return std::nullopt;
  return lines_[it->second.front()];
}

std::vector<std::string> IndexedCatalogue::lines() const {
  std::vector<std::string> out;
  out.reserve(lines_.size());
  for (size_t i = 0; i < lines_.size(); ++i)
    if (live_[i]) out.push_back(lines_[i]);
  return out;
}

}  // namespace zapaslon::core
