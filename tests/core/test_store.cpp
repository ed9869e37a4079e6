// The store layout in both path styles, the text-file rules, stamps, the
// list of registered directories and the catalogue update, on real files in
// a temporary folder.
#include <cstdlib>

#include "core/catalogue.h"
#include "core/state.h"
#include "core/store.h"
#include "core/textfile.h"
#include "core_test_util.h"
#include "platform/fs.h"

using namespace zapaslon::core;
using namespace zapaslon::core::testing;
namespace testsupport = zapaslon::testsupport;

namespace {

// One row of a table of computed texts. The label goes into the failure message, since many rows
// look alike.
struct PathCase {
  const char* what;
  std::string got;
  const char* expected;
};

// The layout only computes texts and takes the path style as a parameter, so the Windows form can
// be tested on any platform without such a drive.
TEST(StoreLayout, WindowsFormGivesTheWorkedExample) {
  StoreLayout w("C:\\Tools\\", PathStyle::Windows);
  const std::string r = "D:\\Work\\Docs";
  const std::string file = "D:\\Work\\Docs\\Letters\\a.doc";
  const std::string name = LastDirName(r, PathStyle::Windows);
  // The store path carries no extension; whoever needs the archive's name appends
  // kStoreFileExtension.
  const std::string store = w.storePath(name, file);
  // The drive letter moves into the name "Root_D" and the rest of the path is repeated below it,
  // so D:\Work\Docs becomes Root_D\Work\Docs. Only the backslash separates here, which is why
  // "a/b" is one name. A path outside the store gives an empty folder name.
  const PathCase cases[] = {
      {"LastDirName", name, "Docs"},
      {"StoreFolder", w.storeFolder(name), "C:\\Tools\\BackUp\\Docs"},
      {"drive folder", w.driveFolder(name, r), "C:\\Tools\\BackUp\\Docs\\Root_D"},
      {"catalogue", w.catalogue(name, r), "C:\\Tools\\BackUp\\Docs\\Root_D\\BackUp.bak"},
      {"directory of the file", std::string(directoryOf(file, PathStyle::Windows)), "D:\\Work\\Docs\\Letters"},
      {"MirrorDir", w.mirrorDir(name, "D:\\Work\\Docs\\Letters"), "C:\\Tools\\BackUp\\Docs\\Root_D\\Work\\Docs\\Letters"},
      {"MirrorDir of R", w.mirrorDir(name, r), "C:\\Tools\\BackUp\\Docs\\Root_D\\Work\\Docs"},
      {"store path", store, "C:\\Tools\\BackUp\\Docs\\Root_D\\Work\\Docs\\Letters\\a.doc"},
      {"store file", store + kStoreFileExtension, "C:\\Tools\\BackUp\\Docs\\Root_D\\Work\\Docs\\Letters\\a.doc.zbak"},
      {"catalogue line", catalogueLine(file, 1234), "D:\\Work\\Docs\\Letters\\a.doc=1234"},
      {"store folder name back", w.storeFolderNameOf(store), "Docs"},
      {"catalogue from the store folder", w.catalogueIn("C:\\Tools\\BackUp\\Docs", file),
       "C:\\Tools\\BackUp\\Docs\\Root_D\\BackUp.bak"},
      {"store root", w.storeRoot(), "C:\\Tools\\BackUp"},
      {"list file", w.listFile(), "C:\\Tools\\BackUp.ini"},
      {"drive letter keeps its case", w.driveFolder("work", "d:\\work"), "C:\\Tools\\BackUp\\work\\Root_d"},
      {"LastDirName without separator", LastDirName("Docs", PathStyle::Windows), "Docs"},
      {"LastDirName of a root", LastDirName("D:\\", PathStyle::Windows), ""},
      {"LastDirName ignores /", LastDirName("D:\\a/b", PathStyle::Windows), "a/b"},
      {"outside the store", w.storeFolderNameOf("D:\\Other\\x"), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(StoreLayout, PosixFormGivesTheNamesOfTheMapping) {
  StoreLayout p("/opt/z", PathStyle::Posix);  // the trailing "/" is added
  const std::string r = "/home/u/Docs";
  const std::string file = "/home/u/Docs/Letters/a.doc";
  const std::string name = LastDirName(r, PathStyle::Posix);
  const std::string store = p.storePath(name, file);
  // Without drive letters the folder is plain "Root_" and the whole absolute path follows it. Only
  // "/" separates, so a backslash or a colon stays part of a name.
  const PathCase cases[] = {
      {"program folder", p.programFolder(), "/opt/z/"},
      {"LastDirName", name, "Docs"},
      {"StoreFolder", p.storeFolder(name), "/opt/z/BackUp/Docs"},
      {"drive folder", p.driveFolder(name, r), "/opt/z/BackUp/Docs/Root_"},
      {"catalogue", p.catalogue(name, r), "/opt/z/BackUp/Docs/Root_/BackUp.bak"},
      {"MirrorDir", p.mirrorDir(name, "/home/u/Docs/Letters"), "/opt/z/BackUp/Docs/Root_/home/u/Docs/Letters"},
      {"MirrorDir of R", p.mirrorDir(name, r), "/opt/z/BackUp/Docs/Root_/home/u/Docs"},
      {"store file", store + kStoreFileExtension, "/opt/z/BackUp/Docs/Root_/home/u/Docs/Letters/a.doc.zbak"},
      {"store folder name back", p.storeFolderNameOf(store), "Docs"},
      {"catalogue from the store folder", p.catalogueIn("/opt/z/BackUp/Docs", file), "/opt/z/BackUp/Docs/Root_/BackUp.bak"},
      {"\\ and : belong to the name", LastDirName("/home/u/D:\\x", PathStyle::Posix), "D:\\x"},
      {"a name with \\ is one name", p.storePath(name, "/home/u/Docs/a\\b.txt"), "/opt/z/BackUp/Docs/Root_/home/u/Docs/a\\b.txt"},
      {"LastDirName of a path ending in /", LastDirName("/home/u/", PathStyle::Posix), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(StoreLayout, InsideTheStoreIsTheRootAndBelowIt) {
  const StoreLayout posix("/opt/z/", PathStyle::Posix);
  const StoreLayout windows("C:\\Z\\", PathStyle::Windows);
  // The rows refer to the two layouts above instead of holding copies, so those have to be
  // declared first and outlive the table.
  struct {
    const StoreLayout& layout;
    std::string path;
    bool inside;
  } cases[] = {{posix, "/opt/z/BackUp", true},        {posix, "/opt/z/BackUp/Docs/Root_", true},
               {posix, "/opt/z/BackUpOld", false},    {posix, "/opt/z", false},
               {posix, "/opt", false},                {posix, "/opt/z/BackUp\\x", false},
               {windows, "C:\\Z\\BackUp\\Docs", true}, {windows, "C:\\Z\\BackUps", false}};
  // A common prefix is not enough: "BackUpOld" and "BackUps" begin like the store root but no
  // separator follows. A backslash after it is no separator in the POSIX form either.
  for (const auto& c : cases) EXPECT_EQ(c.layout.insideStore(c.path), c.inside) << c.path;
}

TEST(TextFile, ReadingRules) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
    int64_t damaged;
  };
  // Exactly the limit, so the table can test both sides of it: this line passes whole, and one
  // byte more makes it damaged.
  const std::string longest(kMaxCatalogueLine, 'a');
  // A damaged line is left out and counted, and reading goes on with the next one. The literal
  // after \x1a is split because a hex escape would otherwise take in the "c". The text with a NUL
  // needs its length given, as it would end at the NUL without it.
  const Case cases[] = {
      {"CR LF ends every line", "a\r\nb\r\n", {"a", "b"}, 0},
      {"last line without a line end", "a\r\nb", {"a", "b"}, 0},
      {"CR alone ends a line", "a\rb\r", {"a", "b"}, 0},
      {"LF alone ends a line", "a\nb\n", {"a", "b"}, 0},
      {"LF and CR LF mixed", "a\nb\r\nc\rd", {"a", "b", "c", "d"}, 0},
      {"empty line in the middle", "a\r\n\r\nb\r\n", {"a", "", "b"}, 0},
      {"empty line between LFs", "a\n\nb\n", {"a", "", "b"}, 0},
      {"LF CR is two line ends", "a\n\rb", {"a", "", "b"}, 0},
      {"one empty line", "\r\n", {""}, 0},
      {"empty file", "", {}, 0},
      {"Ctrl-Z ends the file", "a\r\nb\x1a" "c\r\nd\r\n", {"a", "b"}, 0},
      {"Ctrl-Z right after a line end", "a\r\n\x1a\r\n", {"a"}, 0},
      {"CR CR LF", "a\r\r\nb", {"a", "", "b"}, 0},
      {"NUL makes a line damaged", std::string("a\r\nb\0c\r\nd\r\n", 10), {"a", "d"}, 1},
      {"TAB, ESC and DEL make lines damaged", "x\ty\r\n\x1b[0m\nz\x7f\r\nok", {"ok"}, 3},
      {"a damaged last line without a line end", "a\r\nb\x01", {"a"}, 1},
      {"the longest line is whole", longest + "\r\n", {longest}, 0},
      {"one byte more is damaged", longest + "b\r\nnext", {"next"}, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    // Each line is copied out of the view it arrives in, so the list does not depend on the
    // splitter's buffer.
    TextLineSplitter split(kMaxCatalogueLine, [&](std::string_view l) { lines.emplace_back(l); });
    // Fed in pieces of 3 bytes, so that lines and line ends cross pieces.
    for (size_t i = 0; i < c.bytes.size(); i += 3) split.feed(std::string_view(c.bytes).substr(i, 3));
    // Without this call a last line that has no line end, such as the "b" of "a\r\nb", would never
    // be delivered. The same goes for counting it as damaged, so damaged() is asked only
    // afterwards.
    split.finish();
    EXPECT_EQ(lines, c.lines) << c.what;
    // In "a\r\r\nb" the first piece ends with the second CR and the next one begins with its LF.
    // The splitter has to remember the CR, or an extra empty line would appear.
    EXPECT_EQ(split.damaged(), c.damaged) << c.what;
    // The same bytes in one piece have to give the same lines, so the result cannot depend on
    // where pieces end.
    EXPECT_EQ(splitTextLines(c.bytes), c.lines) << c.what << " (in one piece)";
  }
}

// A list or catalogue that exists but cannot be read is told from a
// missing one, and a read error halfway gives no lines at all.
TEST(TextFile, UnreadableIsNotMissing) {
  TempDir t;
  // A folder under the file's name is the simplest thing that exists and yet cannot be read as
  // text.
  const std::string dirInPlace = t / "BackUp.ini";
  fsys::create_directory(dirInPlace);
  EXPECT_EQ(readTextFileLines(dirInPlace, kMaxListLine).read.state, TextFileState::Unreadable);
  // The read for rewriting gives no result here, so a caller has nothing to write back over what
  // it could not read.
  EXPECT_FALSE(readTextFileForRewrite(dirInPlace));
  EXPECT_EQ(readTextFileLines(t / "missing", kMaxListLine).read.state, TextFileState::Missing);
  const std::string broken = t / "broken.bak";
  writeBytes(broken, "a=1\r\nb=2\r\n");
  testsupport::HookedFs failing;
  // The real file is opened and then wrapped, so opening succeeds and the failure comes with the
  // reading.
  failing.onOpenRead = [&](const std::string& p) -> std::unique_ptr<zapaslon::platform::File> {
    return std::make_unique<testsupport::UnreadableFile>(failing.real.openRead(p));
  };
  // The scope is declared after the hooked file system and so ends before it; the other way round,
  // the installed pointer would outlive its object.
  testsupport::FileSystemScope scope(&failing);
  TextFileLines read = readTextFileLines(broken, kMaxCatalogueLine);
  EXPECT_EQ(read.read.state, TextFileState::Unreadable);
  EXPECT_TRUE(read.lines.empty());
  EXPECT_FALSE(readTextFileForRewrite(broken));
}

TEST(TextFile, WritesCrLfAfterEveryLineAndReplacesAtomically) {
  TempDir t;
  const std::string path = t / "list.txt";
  EXPECT_TRUE(readTextFile(path).empty()) << "a missing file reads as no lines";
  ASSERT_TRUE(writeTextFile(path, {"eins", "", "drei"}));
  // An empty line is kept as a CR LF of its own, so the number of lines survives a round trip.
  EXPECT_EQ(readBytes(path), "eins\r\n\r\ndrei\r\n");
  ASSERT_TRUE(writeTextFile(path, {"neu"}));
  EXPECT_EQ(readBytes(path), "neu\r\n");
  EXPECT_EQ(readTextFile(path), std::vector<std::string>{"neu"});
  // Nothing but the file itself is left in its folder.
  int entries = 0;
  // A temporary file left over from the replacement would be counted here as a second entry.
  for ([[maybe_unused]] auto& e : fsys::directory_iterator(t.str())) ++entries;
  EXPECT_EQ(entries, 1);
  // A folder that cannot be written keeps the old file.
  EXPECT_FALSE(writeTextFile(t / "missing/dir/list.txt", {"x"}));
}

TEST(Catalogue, LinesSplitAtTheLastEquals) {
  // The split is at the last "=", because a file name may contain one while a stamp cannot.
  auto e = splitCatalogueLine("/home/u/a=b.txt=12345");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "/home/u/a=b.txt");
  EXPECT_EQ(e->value, "12345");
  // The value is handed over as text, sign included; splitting does not turn it into a number.
  e = splitCatalogueLine("/x/plain=-1");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->value, "-1");
  EXPECT_FALSE(splitCatalogueLine("damaged line")) << "no =";
  EXPECT_FALSE(splitCatalogueLine("=123")) << "no name";
  EXPECT_FALSE(splitCatalogueLine(""));
}

TEST(Catalogue, StampsAreSignedDecimal) {
  // A DOS stamp counts seconds in steps of two, so the tests on stamps use even seconds and lose
  // nothing by rounding.
  EXPECT_EQ(stampOf(localTime(2020, 5, 17, 10, 20, 30)), dosStamp(2020, 5, 17, 10, 20, 30));
  // The year is kept as its distance from 1980 in the top seven bits. From 2044 that distance is
  // 64 or more and sets the sign bit; 2050 gives 70.
  const int32_t late = stampOf(localTime(2050, 1, 2, 3, 4, 6));
  EXPECT_EQ(late, dosStamp(2050, 1, 2, 3, 4, 6));
  EXPECT_LT(late, 0) << "from 2044 on the stamp is negative";
  // The stamp is widened before it is negated, because the lowest 32-bit value has no positive
  // counterpart.
  EXPECT_EQ(stampText(late), "-" + std::to_string(-static_cast<int64_t>(late)));
  EXPECT_EQ(stampText(stampOf(localTime(1975, 1, 1, 0, 0, 0))), "-1") << "before 1980";
  EXPECT_EQ(stampText(0), "0");
  EXPECT_EQ(stampText(1234), "1234");
}

TEST(Catalogue, WindowsLookupIgnoresLetterCase) {
  EXPECT_TRUE(sameNameIgnoringCase("D:\\Work\\A.DOC", "d:\\work\\a.doc"));
  // Cyrillic letters take two bytes in UTF-8, so folding byte by byte as for ASCII would not be
  // enough.
  EXPECT_TRUE(sameNameIgnoringCase("D:\\Письма\\Ёлка.txt", "d:\\пИСЬМА\\ёЛКА.TXT"));
  // The other letters of the Cyrillic code page fold too.
  EXPECT_TRUE(sameNameIgnoringCase("D:\\Їжак Ґанок Ђак Џеп Ўсё Єва", "d:\\їЖАК ґАНОК ђАК џЕП ўСЁ єВА"));
  // A name that is merely the beginning of the other is not the same name.
  EXPECT_FALSE(sameNameIgnoringCase("D:\\a.doc", "D:\\a.do"));
  EXPECT_FALSE(sameNameIgnoringCase("D:\\Письмо", "D:\\Письма"));
}

TEST(Catalogue, LineUpdateInBothForms) {
  // Two lines differ only in letter case and one has no "=", so each form has to pick the right
  // twin and leave the damaged line where it is.
  const std::vector<std::string> start = {"D:\\Work\\A.doc=1", "damaged", "D:\\Work\\b.doc=2", "D:\\Work\\a.doc=3"};
  // Windows form: the first line of the name in any letter case takes the
  // new line in place.
  auto w = start;
  setCatalogueLine(w, "d:\\work\\a.DOC", "d:\\work\\a.DOC=9", PathStyle::Windows);
  EXPECT_EQ(w, (std::vector<std::string>{"d:\\work\\a.DOC=9", "damaged", "D:\\Work\\b.doc=2", "D:\\Work\\a.doc=3"}));
  // POSIX form: exact names; another case is appended.
  auto p = start;
  // The exact comparison passes over "A.doc" at index 0 and finds index 3.
  setCatalogueLine(p, "D:\\Work\\a.doc", "D:\\Work\\a.doc=9", PathStyle::Posix);
  EXPECT_EQ(p[3], "D:\\Work\\a.doc=9");
  // "b.doc" is not "B.doc" in this form, so nothing is replaced and the list grows from four lines
  // to five.
  setCatalogueLine(p, "D:\\Work\\B.doc", "D:\\Work\\B.doc=5", PathStyle::Posix);
  EXPECT_EQ(p.size(), 5u);
  EXPECT_EQ(p[4], "D:\\Work\\B.doc=5");
  // Separating is always exact.
  auto r = start;
  // Removal takes no path style, so a name in another letter case finds nothing and returns false.
  EXPECT_FALSE(removeCatalogueLine(r, "d:\\work\\a.doc"));
  EXPECT_TRUE(removeCatalogueLine(r, "D:\\Work\\a.doc"));
  EXPECT_EQ(r, (std::vector<std::string>{"D:\\Work\\A.doc=1", "damaged", "D:\\Work\\b.doc=2"}));
}

// The indexed catalogue leaves exactly the lines of the plain list
// operations, in both forms, over long random runs on a few names with
// letter-case twins, duplicates and damaged lines.
TEST(Catalogue, IndexedUpdatesMatchThePlainOnes) {
  const std::vector<std::string> names = {"D:\\W\\a.doc", "d:\\w\\A.DOC", "D:\\W\\Письмо", "D:\\W\\пИСЬМО",
                                          "D:\\W\\x=y",   "D:\\W\\b",     "D:\\W\\B"};
  // A small generator with a fixed seed makes the same runs on every platform, so a failure named
  // by run and op can be repeated.
  uint32_t seed = 12345;
  auto next = [&](uint32_t n) {
    // The low bits of such a generator repeat after a few steps, so the result is taken from bit 8
    // upwards.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (PathStyle style : {PathStyle::Windows, PathStyle::Posix}) {
    // The generator is not reset between runs or styles, so each run starts from other lines and
    // takes other steps.
    for (int run = 0; run < 50; ++run) {
      std::vector<std::string> plain;
      for (int i = 0; i < 6; ++i)
        plain.push_back(next(5) == 0 ? "damaged" : names[next(names.size())] + "=" + std::to_string(next(100)));
      IndexedCatalogue indexed(plain, style);
      for (int op = 0; op < 40; ++op) {
        const std::string& name = names[next(names.size())];
        // About one step in three removes. With few names, removed ones soon come back, which
        // tests that the index follows lines that have moved.
        if (next(3) == 0) {
          // The return values are compared too: both must agree on whether there was a line to
          // remove.
          EXPECT_EQ(indexed.remove(name), removeCatalogueLine(plain, name));
        } else {
          const std::string line = name + "=" + std::to_string(op);
          indexed.set(name, line);
          setCatalogueLine(plain, name, line, style);
        }
        // Comparing after every step stops at the first difference, before later steps can hide
        // its cause.
        ASSERT_EQ(indexed.lines(), plain) << "run " << run << " op " << op;
      }
    }
  }
  EXPECT_EQ(foldedName("D:\\Ёлка"), foldedName("d:\\ёЛКА"));
  // A trailing separator remains part of the folded name.
  EXPECT_NE(foldedName("D:\\a"), foldedName("D:\\a\\"));
}

class StoreTest : public StateFixture {
 protected:
  // The raw bytes are compared instead of parsed lines, so that line ends and stray bytes in the
  // list file are seen.
  std::string ini() { return readBytes(home + "/BackUp.ini"); }
};

TEST_F(StoreTest, RegisteringAppendsOnceAndKeepsLetterCase) {
  EXPECT_TRUE(state.RegisterBackUpDir("/data/Docs"));
  // Registering a directory again succeeds but adds no second line.
  EXPECT_TRUE(state.RegisterBackUpDir("/data/Docs"));
  EXPECT_EQ(ini(), "/data/Docs\r\n");
  // In the POSIX form another letter case is another directory, so it gets a line of its own.
  EXPECT_TRUE(state.RegisterBackUpDir("/data/docs"));
  EXPECT_EQ(ini(), "/data/Docs\r\n/data/docs\r\n");
  EXPECT_EQ(seen.lastDirList, (std::vector<std::string>{"/data/Docs", "/data/docs"}));
  // The line feed would turn one entry into two at the next load, so the name is refused before
  // the list or the file changes.
  EXPECT_FALSE(state.RegisterBackUpDir("/data/two\nlines")) << "cannot be a line";
  EXPECT_EQ(state.BackUpDirs.size(), 2u);

  // A second state that shares only the files stands for a restart and shows that the list was
  // really saved.
  BackupState later{StoreLayout(home, PathStyle::Posix)};
  later.LoadBackUpDirs();
  EXPECT_EQ(later.BackUpDirs, state.BackUpDirs);
}

TEST_F(StoreTest, RegisteringAfterAFileWithoutLastLineEnd) {
  // The last line ends in Ctrl-Z instead of a line end. If "/c" were merely appended behind it,
  // the next load would stop at the Ctrl-Z and miss it, so the file is rewritten without that
  // byte.
  writeBytes(home + "/BackUp.ini", "/a\r\n/b\x1a");
  state.LoadBackUpDirs();
  EXPECT_EQ(state.BackUpDirs, (std::vector<std::string>{"/a", "/b"}));
  state.RegisterBackUpDir("/c");
  EXPECT_EQ(ini(), "/a\r\n/b\r\n/c\r\n");
}

TEST_F(StoreTest, RemovingRewritesTheListAndLeavesTheStore) {
  for (const char* d : {"/x/One", "/x/Two", "/x/Three"}) state.RegisterBackUpDir(d);
  const std::string kept = state.Layout().catalogue("Two", "/x/Two");
  writeBytes(kept, "/x/Two/a=1\r\n");
  // Indices count from 0, so with three directories 3 is just past the end; the call fails and
  // changes nothing.
  EXPECT_FALSE(state.RemoveBackUpDir(3));
  EXPECT_TRUE(state.RemoveBackUpDir(1));
  EXPECT_EQ(ini(), "/x/One\r\n/x/Three\r\n");
  EXPECT_EQ(seen.lastDirList, (std::vector<std::string>{"/x/One", "/x/Three"}));
  // Only the list forgets the directory. Its catalogue is kept, so registering it again can find
  // the old backups.
  EXPECT_EQ(readBytes(kept), "/x/Two/a=1\r\n");
}

TEST_F(StoreTest, UpdateCatalogueReplacesInPlaceAppendsAndSeparates) {
  const std::string src = t / "src/Docs";
  const std::string a = src + "/a.txt", b = src + "/b.txt", c = src + "/c.txt";
  for (const auto& f : {a, b, c}) writeBytes(f, "x");
  // The stamps written below are read from the files' own times, so each time is set to a known
  // value first.
  setMtime(b, localTime(2021, 3, 4, 5, 6, 8));
  setMtime(c, localTime(2022, 6, 7, 8, 9, 10));
  const std::string folder = state.Layout().storeFolder("Docs");
  const std::string cat = state.Layout().catalogue("Docs", src);
  // The first file has two lines, one on each side of the second file's, so that replacing,
  // appending and removing at the wrong place all show.
  writeBytes(cat, a + "=1\r\n" + b + "=2\r\n" + a + "=3\r\n");

  EXPECT_TRUE(state.UpdateCatalogue(b, folder, caReplace));
  // The new value comes from the file on disk; the caller passes only the name and the action.
  const std::string bLine = b + "=" + std::to_string(dosStamp(2021, 3, 4, 5, 6, 8));
  EXPECT_EQ(readBytes(cat), a + "=1\r\n" + bLine + "\r\n" + a + "=3\r\n");

  // There is no line for this file yet, so one is added at the end and the order of the others
  // stays.
  EXPECT_TRUE(state.UpdateCatalogue(c, folder, caAdd));
  const std::string cLine = c + "=" + std::to_string(dosStamp(2022, 6, 7, 8, 9, 10));
  EXPECT_EQ(readBytes(cat), a + "=1\r\n" + bLine + "\r\n" + a + "=3\r\n" + cLine + "\r\n");

  EXPECT_TRUE(state.UpdateCatalogue(a, folder, caSeparate)) << "only the first line of that name goes";
  EXPECT_EQ(readBytes(cat), bLine + "\r\n" + a + "=3\r\n" + cLine + "\r\n");

  // POSIX names are exact: another letter case is another file.
  const std::string upper = src + "/B.txt";
  writeBytes(upper, "y");
  setMtime(upper, localTime(2021, 3, 4, 5, 6, 8));
  // The lower-case twin has a line already, but names are exact here, so a new line is appended
  // and the old one keeps its place.
  EXPECT_TRUE(state.UpdateCatalogue(upper, folder, caAdd));
  EXPECT_EQ(readBytes(cat), bLine + "\r\n" + a + "=3\r\n" + cLine + "\r\n" + upper + "=" +
                                std::to_string(dosStamp(2021, 3, 4, 5, 6, 8)) + "\r\n");
}

// A batch of updates leaves the very lines of the same updates one by one,
// a check in between sees them, and what cannot be written is counted and
// leaves the old catalogue.
TEST_F(StoreTest, BatchedCatalogueUpdatesGiveTheSameLines) {
  const std::string src = t / "src/Docs";
  std::vector<std::string> files;
  for (int i = 0; i < 6; ++i) {
    files.push_back(src + "/f" + std::to_string(i));
    writeBytes(files.back(), "x");
    setMtime(files.back(), localTime(2021, 1, 1 + i, 0, 0, 0));
  }
  const std::string folder = state.Layout().storeFolder("Docs");
  const std::string cat = state.Layout().catalogue("Docs", src);
  // A duplicate and a damaged line are included because a batch working on an index could easily
  // lose track of either.
  const std::string start = files[3] + "=1\r\ndamaged\r\n" + files[1] + "=2\r\n" + files[3] + "=3\r\n";
  // Traced by hand: 0 is appended, the first line of 3 is replaced, 1 is removed, 5 is appended,
  // and the replaced line of 3 is removed. Separating 4 finds nothing, 0 is replaced in place and
  // 1 comes back at the end. What stays is the damaged line, then 3 with its old value 3, then 0,
  // 5 and 1.
  const std::pair<int, TChangeAction> run[] = {{0, caAdd},      {3, caReplace}, {1, caSeparate}, {5, caAdd},
                                               {3, caSeparate}, {4, caSeparate}, {0, caReplace},  {1, caAdd}};
  writeBytes(cat, start);
  for (auto [i, what] : run) state.UpdateCatalogue(files[i], folder, what);
  const std::string oneByOne = readBytes(cat);

  // The same starting bytes are put back, so both ways begin from the same catalogue.
  writeBytes(cat, start);
  state.BeginCatalogueBatch();
  for (auto [i, what] : run) EXPECT_TRUE(state.UpdateCatalogue(files[i], folder, what));
  // The check visits registered directories only, so without this line it would have no reason to
  // look at this catalogue.
  state.RegisterBackUpDir(src);
  state.CheckChanges();
  EXPECT_EQ(readBytes(cat), oneByOne) << "a check writes what is pending first";
  // The result is the number of updates that could not be written, so 0 means that all of them are
  // on disk.
  EXPECT_EQ(state.EndCatalogueBatch(), 0);
  EXPECT_EQ(readBytes(cat), oneByOne);

  BentFileSystem bent;
  // A catalogue is written to a temporary file first and then replaced. Failing the temporary file
  // therefore stops the write before the old catalogue is touched.
  bent.failTempFile = [&](const std::string& dir) { return dir.find("/BackUp/Docs/") != std::string::npos; };
  InstalledFileSystem installed(&bent);
  state.BeginCatalogueBatch();
  // Within a batch an update is only noted, so it succeeds although the disk will refuse it. The
  // failure comes out when the batch ends, so its result must not be ignored.
  EXPECT_TRUE(state.UpdateCatalogue(files[2], folder, caAdd));
  EXPECT_TRUE(state.UpdateCatalogue(files[0], folder, caSeparate));
  EXPECT_TRUE(state.UpdateCatalogue(src + "/none", folder, caSeparate)) << "nothing to remove";
  // The added and the separated line are counted as lost. The third update changed nothing and is
  // not counted.
  EXPECT_EQ(state.EndCatalogueBatch(), 2);
  EXPECT_EQ(readBytes(cat), oneByOne);
}

TEST_F(StoreTest, UpdateCatalogueLeavesTheLineOfAVanishedFile) {
  const std::string src = t / "src/Docs";
  const std::string gone = src + "/gone.txt";
  const std::string cat = state.Layout().catalogue("Docs", src);
  writeBytes(cat, gone + "=77\r\n");
  const std::string folder = state.Layout().storeFolder("Docs");
  // Replacing and adding both need the file's time for the stamp. Without the file there is none,
  // so the old line stays instead of getting an invented value.
  EXPECT_FALSE(state.UpdateCatalogue(gone, folder, caReplace));
  EXPECT_FALSE(state.UpdateCatalogue(gone, folder, caAdd));
  EXPECT_EQ(readBytes(cat), gone + "=77\r\n");
  // Separating needs no file, so here it is the line break in the name that makes the call fail.
  EXPECT_FALSE(state.UpdateCatalogue(src + "/line\nbreak", folder, caSeparate));
  EXPECT_FALSE(state.UpdateCatalogue(gone, folder, caRestore)) << "restore does not touch the catalogue";
  EXPECT_EQ(readBytes(cat), gone + "=77\r\n");
}

// A list file or catalogue that exists but cannot be read (an I/O error)
// is left as it is: rewriting it from what could be read would drop every
// line it holds.
TEST_F(StoreTest, AnUnreadableListOrCatalogueIsNeverRewritten) {
  const std::string src = t / "src/Docs";
  const std::string a = src + "/a.txt";
  writeBytes(a, "x");
  const std::string cat = state.Layout().catalogue("Docs", src);
  const std::string catBytes = src + "/old.txt=5\r\n" + a + "=1\r\n";
  writeBytes(cat, catBytes);
  writeBytes(home + "/BackUp.ini", "/x/One\r\n/x/Two\r\n");
  // The list is loaded while reading still works, so the refusals below come from the file and not
  // from an empty list in memory.
  state.LoadBackUpDirs();

  BentFileSystem bent;
  // Only these two files fail; the source stays readable, so its stamp is not what stops the
  // updates.
  bent.failRead = [&](const std::string& p) { return p == cat || p == home + "/BackUp.ini"; };
  InstalledFileSystem installed(&bent);
  const std::string folder = state.Layout().storeFolder("Docs");
  // All three actions rewrite the whole catalogue from the lines read, so each has to stop when
  // the reading fails.
  for (TChangeAction what : {caReplace, caAdd, caSeparate})
    EXPECT_FALSE(state.UpdateCatalogue(a, folder, what)) << int(what);
  EXPECT_EQ(readBytes(cat), catBytes);
  EXPECT_FALSE(state.RegisterBackUpDir("/x/Three"));
  // Index 0 is valid, so the refusal is due to the unreadable list and not to the range.
  EXPECT_FALSE(state.RemoveBackUpDir(0));
  EXPECT_EQ(ini(), "/x/One\r\n/x/Two\r\n");

  // A missing one is still created.
  const std::string other = state.Layout().catalogue("Other", t / "src/Other");
  writeBytes(t / "src/Other/b.txt", "y");
  // A missing catalogue holds no lines that could be lost, so it may be started with this one.
  EXPECT_TRUE(state.UpdateCatalogue(t / "src/Other/b.txt", state.Layout().storeFolder("Other"), caAdd));
  EXPECT_EQ(readTextFile(other).size(), 1u);
}

TEST_F(StoreTest, SameLastNameOnTheSameDriveNeverSharesACatalogue) {
  // All three end in "Docs" and would get the same store folder and the same catalogue if only the
  // last name counted.
  const std::string first = t / "A/Docs", second = t / "B/Docs", third = t / "C/Docs";
  const StoreLayout& layout = state.Layout();
  state.RegisterBackUpDir(first);
  state.RegisterBackUpDir(second);
  // The name is looked up by the full path, so asking for the first still gives "Docs" after the
  // second is registered.
  EXPECT_EQ(state.StoreFolderName(first), "Docs") << "the first keeps the plain names";
  EXPECT_EQ(state.StoreFolderName(second), "Docs~2");
  EXPECT_EQ(state.StoreFolder(second), home + "/BackUp/Docs~2");
  EXPECT_EQ(state.CataloguePath(second), home + "/BackUp/Docs~2/Root_/BackUp.bak");

  // Walking the second claims its folder with an owner file.
  state.WalkTree(second, WalkMode::Check);
  // The owner file holds the full path, because the name "Docs~2" alone does not tell which
  // directory it was given to.
  EXPECT_EQ(readBytes(layout.ownerFile("Docs~2", second)), second + "\r\n");
  EXPECT_FALSE(fsys::exists(layout.ownerFile("Docs", first))) << "the plain layout gets no extra file";
  // This line is what ties the plain folder to the first directory once its registration is gone.
  writeBytes(layout.catalogue("Docs", first), first + "/a=1\r\n");

  // Found again after the first is removed; the first's catalogue stays its
  // own, so a newcomer of the same name goes elsewhere.
  state.RemoveBackUpDir(0);
  // The new state knows just the list file and what lies in the store, so its answers cannot come
  // from names remembered earlier.
  BackupState restarted{StoreLayout(home, PathStyle::Posix)};
  restarted.LoadBackUpDirs();
  EXPECT_EQ(restarted.StoreFolderName(second), "Docs~2");
  // "Docs" is taken by the first's catalogue and "Docs~2" by the second's owner file, so the next
  // free number is 3.
  EXPECT_EQ(restarted.StoreFolderName(third), "Docs~3");
  EXPECT_EQ(restarted.StoreFolderName(first), "Docs") << "re-adding the first finds its own catalogue";

  // The owner file wins over a plain name that became free: after the first
  // is removed and its store folder is gone (or its catalogue is empty), the
  // second still finds its own catalogue.
  fsys::remove_all(layout.storeFolder("Docs"));
  // With its folder gone, nothing claims "Docs" any more. Moving the second there would cut it off
  // from its own catalogue, so the owner file has to be asked first.
  BackupState again{StoreLayout(home, PathStyle::Posix)};
  again.LoadBackUpDirs();
  EXPECT_EQ(again.StoreFolderName(second), "Docs~2");
  EXPECT_EQ(again.StoreFolderName(first), "Docs");

  // A registered directory whose tree is empty still holds its name.
  BackupState other{StoreLayout(t / "prog2", PathStyle::Posix)};
  // This store holds no catalogue and no owner file, so only the list of registered directories
  // can keep the name taken.
  other.CreateStoreRoot();
  other.RegisterBackUpDir(first);
  EXPECT_EQ(other.StoreFolderName(second), "Docs~2");
  // Another drive letter in the Windows form is another drive folder.
  StoreLayout w(t / "win", PathStyle::Windows);
  // The catalogues would lie in Root_E and Root_D of the same "Docs" folder and never meet, so no
  // number is needed. On the same drive they would be one file, hence "Docs~2" in the next case.
  EXPECT_EQ(w.storeFolderName("E:\\B\\Docs", {"D:\\A\\Docs"}), "Docs");
  EXPECT_EQ(w.storeFolderName("D:\\B\\Docs", {"D:\\A\\Docs"}), "Docs~2");
}

// Whether a store folder is free is read from the first catalogue line
// with "=": a long damaged first line and a CR LF split across reads still
// give the right name, and a catalogue with LF line ends only (one long
// line as the store reads it) names nobody.
TEST_F(StoreTest, FirstCatalogueLineDecidesWhetherAFolderIsFree) {
  const std::string a = t / "A/Docs", b = t / "B/Docs";
  const std::string cat = state.Layout().catalogue("Docs", a);
  // A padding of 8191 bytes makes the CR the last byte of the first 8192 and the LF the first byte
  // after them. With 8192 the whole line end falls behind that boundary, and 100000 pushes the
  // deciding line far into the file.
  for (size_t pad : {size_t{10}, size_t{8191}, size_t{8192}, size_t{100000}}) {
    writeBytes(cat, std::string(pad, 'x') + "\r\n" + a + "/f=1\r\n");
    // The padding line has no "=" and names nobody, so the search must go on to the next line
    // instead of calling the folder free.
    EXPECT_EQ(state.StoreFolderName(b), "Docs~2") << pad << ": the folder holds A's catalogue";
    EXPECT_EQ(state.StoreFolderName(a), "Docs") << pad;
  }
  std::string unixLines;
  // With LF line ends the very first line already names a file below the first directory, so the
  // folder counts as taken however long the catalogue is.
  for (int i = 0; i < 200000; ++i) unixLines += a + "/f" + std::to_string(i) + "=1\n";
  writeBytes(cat, unixLines);
  EXPECT_EQ(state.StoreFolderName(b), "Docs~2") << "the one line names a file below A";
}

}  // namespace
