// Deterministic random bytes for tests: the same bytes for a seed on every
// machine (std::mt19937 is fully specified).
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace zapaslon::testsupport {

// n bytes, each the low byte of the next number of std::mt19937(seed).
inline std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

}  // namespace zapaslon::testsupport
