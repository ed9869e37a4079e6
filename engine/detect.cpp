#include "engine/detect.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/byte_order.h"
#include "engine/component.h"
#include "engine/pe_resources.h"
#include "engine/routines.h"
#include "engine/zip_records.h"

namespace zapaslon::engine {

namespace {

constexpr int64_t kHeaderBytes = 6;
constexpr int64_t kTarBlock = 512;
constexpr int32_t kMaxCommentBuffer = 32767;
constexpr size_t kResourceChars = 5;  // what a 6-character buffer holds
// The ARC self-extractor keeps its archive at this 1-based position.
constexpr int32_t kArcSfxStart = 7717;


// A read failure of the file layer ends detection; it travels as this.
struct ReadFailure {};

// Reads up to count bytes at the current position; the count that arrived
// (short only at the end of the file).
int64_t readSome(platform::File& file, void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    int64_t got = file.read(out + done, count - done);
    if (got < 0) throw ReadFailure{};
    if (got == 0) break;
    done += got;
  }
  return done;
}

// Positions the file and reads exactly count bytes; false when the seek
// fails or fewer bytes arrive.
bool readExactAt(platform::File& file, int64_t position, void* buffer, int64_t count) {
  if (position < 0 || !file.seek(position)) return false;
  return readSome(file, buffer, count) == count;
}

// The extension of the path's file-name part (from its last "."), compared
// with ".tar" ignoring ASCII case.
bool hasTarExtension(const std::string& path, PathStyle style) {
  const std::string name = FileNamePart(path, style);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return false;
  const std::string ext = name.substr(dot);
  if (ext.size() != 4) return false;
  static const char kTar[] = ".TAR";
  for (size_t i = 0; i < 4; ++i) {
    char c = ext[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kTar[i]) return false;
  }
  return true;
}

// A resource string as a decimal integer: an optional sign and digits only.
std::optional<int64_t> decimalValue(const std::u16string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  if (i == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
    value = value * 10 + (text[i] - u'0');
  }
  return negative ? -value : value;
}

bool isZipKind(TArcType type) {
  return type == atZIP || type == atZipExe || type == atZip250 || type == atZip250Exe;
}

class Detector {
 public:
  Detector(EngineContext& ctx, platform::File& file, DetectOutcome& out, int32_t commentBuffer, PathStyle style)
      : ctx_(ctx), file_(file), out_(out), commentBuffer_(commentBuffer), style_(style) {}

  void run(const std::string& path) {
    out_.archiveStart = 1;
    out_.archiveSize = file_.size();
    if (out_.archiveSize < 0) {
      out_.archiveSize = 0;
      return;  // no size: the kind stays atNA
    }
    out_.sizeKnown = true;
    if (out_.archiveSize < kHeaderBytes) {
      out_.arcType = atFileError;
      return;
    }
    std::array<uint8_t, kHeaderBytes> header{};
    if (!file_.seek(0) || readSome(file_, header.data(), kHeaderBytes) != kHeaderBytes) {
      out_.arcType = atFileError;
      return;
    }
    if (header[0] == 'M' && header[1] == 'Z')
      executable(header);
    else
      plain(path, header);
  }

 private:
  void executable(const std::array<uint8_t, kHeaderBytes>& header) {
    out_.arcType = atUnknown;
    ctx_.SfxOffset = 0;
    if (resourceProbe()) return;
    imageEnd(header);
    if (out_.arcType == atUnknown) tailSearch();
  }

  // String resources 1 to 4 may name the offset of the archive data.
  bool resourceProbe() {
    auto reader = PeResourceReader::open(file_);
    if (!reader) return false;
    for (uint32_t id = 1; id <= 4; ++id) {
      auto text = reader->loadString(id, kResourceChars);
      if (!text || text->empty()) return false;
      auto value = decimalValue(*text);
      if (!value || *value >= out_.archiveSize) return false;
      std::array<uint8_t, 4> sig{};
      if (*value < 0 || !file_.seek(*value)) continue;
      if (readSome(file_, sig.data(), 4) != 4) continue;
      int32_t start = static_cast<int32_t>(*value);
      out_.arcType = ClassifySignature(true, sig.data(), start);
      if (out_.arcType == atUnknown) continue;
      if (isZipKind(out_.arcType)) ctx_.SfxOffset = start;
      out_.archiveStart = static_cast<int64_t>(start) + 1;
      return true;
    }
    return false;
  }

  // The DOS image ends at (pages - 1) * 512 + bytes in the last page; an
  // archive appended to a DOS self-extractor starts there (two bytes later
  // when an ARJ header follows a two-byte gap).
  void imageEnd(const std::array<uint8_t, kHeaderBytes>& header) {
    const int64_t pages = GetU16(&header[4]);
    const int64_t lastPage = GetU16(&header[2]);
    const int64_t end = (pages - 1) * 512 + lastPage;
    if (end < 0 || end >= out_.archiveSize) return;
    std::array<uint8_t, 4> d{};
    if (!readExactAt(file_, end, d.data(), 4)) return;
    out_.archiveStart = end + 1;
    if (d[2] == 0x60 && d[3] == 0xEA) out_.archiveStart += 2;
    std::array<uint8_t, 4> sig{};
    if (!readExactAt(file_, out_.archiveStart - 1, sig.data(), 4)) return;
    int32_t start = static_cast<int32_t>(out_.archiveStart);
    out_.arcType = ClassifySignature(true, sig.data(), start);
    out_.archiveStart = start;
  }

  // An appended ZIP found from its end record (the search the reader and
  // the writer use too), looking past a comment of at most ZipCmntBufSize
  // bytes; never at the file's first byte.
  void tailSearch() {
    auto readAt = [this](int64_t at, uint8_t* buffer, int64_t count) {
      return readExactAt(file_, at, buffer, count);
    };
    auto found = FindCentralDirectory(readAt, out_.archiveSize, commentBuffer_);
    if (!found || found->endRecordOffset == 0) return;
    auto& end = ctx_.EndRecord;
    if (!readExactAt(file_, found->endRecordOffset, end.data(), static_cast<int64_t>(end.size()))) return;
    auto& central = ctx_.CentralHeader;
    if (!readExactAt(file_, found->offset, central.data(), static_cast<int64_t>(central.size()))) return;
    auto header = *CentralDirectoryHeader::Parse(central);
    if (!header.HasSignature()) return;
    if (header.localHeaderOffset == kZip64Placeholder32) {
      // The offset is in the header's ZIP64 extra field.
      std::vector<uint8_t> extra(static_cast<size_t>(header.extraLength));
      if (!readExactAt(file_, found->offset + int64_t(central.size()) + header.nameLength, extra.data(),
                       header.extraLength) ||
          !ApplyZip64(header, extra))
        return;
    }
    // The local header offset as recorded, 0-based.
    out_.archiveStart = header.localHeaderOffset;
    out_.arcType = atZipExe;
  }

  void plain(const std::string& path, const std::array<uint8_t, kHeaderBytes>& header) {
    int32_t start = static_cast<int32_t>(out_.archiveStart);
    out_.arcType = ClassifySignature(false, header.data(), start);
    out_.archiveStart = start;
    if (out_.arcType == atUnknown && out_.archiveSize > kTarBlock && hasTarExtension(path, style_)) tarTest();
  }

  // A POSIX tar header: the checksum field (octal, offsets 148..155) equals
  // the sum of the block's bytes with that field counted as blanks. A GNU
  // volume header (type flag "V") comes first and is stepped over.
  void tarTest() {
    auto& block = ctx_.TarHeader;
    const bool whole = [&] {
      if (!readExactAt(file_, 0, block.data(), kTarBlock)) return false;
      if (block[156] != 'V') return true;
      out_.archiveStart = kTarBlock + 1;
      return readSome(file_, block.data(), kTarBlock) == kTarBlock;
    }();
    if (whole) {
      const int32_t stored = OctalToInt(std::string_view(reinterpret_cast<const char*>(&block[148]), 8));
      int32_t sum = 0;
      for (size_t i = 0; i < block.size(); ++i) sum += (i >= 148 && i < 156) ? 0x20 : block[i];
      if (sum == stored) {
        out_.arcType = atTAR;
        return;
      }
    }
    out_.archiveStart = 1;
  }

  EngineContext& ctx_;
  platform::File& file_;
  DetectOutcome& out_;
  int32_t commentBuffer_;
  PathStyle style_;
};

}  // namespace

TArcType ClassifySignature(bool insideExe, const uint8_t sig[4], int32_t& start) {
  const uint8_t b0 = sig[0], b1 = sig[1], b2 = sig[2], b3 = sig[3];
  auto pick = [insideExe](TArcType plain, TArcType exe) { return insideExe ? exe : plain; };
  if (b0 == 0x50 && b1 == 0x4B) return pick(atZIP, atZipExe);
  if (b0 == 0x4D && b1 == 0x53 && b2 == 0x43 && b3 == 0x46) return pick(atCAB, atNA);
  if (b0 == 0x00 && b1 == 0x00 && b2 == 0x00 && b3 == 0x50) return pick(atZip250, atZip250Exe);
  if (b0 == 0x42 && b1 == 0x48 && b2 == 0x05 && b3 == 0x07) return pick(atBH, atBHExe);
  if (b0 == 0x48 && b1 == 0x41) return pick(atHA, atNA);
  if (b0 == 0x1F && (b1 == 0x8B || b1 == 0x9D || b1 == 0x9E || b1 == 0x1E || b1 == 0xA0))
    return pick(atGZip, atNA);
  if (b0 == 0x60 && b1 == 0xEA) return pick(atARJ, atArjExe);
  if (b0 == 0x5A && b1 == 0x4F) return pick(atZOO, atNA);
  if (b2 == 0x2D && b3 == 0x6C) return pick(atLHA, atLhaExe);
  if (b0 == 0x52 && b1 == 0x61) return pick(atRAR, atRarExe);
  if (b0 == 0x1A && (b1 == 0x0A || b1 == 0x0B)) return pick(atPAK, atPakExe);
  if (b0 == 0x1A && (b1 == 0x08 || b1 == 0x09)) return pick(atARC, atArcExe);
  if (b0 == 0xB7 && (b1 == 0x92 || b1 == 0xDF)) {
    start = kArcSfxStart;
    return atArcExe;
  }
  return atUnknown;
}

DetectOutcome DetectArchive(EngineContext& ctx, const std::string& path, int32_t zipCmntBufSize,
                            PathStyle style) {
  DetectOutcome out;
  out.arcType = atNA;
  zipCmntBufSize = std::clamp(zipCmntBufSize, 0, kMaxCommentBuffer);
  if (!OpenInputFile(ctx, path)) {
    out.arcType = atFileError;
    return out;
  }
  out.opened = true;
  try {
    Detector(ctx, *ctx.InFile, out, zipCmntBufSize, style).run(path);
  } catch (const ReadFailure&) {
    out.arcType = atFileError;
    out.readFailed = true;
  }
  // Closing a file opened for reading cannot lose data; the file layer
  // reports nothing there.
  ctx.InFile.reset();
  return out;
}

void DetectArcType(TZipCommon& component) {
  const DetectOutcome out = DetectArchive(component.Context(), component.ArchiveFile(),
                                          component.ZipCmntBufSize(), component.Style());
  component.SetDetectedArcType(out.arcType);
  if (out.opened) component.SetArchiveStart(out.archiveStart);
  if (out.sizeKnown) component.SetArchiveSize(out.archiveSize);
}

}  // namespace zapaslon::engine
