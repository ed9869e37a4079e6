// The writer's add runs: archives for a corpus checked by the peer tools
// (Info-ZIP unzip, 7-Zip, Python's zipfile, bsdtar) and extracted byte for
// byte by each; the header fields on the bytes; kept entries; the failure
// table; Cancel; finding files (wildcards, literal names, recursion,
// special files); sizes beyond the fields; and a writer killed while it
// rewrites an archive.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/messages.h"
#include "engine/unzip.h"
#include "engine/zip.h"
#include "test_zip_util.h"

using namespace zapaslon;
using namespace zapaslon::testing_zip;
using engine::TZip;

namespace {

bool havePeers() {
  return run("command -v unzip && command -v 7zz && command -v bsdtar && command -v python3") == 0;
}

// Every peer tests the archive and extracts each file byte for byte.
void checkWithPeers(const std::string& archive, const std::map<std::string, std::string>& files,
                    const TempDir& dir) {
  std::string out;
  EXPECT_EQ(run("unzip -t " + q(archive), &out), 0) << out;
  EXPECT_EQ(run("7zz t " + q(archive), &out), 0) << out;
  EXPECT_EQ(run("python3 -c " +
                    q("import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); r=z.testzip(); sys.exit(0 if r is None "
                      "else 1)") +
                    " " + q(archive),
                &out),
            0)
      << out;
  EXPECT_EQ(run("bsdtar -tf " + q(archive), &out), 0) << out;
  for (const auto& [name, content] : files) {
    const std::string got = dir / "got";
    EXPECT_EQ(run("unzip -p " + q(archive) + " " + q(name) + " > " + q(got)), 0);
    EXPECT_TRUE(readBytes(got) == content) << "unzip: " << name;
    EXPECT_EQ(run("7zz e -so " + q(archive) + " " + q(name) + " > " + q(got)), 0);
    EXPECT_TRUE(readBytes(got) == content) << "7zz: " << name;
    EXPECT_EQ(run("python3 -c " +
                  q("import sys; import zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))") +
                  " " + q(archive) + " " + q(name) + " > " + q(got)),
              0);
    EXPECT_TRUE(readBytes(got) == content) << "python: " << name;
    EXPECT_EQ(run("bsdtar -xOf " + q(archive) + " " + q(name) + " > " + q(got)), 0);
    EXPECT_TRUE(readBytes(got) == content) << "bsdtar: " << name;
  }
}

// Bytes in which no 3-byte string occurs twice, so that the compressor
// finds no match at all.
std::string noRepeatedTriples(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<bool> seen(1u << 24);
  std::string out;
  while (out.size() < n) {
    const uint8_t c = uint8_t(gen());
    if (out.size() >= 2) {
      const uint32_t triple = (uint8_t(out[out.size() - 2]) << 16) | (uint8_t(out.back()) << 8) | c;
      if (seen[triple]) continue;
      seen[triple] = true;
    }
    out += char(c);
  }
  return out;
}

std::map<std::string, std::string> corpus() {
  std::string runs;
  for (int i = 0; i < 40; ++i) runs += std::string(1000 + 37 * i, char('a' + i % 26));
  return {
      {"empty.bin", ""},
      {"one.bin", "x"},
      {"b150.txt", englishText(150, 1)},
      {"b151.txt", englishText(151, 2)},
      {"text4k.txt", englishText(4 * 1024 + 17, 3)},
      {"text3m.txt", englishText(3 * 1024 * 1024 + 5, 4)},
      {"random1m.bin", randomBytes(1024 * 1024, 5)},
      {"unique32767.bin", noRepeatedTriples(32767, 14)},
      {"unique32768.bin", noRepeatedTriples(32768, 15)},
      {"runs.bin", runs},
      {"slide.txt", englishText(65274 + 4000, 6) + randomBytes(3000, 8) + englishText(70000, 9)},
  };
}

class ZipCorpus : public ::testing::TestWithParam<engine::TCompressMethod> {};

TEST_P(ZipCorpus, PeersTestAndExtractEveryFile) {
  if (!havePeers()) GTEST_SKIP() << "peer tools missing";
  TempDir dir;
  auto files = corpus();
  std::vector<std::string> items;
  for (const auto& [name, content] : files) {
    writeBytes(dir / name, content);
    items.push_back(dir / name);
  }
  Writer w;
  w.zip.SetCompressMethod(GetParam());
  ASSERT_TRUE(w.add(dir / "out.zip", items));
  EXPECT_TRUE(w.errors.empty());
  auto parsed = parseArchive(readBytes(dir / "out.zip"));
  ASSERT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.entries.size(), files.size());
  for (const auto& e : parsed.entries) {
    if (GetParam() == engine::mtStore || e.unpacked == 0) {
      EXPECT_EQ(e.method, 0) << e.name;
      EXPECT_EQ(e.data, files[e.name]) << e.name;
    } else if (e.unpacked > 32767) {
      // Large inputs stay method 8, incompressible ones as stored blocks.
      EXPECT_EQ(e.method, 8) << e.name;
    }
    if (GetParam() == engine::mtDeflate && e.name == "unique32767.bin") {
      // Without a match, 32767 literals are one block: the entry is its
      // input unchanged, method 0.
      EXPECT_EQ(e.method, 0);
      EXPECT_EQ(e.data, files[e.name]);
    }
    if (GetParam() == engine::mtDeflate && e.name == "unique32768.bin") {
      // One literal more ends a full block first: a stored block (type 00,
      // not final, LEN 32767 and its complement) of the first 32767 bytes.
      EXPECT_EQ(e.method, 8);
      EXPECT_EQ(e.data.substr(0, 5), std::string("\x00\xFF\x7F\x00\x80", 5));
      EXPECT_EQ(e.data.substr(5, 32767), files[e.name].substr(0, 32767));
    }
  }
  checkWithPeers(dir / "out.zip", files, dir);
}

INSTANTIATE_TEST_SUITE_P(Methods, ZipCorpus, ::testing::Values(engine::mtStore, engine::mtDeflate),
                         [](const auto& p) { return p.param == engine::mtStore ? "Store" : "Deflate"; });

// Header fields on the bytes: local headers say version 0 and flag 0,
// central headers version made by 2 on a Unix host with the file's mode,
// version needed 2, the same method, CRC and sizes; both carry the extended
// timestamp with the file's modification second; names are bare unless
// StoreDirs.
TEST(ZipFormat, HeaderFieldsAndNames) {
  TempDir dir;
  ::mkdir((dir / "sub").c_str(), 0755);
  writeBytes(dir / "sub/a.txt", englishText(5000));
  writeBytes(dir / "sub/e.txt", "");
  ::chmod((dir / "sub/a.txt").c_str(), 0640);
  ::chmod((dir / "sub/e.txt").c_str(), 0604);
  struct stat st;
  ::stat((dir / "sub/a.txt").c_str(), &st);

  for (bool storeDirs : {false, true}) {
    Writer w;
    w.zip.SetStoreDirs(storeDirs);
    const std::string archive = dir / (storeDirs ? "dirs.zip" : "bare.zip");
    ASSERT_TRUE(w.add(archive, {dir / "sub/a.txt", dir / "sub/e.txt"}));
    auto bytes = readBytes(archive);
    auto parsed = parseArchive(bytes);
    ASSERT_TRUE(parsed.ok);
    ASSERT_EQ(parsed.entries.size(), 2u);
    const std::string prefix = storeDirs ? (dir / "sub/").substr(1) : "";
    EXPECT_EQ(parsed.entries[0].name, prefix + "a.txt");
    EXPECT_EQ(parsed.entries[1].name, prefix + "e.txt");
    uint32_t modes[] = {0100640, 0100604};
    for (size_t i = 0; i < 2; ++i) {
      const auto& e = parsed.entries[i];
      EXPECT_EQ(e.localVersion, 0);
      EXPECT_EQ(e.localFlags, 0);
      EXPECT_EQ(e.madeBy, 0x0302);
      EXPECT_EQ(e.centralVersion, 2);
      EXPECT_EQ(e.centralFlags, 0);
      EXPECT_EQ(e.centralMethod, e.method);
      EXPECT_EQ(e.centralCrc, e.crc);
      EXPECT_EQ(e.centralPacked, e.packed);
      EXPECT_EQ(e.centralUnpacked, e.unpacked);
      EXPECT_EQ(e.externalAttr, modes[i] << 16);
      EXPECT_EQ(e.dosTime, platform::toDosStamp(st.st_mtime));
      std::string ut("\x55\x54\x05\x00\x01", 5);
      for (int k = 0; k < 4; ++k) ut += char(uint32_t(st.st_mtime) >> (8 * k));
      EXPECT_EQ(e.localExtra, ut);
      EXPECT_EQ(e.centralExtra, ut);
    }
    // The empty file: method 0, CRC 0, sizes 0, no data.
    EXPECT_EQ(parsed.entries[1].method, 0);
    EXPECT_EQ(parsed.entries[1].crc, 0u);
    EXPECT_EQ(parsed.entries[1].packed, 0u);
    EXPECT_EQ(parsed.entries[1].unpacked, 0u);
    EXPECT_EQ(parsed.entries[0].unpacked, 5000u);
    // Central directory right after the entries, end record right after it.
    EXPECT_EQ(parsed.centralOffset, (30 + 9) * 2 + parsed.entries[0].name.size() + parsed.entries[1].name.size() +
                                        parsed.entries[0].packed);
    EXPECT_EQ(bytes.size(), parsed.centralOffset + parsed.centralSize + 22);
  }
}

TEST(ZipFormat, StripDriveAndDefaultExt) {
  using engine::PathStyle;
  struct Case {
    const char* in;
    PathStyle style;
    const char* out;
  } cases[] = {
      {"/home/u/a.txt", PathStyle::Posix, "home/u/a.txt"},
      {"rel/a:b.txt", PathStyle::Posix, "rel/a:b.txt"},
      {"", PathStyle::Posix, ""},
      {"C:\\Data\\Sub\\a.txt", PathStyle::Windows, "Data\\Sub\\a.txt"},
      {"\\\\server\\share\\x.txt", PathStyle::Windows, "\\server\\share\\x.txt"},
      {"C:a.txt", PathStyle::Windows, "a.txt"},
      {"Data\\a.txt", PathStyle::Windows, "Data\\a.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(TZip::StripDrive(c.in, c.style), c.out) << c.in;

  Writer w;
  EXPECT_EQ(w.zip.DefaultExt(), "ZIP");
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"", "ZIP"}, {".abcd", "abc"}, {"tar.gz", "gz"}, {"a.b.c", "b.c"}, {"  7z ", "7z"}, {"zbak", "zbak"}, {"x.", "ZIP"}}) {
    w.zip.SetDefaultExt(in);
    EXPECT_EQ(w.zip.DefaultExt(), out) << in;
  }
  // Accepted methods: store and deflate; the rest leave the value alone.
  EXPECT_EQ(w.zip.CompressMethod(), engine::mtDeflate);
  w.zip.SetCompressMethod(engine::mtFastest);
  EXPECT_EQ(w.zip.CompressMethod(), engine::mtDeflate);
  w.zip.SetCompressMethod(engine::mtStore);
  EXPECT_EQ(w.zip.CompressMethod(), engine::mtStore);
  w.zip.SetCompressMethod(engine::mtFuse);
  EXPECT_EQ(w.zip.CompressMethod(), engine::mtStore);
}

// An entry already in the archive stays as it is and its file is not even
// opened; a new name is added after the kept entries.
TEST(ZipAdd, ExistingEntryIsKeptAndFileNotRead) {
  TempDir dir;
  writeBytes(dir / "Report.txt", englishText(3000, 1));
  Writer w;
  ASSERT_TRUE(w.add(dir / "a.zbak", {dir / "Report.txt"}));
  const std::string first = readBytes(dir / "a.zbak");

  writeBytes(dir / "Report.txt", englishText(4000, 2));
  writeBytes(dir / "other.txt", "other content");
  HookedFs hooked;
  FsGuard guard(&hooked);
  Writer w2;
  std::vector<std::string> begun;
  w2.zip.OnBegin = [&](engine::TZipCommon&, const std::string& FN, int64_t, bool&) { begun.push_back(FN); };
  ASSERT_TRUE(w2.add(dir / "a.zbak", {dir / "Report.txt", dir / "other.txt"}));
  for (const auto& p : hooked.opened) {
    EXPECT_NE(p, dir / "Report.txt");
  }
  EXPECT_EQ(begun, std::vector<std::string>{"other.txt"});
  EXPECT_EQ(w2.context.EntryCount, 2);
  auto parsed = parseArchive(readBytes(dir / "a.zbak"));
  ASSERT_TRUE(parsed.ok);
  ASSERT_EQ(parsed.entries.size(), 2u);
  EXPECT_EQ(parsed.entries[0].name, "Report.txt");
  EXPECT_EQ(readBytes(dir / "a.zbak").substr(0, parsed.entries[1].localOffset),
            first.substr(0, parsed.entries[1].localOffset));
  EXPECT_EQ(parsed.entries[1].name, "other.txt");
  // On a case-sensitive file system another case is another file.
  writeBytes(dir / "REPORT.TXT", "upper");
  Writer w3;
  ASSERT_TRUE(w3.add(dir / "a.zbak", {dir / "REPORT.TXT"}));
  EXPECT_EQ(parseArchive(readBytes(dir / "a.zbak")).entries.size(), 3u);
}

// A plain copy under the archive's name (no end record) gives way to a new
// archive holding the one entry.
TEST(ZipAdd, PlainCopyIsReplacedByArchive) {
  TempDir dir;
  writeBytes(dir / "f.txt", englishText(1000));
  writeBytes(dir / "f.txt.zbak", englishText(150));
  Writer w;
  ASSERT_TRUE(w.add(dir / "f.txt.zbak", {dir / "f.txt"}));
  auto parsed = parseArchive(readBytes(dir / "f.txt.zbak"));
  ASSERT_TRUE(parsed.ok);
  ASSERT_EQ(parsed.entries.size(), 1u);
  EXPECT_EQ(parsed.entries[0].name, "f.txt");
  if (havePeers()) {
    EXPECT_EQ(run("unzip -t " + q(dir / "f.txt.zbak")), 0);
  }
  // When the source cannot be opened, the plain copy (the only copy of the
  // file's last state) stays; it is not replaced by an archive of nothing.
  writeBytes(dir / "g.txt", englishText(1000));
  writeBytes(dir / "g.txt.zbak", englishText(150, 7));
  HookedFs hooked;
  hooked.onOpenRead = [&](const std::string& p) -> std::unique_ptr<platform::File> {
    if (p == dir / "g.txt") return nullptr;
    return hooked.real.openRead(p);
  };
  FsGuard guard(&hooked);
  Writer w2;
  EXPECT_FALSE(w2.add(dir / "g.txt.zbak", {dir / "g.txt"}));
  EXPECT_EQ(w2.codes(), std::vector<int32_t>{engine::kErrorOpening});
  EXPECT_EQ(readBytes(dir / "g.txt.zbak"), englishText(150, 7));
}

// The failure table: each refusal leaves the archive exactly as it was.
TEST(ZipAdd, FailuresLeaveArchiveUntouched) {
  TempDir dir;
  writeBytes(dir / "a.txt", englishText(2000));
  ::mkdir((dir / "adir").c_str(), 0755);
  ::mkfifo((dir / "fifo").c_str(), 0644);
  ::symlink((dir / "adir").c_str(), (dir / "dirlink").c_str());
  Writer seed;
  ASSERT_TRUE(seed.add(dir / "arc.zip", {dir / "a.txt"}));
  const std::string before = readBytes(dir / "arc.zip");
  writeBytes(dir / "b.txt", "new file");

  // Read-only archive: 25114, FN the archive.
  ::chmod((dir / "arc.zip").c_str(), 0444);
  {
    Writer w;
    EXPECT_FALSE(w.add(dir / "arc.zip", {dir / "b.txt"}));
    EXPECT_EQ(w.codes(), std::vector<int32_t>{engine::kErrorWriting});
    EXPECT_EQ(w.errors[0].second, dir / "arc.zip");
  }
  ::chmod((dir / "arc.zip").c_str(), 0644);
  EXPECT_EQ(readBytes(dir / "arc.zip"), before);

  // Nothing the search finds: 26999 for missing files, a FIFO, a
  // directory and a link to a directory; the FIFO is never opened.
  for (const char* item : {"missing.txt", "fifo", "adir", "dirlink", "nomatch*.q"}) {
    HookedFs hooked;
    FsGuard guard(&hooked);
    Writer w;
    EXPECT_FALSE(w.add(dir / "arc.zip", {dir / item})) << item;
    EXPECT_EQ(w.codes(), std::vector<int32_t>{engine::kNothingToDo}) << item;
    for (const auto& p : hooked.opened) {
      EXPECT_NE(p, dir / "fifo");
    }
    EXPECT_EQ(readBytes(dir / "arc.zip"), before) << item;
  }
  {
    // A new archive is not created either.
    Writer w;
    EXPECT_FALSE(w.add(dir / "new.zip", {dir / "missing.txt"}));
    EXPECT_FALSE(exists(dir / "new.zip"));
  }

  // The image cannot be made: 25197.
  {
    HookedFs hooked;
    hooked.onCreateTemporary = [](const std::string&, const std::string&, uint32_t,
                                  std::string&) -> std::unique_ptr<platform::File> { return nullptr; };
    FsGuard guard(&hooked);
    Writer w;
    EXPECT_FALSE(w.add(dir / "arc.zip", {dir / "b.txt"}));
    EXPECT_EQ(w.codes(), std::vector<int32_t>{engine::kStreamError});
  }
  EXPECT_EQ(readBytes(dir / "arc.zip"), before);

  // The existing archive cannot be read (an I/O error, not a file of
  // another kind): 25197, and its entries are not lost.
  {
    HookedFs hooked;
    hooked.onOpenRead = [&](const std::string& p) -> std::unique_ptr<platform::File> {
      auto f = hooked.real.openRead(p);
      if (f && p == dir / "arc.zip") return std::make_unique<UnreadableFile>(std::move(f));
      return f;
    };
    FsGuard guard(&hooked);
    Writer w;
    EXPECT_FALSE(w.add(dir / "arc.zip", {dir / "b.txt"}));
    EXPECT_EQ(w.codes(), std::vector<int32_t>{engine::kStreamError});
  }
  EXPECT_EQ(readBytes(dir / "arc.zip"), before);

  // The final rename fails (a full disk, a lock): false, nothing reported,
  // the archive and its directory as they were.
  {
    HookedFs hooked;
    hooked.onRename = [](const std::string&, const std::string&) { return false; };
    FsGuard guard(&hooked);
    Writer w;
    EXPECT_FALSE(w.add(dir / "arc.zip", {dir / "b.txt"}));
    EXPECT_TRUE(w.errors.empty());
  }
  EXPECT_EQ(readBytes(dir / "arc.zip"), before);

  // Blank archive name or empty FileSpec: false, nothing reported.
  {
    Writer w;
    EXPECT_FALSE(w.add("  ", {dir / "b.txt"}));
    EXPECT_FALSE(w.add(dir / "arc.zip", {}));
    EXPECT_TRUE(w.errors.empty());
  }

  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.str())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.txt", "adir", "arc.zip", "b.txt", "dirlink", "fifo"}));
}

// A file that cannot be opened is reported (25134, its full path) and passed
// over; the other files still go in, and the run says it was not complete.
TEST(ZipAdd, UnopenableFileIsReportedAndPassedOver) {
  TempDir dir;
  writeBytes(dir / "a.txt", "aaaa");
  writeBytes(dir / "locked.txt", "locked");
  HookedFs hooked;
  hooked.onOpenRead = [&](const std::string& p) -> std::unique_ptr<platform::File> {
    if (p == dir / "locked.txt") return nullptr;
    return hooked.real.openRead(p);
  };
  FsGuard guard(&hooked);
  Writer w;
  std::vector<std::pair<std::string, bool>> ended;
  w.zip.OnEnd = [&](engine::TZipCommon&, const std::string& FN, bool pass) { ended.emplace_back(FN, pass); };
  EXPECT_FALSE(w.add(dir / "arc.zip", {dir / "locked.txt", dir / "a.txt"}));
  ASSERT_EQ(w.errors.size(), 1u);
  EXPECT_EQ(w.errors[0], std::make_pair(engine::kErrorOpening, dir / "locked.txt"));
  EXPECT_EQ(ended, (std::vector<std::pair<std::string, bool>>{{"locked.txt", false}, {"a.txt", true}}));
  EXPECT_EQ(w.context.EntryCount, 2);
  auto parsed = parseArchive(readBytes(dir / "arc.zip"));
  ASSERT_TRUE(parsed.ok);
  ASSERT_EQ(parsed.entries.size(), 1u);
  EXPECT_EQ(parsed.entries[0].name, "a.txt");
}

// A source of 4 GiB or more gets ZIP64 sizes in its local header (decided
// before the data, from the size the file has when it is opened). Here the
// file says 5 GiB and holds less: the entry is what was read, and the peers
// accept the ZIP64 local header.
TEST(ZipAdd, SourceOfFiveGibibytesGetsZip64LocalSizes) {
  TempDir dir;
  const std::string content = englishText(4000);
  writeBytes(dir / "huge.bin", content);
  HookedFs hooked;
  hooked.onOpenRead = [&](const std::string& p) -> std::unique_ptr<platform::File> {
    auto f = hooked.real.openRead(p);
    if (f && p == dir / "huge.bin") return std::make_unique<SizedFile>(std::move(f), 5ll << 30);
    return f;
  };
  {
    FsGuard guard(&hooked);
    Writer w;
    EXPECT_TRUE(w.add(dir / "arc.zip", {dir / "huge.bin"}));
    EXPECT_TRUE(w.errors.empty());
  }
  auto parsed = parseArchive(readBytes(dir / "arc.zip"));
  ASSERT_TRUE(parsed.ok);
  ASSERT_EQ(parsed.entries.size(), 1u);
  const auto& e = parsed.entries[0];
  EXPECT_EQ(e.packed, 0xFFFFFFFFu);
  EXPECT_EQ(e.unpacked, 0xFFFFFFFFu);
  EXPECT_EQ(e.localVersion, 45);
  ASSERT_GE(e.localExtra.size(), 20u);
  EXPECT_EQ(e.localExtra.substr(0, 4), std::string("\x01\x00\x10\x00", 4));
  EXPECT_EQ(le32(e.localExtra, 4), content.size());  // the uncompressed size
  // The central header needs no ZIP64: its values fit.
  EXPECT_EQ(e.centralUnpacked, content.size());
  if (havePeers()) checkWithPeers(dir / "arc.zip", {{"huge.bin", content}}, dir);
}

// An archive whose directory claims more data for its entries than the
// file holds is refused (25208) before anything is copied, and left as it
// was; an entry whose local header disagrees with the directory is a
// stream error.
TEST(ZipAdd, ArchiveWithImpossibleSizesIsRefused) {
  TempDir dir;
  writeBytes(dir / "a.txt", "aaaa");
  writeBytes(dir / "b.txt", "bbbb");
  writeBytes(dir / "c.txt", "cccc");
  Writer seed;
  ASSERT_TRUE(seed.add(dir / "arc.zip", {dir / "a.txt", dir / "b.txt"}));
  std::string bytes = readBytes(dir / "arc.zip");
  auto parsed = parseArchive(bytes);
  ASSERT_TRUE(parsed.ok);
  // The first central header claims 3.75 GiB of data for its entry.
  bytes.replace(parsed.centralOffset + 20, 4, std::string("\x00\x00\x00\xF0", 4));
  writeBytes(dir / "arc.zip", bytes);
  Writer w;
  EXPECT_FALSE(w.add(dir / "arc.zip", {dir / "c.txt"}));
  EXPECT_EQ(w.errors, (std::vector<std::pair<int32_t, std::string>>{{engine::kDamagedSize, dir / "arc.zip"}}));
  EXPECT_EQ(readBytes(dir / "arc.zip"), bytes);
  // One such entry fits the file but not its local header: a stream error.
  bytes.replace(parsed.centralOffset + 20, 4, std::string("\x05\x00\x00\x00", 4));
  writeBytes(dir / "arc.zip", bytes);
  Writer w2;
  EXPECT_FALSE(w2.add(dir / "arc.zip", {dir / "c.txt"}));
  EXPECT_EQ(w2.errors, (std::vector<std::pair<int32_t, std::string>>{{engine::kStreamError, dir / "arc.zip"}}));
  EXPECT_EQ(readBytes(dir / "arc.zip"), bytes);
}

// Cancel set from OnProgress stops the search after the file in hand; what
// was added and the kept entries are written, and the run succeeds.
TEST(ZipAdd, CancelFromProgressKeepsWhatWasDone) {
  TempDir dir;
  writeBytes(dir / "kept.txt", "kept entry");
  Writer seed;
  ASSERT_TRUE(seed.add(dir / "arc.zip", {dir / "kept.txt"}));
  for (const char* n : {"1.txt", "2.txt", "3.txt"}) writeBytes(dir / n, englishText(3000));
  for (auto method : {engine::mtStore, engine::mtDeflate}) {
    Writer w;
    w.zip.SetCompressMethod(method);
    int events = 0;
    w.zip.OnProgress = [&](engine::TZipCommon& z, const std::string&, uint8_t) {
      ++events;
      z.SetCancel(true);
    };
    const std::string archive = dir / (method == engine::mtStore ? "s.zip" : "d.zip");
    std::filesystem::copy_file(dir / "arc.zip", archive);
    EXPECT_TRUE(w.add(archive, {dir / "1.txt", dir / "2.txt", dir / "3.txt"}));
    EXPECT_GT(events, 0);
    auto parsed = parseArchive(readBytes(archive));
    ASSERT_TRUE(parsed.ok);
    ASSERT_EQ(parsed.entries.size(), 2u);
    EXPECT_EQ(parsed.entries[0].name, "kept.txt");
    EXPECT_EQ(parsed.entries[1].name, "1.txt");
  }
}

// Wildcards, literal names holding wildcard characters, DefaultDir,
// recursion (not through links, not into dot directories) and the same
// file named twice.
TEST(ZipFind, PatternsLiteralNamesAndRecursion) {
  TempDir dir;
  const std::string t = dir / "t";
  for (const char* d : {"t", "t/sub", "t/sub/deep", "t/.hidden", "other"}) ::mkdir((dir / d).c_str(), 0755);
  writeBytes(t + "/a*b.txt", "literal star");
  writeBytes(t + "/aXb.txt", "matched by the star");
  writeBytes(t + "/c.doc", "doc");
  writeBytes(t + "/sub/s.txt", "sub");
  writeBytes(t + "/sub/deep/d.txt", "deep");
  writeBytes(t + "/.hidden/h.txt", "hidden dir");
  writeBytes(dir / "other/o.txt", "behind a link");
  ::symlink((dir / "other").c_str(), (t + "/link").c_str());
  ::symlink((t + "/c.doc").c_str(), (t + "/doclink.doc").c_str());

  auto names = [](const std::string& archive) {
    std::vector<std::string> n;
    for (const auto& e : parseArchive(readBytes(archive)).entries) n.push_back(e.name);
    std::sort(n.begin(), n.end());
    return n;
  };
  {
    // The item names an existing file: that file alone.
    Writer w;
    ASSERT_TRUE(w.add(dir / "1.zip", {t + "/a*b.txt"}));
    EXPECT_EQ(names(dir / "1.zip"), std::vector<std::string>{"a*b.txt"});
  }
  {
    // A pattern finds plain files and links to files; an item without a
    // directory is looked for in DefaultDir.
    Writer w;
    w.zip.SetDefaultDir(t);
    ASSERT_TRUE(w.add(dir / "2.zip", {"*.doc", t + "/a?b.txt"}));
    EXPECT_EQ(names(dir / "2.zip"), (std::vector<std::string>{"a*b.txt", "aXb.txt", "c.doc", "doclink.doc"}));
  }
  {
    Writer w;
    w.zip.SetRecurseDirs(true);
    w.zip.SetStoreDirs(true);
    std::vector<std::string> entered;
    w.zip.OnRecurseDir = [&](engine::TZipCommon&, const std::string& d) { entered.push_back(d); };
    ASSERT_TRUE(w.add(dir / "3.zip", {t + "/*.txt"}));
    const std::string p = t.substr(1) + "/";
    EXPECT_EQ(names(dir / "3.zip"),
              (std::vector<std::string>{p + "a*b.txt", p + "aXb.txt", p + "sub/deep/d.txt", p + "sub/s.txt"}));
    std::sort(entered.begin(), entered.end());
    EXPECT_EQ(entered, (std::vector<std::string>{t + "/sub", t + "/sub/deep"}));
  }
  {
    // Listing a file twice adds it twice; a relative item is taken from the
    // current directory; ".." never reaches a stored name.
    std::string saved = std::filesystem::current_path();
    std::filesystem::current_path(t);
    Writer w;
    w.zip.SetStoreDirs(true);
    bool ok = w.add(dir / "4.zip", {"sub/s.txt", "sub/../sub/s.txt"});
    std::filesystem::current_path(saved);
    ASSERT_TRUE(ok);
    EXPECT_EQ(names(dir / "4.zip"), (std::vector<std::string>{t.substr(1) + "/sub/s.txt", t.substr(1) + "/sub/s.txt"}));
  }
}

// A run that goes on after an existing archive was read leaves the mode of
// the archive; a new archive gets the mode of a newly created file.
TEST(ZipAdd, ArchiveModeAndTemporaryFiles) {
  TempDir dir;
  writeBytes(dir / "a.txt", "aaaa");
  writeBytes(dir / "b.txt", "bbbb");
  mode_t old = ::umask(027);
  Writer w;
  ASSERT_TRUE(w.add(dir / "arc.zip", {dir / "a.txt"}));
  ::umask(old);
  struct stat st;
  ::stat((dir / "arc.zip").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ::chmod((dir / "arc.zip").c_str(), 0604);
  ASSERT_TRUE(w.add(dir / "arc.zip", {dir / "b.txt"}));
  ::stat((dir / "arc.zip").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  // Both temporary files are gone and their slots cleared.
  EXPECT_TRUE(w.context.FirstTempName.empty());
  EXPECT_TRUE(w.context.SecondTempName.empty());
}

// An archive reached through a symbolic link is replaced where the link
// points; a pattern that also matches the archive leaves the archive out.
TEST(ZipAdd, ArchiveBehindLinkAndArchiveInItsOwnSearch) {
  TempDir dir;
  ::mkdir((dir / "store").c_str(), 0755);
  writeBytes(dir / "a.txt", "aaaa");
  writeBytes(dir / "b.txt", "bbbb");
  Writer w;
  ASSERT_TRUE(w.add(dir / "store/real.zip", {dir / "a.txt"}));
  ::symlink((dir / "store/real.zip").c_str(), (dir / "link.zip").c_str());
  ASSERT_TRUE(w.add(dir / "link.zip", {dir / "b.txt"}));
  struct stat st;
  ASSERT_EQ(::lstat((dir / "link.zip").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(parseArchive(readBytes(dir / "store/real.zip")).entries.size(), 2u);

  ASSERT_TRUE(w.add(dir / "self.zip", {dir / "*.txt"}));
  ASSERT_TRUE(w.add(dir / "self.zip", {dir / "*"}));
  std::vector<std::string> names;
  for (const auto& e : parseArchive(readBytes(dir / "self.zip")).entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "link.zip"}));
}

// The events of a run in their order.
TEST(ZipAdd, EventsInOrder) {
  TempDir dir;
  writeBytes(dir / "a.txt", englishText(20000));
  Writer w;
  std::vector<std::string> log;
  w.zip.OnActivate = [&](engine::TZipCommon&) { log.push_back("activate"); };
  w.zip.OnBegin = [&](engine::TZipCommon&, const std::string& FN, int64_t n, bool&) {
    log.push_back("begin " + FN + " " + std::to_string(n));
  };
  w.zip.OnProgress = [&](engine::TZipCommon&, const std::string& FN, uint8_t p) {
    if (p == 100) log.push_back("progress " + FN + " 100");
  };
  w.zip.OnEnd = [&](engine::TZipCommon&, const std::string& FN, bool ok) {
    log.push_back("end " + FN + (ok ? " ok" : " failed"));
  };
  w.zip.OnDeactivate = [&](engine::TZipCommon&) { log.push_back("deactivate"); };
  w.zip.Pump = [&] { log.push_back("pump"); };
  w.zip.SetCompressMethod(engine::mtStore);
  ASSERT_TRUE(w.add(dir / "arc.zip", {dir / "a.txt"}));
  // The pump runs once for the item and once for the file found.
  EXPECT_EQ(log, (std::vector<std::string>{"activate", "pump", "pump", "begin a.txt 1", "progress a.txt 100",
                                           "end a.txt ok", "deactivate"}));

  // A Deflate entry reports each multiple of the step once, up to 100, with
  // the name of the file in hand.
  writeBytes(dir / "b.txt", englishText(50000, 4));
  std::vector<std::string> ticks;
  w.zip.OnProgress = [&](engine::TZipCommon&, const std::string& FN, uint8_t p) {
    ticks.push_back(FN + " " + std::to_string(p));
  };
  w.zip.SetCompressMethod(engine::mtDeflate);
  w.zip.SetProgressNotify(engine::Twenty);
  ASSERT_TRUE(w.add(dir / "arc.zip", {dir / "b.txt"}));
  EXPECT_EQ(ticks, (std::vector<std::string>{"b.txt 20", "b.txt 40", "b.txt 60", "b.txt 80", "b.txt 100"}));
}

// A writer killed at any moment while it rewrites an archive leaves the old
// or the new archive, each complete.
TEST(ZipSafety, KilledWriterLeavesOldOrNewArchive) {
  if (run("command -v unzip") != 0) GTEST_SKIP() << "unzip missing";
  TempDir dir;
  writeBytes(dir / "old.txt", englishText(2 * 1024 * 1024, 11));
  writeBytes(dir / "new.bin", randomBytes(3 * 1024 * 1024, 12) + englishText(2 * 1024 * 1024, 13));
  Writer seed;
  ASSERT_TRUE(seed.add(dir / "arc.zip", {dir / "old.txt"}));
  const std::string oldImage = readBytes(dir / "arc.zip");

  // How long one rewrite takes, to spread the kills over it.
  auto t0 = std::chrono::steady_clock::now();
  {
    Writer w;
    std::filesystem::copy_file(dir / "arc.zip", dir / "probe.zip");
    ASSERT_TRUE(w.add(dir / "probe.zip", {dir / "new.bin"}));
  }
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  const std::string newImage = readBytes(dir / "probe.zip");
  ASSERT_NE(oldImage, newImage);

  std::mt19937 gen(2026);
  int sawOld = 0, sawNew = 0;
  for (int i = 0; i < 40; ++i) {
    writeBytes(dir / "arc.zip", oldImage);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The killed run's own temporary files stay inside the test folder.
      ::setenv("TMPDIR", dir.str().c_str(), 1);
      Writer w;
      bool ok = w.add(dir / "arc.zip", {dir / "new.bin"});
      ::_exit(ok ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(gen() % (span.count() * 6 / 5 + 1)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string now = readBytes(dir / "arc.zip");
    ASSERT_TRUE(now == oldImage || now == newImage) << "torn archive after kill " << i;
    (now == oldImage ? sawOld : sawNew)++;
    ASSERT_EQ(run("unzip -tq " + q(dir / "arc.zip")), 0);
  }
  EXPECT_GT(sawOld, 0);
  // A killed run leaves only its temporary files: "BH..." and the hidden
  // ".zapaslon-tmp-..." image beside the archive.
  for (const auto& e : std::filesystem::directory_iterator(dir.str())) {
    std::string n = e.path().filename();
    EXPECT_TRUE(n == "arc.zip" || n == "probe.zip" || n == "old.txt" || n == "new.bin" || n.rfind("BH", 0) == 0 ||
                n.rfind(".zapaslon-tmp-", 0) == 0)
        << n;
  }
  std::cout << "kills: " << sawOld << " old, " << sawNew << " new\n";
}

// One source of several hundred MiB, made here and checked by the peers.
TEST(ZipLarge, SeveralHundredMebibytes) {
  if (!havePeers()) GTEST_SKIP() << "peer tools missing";
  TempDir dir;
  const std::string big = dir / "big.bin";
  {
    std::ofstream out(big, std::ios::binary);
    const std::string text = englishText(4 * 1024 * 1024, 21);
    const std::string noise = randomBytes(1024 * 1024, 22);
    for (int i = 0; i < 80; ++i) out << (i % 5 == 4 ? noise : text.substr(i * 4099 % 65536));
  }
  const auto size = std::filesystem::file_size(big);
  ASSERT_GT(size, 250u * 1024 * 1024);
  Writer w;
  std::vector<int> progress;
  w.zip.OnProgress = [&](engine::TZipCommon&, const std::string&, uint8_t p) { progress.push_back(p); };
  ASSERT_TRUE(w.add(dir / "big.zip", {big}));
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  std::string out;
  EXPECT_EQ(run("unzip -tq " + q(dir / "big.zip"), &out), 0) << out;
  EXPECT_EQ(run("7zz t " + q(dir / "big.zip"), &out), 0) << out;
  EXPECT_EQ(run("python3 -c " + q("import sys,zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)") +
                    " " + q(dir / "big.zip"),
                &out),
            0)
      << out;
  EXPECT_EQ(run("bsdtar -tf " + q(dir / "big.zip"), &out), 0) << out;
  EXPECT_EQ(run("unzip -p " + q(dir / "big.zip") + " | cmp - " + q(big)), 0);
  EXPECT_EQ(run("7zz e -so " + q(dir / "big.zip") + " | cmp - " + q(big)), 0);
  EXPECT_EQ(run("bsdtar -xOf " + q(dir / "big.zip") + " | cmp - " + q(big)), 0);
}

}  // namespace

namespace {

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// Extracts every entry of archive with our extractor (and a password).
std::map<std::string, std::string> extractedByUs(const std::string& archive, const TempDir& dir,
                                                 const std::vector<std::string>& passwords = {}) {
  const std::string out = dir / "ours/";
  run("rm -rf " + q(out));
  engine::EngineContext context;
  engine::TUnZIP u(context);
  u.SetPasswords(passwords);
  u.SetArchiveFile(archive);
  u.SetExtractDir(out);
  u.Execute();
  std::map<std::string, std::string> files;
  if (!exists(out)) return files;
  for (const auto& name : listDir(out)) files[name] = readBytes(out + name);
  run("rm -rf " + q(out));
  return files;
}

}  // namespace

// The writer's mends, one case each: an archive whose entries are not where
// its end record says is refused and left as it is; a self-extractor keeps
// its program in front of the rewritten archive (its offsets count from
// the file's start); NewEntryPassword encrypts the new entries so that the
// peers open them with the password; a cancelled move deletes no source.
TEST(ZipMends, OneCaseEach) {
  TempDir dir;
  const std::string fixtures = std::string(ZAPASLON_FIXTURES) + "/detect/";
  const std::string sample = readBytes(fixtures + "sample.zip");
  const std::string text = englishText(2000, 5);
  writeBytes(dir / "new.txt", text);
  struct Case {
    std::string name;
    std::string archive;  // the bytes at ArchiveFile before the run ("": none)
    std::function<void(Writer&)> prepare;
    bool result;
    std::vector<int32_t> codes;
    std::function<void(const std::string& before, const std::string& after)> check;
  };
  auto untouched = [](const std::string& before, const std::string& after) { EXPECT_EQ(after, before); };
  std::string wrongOffset = sample;
  wrongOffset[wrongOffset.size() - 6] ^= 0x10;  // the end record's central directory offset
  const std::string truncated = sample.substr(0, sample.size() / 2);
  const std::string adjusted = readBytes(fixtures + "sfx-adjusted.exe");
  const std::vector<Case> cases{
      {"central directory not where the end record says", wrongOffset, nullptr, false, {engine::kEntriesNotFound},
       untouched},
      {"archive without its end", truncated, nullptr, false, {engine::kEntriesNotFound}, untouched},
      {"self-extractor with unadjusted offsets", readBytes(fixtures + "sfx-unadjusted.exe"), nullptr, false,
       {engine::kEntriesNotFound}, untouched},
      {"self-extractor with adjusted offsets", adjusted, nullptr, true, {},
       [&](const std::string&, const std::string& after) {
         const size_t program = 14848;
         EXPECT_EQ(after.substr(0, program), adjusted.substr(0, program));
         EXPECT_EQ(after.substr(program, 4), "PK\x03\x04");
         std::string out;
         EXPECT_EQ(run("unzip -tq " + q(dir / "arc"), &out), 0) << out;
         EXPECT_EQ(run("7zz t " + q(dir / "arc"), &out), 0) << out;
         auto files = extractedByUs(dir / "arc", dir);
         EXPECT_EQ(files["new.txt"], text);
         EXPECT_EQ(files["text.txt"].size(), 24643u);
       }},
      {"NewEntryPassword", sample, [](Writer& w) { w.zip.SetNewEntryPassword("pässword 7"); }, true, {},
       [&](const std::string&, const std::string& after) {
         auto parsed = parseArchive(after);
         ASSERT_TRUE(parsed.ok);
         ASSERT_EQ(parsed.entries.size(), 2u);
         EXPECT_EQ(parsed.entries[0].localFlags & 1, 0);  // the kept entry stays as it was
         EXPECT_EQ(parsed.entries[1].localFlags & 1, 1);
         EXPECT_EQ(parsed.entries[1].centralFlags & 1, 1);
         const std::string got = dir / "got";
         EXPECT_EQ(run("unzip -P 'pässword 7' -p " + q(dir / "arc") + " new.txt > " + q(got)), 0);
         EXPECT_EQ(readBytes(got), text);
         EXPECT_EQ(run("7zz e '-ppässword 7' -so " + q(dir / "arc") + " new.txt > " + q(got)), 0);
         EXPECT_EQ(readBytes(got), text);
         EXPECT_NE(run("unzip -P wrong -p " + q(dir / "arc") + " new.txt > " + q(got) + " 2>/dev/null"), 0);
         EXPECT_EQ(extractedByUs(dir / "arc", dir, {"pässword 7"})["new.txt"], text);
       }},
      {"cancelled move", "",
       [&](Writer& w) {
         w.zip.SetSwitch(engine::swMove);
         w.zip.OnEnd = [](engine::TZipCommon& z, const std::string&, bool) { z.SetCancel(true); };
         writeBytes(dir / "second.txt", "second");
         w.zip.FileSpec() = {dir / "new.txt", dir / "second.txt"};
       },
       false, {},
       [&](const std::string&, const std::string& after) {
         EXPECT_TRUE(exists(dir / "new.txt"));
         EXPECT_TRUE(exists(dir / "second.txt"));
         auto parsed = parseArchive(after);
         ASSERT_TRUE(parsed.ok);
         ASSERT_EQ(parsed.entries.size(), 1u);  // what went in before the Cancel
         EXPECT_EQ(parsed.entries[0].name, "new.txt");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = dir / "arc";
    ::unlink(archive.c_str());
    if (!c.archive.empty()) writeBytes(archive, c.archive);
    Writer w;
    w.zip.SetArchiveFile("");
    w.zip.SetArchiveFile(archive);
    w.zip.FileSpec() = {dir / "new.txt"};
    if (c.prepare) c.prepare(w);
    EXPECT_EQ(w.zip.Execute(), c.result);
    EXPECT_EQ(w.codes(), c.codes);
    c.check(c.archive, exists(archive) ? readBytes(archive) : std::string());
    for (const auto& name : listDir(dir.path())) EXPECT_NE(name.rfind(".zapaslon-", 0), 0u) << "left: " << name;
  }
}

// The extended timestamp carries the modification second that the DOS
// stamp rounds to two: extracted files get it back exactly.
TEST(ZipTimes, ExtractedFilesCarryTheirExactSecond) {
  TempDir dir;
  // Odd, even, the last second of 1999, and 1978 (before the DOS range).
  const std::vector<int64_t> seconds{1700000001, 1700000002, 946684799, 252460801};
  std::vector<std::string> items;
  for (size_t i = 0; i < seconds.size(); ++i) {
    const std::string path = dir / ("t" + std::to_string(i) + ".txt");
    writeBytes(path, englishText(300 + i));
    const struct timespec times[2] = {{seconds[i], 0}, {seconds[i], 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    items.push_back(path);
  }
  Writer w;
  ASSERT_TRUE(w.add(dir / "arc.zip", items));
  engine::EngineContext context;
  engine::TUnZIP u(context);
  u.SetArchiveFile(dir / "arc.zip");
  u.SetExtractDir(dir / "out");
  u.Execute();
  for (size_t i = 0; i < seconds.size(); ++i) {
    struct stat st;
    ASSERT_EQ(::stat((dir / ("out/t" + std::to_string(i) + ".txt")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, seconds[i]) << i;
  }
}
