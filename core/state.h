// The working state of the backup core, in one object that the window (or
// the command line) owns for its lifetime: the registered directories, the
// lists of the walk in hand, the change list of the last check, the
// counters and flags, the settings record, and the observer that shows all
// of it. The operations on the store and the check are its members; the
// later operations (adding a directory, action runs, restore) work on the
// same object.
//
// Everything here runs on one thread, the caller's; only single files are
// stored and restored, and directories listed, on the threads of
// core/worker_pool.h, which never touch this object. Long loops call
// Pump() between items, and the observer's pump may set StopRequested
// (the Stop button).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalogue.h"
#include "core/exclusions.h"
#include "core/journal.h"
#include "core/observer.h"
#include "core/settings.h"
#include "core/store.h"
#include "core/store_lock.h"
#include "core/textfile.h"
#include "core/texts.h"
#include "core/types.h"
#include "platform/fs.h"

namespace zapaslon::core {

enum class WalkMode { Check, Archive };

class DirectoryReader;

// The prefixes of the temporary names of the store: the atomic writes
// files, and the restores' folders in the store root.
inline constexpr const char* kPartPrefix = platform::kPartTemporaryPrefix;
inline constexpr const char* kScratchPrefix = ".restore-";

class BackupState {
 public:
  explicit BackupState(StoreLayout layout);

  // ---- Outside services ----
  // The observer stays owned by the caller; nullptr shows nothing.
  void setObserver(Observer* observer) { observer_ = observer ? observer : silentObserver(); }
  Observer& observer() { return *observer_; }
  const StoreLayout& Layout() const { return layout_; }

  // The settings in force (AutoSeparate decides the action of deleted files).
  TSettings Settings;

  // ---- Working lists ----
  std::vector<std::string> BackUpDirs;    // registered directories, in BackUp.ini order
  std::vector<std::string> ScanDirs;      // the walk in hand; [0] is the registered directory
  std::vector<std::string> ScanLines;     // path=stamp of every file met by the walk
  // Directories of the walk in hand that exist but could not be listed (no
  // permission, an I/O error): what lies below them was not seen.
  std::vector<std::string> UnreadDirs;
  std::vector<TFileChange> Changes;       // the records of the last check
  // The lines shown above the records: one per registered directory that
  // was not available, and one per file or directory whose name holds a
  // control character (or is longer than a path can be) and so cannot be catalogued. They show
  // no record.
  std::vector<std::string> Unavailable;
  // The lines of the change list box as ShowChangeList made them last.
  std::vector<std::string> ChangeListLines{texts::kNotChecked};

  // How BackUp.ini read at the last LoadBackUpDirs (unreadable, or with
  // damaged lines passed over: the check says so above its records).
  TextFileRead ListRead;
  // What the last check found for each registered directory it compared:
  // its records are Changes[firstChange, endChange), its catalogue named
  // catalogued files and deleted of them are gone. The automatic action
  // run holds back the separations and restores of a directory that would
  // lose most of its files at once (see actions.h).
  struct CheckedDirectory {
    std::string root;
    size_t firstChange = 0, endChange = 0;
    int64_t catalogued = 0;
    int64_t deleted = 0;
  };
  std::vector<CheckedDirectory> Checked;
  // The directories whose records the last automatic action run held back.
  std::vector<CheckedDirectory> HeldDirectories;
  // Lists and catalogues the last check could not read (each has its line
  // in Unavailable); the change list then never says "Изменений нет...".
  int64_t ReadFailures = 0;
  // The catalogues among them.
  std::vector<std::string> UnreadableCatalogues;

  int64_t DirCount = 0;
  int64_t FileCount = 0;
  bool StopRequested = false;
  bool WarningCounters = false;  // the shutdown window shows counters too
  bool NoChanges = false;        // Changes was empty at the end of the last check
  bool CheckStopped = false;     // the last check was ended by StopRequested

  // ---- One process at a time per store (core/store_lock.h) ----
  // How long an operation that writes the store waits for another process
  // that holds the store's lock; negative waits as long as needed.
  std::chrono::milliseconds LockTimeout{-1};
  // How the last attempt to take the lock went. An operation that did not
  // get it (TimedOut, Stopped) did nothing and said so in the status line.
  LockOutcome LastLock = LockOutcome::Taken;
  // Holds the store lock for one scope: every writing operation opens one,
  // and a caller that runs several in a row (a check and the action run on
  // its records) opens one around them all, so that no other process
  // changes the store in between. Scopes nest; the lock goes with the
  // outermost. ok() tells whether the operation may go on.
  class LockScope {
   public:
    explicit LockScope(BackupState& state);
    ~LockScope();
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;
    bool ok() const { return ok_; }

   private:
    BackupState& state_;
    bool ok_ = false;
  };
  // ---- Whether the store is there (see core/store_location.h) ----
  // Whether a missing program folder may be made: true only for the
  // default location (a folder the user named must exist).
  bool StoreMayBeCreated = true;
  // True when the store root exists or may be made now. Every operation
  // that writes to the store asks first and refuses when it is not there.
  bool StoreAvailable() const;
  // "Архив "P" не доступен: ...": the check's first line and the refusal.
  std::string StoreUnavailableText() const;

  // ---- The journal and the failures of the operation in hand ----
  Journal& journal() { return *journal_; }
  // The failed files of the last operation, in the order they failed.
  std::vector<FailedFile> Failures;
  // Starts an operation (its journal name: check, add, apply, restore,
  // verify): Failures is emptied.
  void BeginOperation(std::string_view name);
  // A file the operation handled (outcome: what was done), or could not
  // (with the reason). May be called from worker threads.
  void RecordDone(std::string_view file, std::string_view outcome);
  void RecordFailure(std::string_view file, std::string reason);
  // Ends the operation: a summary line, the journal written, and the
  // failures shown to the observer.
  void EndOperation(std::string_view summary);

  // True unless path lies in the store and a folder on the way to it below
  // the store root, or path itself, is a symbolic link: a link planted in
  // the store must never carry a store write, delete or restore outside it
  // (or read a file elsewhere as a store file). Folders once found real are
  // remembered until the next turn of the store lock; safe to call from
  // worker threads.
  bool NoLinkInStore(const std::string& path) const;

  // Removes what runs that were killed left: temporary files
  // (".zapaslon-tmp-", ".zapaslon-part-") anywhere in the store and beside
  // BackUp.ini, the restores' temporary folders (".restore-") in the store
  // root, and the program's temporaries whose maker is gone in the folders
  // outside the store that the dead run recorded (core/temporaries.h),
  // never following a link. The lock runs it when it finds that its last
  // holder died; returns the count removed.
  int64_t RemoveStaleTemporaries();
  // The record of the folders outside the store in which this process's
  // runs make temporaries (a restore's targets), kept in the store lock's
  // file while the lock is held; see store_lock.h.
  TemporaryFolders& TemporaryRecord() { return lock_.folders(); }
  // For the walks: true when e, an entry of dir, is one of the program's
  // temporaries (never catalogued, stored or listed); one whose maker is
  // gone is removed on the way.
  bool PassOverTemporary(const std::string& dir, const platform::FindData& e);

  // ---- The store and its catalogues ----
  // Creates the store root with all missing levels; true when it exists.
  // Creates nothing when the store is not there (StoreAvailable).
  bool CreateStoreRoot();
  // Reads BackUp.ini into BackUpDirs (no file: no registered directory).
  void LoadBackUpDirs();
  // The store folder name / path of a registered directory (see
  // StoreLayout::storeFolderName: never shared by two directories).
  std::string StoreFolderName(std::string_view dir) const;
  std::string StoreFolder(std::string_view dir) const;
  // The catalogue path of a registered directory.
  std::string CataloguePath(std::string_view dir) const;
  // The mirror directory of dir for the registered directory under work
  // (ScanDirs[0]).
  std::string MirrorDir(std::string_view dir) const;
  // The store path (without ".zbak") of a file of the registered directory
  // under work.
  std::string ArchiveNameOf(std::string_view file) const;
  // Appends dir to BackUp.ini and BackUpDirs unless BackUpDirs holds it
  // already (exact comparison). A path that cannot be catalogued is refused. True
  // when dir is registered and written afterwards (false also when
  // BackUp.ini exists but cannot be read: it is then left untouched).
  bool RegisterBackUpDir(const std::string& dir);
  // Removes entry index of BackUpDirs and rewrites BackUp.ini; the store
  // files and the catalogue stay on disk. False for an index out of range,
  // or when BackUp.ini cannot be written (or exists but cannot be read: it
  // is then left untouched).
  bool RemoveBackUpDir(size_t index);
  // Updates the line of fileName in the catalogue of storeFolder (a store
  // folder path) after caReplace or caAdd (the line takes the file's
  // current stamp; looked up without regard to letter case in the Windows
  // form, exactly in the POSIX form; appended when missing) or after
  // caSeparate (the first line of exactly that name goes). The catalogue is
  // replaced atomically. False, with the catalogue unchanged, when the file
  // no longer exists (replace, add), its name cannot be catalogued, What is
  // another action, or the catalogue exists but cannot be read, or cannot be
  // written.
  bool UpdateCatalogue(const std::string& fileName, const std::string& storeFolder, TChangeAction what);
  // A run of many catalogue updates (an action run): between the two calls
  // UpdateCatalogue works on the catalogues in memory, each read once at
  // its first update and indexed by name, and writes the changed ones
  // every two seconds and at the end, instead of reading and rewriting a
  // whole catalogue for every file. The lines are exactly those of the
  // updates one by one; a crash in between loses only the updates of the
  // last two seconds, whose files the next check lists again. While a
  // batch is open nothing else may change a catalogue; a check writes
  // what is pending first. EndCatalogueBatch returns the number of updates
  // that could not be written (their catalogue keeps its old lines).
  void BeginCatalogueBatch();
  int64_t EndCatalogueBatch();
  // In a batch, before the store file of fileName is replaced: its line,
  // when it has one, takes the stamp 0, which no file can have (the packed
  // date has no day 0), so that the line never claims the old content of a
  // store file that already holds the new one. A run ended before the new
  // line is written leaves a line that the next check lists as changed.
  // The marks go to disk with the next FlushCatalogueBatch, which the run
  // calls before any of the marked store files is touched. Nothing outside
  // a batch or when the catalogue exists but cannot be read. Returns the
  // line as it was, when there was one.
  std::optional<std::string> MarkCatalogueLine(const std::string& fileName, const std::string& storeFolder);
  // Gives a marked line back what it held (oldLine, as MarkCatalogueLine
  // returned it), when the store file was not touched after all.
  void UnmarkCatalogueLine(const std::string& fileName, const std::string& storeFolder, const std::string& oldLine);
  // Writes what the batch holds unwritten now; true when nothing is left.
  bool FlushCatalogueBatch() { return !batching_ || FlushCatalogues(); }

  // The folders that received store files (renamed into place) since the
  // last catalogue write. StoreEngine adds the folder of every file it
  // renames into the store or over a restored target, from any thread;
  // every write of a catalogue flushes them first (UpdateCatalogue, the
  // batch, FinishAdding), so that a catalogue line never names a store
  // file whose rename a crash could take back, and one flush of a folder
  // covers all the files stored there meanwhile.
  platform::DirectorySyncBatch& PendingRenames() { return pendingRenames_; }
  // Flushes those folders; false when one could not be flushed (an I/O
  // error): the catalogue that would name its files is then not written.
  bool MakeStoreFilesDurable() { return pendingRenames_.Flush(); }

  // ---- The check ----
  void CheckChanges();
  // Walks one registered directory breadth-first into ScanDirs and
  // ScanLines. True when the walk ran to its end (not stopped).
  bool WalkTree(const std::string& root, WalkMode mode);
  void CheckScanDir(const std::string& dir);
  // Compares ScanLines with the catalogue of root and appends the records.
  // complete says whether the walk met the whole tree; a partial walk gives
  // no deleted records, and no line below one of UnreadDirs gives one.
  // Only lines that name a file below root count: a damaged line, or one
  // that names a path elsewhere, is passed over (and the count of them
  // shown), so that no record of it can create a file or a folder. False
  // when root was not compared: its catalogue cannot be read, or it names
  // files while root is empty or lies on another file system than at its
  // last check (a medium gone from its mount folder); root is then shown
  // as not available and gives no record.
  bool CompareWithCatalogue(const std::string& root, bool complete = true);
  // The file system root lies on, named by the directory it is mounted on
  // ("/" for the root file system): the stat of root and of each parent in
  // turn, up to the first that lies on another device. Empty when root
  // cannot be examined. Device numbers themselves are not kept: those of
  // network, USB and memory file systems change at every mount.
  static std::string MountRootOf(const std::string& root);
  // Records MountRootOf(root) beside the catalogue of root when it differs
  // from the record there.
  void RecordFileSystem(const std::string& root);
  void ShowChangeList();
  // The archive-mode scan of one directory, provided by the unit that adds
  // directories; WalkTree in archive mode calls it for every directory.
  std::function<void(const std::string& dir)> ArchiveScanDir;
  // The listing of a directory of the walk in hand (platform::fs().list),
  // read ahead of the walk by several threads when Settings.Jobs allows.
  std::optional<std::vector<platform::FindData>> ListScanDir(const std::string& dir);

  // ---- Shared helpers of the walks ----
  // The masks of Settings.Exclude, taken when a walk starts: the walks
  // pass over every entry whose name they match.
  const ExclusionList& Exclusions() const { return exclusions_; }
  // A directory entry counts as a directory when its attribute value lies
  // in 16..23 or 48..55 (directory, optionally read-only, hidden, system,
  // archive); every other value is a file.
  static bool IsDirectoryAttr(uint32_t attr);
  // True when path is the store root: by its path, or, for an entry of the
  // store root's name, as the same directory reached through a symbolic
  // link (a tree registered through a link that holds the program folder).
  bool IsStoreRoot(const std::string& path) const;
  // The line shown for a file or directory whose name holds a control character or is too long.
  static std::string NotCataloguedLine(std::string_view path, bool isDirectory);
  // The change list line of a record.
  static std::string ChangeLine(const TFileChange& change);
  void Pump() { observer_->pump(); }
  void Status(std::string_view text) { observer_->status(text); }
  void ShowCounters();

 private:
  static Observer* silentObserver() {
    static Observer silent;
    return &silent;
  }

  StoreLayout layout_;
  Observer* observer_ = silentObserver();
  StoreLock lock_;
  int lockDepth_ = 0;
  struct RealFolders {
    std::mutex mutex;
    std::unordered_set<std::string> known;
  };
  std::unique_ptr<RealFolders> realFolders_ = std::make_unique<RealFolders>();
  // Held by pointer so that the state stays movable.
  std::unique_ptr<Journal> journal_;
  std::string operation_;
  std::unique_ptr<std::mutex> failuresMutex_ = std::make_unique<std::mutex>();
  ExclusionList exclusions_;
  DirectoryReader* reader_ = nullptr;  // of the walk in hand
  // The catalogue of the check's walk in hand, read and indexed beside the
  // walk (see check.cpp); taken by CompareWithCatalogue.
  std::shared_ptr<struct CatalogueLoad> catalogueLoad_;
  // The store folder name of the walk in hand, fixed when WalkTree starts.
  std::string walkRoot_;
  std::string walkFolderName_;
  // The store folder names of the registered directories, worked out in
  // one pass for the list namesFor_ (afresh at the start of every check and
  // whenever BackUpDirs differs from that list).
  mutable std::optional<std::vector<std::string>> namesFor_;
  mutable std::vector<std::string> names_;
  // The catalogues of an open batch, by path, with their updates not yet
  // written.
  struct PendingCatalogue {
    IndexedCatalogue lines;
    int64_t unwritten = 0;
  };
  bool FlushCatalogues();  // true when nothing is left unwritten
  // The catalogue of the batch at path, read at its first use; nullptr
  // when it exists but cannot be read.
  PendingCatalogue* batchCatalogue(const std::string& path);
  // Writes a catalogue (making the pending renames durable first),
  // creating its drive folder when it is missing.
  bool writeCatalogue(const std::string& path, const std::vector<std::string>& lines);
  platform::DirectorySyncBatch pendingRenames_;
  bool batching_ = false;
  std::map<std::string, PendingCatalogue> batch_;
  std::chrono::steady_clock::time_point lastFlush_{};
};

}  // namespace zapaslon::core
