// The journal: what every operation on the store did, file by file.
//
// Journal.txt lies in the store root (where no walk looks, so a check never
// lists it as a change). It is UTF-8 text with one line per event, fields
// separated by a tab:
//
//   2026-12-19 08:15:02<TAB>apply<TAB>/home/u/Docs/a.txt<TAB>заменён
//   2026-12-19 08:15:02<TAB>apply<TAB>/home/u/Docs/b.txt<TAB>не удалось<TAB>не читается: нет доступа
//
// time (local), operation (check, add, apply, restore, verify, move: the
// command line's names), file (empty for a summary), outcome, and the
// reason of a failure. A tab, CR or LF inside a field is written as a
// visible symbol, so a line is always one event.
//
// Lines are gathered in memory and appended in blocks (at the end of every
// operation and whenever a block is full), so a run over many files costs
// a few writes. Before a block would take the file past kRotateSize it is
// renamed to Journal.old.txt (replacing the one before), so the two hold
// the latest few MiB. The journal never creates the store: while the store
// root is missing nothing is written. record() may be called from several
// threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zapaslon::core {

inline constexpr const char* kJournalName = "Journal.txt";
inline constexpr const char* kOldJournalName = "Journal.old.txt";

class Journal {
 public:
  static constexpr int64_t kRotateSize = 4 << 20;

  // storeRoot: the folder that holds Journal.txt.
  explicit Journal(std::string storeRoot);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  void record(std::string_view operation, std::string_view file, std::string_view outcome,
              std::string_view reason = {});
  // Appends what is gathered; false when it could not be written (the lines
  // are then dropped: the journal never holds an operation back).
  bool flush();

  const std::string& path() const { return path_; }

  // The last count lines of the journal (the old part first when the
  // current one holds fewer), oldest first.
  static std::vector<std::string> Latest(const std::string& storeRoot, size_t count);

 private:
  bool flushLocked();

  std::string root_;
  std::string path_;
  std::mutex mutex_;
  std::string pending_;
};

// The text of an errno value in the program's language where it has one.
std::string ErrnoText(int error);
// Why storing source failed, found out after the fact: the file is gone,
// is not a regular file, cannot be read (with the system's reason), or,
// when it reads, the store could not be written.
std::string StoreFailureReason(const std::string& source);

}  // namespace zapaslon::core
