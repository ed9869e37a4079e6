// The layout of the backup store: where the list of registered directories,
// the catalogues and the store files of every source file lie.
//
// With the program folder P (ending in its separator) and a registered
// directory R whose last name is N:
//
//   Windows form, P = C:\Tools\ , R = D:\Work\Docs:
//     store root      C:\Tools\BackUp
//     list file       C:\Tools\BackUp.ini
//     store folder    C:\Tools\BackUp\Docs
//     drive folder    C:\Tools\BackUp\Docs\Root_D        (R's drive letter, case kept)
//     catalogue       C:\Tools\BackUp\Docs\Root_D\BackUp.bak
//     mirror of D:\Work\Docs\Letters
//                     C:\Tools\BackUp\Docs\Root_D\Work\Docs\Letters   (the colon dropped)
//   POSIX form, P = /opt/z/ , R = /home/u/Docs:
//     store folder    /opt/z/BackUp/Docs
//     drive folder    /opt/z/BackUp/Docs/Root_           (there is no drive)
//     catalogue       /opt/z/BackUp/Docs/Root_/BackUp.bak
//     mirror of /home/u/Docs/Letters
//                     /opt/z/BackUp/Docs/Root_/home/u/Docs/Letters
//
// The store path of a file is the mirror of its directory, the separator and
// its name; the store file adds ".zbak". The whole source path, not only the
// part below R, is repeated below the drive folder.
//
// Two registered directories with the same last name on the same drive
// would share one store folder and so one catalogue. They never do: the
// folder names tried for R are N, then N~2, N~3, ... and R takes the first
// one that is free for R (see storeFolderName). The first of them keeps the
// plain layout above; a later one has its own store folder (BackUp/Docs~2),
// marked with an owner file BackUp.own in its drive folder, by which it is
// found again on every start, also after the first was removed (the owner
// file wins over a plain name that has come free since).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/path_rules.h"
#include "core/store_location.h"

namespace zapaslon::core {

inline constexpr const char* kStoreRootName = "BackUp";
inline constexpr const char* kListFileName = "BackUp.ini";
inline constexpr const char* kCatalogueName = "BackUp.bak";
inline constexpr const char* kOwnerFileName = "BackUp.own";
// The file system a registered directory lay on at its last walk (one line:
// the directory that file system is mounted on), beside its catalogue.
inline constexpr const char* kFileSystemFileName = "BackUp.mnt";
inline constexpr const char* kDriveFolderPrefix = "Root_";
inline constexpr const char* kStoreFileExtension = ".zbak";

// The text after the last separator of path; the whole path when it holds
// none; empty when it ends in a separator. LastDirName("D:\Work\Docs") is
// "Docs".
std::string LastDirName(std::string_view path, PathStyle style);

class StoreLayout {
 public:
  // programFolder is made to end in the style's separator.
  StoreLayout(std::string programFolder, PathStyle style);

  const std::string& programFolder() const { return programFolder_; }
  PathStyle style() const { return style_; }
  char separator() const { return separatorOf(style_); }

  std::string storeRoot() const;  // P + "BackUp"
  // True for the store root and everything in it (by path): the walks
  // never enter it, and no directory there is added.
  bool insideStore(std::string_view path) const { return atOrBelow(path, storeRoot(), style_); }
  std::string listFile() const;   // P + "BackUp.ini"

  // The paths below for a store folder name (LastDirName(R), or the name
  // that storeFolderName chose). path is R or any path inside R; its first
  // character is the drive letter in the Windows form.
  std::string storeFolder(std::string_view folderName) const;
  std::string driveFolder(std::string_view folderName, std::string_view path) const;
  std::string catalogue(std::string_view folderName, std::string_view path) const;
  std::string ownerFile(std::string_view folderName, std::string_view path) const;
  std::string fileSystemFile(std::string_view folderName, std::string_view path) const;
  // The mirror directory of dir (R or a directory inside R).
  std::string mirrorDir(std::string_view folderName, std::string_view dir) const;
  // The store path of a file: mirrorDir(directory of file) + separator + name.
  std::string storePath(std::string_view folderName, std::string_view file) const;

  // The store folder name back from a store path: what follows
  // P + "BackUp" + separator up to the next separator; empty when the path
  // does not lie in the store.
  std::string storeFolderNameOf(std::string_view storePath) const;
  // The catalogue that holds the line of file, for a store folder path
  // (P + "BackUp" + separator + name): store folder + separator + "Root_" +
  // the file's drive letter + separator + "BackUp.bak".
  std::string catalogueIn(std::string_view storeFolderPath, std::string_view file) const;

  // The store folder name of R among the registered directories dirs (R
  // itself may be among them or not yet). A numbered folder N~k whose
  // drive folder holds an owner file naming R is R's. Otherwise the names
  // N, N~2, N~3, ... are tried in turn; R takes the first whose drive
  // folder is free for R:
  //  - when the drive folder holds an owner file, it is free for R exactly
  //    when the owner file's first line is R;
  //  - otherwise, when no other registered directory takes that name (those
  //    listed before R, or all of them when R is not registered), and R is
  //    registered and the name is the plain one N (R's entry in BackUp.ini
  //    makes N R's own, whatever its catalogue holds), or its catalogue is
  //    missing, holds no good line with "=", or its first good line with
  //    "=" names a file below R.
  // Reads the owner files and the first catalogue lines; writes nothing.
  std::string storeFolderName(std::string_view dir, const std::vector<std::string>& dirs) const;
  // The store folder names of all of dirs at once, in their order (each
  // given the ones before it): one pass where a name per directory would
  // cost a pass each. All of dirs are registered, or all but the last
  // when lastIsNew.
  std::vector<std::string> storeFolderNames(const std::vector<std::string>& dirs, bool lastIsNew = false) const;
  // Creates the store folder of that name (one level, the store root
  // exists) and, for a name other than LastDirName(dir), its drive folder
  // with the owner file naming dir. False when a folder cannot be created.
  bool claimStoreFolder(std::string_view folderName, std::string_view dir) const;

 private:
  std::string driveLetterOf(std::string_view path) const;

  std::string programFolder_;
  PathStyle style_;
};

}  // namespace zapaslon::core
