// Moving one file into and out of the store.
//
// Store forms. A file of 150 bytes or less is stored as an exact copy of
// itself under its ".zbak" name (same bytes, modification time and
// permission bits); a larger file as a ZIP archive with one entry, the
// file's content compressed with Deflate under the file's bare name. The
// two forms are told apart by their first four bytes: a store file that
// begins with the ZIP local header signature ("PK\3\4") is an archive
// whatever its size (a well compressed file with a short name makes an
// archive of 150 bytes or less), anything else is a plain copy. So that
// this never misreads a copy, a small file whose own content begins with
// that signature (a tiny ZIP archive, say) is stored in the ZIP form too.
//
// Storing never destroys the old copy before the new one is complete, and
// writes the new one once. The writer runs with ReplaceWhole on the
// ".zbak" itself: it does not read the old store file (so an entry of the
// same name there cannot survive), builds a fresh one-entry archive in one
// temporary file beside it (".zapaslon-tmp-" and a unique suffix), flushes
// it and renames it over the old ".zbak". A plain copy takes the same road:
// one temporary file, flushed, one rename. A source that is gone, is not a
// regular file, cannot be read, or is written to while it is read (its
// size or modification time, to the nanosecond, differs afterwards: checked
// right before the rename) fails the operation and leaves the old store
// file as it was.
//
// Durability, in batches. A rename is on the device only once its folder
// has been flushed. The folder of every rename (into the store, or over a
// restored target) goes to the state's PendingRenames (a
// platform::DirectorySyncBatch, safe to fill from several threads), and
// every catalogue write flushes those folders first, once each: a
// catalogue line never names a store file that a crash could take back,
// and storing a thousand files into one folder costs one flush of that
// folder, not a thousand. A worker that stores files needs nothing more:
// it stores, and whoever writes the catalogue lines for those files (after
// the stores returned) gets the flush with the write. Callers that end a
// run without a catalogue write (a run of restores) call
// BackupState::MakeStoreFilesDurable at its end.
//
// Holding back, for many stores in a row (a pool's workers). A file
// system spends far less on new files flushed a group at a time than on
// files each flushed right after it was written (ext4 without a journal
// takes several times the CPU then), so an engine told to HoldBack leaves
// the last step of StoreFileThen (the flush of the new store file and its
// rename over the old one) to FinishHeld: the new file waits, open and
// complete, under its temporary name, and its result is reported when
// FinishHeld has flushed the whole group and renamed it. Every rule
// stays: nothing replaces an old store file before it is on the device,
// a source written to meanwhile fails the store (checked after the
// flush, right before the rename), and whoever records a result does so
// only once it is reported.
//
// Restoring writes through a temporary name beside the target, and in
// groups. A plain copy is copied, an archive's entry decoded (the
// extractor's KeepDir), straight into a temporary file in the target's
// folder, with the stored date and mode; only an entry that passed its CRC
// check is kept. The files of a group (RestoreGroup) are all written first,
// each one's writeback started as it is complete, then flushed one after
// the other (platform::FlushGroup), then each renamed over its target, in
// the group's order, and the target's folder goes to the pending renames.
// So a restored file is on the device before it replaces anything, one
// rename within one folder brings it there, a failed file never touches
// its target, a read-only file at the target is replaced like any other, a
// file of the entry's stored name in the target's folder is never looked
// at or overwritten when the target has another name (the selective
// restore's case), and a store that cannot be written restores like any
// other: nothing is written in it. Writing many files before flushing any
// is what makes a restore fast: interleaving every create with a flush
// (the new file's folder is written with it) kept the file system busy
// with a little at a time, and a scratch folder in the store cost a
// rename across folders per file, which the file system serialises.
//
// The two components and their fixed settings:
//   Zip1    CompressMethod mtDeflate, StoreDirs false, RecurseDirs false,
//           Switch swAdd, DefaultExt "ZIP";
//   UnZIP1  UseStoredDirs false, FileSpec "*.*", ZipCmntBufSize 0,
//           SetDateTo OrigDate.
// OnProgress of both moves the progress bar to the reported percentage and
// lets the window process pending messages; OnError stays unassigned, the
// outcome is taken from the writer's result and the extractor's OnEnd.
//
// Nothing here changes the process's current directory or its umask, and
// a StoreEngine with a context of its own (the default) shares no state
// with another one: two of them may store and restore side by side in two
// threads (each with its own BackupState observer calls in mind).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/state.h"
#include "engine/context.h"
#include "engine/unzip.h"
#include "engine/zip.h"

namespace zapaslon::core {

// The largest file stored as a plain copy.
inline constexpr int64_t kPlainCopyLimit = 150;

// One file of a group of restores (StoreEngine::RestoreGroup).
struct RestoreItem {
  std::string storeFile;      // the store file to read back
  std::string target;         // the file it is restored to (replaced when it exists)
  std::string preferredName;  // the entry taken when the archive holds several (empty: the target's name)
  // Asked right before the rename over target, on the thread that runs the
  // group; false leaves target as it is (Declined). May be empty.
  std::function<bool()> beforeRename;
  enum class Outcome { NotReached, Restored, Failed, Declined };
  Outcome outcome = Outcome::NotReached;
  int32_t engineError = 0;  // the engine's error code for a failed file, 0 when there is none
};

// Files per group of restores, and the store bytes after which a group
// is closed early: a group is restored by one thread with its files open
// until their flush, and the work in hand stays small enough for Stop.
inline constexpr size_t kRestoreGroupFiles = 32;
inline constexpr int64_t kRestoreGroupBytes = int64_t(8) << 20;
// The files per group for the given number of workers: kRestoreGroupFiles,
// or fewer, so that all groups in flight (three per worker) keep at most
// half of the process's limit of open files (at least one file a group).
size_t RestoreGroupFiles(int workers);

class StoreEngine {
 public:
  // The state's observer shows the progress; its pump runs inside the
  // engine's runs. The components get an engine context of their own.
  explicit StoreEngine(BackupState& state);
  // The same on the given context (a test's, or one shared on purpose).
  StoreEngine(BackupState& state, engine::EngineContext& context);
  ~StoreEngine();
  StoreEngine(const StoreEngine&) = delete;
  StoreEngine& operator=(const StoreEngine&) = delete;

  // Puts the current content of Source into StorePath + ".zbak" (the
  // directory of StorePath must exist). True when the store file now holds
  // that content in full; false leaves the old store file untouched.
  bool StoreFile(const std::string& Source, const std::string& StorePath);
  // StoreFile with the attribute rule of the walks: a file that the writer
  // would skip (hidden or system) has its attributes set to archive alone
  // for the run and gets them back afterwards. POSIX files have neither
  // attribute, so nothing on disk changes there.
  bool StoreFileWithAttributes(const std::string& Source, const std::string& StorePath);

  // A store whose new file is complete but neither flushed nor in place:
  // its temporary file is removed when it goes unfinished.
  class HeldStore;
  using StoreOutcome = std::function<void(bool stored)>;
  // StoreFileWithAttributes, its result given to outcome: at once, or, for
  // a store held back, by FinishHeld.
  void StoreFileThen(const std::string& Source, const std::string& StorePath, StoreOutcome outcome);
  // Whether StoreFileThen holds back the last step of its stores.
  void HoldBack(bool on) { holdBack_ = on; }
  // The stores held back since the last call, in the order they were made.
  std::vector<std::unique_ptr<HeldStore>> TakeHeld() { return std::move(held_); }
  // Finishes held stores: flushes all their new files, then renames each
  // over its store file (unless it failed to reach the device or its source
  // changed), records the folder of the rename with the engine that made
  // it, and reports each outcome. Any thread may call it, for the stores of
  // any engines.
  static void FinishHeld(std::vector<std::unique_ptr<HeldStore>>& held);
  // The bytes a held store's new file holds.
  static int64_t HeldBytes(const HeldStore& held);
  // Writes the content of the store file StoreFilePath back to Target,
  // replacing a file there. True when Target now holds it in full (with the
  // stored date and attributes); false leaves Target as it was.
  bool RestoreFile(const std::string& StoreFilePath, const std::string& Target);
  // RestoreFile for any name: when the archive holds several entries, the
  // one whose bare name is preferredName is taken (the only one otherwise).
  bool RestoreTo(const std::string& StoreFilePath, const std::string& Target, const std::string& preferredName);
  // Restores every item of a group (see above): each one's outcome and
  // error are set; a failed one leaves its target as it was and takes no
  // other down. When stop is given and set, the items not begun yet stay
  // NotReached (those begun are finished).
  void RestoreGroup(std::vector<RestoreItem>& items, const std::atomic<bool>* stop = nullptr);

  // Where this engine records the folders of its renames: the state's
  // PendingRenames unless given another batch here (a worker of a pool,
  // whose state is its own, records them in the batch of the state that
  // writes the catalogues).
  void RecordRenamesIn(platform::DirectorySyncBatch& batch) { renames_ = &batch; }
  // Before the first temporary is made beside target (outside the store):
  // records target's folder in the store lock's record, so that the run
  // after a kill finds what this one leaves there (the store's own folders
  // are swept whole); when no record can be kept (no lock held: a store
  // that cannot be written), removes what killed runs left in that folder
  // instead, once per turn. The restores call it; any other path that
  // makes temporaries beside a user's file must call it first.
  void NoteTemporariesBeside(const std::string& target);
  // Where this engine records the folders outside the store that its
  // restores make temporaries in: the state's TemporaryRecord unless given
  // another one here (a worker of a pool: that of the state holding the
  // store lock).
  void RecordTemporariesIn(TemporaryFolders& record) { temporaries_ = &record; }

  // True when the file begins with the ZIP local header signature.
  static bool BeginsWithLocalHeader(const std::string& path);

 private:
  StoreEngine(BackupState& state, std::unique_ptr<engine::EngineContext> own, engine::EngineContext* shared);
  std::unique_ptr<engine::EngineContext> ownContext_;  // the components' context unless one was given

 public:
  engine::TZip Zip1;
  engine::TUnZIP UnZIP1;

 private:
  enum class CopyOutcome { Done, Failed, NotPlain };
  // An atomic copy of from over Target, keeping date and mode: one
  // temporary file beside Target, flushed, renamed (its folder goes to the
  // pending renames). plainOnly: a file that is no plain copy (above the
  // limit, or beginning with the ZIP signature) is NotPlain, nothing
  // written. beforeRename, when set, may still refuse the rename.
  CopyOutcome copyInto(const std::string& from, const std::string& Target, bool plainOnly,
                       const std::function<bool()>& beforeRename);
  bool storeAsZip(const std::string& Source, const std::string& target, const platform::FindData& source,
                  const std::function<bool()>& unchanged);
  // The source is as it was when the store began (size and modification
  // time to the nanosecond).
  static bool sourceUnchanged(const std::string& Source, const platform::FindData& before);
  // The restored content of item as a complete temporary file beside its
  // target (its name in temporary), open and not yet flushed; nullptr when
  // it cannot be had (nothing is left then).
  std::unique_ptr<platform::File> prepareRestore(RestoreItem& item, std::string& temporary);
  std::unique_ptr<platform::File> preparePlainCopy(const std::string& from, const platform::FindData& stored,
                                                   const std::string& folder, std::string& temporary);
  std::unique_ptr<platform::File> prepareExtraction(RestoreItem& item, const std::string& folder,
                                                    std::string& temporary);

  // The store in hand is held back (StoreFileThen while holdBack_): its new
  // file, complete, goes to held_ instead of being flushed and renamed.
  void hold(std::unique_ptr<platform::File> file, const std::string& temporary, const std::string& target,
            int64_t bytes);
  bool storeFrom(const std::string& Source, const std::string& StorePath, const platform::FindData& source);

  BackupState& state_;
  platform::DirectorySyncBatch* renames_;  // where the folders of the renames go
  TemporaryFolders* temporaries_;          // where the folders of the restores' temporaries go
  bool holdBack_ = false;
  bool holding_ = false;  // inside StoreFileThen, holding back
  // Set while a store in hand is held back: the source and how it was at
  // the start of the store.
  const std::string* holdingSource_ = nullptr;
  const platform::FindData* holdingBefore_ = nullptr;
  std::vector<std::unique_ptr<HeldStore>> held_;
};

class StoreEngine::HeldStore {
 public:
  HeldStore() = default;
  ~HeldStore();
  HeldStore(const HeldStore&) = delete;
  HeldStore& operator=(const HeldStore&) = delete;

 private:
  friend class StoreEngine;
  std::unique_ptr<platform::File> file_;  // the new store file, complete, open
  std::string temporary_;                 // its name
  std::string target_;                    // the store file it replaces
  std::string folder_;                    // the folder of both
  std::string source_;                    // the file stored
  platform::FindData before_;             // the source as the store found it
  int64_t bytes_ = 0;
  platform::DirectorySyncBatch* renames_ = nullptr;  // where the folder of the rename goes
  StoreOutcome outcome_;
  bool placed_ = false;  // renamed into place
};

}  // namespace zapaslon::core
