// Helpers of the writer's tests: the shared test support (temporary folder,
// files, peer tools, hooked file system) under short names, a minimal
// parser of the records in an archive (so that header fields are checked on
// the bytes, not through our own reader), and a writer that records errors.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/zip.h"
#include "platform/fs.h"
#include "tests/support/file_systems.h"
#include "tests/support/files.h"
#include "tests/support/little_endian.h"
#include "tests/support/random_data.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace zapaslon::testing_zip {

using testsupport::exists;
using testsupport::readBytes;
using testsupport::TempDir;
using testsupport::writeBytes;

// Single-quotes a word for sh.
inline std::string q(const std::string& s) { return testsupport::shellQuoted(s); }

// Runs a shell command; returns its exit status and leaves its output (with
// its error output) in out.
inline int run(const std::string& command, std::string* out = nullptr) {
  testsupport::Ran ran = testsupport::runShell(command + " 2>&1");
  if (out) *out = ran.out;
  return ran.status;
}

// Deterministic test data.
using testsupport::randomBytes;

inline std::string englishText(size_t n, uint32_t seed = 7) {
  static const char* words[] = {"the",     "archive", "of",     "every", "file",   "is",    "kept",
                                "in",      "a",       "store",  "that",  "mirrors", "source", "tree",
                                "changes", "are",     "listed", "and",   "carried", "out",   "when",
                                "asked",   "backup",  "copy",   "with",  "its",    "own",   "engine"};
  std::mt19937 gen(seed);
  std::string s;
  size_t col = 0;
  while (s.size() < n) {
    std::string w = words[gen() % (sizeof words / sizeof *words)];
    s += w;
    col += w.size() + 1;
    if (col > 70) {
      s += ".\n";
      col = 0;
    } else {
      s += ' ';
    }
  }
  s.resize(n);
  return s;
}

// ---- The records of an archive, read straight from the bytes ----

using testsupport::le16;
using testsupport::le32;

struct ParsedEntry {
  // Local header.
  uint16_t localVersion, localFlags, method;
  uint32_t dosTime, crc, packed, unpacked, localOffset;
  std::string name;
  std::string data;
  std::string localExtra;
  // Central header.
  uint16_t madeBy, centralVersion, centralFlags, centralMethod;
  uint32_t externalAttr, centralCrc, centralPacked, centralUnpacked;
  std::string centralExtra;
};

struct ParsedArchive {
  bool ok = false;
  std::vector<ParsedEntry> entries;
  uint32_t centralOffset = 0, centralSize = 0;
  uint16_t count = 0;
};

inline ParsedArchive parseArchive(const std::string& b) {
  ParsedArchive a;
  if (b.size() < 22) return a;
  size_t end = b.size() - 22;
  if (le32(b, end) != 0x06054B50) return a;
  a.count = le16(b, end + 10);
  a.centralSize = le32(b, end + 12);
  a.centralOffset = le32(b, end + 16);
  size_t c = a.centralOffset;
  for (int i = 0; i < a.count; ++i) {
    if (c + 46 > b.size() || le32(b, c) != 0x02014B50) return a;
    ParsedEntry e{};
    e.madeBy = le16(b, c + 4);
    e.centralVersion = le16(b, c + 6);
    e.centralFlags = le16(b, c + 8);
    e.centralMethod = le16(b, c + 10);
    e.centralCrc = le32(b, c + 16);
    e.centralPacked = le32(b, c + 20);
    e.centralUnpacked = le32(b, c + 24);
    uint16_t n = le16(b, c + 28), x = le16(b, c + 30), k = le16(b, c + 32);
    e.externalAttr = le32(b, c + 38);
    e.localOffset = le32(b, c + 42);
    size_t l = e.localOffset;
    if (l + 30 > b.size() || le32(b, l) != 0x04034B50) return a;
    e.localVersion = le16(b, l + 4);
    e.localFlags = le16(b, l + 6);
    e.method = le16(b, l + 8);
    e.dosTime = le32(b, l + 10);
    e.crc = le32(b, l + 14);
    e.packed = le32(b, l + 18);
    e.unpacked = le32(b, l + 22);
    uint16_t ln = le16(b, l + 26), lx = le16(b, l + 28);
    e.name = b.substr(l + 30, ln);
    e.localExtra = b.substr(l + 30 + ln, lx);
    e.centralExtra = b.substr(c + 46 + n, x);
    e.data = b.substr(l + 30 + ln + lx, e.packed);
    if (b.substr(c + 46, n) != e.name) return a;
    a.entries.push_back(e);
    c += 46 + n + x + k;
  }
  a.ok = c == a.centralOffset + a.centralSize && c == end;
  return a;
}

// ---- A file system with hooks ----

using testsupport::HookedFs;
using testsupport::SizedFile;
using testsupport::UnreadableFile;
using FsGuard = testsupport::FileSystemScope;

// A writer with a fresh engine context and a record of its errors.
struct Writer {
  engine::EngineContext context;
  engine::TZip zip{context};
  std::vector<std::pair<int32_t, std::string>> errors;  // (code, FN)
  Writer() {
    zip.OnError = [this](engine::TZipCommon&, const std::string& FN, const std::string&, int32_t code) {
      errors.emplace_back(code, FN);
    };
  }
  // Sets the archive the way the backup store does (empty first) and the items.
  bool add(const std::string& archive, const std::vector<std::string>& items) {
    zip.SetArchiveFile("");
    zip.SetArchiveFile(archive);
    zip.FileSpec() = items;
    return zip.Execute();
  }
  std::vector<int32_t> codes() const {
    std::vector<int32_t> c;
    for (const auto& e : errors) c.push_back(e.first);
    return c;
  }
};

}  // namespace zapaslon::testing_zip
