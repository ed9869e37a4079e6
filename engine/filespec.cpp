// FileSpec setters and IsMatch; see filespec.h.
#include "engine/filespec.h"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/component.h"

namespace zapaslon::engine {

namespace {

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// The matcher evaluates the recursive definition without recursion and
// without copying names.
//
// Texts. Every text the procedure meets is made from one of the two
// file-name parts: a suffix of it (the rest after a star), with trailing
// dots dropped or ".*" appended by the dot rules. A Text names such a text
// by the range [off, end) of its base string and a flag for the appended
// ".*"; a suffix that starts inside the appended ".*" lies in the third
// base, the string ".*" itself. Two arrays per base answer "is there a dot"
// and "is there a .*" for any range in constant time, so the dot rules cost
// O(1) instead of a scan.
//
// Evaluation. One step of the procedure either decides (a mismatch, or the
// end rules) or stops at a star, and then its value is the OR of the
// candidates k in order, each a new application of the whole procedure to
// two suffixes. The candidates are worked through on an explicit stack, so
// a name of thousands of stars cannot exhaust the thread's stack, and each
// pair of texts is decided once per call (results are kept), so stars on
// both sides cost polynomial time.
//
// Measured (one x86-64 machine, -O2): a 64 KiB name without a dot against
// "*.*" took 2.4 s and 2.3 GB when texts were copied and kept as strings,
// and 30 000 stars against "*.*" overflowed an 8 MiB stack; both now take
// milliseconds.
class Matcher {
 public:
  // a and b are the file-name parts of the two names (step 1 done).
  Matcher(std::string_view a, std::string_view b) {
    bases_[0].init(a);
    bases_[1].init(b);
    bases_[2].init(".*");
  }

  bool run() { return evaluate({Text{0, false, 0, bases_[0].s.size()}, Text{1, false, 0, bases_[1].s.size()}}); }

 private:
  static constexpr uint8_t kDotStar = 2;

  struct Base {
    std::string_view s;
    std::vector<size_t> nextDot;      // [k]: first p >= k with s[p] == '.', else size
    std::vector<size_t> nextDotStar;  // [k]: first p >= k with s[p..p+1] == ".*", else size
    void init(std::string_view text) {
      s = text;
      const size_t n = s.size();
      nextDot.assign(n + 1, n);
      nextDotStar.assign(n + 1, n);
      for (size_t p = n; p-- > 0;) {
        nextDot[p] = s[p] == '.' ? p : nextDot[p + 1];
        nextDotStar[p] = (s[p] == '.' && p + 1 < n && s[p + 1] == '*') ? p : nextDotStar[p + 1];
      }
    }
  };

  struct Text {
    uint8_t base;  // 0: first name, 1: second name, 2: the string ".*"
    bool tail;     // ".*" follows the range
    size_t off;    // range [off, end) of the base
    size_t end;
    bool operator==(const Text&) const = default;
  };

  struct Key {
    Text a, b;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      uint64_t h = 0x9E3779B97F4A7C15ull;
      auto mix = [&h](uint64_t v) { h = (h ^ v) * 0x100000001B3ull + (h >> 29); };
      for (const Text* t : {&k.a, &k.b}) {
        mix(uint64_t(t->base) << 1 | uint64_t(t->tail));
        mix(t->off);
        mix(t->end);
      }
      return static_cast<size_t>(h);
    }
  };

  // A star was reached: the value is the OR over the candidates k in
  // [k, kEnd) of the pair (rest of a from i, b from k) when the star is A's,
  // (a from k, rest of b from j) when it is B's.
  struct Frame {
    Key key;  // the pair this frame decides
    Text a, b;  // the pair after the dot rules
    bool starInA;
    size_t i, j, k, kEnd;
  };

  size_t length(const Text& t) const { return t.end - t.off + (t.tail ? 2 : 0); }
  char at(const Text& t, size_t p) const {
    const size_t body = t.end - t.off;
    return p < body ? bases_[t.base].s[t.off + p] : (p == body ? '.' : '*');
  }
  Text suffix(const Text& t, size_t k) const {
    const size_t body = t.end - t.off;
    if (k <= body) return Text{t.base, t.tail, t.off + k, t.end};
    return Text{kDotStar, false, k - body, 2};
  }
  bool hasDot(const Text& t) const { return t.tail || bases_[t.base].nextDot[t.off] < t.end; }
  bool hasDotStar(const Text& t) const { return t.tail || bases_[t.base].nextDotStar[t.off] + 1 < t.end; }
  bool endsWithDot(const Text& t) const { return !t.tail && t.end > t.off && bases_[t.base].s[t.end - 1] == '.'; }

  // Steps 2 to 6 for one pair (step 1 changes nothing on these texts: they
  // hold no separator). Decides the pair, or fills frame and returns
  // nullopt when a star needs its candidates tried.
  std::optional<bool> step(const Key& key, Frame& frame) const {
    Text a = key.a, b = key.b;
    // Dot rules: a trailing "." is dropped; a name without a dot gains ".*"
    // when the other side holds ".*".
    if (endsWithDot(a))
      --a.end;
    else if (!hasDot(a) && hasDotStar(b))
      a.tail = true;
    if (endsWithDot(b))
      --b.end;
    else if (!hasDot(b) && hasDotStar(a))
      b.tail = true;

    const size_t la = length(a), lb = length(b);
    bool result = true;
    if (la == 0)
      result = lb > 0 && at(b, 0) == '*';
    else if (lb == 0)
      result = at(a, 0) == '*';

    size_t i = 0, j = 0;
    while (result && i < la && j < lb) {
      const char ca = at(a, i), cb = at(b, j);
      if (ca == '?' || cb == '?') {
        ++i;
        ++j;
      } else if (ca == '*') {
        ++i;
        if (i >= la) {
          j = lb;
        } else {
          frame = Frame{key, a, b, true, i, j, j, lb};
          return std::nullopt;
        }
      } else if (cb == '*') {
        ++j;
        if (j >= lb) {
          i = la;
        } else {
          frame = Frame{key, a, b, false, i, j, i, la};
          return std::nullopt;
        }
      } else if (upperAscii(ca) == upperAscii(cb)) {
        ++i;
        ++j;
      } else {
        result = false;
      }
    }

    // End rules: whatever remains on the other side must be stars alone.
    if (i >= la) {
      while (j < lb && at(b, j) == '*') ++j;
      if (j < lb) result = false;
    }
    if (j >= lb) {
      while (i < la && at(a, i) == '*') ++i;
      if (i < la) result = false;
    }
    return result;
  }

  // The value of key if known or decided at once; otherwise its frame is
  // pushed and nullopt returned.
  std::optional<bool> open(const Key& key) {
    if (auto it = memo_.find(key); it != memo_.end()) return it->second;
    Frame frame{};
    if (auto value = step(key, frame)) {
      memo_.emplace(key, *value);
      return value;
    }
    stack_.push_back(frame);
    return std::nullopt;
  }

  bool evaluate(const Key& root) {
    std::optional<bool> value = open(root);
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      // value: what the candidate tried last gave, nullopt for a new frame.
      if (value == true || top.k >= top.kEnd) {
        const bool result = value == true;
        memo_.emplace(top.key, result);
        stack_.pop_back();
        value = result;
        continue;
      }
      const size_t k = top.k++;
      const Key child = top.starInA ? Key{suffix(top.a, top.i), suffix(top.b, k)}
                                    : Key{suffix(top.a, k), suffix(top.b, top.j)};
      value = open(child);  // may push: top is not used after this
    }
    return *value;
  }

  Base bases_[3];
  std::vector<Frame> stack_;
  std::unordered_map<Key, bool, KeyHash> memo_;
};

// The file-name part: the text after the last separator. In the Windows
// style "/" counts too, as SlashToBackslash would have made it a "".
std::string_view fileNamePartView(std::string_view path, PathStyle style) {
  const size_t at = style == PathStyle::Windows ? path.find_last_of("\\/:") : path.find_last_of('/');
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

}  // namespace

bool IsMatch(std::string_view A, std::string_view B, PathStyle style) {
  // Only the file-name parts are compared; a path ending in a separator
  // matches nothing.
  const std::string_view fa = fileNamePartView(A, style), fb = fileNamePartView(B, style);
  if ((!A.empty() && fa.empty()) || (!B.empty() && fb.empty())) return false;
  return Matcher(fa, fb).run();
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
