// The archive components' common base.
//
// A component is configured through properties (getter Name(), setter
// SetName()), reports through events (std::function members whose first
// argument is the component) and does its work in one call, Execute, which
// the writer TZip and the reader TUnZIP define on top of the classes here:
//
//   TAwkMain            the root: the About text and the design state
//   └ TZipCommon        every property and piece of run state writer and
//     │                 reader share; the target-path rule of extraction;
//     │                 error reporting; the run frame helpers
//     ├ TCompBase       base of compressing components: the FileSpec list,
//     │                 DefaultDir, StoreDirs, RecurseDirs, Switch, ScanDir
//     └ TUnBase         base of extracting components: SetDateTo, RecordCount
//   TTempFileStream     the engine's temporary file (two name slots)
//
// Components share one EngineContext (the process-wide one unless the
// caller passes its own), so only one run at a time may use a context, and
// Execute must not be re-entered from its own event handlers. Components
// with contexts of their own are independent: nothing of a run is
// process-wide. No component changes the process's current directory or
// its umask: names are resolved against absolute roots made when a run
// starts, and modes are given when a file is created. Getters change nothing,
// and where decoded data goes is a property of the extracting run. Two
// components with two contexts may run at the same time in two threads.
//
// Loading: a component read from a form would get Loaded() after its stored
// properties were set. Components here are made in code, so every
// constructor ends with the loading step of its own class (TUnBase makes an
// empty FileSpec "*.*"; TZip fixes its accepted methods). A subclass whose
// Loaded adds a step runs that step at the end of its constructor too.
//
// Paths follow the component's PathStyle (Posix unless a test asks for
// Windows); see engine/routines.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/errors.h"
#include "engine/routines.h"
#include "engine/types.h"
#include "platform/fs.h"

namespace zapaslon::engine {

class TZipCommon;

// ---- Event types: Sender first, var parameters as references ----
using TNotifyEvent = std::function<void(TZipCommon& Sender)>;
using TOnBegin = std::function<void(TZipCommon& Sender, const std::string& FN, int64_t RecNum, bool& Extract)>;
using TOnEnd = std::function<void(TZipCommon& Sender, const std::string& FN, bool CRC_PASS)>;
using TOnError = std::function<void(TZipCommon& Sender, const std::string& FN, const std::string& VolumeID, int32_t ECode)>;
using TOnFileExists = std::function<void(TZipCommon& Sender, const std::string& FN, bool& Accept)>;
using TOnGetPassword = std::function<void(TZipCommon& Sender, const std::string& FN, std::string& Password, bool& TryAgain)>;
using TOnProgress = std::function<void(TZipCommon& Sender, const std::string& FN, uint8_t Progress)>;
using TOnRead = std::function<void(TZipCommon& Sender, int64_t Offset, int64_t Filenum)>;
using TOnRecurseDir = std::function<void(TZipCommon& Sender, const std::string& Directory)>;

// A set of compression methods (bit n = TCompressMethod n).
class TCompressMethods {
 public:
  TCompressMethods() = default;
  TCompressMethods(std::initializer_list<TCompressMethod> methods) {
    for (auto m : methods) Include(m);
  }
  void Include(TCompressMethod m) { bits_ |= uint8_t(1u << m); }
  bool Contains(TCompressMethod m) const { return (bits_ >> m) & 1u; }
  bool Empty() const { return bits_ == 0; }
  bool operator==(const TCompressMethods&) const = default;

 private:
  uint8_t bits_ = 0;
};

// Archive type detection (engine/detect.cpp): opens component.ArchiveFile(),
// examines it with component.ZipCmntBufSize(), and sets ArcType,
// ArchiveSize, ArchiveStart and the context's SfxOffset, EndRecord,
// CentralHeader and TarHeader. Runs inside SetArchiveFile and SetArcType.
void DetectArcType(TZipCommon& component);

class TAwkMain {
 public:
  virtual ~TAwkMain() = default;

  // The fixed About text; assigning leaves it unchanged.
  std::string About() const { return About_; }
  void SetAbout(const std::string&) {}

  // The design state of a form designer. Nothing in the program sets it;
  // it changes how an empty FileSpec and error reports are handled.
  bool Designing() const { return Designing_; }
  void SetDesigning(bool value) { Designing_ = value; }

 protected:
  std::string About_;       // the text behind About
  bool Designing_ = false;  // the component is being edited in a designer
};

class TZipCommon : public TAwkMain {
 public:
  explicit TZipCommon(EngineContext& context = EngineContext::global(), PathStyle style = PathStyle::Posix);
  ~TZipCommon() override;
  TZipCommon(const TZipCommon&) = delete;
  TZipCommon& operator=(const TZipCommon&) = delete;

  // The loading step; nothing in this class.
  virtual void Loaded();
  // Sets CurrentFile from an entry's stored name (the extraction rule).
  virtual void SetCurrentFile(const std::string& Name);
  // Stores the archive path and runs type detection (empty: atNA).
  virtual void SetArchiveFile(const std::string& Value);

  EngineContext& Context() const { return *Context_; }
  PathStyle Style() const { return Style_; }

  // ---- Events ----
  TOnGetPassword OnGetPassword;
  TOnRead OnRead;
  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;
  TOnBegin OnBegin;
  TOnEnd OnEnd;
  TOnFileExists OnFileExists;
  TOnProgress OnProgress;
  TOnError OnError;

  // ---- Properties ----
  const std::string& ArchiveFile() const { return ArchiveFile_; }
  TArcType ArcType() const { return ArcType_; }
  // The value is ignored: detection runs again on the stored ArchiveFile.
  void SetArcType(TArcType Value);
  TProgressNotify ProgressNotify() const { return ProgressNotify_; }
  void SetProgressNotify(TProgressNotify Value) { ProgressNotify_ = Value; }
  int32_t ZipCmntBufSize() const { return ZipCmntBufSize_; }
  // Clamped to 0..32767.
  void SetZipCmntBufSize(int64_t Value);
  bool Cancel() const { return Cancel_; }
  void SetCancel(bool Value) { Cancel_ = Value; }
  const std::string& ExtractDir() const { return ExtractDir_; }
  // Non-empty: AddBackslash(SlashToBackslash(Value)); empty: the directory
  // part of ArchiveFile with a separator (empty without ArchiveFile).
  void SetExtractDir(const std::string& Value);
  // The single-pattern form (extracting components).
  const std::string& FileSpec() const { return FileSpec_; }
  // Stores the file-name part of Value; in the design state an empty
  // Value gives "*.*". Defined in engine/filespec.cpp.
  void SetFileSpec(const std::string& Value);
  bool UseStoredDirs() const { return UseStoredDirs_; }
  void SetUseStoredDirs(bool Value) { UseStoredDirs_ = Value; }
  TCompressMethod CompressMethod() const { return CompressMethod_; }
  // Taken only when Value is one of SupportedMethods().
  void SetCompressMethod(TCompressMethod Value);
  TCompressMethods SupportedMethods() const { return SupportedMethods_; }
  std::vector<std::string>& Passwords() { return Passwords_; }
  const std::vector<std::string>& Passwords() const { return Passwords_; }
  // Copies the list.
  void SetPasswords(const std::vector<std::string>& Value) { Passwords_ = Value; }
  const std::string& CurrentFile() const { return CurrentFile_; }

  // Current-entry details (filled by the writer's listing).
  bool Encrypted() const { return Encrypted_; }
  int64_t PackedSize() const { return PackedSize_; }
  int64_t UnpackedSize() const { return UnpackedSize_; }
  uint32_t CRC() const { return CRC_; }
  uint8_t Ratio() const { return Ratio_; }
  const std::string& MethodName() const { return MethodName_; }
  uint16_t Method() const { return Method_; }
  int64_t Date() const { return Date_; }
  uint16_t VersionNeeded() const { return VersionNeeded_; }

  // Results of type detection.
  int64_t ArchiveStart() const { return ArchiveStart_; }
  int64_t ArchiveSize() const { return ArchiveSize_; }
  int64_t ArchivePos() const { return ArchivePos_; }

  // Setters for type detection (and the writer/reader runs).
  void SetDetectedArcType(TArcType Value) { ArcType_ = Value; }
  void SetArchiveStart(int64_t Value) { ArchiveStart_ = Value; }
  void SetArchiveSize(int64_t Value) { ArchiveSize_ = Value; }
  void SetArchivePos(int64_t Value) { ArchivePos_ = Value; }

  // ---- Errors (engine/errors.cpp) ----
  // Design state: the text "FN\r<message>." goes to DesignWarning (a
  // designer's message box) and OnError is not called. Otherwise OnError,
  // when assigned, gets (this, FN, VolumeID, ECode). The work goes on.
  void ReportError(const std::string& FN, const std::string& VolumeID, int32_t ECode);
  // ReportError, then throws E_RAISE(ECode).
  [[noreturn]] void RaiseError(const std::string& FN, const std::string& VolumeID, int32_t ECode);
  std::function<void(const std::string& text)> DesignWarning;

  // Calls OnProgress(this, CurrentFile, Percent) when assigned; the run
  // installs it as the context's ProgressSink.
  void DoProgress(uint8_t Percent);

 protected:
  // ---- Run frame ----
  // The usual start of a run: InstallProgress, BuildRunCrcTable, Cancel :=
  // false. A run that must check its archive between the steps calls them
  // one by one.
  void BeginRun();
  // ProgressSink := DoProgress of this component; NotifyStep :=
  // (ProgressNotify + 1) * 5.
  void InstallProgress();
  // Allocates and builds the context's CrcTable.
  void BuildRunCrcTable();
  // Fires OnActivate.
  void FireActivate();
  // Releases CrcTable and the ProgressSink; fires OnDeactivate when
  // deactivate is set.
  void FinishRun(bool deactivate);
  // Runs body; an E_RAISE ends it quietly (false). Other exceptions pass.
  template <class Body>
  static bool CatchEngineErrors(Body&& body) {
    try {
      body();
      return true;
    } catch (const E_RAISE&) {
      return false;
    }
  }
  // The process's current directory in this component's style, with a
  // trailing separator.
  std::string CurrentDirectoryWithSeparator() const;

  EngineContext* Context_;  // the engine-wide state this component uses
  PathStyle Style_;         // path rules of this component

  TProgressNotify ProgressNotify_ = Ten;       // progress step: (ordinal + 1) * 5 percent
  int32_t ZipCmntBufSize_ = 0;                 // longest comment detection looks past, 0..32767
  bool Cancel_ = false;                        // stop request, tested before each file or entry
  TArcType ArcType_ = atNA;                    // result of type detection
  std::string ExtractDir_;                     // reader's target directory, empty or ending with a separator
  std::string FileSpec_;                       // reader's wildcard pattern (file-name part only)
  bool UseStoredDirs_ = false;                 // reader re-creates stored directories below ExtractDir
  TCompressMethod CompressMethod_ = mtStore;   // writer's method
  TCompressMethods SupportedMethods_;          // methods SetCompressMethod accepts; empty in the base
  bool Encrypted_ = false;                     // entry detail: encrypted
  std::vector<std::string> Passwords_;         // passwords to try on encrypted entries
  int64_t PackedSize_ = 0;                     // entry detail: compressed size
  int64_t UnpackedSize_ = 0;                   // entry detail: uncompressed size
  uint32_t CRC_ = 0;                           // entry detail: stored CRC-32
  uint8_t Ratio_ = 0;                          // entry detail: CompressionRatio of the sizes
  std::string CurrentFile_;                    // the file or entry in hand: FN of every event
  std::string MethodName_;                     // entry detail: name of the method
  uint16_t Method_ = 0;                        // entry detail: method number
  int64_t Date_ = 0;                           // entry detail: stored date-time, seconds since the epoch
  uint16_t VersionNeeded_ = 0;                 // entry detail: version needed to extract
  int64_t ArchiveStart_ = 0;                   // 1-based start of the archive data in the file
  std::string ArchiveFile_;                    // path of the archive
  int64_t ArchivePos_ = 0;                     // working position in the archive; 1 after a non-empty ArchiveFile
  int64_t CentralEnd_ = 0;                     // reader: end of the central directory
  int64_t ReadPos_ = 0;                        // reader: current read position
  int64_t ArchiveSize_ = 0;                    // size of the archive file as detection found it
  // POSIX: the directory (with separator) that a relative ExtractDir or
  // ArchiveFile counts from, the current one when it was assigned; empty for
  // an absolute path. A relative target means the directory it meant when it
  // was named, whatever the process's current directory is by the time of
  // the run.
  std::string ExtractDirAnchor_;
  std::string ArchiveFileAnchor_;

 private:
  // The anchor for path: the current directory when path is relative in the
  // POSIX style, else empty.
  std::string AnchorOf(const std::string& path) const;
};

// Base of compressing components.
class TCompBase : public TZipCommon {
 public:
  explicit TCompBase(EngineContext& context = EngineContext::global(), PathStyle style = PathStyle::Posix);
  ~TCompBase() override;

  void Loaded() override;
  // StoreDirs and Name not empty: AddBackslash(ScanDir) + Name; else Name.
  void SetCurrentFile(const std::string& Name) override;
  // Does nothing in the base; returns true.
  virtual bool Execute();

  TOnRecurseDir OnRecurseDir;

  // Empty reads as the current directory (with a separator); reading
  // stores nothing.
  std::string DefaultDir() const;
  // Blank: the current directory. An existing directory: it, with a
  // separator; anything else: the current directory with a separator.
  void SetDefaultDir(std::string Value);
  bool StoreDirs() const { return StoreDirs_; }
  void SetStoreDirs(bool Value) { StoreDirs_ = Value; }
  bool RecurseDirs() const { return RecurseDirs_; }
  void SetRecurseDirs(bool Value) { RecurseDirs_ = Value; }
  TSwitch Switch() const { return Switch_; }
  void SetSwitch(TSwitch Value) { Switch_ = Value; }
  // The list of file masks; items added directly keep what they hold.
  std::vector<std::string>& FileSpec() { return FileSpecList_; }
  const std::vector<std::string>& FileSpec() const { return FileSpecList_; }
  // Drops empty items of List, replaces the others (in List) by their
  // file-name part, then copies List. Defined in engine/filespec.cpp.
  void SetFileSpec(std::vector<std::string>& List);
  const std::string& NewEntryPassword() const { return NewEntryPassword_; }
  void SetNewEntryPassword(const std::string& Value) { NewEntryPassword_ = Value; }
  const std::string& ScanDir() const { return ScanDir_; }
  void SetScanDir(const std::string& Value) { ScanDir_ = Value; }
  int64_t WalkPos() const { return WalkPos_; }
  int64_t ListCount() const { return ListCount_; }

 protected:
  std::string NewEntryPassword_;           // when set, new entries are encrypted with it
  std::string DefaultDir_;                 // directory for items without one; empty or ending with a separator
  int64_t WalkPos_ = 0;                    // where the next header of a walk starts; 0: the walk ended
  bool StoreDirs_ = false;                 // entries named by path (true) or bare name (false)
  TSwitch Switch_ = swAdd;                 // the operation of Execute
  int64_t ListCount_ = 0;                  // entries reported by the listing
  std::vector<std::string> FileSpecList_;  // file masks to add or delete
  bool RecurseDirs_ = false;               // search subdirectories too
  std::string ScanDir_;                    // directory being searched
};

// Base of extracting components.
class TUnBase : public TZipCommon {
 public:
  explicit TUnBase(EngineContext& context = EngineContext::global(), PathStyle style = PathStyle::Posix);
  ~TUnBase() override;

  // TZipCommon's step, then an empty FileSpec becomes "*.*".
  void Loaded() override;
  // Does nothing in the base.
  virtual void Execute();

  // The setter also copies the value into the context's SetDateTo; the
  // extractor's run uses its own value.
  TSetDate SetDateTo() const;
  void SetSetDateTo(TSetDate Value);
  int64_t RecordCount() const { return RecordCount_; }

 protected:
  TSetDate SetDateTo_ = OrigDate;  // date the reader gives written files
  int64_t RecordCount_ = 0;        // entries that reached extraction; RecNum of OnBegin
};

// The engine's temporary file: a new empty file from MakeTempFileName,
// open for reading and writing. The path goes to the context's
// FirstTempName when that is empty, else to SecondTempName. The destructor
// closes the file and deletes the one named in SecondTempName when
// FirstTempName is empty; the FirstTempName file is left to the writer.
class TTempFileStream : public platform::File {
 public:
  explicit TTempFileStream(EngineContext& context = EngineContext::global());
  ~TTempFileStream() override;

  const std::string& FileName() const { return Name_; }

  int64_t read(void* buffer, int64_t count) override { return File_->read(buffer, count); }
  int64_t write(const void* buffer, int64_t count) override { return File_->write(buffer, count); }
  bool seek(int64_t position) override { return File_->seek(position); }
  int64_t position() const override { return File_->position(); }
  int64_t size() const override { return File_->size(); }
  bool sync() override { return File_->sync(); }
  bool truncate(int64_t size) override { return File_->truncate(size); }

 private:
  EngineContext* Context_;                 // holds the name slots
  std::string Name_;                       // path of this file
  std::unique_ptr<platform::File> File_;   // the open file
};

}  // namespace zapaslon::engine
