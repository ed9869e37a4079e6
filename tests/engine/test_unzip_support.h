// Shared pieces of the extractor tests: temporary folders, hand-made
// archives (tests/support/zip_builder.h), and a recorder of every event a
// run fires.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/crc.h"
#include "engine/messages.h"
#include "engine/unzip.h"
#include "engine/zip_records.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace zapaslon::testing {

using testsupport::buildZip;
using testsupport::TestEntry;

namespace stdfs = std::filesystem;

using testsupport::readBytes;
using testsupport::TempDir;
using testsupport::writeBytes;

using testsupport::haveTool;

using testsupport::mtimeOf;

// Every event of a run, in order, as text: "activate", "exists FN",
// "begin FN n", "password FN", "error CODE FN", "end FN 1|0", "deactivate",
// "message CODE".
struct RunLog {
  std::vector<std::string> events;
  std::vector<int32_t> codes;  // error codes reported, in order
  std::vector<int32_t> shown;  // codes the decompressor showed
  int passed = 0;
  int failed = 0;

  void attach(engine::TUnZIP& u) {
    using engine::TZipCommon;
    u.OnActivate = [this](TZipCommon&) { events.push_back("activate"); };
    u.OnDeactivate = [this](TZipCommon&) { events.push_back("deactivate"); };
    u.OnBegin = [this](TZipCommon&, const std::string& fn, int64_t n, bool&) {
      events.push_back("begin " + fn + " " + std::to_string(n));
    };
    u.OnEnd = [this](TZipCommon&, const std::string& fn, bool pass) {
      events.push_back("end " + fn + (pass ? " 1" : " 0"));
      (pass ? passed : failed)++;
    };
    u.OnError = [this](TZipCommon&, const std::string& fn, const std::string&, int32_t code) {
      events.push_back("error " + std::to_string(code) + " " + fn);
      codes.push_back(code);
    };
    u.ShowMessage = [this](engine::TUnZIP&, int32_t code) {
      events.push_back("message " + std::to_string(code));
      shown.push_back(code);
    };
  }
  bool has(int32_t code) const {
    for (auto c : codes)
      if (c == code) return true;
    return false;
  }
};

}  // namespace zapaslon::testing
