// Verification of the store; see verify.h.
#include "core/verify.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/catalogue.h"
#include "core/store_lock.h"
#include "core/report_texts.h"
#include "core/store_ops.h"
#include "core/textfile.h"
#include "engine/context.h"
#include "engine/errors.h"
#include "engine/messages.h"
#include "engine/unzip.h"
#include "platform/fs.h"

namespace zapaslon::core {

namespace {

// A store file a catalogue names: its source file and the stamp text of
// its catalogue line.
struct Named {
  std::string source;
  std::string stamp;
};

// One store file to decode.
struct Job {
  std::string storeFile;
  const Named* named;
  std::string fault;  // the reason it failed; empty when whole
};

// These names are excused only directly in the store root; a file so named deeper down is treated
// like any other.
bool isStoreRootFile(const std::string& name) {
  return name == kJournalName || name == kOldJournalName || name == kLockFileName;
}

// Decodes one store file with the worker's own extractor; the reason of a
// fault, or empty.
std::string decode(engine::TUnZIP& unzip, const std::string& storeFile, const Named& named) {
  // The file was listed by the walk earlier, so it can have vanished before a worker gets to it.
  auto found = platform::fs().stat(storeFile);
  if (!found) return texts::kReasonGone;
  if (!StoreEngine::BeginsWithLocalHeader(storeFile)) {
    // Without the header signature only a plain copy is possible, and those are small. An archive
    // whose first bytes are damaged therefore ends here too, if it is larger than the limit.
    if (found->size > kPlainCopyLimit) return texts::kReasonNotArchive;
    // An unchanged source tells the size the copy must have.
    auto source = platform::fs().stat(named.source);
    // The size is compared only while the source still has the catalogued stamp. A missing or
    // since changed source proves nothing about the copy.
    if (source && platform::isRegularFile(*source) &&
        stampText(stampOf(source->mtime)) == named.stamp && source->size != found->size)
      return texts::kReasonSizeDiffers;
    if (!platform::fs().openRead(storeFile)) return texts::kReasonCannotRead;
    return {};
  }
  // Every entry the extractor takes up must end with its CRC-32 passed: a
  // run that ends early (a damaged stream can end it without a report)
  // leaves an entry begun and not passed.
  int64_t begun = 0;
  int64_t passed = 0;
  std::string fault;
  // The extractor serves the worker's next file too, and these handlers refer to this call's
  // locals. All four must be set anew before each Execute, or a handler would write to variables
  // that are gone.
  unzip.OnBegin = [&](engine::TZipCommon&, const std::string&, int64_t, bool& extract) {
    extract = true;
    ++begun;
  };
  unzip.OnError = [&](engine::TZipCommon&, const std::string&, const std::string&, int32_t code) {
    // The first reported reason is kept, since later reports may only follow from it.
    if (!fault.empty()) return;
    fault = code == engine::kCrcFailed ? std::string(texts::kReasonCrc)
                                       : texts::kReasonEngine + std::to_string(code) + ": " + engine::ErrorText(code);
  };
  unzip.ShowMessage = [&](engine::TUnZIP&, int32_t code) {
    if (fault.empty()) fault = texts::kReasonEngine + std::to_string(code) + ": " + engine::ErrorText(code);
  };
  unzip.OnEnd = [&](engine::TZipCommon&, const std::string&, bool crcPass) {
    if (crcPass)
      ++passed;
    else if (fault.empty())
      fault = texts::kReasonCrc;
  };
  unzip.SetArchiveFile(storeFile);
  unzip.Execute();
  // A reason given by the handlers goes first; the counts speak only when nothing was reported.
  // Two entries begun and one passed, for example, gives the undecodable reason.
  if (fault.empty() && begun == 0) fault = texts::kReasonNoEntry;
  if (fault.empty() && passed < begun) fault = texts::kReasonUndecodable;
  return fault;
}

}  // namespace

int64_t VerifyReport::count(VerifyFault::Kind kind) const {
  return std::count_if(faults.begin(), faults.end(), [kind](const VerifyFault& f) { return f.kind == kind; });
}

// Works in three steps: collect the names from the catalogues, walk the store to sort its files
// into jobs and extras, then decode the jobs. Only the calling thread touches state; the workers
// share just the job list and the atomics.
VerifyReport VerifyStore(BackupState& state, unsigned threads) {
  const StoreLayout& layout = state.Layout();
  const std::string root = layout.storeRoot();
  const char sep = layout.separator();
  VerifyReport report;
  state.BeginOperation("verify");
  // A stop request left from an earlier run would otherwise end this one at once.
  state.StopRequested = false;
  state.Status(texts::kVerifying);
  state.Pump();

  // Every catalogue of every store folder, and the store files it names.
  std::unordered_map<std::string, Named> named;
  std::unordered_set<std::string> ownFiles;  // catalogues and owner files
  std::vector<std::string> dirs;             // every folder of the store, for the walk below
  auto folders = platform::fs().list(root);
  if (!folders) {
    report.faults.push_back({VerifyFault::Unreadable, root, {}});
  } else {
    for (const auto& f : *folders) {
      // A linked folder is not entered here or in the walk, which reports the link itself as
      // extra.
      if (!(f.attr & platform::kDirectory) || f.isSymlink) continue;
      const std::string folder = root + sep + f.name;
      auto drives = platform::fs().list(folder);
      if (!drives) continue;  // the walk reports it
      for (const auto& d : *drives) {
        if (!(d.attr & platform::kDirectory) || d.isSymlink || d.name.rfind(kDriveFolderPrefix, 0) != 0) continue;
        const std::string drive = folder + sep + d.name;
        ownFiles.insert(drive + sep + kOwnerFileName);
        ownFiles.insert(drive + sep + kFileSystemFileName);
        const std::string catalogue = drive + sep + kCatalogueName;
        if (!platform::fs().stat(catalogue)) continue;
        // Entered before the reading, so that an unreadable catalogue is reported as unreadable
        // and not as extra as well.
        ownFiles.insert(catalogue);
        auto lines = readTextFileForRewrite(catalogue);
        if (!lines) {
          report.faults.push_back({VerifyFault::Unreadable, catalogue, {}});
          continue;
        }
        for (const auto& line : *lines) {
          auto e = splitCatalogueLine(line);
          if (!e) continue;
          // The key must match the path the walk builds, character for character. When two lines
          // lead to the same store file, the first one's source and stamp stay.
          named.try_emplace(layout.storePath(f.name, e->name) + kStoreFileExtension,
                            Named{std::string(e->name), std::string(e->value)});
        }
      }
    }
  }

  // Every file in the store: named ones are decoded, the others are extra.
  std::vector<Job> jobs;
  std::unordered_set<std::string> seen;
  // An unreadable root has been reported above; walking it would report it twice.
  if (folders) dirs.push_back(root);
  // The list grows while it is walked, so the loop goes by index.
  for (size_t i = 0; i < dirs.size(); ++i) {
    // A copy, because adding a subfolder to dirs may move its strings in memory.
    const std::string dir = dirs[i];
    auto entries = platform::fs().list(dir);
    if (!entries) {
      report.faults.push_back({VerifyFault::Unreadable, dir, {}});
      continue;
    }
    for (const auto& e : *entries) {
      const std::string path = dir + sep + e.name;
      if (i == 0 && e.name.rfind(".restore-", 0) == 0) continue;  // the restores' temporary folders
      if ((e.attr & platform::kDirectory) && !e.isSymlink) {
        dirs.push_back(path);
        continue;
      }
      if (i == 0 && isStoreRootFile(e.name)) continue;
      if (ownFiles.count(path)) continue;
      auto it = named.find(path);
      // A link or special file at a named place is no stored copy. It is reported as extra, and
      // its name as missing too, because it never enters seen.
      if (it == named.end() || e.isSymlink || (e.attr & platform::kSpecial)) {
        report.faults.push_back({VerifyFault::Extra, path, {}});
        continue;
      }
      seen.insert(path);
      // The pointer stays good because the map's elements do not move and none is removed.
      jobs.push_back({path, &it->second, {}});
    }
  }
  for (const auto& [storeFile, n] : named)
    if (!seen.count(storeFile)) report.faults.push_back({VerifyFault::Missing, storeFile, n.source});

  // Decoding on every core; this thread shows the progress and pumps.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // Three jobs on eight cores get three threads; no jobs still get one, which ends at once.
  threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(1, jobs.size())));
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::atomic<bool> stop{false};
  auto work = [&] {
    engine::EngineContext context;
    engine::TUnZIP unzip(context);
    unzip.SetTestOnly(true);
    unzip.SetUseStoredDirs(false);
    // Stop is looked at before an index is taken, so a job once taken is also decoded. Each index
    // goes to one worker, so no two write the same fault.
    for (size_t k; !stop && (k = next.fetch_add(1)) < jobs.size();) {
      jobs[k].fault = decode(unzip, jobs[k].storeFile, *jobs[k].named);
      done.fetch_add(1);
    }
  };
  state.observer().progressMaximum(static_cast<int64_t>(jobs.size()));
  std::vector<std::thread> workers;
  try {
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
  } catch (const std::system_error&) {
    // A process short of threads decodes with those it has, or on this one.
  }
  // Here the whole list is decoded before the loop below is reached, so the pump does not run
  // meanwhile.
  if (workers.empty()) work();
  while (done.load() < jobs.size() && !stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state.observer().progressPosition(static_cast<int64_t>(done.load()));
    state.Pump();
    if (state.StopRequested) stop = true;
  }
  // After a stop the workers still finish the file in hand. Only after the joins are the count and
  // the faults final.
  for (auto& w : workers) w.join();
  report.stopped = stop;
  report.checked = static_cast<int64_t>(done.load());
  // Jobs a stop left undone have an empty fault as well; the stopped flag keeps such a report from
  // counting as clean.
  for (const auto& j : jobs)
    if (!j.fault.empty()) report.faults.push_back({VerifyFault::Damaged, j.storeFile, j.fault});

  std::sort(report.faults.begin(), report.faults.end(), [](const VerifyFault& a, const VerifyFault& b) {
    // Kinds sort in the order of their enum, damaged files first. The map's order and the threads'
    // timing thus leave no trace.
    return a.kind != b.kind ? a.kind < b.kind : a.path < b.path;
  });
  for (const auto& f : report.faults) {
    switch (f.kind) {
      case VerifyFault::Damaged: state.RecordFailure(f.path, f.detail); break;
      case VerifyFault::Missing: state.RecordFailure(f.path, texts::kVerifyMissing + f.detail); break;
      case VerifyFault::Extra: state.RecordFailure(f.path, texts::kVerifyExtra); break;
      case VerifyFault::Unreadable: state.RecordFailure(f.path, texts::kReasonCannotRead); break;
    }
  }
  state.observer().progressPosition(0);
  const std::string summary = VerifySummary(report);
  state.Status(summary);
  state.EndOperation(summary);
  return report;
}

std::string VerifyFaultLine(const VerifyFault& fault) {
  switch (fault.kind) {
    case VerifyFault::Damaged: return texts::kVerifyDamaged + fault.path + ": " + fault.detail;
    case VerifyFault::Missing: return texts::kVerifyMissing + fault.path + " (" + fault.detail + ")";
    case VerifyFault::Extra: return std::string(texts::kVerifyExtra) + ": " + fault.path;
    case VerifyFault::Unreadable: return texts::kVerifyUnreadable + fault.path;
  }
  return {};
}

std::string VerifySummary(const VerifyReport& report) {
  std::string out = texts::kVerifySummary + std::to_string(report.checked) + texts::kVerifySummaryDamaged +
                    std::to_string(report.count(VerifyFault::Damaged)) + texts::kVerifySummaryMissing +
                    std::to_string(report.count(VerifyFault::Missing)) + texts::kVerifySummaryExtra +
                    std::to_string(report.count(VerifyFault::Extra));
  if (report.count(VerifyFault::Unreadable) > 0)
    out += std::string("; ") + texts::kVerifyUnreadable + std::to_string(report.count(VerifyFault::Unreadable));
  out += ". ";
  // A stop outranks the verdict, even when faults were found.
  out += report.stopped ? texts::kStopped : report.clean() ? texts::kVerifyClean : texts::kVerifyFaults;
  return out;
}

std::vector<std::string> VerifyLines(const VerifyReport& report) {
  std::vector<std::string> lines;
  for (const auto& f : report.faults) lines.push_back(VerifyFaultLine(f));
  lines.push_back(VerifySummary(report));
  return lines;
}

}  // namespace zapaslon::core
