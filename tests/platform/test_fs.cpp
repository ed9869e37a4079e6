/*
 * Exercises the platform layer's file, search, mount, flush and temporary-name functions, mostly
 * against real files in a temporary folder that belongs to the test. Where a real system can't be
 * made to fail or unplug a medium on demand, a pass-through file system is installed for a scope,
 * overriding a few answers and leaving the rest to the disk. The overriding object is declared
 * before its scope, so it outlives the time during which calls reach it. Some tests also change
 * process-wide state: the time zone, a signal's handling and the file size limit. The last two are
 * put back before their results are checked.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/fs.h"
#include "tests/support/file_systems.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace fsys = std::filesystem;
using namespace zapaslon::platform;

namespace {

using zapaslon::testsupport::TempDir;

using zapaslon::testsupport::writeBytes;

// Wraps the POSIX file system and replaces the mount tables.
class FakeMounts : public zapaslon::testsupport::PassThroughFileSystem {
 public:
  // Each table starts empty and is read again on every call, so a test can change it while the
  // object is installed and the next query sees the new mounts.
  std::vector<std::string> fstab, mounted;
  // Failing only the rename lets an atomic write get through its earlier steps on the real disk
  // and break at the point where the new file would replace the old one.
  bool rename(const std::string& a, const std::string& b) override { return failRename ? false : real.rename(a, b); }
  std::vector<std::string> fstabMountPoints() override { return fstab; }
  std::vector<std::string> mountedMountPoints() override { return mounted; }
  std::vector<std::string> removableMediaFolders() override { return media; }
  std::vector<std::string> media;
  bool failRename = false;
};

using Installed = zapaslon::testsupport::FileSystemScope;

}  // namespace

TEST(DosStamp, RoundTripsAndRefusesWhatItCannotHold) {
  // The stamp holds local time, so the zone is pinned to make the expected fields the same on
  // every machine. tzset makes the C library take up the new value.
  setenv("TZ", "Europe/Moscow", 1);
  tzset();
  struct tm lt {};
  lt.tm_year = 2024 - 1900;
  lt.tm_mon = 2;
  lt.tm_mday = 15;
  lt.tm_hour = 13;
  lt.tm_min = 45;
  lt.tm_sec = 31;  // odd seconds fall to the even one below
  // A negative value makes mktime work out from the zone whether summer time applies, instead of
  // shifting the result by a wrong guess.
  lt.tm_isdst = -1;
  int64_t t = mktime(&lt);
  uint32_t stamp = toDosStamp(t);
  // The date half packs years since 1980 from bit 9, the month from bit 5 and the day below: 44, 3
  // and 15 give 22528 + 96 + 15 = 22639. tm_mon is 2 above because struct tm counts months from 0.
  EXPECT_EQ(stamp >> 16, ((2024u - 1980) << 9) | (3 << 5) | 15);
  // Seconds are stored halved in five bits: 31 / 2 gives 15, which reads back as 30. That is why
  // the round trip below comes out one second earlier than t.
  EXPECT_EQ(stamp & 0xFFFF, (13u << 11) | (45 << 5) | 15);
  EXPECT_EQ(fromDosStamp(stamp), t - 1);
  EXPECT_EQ(toDosStamp(0), 0xFFFFFFFFu);             // 1970
  // Seven bits of year reach 1980 + 127 = 2107, so the first moment of 2108 in UTC is already out
  // of range and gives the same all-ones value as a date before 1980.
  EXPECT_EQ(toDosStamp(int64_t{4354819200}), 0xFFFFFFFFu);  // 2108
  EXPECT_EQ(fromDosStamp(0), std::nullopt);           // day 0
  // Month 2 and day 31 each fit their bit fields, so a range check on the fields would let them
  // through. mktime would quietly turn the date into 3 March; the conversion has to refuse it
  // instead.
  EXPECT_EQ(fromDosStamp((((2023u - 1980) << 9) | (2 << 5) | 31) << 16), std::nullopt);  // 31 February
}

TEST(Files, AttributesOfFilesDirectoriesAndReadOnly) {
  TempDir dir;
  writeBytes(dir / "a.txt", "hello");
  EXPECT_EQ(getAttributes(dir / "a.txt"), uint32_t{kArchive});
  EXPECT_EQ(getAttributes(dir.str()), uint32_t{kDirectory});
  EXPECT_EQ(getAttributes(dir / "missing"), std::nullopt);
  // The read-only bit has to survive a trip through the file's permissions, and setting the
  // attributes again without it must make the file writable once more.
  ASSERT_TRUE(setAttributes(dir / "a.txt", kArchive | kReadOnly));
  EXPECT_EQ(getAttributes(dir / "a.txt"), uint32_t{kArchive | kReadOnly});
  ASSERT_TRUE(setAttributes(dir / "a.txt", kArchive));
  EXPECT_EQ(getAttributes(dir / "a.txt"), uint32_t{kArchive});
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  EXPECT_EQ(getAttributes(dir / "fifo"), uint32_t{kSpecial});
  EXPECT_EQ(fs().openRead(dir / "fifo"), nullptr);  // would block a plain open
}

TEST(Files, CopyKeepsTimeAndModeAndReplacesTarget) {
  TempDir dir;
  writeBytes(dir / "src", "new content");
  ::chmod((dir / "src").c_str(), 0640);
  // Set after the content is written, because writing would move the modification time to now.
  ASSERT_TRUE(fs().setModificationTime(dir / "src", 1700000000));
  // The old content is longer than the new, so a copy that overwrote in place without truncating
  // would leave a visible tail.
  writeBytes(dir / "dst", "old content that is longer");
  ASSERT_TRUE(copyFile(dir / "src", dir / "dst"));
  EXPECT_EQ(readFile(dir / "dst"), "new content");
  auto st = fs().stat(dir / "dst");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->mtime, 1700000000);
  EXPECT_EQ(st->mode, 0640u);
  // A copy whose source can't be read must fail before it touches the target, which still holds
  // the earlier copy.
  EXPECT_FALSE(copyFile(dir / "missing", dir / "dst"));
  EXPECT_EQ(readFile(dir / "dst"), "new content");
  // Only the target is left in the folder: no temporary file remains.
  EXPECT_EQ(std::distance(fsys::directory_iterator(dir.str()), fsys::directory_iterator()), 2);
}

TEST(Files, FailedReplaceLeavesTheOldVersion) {
  TempDir dir;
  writeBytes(dir / "f", "old");
  FakeMounts failing;
  failing.failRename = true;
  {
    // The block limits the failing file system to this one call, so the second write below goes to
    // the real one and succeeds.
    Installed use(&failing);
    EXPECT_FALSE(writeFileAtomic(dir / "f", "new"));
  }
  EXPECT_EQ(readFile(dir / "f"), "old");
  // One entry means the temporary file written before the failed rename was removed again, and not
  // left beside the old version.
  EXPECT_EQ(std::distance(fsys::directory_iterator(dir.str()), fsys::directory_iterator()), 1);
  EXPECT_TRUE(writeFileAtomic(dir / "f", "new"));
  EXPECT_EQ(readFile(dir / "f"), "new");
}

TEST(Search, MasksAndPathExists) {
  struct Case {
    const char* mask;
    const char* name;
    // Two rows show the special ending: \"*.*\" accepts a name without a dot, and \"name.*\"
    // accepts plain \"name\". A question mark needs exactly one character, so \"a?c\" refuses
    // \"ac\".
    bool match;
  } cases[] = {
      {"*", "anything", true},   {"*.*", "noext", true},   {"*.txt", "a.txt", true},
      {"*.txt", "a.txt.bak", false}, {"a?c", "abc", true},  {"a?c", "ac", false},
      {"a*b*c", "aXXbYc", true}, {"a*b*c", "aXXbY", false}, {"name.*", "name", true},
      {"A.TXT", "a.txt", false},  // names are compared exactly
  };
  for (const auto& c : cases) EXPECT_EQ(searchMaskMatches(c.mask, c.name), c.match) << c.mask << " " << c.name;

  TempDir dir;
  writeBytes(dir / "one.txt", "1");
  createDirectory(dir / "sub");
  EXPECT_TRUE(pathExists(dir / "one.txt"));
  // A mask in the last part of the path counts as existing when at least one entry matches it,
  // whether a file or a directory.
  EXPECT_TRUE(pathExists(dir / "*.txt"));
  EXPECT_TRUE(pathExists(dir / "su?"));
  EXPECT_FALSE(pathExists(dir / "*.doc"));
  EXPECT_FALSE(pathExists(dir / "none"));
  auto found = findFiles(dir.str(), "*");
  ASSERT_TRUE(found);
  // One file and one directory: the entries for the folder itself and its parent are not reported.
  EXPECT_EQ(found->size(), 2u);
  // A folder that can't be listed gives no value at all, which callers can tell apart from an
  // empty list.
  EXPECT_EQ(findFiles(dir / "none", "*"), std::nullopt);
}

TEST(Directories, CreateAllLevelsAndRemoveEmptyOnly) {
  TempDir dir;
  EXPECT_TRUE(createDirectories(dir / "a/b/c"));
  EXPECT_TRUE(directoryExists(dir / "a/b/c"));
  EXPECT_TRUE(createDirectories(dir / "a/b/c"));  // already there
  EXPECT_FALSE(removeDirectory(dir / "a"));       // not empty
  // Only the last level goes; its parents stay, even though a/b is now empty.
  EXPECT_TRUE(removeDirectory(dir / "a/b/c"));
  EXPECT_FALSE(directoryExists(dir / "a/b/c"));
}

TEST(Availability, ParentMustExistAndFstabMountsMustBeMounted) {
  TempDir dir;
  createDirectory(dir / "media");
  FakeMounts fake;
  // The second mount point is a real directory, but fstab names it and the mounted table doesn't.
  // That is how a medium that is configured but not plugged in looks.
  fake.fstab = {"/", dir / "media"};
  fake.mounted = {"/"};
  Installed use(&fake);
  EXPECT_TRUE(directoryAvailable(dir / "deleted-but-parent-exists"));
  EXPECT_FALSE(directoryAvailable(dir / "no/such/parent"));
  EXPECT_FALSE(directoryAvailable(dir / "media/stick/docs"));
  fake.mounted.push_back(dir / "media");
  // With the mount present the ordinary rule applies again: stick itself is missing, but its
  // parent exists, so it counts as deleted and not as unreachable.
  EXPECT_TRUE(directoryAvailable(dir / "media/stick"));
}

TEST(Directories, AListingThatCannotExamineItsEntriesFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root examines every entry";
  TempDir dir;
  createDirectory(dir / "locked");
  writeBytes(dir / "locked/a.txt", "x");
  ::chmod((dir / "locked").c_str(), 0444);  // readable, not searchable
  // Read permission alone gives the names, but examining a.txt needs search permission on the
  // folder. The whole listing fails, so a caller can't mistake a partial list for a folder whose
  // files were deleted.
  EXPECT_EQ(fs().list(dir / "locked"), std::nullopt);
  ::chmod((dir / "locked").c_str(), 0755);
  auto listed = fs().list(dir / "locked");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
}

TEST(Files, AFileSizeLimitIsAShortWriteNotAnError) {
  // EFBIG stands in for a full disk here: both mean "no more room", which
  // the callers must see as a short write (an engine error of its own).
  TempDir dir;
  auto out = fs().create(dir / "limited");
  ASSERT_TRUE(out);
  struct sigaction ignore {}, old {};
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // return with EFBIG.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old);
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // Only the soft limit is lowered and the hard one is kept, so an ordinary user may raise it
  // again afterwards.
  struct rlimit small = saved;
  small.rlim_cur = 4;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The results are kept and checked only after the limit is lifted, since the limit covers every
  // file the process writes, including test output sent to a file.
  const int64_t first = out->write("0123456789", 10);
  const int64_t second = out->write("x", 1);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old, nullptr);
  // Four of the ten bytes fit under the limit of 4. The next write starts at that limit, so it
  // stores 0 bytes and still reports no error.
  EXPECT_EQ(first, 4);
  EXPECT_EQ(second, 0);
}

TEST(Files, CopyReplacesATargetWithTheLongestName) {
  TempDir dir;
  // 255 bytes is the usual longest file name on Linux, so a temporary name made by adding anything
  // to the target's own name would be refused.
  const std::string longName(255, 'n');
  writeBytes(dir / "src", "content");
  writeBytes(dir / longName, "old");
  ASSERT_TRUE(copyFile(dir / "src", dir / longName));
  EXPECT_EQ(readFile(dir / longName), "content");
}

TEST(Availability, AMissingDirectoryOnAnUnpluggedMediumIsUnavailable) {
  TempDir dir;
  createDirectories(dir / "media/user");
  createDirectories(dir / "media/user/STICK/docs");
  FakeMounts fake;
  fake.media = {dir / "media"};
  fake.mounted = {"/", dir / "media/user/STICK"};
  Installed use(&fake);
  EXPECT_TRUE(directoryAvailable(dir / "media/user/STICK/docs"));
  EXPECT_TRUE(directoryAvailable(dir / "media/user/STICK/gone"));  // deleted from a mounted medium
  // Only the mount table changes; the directories stay on disk, as an unmounted medium's mount
  // point may.
  fake.mounted = {"/"};
  EXPECT_TRUE(directoryAvailable(dir / "media/user/STICK/docs"));  // there, so it is read as it is
  removeDirectory(dir / "media/user/STICK/docs");
  removeDirectory(dir / "media/user/STICK");
  // The parent, media/user, still exists, so the parent rule alone would call this a deletion.
  // Below a media folder with nothing mounted there, a missing directory means an absent medium
  // instead.
  EXPECT_FALSE(directoryAvailable(dir / "media/user/STICK"));       // the medium went away
  EXPECT_TRUE(directoryAvailable(dir / "elsewhere"));               // outside the media folders: deleted
}

TEST(Files, AFlushGroupStartsEachWritebackAtOnceAndFlushesEveryFile) {
  // Each file's writeback starts when it is added. Flush makes every file
  // durable and closes it: by one syncfs when the group is large enough,
  // on one file system, and the system holds little unwritten data;
  // otherwise (and after a syncfs that failed) by an fsync each, in order,
  // reporting each one, so that a file whose flush fails and an empty place
  // take no other down.
  TempDir dir("flushgroup");
  std::vector<std::string> log;
  // Wraps a real file and logs each call with the file's letter, so a case can compare the exact
  // order of operations. The failures and the device number are made up by the constructor's
  // arguments.
  struct Traced : zapaslon::testsupport::PassThroughFile {
    Traced(std::unique_ptr<File> inner, char name, uint64_t device, bool syncFails, bool syncfsFails,
           std::vector<std::string>& log)
        : PassThroughFile(std::move(inner)), name_(1, name), device_(device), syncFails_(syncFails),
          syncfsFails_(syncfsFails), log_(log) {}
    // The file is closed by destroying it, so this entry shows when the group lets go of each one.
    ~Traced() override { log_.push_back("close " + name_); }
    void startSync() override { log_.push_back("start " + name_); }
    bool sync() override {
      log_.push_back("sync " + name_);
      // A file set to fail never reaches the real sync; the others do.
      return !syncFails_ && inner_->sync();
    }
    uint64_t fileSystem() const override { return device_; }
    bool syncFileSystem() override {
      log_.push_back("syncfs " + name_);
      // The call is only logged and answered, not passed on, so the cases don't flush the whole
      // disk the tests run on.
      return !syncfsFails_;
    }
    std::string name_;
    uint64_t device_;
    bool syncFails_, syncfsFails_;
    std::vector<std::string>& log_;
  };
  struct Unwritten : zapaslon::testsupport::PassThroughFileSystem {
    int64_t bytes = 0;
    int64_t unwrittenBytes() override { return bytes; }
  } unwritten;
  Installed installed(&unwritten);
  const int64_t limit = FlushGroup::kFileSystemSyncLimit;
  struct Case {
    const char* what;
    std::string files;   // one letter a file; '-' an empty place; 'x' a file on another file system
    int64_t unwritten;
    bool syncfsFails;
    std::string failing;  // files whose fsync fails
    std::vector<std::string> flushLog;
    std::vector<bool> flushed;
  };
  // The limit itself still allows syncfs and one byte more doesn't; -1 stands for an unknown
  // amount and also leads to single flushes. In \"syncfs fails\" the log begins with the failed
  // attempt, then every file gets its own fsync, and only c, whose fsync fails too, is reported as
  // false.
  const std::vector<Case> cases = {
      {"together", "abcd", 0, false, "", {"syncfs a", "close a", "close b", "close c", "close d"}, {1, 1, 1, 1}},
      {"at the limit", "abcd", limit, false, "", {"syncfs a", "close a", "close b", "close c", "close d"}, {1, 1, 1, 1}},
      {"too much unwritten", "abcd", limit + 1, false, "b",
       {"sync a", "close a", "sync b", "close b", "sync c", "close c", "sync d", "close d"}, {1, 0, 1, 1}},
      {"unwritten unknown", "abcd", -1, false, "", {"sync a", "close a", "sync b", "close b", "sync c", "close c",
                                                    "sync d", "close d"}, {1, 1, 1, 1}},
      {"too few", "abc", 0, false, "", {"sync a", "close a", "sync b", "close b", "sync c", "close c"}, {1, 1, 1}},
      {"two file systems", "abxd", 0, false, "", {"sync a", "close a", "sync b", "close b", "sync x", "close x",
                                                  "sync d", "close d"}, {1, 1, 1, 1}},
      {"an empty place", "ab-d", 0, false, "", {"sync a", "close a", "sync b", "close b", "sync d", "close d"},
       {1, 1, 0, 1}},
      {"syncfs fails", "abcd", 0, true, "c", {"syncfs a", "sync a", "close a", "sync b", "close b", "sync c",
                                              "close c", "sync d", "close d"}, {1, 1, 0, 1}},
      {"each file asked for", "abcd", 0, false, "", {"sync a", "close a", "sync b", "close b", "sync c", "close c",
                                                     "sync d", "close d"}, {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    unwritten.bytes = c.unwritten;
    // This case has the same files and amounts as \"together\" and differs only in the way asked
    // for, which must override the cheap choice.
    const bool eachFile = std::string_view(c.what) == "each file asked for";
    log.clear();
    FlushGroup group(eachFile ? FlushGroup::Way::EachFile : FlushGroup::Way::FileSystemWhenCheap);
    for (size_t i = 0; i < c.files.size(); ++i) {
      const char name = c.files[i];
      std::unique_ptr<File> traced;
      if (name != '-') {
        auto file = fs().create(dir.path() + "/" + std::string(1, name));
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(file->write("data", 4), 4);
        traced = std::make_unique<Traced>(std::move(file), name, name == 'x' ? 2 : 1,
                                          c.failing.find(name) != std::string::npos, c.syncfsFails, log);
      }
      // Add returns the place in the group, and an empty pointer takes one too. In \"ab-d\" the
      // last file gets 3, so the flush results line up with the letters.
      EXPECT_EQ(group.Add(std::move(traced)), i) << c.what;
      if (name != '-') {
        EXPECT_EQ(log.back(), std::string("start ") + name) << c.what << ": started when added";
      }
    }
    // Drops the start entries, leaving only what Flush itself does to be compared.
    log.clear();
    std::vector<bool> expected(c.flushed.begin(), c.flushed.end());
    EXPECT_EQ(group.Flush(), expected) << c.what;
    EXPECT_EQ(log, c.flushLog) << c.what;
    // Flush empties the group, so its files are closed by then and not when the group goes out of
    // scope.
    EXPECT_EQ(group.Size(), 0u) << c.what;
  }
  EXPECT_TRUE(FlushGroup().Flush().empty());
  // The real file system tells what it holds unwritten, and flushes a group
  // in whichever way it picks.
  EXPECT_GE(posixFileSystem().unwrittenBytes(), 0);
  FlushGroup real;
  for (int i = 0; i < 5; ++i) {
    auto file = posixFileSystem().create(dir.path() + "/real" + std::to_string(i));
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->write("data", 4), 4);
    EXPECT_NE(file->fileSystem(), 0u);
    real.Add(std::move(file));
  }
  EXPECT_EQ(real.Flush(), std::vector<bool>(5, true));
}

// The program's temporary names: made with the process id and a unique
// suffix, and recognised only in exactly that form, so that a user's file
// that begins with the same text is never taken for one.
TEST(TemporaryNames, MadeWithTheProcessIdAndRecognisedOnlyInTheirExactForm) {
  // A set keeps one copy of equal names, so a single repeat among the 3 x 1000 names would make
  // the final size smaller than 3000.
  std::set<std::string> made;
  for (const char* prefix : {kImageTemporaryPrefix, kPartTemporaryPrefix, kRestoreTemporaryPrefix})
    for (int i = 0; i < 1000; ++i) {
      const std::string name = temporaryName(prefix);
      EXPECT_EQ(ourTemporaryOwner(name), ::getpid()) << name;
      // The first check accepts any of the program's prefixes, this one just the prefix given;
      // both return the process id found in the name.
      EXPECT_EQ(temporaryNameOwner(name, prefix), ::getpid()) << name;
      made.insert(name);
    }
  EXPECT_EQ(made.size(), 3000u) << "every name is new";
  // Files made under the program's prefixes have that form.
  TempDir dir;
  std::string path;
  ASSERT_NE(fs().createTemporary(dir.str(), kImageTemporaryPrefix, 0600, path), nullptr);
  // The owner is read from the bare file name, so the folder has to be cut off first.
  EXPECT_EQ(ourTemporaryOwner(fsys::path(path).filename().string()), ::getpid()) << path;
  path = fs().makeTempFile(dir.str(), kPartTemporaryPrefix);
  EXPECT_EQ(ourTemporaryOwner(fsys::path(path).filename().string()), ::getpid()) << path;

  // The form is a known prefix, a process id without leading zeros, a hyphen and exactly ten
  // lower-case letters or digits. The id may go up to 2147483647, the largest signed 32-bit value;
  // one more is refused.
  const struct {
    const char* name;
    std::optional<int64_t> owner;
  } cases[] = {
      {".zapaslon-tmp-1-0123456789", 1},
      {".zapaslon-part-4194304-zzzzzzzzzz", 4194304},
      {".zapaslon-restore-2147483647-a0b1c2d3e4", 2147483647},
      {".zapaslon-tmp-notes.txt", std::nullopt},
      {".zapaslon-tmp-123-abcdefghi", std::nullopt},     // a suffix one short
      {".zapaslon-tmp-123-abcdefghijk", std::nullopt},   // one long
      {".zapaslon-tmp-123-ABCDEFGHIJ", std::nullopt},    // upper case
      {".zapaslon-tmp-0123-abcdefghij", std::nullopt},   // a leading zero
      {".zapaslon-tmp--abcdefghij", std::nullopt},       // no process id
      {".zapaslon-tmp-12a-abcdefghij", std::nullopt},
      {".zapaslon-tmp-123_abcdefghij", std::nullopt},
      {".zapaslon-tmp-2147483648-abcdefghij", std::nullopt},  // beyond any process id
      {".zapaslon-tmp-123-abcdefghij.zbak", std::nullopt},    // the store file of such a name
      {".zapaslon-other-123-abcdefghij", std::nullopt},
      {"zapaslon-tmp-123-abcdefghij", std::nullopt},
      {"x.zapaslon-tmp-123-abcdefghij", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ourTemporaryOwner(c.name), c.owner) << c.name;

  EXPECT_TRUE(processExists(::getpid()));
  EXPECT_TRUE(processExists(1));  // another user's process counts as existing
  EXPECT_FALSE(processExists(zapaslon::testsupport::goneProcessId()));
  // To kill(), process id 0 means the caller's own group, so probing it that way would succeed; it
  // must be answered as not existing.
  EXPECT_FALSE(processExists(0));
}
