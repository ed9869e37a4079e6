// Adding a directory: every file of the tree goes into the store, the
// tree's catalogue is written and the directory is registered.
//
// The walk is the check's breadth-first walk (BackupState::WalkTree) in
// archive mode: ArchiveScanDir stores each file as it meets it, mirrors
// every subdirectory in the store (empty ones included) and gathers the
// catalogue lines in ScanLines. A stopped walk registers and catalogues
// nothing; the store files already written stay.
//
// A file whose store operation failed (it vanished, cannot be read, or the
// store cannot be written) is not recorded as stored: its catalogue line
// keeps the value the old catalogue held, or it gets no line, so the next
// check lists it again. A directory that exists but cannot be listed
// keeps the old lines of the files below it (the walk saw none of them),
// and counts as one failure, as does a name with a control character, which no
// catalogue line can hold. The closing status says how many failed.
//
// Left out of every walk: FIFOs, sockets and devices, links to
// directories, names with a control character or longer than a path can be (the check lists those by a line of
// their own), and the store's own root directory, whose files the walk
// would otherwise store into itself without end.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "core/state.h"
#include "core/store_ops.h"

namespace zapaslon::core {

class StorePool;

// What one adding run met that FinishAdding needs.
struct AddingRun {
  std::unordered_set<std::string> failedFiles;  // full paths whose store failed
  int64_t failed = 0;  // failed stores, unlisted directories, names that cannot be catalogued, a failed catalogue write
};

enum class AddOutcome { Done, Stopped, Refused };

struct AddResult {
  AddOutcome outcome = AddOutcome::Done;
  int64_t failed = 0;
};

// The command "Добавить": refuses a root (a path that ends in the
// separator), the store's own directory, and a directory inside or above a
// registered one (registered itself, it is added afresh) with a message
// box, otherwise
// adds dir and shows "Прервано пользователем..." or "Готово..." (with the
// count of failed files).
AddResult AddDirectoryCommand(BackupState& state, StoreEngine& engine, const std::string& dir);
// Archives and registers one directory tree. Returns the run's record;
// state.StopRequested tells whether it was stopped.
AddingRun AddDirectory(BackupState& state, StoreEngine& engine, const std::string& dir);
// The archive-mode scan of one directory of the walk in hand: each file is
// handed to the pool, and its failure recorded in run at its commit.
void ArchiveScanDir(BackupState& state, StorePool& pool, const std::string& dir, AddingRun& run);
// Registers ScanDirs[0] and writes its catalogue from ScanLines, with the
// old lines kept for the files whose store failed. False when the
// catalogue or BackUp.ini could not be written.
//
// A full store: when the catalogue cannot be written the directory is
// still registered (its check lists the files not recorded); when it cannot
// be registered either, a directory that was not registered before leaves
// nothing behind: the store files of this run (and the catalogue, if that
// was written) are removed. Each failed write is recorded as a failure
// naming the file, so the closing status counts it.
bool FinishAdding(BackupState& state, const AddingRun& run);
// Removes the store files that this run wrote, catalogue (when not empty),
// and the mirror folders left empty.
void RemoveUnrecorded(BackupState& state, const AddingRun& run, const std::string& catalogue);

}  // namespace zapaslon::core
