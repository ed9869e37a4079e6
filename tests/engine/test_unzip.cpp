// The extractor on hand-made archives: the order of events, the target
// paths, dates and modes, passwords, the failure codes, and the rules that
// keep a hostile archive inside its target directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "engine/crypt.h"
#include "engine/unzip.h"
#include "platform/fs.h"
#include "tests/engine/test_unzip_guard.h"
#include "tests/engine/test_unzip_support.h"

namespace zapaslon::testing {
namespace {

using engine::TUnZIP;

// A packed DOS stamp: years since 1980, month, day, hour, minute and seconds halved. 44, 5, 6, 7,
// 8 and 5 mean 2024-05-06 07:08:10. Tests compare it with the time of files whose entries carry no
// more exact timestamp.
constexpr uint32_t kStamp = (uint32_t(44) << 25) | (5u << 21) | (6u << 16) | (7u << 11) | (8u << 5) | 5u;

// Shared ground for the extractor tests: a temporary directory holding the archive and its output,
// and a log of the events of a run. The current directory belongs to the whole process, so it is
// saved before each test and put back after it, even if a test fails.
class UnzipTest : public ::testing::Test {
 protected:
  void SetUp() override { cwd_ = platform::fs().currentDirectory(); }
  void TearDown() override { platform::fs().setCurrentDirectory(cwd_); }

  // Writes the archive and prepares u for a run into out().
  void prepare(TUnZIP& u, const std::string& bytes, bool storedDirs = true) {
    // The archive lies beside the output directory, not in it, so listings of out() show extracted
    // files alone. Tests assign their own handlers after this call, which leaves theirs in force
    // during Execute. The log is a member and outlives the extractors that the tests create as
    // locals.
    writeBytes(tmp / "a.zip", bytes);
    log.attach(u);
    u.SetArchiveFile(tmp / "a.zip");
    u.SetExtractDir(out());
    u.SetUseStoredDirs(storedDirs);
  }
  // The closing slash lets tests append an entry's name directly. Nothing is created here.
  std::string out() const { return tmp / "out/"; }

  TempDir tmp;
  RunLog log;
  std::string cwd_;
};

// The header's ten random bytes come from a fixed sequence, so that a wrong
// password is refused by the check byte on every run, not 255 times in 256.
std::string encryptStored(const std::string& plain, const std::string& password) {
  // The result is the encryption header followed by the encrypted bytes, so it is longer than
  // plain. Callers therefore set the entry's CRC and uncompressed size from the plain text
  // themselves.
  engine::CryptKeys keys;
  int next = 0;
  auto header = engine::MakeEncryptionHeader(keys, password, engine::Crc32(plain.data(), int64_t(plain.size())),
                                             [&next] { return next += 37; });
  std::string data(header.begin(), header.end());
  // The keys carry on from the state the header left them in and change with every byte, so the
  // header must come first and the bytes must be encrypted in order.
  for (char c : plain) data += char(engine::EncryptByte(keys, uint8_t(c)));
  return data;
}

// Two entries cover both kinds of attributes: a has a Unix mode, b has DOS attributes. Only b
// meets an existing file, so "exists" appears once, before its "begin". The number after "begin"
// counts the entries, while the one after "end" is 1 for an entry that succeeded.
TEST_F(UnzipTest, EventsFireInOrderAndFilesGetDateAndMode) {
  TUnZIP u;
  TestEntry a{"docs/a.txt", "alpha"};
  // The upper 16 bits hold the Unix mode: a regular file with permissions 0640.
  a.externalAttributes = 0100640u << 16;
  TestEntry b{"b.txt", "beta"};
  // Host 0 is DOS, for which the low byte of the attributes counts.
  b.host = 0;
  b.externalAttributes = 0x21;  // archive + read-only
  prepare(u, buildZip({a, b}));
  writeBytes(out() + "b.txt", "old");
  u.OnFileExists = [this](engine::TZipCommon&, const std::string& fn, bool& accept) {
    log.events.push_back("exists " + fn);
    // The handler gets accept already set to true and leaves it so, which is why "old" is
    // replaced.
    EXPECT_TRUE(accept);
  };
  u.Execute();
  const std::string fa = out() + "docs/a.txt", fb = out() + "b.txt";
  EXPECT_EQ(log.events, (std::vector<std::string>{"activate", "begin " + fa + " 1", "end " + fa + " 1", "exists " + fb,
                                                  "begin " + fb + " 2", "end " + fb + " 1", "deactivate"}));
  EXPECT_EQ(readBytes(fa), "alpha");
  EXPECT_EQ(readBytes(fb), "beta");
  EXPECT_EQ(u.RecordCount(), 2);
  EXPECT_EQ(u.CurrentFile(), fb);
  EXPECT_EQ(platform::fs().currentDirectory(), cwd_) << "the run leaves the current directory alone";
  // The archive's stamp is converted by the same platform routine, so the comparison does not
  // depend on the time zone of the machine.
  EXPECT_EQ(mtimeOf(fa), *platform::fromDosStamp(kStamp));
  EXPECT_EQ(platform::fs().stat(fa)->mode & 0777, 0640u);
  EXPECT_EQ(platform::fs().stat(fb)->mode & 0222, 0u);  // DOS read-only: no write permission
}

TEST_F(UnzipTest, ProgressReachesOnProgressWithTheTargetPath) {
  engine::EngineContext context;  // LastPercent is engine-wide: start from a fresh one
  TUnZIP u(context);
  prepare(u, buildZip({{"big.bin", std::string(200000, 'z')}}));
  std::vector<int> seen;
  u.OnProgress = [&](engine::TZipCommon&, const std::string& fn, uint8_t percent) {
    EXPECT_EQ(fn, out() + "big.bin");
    seen.push_back(percent);
  };
  u.Execute();
  // An assertion rather than an expectation, because back() on an empty vector is undefined.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// With stored directories the drive is dropped and the rest kept, so "C:\data\f.txt" lands in
// data/f.txt; without them only the last name remains. The second entry needs host 0 for its
// backslashes to count as separators.
TEST_F(UnzipTest, UseStoredDirsBothWays) {
  for (bool stored : {false, true}) {
    TUnZIP u;
    TestEntry e{"dir/sub/file.txt", "x"};
    TestEntry d{"C:\\data\\f.txt", "y"};
    d.host = 0;
    prepare(u, buildZip({e, d}), stored);
    u.Execute();
    if (stored) {
      EXPECT_EQ(readBytes(out() + "dir/sub/file.txt"), "x");
      EXPECT_EQ(readBytes(out() + "data/f.txt"), "y");
    } else {
      EXPECT_EQ(readBytes(out() + "file.txt"), "x");
      EXPECT_EQ(readBytes(out() + "f.txt"), "y");
      EXPECT_FALSE(stdfs::exists(out() + "dir"));
    }
    // The second pass must not meet files of the first, or its checks could pass on old output.
    stdfs::remove_all(out());
  }
}

// Three stages of refusal, told apart by their events: an empty archive gives an error and
// "deactivate" without an "activate", while a missing file gives the error alone.
TEST_F(UnzipTest, RefusedRunsReportTheirCodes) {
  {
    TUnZIP u;  // an end record alone: its first byte is never examined
    prepare(u, buildZip({}));
    // 22 bytes is an end record without a comment, which shows that the archive holds nothing
    // else.
    ASSERT_EQ(stdfs::file_size(tmp / "a.zip"), 22u);
    u.Execute();
    EXPECT_EQ(log.events, (std::vector<std::string>{"error 25202 " + (tmp / "a.zip"), "deactivate"}));
  }
  {
    TUnZIP u;
    RunLog l;
    l.attach(u);
    u.SetArchiveFile(tmp / "missing.zip");
    u.Execute();
    EXPECT_EQ(l.events, (std::vector<std::string>{"error 25139 " + (tmp / "missing.zip")}));
    u.SetArchiveFile("");
    u.Execute();
    // Both runs write to the same log, so the code for the empty archive name follows the one for
    // the missing file.
    EXPECT_EQ(l.codes, (std::vector<int32_t>{25139, 25140}));
  }
  {
    TUnZIP u;  // central directory offset pointing at nothing
    RunLog l;
    std::string bytes = buildZip({{"a.txt", "a"}});
    // The directory offset sits 16 bytes into the 22-byte end record, so its low byte is 6 from
    // the end. The value 3 points into the middle of the first local header, where no central
    // record begins.
    bytes[bytes.size() - 6] = 3;
    writeBytes(tmp / "b.zip", bytes);
    l.attach(u);
    u.SetArchiveFile(tmp / "b.zip");
    u.SetExtractDir(out());
    u.Execute();
    EXPECT_EQ(l.codes, std::vector<int32_t>{25137});
  }
}

TEST_F(UnzipTest, DeclinedExistingFileIsLeftAlone) {
  TUnZIP u;
  prepare(u, buildZip({{"a.txt", "new"}}));
  writeBytes(out() + "a.txt", "old");
  u.OnFileExists = [](engine::TZipCommon&, const std::string&, bool& accept) { accept = false; };
  u.Execute();
  EXPECT_EQ(readBytes(out() + "a.txt"), "old");
  // A declined file gets no "begin", just an "end" with 0. As nothing else was in the archive,
  // 26999 follows and names the archive, not the entry.
  EXPECT_EQ(log.events, (std::vector<std::string>{"activate", "end " + out() + "a.txt 0",
                                                  "error 26999 " + (tmp / "a.zip"), "deactivate"}));
}

// The first run creates a.txt without write permission and the second one runs into it. The
// failure ends the whole run: "begin" has no matching "end", b.txt is never started and Completed
// stays false.
TEST_F(UnzipTest, ReadOnlyTargetEndsTheRunNamingIt) {
  GuardFileSystem guard;
  guard.refuseReadOnly = true;
  TestEntry e{"a.txt", "data"};
  e.host = 0;
  e.externalAttributes = 0x01;
  {
    TUnZIP u;
    prepare(u, buildZip({e, {"b.txt", "b"}}));
    u.Execute();
    EXPECT_EQ(platform::fs().stat(out() + "a.txt")->mode & 0222, 0u);
  }
  // Clears the events of the first run; the comparison below covers the second run alone.
  log = RunLog();
  TUnZIP u;
  prepare(u, buildZip({e, {"b.txt", "b"}}));
  u.Execute();
  EXPECT_EQ(log.events, (std::vector<std::string>{"activate", "begin " + out() + "a.txt 1",
                                                  "error 25134 " + out() + "a.txt", "deactivate"}));
  EXPECT_FALSE(u.Completed());
}

// Four runs over the same two locked entries: a handler that corrects itself, a list that holds
// the password, no source at all, and a handler that is always wrong. Each starts with an empty
// log, so the codes belong to one run.
TEST_F(UnzipTest, PasswordsAreTriedInOrder) {
  const std::string p1 = "first file", p2 = "second";
  std::vector<TestEntry> entries{{"a.txt", encryptStored(p1, "pw")}, {"b.txt", encryptStored(p2, "pw")}};
  for (auto& e : entries) e.flags = 1;
  // The CRC and size describe the plain text. For a.txt that is 10 bytes, while the stored data
  // also includes the encryption header.
  entries[0].crc = engine::Crc32(p1.data(), int64_t(p1.size()));
  entries[0].uncompressedSize = int64_t(p1.size());
  entries[1].crc = engine::Crc32(p2.data(), int64_t(p2.size()));
  entries[1].uncompressedSize = int64_t(p2.size());
  const std::string bytes = buildZip(entries);

  {  // the handler answers wrong, then right; the second entry needs no question
    TUnZIP u;
    prepare(u, bytes);
    // Exactly two answers: the list's "nope" fails first, then "wrong" brings 26517 and "pw" fits.
    // A third question would index past the end of this vector.
    std::vector<std::string> answers{"wrong", "pw"};
    int asked = 0;
    u.OnGetPassword = [&](engine::TZipCommon&, const std::string&, std::string& pw, bool& again) {
      // A refused answer is not handed back: each question starts with an empty password and with
      // again set.
      EXPECT_TRUE(pw.empty());
      EXPECT_TRUE(again);
      pw = answers[size_t(asked++)];
    };
    u.SetPasswords({"nope"});
    u.Execute();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(log.codes, std::vector<int32_t>{26517});
    EXPECT_EQ(readBytes(out() + "a.txt"), p1);
    EXPECT_EQ(readBytes(out() + "b.txt"), p2);
    // The password that worked now stands at the front, ahead of "nope", and so opens b.txt
    // without a question. The wrong answer was not kept.
    EXPECT_EQ(u.Passwords(), (std::vector<std::string>{"pw", "nope"}));
  }
  stdfs::remove_all(out());
  {  // from the list, no handler needed
    log = RunLog();
    TUnZIP u;
    prepare(u, bytes);
    u.SetPasswords({"x", "pw"});
    u.Execute();
    EXPECT_TRUE(log.codes.empty());
    EXPECT_EQ(log.passed, 2);
  }
  {  // nothing fits and no handler
    log = RunLog();
    TUnZIP u;
    prepare(u, bytes);
    u.Execute();
    // The code is expected once, although both entries are locked.
    EXPECT_EQ(log.codes, std::vector<int32_t>{25170});
  }
  {  // three wrong answers
    log = RunLog();
    TUnZIP u;
    prepare(u, bytes);
    int asked = 0;
    // This handler never touches again, so the limit of three comes from the extractor itself.
    // Each wrong answer brings 26517, and 26522 closes the series with no further question for
    // b.txt.
    u.OnGetPassword = [&](engine::TZipCommon&, const std::string&, std::string& pw, bool&) {
      ++asked;
      pw = "bad";
    };
    u.Execute();
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(log.codes, (std::vector<int32_t>{26517, 26517, 26517, 26522}));
  }
}


// The names of the files in a directory, sorted.
std::vector<std::string> namesIn(const std::string& dir) {
  // Directory order is unspecified, so the names are sorted before they are compared. The iterator
  // throws if the directory does not exist, so callers must make sure that it does.
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string aesExtra(uint8_t strength, uint16_t actualMethod) {
  // An extra field with ID 0x9901 and 7 bytes of data, low bytes first: version 2, "AE", the
  // strength and the real method. The literal is split because \x00 followed by A and E would read
  // as one longer hex escape, and the length is given because the text contains zero bytes.
  std::string x("\x01\x99\x07\x00\x02\x00" "AE", 8);
  x += char(strength);
  x += char(actualMethod & 0xFF);
  x += char(actualMethod >> 8);
  return x;
}

// An entry the engine cannot decode is refused before anything is written,
// with a message that names the method; a file of its name stays as it was.
TEST_F(UnzipTest, UndecodableMethodsAreRefusedNamingTheMethod) {
  // Entries with method 99 hide the real method in the extra field, so that case expects its own
  // code and a name built from both parts.
  struct Case {
    uint16_t method;
    std::string extra;
    int32_t code;
    std::string name;
  };
  const Case cases[] = {
      {7, "", 25200, "Tokenizing (method 7)"},
      {9, "", 25200, "Deflate64 (method 9)"},
      {12, "", 25200, "BZip2 (method 12)"},
      {14, "", 25200, "LZMA (method 14)"},
      {98, "", 25200, "PPMd (method 98)"},
      {200, "", 25200, "method 200"},
      {99, aesExtra(3, 8), 25205, "AES-256 (method 99), Deflate (method 8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log = RunLog();
    // Each case starts without output, so the file written below is the only one that may be there
    // afterwards.
    stdfs::remove_all(out());
    TUnZIP u;
    TestEntry e{"m.bin", "\x01\x02\x03"};
    e.method = c.method;
    e.centralExtra = e.localExtra = c.extra;
    prepare(u, buildZip({e}));
    writeBytes(out() + "m.bin", "keep me");
    std::string reported;
    // This replaces the log's own error handler, so it has to collect the codes itself. MethodName
    // is read at the first error, the one about the entry, and not again at the 26999 that
    // follows.
    u.OnError = [&](engine::TZipCommon& sender, const std::string&, const std::string&, int32_t code) {
      log.codes.push_back(code);
      if (reported.empty()) reported = sender.MethodName();
    };
    u.Execute();
    EXPECT_EQ(log.codes, (std::vector<int32_t>{c.code, 26999}));
    // 26999 reaches OnError but is not among the shown messages, so one refused entry gives one
    // message.
    EXPECT_EQ(log.shown, std::vector<int32_t>{c.code});
    EXPECT_EQ(reported, c.name);
    EXPECT_EQ(readBytes(out() + "m.bin"), "keep me");
    EXPECT_EQ(namesIn(out()), std::vector<std::string>{"m.bin"});
  }
}

// Whatever fails, an existing file of the entry's name keeps its content
// and no temporary file is left beside it; a new name gets no file at all.
TEST_F(UnzipTest, AFailedEntryNeverReplacesOrLeavesAFile) {
  // Each broken entry is the only one in its archive and is run twice, with and without a file of
  // its name in place. They fail at different points: at the final CRC, inside the decoder, at the
  // size limit, and at the password before any data is decoded.
  TestEntry badCrc{"t.txt", "data"};
  badCrc.crc = 1;
  // One final stored block: BFINAL=1 BTYPE=00, LEN=5, NLEN=0 (should be ~5).
  TestEntry badBlock{"t.txt", std::string("\x01\x05\x00\x00\x00hello", 10)};
  badBlock.method = 8;
  badBlock.crc = engine::Crc32("hello", 5);
  badBlock.uncompressedSize = 5;
  TestEntry tooLong{"t.txt", "0123456789"};
  tooLong.uncompressedSize = 4;
  // A Deflate stream that decodes past the recorded size: one final stored
  // block, LEN=10, NLEN=~10, of which the entry claims 4 bytes.
  TestEntry decodesPastSize{"t.txt", std::string("\x01\x0a\x00\xf5\xff" "0123456789", 15)};
  decodesPastSize.method = 8;
  // The CRC fits the first 4 bytes. A decoder that simply stopped at the recorded size would find
  // a matching checksum, so this case passes only if the surplus itself counts as an error.
  decodesPastSize.crc = engine::Crc32("0123", 4);
  decodesPastSize.uncompressedSize = 4;
  TestEntry locked{"t.txt", encryptStored("secret text", "right")};
  locked.flags = 1;
  locked.crc = engine::Crc32("secret text", 11);
  locked.uncompressedSize = 11;
  {
    // The header's check is short enough for a wrong password to pass by chance. This confirms
    // that "wrong" is refused for this header; otherwise the case would end in a CRC error instead
    // of 25170.
    engine::CryptKeys keys;
    engine::EncryptionHeader header;
    std::copy_n(locked.data.begin(), header.size(), header.begin());
    ASSERT_FALSE(engine::CheckPassword(keys, header, "wrong", 1, 0, uint32_t(locked.crc))) << "the check byte lets the wrong password in";
  }
  struct Case {
    const char* what;
    TestEntry entry;
    std::vector<int32_t> codes;
  };
  const Case cases[] = {
      {"CRC mismatch", badCrc, {25117}},
      {"stored block length mismatch", badBlock, {25117}},
      {"more data than recorded", tooLong, {25117}},
      {"a Deflate stream that decodes past its size", decodesPastSize, {25117}},
      {"wrong password", locked, {25170}},
  };
  for (const auto& c : cases) {
    for (bool existing : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (existing ? ", file there" : ", no file"));
      log = RunLog();
      stdfs::remove_all(out());
      TUnZIP u;
      prepare(u, buildZip({c.entry}));
      // Set for every case but of use to the locked entry alone, the others being unencrypted.
      u.SetPasswords({"wrong"});
      // The run may leave the directory uncreated, and namesIn would then throw instead of
      // returning an empty list.
      stdfs::create_directories(out());
      if (existing) writeBytes(out() + "t.txt", "keep me");
      u.Execute();
      EXPECT_EQ(log.codes, c.codes);
      EXPECT_EQ(log.passed, 0);
      if (existing) {
        EXPECT_EQ(readBytes(out() + "t.txt"), "keep me");
        EXPECT_EQ(namesIn(out()), std::vector<std::string>{"t.txt"});
      } else {
        // An empty directory rules out both a partial t.txt and a leftover temporary file.
        EXPECT_TRUE(namesIn(out()).empty());
      }
    }
  }
}

// ZIP64 sizes and offsets, the Unicode path of Info-ZIP, the UTF-8 flag and
// the extended timestamp.
TEST_F(UnzipTest, Zip64FieldsNamesAndExactTimes) {
  const std::string cyrillic = "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5.txt";  // данные.txt
  // Builds the field with ID 0x7075: a version byte of 1, the CRC-32 of the name in the header,
  // low byte first, and then the UTF-8 name. The CRC ties the field to one header name, so a field
  // left behind after a rename can be recognised.
  auto unicodePath = [](const std::string& headerName, const std::string& utf8) {
    std::string data = "\x01";
    const uint32_t crc = engine::Crc32(headerName.data(), int64_t(headerName.size()));
    for (int i = 0; i < 4; ++i) data += char(crc >> (8 * i));
    data += utf8;
    std::string x("\x75\x70", 2);
    x += char(data.size() & 0xFF);
    x += char(data.size() >> 8);
    return x + data;
  };
  // Builds the field with ID 0x5455: 5 bytes of data, a flag byte saying that the modification
  // time is present, and that time as four bytes, low byte first.
  auto timestamp = [](int64_t t) {
    std::string x("\x55\x54\x05\x00\x01", 5);
    for (int i = 0; i < 4; ++i) x += char(uint32_t(t) >> (8 * i));
    return x;
  };
  // DOS stamps count in steps of two seconds and cannot hold an odd one, so finding this exact
  // time on the file proves that the extra field was used.
  const int64_t oddSecond = 1700000001;
  TestEntry big{"big.bin", std::string(3000, 'z')};
  big.zip64 = true;
  big.centralExtra = timestamp(oddSecond);
  TestEntry marked{cyrillic, "flag"};
  marked.flags = engine::kFlagUtf8;
  marked.zip64 = true;
  TestEntry mapped{"dos-name.txt", "mapped"};
  mapped.centralExtra = unicodePath("dos-name.txt", "\xCE\xB1.txt");  // α.txt
  TestEntry stale{"other.txt", "stale"};
  // The CRC inside belongs to "renamed.txt" and does not match "other.txt", so the field is
  // ignored and the header's own name is used.
  stale.centralExtra = unicodePath("renamed.txt", "ignored.txt");  // made for another name
  TUnZIP u;
  prepare(u, buildZip({big, marked, mapped, stale}));
  u.Execute();
  EXPECT_TRUE(log.codes.empty()) << ::testing::PrintToString(log.events);
  EXPECT_EQ(log.passed, 4);
  EXPECT_TRUE(u.Completed());
  EXPECT_EQ(readBytes(out() + "big.bin"), std::string(3000, 'z'));
  EXPECT_EQ(mtimeOf(out() + "big.bin"), oddSecond);
  EXPECT_EQ(readBytes(out() + cyrillic), "flag");
  EXPECT_EQ(readBytes(out() + "\xCE\xB1.txt"), "mapped");
  EXPECT_EQ(readBytes(out() + "other.txt"), "stale");
  EXPECT_EQ(mtimeOf(out() + "other.txt"), *platform::fromDosStamp(kStamp));

  // A placeholder without its ZIP64 value is a damaged size.
  log = RunLog();
  TestEntry damaged{"d.bin", "data"};
  damaged.zip64 = true;
  std::string bytes = buildZip({damaged});
  // The entry's data does not contain this signature, so the first hit is the central record.
  const size_t central = bytes.find("PK\x01\x02");
  // Bytes 30 and 31 hold the length of the extra field. Setting them to 0 hides the field while
  // the size placeholders in the fixed part stay, so there is nothing to replace them with.
  bytes[central + 30] = 0;  // the central header's extra field length
  bytes[central + 31] = 0;
  TUnZIP v;
  prepare(v, bytes);
  v.Execute();
  EXPECT_EQ(log.codes, std::vector<int32_t>{25208});
}

TEST_F(UnzipTest, CurDateKeepsTheTimeOfWriting) {
  TUnZIP u;
  prepare(u, buildZip({{"a.txt", "a"}}));
  u.SetSetDateTo(engine::CurDate);
  // Taken before the run, with a second of slack below for file times coarser than the clock. The
  // archive's stamp from 2024 would fall far under this bound.
  const int64_t before = std::time(nullptr);
  u.Execute();
  EXPECT_GE(mtimeOf(out() + "a.txt"), before - 1);
  u.SetSetDateTo(engine::OrigDate);
}

TEST_F(UnzipTest, DirectoryAndVolumeEntriesArePassedOver) {
  TUnZIP u;
  TestEntry dir{"d/", ""};
  dir.externalAttributes = (040755u << 16) | 0x10;
  TestEntry vol{"LABEL", ""};
  vol.host = 0;
  vol.externalAttributes = 0x08;
  prepare(u, buildZip({dir, vol, {"d/f.txt", "f"}}));
  u.Execute();
  EXPECT_EQ(u.RecordCount(), 1);
  EXPECT_EQ(readBytes(out() + "d/f.txt"), "f");
  EXPECT_FALSE(stdfs::exists(out() + "LABEL"));
}

// An entry without a name stops the walk, so b.txt is not extracted although its own record is
// intact; a.txt, handled earlier, stays.
TEST_F(UnzipTest, EmptyNameEndsTheWalk) {
  TUnZIP u;
  prepare(u, buildZip({{"a.txt", "a"}, {"", "x"}, {"b.txt", "b"}}));
  u.Execute();
  EXPECT_TRUE(stdfs::exists(out() + "a.txt"));
  EXPECT_FALSE(stdfs::exists(out() + "b.txt"));
}

// The pattern is compared with the last part of the name, so "*.txt" finds x/a.txt, which still
// lands in its stored directory. Entries that do not match are left out of RecordCount.
TEST_F(UnzipTest, FileSpecSelectsByFileName) {
  TUnZIP u;
  prepare(u, buildZip({{"x/a.txt", "a"}, {"x/b.doc", "b"}, {"README", "r"}}));
  u.SetFileSpec("*.txt");
  u.Execute();
  EXPECT_TRUE(stdfs::exists(out() + "x/a.txt"));
  EXPECT_FALSE(stdfs::exists(out() + "x/b.doc"));
  EXPECT_FALSE(stdfs::exists(out() + "README"));
  EXPECT_EQ(u.RecordCount(), 1);
}

// Whatever a name says, the file lands below the target directory.
TEST_F(UnzipTest, HostileNamesStayBelowTheTarget) {
  // Parts that climb or stand still are removed, not resolved: "sub/../../../evil7.txt" becomes
  // "sub/evil7.txt", not a path above sub. Leading slashes and drives go too. Whether a backslash
  // separates depends on the host, so the same kind of name is split for host 0 and kept whole for
  // host 3.
  struct Case {
    std::string name;
    uint8_t host;
    std::string stored;   // path below the target with UseStoredDirs
    std::string flat;     // path below the target without
  };
  const std::vector<Case> cases{
      {"../../evil1.txt", 3, "evil1.txt", "evil1.txt"},
      {"/abs/evil2.txt", 3, "abs/evil2.txt", "evil2.txt"},
      {"C:\\win\\evil3.txt", 0, "win/evil3.txt", "evil3.txt"},
      {"a\\..\\..\\evil4.txt", 0, "a/evil4.txt", "evil4.txt"},
      {"a\\..\\evil5.txt", 3, "a\\..\\evil5.txt", "a\\..\\evil5.txt"},  // one name on a Unix host
      {"./x/./evil6.txt", 3, "x/evil6.txt", "evil6.txt"},
      {"sub/../../../evil7.txt", 11, "sub/evil7.txt", "evil7.txt"},
      {"C:/evil8.txt", 14, "evil8.txt", "evil8.txt"},
  };
  for (bool stored : {true, false}) {
    std::vector<TestEntry> entries;
    for (const auto& c : cases) {
      // Each entry contains its own name, so the content of a file shows which entry produced it.
      TestEntry e{c.name, c.name};
      e.host = c.host;
      e.externalAttributes = c.host == 3 ? 0100644u << 16 : 0x20;
      entries.push_back(e);
    }
    // Nothing is left of these two names once the ".." parts are gone, so each is refused with
    // 25140; the first refusal does not end the run.
    entries.push_back({"..", "x"});
    entries.push_back({"../..", "x"});
    log = RunLog();
    GuardFileSystem guard;
    TUnZIP u;
    prepare(u, buildZip(entries), stored);
    u.Execute();
    // An empty string means that the guard saw no change outside the output directory. This also
    // catches files written to places that the checks below do not look at.
    EXPECT_EQ(guard.firstOutside(out()), "");
    for (const auto& c : cases) EXPECT_EQ(readBytes(out() + (stored ? c.stored : c.flat)), c.name) << c.name;
    EXPECT_EQ(log.codes, (std::vector<int32_t>{25140, 25140}));
    EXPECT_FALSE(stdfs::exists(tmp / "evil1.txt"));
    stdfs::remove_all(out());
  }
}

// Three ways to reach a file outside through links: an entry that is itself a link, an entry whose
// name is already a link in the output directory, and an entry whose path leads through a linked
// directory. The victim's unchanged content is the proof for the last two.
TEST_F(UnzipTest, LinksAreNeverMadeNorFollowed) {
  TempDir elsewhere;
  writeBytes(elsewhere / "victim.txt", "keep");
  stdfs::create_directories(out());
  stdfs::create_symlink(elsewhere / "victim.txt", out() + "existing.txt");
  stdfs::create_directory_symlink(elsewhere.path(), out() + "linkdir");

  TUnZIP u;
  TestEntry link{"link.txt", elsewhere / "victim.txt"};
  // 0120000 is the Unix file type for a symbolic link, and the entry's data is the path it would
  // point to. It is extracted as a plain file holding that path as text.
  link.externalAttributes = 0120777u << 16;
  TestEntry over{"existing.txt", "replaced"};
  TestEntry through{"linkdir/victim.txt", "through"};
  prepare(u, buildZip({link, over, through}));
  u.Execute();
  EXPECT_FALSE(stdfs::is_symlink(out() + "link.txt"));
  EXPECT_EQ(readBytes(out() + "link.txt"), elsewhere / "victim.txt");
  // The link itself was replaced by a regular file; writing through it would have changed the
  // victim.
  EXPECT_FALSE(stdfs::is_symlink(out() + "existing.txt"));
  EXPECT_EQ(readBytes(out() + "existing.txt"), "replaced");
  EXPECT_EQ(readBytes(elsewhere / "victim.txt"), "keep");
  // Only the path through linkdir is refused; the other two entries succeed without a code.
  EXPECT_EQ(log.codes, std::vector<int32_t>{25140});
}

TEST_F(UnzipTest, ImpossibleOrOverlappingEntriesAreInvalidData) {
  {  // compressed size past the end of the archive
    TUnZIP u;
    std::string bytes = buildZip({{"a.txt", "abc"}});
    // Counts back from the end: the 22-byte end record, then 46 fixed bytes and the 5 letters of
    // the name. This holds as long as the record carries no extra field or comment.
    const size_t central = bytes.size() - 22 - 46 - 5;
    // Byte 20 is the compressed size. The value stays below 0xFFFFFFFF, which would be read as a
    // ZIP64 placeholder instead of a size.
    engine::PutU32(reinterpret_cast<uint8_t*>(&bytes[central + 20]), 0xFFFFFFF0u);
    prepare(u, bytes);
    u.Execute();
    EXPECT_EQ(log.codes, std::vector<int32_t>{25145});
    EXPECT_FALSE(stdfs::exists(out() + "a.txt"));
  }
  {  // two central records sharing one local entry
    log = RunLog();
    TUnZIP u;
    std::string bytes = buildZip({{"a.txt", "abc"}, {"b.txt", "abc"}});
    const size_t second = bytes.size() - 22 - 46 - 5;
    // Byte 42 is the offset of the local header; 0 makes b.txt share the one of a.txt. Both have
    // the same content, so size and CRC agree and the shared data is what gets the second entry
    // refused.
    engine::PutU32(reinterpret_cast<uint8_t*>(&bytes[second + 42]), 0);
    prepare(u, bytes);
    u.Execute();
    EXPECT_EQ(readBytes(out() + "a.txt"), "abc");
    EXPECT_FALSE(stdfs::exists(out() + "b.txt"));
    EXPECT_EQ(log.codes, std::vector<int32_t>{25145});
  }
}

// Testing still decodes and checks every entry: the good one passes and the bad one gives 25117,
// but neither may touch the disk, not even to create the output directory.
TEST_F(UnzipTest, TestOnlyWritesNothing) {
  GuardFileSystem guard;
  TUnZIP u;
  TestEntry bad{"bad.txt", "data"};
  bad.crc = 1;
  prepare(u, buildZip({{"d/good.txt", "good"}, bad}));
  // Emptied after prepare, so that only changes made during Execute can show up.
  guard.changed.clear();
  u.SetTestOnly(true);
  u.Execute();
  EXPECT_TRUE(guard.changed.empty());
  EXPECT_EQ(log.passed, 1);
  EXPECT_EQ(log.codes, std::vector<int32_t>{25117});
  EXPECT_FALSE(stdfs::exists(out()));
}

}  // namespace
}  // namespace zapaslon::testing
