// File specifications and IsMatch; see filespec.h.
#include "engine/filespec.h"

#include <unordered_map>

#include "engine/component.h"

namespace zapaslon::engine {

namespace {

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

class Matcher {
 public:
  explicit Matcher(PathStyle style) : style_(style) {}

  bool match(std::string_view a, std::string_view b) {
    std::string key = std::to_string(a.size()) + ':' + std::string(a) + std::string(b);
    if (auto it = memo_.find(key); it != memo_.end()) return it->second;
    bool result = compute(std::string(a), std::string(b));
    memo_.emplace(std::move(key), result);
    return result;
  }

 private:
  bool compute(std::string a, std::string b) {
    // Only the file-name parts are compared; a path ending in a separator
    // matches nothing.
    if (!a.empty()) {
      std::string fa = FileNamePart(SlashToBackslash(a, style_), style_);
      if (fa.empty()) return false;
      a = std::move(fa);
    }
    if (!b.empty()) {
      std::string fb = FileNamePart(SlashToBackslash(b, style_), style_);
      if (fb.empty()) return false;
      b = std::move(fb);
    }

    // Dot rules: a trailing "." is dropped; a name without a dot gains ".*"
    // when the other side holds ".*".
    if (!a.empty() && a.back() == '.')
      a.pop_back();
    else if (a.find('.') == std::string::npos && b.find(".*") != std::string::npos)
      a += ".*";
    if (!b.empty() && b.back() == '.')
      b.pop_back();
    else if (b.find('.') == std::string::npos && a.find(".*") != std::string::npos)
      b += ".*";

    bool result = true;
    if (a.empty())
      result = !b.empty() && b[0] == '*';
    else if (b.empty())
      result = a[0] == '*';

    size_t i = 0, j = 0;
    while (result && i < a.size() && j < b.size()) {
      if (a[i] == '?' || b[j] == '?') {
        ++i;
        ++j;
      } else if (a[i] == '*') {
        ++i;
        if (i >= a.size()) {
          j = b.size();
        } else if (starSplit(a, i, b, j, true)) {
          i = a.size();
          j = b.size();
        } else {
          result = false;
        }
      } else if (b[j] == '*') {
        ++j;
        if (j >= b.size()) {
          i = a.size();
        } else if (starSplit(a, i, b, j, false)) {
          i = a.size();
          j = b.size();
        } else {
          result = false;
        }
      } else if (upperAscii(a[i]) == upperAscii(b[j])) {
        ++i;
        ++j;
      } else {
        result = false;
      }
    }

    // End rules: whatever remains on the other side must be stars alone.
    if (i >= a.size()) {
      while (j < b.size() && b[j] == '*') ++j;
      if (j < b.size()) result = false;
    }
    if (j >= b.size()) {
      while (i < a.size() && a[i] == '*') ++i;
      if (i < a.size()) result = false;
    }
    return result;
  }

  // A star of A (starInA) or of B has been passed: is there a k from the
  // other side's index on for which the rests match?
  bool starSplit(const std::string& a, size_t i, const std::string& b, size_t j, bool starInA) {
    std::string_view va(a), vb(b);
    if (starInA) {
      for (size_t k = j; k < b.size(); ++k)
        if (match(va.substr(i), vb.substr(k))) return true;
    } else {
      for (size_t k = i; k < a.size(); ++k)
        if (match(va.substr(k), vb.substr(j))) return true;
    }
    return false;
  }

  PathStyle style_;
  std::unordered_map<std::string, bool> memo_;
};

}  // namespace

bool IsMatch(std::string_view A, std::string_view B, PathStyle style) {
  Matcher matcher(style);
  return matcher.match(A, B);
}

std::string NormalizeFileSpec(std::string_view value, bool designing, PathStyle style) {
  if (designing && value.empty()) return "*.*";
  return FileNamePart(SlashToBackslash(value, style), style);
}

void NormalizeFileSpecList(std::vector<std::string>& list, PathStyle style) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& item : list)
    if (!item.empty()) out.push_back(FileNamePart(SlashToBackslash(item, style), style));
  list = std::move(out);
}

void TZipCommon::SetFileSpec(const std::string& Value) { FileSpec_ = NormalizeFileSpec(Value, Designing_, Style_); }

void TCompBase::SetFileSpec(std::vector<std::string>& List) {
  NormalizeFileSpecList(List, Style_);
  FileSpecList_ = List;
}

}  // namespace zapaslon::engine
