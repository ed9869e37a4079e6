// The program's temporaries in the user's folders; see temporaries.h.
#include "core/temporaries.h"

namespace zapaslon::core {

namespace {

// The kind is settled before the name is parsed, so a link or special entry has no owner whatever
// it is called, and a folder is matched against the restore prefix alone.
std::optional<int64_t> ownerOf(const platform::FindData& e) {
  if (e.isSymlink || (e.attr & platform::kSpecial)) return std::nullopt;
  if (e.attr & platform::kDirectory) return platform::temporaryNameOwner(e.name, platform::kRestoreTemporaryPrefix);
  return platform::ourTemporaryOwner(e.name);
}

}  // namespace

bool IsOurTemporary(const platform::FindData& e) {
  // Most names are told apart by their first character.
  return !e.name.empty() && e.name[0] == '.' && ownerOf(e).has_value();
}

bool RemoveIfStale(const std::string& path, const platform::FindData& e) {
  const auto owner = ownerOf(e);
  // A process id taken over by an unrelated process also counts as a living maker, and the entry
  // then stays until a later sweep.
  if (!owner || platform::processExists(*owner)) return false;
  if (e.attr & platform::kDirectory) {
    RemoveTree(path);
    // RemoveTree reports nothing, so success is read from the folder being gone.
    return !platform::fs().stat(path);
  }
  return platform::fs().remove(path);
}

int64_t RemoveStaleTemporariesIn(const std::string& dir) {
  auto& fsys = platform::fs();
  auto self = fsys.stat(dir);
  if (!self || self->isSymlink || !(self->attr & platform::kDirectory)) return 0;
  auto entries = fsys.list(dir);
  if (!entries) return 0;
  int64_t removed = 0;
  for (const auto& e : *entries)
    if (IsOurTemporary(e) && RemoveIfStale(dir == "/" ? "/" + e.name : dir + "/" + e.name, e)) ++removed;
  return removed;
}

void RemoveTree(const std::string& dir) {
  if (auto entries = platform::fs().list(dir))
    for (const auto& e : *entries) {
      const std::string path = dir + "/" + e.name;
      // Recursion empties a subfolder before its parent's removeDirectory, which needs an empty
      // folder; a link to a folder goes to remove instead.
      if ((e.attr & platform::kDirectory) && !e.isSymlink)
        RemoveTree(path);
      else
        platform::fs().remove(path);
    }
  platform::fs().removeDirectory(dir);
}

}  // namespace zapaslon::core
