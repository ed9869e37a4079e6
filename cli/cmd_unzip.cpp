// zapaslon-cli unzip and test: the extractor TUnZIP from the command line.
//
//   unzip ARCHIVE [DIR] [--use-stored-dirs] [--pattern PATTERN]
//         [--password P]... [--cur-date]
//   test ARCHIVE [--password P]...
//
// unzip extracts into DIR (default: the current directory); test decodes
// every entry and checks its CRC-32 without writing anything. Passwords
// given on the command line go into Passwords; nobody is asked for another
// one, so an encrypted entry that none of them opens ends the run with
// 26522 "Password failed". Every engine error prints as
// "error CODE: MESSAGE: FN" on stderr, for an entry of a method the engine
// does not decode (or AES) with the method's name and number before FN; the
// decompressor's message box prints the same way unless it repeats the
// error just printed. The exit status is 1 when any error was reported, any
// entry was not extracted or failed its check, or the run ended before the
// end of the archive's directory; each failed entry counts once.
#include <iostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "engine/messages.h"
#include "engine/unzip.h"
#include "platform/fs.h"

namespace zapaslon::cli {

namespace {

using engine::TUnZIP;
using engine::TZipCommon;

struct Options {
  std::string archive;
  std::string dir;
  bool haveDir = false;
  bool useStoredDirs = false;
  bool curDate = false;
  std::string pattern = "*.*";
  std::vector<std::string> passwords;
};

// Parses the arguments of either command; returns false on a bad one.
bool parse(const std::string& command, const std::vector<std::string>& args, bool extracting,
           Options& o, std::string& reason) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        reason = a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    if (takePasswordOption(args, i, o.passwords, reason)) {
      if (!reason.empty()) return false;
    } else if (extracting && a == "--use-stored-dirs") {
      o.useStoredDirs = true;
    } else if (extracting && a == "--cur-date") {
      o.curDate = true;
    } else if (extracting && a == "--pattern") {
      if (!value(o.pattern)) return false;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      reason = "unknown option " + a;
      return false;
    } else if (o.archive.empty()) {
      o.archive = a;
    } else if (extracting && !o.haveDir) {
      o.dir = a;
      o.haveDir = true;
    } else {
      reason = "too many arguments";
      return false;
    }
  }
  if (o.archive.empty()) {
    reason = "no archive given";
    return false;
  }
  return true;
}

int runExtractor(const Options& o, bool testOnly) {
  TUnZIP unzip;
  int failures = 0;
  int passed = 0;
  // The entry whose failure is already counted, and the last error printed.
  std::string failedEntry;
  int32_t lastCode = 0;
  std::string lastFile;
  auto countFailure = [&](const std::string& fn) {
    if (fn.empty() || fn != failedEntry) ++failures;
    failedEntry = fn;
  };
  unzip.OnBegin = [&](TZipCommon&, const std::string&, int64_t, bool&) { failedEntry.clear(); };
  unzip.OnError = [&](TZipCommon& sender, const std::string& fn, const std::string&, int32_t code) {
    countFailure(fn);
    lastCode = code;
    lastFile = fn;
    if (code == engine::kUnsupportedMethod || code == engine::kUnsupportedEncryption)
      std::cerr << "error " << code << ": " << engine::MessageText(code) << ": " << sender.MethodName() << ": " << fn
                << "\n";
    else
      printEngineError(code, fn);
  };
  // The decompressor's information box: printed; whether the entry failed
  // is for its CRC check to say.
  unzip.ShowMessage = [&](TUnZIP& sender, int32_t code) {
    if (code != lastCode || sender.CurrentFile() != lastFile) printEngineError(code, sender.CurrentFile());
  };
  // No one to ask: a password that does not fit ends the run with 26522.
  unzip.OnGetPassword = [](TZipCommon&, const std::string&, std::string&, bool& tryAgain) { tryAgain = false; };
  unzip.OnEnd = [&](TZipCommon&, const std::string& fn, bool crcPass) {
    if (crcPass) {
      ++passed;
      std::cout << (testOnly ? "OK " : "extracted ") << fn << "\n";
    } else {
      countFailure(fn);
      std::cout << "FAILED " << fn << "\n";
    }
    failedEntry.clear();
  };

  unzip.SetTestOnly(testOnly);
  unzip.SetUseStoredDirs(o.useStoredDirs);
  unzip.SetSetDateTo(o.curDate ? engine::CurDate : engine::OrigDate);
  unzip.SetFileSpec(o.pattern);
  unzip.SetPasswords(o.passwords);
  unzip.SetArchiveFile(o.archive);
  unzip.SetExtractDir(o.haveDir ? o.dir : platform::fs().currentDirectory());

  // The run moves the current directory from entry to entry; the caller's
  // is restored afterwards.
  const std::string cwd = platform::fs().currentDirectory();
  unzip.Execute();
  platform::fs().setCurrentDirectory(cwd);

  // A run that stopped early without a word still failed.
  if (!unzip.Completed() && failures == 0) {
    std::cerr << "error: the run ended before the last entry of " << o.archive << "\n";
    ++failures;
  }
  if (testOnly)
    std::cout << passed << " entries OK, " << failures << " failures\n";
  return failures == 0 ? 0 : 1;
}

const Registrar unzipCommand({
    "unzip",
    "ARCHIVE [DIR] [--use-stored-dirs] [--pattern PATTERN] [--password P|-]... [--password-file FILE] [--cur-date]",
    "extract the entries of a ZIP archive into DIR (default: the current directory)",
    [](const std::vector<std::string>& args) {
      Options o;
      std::string reason;
      if (!parse("unzip", args, true, o, reason)) return usageError("unzip", reason);
      return runExtractor(o, false);
    },
    passwordOptions(),
});

const Registrar testCommand({
    "test",
    "ARCHIVE [--password P|-]... [--password-file FILE]",
    "decode every entry of a ZIP archive and check its CRC-32 without writing files",
    [](const std::vector<std::string>& args) {
      Options o;
      std::string reason;
      if (!parse("test", args, false, o, reason)) return usageError("test", reason);
      return runExtractor(o, true);
    },
    passwordOptions(),
});

}  // namespace

}  // namespace zapaslon::cli
