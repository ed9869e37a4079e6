// StoreFile and RestoreFile on real files in a temporary folder, judged by
// Info-ZIP unzip and 7-Zip: the two store forms and their limit, replacing
// an existing store file, the signature rule for small archives, and the
// failures that must leave the old copy (or the target) as it was.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>

#include "test_store_util.h"

using namespace zapaslon::core;
using namespace zapaslon::core::testing;

namespace {

class StoreOpsTest : public StoreFixture {
 protected:
  std::string dir = t / "store";
  void SetUp() override {
    StoreFixture::SetUp();
    fsys::create_directories(dir);
  }
  // Files other than the given store file left in the store folder (a
  // temporary name that was not cleaned up).
  std::vector<std::string> leftovers(const std::string& keep) {
    std::vector<std::string> out;
    for (const auto& e : fsys::directory_iterator(dir))
      if (e.path().string() != keep) out.push_back(e.path().filename().string());
    return out;
  }
};

TEST_F(StoreOpsTest, FormsByTheLimitAndRoundTrips) {
  struct Case {
    const char* name;
    std::string content;
    bool plain;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"one", "x", true},
      {"exactly150.bin", randomBytes(150, 1), true},
      {"just151.bin", randomBytes(151, 2), false},
      {"text.txt", textBytes(70000, 3), false},
      {"random.bin", randomBytes(300000, 4), false},
  };
  const int64_t when = localTime(2019, 11, 12, 13, 14, 16);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = put(c.name, c.content, when);
    ::chmod(src.c_str(), 0640);
    const std::string storePath = dir + "/" + c.name;
    ASSERT_TRUE(engine.StoreFile(src, storePath));
    const std::string zbak = storePath + ".zbak";
    if (c.plain) {
      EXPECT_TRUE(readBytes(zbak) == c.content);
      EXPECT_EQ(mtimeOf(zbak), when);
      EXPECT_EQ(modeOf(zbak), 0640u);
    } else {
      expectStoreArchive(zbak, c.name, c.content);
    }
    // Back to a new place: the content, the date and the mode come back.
    const std::string back = t / (std::string("back/") + c.name);
    fsys::create_directories(t / "back");
    ASSERT_TRUE(engine.RestoreFile(zbak, back));
    EXPECT_TRUE(readBytes(back) == c.content);
    EXPECT_EQ(mtimeOf(back), when);
    EXPECT_EQ(modeOf(back), 0640u);
  }
  EXPECT_TRUE(leftovers("").size() == std::size(cases)) << "only the store files";
}

TEST_F(StoreOpsTest, NamesAreTakenLiterally) {
  // Wildcards, a backslash and a colon are ordinary characters of a POSIX
  // name: each store file holds exactly the file it names (starX.txt and
  // qX.txt would also match the patterns).
  put("starX.txt", textBytes(500, 21));
  put("qX.txt", textBytes(500, 22));
  // A name of 245 bytes: its store file's name (250) still fits the limit
  // of 255, the temporary names on the way must fit too.
  const std::string names[] = {"star*.txt", "q?.txt", "a\\b.txt", "c:d.txt", "файл с пробелом.txt",
                               std::string(241, 'n') + ".txt", std::string(241, 's') + ".bin"};
  unsigned seed = 23;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string content = name.back() == 'n' ? textBytes(100, seed++) : textBytes(700, seed++);
    const std::string src = put(name, content);
    ASSERT_TRUE(engine.StoreFile(src, dir + "/" + name));
    if (content.size() > 150)
      expectStoreArchive(dir + "/" + name + ".zbak", name, content);
    else
      EXPECT_EQ(readBytes(dir + "/" + name + ".zbak"), content);
    fsys::remove(src);
    ASSERT_TRUE(engine.RestoreFile(dir + "/" + name + ".zbak", src));
    EXPECT_TRUE(readBytes(src) == content);
  }
}

TEST_F(StoreOpsTest, ChangedFileReplacesTheOldArchiveContent) {
  const std::string src = put("report.txt", textBytes(5000, 5));
  ASSERT_TRUE(engine.StoreFile(src, dir + "/report.txt"));
  // Over a ZIP store file, and over a plain copy of an earlier small version.
  const std::string newer = textBytes(9000, 6);
  writeBytes(src, newer);
  ASSERT_TRUE(engine.StoreFile(src, dir + "/report.txt"));
  expectStoreArchive(dir + "/report.txt.zbak", "report.txt", newer);

  const std::string small = put("small.txt", "tiny");
  ASSERT_TRUE(engine.StoreFile(small, dir + "/small.txt"));
  const std::string grown = textBytes(400, 7);
  writeBytes(small, grown);
  ASSERT_TRUE(engine.StoreFile(small, dir + "/small.txt"));
  expectStoreArchive(dir + "/small.txt.zbak", "small.txt", grown);
  // And back to small: a plain copy again.
  writeBytes(small, "tiny again");
  ASSERT_TRUE(engine.StoreFile(small, dir + "/small.txt"));
  EXPECT_EQ(readBytes(dir + "/small.txt.zbak"), "tiny again");
  EXPECT_EQ(leftovers("").size(), 2u);
}

TEST_F(StoreOpsTest, SmallArchivesAreToldApartBySignature) {
  // An archive of 150 bytes or less must be extracted, not copied: one
  // stored entry of 40 bytes (always), and 400 equal bytes compressed under a
  // one-letter name, the case the writer's own archives meet (python's
  // zipfile makes both).
  struct Small {
    const char* method;
    size_t size;
  };
  std::vector<Small> smalls = {{"ZIP_STORED", 40}};
#if __has_include("engine/unpack.h")
  smalls.push_back({"ZIP_DEFLATED", 400});
#endif
  for (const auto& c : smalls) {
    SCOPED_TRACE(c.method);
    const std::string small = t / "a.zbak";
    ASSERT_EQ(runShell("python3 -c \"import zipfile; z=zipfile.ZipFile('" + small + "','w',zipfile." + c.method +
                       "); z.writestr('a','a'*" + std::to_string(c.size) + "); z.close()\"")
                  .status,
              0);
    ASSERT_LE(fsys::file_size(small), 150u);
    ASSERT_TRUE(engine.RestoreFile(small, t / "a-back"));
    EXPECT_EQ(readBytes(t / "a-back"), std::string(c.size, 'a'));
  }

  // A small file that is itself a ZIP archive (python's zipfile made it)
  // goes in the ZIP form, so that it comes back as itself.
  const std::string tiny = t / "tiny.zip";
  ASSERT_EQ(runShell("python3 -c \"import zipfile; z=zipfile.ZipFile('" + tiny +
                     "','w'); z.writestr('x',''); z.close()\"")
                .status,
            0);
  const std::string bytes = readBytes(tiny);
  ASSERT_LE(bytes.size(), 150u);
  const std::string src2 = put("tiny.zip", bytes);
  ASSERT_TRUE(engine.StoreFile(src2, dir + "/tiny.zip"));
  expectStoreArchive(dir + "/tiny.zip.zbak", "tiny.zip", bytes);
  ASSERT_TRUE(engine.RestoreFile(dir + "/tiny.zip.zbak", t / "tiny-back.zip"));
  EXPECT_TRUE(readBytes(t / "tiny-back.zip") == bytes);
}

TEST_F(StoreOpsTest, FailedStoreKeepsTheOldCopy) {
  const std::string src = put("doc.txt", textBytes(3000, 8));
  const std::string old = readBytes(src);
  ASSERT_TRUE(engine.StoreFile(src, dir + "/doc.txt"));
  const std::string smallSrc = put("small", "old small");
  ASSERT_TRUE(engine.StoreFile(smallSrc, dir + "/small"));

  writeBytes(src, textBytes(4000, 9));
  writeBytes(smallSrc, "new small");
  {
    FailingReads failing;
    failing.unreadable = {src, smallSrc};
    EXPECT_FALSE(engine.StoreFile(src, dir + "/doc.txt"));
    EXPECT_FALSE(engine.StoreFile(smallSrc, dir + "/small"));
  }
  expectStoreArchive(dir + "/doc.txt.zbak", "doc.txt", old);
  EXPECT_EQ(readBytes(dir + "/small.zbak"), "old small");

  // A source that is gone, or is a directory.
  fsys::remove(src);
  EXPECT_FALSE(engine.StoreFile(src, dir + "/doc.txt"));
  expectStoreArchive(dir + "/doc.txt.zbak", "doc.txt", old);
  EXPECT_FALSE(engine.StoreFile(root, dir + "/Docs"));
  EXPECT_EQ(leftovers("").size(), 2u) << "no temporary file stays";
}

TEST_F(StoreOpsTest, SourceWrittenWhileItIsStoredKeepsTheOldCopy) {
  // The file changes while the writer runs (its pump is where the window
  // lets the user, or another program, act): the new store file may mix
  // old and new content, so it never replaces the old one. Also a rewrite
  // of the same size within the same second, which only the fraction of
  // the modification time tells.
  for (const bool sameSecond : {false, true}) {
    const std::string src = put("log.txt", textBytes(50000, 21));
    const std::string old = readBytes(src);
    ASSERT_TRUE(engine.StoreFile(src, dir + "/log.txt"));
    bool armed = true;
    seen.onPump = [&](int64_t) {
      if (!armed) return;
      armed = false;
      writeBytes(src, textBytes(sameSecond ? 50000 : 60000, 22));
      const int64_t when = sameSecond ? localTime(2021, 3, 4, 5, 6, 8) : localTime(2023, 1, 2, 3, 4, 6);
      struct timespec times[2] = {{when, 0}, {when, sameSecond ? 500000000 : 0}};
      ::utimensat(AT_FDCWD, src.c_str(), times, 0);
    };
    EXPECT_FALSE(engine.StoreFile(src, dir + "/log.txt")) << sameSecond;
    EXPECT_FALSE(armed);
    seen.onPump = nullptr;
    expectStoreArchive(dir + "/log.txt.zbak", "log.txt", old);
    EXPECT_TRUE(leftovers(dir + "/log.txt.zbak").empty());
    // Left alone, the next run stores it.
    EXPECT_TRUE(engine.StoreFile(src, dir + "/log.txt"));
    expectStoreArchive(dir + "/log.txt.zbak", "log.txt", readBytes(src));
  }
}

// New files whose flush fails, as on a disk that fills up at writeback.
class FailingSyncs : public zapaslon::testsupport::PassThroughFileSystem {
 public:
  std::unique_ptr<zapaslon::platform::File> createTemporary(const std::string& d, const std::string& p, uint32_t m,
                                                            std::string& path) override {
    auto file = real.createTemporary(d, p, m, path);
    return file ? std::make_unique<Unflushable>(std::move(file)) : nullptr;
  }

 private:
  struct Unflushable : zapaslon::testsupport::PassThroughFile {
    using PassThroughFile::PassThroughFile;
    bool sync() override { return false; }
  };
  zapaslon::testsupport::FileSystemScope installed_{this};
};

TEST_F(StoreOpsTest, AHeldBackStoreReplacesTheOldCopyOnlyOnceFlushedWithItsSourceUnchanged) {
  // Both store forms, and what may happen between the store and the end
  // of its group.
  enum class Meanwhile { Nothing, SourceRewritten, FlushFails, NeverFinished };
  struct Case {
    const char* name;
    size_t size;
    Meanwhile meanwhile;
  };
  const Case cases[] = {
      {"plain.txt", 90, Meanwhile::Nothing},          {"zip.txt", 40000, Meanwhile::Nothing},
      {"plain.txt", 90, Meanwhile::SourceRewritten},  {"zip.txt", 40000, Meanwhile::SourceRewritten},
      {"plain.txt", 90, Meanwhile::FlushFails},       {"zip.txt", 40000, Meanwhile::FlushFails},
      {"plain.txt", 90, Meanwhile::NeverFinished},    {"zip.txt", 40000, Meanwhile::NeverFinished},
  };
  engine.HoldBack(true);
  unsigned seed = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " case " + std::to_string(static_cast<int>(c.meanwhile)));
    const std::string src = put(c.name, textBytes(c.size, ++seed), localTime(2020, 1, 2, 3, 4, 6));
    const std::string storePath = dir + "/" + c.name;
    const std::string zbak = storePath + ".zbak";
    ASSERT_TRUE(engine.StoreFile(src, storePath));
    const std::string old = readBytes(zbak);
    writeBytes(src, textBytes(c.size, ++seed));
    const std::string fresh = readBytes(src);

    std::vector<bool> reported;
    std::optional<FailingSyncs> failing;
    if (c.meanwhile == Meanwhile::FlushFails) failing.emplace();
    engine.StoreFileThen(src, storePath, [&](bool ok) { reported.push_back(ok); });
    EXPECT_TRUE(reported.empty()) << "the result waits for the group";
    EXPECT_EQ(readBytes(zbak), old) << "nothing replaced before the flush";
    auto held = engine.TakeHeld();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_TRUE(engine.TakeHeld().empty());

    if (c.meanwhile == Meanwhile::SourceRewritten) writeBytes(src, textBytes(c.size + 7, ++seed));
    if (c.meanwhile == Meanwhile::NeverFinished)
      held.clear();
    else
      StoreEngine::FinishHeld(held);
    failing.reset();
    EXPECT_TRUE(held.empty());

    const bool stored = c.meanwhile == Meanwhile::Nothing;
    if (c.meanwhile == Meanwhile::NeverFinished)
      EXPECT_TRUE(reported.empty());
    else
      EXPECT_EQ(reported, std::vector<bool>{stored});
    if (!stored) {
      EXPECT_EQ(readBytes(zbak), old);
    } else if (c.size <= kPlainCopyLimit) {
      EXPECT_EQ(readBytes(zbak), fresh);
    } else {
      expectStoreArchive(zbak, c.name, fresh);
    }
    for (const auto& name : leftovers(zbak)) EXPECT_EQ(name.find(".zapaslon-"), std::string::npos) << name;
    if (stored) {
      EXPECT_FALSE(state.PendingRenames().Empty()) << "the rename waits for its folder's flush";
    }
    EXPECT_TRUE(state.MakeStoreFilesDurable());
  }
}

TEST_F(StoreOpsTest, FailedRestoreLeavesTheTarget) {
  const std::string content = textBytes(20000, 10);
  const std::string src = put("f.txt", content);
  ASSERT_TRUE(engine.StoreFile(src, dir + "/f.txt"));
  const std::string zbak = dir + "/f.txt.zbak";

  // A damaged archive: one byte of the compressed data flipped.
  std::string bytes = readBytes(zbak);
  bytes[30 + 5 + 100] ^= 0x55;
  writeBytes(t / "bad/f.txt.zbak", bytes);
  writeBytes(src, "what the user has now");
  EXPECT_FALSE(engine.RestoreFile(t / "bad/f.txt.zbak", src));
  EXPECT_EQ(readBytes(src), "what the user has now");
  // A file that is neither an archive nor a plain copy, and a missing one.
  writeBytes(t / "bad/junk.zbak", std::string(500, 'j'));
  EXPECT_FALSE(engine.RestoreFile(t / "bad/junk.zbak", src));
  EXPECT_FALSE(engine.RestoreFile(t / "bad/missing.zbak", src));
  EXPECT_EQ(readBytes(src), "what the user has now");
  // Nothing was left beside the target.
  for (const auto& e : fsys::directory_iterator(root)) EXPECT_EQ(e.path().filename(), "f.txt");

  // Nothing of the restores was written in the store.
  EXPECT_TRUE(fsys::is_empty(home + "/BackUp"));

  // A read-only file at the target is replaced like any other.
  ::chmod(src.c_str(), 0444);
  ASSERT_TRUE(engine.RestoreFile(zbak, src));
  EXPECT_TRUE(readBytes(src) == content);
}

TEST_F(StoreOpsTest, OneFailedFileOfAGroupTakesNoOtherDown) {
  // A group of restores is written first and flushed and renamed
  // afterwards: a file that fails at any of those steps (a damaged archive,
  // a missing store file, a flush that fails, a rename the caller declines)
  // keeps its target as it was and leaves nothing beside it, and every
  // other file of the group is restored, each with its own outcome.
  struct FailingSync : zapaslon::testsupport::PassThroughFileSystem {
    std::string failFolder;  // the temporaries made in it fail their flush
    bool writeError = false;  // one did: a syncfs of the file system reports it too
    std::unique_ptr<zapaslon::platform::File> createTemporary(const std::string& d, const std::string& p, uint32_t m,
                                                              std::string& path) override {
      auto f = real.createTemporary(d, p, m, path);
      if (!f) return f;
      struct Flushing : zapaslon::testsupport::PassThroughFile {
        Flushing(std::unique_ptr<zapaslon::platform::File> inner, bool fails, bool& writeError)
            : PassThroughFile(std::move(inner)), fails_(fails), writeError_(writeError) {
          writeError_ = writeError_ || fails;
        }
        bool sync() override { return !fails_ && inner_->sync(); }
        bool syncFileSystem() override { return !writeError_ && inner_->syncFileSystem(); }
        bool fails_;
        bool& writeError_;
      };
      return std::make_unique<Flushing>(std::move(f), d == failFolder, writeError);
    }
  } failing;
  using Outcome = RestoreItem::Outcome;
  struct Case {
    const char* name;
    std::string content;  // stored; empty: no store file
    bool damage;          // one byte of the compressed data flipped
    bool failFlush, decline;
    Outcome outcome;
    int32_t error;
  };
  const std::vector<Case> cases = {
      {"first.txt", textBytes(20000, 31), false, false, false, Outcome::Restored, 0},
      {"damaged.txt", textBytes(20000, 32), true, false, false, Outcome::Failed, zapaslon::engine::kCrcFailed},
      {"small.txt", "small", false, false, false, Outcome::Restored, 0},
      {"missing.txt", "", false, false, false, Outcome::Failed, 0},
      {"unflushed.txt", textBytes(9000, 33), false, true, false, Outcome::Failed, zapaslon::engine::kErrorWriting},
      {"declined.txt", textBytes(9000, 34), false, false, true, Outcome::Declined, 0},
      {"last.bin", randomBytes(5000, 35), false, false, false, Outcome::Restored, 0},
  };
  std::vector<RestoreItem> items;
  for (const Case& c : cases) {
    // A folder each, so that a flush fails for one file alone.
    const std::string target = t / ("back/" + std::string(c.name) + "/" + c.name);
    fsys::create_directories(fsys::path(target).parent_path());
    writeBytes(target, "what the user has now");
    RestoreItem item;
    item.storeFile = dir + "/" + c.name + ".zbak";
    item.target = target;
    if (!c.content.empty()) {
      ASSERT_TRUE(engine.StoreFile(put(c.name, c.content), dir + "/" + c.name));
      if (c.damage) {
        std::string bytes = readBytes(item.storeFile);
        bytes[30 + std::strlen(c.name) + 100] ^= 0x55;
        writeBytes(item.storeFile, bytes);
      }
    }
    if (c.failFlush) failing.failFolder = fsys::path(target).parent_path().string();
    if (c.decline) item.beforeRename = [] { return false; };
    items.push_back(std::move(item));
  }
  {
    InstalledFileSystem installed(&failing);
    engine.RestoreGroup(items);
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(items[i].outcome, c.outcome) << c.name;
    EXPECT_EQ(items[i].engineError, c.error) << c.name;
    EXPECT_EQ(readBytes(items[i].target) == c.content, c.outcome == Outcome::Restored) << c.name;
    if (c.outcome != Outcome::Restored) {
      EXPECT_EQ(readBytes(items[i].target), "what the user has now") << c.name;
    }
    EXPECT_EQ(std::distance(fsys::directory_iterator(fsys::path(items[i].target).parent_path()),
                            fsys::directory_iterator{}),
              1)
        << c.name << ": nothing beside the target";
  }
  // Stopped before it began, a group restores nothing and leaves nothing.
  std::atomic<bool> stop{true};
  std::vector<RestoreItem> stopped(1);
  stopped[0].storeFile = dir + "/first.txt.zbak";
  stopped[0].target = t / "back/stopped.txt";
  engine.RestoreGroup(stopped, &stop);
  EXPECT_EQ(stopped[0].outcome, Outcome::NotReached);
  EXPECT_FALSE(fsys::exists(stopped[0].target));
}

TEST_F(StoreOpsTest, StoringAndRestoringNeverChangeTheCurrentDirectory) {
  // Every call goes to the real file system; a change of the current
  // directory is counted (and refused). Both store forms, both ways, with
  // the process standing in a folder of its own.
  struct NoDirectoryChanges : zapaslon::testsupport::PassThroughFileSystem {
    std::vector<std::string> asked;
    bool setCurrentDirectory(const std::string& p) override {
      asked.push_back(p);
      return false;
    }
  } watched;
  fsys::create_directories(t / "elsewhere");
  const fsys::path saved = fsys::current_path();
  fsys::current_path(t / "elsewhere");
  bool allDone = true;
  {
    InstalledFileSystem installed(&watched);
    for (const auto& [name, content] : {std::pair{"small.txt", textBytes(100, 41)}, {"large.txt", textBytes(9000, 42)}}) {
      const std::string src = put(name, content);
      allDone = engine.StoreFile(src, dir + "/" + name) && allDone;
      writeBytes(src, "changed");
      allDone = engine.RestoreFile(dir + "/" + name + ".zbak", src) && allDone;
      allDone = readBytes(src) == content && allDone;
    }
  }
  const fsys::path after = fsys::current_path();
  fsys::current_path(saved);
  EXPECT_TRUE(allDone);
  EXPECT_EQ(after, fsys::path(t / "elsewhere"));
  EXPECT_EQ(watched.asked, std::vector<std::string>{});
}

TEST_F(StoreOpsTest, RestoreToAnotherFileSystem) {
  // The store and the target on different file systems: the extracted file
  // cannot be renamed there and is copied, with its date and mode.
  struct stat shm {}, store {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(home.c_str(), &store) != 0 || shm.st_dev == store.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  std::string other = "/dev/shm/zapaslon-store-XXXXXX";
  ASSERT_NE(::mkdtemp(other.data()), nullptr);
  const std::string content = textBytes(30000, 24);
  const int64_t when = localTime(2020, 2, 3, 4, 5, 6);
  const std::string src = put("far.txt", content, when);
  ::chmod(src.c_str(), 0604);
  ASSERT_TRUE(engine.StoreFile(src, dir + "/far.txt"));
  const bool restored = engine.RestoreFile(dir + "/far.txt.zbak", other + "/far.txt");
  const std::string back = readBytes(other + "/far.txt");
  const int64_t backTime = mtimeOf(other + "/far.txt");
  const uint32_t backMode = modeOf(other + "/far.txt");
  const auto count = std::distance(fsys::directory_iterator(other), fsys::directory_iterator{});
  fsys::remove_all(other);
  EXPECT_TRUE(restored);
  EXPECT_TRUE(back == content);
  EXPECT_EQ(backTime, when);
  EXPECT_EQ(backMode, 0604u);
  EXPECT_EQ(count, 1);
}

}  // namespace

TEST_F(StoreOpsTest, TheDecompressorsMessageReachesTheObserver) {
  // A store file whose one entry has method 7 (which nothing decodes): the
  // extractor's information box says so, through the observer, and the
  // restore fails without touching the target.
  const std::string content = textBytes(400, 31);
  const std::string src = put("doc.txt", content);
  const std::string zbak = dir + "/doc.txt.zbak";
  ASSERT_TRUE(engine.StoreFile(src, dir + "/doc.txt"));
  std::string bytes = readBytes(zbak);
  for (size_t at = bytes.find("PK\x03\x04"); at != std::string::npos; at = std::string::npos)
    bytes[at + 8] = 7, bytes[at + 9] = 0;  // local header: method
  const size_t central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  bytes[central + 10] = 7, bytes[central + 11] = 0;  // central header: method
  writeBytes(zbak, bytes);

  struct Boxes : RecordingObserver {
    std::vector<std::string> texts;
    MessageResult messageBox(std::string_view text, MessageButtons) override {
      texts.emplace_back(text);
      return MessageResult::Ok;
    }
  } boxes;
  state.setObserver(&boxes);
  const std::string target = put("target.txt", "keep me");
  EXPECT_FALSE(engine.RestoreFile(zbak, target));
  EXPECT_EQ(boxes.texts, std::vector<std::string>{"Unsupported compression method"});
  EXPECT_EQ(readBytes(target), "keep me");
}
