// The program's temporaries beside the files it writes, and how a later run
// tells them from the user's files and removes those a killed run left.
//
// Every temporary the program makes outside its own store files has a name
// of one exact form (platform::temporaryName): ".zapaslon-tmp-",
// ".zapaslon-part-" or ".zapaslon-restore-", the maker's process id, "-"
// and ten characters of [0-9a-z]; it is a regular file, or, for the
// restore prefix only, a folder made with mkdir (a restore from a store
// that cannot be written extracts into one). Such an entry is never
// catalogued, stored or listed by a walk, and is removed only when no
// process of its id exists any more: a live run, of this store or of
// another one writing into the same folder, keeps its temporaries. A
// user's file that merely begins with the same text, a link of such a
// name, or a folder of another prefix is an ordinary entry.
//
// Where they are looked for: the store lock's record names every folder
// outside the store a run wrote temporaries into (see store_lock.h), and
// the next holder after a killed run sweeps exactly those; the walks of
// the registered directories remove those they meet on the way.
#pragma once

#include <string>
#include <string_view>

#include "platform/fs.h"

namespace zapaslon::core {

// True when e (an entry of a folder listing) is one of the program's
// temporaries by its name and kind.
bool IsOurTemporary(const platform::FindData& e);
// Removes path, the entry e of its folder, when it is one of the program's
// temporaries and its maker is gone: a file, or a restore's folder with
// everything in it (links inside removed as links, never followed). True
// when it was removed.
bool RemoveIfStale(const std::string& path, const platform::FindData& e);
// Removes the stale temporaries in the folder dir (not below it), unless
// dir is itself a link; returns the count removed.
int64_t RemoveStaleTemporariesIn(const std::string& dir);
// Removes a folder and everything in it, links as links (never followed).
void RemoveTree(const std::string& dir);

}  // namespace zapaslon::core
