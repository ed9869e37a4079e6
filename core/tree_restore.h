// Restoring a whole folder to another place: every stored file of a
// registered directory, or of any folder below it, goes into a target
// folder with the layout it has below that folder, its stored date and its
// mode; the folders of the mirror tree come along, empty ones included.
//
// What counts as stored is the directory's catalogue: one line per file
// whose store file holds its content as of the line's stamp. Store files
// that no line names (a separated file whose store file stayed, one left
// behind by a file that no longer exists) are not restored. The path asked
// for is a source path (the registered directory, a folder or a file below
// it), or a folder of the store that mirrors one (BackUp/Docs/Root_/...),
// which stands for the source folder it mirrors.
//
// An existing file at a target place is never replaced unless overwrite is
// asked for; it is reported as skipped. Each file is restored under a
// temporary name beside its target and renamed to it only when complete, and
// without overwrite the target place is looked at again right before that
// rename, so that the time in which another program may create the file
// unseen is that of one rename, not that of the extraction. A failed file
// leaves its target place as it was. No catalogue, list or setting changes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state.h"
#include "core/store_ops.h"

namespace zapaslon::core {

struct TreeFile {
  std::string source;     // the file's path, as its catalogue line names it
  std::string storeFile;  // its store file (".zbak")
  std::string target;     // where it is restored to
};

struct TreeSelection {
  std::string root;                  // the registered directory
  std::string source;                // the source path asked for (root, or below it)
  std::string target;                // the target folder
  std::vector<TreeFile> files;       // in catalogue order
  std::vector<std::string> folders;  // target folders to create, parents first (target itself first)
  // Catalogued paths below source whose part below it is no plain relative
  // path (an empty, "." or ".." component: only a damaged or hand-edited
  // catalogue holds one). They are not restored: the target would lie
  // elsewhere than below the target folder.
  std::vector<std::string> refused;
};

enum class TreeFileOutcome { Restored, Skipped, Failed, NotReached };

// Why a file was not restored.
enum class RestoreProblem {
  None,
  TargetExists,        // skipped: a file is there and overwrite was not asked for
  TargetIsFolder,      // a folder (or something else than a file) is at the target place
  StoreFileMissing,    // the store file is gone or is no file
  CannotCreateFolder,  // the target's folder cannot be made
  NotRestored,         // the store file could not be read back (engineError tells more when set)
  Stopped,             // Stop was pressed before the file was reached
};

struct TreeFileResult {
  TreeFileOutcome outcome = TreeFileOutcome::NotReached;
  RestoreProblem problem = RestoreProblem::None;
  int32_t engineError = 0;  // the engine's error code, 0 when it reported none
  int64_t bytes = 0;        // the restored file's size
};

struct TreeProgress {
  int64_t filesDone = 0, filesTotal = 0;
  int64_t bytesDone = 0, bytesTotal = 0;  // bytesTotal: the sizes of the store files
  std::string_view current;               // the target path in hand
};

struct TreeRestoreResult {
  std::vector<TreeFileResult> files;  // one per TreeSelection::files entry
  int64_t restored = 0, skipped = 0, failed = 0;
  int64_t folderFailures = 0;  // target folders that could not be made
  bool stopped = false;
};

// Where a source path lies: the registered directory it belongs to (the
// longest one that is path or above it), or nullopt. A folder of the store
// that mirrors a registered directory's tree stands for the source path it
// mirrors (sourceOut); a store folder above the mirror of the registered
// directory itself stands for the registered directory.
std::optional<std::string> RegisteredRootOf(const BackupState& state, const std::string& path,
                                            std::string* sourceOut = nullptr);

enum class SelectProblem { None, NotRegistered, CatalogueUnreadable, NothingStored };

// The stored files of path (see above) and where they go below target.
// nullopt with the problem when path lies below no registered directory,
// its catalogue exists but cannot be read, or nothing is stored for it.
std::optional<TreeSelection> SelectTree(BackupState& state, const std::string& path, const std::string& target,
                                        SelectProblem& problem);

// Restores the selection: the folders first, then every file, as many side
// by side as state.Settings.Jobs gives workers (state's pump runs between
// files; Stop ends the run, the files not handed out yet are NotReached).
// progress is called on the calling thread after every file, in selection
// order, and once at the end.
TreeRestoreResult RestoreTree(BackupState& state, StoreEngine& engine, const TreeSelection& selection,
                              bool overwrite, const std::function<void(const TreeProgress&)>& progress = {});

// Restores one store file to target (a file path) under the same rule:
// never over an existing file without overwrite, through a temporary name,
// the engine's error kept. preferredName picks the entry when the archive
// holds several.
TreeFileResult RestoreOneFile(StoreEngine& engine, const std::string& storeFile, const std::string& target,
                              const std::string& preferredName, bool overwrite, PathStyle style);

// The program's "Восстановить в…" for a registered directory: refuses a
// target inside the store with a message box; otherwise restores every
// stored file of dir into target (nothing replaced) with the status line
// and the progress bar moving, reports every file not restored with its
// reason (Observer::failures) and ends on the summary status text.
TreeRestoreResult RestoreDirectoryCommand(BackupState& state, StoreEngine& engine, const std::string& dir,
                                          const std::string& target);

// The reason of a file not restored, as the program shows it.
std::string RestoreProblemText(const TreeFileResult& result);

}  // namespace zapaslon::core
