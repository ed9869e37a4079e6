// The writer's delete, move and listing operations, on archives of our own
// and of other programs (Info-ZIP zip made at test time, PKZIP's methods,
// a ZipCrypto archive with data descriptors made by libarchive's authors).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/messages.h"
#include "engine/zip.h"
#include "test_zip_util.h"

using namespace zapaslon;
using namespace zapaslon::testing_zip;

namespace {

const std::string kFixtures = std::string(ZAPASLON_FIXTURES) + "/zip/";

bool havePeers() {
  return run("command -v zip && command -v unzip && command -v 7zz && command -v bsdtar && command -v python3") == 0;
}

std::vector<std::string> entryNames(const std::string& archive) {
  std::vector<std::string> n;
  for (const auto& e : parseArchive(readBytes(archive)).entries) n.push_back(e.name);
  return n;
}

struct Listed {
  std::string name, method;
  int64_t packed, unpacked;
  uint32_t crc;
  int ratio;
  bool encrypted;
  int64_t filenum;
};

std::vector<Listed> listArchive(Writer& w, const std::string& archive) {
  std::vector<Listed> out;
  w.zip.SetSwitch(engine::swRead);
  w.zip.OnRead = [&](engine::TZipCommon& z, int64_t, int64_t n) {
    out.push_back({z.CurrentFile(), z.MethodName(), z.PackedSize(), z.UnpackedSize(), z.CRC(), z.Ratio(),
                   z.Encrypted(), n});
  };
  w.zip.SetArchiveFile(archive);
  EXPECT_TRUE(w.zip.Execute());
  return out;
}

TEST(ZipDelete, PatternRemovesMatchingEntries) {
  TempDir dir;
  writeBytes(dir / "a.txt", englishText(3000));
  writeBytes(dir / "b.doc", englishText(2000, 3));
  writeBytes(dir / "c.txt", "ccc");
  Writer seed;
  ASSERT_TRUE(seed.add(dir / "arc.zip", {dir / "a.txt", dir / "b.doc", dir / "c.txt"}));

  Writer w;
  w.zip.SetSwitch(engine::swDelete);
  std::vector<std::string> log;
  w.zip.OnBegin = [&](engine::TZipCommon&, const std::string& FN, int64_t n, bool&) {
    log.push_back("begin " + FN + " " + std::to_string(n));
  };
  w.zip.OnEnd = [&](engine::TZipCommon&, const std::string& FN, bool ok) { log.push_back("end " + FN + (ok ? " ok" : "")); };
  // Nothing stays: the archive is deleted, ArchiveFile emptied, and the run
  // says false, as no new archive was written.
  EXPECT_FALSE(w.add(dir / "arc.zip", {"*.doc", "*.TXT"}));
  EXPECT_TRUE(w.errors.empty());
  EXPECT_EQ(log, (std::vector<std::string>{"begin *.TXT 1", "end *.TXT ok", "begin *.doc 0", "end *.doc ok",
                                           "begin *.TXT 1", "end *.TXT ok"}));
  EXPECT_FALSE(exists(dir / "arc.zip"));
  EXPECT_TRUE(w.zip.ArchiveFile().empty());

  // The emptied archive cannot be deleted: 25128 for it, and ArchiveFile
  // still names it.
  ASSERT_TRUE(seed.add(dir / "arc3.zip", {dir / "a.txt"}));
  {
    HookedFs hooked;
    hooked.onRemove = [&](const std::string& p) { return p == dir / "arc3.zip" ? false : hooked.real.remove(p); };
    FsGuard guard(&hooked);
    Writer w3;
    w3.zip.SetSwitch(engine::swDelete);
    EXPECT_FALSE(w3.add(dir / "arc3.zip", {"*"}));
    EXPECT_EQ(w3.errors, (std::vector<std::pair<int32_t, std::string>>{{25128, dir / "arc3.zip"}}));
    EXPECT_EQ(w3.zip.ArchiveFile(), dir / "arc3.zip");
  }

  ASSERT_TRUE(seed.add(dir / "arc2.zip", {dir / "a.txt", dir / "b.doc", dir / "c.txt"}));
  Writer w2;
  w2.zip.SetSwitch(engine::swDelete);
  ASSERT_TRUE(w2.add(dir / "arc2.zip", {"*.txt"}));
  EXPECT_EQ(entryNames(dir / "arc2.zip"), std::vector<std::string>{"b.doc"});
  if (havePeers()) {
    EXPECT_EQ(run("unzip -t " + q(dir / "arc2.zip")), 0);
    EXPECT_EQ(run("unzip -p " + q(dir / "arc2.zip") + " b.doc | cmp - " + q(dir / "b.doc")), 0);
  }
}

TEST(ZipDelete, NothingToDeleteFrom) {
  TempDir dir;
  writeBytes(dir / "plain.zbak", "a plain copy, not an archive");
  for (const char* archive : {"missing.zip", "plain.zbak"}) {
    Writer w;
    w.zip.SetSwitch(engine::swDelete);
    EXPECT_FALSE(w.add(dir / archive, {"*"}));
    EXPECT_EQ(w.codes(), std::vector<int32_t>{engine::kNothingToDo}) << archive;
  }
  EXPECT_EQ(readBytes(dir / "plain.zbak"), "a plain copy, not an archive");
}

// Encrypted entries go only with a password that fits: the carried one,
// then Passwords, then OnGetPassword (at most three answers).
TEST(ZipDelete, EncryptedEntriesNeedAPassword) {
  const std::string fixture = kFixtures + "test_read_format_zip_traditional_encryption_data.zip";
  TempDir dir;
  const std::string arc = dir / "enc.zip";
  auto fresh = [&] { writeBytes(arc, readBytes(fixture)); };
  const std::string original = readBytes(fixture);

  {
    // No password, no event: 25170 for the entry, archive untouched.
    fresh();
    Writer w;
    w.zip.SetSwitch(engine::swDelete);
    EXPECT_FALSE(w.add(arc, {"foo.txt"}));
    EXPECT_EQ(w.errors, (std::vector<std::pair<int32_t, std::string>>{{engine::kEventNotAssigned, "foo.txt"}}));
    EXPECT_EQ(readBytes(arc), original);
  }
  {
    // Three wrong answers from a handler that leaves TryAgain as it came
    // (True): three 26517, archive untouched.
    fresh();
    Writer w;
    w.zip.SetSwitch(engine::swDelete);
    int asked = 0;
    w.zip.OnGetPassword = [&](engine::TZipCommon&, const std::string&, std::string& p, bool&) {
      ++asked;
      p = "wrong" + std::to_string(asked);
    };
    EXPECT_FALSE(w.add(arc, {"foo.txt"}));
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(w.codes(), (std::vector<int32_t>(3, engine::kInvalidPassword)));
    EXPECT_EQ(readBytes(arc), original);
  }
  {
    // TryAgain False stops the asking at once, whatever the answer holds.
    fresh();
    Writer w;
    w.zip.SetSwitch(engine::swDelete);
    int asked = 0;
    w.zip.OnGetPassword = [&](engine::TZipCommon&, const std::string&, std::string& p, bool& again) {
      ++asked;
      p = "12345678";
      again = false;
    };
    EXPECT_FALSE(w.add(arc, {"foo.txt"}));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(w.errors.empty());
    EXPECT_EQ(readBytes(arc), original);
  }
  {
    // The second answer fits; it goes to the head of Passwords.
    fresh();
    Writer w;
    w.zip.SetSwitch(engine::swDelete);
    w.zip.SetPasswords({"other"});
    int asked = 0;
    w.zip.OnGetPassword = [&](engine::TZipCommon&, const std::string&, std::string& p, bool& again) {
      p = ++asked == 1 ? "nope" : "12345678";
      again = true;
    };
    ASSERT_TRUE(w.add(arc, {"foo.txt"}));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(w.zip.Passwords(), (std::vector<std::string>{"12345678", "other"}));
    EXPECT_EQ(entryNames(arc), std::vector<std::string>{"bar.txt"});
    if (havePeers()) {
      // The kept entry (encrypted, written with a data descriptor) still
      // opens with its password everywhere.
      EXPECT_EQ(run("unzip -t -P 12345678 " + q(arc)), 0);
      EXPECT_EQ(run("7zz t -p12345678 " + q(arc)), 0);
      EXPECT_EQ(run("python3 -c " + q("import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); z.setpassword(b'12345678'); "
                                      "sys.exit(z.testzip() is not None)") +
                    " " + q(arc)),
                0);
      EXPECT_EQ(run("bsdtar -tf " + q(arc)), 0);
    }
  }
  {
    // From Passwords, both entries; the first fitting one is carried on.
    fresh();
    Writer w;
    w.zip.SetSwitch(engine::swDelete);
    w.zip.SetPasswords({"bad", "12345678"});
    EXPECT_FALSE(w.add(arc, {"*.txt"}));
    EXPECT_TRUE(w.errors.empty());
    EXPECT_FALSE(exists(arc));
  }
}

// swMove adds, then deletes the sources that went into the archive; a file
// passed over because the archive held its name stays.
TEST(ZipMove, SourcesOfNewEntriesAreDeleted) {
  TempDir dir;
  writeBytes(dir / "kept.txt", "old");
  Writer seed;
  ASSERT_TRUE(seed.add(dir / "arc.zip", {dir / "kept.txt"}));
  writeBytes(dir / "kept.txt", "changed, not stored");
  writeBytes(dir / "m1.txt", englishText(4000));
  writeBytes(dir / "m2.txt", "second");
  Writer w;
  w.zip.SetSwitch(engine::swMove);
  ASSERT_TRUE(w.add(dir / "arc.zip", {dir / "*.txt"}));
  EXPECT_TRUE(exists(dir / "kept.txt"));
  EXPECT_FALSE(exists(dir / "m1.txt"));
  EXPECT_FALSE(exists(dir / "m2.txt"));
  auto names = entryNames(dir / "arc.zip");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"kept.txt", "m1.txt", "m2.txt"}));
  if (havePeers()) {
    EXPECT_EQ(run("unzip -t " + q(dir / "arc.zip")), 0);
  }
}

// A failed run deletes nothing.
TEST(ZipMove, FailedRunKeepsSources) {
  TempDir dir;
  writeBytes(dir / "m.txt", "data");
  HookedFs hooked;
  hooked.onRename = [](const std::string&, const std::string&) { return false; };
  FsGuard guard(&hooked);
  Writer w;
  w.zip.SetSwitch(engine::swMove);
  EXPECT_FALSE(w.add(dir / "arc.zip", {dir / "m.txt"}));
  EXPECT_TRUE(exists(dir / "m.txt"));
}

// The listing: names, sizes, CRC-32, ratio and the method names of every
// PKZIP method, from an archive PKZIP made.
TEST(ZipList, MethodNamesAndDetails) {
  Writer w;
  auto listed = listArchive(w, kFixtures + "pkzip_multizip_all_methods.zip");
  std::vector<std::string> methods, names;
  for (const auto& l : listed) {
    methods.push_back(l.method);
    names.push_back(l.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"0.TXT", "1.TXT", "2.TXT", "3.TXT", "4.TXT", "5.TXT", "61.TXT", "62.TXT",
                                             "8.TXT"}));
  EXPECT_EQ(methods, (std::vector<std::string>{"Stored", "Shrunk", "Reduce-1", "Reduce-2", "Reduce-3", "Reduce-4",
                                               "Imploded", "Imploded", "DeflateX"}));
  EXPECT_EQ(w.zip.ListCount(), 9);
  for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i].filenum, int64_t(i + 1));
  EXPECT_EQ(listed[2].unpacked, 2100);
  EXPECT_EQ(listed[2].ratio, engine::CompressionRatio(listed[2].packed, 2100));
}

// OnRead's Offset is the position just after the entry's name, also for
// entries followed by a data descriptor.
TEST(ZipList, OffsetFollowsTheName) {
  Writer w;
  std::vector<int64_t> offsets;
  w.zip.SetSwitch(engine::swRead);
  w.zip.OnRead = [&](engine::TZipCommon&, int64_t offset, int64_t) { offsets.push_back(offset); };
  w.zip.SetArchiveFile(kFixtures + "test_read_format_zip_traditional_encryption_data.zip");
  EXPECT_TRUE(w.zip.Execute());
  // bar.txt at 0 and foo.txt at 110, each 30 bytes of header and 7 of name.
  EXPECT_EQ(offsets, (std::vector<int64_t>{37, 147}));
}

// The names no fixture here carries: Tokened, the "S" option letter, and
// method numbers past Deflate.
TEST(ZipList, MethodNamesWithoutAFixture) {
  struct Case {
    uint16_t method, flags;
    const char* name;
  } cases[] = {{7, 0, "Tokened"}, {8, 6, "DeflateS"}, {8, 4, "DeflateF"}, {8, 0x0809, "DeflateN"},
               {9, 0, "Unknown"}, {12, 0, "Unknown"}};
  for (const auto& c : cases) EXPECT_EQ(engine::ZipMethodName(c.method, c.flags), c.name) << c.method << " " << c.flags;
}

// Info-ZIP's own archives: extra fields, the Deflate option letters, and a
// streamed archive with data descriptors that we then extend.
TEST(ZipList, InfoZipArchivesAndDescriptors) {
  if (!havePeers()) GTEST_SKIP() << "peer tools missing";
  TempDir dir;
  const std::string text = englishText(20000);
  writeBytes(dir / "t.txt", text);
  writeBytes(dir / "r.bin", randomBytes(3000, 4));
  std::string crcText;
  ASSERT_EQ(run("python3 -c " + q("import sys,zlib; print('%08X' % zlib.crc32(open(sys.argv[1],'rb').read()))") + " " +
                    q(dir / "t.txt"),
                &crcText),
            0);
  struct Case {
    const char* option;
    const char* method;
  } cases[] = {{"-0", "Stored"}, {"-1", "DeflateF"}, {"-6", "DeflateN"}, {"-9", "DeflateX"}};
  for (const auto& c : cases) {
    const std::string arc = dir / (std::string("iz") + c.option + ".zip");
    ASSERT_EQ(run("cd " + q(dir.str()) + " && zip -q " + c.option + " " + q(arc) + " t.txt"), 0);
    Writer w;
    auto listed = listArchive(w, arc);
    ASSERT_EQ(listed.size(), 1u) << c.option;
    EXPECT_EQ(listed[0].name, "t.txt");
    EXPECT_EQ(listed[0].method, c.method) << c.option;
    EXPECT_EQ(listed[0].unpacked, 20000);
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X\n", listed[0].crc);
    EXPECT_EQ(crc, crcText);
  }
  // zip writing to a pipe uses data descriptors and leaves the sizes and
  // the CRC-32 of its local headers 0: the listing takes them from the
  // central directory and finds every entry.
  const std::string streamed = dir / "streamed.zip";
  ASSERT_EQ(run("cd " + q(dir.str()) + " && zip -q - t.txt r.bin | cat > " + q(streamed)), 0);
  ASSERT_TRUE(parseArchive(readBytes(streamed)).entries.at(0).localFlags & 8);
  {
    Writer w;
    auto listed = listArchive(w, streamed);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "t.txt");
    EXPECT_EQ(listed[0].unpacked, 20000);
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X\n", listed[0].crc);
    EXPECT_EQ(crc, crcText);
    EXPECT_GT(listed[0].packed, 0);
    EXPECT_EQ(listed[1].name, "r.bin");
    EXPECT_EQ(listed[1].unpacked, 3000);
  }
  // Adding to that archive keeps its entries readable.
  ASSERT_EQ(run("cd " + q(dir.str()) + " && zip -q - t.txt | cat > " + q(streamed)), 0);
  Writer w;
  ASSERT_TRUE(w.add(streamed, {dir / "r.bin"}));
  EXPECT_EQ(entryNames(streamed), (std::vector<std::string>{"t.txt", "r.bin"}));
  EXPECT_EQ(run("unzip -t " + q(streamed)), 0);
  EXPECT_EQ(run("7zz t " + q(streamed)), 0);
  EXPECT_EQ(run("python3 -c " + q("import sys,zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)") +
                " " + q(streamed)),
            0);
  EXPECT_EQ(run("unzip -p " + q(streamed) + " t.txt | cmp - " + q(dir / "t.txt")), 0);
  // Info-ZIP recorded the mode; the kept entry keeps it.
  auto parsed = parseArchive(readBytes(streamed));
  EXPECT_EQ(parsed.entries[0].madeBy >> 8, 3);
  EXPECT_EQ(parsed.entries[0].externalAttr >> 16 & 0777, 0644u);

  // An archive comment longer than 32 KiB (the format allows 65535 bytes)
  // still lets the end record be found: the old entry is kept.
  const std::string commented = dir / "commented.zip";
  writeBytes(dir / "comment.txt", std::string(40000, 'c'));
  ASSERT_EQ(run("cd " + q(dir.str()) + " && zip -q " + q(commented) + " t.txt && zip -q -z " + q(commented) + " < " +
                q(dir / "comment.txt")),
            0);
  ASSERT_GT(readBytes(commented).size(), 40000u);
  Writer w2;
  ASSERT_TRUE(w2.add(commented, {dir / "r.bin"}));
  EXPECT_EQ(entryNames(commented), (std::vector<std::string>{"t.txt", "r.bin"}));
  EXPECT_EQ(run("unzip -p " + q(commented) + " t.txt | cmp - " + q(dir / "t.txt")), 0);
}

// After an adding run, OnRead reports each new entry.
TEST(ZipList, NewEntriesAfterAdding) {
  TempDir dir;
  writeBytes(dir / "a.txt", "aaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  writeBytes(dir / "b.txt", "");
  Writer w;
  std::vector<std::string> seen;
  w.zip.OnRead = [&](engine::TZipCommon& z, int64_t, int64_t n) {
    seen.push_back(z.CurrentFile() + " " + std::to_string(n) + " " + z.MethodName());
  };
  w.zip.SetCompressMethod(engine::mtStore);
  ASSERT_TRUE(w.add(dir / "arc.zip", {dir / "a.txt", dir / "b.txt"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"a.txt 1 Stored", "b.txt 2 Stored"}));
  // The component is used again (as the backup store does, once per file):
  // the numbers start again for the new run.
  writeBytes(dir / "c.txt", "cccccccccccccccccccccccccccccccccccc");
  ASSERT_TRUE(w.add(dir / "arc.zip", {dir / "c.txt"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"a.txt 1 Stored", "b.txt 2 Stored", "c.txt 1 Stored"}));
  EXPECT_EQ(w.zip.ListCount(), 1);
}

TEST(ZipList, UnreadableArchiveIsReported) {
  TempDir dir;
  Writer w;
  auto listed = listArchive(w, dir / "missing.zip");
  EXPECT_TRUE(listed.empty());
  EXPECT_EQ(w.codes(), std::vector<int32_t>{engine::kErrorReading});
}

}  // namespace

namespace {

// Damaged archives: every run over a mutated archive ends without a crash,
// and the archive is either left exactly as it was or replaced by one whose
// records are consistent.
TEST(ZipDamaged, MutatedArchivesAreLeftOrRebuiltSound) {
  TempDir dir;
  writeBytes(dir / "a.txt", englishText(3000));
  writeBytes(dir / "b.bin", randomBytes(700, 9));
  writeBytes(dir / "new.txt", "added to damaged archives");
  Writer seed;
  ASSERT_TRUE(seed.add(dir / "seed.zip", {dir / "a.txt", dir / "b.bin"}));
  const std::string original = readBytes(dir / "seed.zip");
  {
    // A local header that disagrees with the central directory about the
    // size of its data: the run stops with a stream error instead of
    // writing an archive that lacks entries.
    std::string bytes = original;
    bytes[18] = char(bytes[18] ^ 0x01);
    writeBytes(dir / "m.zip", bytes);
    Writer w;
    EXPECT_FALSE(w.add(dir / "m.zip", {dir / "new.txt"}));
    EXPECT_EQ(w.codes(), std::vector<int32_t>{engine::kStreamError});
    EXPECT_EQ(readBytes(dir / "m.zip"), bytes);
  }
  {
    // The local header of an entry is not where the central directory
    // says: the archive is refused (25209) and stays.
    auto parsed = parseArchive(original);
    ASSERT_EQ(parsed.entries.size(), 2u);
    std::string bytes = original;
    bytes[parsed.entries[1].localOffset] = 'X';
    writeBytes(dir / "m.zip", bytes);
    Writer w;
    w.zip.SetSwitch(engine::swDelete);
    EXPECT_FALSE(w.add(dir / "m.zip", {"b.bin"}));
    EXPECT_EQ(w.codes(), std::vector<int32_t>{engine::kEntriesNotFound});
    EXPECT_EQ(readBytes(dir / "m.zip"), bytes);
  }
  std::mt19937 gen(77);
  for (int round = 0; round < 300; ++round) {
    std::string bytes = original;
    const int flips = 1 + int(gen() % 4);
    for (int f = 0; f < flips; ++f) bytes[gen() % bytes.size()] = char(gen() & 0xFF);
    if (round % 10 == 0) bytes.resize(gen() % bytes.size());
    const std::string arc = dir / "m.zip";
    for (auto sw : {engine::swAdd, engine::swDelete, engine::swRead}) {
      writeBytes(arc, bytes);
      Writer w;
      w.zip.SetSwitch(sw);
      w.zip.OnRead = [](engine::TZipCommon&, int64_t, int64_t) {};
      w.zip.SetPasswords({"x"});
      bool ok = w.add(arc, {sw == engine::swDelete ? std::string("b.bin") : dir / "new.txt"});
      if (!exists(arc)) continue;  // every entry deleted
      const std::string now = readBytes(arc);
      if (now == bytes) continue;
      EXPECT_TRUE(ok) << "round " << round;
      EXPECT_TRUE(parseArchive(now).ok) << "round " << round;
    }
  }
}

}  // namespace

namespace {

// ZIP64 archives of other programs (small entries, ZIP64 records all the
// same) take a new entry and give it up again; the peers accept every
// step, the kept entries stay byte for byte, and the listing shows them
// with their sizes.
TEST(ZipZip64, PeerArchivesTakeAndDropEntries) {
  if (!havePeers()) GTEST_SKIP() << "peer tools missing";
  TempDir dir;
  writeBytes(dir / "added.txt", englishText(900, 4));
  const std::string methods = std::string(ZAPASLON_FIXTURES) + "/methods/";
  for (const std::string file : {"zip-fz.zip", "py-zip64.zip", "go-zip64.zip"}) {
    SCOPED_TRACE(file);
    const std::string arc = dir / "t.zip";
    writeBytes(arc, readBytes(methods + file));
    Writer add;
    ASSERT_TRUE(add.add(arc, {dir / "added.txt"}));
    std::string out;
    EXPECT_EQ(run("unzip -tq " + q(arc), &out), 0) << out;
    EXPECT_EQ(run("7zz t " + q(arc), &out), 0) << out;
    EXPECT_EQ(run("unzip -p " + q(arc) + " added.txt", &out), 0);
    EXPECT_EQ(out, englishText(900, 4));
    Writer drop;
    drop.zip.SetSwitch(engine::swDelete);
    ASSERT_TRUE(drop.add(arc, {"added.txt"}));
    EXPECT_EQ(run("unzip -tq " + q(arc), &out), 0) << out;
    // What the other program wrote is still there, entry for entry.
    std::string ours, theirs;
    run("unzip -l " + q(arc) + " | tail -n +4 | head -n -2 | awk '{print $1, $4}'", &ours);
    run("unzip -l " + q(methods + file) + " | tail -n +4 | head -n -2 | awk '{print $1, $4}'", &theirs);
    EXPECT_FALSE(theirs.empty());
    EXPECT_EQ(ours, theirs);
  }
}

}  // namespace
