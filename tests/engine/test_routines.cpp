// The shared routines: progress rule, octal reader, ratio, path text in both
// styles, the engine files and temporary files on a real disk, with a file
// system that fails where a test needs it.
#include <gtest/gtest.h>

#include <vector>

#include "engine/context.h"
#include "engine/errors.h"
#include "engine/routines.h"
#include "tests/support/file_systems.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

using namespace zapaslon::engine;
using namespace zapaslon::testsupport;

namespace {

// Feeds done = 1..total (of total) and collects the percentages reported.
std::vector<int> reported(uint8_t step, int64_t total, uint8_t& last, int64_t stride = 1) {
  // Each entry is read from last right after a true call, so the list holds the percentage that
  // ProgressDue stored through the reference, not one worked out here. The value left in last
  // stays visible to the caller.
  std::vector<int> out;
  // Counting starts at stride because a done of 0 reports nothing. A larger stride keeps the
  // number of calls small for big totals: with total / 1000 the loop makes 1000 calls.
  for (int64_t done = stride; done <= total; done += stride)
    if (ProgressDue(false, step, last, done, total)) out.push_back(last);
  return out;
}

}  // namespace

// With a total of 1000, ten neighbouring values of done share a percentage: 100 to 109 all give
// 10. Only the first of them may report, so an exact list proves both the multiples and the
// absence of repeats.
TEST(ProgressDue, ReportsMultiplesOfEachStepOnce) {
  struct Case {
    uint8_t step;
    std::vector<int> expect;
  } cases[] = {
      {5, {5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100}},
      {10, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
      {15, {15, 30, 45, 60, 75, 90}},  // 100 is no multiple of 15
      {20, {20, 40, 60, 80, 100}},
      {25, {25, 50, 75, 100}},
  };
  for (const auto& c : cases) {
    // A fresh last for each step; a 100 left over from the previous case would change what counts
    // as a repeat.
    uint8_t last = 0;
    // 1000 calls so that every percentage is reached several times.
    EXPECT_EQ(reported(c.step, 1000, last), c.expect) << int(c.step);
    // This holds for step 15 too, where 90 was the last report: last follows the percentage
    // reached, whether or not it was reported.
    EXPECT_EQ(last, 100);
  }
}

// The calls share one last and build on each other, so their order matters: 0, 11, 20, 37, then
// 100. Moving or dropping a call changes what the later ones should return.
TEST(ProgressDue, JumpsDuplicatesZerosAndCarriedState) {
  uint8_t last = 0;
  // 9 then 11 with step 10: the skipped multiple is never reported.
  EXPECT_FALSE(ProgressDue(false, 10, last, 9, 100));
  // 11 passes 10 without being a multiple of it, so nothing is reported, yet last still moves to
  // 11.
  EXPECT_FALSE(ProgressDue(false, 10, last, 11, 100));
  EXPECT_EQ(last, 11);
  // The same multiple twice reports once.
  EXPECT_TRUE(ProgressDue(false, 10, last, 20, 100));
  // 205 of 1000 is 20.5 percent, cut down to 20. That equals last, so it is a repeat even though
  // done and total differ from the call before.
  EXPECT_FALSE(ProgressDue(false, 10, last, 205, 1000));
  // Done or Total of 0: nothing, last unchanged.
  EXPECT_FALSE(ProgressDue(true, 10, last, 0, 100));
  EXPECT_FALSE(ProgressDue(true, 10, last, 50, 0));
  EXPECT_EQ(last, 20);
  // Force reports any change, not a repeat.
  EXPECT_TRUE(ProgressDue(true, 10, last, 37, 100));
  // Force drops the multiple-of-step condition, so 37 is reported with step 10, but the comparison
  // with last remains in force.
  EXPECT_EQ(last, 37);
  EXPECT_FALSE(ProgressDue(true, 10, last, 37, 100));
  // An entry ended at 100; the next one done in one block also gives 100:
  // no event, because the last percentage is never reset.
  EXPECT_TRUE(ProgressDue(false, 10, last, 100, 100));
  EXPECT_FALSE(ProgressDue(false, 10, last, 4096, 4096));
}

TEST(ProgressDue, LargeSizesGrowWithoutOverflow) {
  uint8_t last = 0;
  const int64_t total = 700000000;  // several hundred megabytes
  // The stride is 700000 bytes, a tenth of a percent, so each whole percentage is met ten times on
  // the way up.
  auto got = reported(10, total, last, total / 1000);
  EXPECT_EQ(got, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
  // Beyond 32 bits: Done * 100 would overflow a 32-bit product long before.
  last = 0;
  EXPECT_TRUE(ProgressDue(false, 10, last, int64_t(4) << 40, int64_t(5) << 40));
  EXPECT_EQ(last, 80);
  // INT64_MAX / 3 times 100 does not fit in 64 bits either, so a plain product would give a wrong
  // percentage. The expected 33 is no multiple of 10, hence false with last still updated.
  EXPECT_FALSE(ProgressDue(false, 10, last, INT64_MAX / 3, INT64_MAX));
  EXPECT_EQ(last, 33);
}

// Digits 0 to 7 accumulate wherever they stand and other characters are passed over without ending
// the number: "1 2" reads as octal 12, which is 10, and "x7y7" as octal 77, which is 63. "0000644
// " gives 6*64 + 4*8 + 4 = 420.
TEST(OctalToInt, DigitsAnywhereOthersSkipped) {
  struct {
    std::string text;
    int32_t value;
  } cases[] = {{"0000644 ", 420},       {"0001750", 1000},  {"", 0},
               {"8", 0},                {"1 2", 10},        {std::string("07\0\0 ", 5), 7},
               {"x7y7", 63},            {"9", 0},
               {"77777777777", int32_t(0xFFFFFFFFu & 077777777777u)}};  // wraps at 32 bits
  // Eleven sevens are 33 one bits; the low 32 of them, taken as a signed value, make -1.
  for (const auto& c : cases) EXPECT_EQ(OctalToInt(c.text), c.value) << c.text;
}

// Everything up to and including the space is cut, NUL included. The last case guards the bytes of
// UTF-8 text: where char is signed, 0xD0 is negative, and a signed comparison with the space would
// cut it away too.
TEST(Trim, SpacesAndControlCharactersAtTheEnds) {
  struct {
    std::string text, trimmed;
  } cases[] = {{"", ""},          {" \t\r\n", ""},        {"  ZIP  ", "ZIP"},
               {"a b", "a b"},    {"\x01\x1f.zip\x7f", ".zip\x7f"},  // 0x7F is no blank
               {std::string("\0x\0", 3), "x"}, {"\xd0\x90 ", "\xd0\x90"}};
  for (const auto& c : cases) EXPECT_EQ(Trim(c.text), c.trimmed) << "[" << c.text << "]";
}

// The results fit a packed percentage that is cut down first and then taken from 100: 99999 of
// 100000 is 99, so the ratio is 1, and 1 of 1000000 is 0, so it is 100. A size of 0 on either side
// and a packed size above the unpacked one give 0.
TEST(CompressionRatio, PercentSaved) {
  struct {
    int64_t packed, unpacked;
    int ratio;
  } cases[] = {{0, 500, 0},     {100, 100, 0},     {50, 100, 50},  {99999, 100000, 1},
               {1, 1000000, 100}, {200, 100, 0},     {100, 0, 0},    {250000, 1000000, 75},
               {int64_t(1) << 40, int64_t(4) << 40, 75}};
  for (const auto& c : cases)
    EXPECT_EQ(CompressionRatio(c.packed, c.unpacked), c.ratio) << c.packed << "/" << c.unpacked;
}

TEST(PathText, WindowsStyle) {
  const auto W = PathStyle::Windows;
  // An empty path stays empty; a lone separator would turn "no directory" into the root.
  EXPECT_EQ(AddBackslash("", W), "");
  EXPECT_EQ(AddBackslash("C:\\", W), "C:\\");
  EXPECT_EQ(AddBackslash("C:\\Data", W), "C:\\Data\\");
  EXPECT_EQ(AddBackslash("C:", W), "C:\\");
  EXPECT_EQ(SlashToBackslash("C:/a/b\\c", W), "C:\\a\\b\\c");

  // The directory loses its closing backslash except where that would change its meaning: "C:\"
  // and "\" stay roots. A drive colon also ends the directory part, so "C:a.txt" splits into "C:"
  // and "a.txt".
  struct {
    std::string path, dir, name;
  } cases[] = {
      {"C:\\Data\\a.txt", "C:\\Data", "a.txt"}, {"C:\\a.txt", "C:\\", "a.txt"},
      {"C:a.txt", "C:", "a.txt"},               {"\\a.txt", "\\", "a.txt"},
      {"a.txt", "", "a.txt"},                   {"C:\\Data\\", "C:\\Data", ""},
      {"\\\\srv\\x", "\\\\srv", "x"},           {"\\\\x", "\\\\", "x"},
      {"a/b.txt", "", "a/b.txt"},  // "/" is no separator until SlashToBackslash
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirectoryPart(c.path, W), c.dir) << c.path;
    EXPECT_EQ(FileNamePart(c.path, W), c.name) << c.path;
  }
}

// These calls leave out the style argument, so they also pin the default. Here neither the
// backslash nor the colon separates anything, and "C:\Data\a.txt" is one file name with an empty
// directory.
TEST(PathText, PosixStyle) {
  EXPECT_EQ(AddBackslash(""), "");
  EXPECT_EQ(AddBackslash("/"), "/");
  EXPECT_EQ(AddBackslash("/home/u"), "/home/u/");
  EXPECT_EQ(AddBackslash("C:\\"), "C:\\/");  // "\" is a name character here
  EXPECT_EQ(SlashToBackslash("a/b\\c"), "a/b\\c");

  struct {
    std::string path, dir, name;
  } cases[] = {
      {"/home/u/a.txt", "/home/u", "a.txt"}, {"/a.txt", "/", "a.txt"},   {"a.txt", "", "a.txt"},
      {"rel/a.txt", "rel", "a.txt"},         {"/home/u/", "/home/u", ""}, {"C:\\Data\\a.txt", "", "C:\\Data\\a.txt"},
      {"x:y", "", "x:y"},                    {"//a", "//", "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirectoryPart(c.path), c.dir) << c.path;
    EXPECT_EQ(FileNamePart(c.path), c.name) << c.path;
  }
}

TEST(PathExists, DirectoriesFilesAndWildcards) {
  TempDir dir;
  writeBytes(dir / "report.txt", "x");
  // The asterisk is part of this file's real name, so a path holding a wildcard character can also
  // name an existing file literally.
  writeBytes(dir / "star*name", "x");
  std::filesystem::create_directory(dir / "sub");
  EXPECT_TRUE(PathExists(dir.str()));
  EXPECT_TRUE(PathExists(dir / "sub"));
  EXPECT_TRUE(PathExists(dir / "report.txt"));
  EXPECT_TRUE(PathExists(dir / "*.txt"));
  EXPECT_TRUE(PathExists(dir / "rep?rt.*"));
  EXPECT_TRUE(PathExists(dir / "su*"));  // directories count
  EXPECT_TRUE(PathExists(dir / "star*name"));
  EXPECT_FALSE(PathExists(dir / "*.doc"));
  EXPECT_FALSE(PathExists(dir / "missing"));
  EXPECT_FALSE(PathExists(""));
}

TEST(EngineFiles, OpenReadWriteThroughTheContext) {
  TempDir dir;
  EngineContext context;
  writeBytes(dir / "in.bin", "abcdef");
  ASSERT_TRUE(OpenInputFile(context, dir / "in.bin"));
  char buf[8] = {};
  // Eight bytes are asked for and six exist: a read at the end of the file returns the count it
  // got and is no error.
  EXPECT_EQ(context.InFile->read(buf, 8), 6);
  EXPECT_FALSE(OpenInputFile(context, dir / "missing"));
  // A failed open clears InFile instead of leaving the earlier file open, so a caller cannot go on
  // reading the wrong one.
  EXPECT_EQ(context.InFile, nullptr);

  writeBytes(dir / "out.bin", "old content that is longer");
  ASSERT_TRUE(OpenOutputFile(context, dir / "out.bin"));  // truncates
  const uint8_t data[] = {'n', 'e', 'w'};
  EXPECT_TRUE(WriteOutput(context, data, 3));
  EXPECT_TRUE(WriteOutput(context, data, 0));
  // Dropping the file closes it before its content is compared.
  context.OutFile.reset();
  EXPECT_EQ(readBytes(dir / "out.bin"), "new");
  EXPECT_FALSE(OpenOutputFile(context, dir / "no-such-dir/x"));
  EXPECT_THROW(WriteOutput(context, data, 3), EInOutError);  // nothing open
}

// A short count and a failed write take different paths: the first comes back as false, the second
// as EInOutError. Callers have to handle both.
TEST(EngineFiles, ShortWriteIsFalseFailedWriteThrows) {
  TempDir dir;
  EngineContext context;
  HookedFs fs;
  // Declared after fs, so it is destroyed first, while the file system it was given still exists.
  FileSystemScope guard(&fs);
  bool failHard = false;
  fs.onCreate = [&](const std::string& p) {
    return std::make_unique<LimitedFile>(fs.real.create(p), 4, failHard);
  };
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(OpenOutputFile(context, dir / "full.bin"));
  EXPECT_FALSE(WriteOutput(context, data, 8));  // the disk took 4 of 8
  // The hook reads failHard when a file is created, so the flag has to change before the second
  // open.
  failHard = true;
  ASSERT_TRUE(OpenOutputFile(context, dir / "broken.bin"));
  EXPECT_THROW(WriteOutput(context, data, 8), EInOutError);
}

// MakeTempFileName creates the file as well as naming it, which is what keeps two calls in a row
// from returning the same name. The caller owns the file and has to remove it.
TEST(TempFiles, NewEmptyFileWithPrefixInTempDirectory) {
  std::string tempDir = TempDirectory();
  ASSERT_FALSE(tempDir.empty());
  EXPECT_EQ(tempDir.back(), '/');
  std::string a = MakeTempFileName(), b = MakeTempFileName();
  EXPECT_NE(a, b);
  for (const auto& p : {a, b}) {
    EXPECT_EQ(p.rfind(tempDir + "BH", 0), 0u) << p;
    EXPECT_TRUE(std::filesystem::is_regular_file(p));
    EXPECT_EQ(std::filesystem::file_size(p), 0u);
    std::filesystem::remove(p);
  }
}

TEST(TempFiles, FailureRaisesFileOpenErrorWithMessage25134) {
  HookedFs fs;
  FileSystemScope guard(&fs);
  // An empty name is how the file system reports that no file could be made.
  fs.onMakeTempFile = [](const std::string&, const std::string&) { return std::string(); };
  // The handler for E_RAISE stands first on purpose: if EFOpenError were a kind of E_RAISE, this
  // handler would catch it and the test would fail.
  try {
    MakeTempFileName();
    FAIL() << "no exception";
  } catch (const E_RAISE&) {
    FAIL() << "an engine error instead of the file-open exception";
  } catch (const EFOpenError& e) {
    EXPECT_STREQ(e.what(), "Error opening file");
  }
}
