// Exclusions and the verification of the store, on real trees in a
// temporary folder.
#include <algorithm>
#include <set>

#include "core/adding.h"
#include "core/exclusions.h"
#include "core/report_texts.h"
#include "core/verify.h"
#include "test_store_util.h"

using namespace zapaslon::core;
using namespace zapaslon::core::testing;

namespace {

// The text is cut at semicolons, blanks around a mask are dropped and empty pieces vanish: the
// five pieces here leave three masks, in the order written.
TEST(ExclusionList, MasksAndNames) {
  ExclusionList list(" *.tmp; node_modules ;;.cache;");
  EXPECT_EQ(list.masks(), (std::vector<std::string>{"*.tmp", "node_modules", ".cache"}));
  struct Case {
    const char* name;
    bool excluded;
  };
  // A mask has to cover the whole name and ignores letter case. So "*.tmp" takes "A.TMP" but
  // neither "a.tmp.txt" nor "x.tmpl", and a mask without a star takes just the equal name.
  const Case cases[] = {
      {"a.tmp", true},         {"A.TMP", true},  {"a.tmp.txt", false}, {"x.tmpl", false},
      {"node_modules", true},  {"node_modules2", false}, {".cache", true}, {"cache", false},
  };
  for (const auto& c : cases) EXPECT_EQ(list.excludes(c.name), c.excluded) << c.name;
  // The names below the root are tested one by one, so a folder in the middle of the path is
  // enough to exclude the file beneath it.
  EXPECT_TRUE(list.excludesBelow("/r/a/node_modules/x.js", "/r", '/'));
  EXPECT_FALSE(list.excludesBelow("/node_modules/a", "/node_modules", '/'));  // the root itself counts not
  EXPECT_FALSE(ExclusionList("").excludes("a.tmp"));
}

// The two helpers give both sides of the store, the files on disk and the names in the catalogue,
// relative to the same root. A file that is stored but not listed, or the reverse, shows up when
// each is compared with its expected set.
class ExclusionTest : public StoreFixture {
 protected:
  // Every store file below the store root, as paths relative to the mirror
  // of root.
  std::set<std::string> storeFiles() {
    std::set<std::string> out;
    const std::string mirror = state.MirrorDir(root);
    // The walk starts at the store root and filters by the mirror's prefix, so a mirror that was
    // never created gives an empty set instead of an exception. The catalogue lies beside the
    // mirror, not in it, and drops out.
    for (const auto& e : fsys::recursive_directory_iterator(home + "/BackUp"))
      if (e.is_regular_file() && e.path().string().rfind(mirror + "/", 0) == 0)
        out.insert(e.path().string().substr(mirror.size() + 1));
    return out;
  }
  std::set<std::string> catalogued() {
    std::set<std::string> out;
    // The last "=" ends the name, since a name may hold one itself. With root "/r" the line
    // "/r/sub/keep.bin=77" has it at 15, so 15 - 2 - 1 = 12 characters from position 3 give
    // "sub/keep.bin". Each line must begin with the root.
    for (const auto& l : readTextFile(state.CataloguePath(root))) out.insert(l.substr(root.size() + 1, l.rfind('=') - root.size() - 1));
    return out;
  }
};

TEST_F(ExclusionTest, ExcludedFilesAndFoldersAreNeitherStoredNorListed) {
  put("keep.txt", textBytes(900, 1));
  put("sub/keep.bin", randomBytes(300, 2));
  put("build.tmp", textBytes(900, 3));
  put("sub/x.TMP", "x");
  put("node_modules/pkg/index.js", textBytes(2000, 4));
  put("sub/node_modules/a.js", "a");
  // The masks have to be in place before the add, which applies them while it walks. Both apply at
  // any depth, so sub/node_modules and sub/x.TMP are left out too.
  state.Settings.Exclude = "node_modules;*.tmp";
  ASSERT_EQ(AddDirectoryCommand(state, engine, root).outcome, AddOutcome::Done);
  EXPECT_EQ(storeFiles(), (std::set<std::string>{"keep.txt.zbak", "sub/keep.bin.zbak"}));
  EXPECT_EQ(catalogued(), (std::set<std::string>{"keep.txt", "sub/keep.bin"}));
  EXPECT_FALSE(fsys::exists(state.MirrorDir(root + "/node_modules")));
  // New and changed excluded files are not listed; the rest is as before.
  put("new.tmp", "n");
  put("node_modules/pkg/new.js", "n");
  // Both rewritten files get the same new date, yet only sub/keep.bin is reported below: it is in
  // the catalogue with an older stamp, while build.tmp is skipped by its name.
  put("build.tmp", "changed", localTime(2022, 1, 1, 0, 0, 0));
  put("sub/keep.bin", "changed", localTime(2022, 1, 1, 0, 0, 0));
  put("other.txt", "o");
  EXPECT_EQ(checkLines(), (std::vector<std::string>{
                              root + "/other.txt : создан! - записать в архив...",
                              root + "/sub/keep.bin : изменен! - заменить в архиве...",
                          }));
}

TEST_F(ExclusionTest, TheLineOfAFileThatBecameExcludedStays) {
  put("a.txt", textBytes(900, 5));
  put("logs/b.log", textBytes(900, 6));
  ASSERT_EQ(AddDirectoryCommand(state, engine, root).outcome, AddOutcome::Done);
  // Taken before the mask is set, this is the reference for the last comparison: neither the check
  // nor the second add may alter a single line.
  const std::vector<std::string> before = readTextFile(state.CataloguePath(root));
  state.Settings.Exclude = "*.log";
  fsys::remove(root + "/logs/b.log");  // even a deleted one is not offered for separation
  EXPECT_EQ(checkLines(), std::vector<std::string>{"Изменений нет..."});
  // With the file back, the second add meets it as present but excluded. It must pass over the
  // file without dropping its line or its archive.
  put("logs/b.log", textBytes(900, 6));
  ASSERT_EQ(AddDirectoryCommand(state, engine, root).outcome, AddOutcome::Done);
  EXPECT_EQ(readTextFile(state.CataloguePath(root)), before);
  EXPECT_TRUE(fsys::exists(storeFileOf(root + "/logs/b.log")));
}

class VerifyTest : public StoreFixture {
 protected:
  std::vector<std::string> verify(unsigned threads) {
    VerifyReport r = VerifyStore(state, threads);
    return VerifyLines(r);
  }
};

TEST_F(VerifyTest, ReportsExactlyTheDamagedTheMissingAndTheExtra) {
  // Forty files of 3000 to 6900 bytes and two tiny ones make the 42 checked below, enough to
  // spread over four threads.
  for (int i = 0; i < 40; ++i) put("f" + std::to_string(i) + ".txt", textBytes(3000 + i * 100, i));
  put("small.txt", "tiny");
  put("small2.txt", "tiny2");
  ASSERT_EQ(AddDirectoryCommand(state, engine, root).outcome, AddOutcome::Done);
  // One thread and four must agree, so the result may not depend on which worker finishes first.
  for (unsigned threads : {1u, 4u}) {
    VerifyReport clean = VerifyStore(state, threads);
    EXPECT_TRUE(clean.clean());
    EXPECT_EQ(clean.checked, 42);
  }

  // A flipped byte in the compressed data of one archive, a deleted
  // archive, an extra file, and a plain copy of the wrong size for an
  // unchanged source.
  const std::string flipped = storeFileOf(root + "/f7.txt");
  std::string bytes = readBytes(flipped);
  // Flipping one bit keeps the archive's length, so comparing sizes cannot find this damage; the
  // contents have to be read.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x10);
  writeBytes(flipped, bytes);
  const std::string deleted = storeFileOf(root + "/f9.txt");
  fsys::remove(deleted);
  const std::string extra = state.MirrorDir(root) + "/stray.bin";
  writeBytes(extra, "stray");
  const std::string shortCopy = storeFileOf(root + "/small2.txt");
  // The old time is put back after the write, so the copy differs from its source in size and
  // contents but not in date: 3 bytes against the 5 of "tiny2".
  const auto when = fsys::last_write_time(shortCopy);
  writeBytes(shortCopy, "tin");
  fsys::last_write_time(shortCopy, when);

  for (unsigned threads : {1u, 4u}) {
    VerifyReport r = VerifyStore(state, threads);
    // This one is an assertion because the faults are indexed below.
    ASSERT_EQ(r.faults.size(), 4u) << threads;
    EXPECT_EQ(r.count(VerifyFault::Damaged), 2);
    EXPECT_EQ(r.count(VerifyFault::Missing), 1);
    EXPECT_EQ(r.count(VerifyFault::Extra), 1);
    std::vector<std::string> lines = VerifyLines(r);
    std::vector<std::string> paths;
    for (const auto& f : r.faults) paths.push_back(f.path);
    // Faults come grouped by kind, damaged, then missing, then extra, whatever the number of
    // threads.
    EXPECT_EQ(paths, (std::vector<std::string>{flipped, shortCopy, deleted, extra}));
    EXPECT_EQ(r.faults[1].detail, texts::kReasonSizeDiffers);
    // For a missing archive the path names the absent store file and the detail names the source
    // it belongs to.
    EXPECT_EQ(r.faults[2].detail, root + "/f9.txt");
    // The deleted archive is not counted as checked, nor is the stray file: 42 - 1 = 41.
    EXPECT_EQ(lines.back(), "Проверено файлов: 41; повреждено: 2; нет в архиве: 1; лишних: 1. Архив повреждён!");
  }
  // The journal holds the faults and the summary.
  const std::vector<std::string> journal = Journal::Latest(home + "/BackUp", 5);
  // Each run logs four faults and one summary, so the latest five entries are those of the run
  // with four threads, oldest first.
  ASSERT_EQ(journal.size(), 5u);
  EXPECT_NE(journal[0].find("\tverify\t" + flipped + "\tне удалось\t"), std::string::npos) << journal[0];
  EXPECT_NE(journal[4].find("\tverify\t\tПроверено файлов: 41;"), std::string::npos) << journal[4];
}

TEST_F(VerifyTest, StoreOwnFilesAreNotExtra) {
  put("a.txt", textBytes(900, 5));
  ASSERT_EQ(AddDirectoryCommand(state, engine, root).outcome, AddOutcome::Done);
  // The journal, a catalogue, an owner file and a restore folder are the
  // store's own; an empty catalogue names nothing.
  writeBytes(home + "/BackUp/Journal.old.txt", "x\n");
  writeBytes(home + "/BackUp/Other~2/Root_/BackUp.own", "/x/Other\r\n");
  writeBytes(home + "/BackUp/Other~2/Root_/BackUp.bak", "");
  fsys::create_directories(home + "/BackUp/.restore-1-1");
  // Only the archive of a.txt counts as checked; the planted files raise neither that number nor
  // the extras.
  EXPECT_EQ(verify(2), std::vector<std::string>{"Проверено файлов: 1; повреждено: 0; нет в архиве: 0; лишних: 0. Архив цел..."});
}

}  // namespace
