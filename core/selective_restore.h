// The selective restore: the content of any one store file goes to a place
// the user picks, independently of catalogues and checks.
//
// The user picks a store file in an open dialog and a target in a save
// dialog that proposes the store file's name without its last five
// characters (report.doc.zbak proposes report.doc). The content is copied
// or extracted by the store forms of store_ops.h; an archive is extracted
// through a temporary directory and renamed to the chosen name, so a file
// of the stored name in the target folder is never overwritten on the way.
// No catalogue, list or setting changes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/state.h"
#include "core/store_ops.h"

namespace zapaslon::core {

// The two dialogs of the main window; each returns the path chosen, or
// nullopt when the user cancels.
class RestoreDialogs {
 public:
  virtual ~RestoreDialogs() = default;
  // OpenDialog1: the file name starts empty; initialDir is the store root
  // with a trailing separator.
  virtual std::optional<std::string> chooseStoreFile(const std::string& title, const std::string& filter,
                                                     const std::string& initialDir) = 0;
  // SaveDialog1, with the proposed file name.
  virtual std::optional<std::string> chooseTarget(const std::string& title, const std::string& proposedName) = 0;
};

enum class RestoreOutcome { Cancelled, Restored, Failed };

// The chosen path's name without its directory and without its last five
// characters, whatever they are ("notes" proposes an empty name).
std::string ProposedRestoreName(std::string_view chosenPath, PathStyle style);

RestoreOutcome SelectiveRestore(BackupState& state, StoreEngine& engine, RestoreDialogs& dialogs);

}  // namespace zapaslon::core
