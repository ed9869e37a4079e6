// Verification of the store: is every stored copy whole, and does the
// store hold exactly what its catalogues name?
//
// Every catalogue of the store (BackUp/<folder>/Root_<drive>/BackUp.bak,
// those of removed directories included: their copies are still the
// user's) names store files by its lines. Each named store file is
// decoded in full:
//   - a ZIP archive (it begins with the local header signature) by the
//     extractor in its test mode, which decodes every entry and compares
//     its CRC-32 without writing anything; it must hold at least one entry
//     and every entry must pass;
//   - a plain copy is at most 150 bytes, and when its source is there with
//     the stamp its catalogue line holds (unchanged since it was stored),
//     it has the source's size.
// A catalogue line whose store file is missing is a fault, and so is a
// file in the store that no catalogue names (a leftover of a removed
// line, a stray temporary, a file put there by hand). The store's own
// files are not store files: the catalogues, owner files and file-system
// notes (BackUp.mnt) in the drive folders, the journal in the store root and the restores' temporary
// folders there.
//
// The decoding runs on every core: worker threads take the store files in
// turn, each with an extractor and an engine context of its own, while the
// calling thread shows the progress and runs the observer's pump (so Stop
// works: the workers end after the file in hand, and the run says it was
// stopped). The report lists the faults in a fixed order (by kind, then by
// path), whatever the threads did first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/state.h"

namespace zapaslon::core {

struct VerifyFault {
  enum Kind { Damaged, Missing, Extra, Unreadable };
  Kind kind;
  std::string path;    // the store file (or the catalogue or folder that could not be read)
  std::string detail;  // the reason (Damaged), the source file (Missing)
};

struct VerifyReport {
  int64_t checked = 0;  // store files decoded
  std::vector<VerifyFault> faults;
  bool stopped = false;
  int64_t count(VerifyFault::Kind kind) const;
  bool clean() const { return faults.empty() && !stopped; }
};

// Verifies the store of state. threads 0: one per core. Records the run in
// the journal (every fault and the summary) and shows the summary as the
// status text.
VerifyReport VerifyStore(BackupState& state, unsigned threads = 0);

// The report as text lines: one per fault, then the summary.
std::vector<std::string> VerifyLines(const VerifyReport& report);
std::string VerifyFaultLine(const VerifyFault& fault);
std::string VerifySummary(const VerifyReport& report);

}  // namespace zapaslon::core
