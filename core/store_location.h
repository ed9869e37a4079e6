// Where the store lives, whether it is there, and moving it.
//
// The location (the folder P that holds the store root P/BackUp and the
// list file P/BackUp.ini) is the same for the program and the command line
// tool, whatever folder either is started from:
//
//   1. $ZAPASLON_HOME when set (a relative one taken from the current
//      directory);
//   2. else the setting StoreFolder when it is not empty (a relative one
//      taken from $HOME);
//   3. else the folder of the executable when it already holds a folder
//      "BackUp" (a portable copy on a stick keeps its store beside it);
//   4. else $XDG_DATA_HOME/Zapaslon (by default ~/.local/share/Zapaslon).
//
// The store must be there. A store on an external disk or a network share
// is the way to keep the copy off the machine, and such a disk can be
// unplugged, such a share unmounted: the folder then either vanishes or
// shows the empty mount point of the local disk. Creating the store anew
// there would put the backup on the wrong disk and read every file as new.
// So only the default location (4) is ever created when it is missing; a
// folder the user named (1, 2) must exist, and a store root that is missing
// is created only in a folder that is available by the rules of registered
// directories (not below an /etc/fstab mount point that is unmounted, not
// missing below a removable media folder). An operation that would write to
// a store that is not there refuses and writes nothing.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/observer.h"

namespace zapaslon::core {

enum class StoreSource { Environment, Setting, Portable, Default };

struct StoreLocation {
  std::string folder;  // absolute, with a trailing "/"
  StoreSource source = StoreSource::Default;
  // Only the default location is created when it is missing.
  bool mayCreate() const { return source == StoreSource::Default; }
};

// The location by the rule above, for the setting StoreFolder's value.
StoreLocation LocateStore(std::string_view storeFolderSetting);
// LocateStore(storeFolderSetting).folder.
std::string ProgramFolder(std::string_view storeFolderSetting = {});
// The default location (rule 4), with a trailing "/".
std::string DefaultStoreFolder();

// True when the store root below folder exists, or may be created now: the
// folder exists (or, with mayCreate, can be made) and is available by the
// rules of registered directories. Writes nothing.
bool StoreThere(const std::string& folder, bool mayCreate);

// An absolute path for a folder the user typed: relative ones are taken
// from $HOME; "." and ".." components are resolved, trailing "/" dropped.
std::string AbsoluteFolder(std::string_view folder);

// True when folder holds a store (a store root or a list file).
bool HoldsStore(const std::string& folder);

// Copies the store of from (the store root with everything in it, and the
// list file) into to, then compares every copied file with its original
// byte for byte. to must exist and hold no store. Nothing of from is
// touched. On failure the partial copy is removed and reason says why.
// observer gets status texts and its pump between files.
bool CopyStore(const std::string& from, const std::string& to, Observer& observer, std::string& reason);
// Removes the store of folder (the store root and the list file); folder
// itself stays. False when anything could not be removed.
bool RemoveStore(const std::string& folder);

enum class MoveOutcome {
  Moved,     // copied and compared, switched, the old store removed
  Switched,  // nothing to copy (the old folder holds no store, or the new one holds one already): switched
  Refused,   // nothing changed (reason says why)
};
// Changing the store's location from the folder `from` to `to`: the new
// folder is made when it is missing but available (never below an
// unplugged disk's empty mount point); the store is copied and compared
// (CopyStore); switchOver (saving the setting) runs only then, and the old
// store is removed last. The move is recorded in the new store's journal;
// an old store that could not be removed in full is a Moved with reason
// set. switchOver also runs for Switched, never for Refused.
MoveOutcome MoveStore(const std::string& from, const std::string& to, Observer& observer, std::string& reason,
                      const std::function<void()>& switchOver);

}  // namespace zapaslon::core
