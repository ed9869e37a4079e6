// The engine's message table: every error code with its text, and the
// file-dialog filter texts that share the numbering range. The texts are the
// engine's own and are kept byte for byte, misspellings and the double blank
// of 26008 included, because callers and tests compare them.
//
// Codes the engine raises or reports have a named constant; the rest of the
// table is kept for completeness (a caller may look any code up).
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace zapaslon::engine {

// Codes raised or reported by the engine.
inline constexpr int32_t kBadBlock = 25109;
inline constexpr int32_t kInvalidCode = 25111;
inline constexpr int32_t kErrorWriting = 25114;
inline constexpr int32_t kErrorClosing = 25115;
inline constexpr int32_t kIncompleteCodeSet = 25116;
inline constexpr int32_t kCrcFailed = 25117;
inline constexpr int32_t kErrorOpening = 25134;
inline constexpr int32_t kErrorReading = 25135;
inline constexpr int32_t kHeaderIdError = 25137;
inline constexpr int32_t kUnsupportedArchiveType = 25139;
inline constexpr int32_t kInvalidFileName = 25140;
inline constexpr int32_t kBadLengths = 25141;
inline constexpr int32_t kInconsistentLocalHeader = 25145;
inline constexpr int32_t kTooManyNestedDirs = 25163;
inline constexpr int32_t kEventNotAssigned = 25170;
inline constexpr int32_t kAmbiguousTree = 25192;
inline constexpr int32_t kStackOverflow = 25196;
inline constexpr int32_t kStreamError = 25197;
inline constexpr int32_t kUnsupportedMethod = 25200;
inline constexpr int32_t kUnknownFileType = 25202;
// Codes of limits and refusals the table's older codes do not describe.
inline constexpr int32_t kUnsupportedEncryption = 25205;
inline constexpr int32_t kCannotReplace = 25206;
inline constexpr int32_t kNameTooLong = 25207;
inline constexpr int32_t kDamagedSize = 25208;
inline constexpr int32_t kEntriesNotFound = 25209;
inline constexpr int32_t kInvalidPassword = 26517;
inline constexpr int32_t kPasswordFailed = 26522;
inline constexpr int32_t kNothingToDo = 26999;

struct MessageEntry {
  int32_t code;
  std::string_view text;
};

// Ordered by code, each code once.
inline constexpr MessageEntry kMessageTable[] = {
    {25102, "File is read-only"},
    {25103, "File is hidden"},
    {25104, "File is a SysFile"},
    {25105, "File is a directory"},
    {25106, "File is a VolumeID"},
    {25107, "Invalid file attribute"},
    {25108, "Bad file header"},
    {25109, "Bad block"},
    {25110, "Bad Huffman code"},
    {25111, "Invalid code incountered"},
    {25112, "Invalid comment header"},
    {25113, "Incorrect number of bits"},
    {25114, "Error writing to file"},
    {25115, "Error closing file"},
    {25116, "Incomplete code set"},
    {25117, "File fails CRC check"},
    {25118, "File contains invalid decode tree"},
    {25119, "Invalid directory"},
    {25120, "Invalid directory... defaulting to current"},
    {25125, "Disk full"},
    {25128, "Error deleting file(s)"},
    {25129, "Command exec failed"},
    {25132, "File not found"},
    {25133, "Warning, unknown flags"},
    {25134, "Error opening file"},
    {25135, "Error reading file or unexpected end of file"},
    {25136, "Header CRC error"},
    {25137, "Header ID error"},
    {25138, "Illegal text for search mode"},
    {25139, "Invalid or unsupported archive type for this operation"},
    {25140, "Invalid file name"},
    {25141, "Bad lengths"},
    {25145, "Inconsistant local header"},
    {25148, "LZX method not supported"},
    {25150, "Maximum volumes 999"},
    {25153, "Out of memory"},
    {25155, "Uninitialized TMemoryStream object"},
    {25156, "Uninitialized TFileStream object"},
    {25157, "No central header. File may be corrupt"},
    {25162, "Multi-Part GZIP files not supported"},
    {25163, "Too many nested dirs"},
    {25170, "Required event not assigned"},
    {25190, "Password protected"},
    {25191, "Seek error"},
    {25192, "Ambiguous Shannon-Fano decode tree encountered"},
    {25193, "No desktop folder"},
    {25194, "Error getting SHGetSpecialFolderLocation"},
    {25195, "Error getting Shell memory allocator"},
    {25196, "Stack overflow"},
    {25197, "Stream read/write error"},
    {25200, "Unsupported compression method"},
    {25202, "Unknown file type"},
    {25204, "Unsupported version"},
    {25205, "Unsupported encryption method"},
    {25206, "Cannot replace the existing file"},
    {25207, "Name too long for a ZIP archive"},
    {25208, "Damaged size or offset in the archive"},
    {25209, "Archive entries are not where its end record says; the archive is left as it is"},
    {25210, "Error updating archive"},
    {25300, "User Aborted"},
    {25302, "Version error"},
    {25350, "Requires Win32 api"},
    {25901, "Extraction of this cabinet requires first disk of set"},
    {25902, "Previous volume in set"},
    {25903, "Next volume in set"},
    {25904, "Cabinet does not belong with this set"},
    {26000, "All_files (*.*)|*.*"},
    {26001, "ALL Archives |*.arc;*.arj;*.bh;*.cab;*.exe;*.gz;*.ha;*.lha;*.lzh;*.pak;*.rar;*.tar;*.z;*.zip;*.zoo"},
    {26002, "Executables (*.exe)"},
    {26003, "All_Zips (*.zip,*.exe)|*.zip;*.exe"},
    {26004, "All_GZips (*.gz,*.z)|*.gz;*.z"},
    {26005, "All_Arcs (*.arc,*.exe)|*.arc;*.exe"},
    {26006, "All_Arjs (*.arj,*.exe)|*.arj;*.exe"},
    {26007, "All_LHAs (*.lha,*.lzh)|*.lha;*.lzh"},
    {26008, "All_BlakHole  (*.bh ,*.exe)|*.bh;*.exe"},
    {26009, "TAR (*.tar)|*.tar"},
    {26010, "CAB (*.cab)|*.cab"},
    {26517, "Invalid password"},
    {26522, "Password failed"},
    {26900, "Skipped File"},
    {26999, "Nothing to do"},
};

// The text of a code; empty for a number the table does not hold.
constexpr std::string_view MessageText(int32_t code) {
  for (const auto& m : kMessageTable)
    if (m.code == code) return m.text;
  return {};
}

// Names of the ZIP compression methods as the writer's entry listing gives
// them, by method number 0 to 7.
inline constexpr std::string_view kZipMethodNames[] = {"Stored",   "Shrunk",   "Reduce-1", "Reduce-2",
                                                       "Reduce-3", "Reduce-4", "Imploded", "Tokened"};
// Method 8; one letter for the Deflate option of flag bits 1 and 2 follows.
inline constexpr std::string_view kDeflateMethodName = "Deflate";
// Any other method number.
inline constexpr std::string_view kUnknownMethodName = "Unknown";

// The name of a compression method number as the ZIP method registry has
// it, for messages about methods the engine does not decode ("BZip2",
// "LZMA", "AES" ...); "method N" for a number without a name.
inline std::string MethodLabel(uint16_t method) {
  struct Named {
    uint16_t method;
    std::string_view name;
  };
  static constexpr Named kNames[] = {
      {0, "Stored"},          {1, "Shrink"},          {2, "Reduce-1"},     {3, "Reduce-2"},
      {4, "Reduce-3"},        {5, "Reduce-4"},        {6, "Implode"},      {7, "Tokenizing"},
      {8, "Deflate"},         {9, "Deflate64"},       {10, "PKWARE DCL Implode"},
      {12, "BZip2"},          {14, "LZMA"},           {16, "IBM z/OS CMPSC"},
      {18, "IBM TERSE"},      {19, "IBM LZ77 z"},     {20, "Zstandard (old number)"},
      {93, "Zstandard"},      {94, "MP3"},            {95, "XZ"},          {96, "JPEG"},
      {97, "WavPack"},        {98, "PPMd"},           {99, "AES"},
  };
  for (const auto& n : kNames)
    if (n.method == method) return std::string(n.name) + " (method " + std::to_string(method) + ")";
  return "method " + std::to_string(method);
}

// The listing's name of a method, with the Deflate option letter taken from
// the general purpose flags: "S" when bits 1 and 2 are both set, else "F"
// for bit 2, "X" for bit 1, "N" for neither.
inline std::string ZipMethodName(uint16_t method, uint16_t flags) {
  if (method < std::size(kZipMethodNames)) return std::string(kZipMethodNames[method]);
  if (method != 8) return std::string(kUnknownMethodName);
  const bool bit1 = flags & 0x0002, bit2 = flags & 0x0004;
  return std::string(kDeflateMethodName) + (bit1 && bit2 ? 'S' : bit2 ? 'F' : bit1 ? 'X' : 'N');
}

}  // namespace zapaslon::engine
