// zapaslon-cli crc FILE: the CRC-32 of a file as the ZIP records hold it.
#include <cstdio>
#include <iostream>
#include <vector>

#include "cli/command.h"
#include "engine/crc.h"
#include "platform/fs.h"

namespace zapaslon::cli {
namespace {

// Reads the file in blocks of 1 MiB, carries one CRC state across them and prints its complement;
// a usage error or a failed open or read ends without a value on stdout.
int runCrc(const std::vector<std::string>& args) {
  auto a = parseArguments("crc", args);
  if (!a) return kExitUsage;
  if (a->positional.size() != 1 || a->positional[0].empty())
    return usageError("crc", a->positional.empty() ? "missing FILE" : "expected one FILE");
  const std::string& path = a->positional[0];
  auto file = platform::fs().openRead(path);
  if (!file) {
    std::cerr << "zapaslon-cli crc: cannot open '" << path << "'\n";
    return 1;
  }
  std::vector<uint8_t> buffer(1 << 20);
  uint32_t r = engine::kCrcPreset;
  for (;;) {
    int64_t n = file->read(buffer.data(), int64_t(buffer.size()));
    if (n < 0) {
      std::cerr << "zapaslon-cli crc: error reading '" << path << "'\n";
      return 1;
    }
    if (n == 0) break;
    // The state stays uninverted between blocks so that each call continues the last one; the
    // complement is taken once, after the read that returns 0.
    r = engine::UpdateCrcFast(r, buffer.data(), n);
  }
  std::printf("%08x\n", ~r);
  return 0;
}

const Registrar kCrc({"crc", "FILE", "print the CRC-32 of FILE as eight hex digits", runCrc});

}  // namespace
}  // namespace zapaslon::cli
