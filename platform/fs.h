// The file-system services the engine and the core take from the operating
// system, behind one interface so that tests can put a failing file system
// in place (a full disk, a vanished file, a permission error) without a real
// disk. Paths are the file system's own bytes (POSIX: "/" separates, there is
// no drive); the Windows-form path rules live in the engine's path routines.
//
// Attributes follow the values the rest of the code knows from MS-DOS:
// a regular file reads as kArchive, a directory as kDirectory, and kReadOnly
// is added when the owner may not write. There are no hidden or system files
// here. Symbolic links are reported by what they point to, but a directory
// walk never descends through one (FindData::isSymlink tells). FIFOs,
// sockets and device nodes are reported with kSpecial and never opened.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zapaslon::platform {

enum Attr : uint32_t {
  kReadOnly = 0x01,
  kHidden = 0x02,
  kSystem = 0x04,
  kVolumeId = 0x08,
  kDirectory = 0x10,
  kArchive = 0x20,
  kNormal = 0x80,
  kSpecial = 0x10000,  // FIFO, socket or device: never opened, never stored
};

struct FindData {
  std::string name;      // the name within its directory, no path
  uint32_t attr = 0;     // Attr bits as above
  int64_t size = 0;      // bytes; 0 for directories
  int64_t mtime = 0;     // last-write time, seconds since the epoch (UTC)
  int64_t mtimeNsec = 0; // and its fraction in nanoseconds (0 where the file system keeps none)
  uint32_t mode = 0;     // POSIX permission bits (st_mode & 07777)
  bool isSymlink = false;
  // The object's identity on its device (st_dev, st_ino): two paths with
  // equal values name the same object, whatever links lie on the way.
  uint64_t device = 0;
  uint64_t inode = 0;
};

// True for a regular file (a link counts as what it points to): the only
// kind the writer, the store and the restores read or replace; never a
// directory, FIFO, socket or device.
inline bool isRegularFile(const FindData& d) { return (d.attr & kArchive) && !(d.attr & (kDirectory | kSpecial)); }

// A packed MS-DOS date-time in local time: date in the high 16 bits
// (year-1980 << 9 | month << 5 | day), time in the low 16 bits
// (hour << 11 | minute << 5 | second / 2). A time the format cannot hold
// (before 1980 or after 2107) gives 0xFFFFFFFF.
uint32_t toDosStamp(int64_t unixTime);
// The inverse, in local time; returns nullopt for a stamp that names no
// valid date-time.
std::optional<int64_t> fromDosStamp(uint32_t stamp);

// An open file: read, write, seek, size. Closed by its destructor.
class File {
 public:
  virtual ~File() = default;
  // Reads up to count bytes; returns the count read (0 at the end), -1 on error.
  virtual int64_t read(void* buffer, int64_t count) = 0;
  // Writes count bytes; returns the count written (short on a full disk), -1 on error.
  virtual int64_t write(const void* buffer, int64_t count) = 0;
  virtual bool seek(int64_t position) = 0;
  virtual int64_t position() const = 0;
  virtual int64_t size() const = 0;
  // Flushes the data to the device (fsync); false on failure.
  virtual bool sync() = 0;
  virtual bool truncate(int64_t size) = 0;
  // Starts writing the file's data to the device and returns at once
  // (Linux: sync_file_range with SYNC_FILE_RANGE_WRITE), so that the sync()
  // that follows, after more files were written, finds most of the work
  // done. A hint only: it makes nothing durable and reports nothing.
  virtual void startSync() {}
  // The file system the file lies on (st_dev); 0 when unknown.
  virtual uint64_t fileSystem() const { return 0; }
  // Flushes every file of that file system, this one included, to the
  // device (syncfs); false on failure, and where there is no such call.
  virtual bool syncFileSystem() { return false; }
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Files.
  virtual std::unique_ptr<File> openRead(const std::string& path) = 0;
  // Creates or truncates path for reading and writing.
  virtual std::unique_ptr<File> create(const std::string& path) = 0;
  // Opens an existing file for reading and writing without truncating.
  virtual std::unique_ptr<File> openReadWrite(const std::string& path) = 0;
  // Opens path for reading and writing without truncating, creating it
  // when missing, never through a symbolic link: a link at path, dangling
  // or not, fails. The default, for test file systems, goes through stat,
  // openReadWrite and create (and cannot tell a dangling link from no file).
  virtual std::unique_ptr<File> openOrCreateNoLink(const std::string& path) {
    auto found = stat(path);
    if (found && found->isSymlink) return nullptr;
    return found ? openReadWrite(path) : create(path);
  }

  // The object itself (not a link target); nullopt when it does not exist.
  virtual std::optional<FindData> stat(const std::string& path) = 0;
  // Entries of a directory without "." and "..", in the order the file
  // system gives them; nullopt when the directory cannot be read or one of
  // its entries cannot be examined. Dangling symbolic links are left out.
  virtual std::optional<std::vector<FindData>> list(const std::string& dir) = 0;

  virtual bool remove(const std::string& path) = 0;
  virtual bool rename(const std::string& from, const std::string& to) = 0;
  virtual bool makeDirectory(const std::string& path) = 0;
  virtual bool removeDirectory(const std::string& path) = 0;  // empty ones only
  // Flushes a directory's entries (a rename into it) to the device. Has a
  // default so that test file systems need not provide it.
  virtual bool syncDirectory(const std::string& path) { return true; }
  virtual bool setMode(const std::string& path, uint32_t mode) = 0;
  virtual bool setModificationTime(const std::string& path, int64_t unixTime) = 0;

  virtual std::string currentDirectory() = 0;  // without a trailing "/" (but "/" itself)
  // Changes the process's current directory. The engine and the core never
  // call it (a test scans their sources for it): they resolve names against
  // absolute roots, so that runs in several threads cannot disturb each
  // other. It stays for tests that set up relative paths.
  virtual bool setCurrentDirectory(const std::string& path) = 0;

  // The directory for temporary files: $TMPDIR or /tmp, with a trailing "/".
  virtual std::string tempDirectory() = 0;
  // Creates a new empty file dir + prefix + unique suffix (mkstemp) and
  // returns its path; empty on failure.
  virtual std::string makeTempFile(const std::string& dir, const std::string& prefix) = 0;
  // Creates a new file dir + prefix + a unique suffix and returns it open
  // for reading and writing, its name in path; nullptr on failure. The
  // file gets the permission bits mode less the process's umask, as any
  // new file does (the umask is never read or changed). dir may end with
  // "/" or not.
  virtual std::unique_ptr<File> createTemporary(const std::string& dir, const std::string& prefix, uint32_t mode,
                                                std::string& path) = 0;

  // The data the system holds in memory that is not yet on its devices
  // (Dirty and Writeback of /proc/meminfo), in bytes; -1 when unknown.
  virtual int64_t unwrittenBytes() { return -1; }

  // Mount points of /etc/fstab and of the mounted file systems.
  virtual std::vector<std::string> fstabMountPoints() = 0;
  virtual std::vector<std::string> mountedMountPoints() = 0;
  // The folders below which the desktop mounts removable media.
  virtual std::vector<std::string> removableMediaFolders() { return {"/media", "/run/media", "/mnt"}; }
};

// The file system in use: the POSIX one unless a test put another in place.
FileSystem& fs();
// Puts a file system in place (nullptr restores the POSIX one); returns the
// previous one. Tests wrap the POSIX one to inject failures.
FileSystem* setFileSystem(FileSystem* replacement);
// The real POSIX file system.
FileSystem& posixFileSystem();

// ---- Helpers over fs() ----

// Attribute value of path, or nullopt when it does not exist.
std::optional<uint32_t> getAttributes(const std::string& path);
// Sets the read-only state from attr (kReadOnly clears the write bits,
// its absence gives the owner write access); other bits change nothing.
bool setAttributes(const std::string& path, uint32_t attr);

// Entries of dir whose names match the wildcard mask ("*" any run, "?" one
// character, as a directory search matches them; "*.*" and "*" match every
// name). nullopt when dir cannot be read.
std::optional<std::vector<FindData>> findFiles(const std::string& dir, const std::string& mask);
// True when a wildcard mask matches a name the way a directory search does.
bool searchMaskMatches(const std::string& mask, const std::string& name);
// True when pattern (its last component may hold wildcards) names at least
// one existing object, directories included.
bool pathExists(const std::string& pattern);

// Copies from to to, replacing to; keeps mtime and permission bits. The copy
// is written under a temporary name in the target's directory and renamed
// over the target, so a failure leaves the old target intact.
bool copyFile(const std::string& from, const std::string& to);
// Writes bytes to path atomically (temporary file in the same directory,
// flushed, renamed over path).
bool writeFileAtomic(const std::string& path, const std::string& bytes);
// The same with the permission bits the file gets, whatever the old one had.
bool writeFileAtomic(const std::string& path, const std::string& bytes, uint32_t mode);
// Reads the whole file; nullopt when it cannot be read.
std::optional<std::string> readFile(const std::string& path);

// ---- The program's own temporary names ----
// Every file or folder the program makes under a name of its own beside a
// file it writes (the image of an archive in the making, an entry being
// extracted, a restored file before its rename, a private folder to
// extract into) is named
//     prefix + process id (decimal) + "-" + ten characters of [0-9a-z]
// and made exclusively (O_EXCL, mkdir), so it never takes over a name that
// exists. The process id tells a later run whether the maker still lives;
// the exact form tells such a name apart from a user's file that merely
// begins with the same text. The prefixes beside the user's files:
inline constexpr const char* kImageTemporaryPrefix = ".zapaslon-tmp-";      // archive images, plain copies
inline constexpr const char* kPartTemporaryPrefix = ".zapaslon-part-";      // extracted entries, list and catalogues
inline constexpr const char* kRestoreTemporaryPrefix = ".zapaslon-restore-";  // restored files, private folders
// A new name of that form for this process (unique within the process,
// and across runs by the clock); never the same twice in a process.
std::string temporaryName(std::string_view prefix);
// The process id in name when name has exactly the form above with the
// given prefix; nullopt otherwise.
std::optional<int64_t> temporaryNameOwner(std::string_view name, std::string_view prefix);
// The same for any of the three prefixes above.
std::optional<int64_t> ourTemporaryOwner(std::string_view name);
// True while a process of that id exists (this one included); a process
// of another user counts as existing.
bool processExists(int64_t pid);

// Folders whose new entries (files renamed into them) are still to be made
// durable. A rename is on the device only once its folder has been flushed
// (fsync of the directory); flushing once for many renames of one folder
// costs one call instead of one per file. Whoever renames a finished file
// into a folder adds the folder; whoever is about to write a record that
// names such files (a catalogue) calls Flush first. Add and Flush may be
// called from several threads at once: a folder added before a Flush
// begins is flushed by it.
class DirectorySyncBatch {
 public:
  DirectorySyncBatch() = default;
  // Moving takes the pending folders along; neither batch may be in use by
  // another thread meanwhile.
  DirectorySyncBatch(DirectorySyncBatch&& other) noexcept : pending_(std::move(other.pending_)) {}
  DirectorySyncBatch& operator=(DirectorySyncBatch&& other) noexcept {
    pending_ = std::move(other.pending_);
    return *this;
  }
  void Add(const std::string& folder);
  // Flushes every folder added since the last Flush, once each. True when
  // all of them were flushed (a folder that failed is not retried).
  bool Flush();
  bool Empty() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> pending_;
};

// Files written in full that reach the device together. Creating, writing
// and flushing one file after the other makes the file system flush a
// little at a time (a new file's fsync also writes its folder's new entry)
// between the creates; a group writes all its files first, starts the
// writeback of each as it is added (File::startSync), and flushes them all
// at the end, when most of the data is on its way and the folders' entries
// are written once for many files. Whoever renames the files into place
// does so after Flush, and only the ones it reports flushed. One group
// belongs to one thread; each added file stays open until the next Flush,
// so a group is kept to a few dozen files.
//
// How a group is flushed: one fsync per file, in the order added; or, when
// it was made with Way::FileSystemWhenCheap (the restores' groups), for a
// group of at least kFileSystemSyncMinimum files on one file system
// while the system holds at most kFileSystemSyncLimit bytes not yet
// written anywhere (FileSystem::unwrittenBytes), one syncfs of that file
// system, which writes the group's data, inodes and folders together
// instead of one file, inode and folder block at a time (a restore of
// 10 000 small files on ext4 without a journal took half the time). The
// limit keeps the cost to other programs small: a syncfs also writes their
// data on that file system, at most that much, which the system would
// write within seconds anyway. A syncfs that fails (it reports any
// write error of the file system) is followed by the fsync of each file,
// so that only the files that really failed are reported.
class FlushGroup {
 public:
  enum class Way { EachFile, FileSystemWhenCheap };
  explicit FlushGroup(Way way = Way::EachFile) : way_(way) {}
  FlushGroup(const FlushGroup&) = delete;
  FlushGroup& operator=(const FlushGroup&) = delete;
  // Takes a file whose content and metadata are complete and starts its
  // writeback. Returns its place in the group (0, 1, ...); nullptr takes a
  // place too and is reported not flushed.
  size_t Add(std::unique_ptr<File> file);
  // Flushes every file added since the last Flush (fsync each, in the order
  // added) and closes them. flushed[i] tells whether file i is on the
  // device; the group is empty afterwards.
  std::vector<bool> Flush();
  size_t Size() const { return files_.size(); }

  static constexpr size_t kFileSystemSyncMinimum = 4;
  static constexpr int64_t kFileSystemSyncLimit = int64_t(64) << 20;

 private:
  bool syncedTogether();
  Way way_;
  std::vector<std::unique_ptr<File>> files_;
};

bool deleteFile(const std::string& path);
bool createDirectory(const std::string& path);       // one level
bool createDirectories(const std::string& path);     // all missing levels
bool removeDirectory(const std::string& path);       // empty only
bool directoryExists(const std::string& path);
bool fileExists(const std::string& path);            // a regular file

// The registered-directory availability rule: a directory is unavailable
// when its parent does not exist, when it lies below an /etc/fstab mount
// point that is not mounted now, or when it is missing below a removable
// media folder (/media, /run/media, /mnt) on which no medium is mounted.
bool directoryAvailable(const std::string& path);

// Directory of the running executable, without a trailing "/".
std::string executableDirectory();

}  // namespace zapaslon::platform
