// Deterministic inputs for the compressor's tests and benchmark: English-like
// text, random bytes and runs, the same bytes on every machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zapaslon::engine::testkit {

// A small generator with a fixed sequence (xorshift64*).
class Rng {
 public:
  // Seed 0 gives state 1. A state of 0 would stay 0 through all three shifts and yield nothing but
  // zeros.
  explicit Rng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  // Takes the upper half of the draw modulo n, so the result is 0 to n - 1 and n must not be 0.
  uint32_t below(uint32_t n) { return static_cast<uint32_t>((next() >> 32) % n); }

 private:
  uint64_t state_;
};

inline std::vector<uint8_t> randomBytes(size_t size, uint64_t seed) {
  Rng rng(seed);
  std::vector<uint8_t> out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng.next() >> 56);
  return out;
}

// Sentences of common English words, with the skewed word frequencies of
// real text (a word's chance falls with its rank), punctuation and line
// breaks.
inline std::vector<uint8_t> englishText(size_t size, uint64_t seed) {
  static const char* const kWords[] = {
      "the", "of", "and", "to", "a", "in", "is", "it", "you", "that", "he", "was", "for", "on",
      "are", "with", "as", "his", "they", "be", "at", "one", "have", "this", "from", "or", "had",
      "by", "word", "but", "what", "some", "we", "can", "out", "other", "were", "all", "there",
      "when", "up", "use", "your", "how", "said", "an", "each", "she", "which", "do", "their",
      "time", "if", "will", "way", "about", "many", "then", "them", "write", "would", "like",
      "so", "these", "her", "long", "make", "thing", "see", "him", "two", "has", "look", "more",
      "day", "could", "go", "come", "did", "number", "sound", "no", "most", "people", "my",
      "over", "know", "water", "than", "call", "first", "who", "may", "down", "side", "been",
      "now", "find", "any", "new", "work", "part", "take", "get", "place", "made", "live",
      "where", "after", "back", "little", "only", "round", "man", "year", "came", "show",
      "every", "good", "me", "give", "our", "under", "name", "very", "through", "just", "form",
      "sentence", "great", "think", "say", "help", "low", "line", "differ", "turn", "cause",
      "much", "mean", "before", "move", "right", "boy", "old", "too", "same", "tell", "does",
      "set", "three", "want", "air", "well", "also", "play", "small", "end", "put", "home",
      "read", "hand", "port", "large", "spell", "add", "even", "land", "here", "must", "big",
      "high", "such", "follow", "act", "why", "ask", "men", "change", "went", "light", "kind",
      "off", "need", "house", "picture", "try", "us", "again", "animal", "point", "mother",
      "world", "near", "build", "self", "earth", "father", "head", "stand", "own", "page",
      "should", "country", "found", "answer", "school", "grow", "study", "still", "learn",
      "plant", "cover", "food", "sun", "four", "between", "state", "keep", "eye", "never",
      "last", "let", "thought", "city", "tree", "cross", "farm", "hard", "start", "might",
      "story", "saw", "far", "sea", "draw", "left", "late", "run", "while", "press", "close",
      "night", "real", "life", "few", "north", "backup", "archive", "directory", "catalogue"};
  constexpr uint32_t kCount = sizeof kWords / sizeof kWords[0];
  Rng rng(seed);
  std::string text;
  // The last round can run past size by a word, a punctuation mark and two line breaks; the spare
  // 32 bytes hold that without growing the string.
  text.reserve(size + 32);
  bool capital = true;
  int lineLength = 0;
  while (text.size() < size) {
    // Rank r with a chance that falls roughly as 1/r.
    const uint32_t a = rng.below(kCount) + 1;
    // Two draws skew the choice: rank 0 is possible for every a, while the last word needs a ==
    // kCount and then the highest of kCount ranks.
    const uint32_t rank = rng.below(a);
    std::string word = kWords[rank];
    // Relies on each word in the list starting with a lowercase ASCII letter.
    if (capital) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    capital = false;
    text += word;
    lineLength += static_cast<int>(word.size());
    // Of 100 values, 0 to 7 end the sentence and 8 to 13 add a comma, so 8% and 6% of the words.
    const uint32_t p = rng.below(100);
    if (p < 8) {
      text += '.';
      capital = true;
    } else if (p < 14) {
      text += ',';
    }
    // The limit is drawn anew after each word and lies between 64 and 75. Punctuation is not
    // counted in lineLength.
    if (lineLength > 64 + static_cast<int>(rng.below(12))) {
      text += '\n';
      lineLength = 0;
      // About one line break in eight is doubled, which leaves an empty line as between
      // paragraphs.
      if (rng.below(8) == 0) text += '\n';
    } else {
      text += ' ';
      ++lineLength;
    }
  }
  // Cuts the overshoot, possibly inside a word. No draw depends on size, so a shorter text is a
  // prefix of a longer one with the same seed.
  text.resize(size);
  return {text.begin(), text.end()};
}

// Runs of a few byte values with random lengths up to 600.
inline std::vector<uint8_t> byteRuns(size_t size, uint64_t seed) {
  Rng rng(seed);
  std::vector<uint8_t> out;
  out.reserve(size);
  while (out.size() < size) {
    // The literal holds four chosen bytes, 'a', 'b', 0 and 255; below(4) does not reach its
    // terminator. Neighbouring runs may draw the same value and join into one longer than 600.
    const uint8_t value = static_cast<uint8_t>("ab\0\xff"[rng.below(4)]);
    const size_t length = 1 + rng.below(600);
    // The second condition cuts the last run, so the result has exactly size bytes.
    for (size_t i = 0; i < length && out.size() < size; ++i) out.push_back(value);
  }
  return out;
}

inline std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace zapaslon::engine::testkit
