// A Deflate stream taken apart for tests: every block with its type, its
// code lengths, the code-length symbols of its header and its literals and
// matches. Written for checking what a compressor produced, not for speed;
// it throws std::runtime_error on anything malformed.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zapaslon::engine::testkit {

// Decodes a raw Deflate stream bit by bit and keeps its structure beside the decoded bytes.
// parseDeflate runs a StreamParser, which reads blocks until one is marked final; a dynamic block
// first gets its code lengths from readHeader, and a Decoder built from the lengths then turns
// bits into symbols. Each symbol becomes a token and also output in data, from which later matches
// copy. All reading moves the one cursor pos_, so the order of the reads is the format itself.
// Input after the final block is not examined; bitsUsed tells where decoding stopped.
struct Token {
  uint16_t length = 0;    // 0 for a literal
  uint16_t distance = 0;  // 0 for a literal
  uint8_t literal = 0;
  bool isMatch() const { return length != 0; }
  bool operator==(const Token&) const = default;
};

inline Token Lit(uint8_t byte) { return Token{0, 0, byte}; }
inline Token Match(uint16_t length, uint16_t distance) { return Token{length, distance, 0}; }

// extra is the raw value of the repeat bits, not the repeat count: symbol 16 with extra 2 stands
// for 5 repeats.
struct HeaderSymbol {  // one code-length symbol of a dynamic header
  int symbol = 0;
  int extra = 0;
  bool operator==(const HeaderSymbol&) const = default;
};

struct ParsedBlock {
  int type = 0;  // 0 stored, 1 fixed, 2 dynamic
  bool final = false;
  std::vector<uint8_t> litLengths;    // dynamic: HLIT lengths
  std::vector<uint8_t> distLengths;   // dynamic: HDIST lengths
  std::vector<uint8_t> codeLengthLengths;  // dynamic: 19 lengths by symbol
  int codeLengthCount = 0;            // dynamic: HCLEN + 4
  std::vector<HeaderSymbol> header;   // dynamic: the run-length symbols
  std::vector<Token> tokens;          // fixed and dynamic
  size_t storedBytes = 0;             // stored
  int64_t startBit = 0;
  int64_t endBit = 0;                 // bit after the end-of-block code (after the data when stored)
};

struct ParsedStream {
  std::vector<ParsedBlock> blocks;
  std::vector<uint8_t> data;  // the decoded bytes
  int64_t bitsUsed = 0;
};

class StreamParser {
 public:
  // Keeps only a reference, so the input must outlive the parser.
  explicit StreamParser(const std::vector<uint8_t>& in) : in_(in) {}

  ParsedStream parse() {
    ParsedStream s;
    for (;;) {
      ParsedBlock b;
      b.startBit = pos_;
      b.final = bits(1) != 0;
      b.type = static_cast<int>(bits(2));
      if (b.type == 0) {
        // Stored data starts on a byte boundary: position 3 moves to 8, and position 8 stays.
        pos_ = (pos_ + 7) & ~int64_t{7};
        const uint32_t len = bits(16);
        const uint32_t nlen = bits(16);
        if ((len ^ 0xFFFF) != nlen) throw std::runtime_error("stored length check");
        for (uint32_t i = 0; i < len; ++i) s.data.push_back(static_cast<uint8_t>(bits(8)));
        b.storedBytes = len;
      } else if (b.type == 1 || b.type == 2) {
        std::vector<uint8_t> lit(288), dist(30);
        if (b.type == 1) {
          // Symbols 286 and 287 have lengths because they take part in building the fixed code; if
          // decoded, they are rejected below as bad length codes.
          for (int i = 0; i < 288; ++i) lit[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
          for (int i = 0; i < 30; ++i) dist[i] = 5;
        } else {
          readHeader(b);
          lit = b.litLengths;
          dist = b.distLengths;
        }
        Decoder litDec(lit), distDec(dist);
        for (;;) {
          const int sym = litDec.decode(*this);
          if (sym < 256) {
            b.tokens.push_back(Lit(static_cast<uint8_t>(sym)));
            s.data.push_back(static_cast<uint8_t>(sym));
            continue;
          }
          if (sym == 256) break;
          const int lc = sym - 257;
          if (lc >= 29) throw std::runtime_error("bad length code");
          static const int lbase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
          static const int lext[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
          static const int dbase[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097,
                                        6145, 8193, 12289, 16385, 24577};
          static const int dext[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
          // The extra bits of the length come before the distance code. Symbol 266 gives lc 9,
          // base 13 and one extra bit, so length 13 or 14.
          const int length = lbase[lc] + static_cast<int>(bits(lext[lc]));
          const int dc = distDec.decode(*this);
          if (dc >= 30) throw std::runtime_error("bad distance code");
          const int distance = dbase[dc] + static_cast<int>(bits(dext[dc]));
          // data runs on across blocks, so a match may reach back into an earlier block.
          if (distance > static_cast<int>(s.data.size())) throw std::runtime_error("distance too far");
          b.tokens.push_back(Match(static_cast<uint16_t>(length), static_cast<uint16_t>(distance)));
          // Copies byte by byte because source and target may overlap: distance 1 with length 5
          // repeats the last byte five times.
          for (int i = 0; i < length; ++i) s.data.push_back(s.data[s.data.size() - distance]);
        }
      } else {
        throw std::runtime_error("block type 3");
      }
      b.endBit = pos_;
      s.blocks.push_back(std::move(b));
      // b has been moved from, so the flag is read from the stored block.
      if (s.blocks.back().final) break;
    }
    s.bitsUsed = pos_;
    return s;
  }

 private:
  // Canonical Huffman decoding, one bit at a time.
  class Decoder {
   public:
    explicit Decoder(const std::vector<uint8_t>& lengths) {
      for (uint8_t l : lengths) ++count_[l];
      // Length 0 marks a symbol without a code; counting those would shift all the offsets and
      // codes.
      count_[0] = 0;
      int offs[16] = {};
      // offs[i] is where the symbols of length i start in symbols_. Lengths {2, 1, 0, 2} put
      // symbol 1 first, then 0 and 3.
      for (int i = 1; i < 16; ++i) offs[i] = offs[i - 1] + count_[i - 1];
      symbols_.resize(lengths.size());
      for (size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] != 0) symbols_[offs[lengths[s]]++] = static_cast<int>(s);
      }
    }
    // Code bits arrive highest first, unlike the number fields read by bits(). first is the lowest
    // code of the current length and index its place in symbols_. With lengths {2, 1, 0, 2} the
    // bits 1, 1 give code 3, first 2 and index 1, hence symbols_[2], which is symbol 3.
    int decode(StreamParser& p) const {
      int code = 0, first = 0, index = 0;
      for (int len = 1; len < 16; ++len) {
        code |= static_cast<int>(p.bits(1));
        const int count = count_[len];
        if (code - count < first) return symbols_[index + (code - first)];
        index += count;
        first = (first + count) << 1;
        code <<= 1;
      }
      throw std::runtime_error("bad code");
    }

   private:
    int count_[16] = {};
    std::vector<int> symbols_;
  };

  void readHeader(ParsedBlock& b) {
    const int hlit = static_cast<int>(bits(5)) + 257;
    const int hdist = static_cast<int>(bits(5)) + 1;
    const int hclen = static_cast<int>(bits(4)) + 4;
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    b.codeLengthLengths.assign(19, 0);
    b.codeLengthCount = hclen;
    // Lengths not sent stay 0; with hclen 4 only symbols 16, 17, 18 and 0 can have a code.
    for (int i = 0; i < hclen; ++i) b.codeLengthLengths[order[i]] = static_cast<uint8_t>(bits(3));
    Decoder lenDec(b.codeLengthLengths);
    std::vector<uint8_t> lengths;
    // Literal and distance lengths form one sequence, as a repeat may cross from the first set
    // into the second.
    while (static_cast<int>(lengths.size()) < hlit + hdist) {
      const int sym = lenDec.decode(*this);
      if (sym < 16) {
        lengths.push_back(static_cast<uint8_t>(sym));
        b.header.push_back({sym, 0});
      } else if (sym == 16) {
        if (lengths.empty()) throw std::runtime_error("repeat without length");
        const int extra = static_cast<int>(bits(2));
        b.header.push_back({sym, extra});
        const uint8_t prev = lengths.back();
        for (int i = 0; i < 3 + extra; ++i) lengths.push_back(prev);
      } else {
        const int extra = static_cast<int>(bits(sym == 17 ? 3 : 7));
        b.header.push_back({sym, extra});
        // Symbol 17 stands for 3 to 10 zeros, symbol 18 for 11 to 138.
        for (int i = 0; i < (sym == 17 ? 3 : 11) + extra; ++i) lengths.push_back(0);
      }
    }
    // A repeat can overshoot the announced total, which the loop condition alone would let pass.
    if (static_cast<int>(lengths.size()) != hlit + hdist) throw std::runtime_error("lengths overrun");
    b.litLengths.assign(lengths.begin(), lengths.begin() + hlit);
    b.distLengths.assign(lengths.begin() + hlit, lengths.end());
  }

  // Reads an n-bit number, lowest bit first. n may be 0, which consumes nothing and returns 0;
  // codes without extra bits rely on that.
  uint32_t bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      const int64_t byte = pos_ >> 3;
      if (byte >= static_cast<int64_t>(in_.size())) throw std::runtime_error("stream ends early");
      v |= static_cast<uint32_t>((in_[byte] >> (pos_ & 7)) & 1) << i;
      ++pos_;
    }
    return v;
  }

  const std::vector<uint8_t>& in_;
  int64_t pos_ = 0;
};

inline ParsedStream parseDeflate(const std::vector<uint8_t>& stream) {
  return StreamParser(stream).parse();
}

}  // namespace zapaslon::engine::testkit
