// The check for changes on real directory trees in a temporary folder, with
// catalogues written by the tests themselves (stamps worked out field by
// field from the times the tests give the files).
#include <sys/stat.h>

#include <algorithm>

#include "core/catalogue.h"
#include "core/state.h"
#include "core/textfile.h"
#include "core_test_util.h"

using namespace zapaslon::core;
using namespace zapaslon::core::testing;

namespace {

// The stamp every test file gets unless a test says otherwise.
constexpr int kY = 2020, kMo = 5, kD = 17, kH = 10, kMi = 20, kS = 30;

class CheckTest : public StateFixture {
 protected:

  // A file with the standard time; returns its path.
  std::string file(const std::string& path, const std::string& content = "data") {
    writeBytes(path, content);
    setMtime(path, localTime(kY, kMo, kD, kH, kMi, kS));
    return path;
  }
  static std::string line(const std::string& path, int32_t stamp = dosStamp(kY, kMo, kD, kH, kMi, kS)) {
    return path + "=" + std::to_string(stamp);
  }
  void catalogue(const std::string& root, const std::vector<std::string>& lines) {
    writeBytes(state.CataloguePath(root), joinTextLines(lines));
  }
  std::string archiveName(const std::string& root, const std::string& path) {
    return state.Layout().storePath(state.StoreFolderName(root), path);
  }
  // A small tree: root/a.txt, root/b.txt, root/sub/c.txt, root/sub/deeper/d.txt.
  std::vector<std::string> tree(const std::string& root) {
    return {file(root + "/a.txt"), file(root + "/b.txt"), file(root + "/sub/c.txt"), file(root + "/sub/deeper/d.txt")};
  }
  std::vector<std::string> lines(const std::vector<std::string>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(line(f));
    return out;
  }
};

TEST_F(CheckTest, UnchangedTreeGivesNoChanges) {
  const std::string root = t / "src/Docs";
  auto files = tree(root);
  state.RegisterBackUpDir(root);
  catalogue(root, lines(files));
  state.CheckChanges();
  EXPECT_TRUE(state.Changes.empty());
  EXPECT_TRUE(state.NoChanges);
  EXPECT_EQ(state.ChangeListLines, std::vector<std::string>{"Изменений нет..."});
  EXPECT_EQ(seen.lastList, state.ChangeListLines);
  EXPECT_FALSE(seen.red);
  EXPECT_EQ(seen.statuses, (std::vector<std::string>{"Проверяю архив...", "Готово..."}));
  EXPECT_EQ(state.DirCount, 3) << "the registered directory and its two subdirectories";
  EXPECT_EQ(state.FileCount, 4);
  EXPECT_EQ(seen.lastDirCount, 3);
  EXPECT_EQ(seen.lastFileCount, 4);
  EXPECT_EQ(seen.progressMax, 4);
  EXPECT_EQ(seen.lastProgress, 0) << "the bar returns to 0";
  // Breadth-first: the root's files, then sub's, then deeper's.
  ASSERT_EQ(state.ScanLines.size(), 4u);
  EXPECT_EQ(state.ScanLines[3], line(files[3]));
  EXPECT_EQ(state.ScanDirs, (std::vector<std::string>{root, root + "/sub", root + "/sub/deeper"}));
}

TEST_F(CheckTest, BeforeAnyCheckTheListIsNotChecked) {
  EXPECT_EQ(state.ChangeListLines, std::vector<std::string>{"Архив не проверен..."});
}

TEST_F(CheckTest, EveryKindWithItsActionAndText) {
  const std::string root = t / "src/Docs";
  auto files = tree(root);
  setMtime(files[0], localTime(2019, 1, 1, 0, 0, 0));       // set back: changed
  setMtime(files[2], localTime(2024, 12, 31, 23, 59, 58));  // newer: changed
  fsys::remove(files[1]);                                   // deleted
  const std::string created = file(root + "/sub/new.txt");
  state.RegisterBackUpDir(root);
  catalogue(root, lines(files));

  state.CheckChanges();
  EXPECT_FALSE(state.NoChanges);
  EXPECT_TRUE(seen.red);
  auto find = [&](const std::string& name) {
    auto it = std::find_if(state.Changes.begin(), state.Changes.end(), [&](auto& c) { return c.FileName == name; });
    return it == state.Changes.end() ? nullptr : &*it;
  };
  struct Expect {
    std::string name;
    TChangeKind kind;
    TChangeAction action;
    const char* text;
  };
  const Expect expected[] = {
      {files[0], ckChanged, caReplace, " : изменен! - заменить в архиве..."},
      {files[2], ckChanged, caReplace, " : изменен! - заменить в архиве..."},
      {files[1], ckDeleted, caRestore, " : удален! - восстановить из архива..."},
      {created, ckCreated, caAdd, " : создан! - записать в архив..."},
  };
  ASSERT_EQ(state.Changes.size(), 4u);
  for (const auto& e : expected) {
    const TFileChange* c = find(e.name);
    ASSERT_NE(c, nullptr) << e.name;
    EXPECT_EQ(c->Kind, e.kind) << e.name;
    EXPECT_EQ(c->Action, e.action) << e.name;
    EXPECT_EQ(c->ArchiveName, home + "/BackUp/Docs/Root_" + e.name) << e.name;
    EXPECT_NE(std::find(state.ChangeListLines.begin(), state.ChangeListLines.end(), e.name + e.text),
              state.ChangeListLines.end())
        << e.name;
  }
  // The deleted record comes last: after every scan-order record.
  EXPECT_EQ(state.Changes.back().Kind, ckDeleted);

  state.Settings.AutoSeparate = true;
  state.CheckChanges();
  EXPECT_EQ(find(files[1])->Action, caSeparate);
  EXPECT_NE(std::find(state.ChangeListLines.begin(), state.ChangeListLines.end(),
                      files[1] + " : удален! - отделить от архива..."),
            state.ChangeListLines.end());
}

TEST_F(CheckTest, ChangeLinesForEveryAction) {
  TFileChange c{"/d/a.doc", "/p/BackUp/d/Root_/d/a.doc", ckChanged, caNothing};
  const std::pair<TChangeAction, const char*> actions[] = {
      {caNothing, "/d/a.doc : изменен! - ничего не делать..."},
      {caReplace, "/d/a.doc : изменен! - заменить в архиве..."},
      {caRestore, "/d/a.doc : изменен! - восстановить из архива..."},
      {caAdd, "/d/a.doc : изменен! - записать в архив..."},
      {caSeparate, "/d/a.doc : изменен! - отделить от архива..."},
  };
  for (auto [action, text] : actions) {
    c.Action = action;
    EXPECT_EQ(BackupState::ChangeLine(c), text);
  }
  EXPECT_EQ(int(ckChanged), 1);
  EXPECT_EQ(int(ckDeleted), 2);
  EXPECT_EQ(int(ckCreated), 3);
  EXPECT_EQ(int(caSeparate), 4);
}

TEST_F(CheckTest, RecordOrderFollowsDirectoriesThenScanThenCatalogue) {
  const std::string first = t / "one/First", second = t / "two/Second";
  auto f1 = tree(first);
  auto f2 = tree(second);
  // First: catalogue lists two files that are gone, in this order, and
  // misses every file on disk; its lines are in reverse scan order too.
  const std::string goneB = first + "/zz-gone.txt", goneA = first + "/aa-gone.txt";
  catalogue(first, {line(goneB), line(goneA)});
  // Second: one changed file; the catalogue in reverse order of the scan.
  setMtime(f2[3], localTime(2030, 1, 1, 0, 0, 0));
  auto l2 = lines(f2);
  std::reverse(l2.begin(), l2.end());
  catalogue(second, l2);
  state.RegisterBackUpDir(first);
  state.RegisterBackUpDir("/nonexistent-zapaslon-parent/Gone");
  state.RegisterBackUpDir(second);

  state.CheckChanges();
  EXPECT_EQ(state.DirCount, 5) << "subdirectories of both trees, the first root itself";
  EXPECT_EQ(state.FileCount, 8);
  // Expected: First's created files in First's scan order, then its deleted
  // lines in catalogue order, then Second's changed file.
  state.WalkTree(first, WalkMode::Check);
  std::vector<std::string> expected;
  for (const auto& s : state.ScanLines) expected.push_back(std::string(splitCatalogueLine(s)->name) + " : создан! - записать в архив...");
  expected.push_back(goneB + " : удален! - восстановить из архива...");
  expected.push_back(goneA + " : удален! - восстановить из архива...");
  expected.push_back(f2[3] + " : изменен! - заменить в архиве...");
  expected.insert(expected.begin(), "Директория \"/nonexistent-zapaslon-parent/Gone\" не доступна ...");
  EXPECT_EQ(state.ChangeListLines, expected);
  EXPECT_EQ(state.Unavailable.size(), 1u);
}

// A line of a hand-edited BackUp.ini that is no plain absolute directory
// is shown as not available and never walked: a relative path would be
// walked from the current directory, and "." or ".." components would put
// store paths outside the directory's own store folder.
TEST_F(CheckTest, LinesOfTheListThatAreNoPlainDirectoryAreNotWalked) {
  const std::string root = t / "src/Docs";
  file(root + "/sub/a.txt");
  const std::vector<std::string> odd = {"", "src/Docs", root + "/", root + "/sub/..", root + "/.", root + "/../Docs",
                                        root + "/./sub"};
  writeBytes(home + "/BackUp.ini", joinTextLines(odd));
  state.LoadBackUpDirs();
  state.CheckChanges();
  std::vector<std::string> expected;
  for (const auto& d : odd) expected.push_back("Директория \"" + d + "\" не доступна ...");
  expected.emplace_back("Изменений нет...");
  EXPECT_EQ(state.ChangeListLines, expected);
  EXPECT_EQ(state.FileCount, 0);
}

TEST_F(CheckTest, CaseOnlyRenameIsOneDeletedAndOneCreated) {
  const std::string root = t / "src/Docs";
  const std::string old = file(root + "/Report.txt");
  state.RegisterBackUpDir(root);
  catalogue(root, {line(old)});
  fsys::rename(old, root + "/report.txt");
  state.CheckChanges();
  ASSERT_EQ(state.Changes.size(), 2u);
  EXPECT_EQ(state.Changes[0].FileName, root + "/report.txt");
  EXPECT_EQ(state.Changes[0].Kind, ckCreated);
  EXPECT_EQ(state.Changes[1].FileName, old);
  EXPECT_EQ(state.Changes[1].Kind, ckDeleted);
}

TEST_F(CheckTest, MissingCatalogueReadsAllCreatedAndVanishedTreeAllDeleted) {
  const std::string root = t / "src/Docs";
  auto files = tree(root);
  state.RegisterBackUpDir(root);
  state.CheckChanges();
  ASSERT_EQ(state.Changes.size(), 4u);
  for (const auto& c : state.Changes) EXPECT_EQ(c.Kind, ckCreated);
  // Store the scan as the catalogue, then remove the tree (its parent stays,
  // so the directory counts as available).
  catalogue(root, state.ScanLines);
  fsys::remove_all(root);
  state.CheckChanges();
  ASSERT_EQ(state.Changes.size(), 4u);
  for (const auto& c : state.Changes) EXPECT_EQ(c.Kind, ckDeleted);
  EXPECT_TRUE(state.Unavailable.empty());
}

TEST_F(CheckTest, FarFutureStampIsNegativeAndMatches) {
  const std::string root = t / "src/Docs";
  const std::string f = file(root + "/future.txt");
  setMtime(f, localTime(2050, 6, 1, 12, 0, 0));
  state.RegisterBackUpDir(root);
  state.CheckChanges();
  ASSERT_EQ(state.ScanLines.size(), 1u);
  const int32_t stamp = dosStamp(2050, 6, 1, 12, 0, 0);
  ASSERT_LT(stamp, 0);
  EXPECT_EQ(state.ScanLines[0], f + "=-" + std::to_string(-static_cast<int64_t>(stamp)));
  catalogue(root, state.ScanLines);
  state.CheckChanges();
  EXPECT_TRUE(state.NoChanges);
}

TEST_F(CheckTest, EqualsInPathsDamagedLinesAndDuplicates) {
  const std::string root = t / "src/Docs";
  const std::string eq = file(root + "/a=b.txt");
  const std::string eq2 = file(root + "/x=1=2");
  const std::string dup = file(root + "/dup.txt");
  state.RegisterBackUpDir(root);
  catalogue(root, {line(eq), "damaged line without equals", "=5", line(eq2), line(dup), line(dup, 42)});
  state.CheckChanges();
  // The paths with "=" match whole; the damaged lines give nothing; the
  // second line of dup.txt is left over as a deleted record.
  ASSERT_EQ(state.Changes.size(), 1u);
  EXPECT_EQ(state.Changes[0].FileName, dup);
  EXPECT_EQ(state.Changes[0].Kind, ckDeleted);
}

TEST_F(CheckTest, ALaterLineOfANameIsNotTakenWhereTheWalkOrderMeetsIt) {
  const std::string root = t / "src/Docs";
  const std::string b = file(root + "/b.txt");
  const std::string a = file(root + "/sub/a.txt");  // walked after b.txt
  state.RegisterBackUpDir(root);
  // In walk order the line after b.txt's is a second line of a.txt: the
  // first one, above, is the one that counts.
  catalogue(root, {line(a), line(b), line(a, 42)});
  state.CheckChanges();
  ASSERT_EQ(state.Changes.size(), 1u);
  EXPECT_EQ(state.Changes[0].FileName, a);
  EXPECT_EQ(state.Changes[0].Kind, ckDeleted) << "the second line is left over, the first matched";
}

TEST_F(CheckTest, ACatalogueRewrittenAfterTheWalkStartedIsComparedAsItIsNow) {
  const std::string root = t / "src/Docs";
  auto files = tree(root);
  state.RegisterBackUpDir(root);
  catalogue(root, lines(files));
  ASSERT_TRUE(state.WalkTree(root, WalkMode::Check));
  std::vector<std::string> fewer = lines(files);
  fewer.pop_back();
  catalogue(root, fewer);
  ASSERT_TRUE(state.CompareWithCatalogue(root));
  ASSERT_EQ(state.Changes.size(), 1u);
  EXPECT_EQ(state.Changes[0].FileName, files[3]);
  EXPECT_EQ(state.Changes[0].Kind, ckCreated);
}

TEST_F(CheckTest, StoppedCheckReportsNoDeletedFile) {
  const std::string root = t / "src/Docs";
  auto files = tree(root);
  const std::string created = file(root + "/new.txt");
  state.RegisterBackUpDir(root);
  state.RegisterBackUpDir(t / "src2/Other");
  file(t / "src2/Other/o.txt");
  catalogue(root, lines(files));
  // Stop while the root is scanned: after its first entries.
  seen.onPump = [&](int64_t n) {
    if (n == 3) state.StopRequested = true;
  };
  state.CheckChanges();
  EXPECT_TRUE(state.CheckStopped);
  for (const auto& c : state.Changes) EXPECT_NE(c.Kind, ckDeleted) << c.FileName;
  for (const auto& c : state.Changes) EXPECT_EQ(c.FileName.rfind(root, 0), 0u) << "the second directory is not walked";
  EXPECT_EQ(seen.statuses.back(), "Прервано пользователем...");
  // The next check starts afresh and sees the whole tree.
  seen.onPump = nullptr;
  state.CheckChanges();
  EXPECT_FALSE(state.CheckStopped);
  EXPECT_EQ(state.Changes.size(), 2u) << "new.txt and o.txt";
}

// CR and LF end a line of a catalogue, and Ctrl-Z ends the whole file when
// it is read: a name holding one cannot be a catalogue line.
TEST_F(CheckTest, NamesThatBreakACatalogueLineAreReportedNotCatalogued) {
  const std::string root = t / "src/Docs";
  file(root + "/ok.txt");
  file(root + "/bad\nname.txt");
  file(root + "/dir\rx/inner.txt");
  const std::string eof = file(root + "/end\x1aof.txt");
  state.RegisterBackUpDir(root);
  catalogue(root, {line(root + "/ok.txt")});
  state.CheckChanges();
  EXPECT_TRUE(state.Changes.empty());
  EXPECT_TRUE(state.NoChanges);
  std::vector<std::string> shown = state.ChangeListLines;
  std::sort(shown.begin(), shown.end() - 1);
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "Директория \"" + root + "/dir␍x\" не архивируется: в имени есть управляющий символ",
                       "Файл \"" + root + "/bad␊name.txt\" не архивируется: в имени есть управляющий символ",
                       "Файл \"" + root + "/end␚of.txt\" не архивируется: в имени есть управляющий символ",
                       "Изменений нет...",
                   }));
  for (const auto& s : state.ScanLines) EXPECT_EQ(s.find_first_of("\r\n\x1a"), std::string::npos);
  // Neither a catalogue line nor a registered directory takes such a name.
  EXPECT_FALSE(state.UpdateCatalogue(eof, state.StoreFolder(root), caAdd));
  EXPECT_EQ(readTextFile(state.CataloguePath(root)), std::vector<std::string>{line(root + "/ok.txt")});
  EXPECT_FALSE(state.RegisterBackUpDir(t / "src/a\x1a"));
  EXPECT_EQ(readTextFile(home + "/BackUp.ini"), std::vector<std::string>{root});
}

// A directory that is there but cannot be listed (no permission, an I/O
// error) tells nothing about its files: they are not reported deleted, so
// that separating them cannot drop their stored copies, and the directory
// is shown as not available. One that is gone is walked as empty.
TEST_F(CheckTest, AnUnreadableDirectoryReportsNoDeletedFile) {
  const std::string root = t / "src/Docs";
  auto files = tree(root);  // a.txt b.txt sub/c.txt sub/deeper/d.txt
  const std::string gone = root + "/gone";
  state.RegisterBackUpDir(root);
  auto cat = lines(files);
  cat.push_back(line(gone + "/x.txt"));
  catalogue(root, cat);
  fsys::remove(files[0]);
  state.Settings.AutoSeparate = true;
  BentFileSystem bent;
  std::string unreadable = root + "/sub";
  bent.failList = [&](const std::string& d) { return d == unreadable || d == gone; };
  InstalledFileSystem installed(&bent);
  state.CheckChanges();
  EXPECT_EQ(state.ChangeListLines,
            (std::vector<std::string>{"Директория \"" + unreadable + "\" не доступна ...",
                                      files[0] + " : удален! - отделить от архива...",
                                      gone + "/x.txt : удален! - отделить от архива..."}));
  // The registered directory itself.
  unreadable = root;
  state.CheckChanges();
  EXPECT_EQ(state.ChangeListLines, (std::vector<std::string>{"Директория \"" + root + "\" не доступна ...",
                                                            "Изменений нет..."}));
}

// A registered directory may hold the program folder (the home folder
// holds ~/.local/share/Zapaslon): the walk never enters the store root, or
// every check would find the store's own files new and store them again.
TEST_F(CheckTest, TheStoreIsNeverWalked) {
  const std::string root = t / "home";
  BackupState inside{StoreLayout(root + "/.local/share/Zapaslon", PathStyle::Posix)};
  inside.setObserver(&seen);
  ASSERT_TRUE(inside.CreateStoreRoot());
  const std::string own = file(root + "/notes.txt");
  inside.RegisterBackUpDir(root);
  writeBytes(inside.CataloguePath(root), joinTextLines({line(own)}));
  inside.CheckChanges();
  // BackUp.ini beside the store is an ordinary file of the tree.
  ASSERT_EQ(inside.Changes.size(), 1u) << inside.ChangeListLines[0];
  EXPECT_EQ(inside.Changes[0].FileName, root + "/.local/share/Zapaslon/BackUp.ini");
  for (const auto& d : inside.ScanDirs) EXPECT_NE(d, inside.Layout().storeRoot());
  // Nor does an archive-mode walk scan it, whatever its scan appends.
  std::vector<std::string> scanned;
  inside.ArchiveScanDir = [&](const std::string& dir) {
    scanned.push_back(dir);
    const auto entries = zapaslon::platform::fs().list(dir);
    for (const auto& e : entries.value())
      if (e.attr & zapaslon::platform::kDirectory) inside.ScanDirs.push_back(dir + "/" + e.name);
  };
  EXPECT_TRUE(inside.WalkTree(root, WalkMode::Archive));
  EXPECT_EQ(scanned, (std::vector<std::string>{root, root + "/.local", root + "/.local/share",
                                               root + "/.local/share/Zapaslon"}));
  // Nor is a registered directory inside the store.
  inside.RegisterBackUpDir(inside.Layout().storeRoot() + "/home");
  inside.CheckChanges();
  EXPECT_EQ(inside.ChangeListLines[0], "Директория \"" + inside.Layout().storeRoot() + "/home\" не доступна ...");
}

TEST_F(CheckTest, LinksAreNotFollowedAndSpecialFilesNotListed) {
  const std::string root = t / "src/Docs";
  const std::string outside = t / "outside";
  file(outside + "/secret.txt");
  const std::string kept = file(root + "/kept.txt");
  fsys::create_directory_symlink(outside, root + "/link-to-dir");
  ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);
  state.RegisterBackUpDir(root);
  state.CheckChanges();
  ASSERT_EQ(state.Changes.size(), 1u);
  EXPECT_EQ(state.Changes[0].FileName, kept);
  EXPECT_EQ(state.DirCount, 1);
}

TEST_F(CheckTest, ShutdownCountersOnlyWhenAsked) {
  const std::string root = t / "src/Docs";
  auto files = tree(root);
  state.RegisterBackUpDir(root);
  state.CheckChanges();
  EXPECT_EQ(seen.maxWarningFiles, -1);
  state.WarningCounters = true;
  state.CheckChanges();
  EXPECT_EQ(seen.maxWarningFiles, 4);
  EXPECT_EQ(seen.maxWarningList, 4);
}

TEST_F(CheckTest, SameLastNameKeepsTwoCataloguesApart) {
  const std::string first = t / "A/Docs", second = t / "B/Docs";
  auto f1 = tree(first);
  auto f2 = tree(second);
  state.RegisterBackUpDir(first);
  state.RegisterBackUpDir(second);
  catalogue(first, lines(f1));
  state.CheckChanges();
  // The first is unchanged; every file of the second is new, stored under
  // its own store folder.
  ASSERT_EQ(state.Changes.size(), 4u);
  for (const auto& c : state.Changes) {
    EXPECT_EQ(c.Kind, ckCreated);
    EXPECT_EQ(c.ArchiveName.rfind(home + "/BackUp/Docs~2/Root_" + second, 0), 0u) << c.ArchiveName;
    EXPECT_EQ(state.Layout().storeFolderNameOf(c.ArchiveName), "Docs~2");
  }
  catalogue(second, lines(f2));
  EXPECT_EQ(state.CataloguePath(second), home + "/BackUp/Docs~2/Root_/BackUp.bak");
  state.CheckChanges();
  EXPECT_TRUE(state.NoChanges);
}

TEST_F(CheckTest, ADirectoryWithAnOddAttributeCountsAsAFile) {
  const std::string root = t / "src/Docs";
  file(root + "/packed/inner.txt");
  file(root + "/plain/inner.txt");
  BentFileSystem bent;
  bent.bendList = [](const std::string&, std::vector<zapaslon::platform::FindData>& entries) {
    for (auto& e : entries)
      if (e.name == "packed") e.attr |= 2048;  // the compressed attribute of NTFS
  };
  InstalledFileSystem installed(&bent);
  state.RegisterBackUpDir(root);
  state.CheckChanges();
  std::vector<std::string> names;
  for (const auto& s : state.ScanLines) names.emplace_back(splitCatalogueLine(s)->name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{root + "/packed", root + "/plain/inner.txt"}));
  EXPECT_EQ(state.DirCount, 2);
}

TEST_F(CheckTest, BelowAnUnmountedFstabEntryTheDirectoryIsUnavailable) {
  const std::string root = t / "media/disk/Docs";
  file(root + "/a.txt");
  BentFileSystem bent;
  bent.fstab = std::vector<std::string>{t / "media/disk"};
  bent.mounted = std::vector<std::string>{"/"};
  InstalledFileSystem installed(&bent);
  state.RegisterBackUpDir(root);
  catalogue(root, {line(root + "/a.txt")});
  state.CheckChanges();
  EXPECT_EQ(state.ChangeListLines, (std::vector<std::string>{"Директория \"" + root + "\" не доступна ...",
                                                            "Изменений нет..."}));
  bent.mounted->push_back(t / "media/disk");
  state.CheckChanges();
  EXPECT_EQ(state.ChangeListLines, std::vector<std::string>{"Изменений нет..."});
}

TEST(DirectoryTest, ByAttributeValue) {
  // Directory (16) with any of read-only 1, hidden 2, system 4, and
  // optionally archive 32; nothing else.
  for (uint32_t v : {16u, 17u, 18u, 20u, 23u, 48u, 49u, 55u}) EXPECT_TRUE(BackupState::IsDirectoryAttr(v)) << v;
  for (uint32_t v : {0u, 1u, 15u, 24u, 32u, 33u, 47u, 56u, 128u, 144u, 16u | 2048u})
    EXPECT_FALSE(BackupState::IsDirectoryAttr(v)) << v;
}

}  // namespace
