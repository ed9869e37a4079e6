// zapaslon-cli commands on the ZIP writer: zip (add), move, delete, list.
// Every engine error the run reports goes to stderr as
// "error CODE: MESSAGE: FN"; a failed run exits with 1.
#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/console.h"
#include "engine/zip.h"

namespace zapaslon::cli {
namespace {

using engine::TZip;
using engine::TZipCommon;

// Prints every error the component reports and counts them.
struct ErrorPrinter {
  int count = 0;
  // The handler keeps a pointer to this object, so the printer must stay at the same address for
  // as long as the component can report errors. Attach it before the run, since errors raised
  // earlier are neither printed nor counted.
  void attach(TZip& zip) {
    zip.OnError = [this](TZipCommon&, const std::string& FN, const std::string&, int32_t ECode) {
      ++count;
      printEngineError(ECode, FN);
    };
  }
};

// Serves both zip and move, with sw choosing between them. The three options are recognised only
// for swAdd, so "move --recurse" ends as an unknown option and move runs with the defaults: no
// stored directories, no recursion, deflate.
int runZip(const std::string& name, const std::vector<std::string>& args, engine::TSwitch sw) {
  TZip zip;
  bool storeDirs = false, recurse = false;
  engine::TCompressMethod method = engine::mtDeflate;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (sw == engine::swAdd && a == "--store-dirs") {
      storeDirs = true;
    } else if (sw == engine::swAdd && a == "--recurse") {
      recurse = true;
    } else if (sw == engine::swAdd && a == "--method") {
      if (i + 1 >= args.size()) return usageError(name, "--method needs store or deflate");
      const std::string& m = args[++i];
      if (m == "store")
        method = engine::mtStore;
      else if (m == "deflate")
        method = engine::mtDeflate;
      else
        return usageError(name, "unknown method '" + m + "'");
    } else if (a.size() > 2 && a.rfind("--", 0) == 0) {
      return usageError(name, "unknown option '" + a + "'");
    } else {
      // Names keep their order: the first becomes the archive and the others the file list. A lone
      // "--" or a name with a single dash, such as "-x", also lands here, because an option needs
      // two dashes and at least one more character.
      rest.push_back(a);
    }
  }
  // At least an archive and one file are needed; this also makes rest[0] and the range from
  // begin() + 1 valid below.
  if (rest.size() < 2) return usageError(name);

  ErrorPrinter errors;
  errors.attach(zip);
  zip.SetStoreDirs(storeDirs);
  zip.SetRecurseDirs(recurse);
  zip.SetCompressMethod(method);
  zip.SetSwitch(sw);
  zip.SetArchiveFile("");
  zip.SetArchiveFile(rest[0]);
  // Items go into the list as given, directories included.
  zip.FileSpec().assign(rest.begin() + 1, rest.end());
  bool ok = zip.Execute();
  // Both signals are needed: an error reported through the handler fails the command even when
  // Execute returns true.
  return ok && errors.count == 0 ? 0 : 1;
}

// Takes the archive first and the patterns after it, with password options allowed anywhere
// between them. Nothing reaches the engine until every argument has been accepted.
int runDelete(const std::vector<std::string>& args) {
  std::vector<std::string> rest, passwords;
  for (size_t i = 0; i < args.size(); ++i) {
    // Declared inside the loop so that it starts empty for each argument; the test below takes any
    // text in it as a failed password option.
    std::string reason;
    if (takePasswordOption(args, i, passwords, reason)) {
      if (!reason.empty()) return usageError("delete", reason);
    } else if (args[i].size() > 2 && args[i].rfind("--", 0) == 0) {
      return usageError("delete", "unknown option '" + args[i] + "'");
    } else {
      rest.push_back(args[i]);
    }
  }
  if (rest.size() < 2) return usageError("delete");
  TZip zip;
  ErrorPrinter errors;
  errors.attach(zip);
  zip.SetSwitch(engine::swDelete);
  zip.SetPasswords(passwords);
  zip.SetArchiveFile("");
  zip.SetArchiveFile(rest[0]);
  zip.FileSpec().assign(rest.begin() + 1, rest.end());
  bool ok = zip.Execute();
  // Removing every entry deletes the archive; the run then says false,
  // but it did what was asked.
  bool archiveDeleted = !ok && errors.count == 0 && zip.ArchiveFile().empty();
  // A false result counts as success only when no error was reported and the component no longer
  // holds an archive name. False with the name still set remains a failure.
  if (archiveDeleted) std::cout << "archive deleted: no entries left\n";
  return (ok || archiveDeleted) && errors.count == 0 ? 0 : 1;
}

// Gives local time, so the same entry can read differently under another time zone. Zero, or a
// value localtime_r cannot convert, becomes "-", which keeps the column filled. A four-digit year
// takes 19 characters plus the terminator, well within the buffer.
std::string formatDate(int64_t t) {
  if (t == 0) return "-";
  time_t tt = static_cast<time_t>(t);
  struct tm lt;
  if (!localtime_r(&tt, &lt)) return "-";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &lt);
  return buf;
}

// Entries are printed from the OnRead handler as the engine reports them, not collected first, so
// a run that fails midway has already shown the earlier ones.
int runList(const std::vector<std::string>& args) {
  auto a = parseArguments("list", args);
  if (!a) return kExitUsage;
  if (a->positional.size() != 1) return usageError("list");
  const bool json = a->has("--json");
  TZip zip;
  ErrorPrinter errors;
  errors.attach(zip);
  zip.SetSwitch(engine::swRead);
  // Holds a value only with --json, and the handler tests that to choose its output form. It is
  // opened before the run because the handler appends to the array already begun here.
  std::optional<Json> doc;
  if (json) {
    doc.emplace(std::cout);
    doc->beginObject().field("archive", a->positional[0]).key("entries").beginArray();
  }
  // The handler ignores its two numbers and reads the entry's details from the sender's
  // properties. It holds doc by reference, so doc must outlive the run.
  zip.OnRead = [&doc](TZipCommon& sender, int64_t, int64_t) {
    char crc[16];
    // Padded to eight upper-case digits so that leading zeros survive: 0x1A2B prints as 00001A2B.
    std::snprintf(crc, sizeof crc, "%08X", sender.CRC());
    if (doc) {
      doc->beginObject().field("name", sender.CurrentFile()).field("packed", sender.PackedSize());
      doc->field("unpacked", sender.UnpackedSize()).field("ratio", int64_t(sender.Ratio()));
      doc->field("method", sender.MethodName()).field("date", formatDate(sender.Date())).field("crc", crc);
      doc->endObject();
      return;
    }
    // Columns are separated by tabs because the date itself contains a space.
    std::cout << sender.CurrentFile() << "\t" << sender.PackedSize() << "\t" << sender.UnpackedSize() << "\t"
              << int(sender.Ratio()) << "%\t" << sender.MethodName() << "\t" << formatDate(sender.Date()) << "\t"
              << crc << "\n";
  };
  zip.SetArchiveFile("");
  zip.SetArchiveFile(a->positional[0]);
  bool ok = zip.Execute();
  const int status = ok && errors.count == 0 ? 0 : 1;
  // The array and object are closed after a failed run as well, so a reader gets a complete
  // document with exit_status 1 in it.
  if (doc) doc->endArray().field("exit_status", status).endObject().finish();
  return status;
}

// The handler takes only the argument list, so the lambda supplies the name used in usage messages
// and the switch; move below does the same with swMove.
Registrar zipCommand({"zip", "[--store-dirs] [--recurse] [--method store|deflate] ARCHIVE FILESPEC...",
                      "add files to a ZIP archive (an entry of the same name is kept)",
                      [](const std::vector<std::string>& a) { return runZip("zip", a, engine::swAdd); }});
Registrar moveCommand({"move", "ARCHIVE FILESPEC...", "add files to a ZIP archive, then delete them",
                       [](const std::vector<std::string>& a) { return runZip("move", a, engine::swMove); }});
Registrar deleteCommand({"delete", "ARCHIVE PATTERN... [--password P|-]... [--password-file FILE]",
                         "remove the entries that match the patterns from a ZIP archive", runDelete,
                         passwordOptions()});
Registrar listCommand({"list", "[--json] ARCHIVE",
                       "list entries: name, packed, unpacked, ratio, method, date-time, CRC-32", runList,
                       {{"--json", "", "print one JSON document: {\"archive\", \"entries\": [{\"name\", \"packed\", "
                                       "\"unpacked\", \"ratio\", \"method\", \"date\", \"crc\"}], \"exit_status\"}"}}});

}  // namespace
}  // namespace zapaslon::cli
