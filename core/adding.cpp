// Adding a directory; see adding.h.
#include "core/adding.h"

#include <algorithm>

#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "core/catalogue.h"
#include "core/report_texts.h"
#include "core/store_texts.h"
#include "core/textfile.h"
#include "core/worker_pool.h"
#include "platform/fs.h"

namespace zapaslon::core {

AddResult AddDirectoryCommand(BackupState& state, StoreEngine& engine, const std::string& dir) {
  state.StopRequested = false;
  if (dir.empty() || dir.back() == state.Layout().separator()) {
    state.observer().messageBox(texts::kRootRefused, MessageButtons::Ok);
    return {AddOutcome::Refused, 0};
  }
  if (state.Layout().insideStore(dir)) {
    state.observer().messageBox(texts::kStoreRefused, MessageButtons::Ok);
    return {AddOutcome::Refused, 0};
  }
  for (const std::string& registered : state.BackUpDirs) {
    if (registered == dir) continue;  // adding it again stores it afresh
    const char* relation = nullptr;
    if (atOrBelow(dir, registered, state.Layout().style()))
      relation = texts::kInsideRegistered;
    else if (atOrBelow(registered, dir, state.Layout().style()))
      relation = texts::kHoldsRegistered;
    if (!relation) continue;
    state.observer().messageBox(std::string(texts::kNestedRefusedBefore) + '"' + dir + '"' + relation + '"' +
                                    registered + '"' + texts::kNestedRefusedAfter,
                                MessageButtons::Ok);
    return {AddOutcome::Refused, 0};
  }
  if (!state.StoreAvailable()) {
    state.observer().messageBox(state.StoreUnavailableText(), MessageButtons::Ok);
    return {AddOutcome::Refused, 0};
  }
  state.BeginOperation("add");
  AddingRun run = AddDirectory(state, engine, dir);
  if (state.StopRequested) {
    state.observer().progressPosition(0);
    state.Status(texts::kStopped);
    state.EndOperation(texts::kOutcomeStopped);
    return {AddOutcome::Stopped, run.failed};
  }
  state.Status(texts::DoneText(run.failed));
  state.EndOperation(std::string(texts::kOutcomeFiles) + std::to_string(state.FileCount) + texts::kOutcomeFailures +
                     std::to_string(run.failed));
  return {AddOutcome::Done, run.failed};
}

AddingRun AddDirectory(BackupState& state, StoreEngine& engine, const std::string& dir) {
  AddingRun run;
  BackupState::LockScope locked(state);
  if (!locked.ok()) {
    ++run.failed;  // nothing was stored, and the status says so
    return run;
  }
  state.DirCount = 1;
  state.FileCount = 0;
  state.ShowCounters();
  state.Pump();
  // A path with a control character (or too long) can be neither
  // registered nor catalogued: its files are not stored in vain, and the
  // run counts one failure.
  if (cannotBeCatalogued(dir)) {
    ++run.failed;
    state.RecordFailure(dir, texts::kReasonLineBreak);
    return run;
  }

  bool complete = false;
  {
    // The files go to the workers in walk order; their results are
    // committed in that order before the catalogue is written.
    StorePool pool(state, engine, WorkerCount(state.Settings.Jobs));
    state.ArchiveScanDir = [&](const std::string& d) { ArchiveScanDir(state, pool, d, run); };
    complete = state.WalkTree(dir, WalkMode::Archive);
    state.ArchiveScanDir = nullptr;
    pool.Drain();
  }

  if (complete && !state.StopRequested) {
    if (!FinishAdding(state, run)) {
      ++run.failed;
      state.RecordFailure(state.CataloguePath(dir), texts::kReasonCatalogue);
    }
    state.observer().progressPosition(0);
    state.Status("");
  }
  return run;
}

void ArchiveScanDir(BackupState& state, StorePool& pool, const std::string& dir, AddingRun& run) {
  auto entries = state.ListScanDir(dir);
  state.observer().dirCount(state.DirCount);
  if (!entries) {
    // A directory that exists but cannot be listed (no permission, an I/O
    // error): nothing below it is stored, and the run counts it as one
    // failure. FinishAdding keeps the lines the old catalogue had below it.
    if (platform::directoryExists(dir)) {
      state.UnreadDirs.push_back(dir);
      ++run.failed;
      state.RecordFailure(dir, texts::kReasonUnlisted);
    }
    return;
  }
  const char sep = state.Layout().separator();
  const std::string mirror = state.MirrorDir(dir);
  bool mirrorMade = false;  // made once, before the first file is stored in it
  for (const auto& e : *entries) {
    state.Pump();
    if (state.StopRequested) return;
    if (e.attr & platform::kSpecial) continue;  // FIFOs, sockets, devices are never stored
    if (state.PassOverTemporary(dir, e)) continue;  // the program's own, never stored
    if (!state.Exclusions().empty() && state.Exclusions().excludes(e.name)) continue;  // see exclusions.h
    if (cannotBeCatalogued(e.name) || dir.size() + 1 + e.name.size() > kMaxPathBytes) {
      ++run.failed;  // cannot be catalogued, so it is not stored; the check lists it
      state.RecordFailure(dir + sep + e.name, texts::kReasonLineBreak);
      continue;
    }
    std::string path = dir;
    path.push_back(sep);
    path += e.name;
    std::string storePath = mirror;
    storePath.push_back(sep);
    storePath += e.name;

    if (BackupState::IsDirectoryAttr(e.attr)) {
      if (e.isSymlink) continue;  // a link is never followed into a directory
      if (state.Layout().insideStore(path) || state.IsStoreRoot(path)) continue;
      state.ScanDirs.push_back(path);
      platform::createDirectories(storePath);
      ++state.DirCount;
      state.observer().dirCount(state.DirCount);
      continue;
    }

    state.ScanLines.push_back(catalogueLine(path, stampOf(e.mtime)));
    ++state.FileCount;
    state.observer().fileCount(state.FileCount);
    if (!mirrorMade) mirrorMade = platform::createDirectories(mirror);
    state.Status(std::string(texts::kArchiving) + path + texts::kEllipsis);
    if (e.size > kPlainCopyLimit) state.observer().progressMaximum(100);
    auto stored = std::make_shared<bool>(false);
    pool.Submit([stored, path, storePath](
                    StoreEngine& engine) { engine.StoreFileThen(path, storePath, [stored](bool ok) { *stored = ok; }); },
                [stored, path, &run, &state] {
                  if (*stored) {
                    state.RecordDone(path, texts::kOutcomeStored);
                    return;
                  }
                  run.failedFiles.insert(path);
                  ++run.failed;
                  state.RecordFailure(path, StoreFailureReason(path));
                });
  }
}

bool FinishAdding(BackupState& state, const AddingRun& run) {
  const std::string root = state.ScanDirs.at(0);
  const bool wasRegistered =
      std::find(state.BackUpDirs.begin(), state.BackUpDirs.end(), root) != state.BackUpDirs.end();

  const std::string path = state.CataloguePath(root);
  std::vector<std::string> lines;
  lines.reserve(state.ScanLines.size());
  const ExclusionList& excluded = state.Exclusions();
  if (run.failedFiles.empty() && state.UnreadDirs.empty() && excluded.empty()) {
    lines = state.ScanLines;
  } else {
    // A file whose store failed keeps the line the old catalogue had for it
    // (its old store file is untouched), or gets none.
    const std::vector<std::string> old = readTextFile(path);
    std::unordered_map<std::string_view, const std::string*> oldLines;
    for (const auto& l : old)
      if (auto e = splitCatalogueLine(l)) oldLines.try_emplace(e->name, &l);
    for (const auto& l : state.ScanLines) {
      auto e = splitCatalogueLine(l);
      if (e && run.failedFiles.count(std::string(e->name))) {
        auto it = oldLines.find(e->name);
        if (it != oldLines.end()) lines.push_back(*it->second);
      } else {
        lines.push_back(l);
      }
    }
    // The walk saw nothing below a directory it could not list: the old
    // lines there stay, in their order after the others, so that their
    // stored copies remain catalogued and no check takes them for deleted.
    // So do the lines of files that became excluded.
    const std::unordered_set<std::string_view> unread(state.UnreadDirs.begin(), state.UnreadDirs.end());
    const char sep = state.Layout().separator();
    for (const auto& l : old) {
      auto e = splitCatalogueLine(l);
      if (!e) continue;
      if (excluded.excludesBelow(e->name, root, sep)) {
        lines.push_back(l);
        continue;
      }
      for (size_t p = e->name.rfind(sep); p != std::string_view::npos && p > 0; p = e->name.rfind(sep, p - 1))
        if (unread.count(e->name.substr(0, p))) {
          lines.push_back(l);
          break;
        }
    }
  }
  std::string folder(directoryOf(path, state.Layout().style()));
  if (!platform::directoryExists(folder)) platform::createDirectories(folder);
  // The store files the catalogue names are on the device first.
  bool written = state.NoLinkInStore(path) && state.MakeStoreFilesDurable() && writeTextFile(path, lines);
  if (written)
    state.RecordFileSystem(root);  // the file system its later checks expect
  else
    state.RecordFailure(path, texts::kReasonCatalogue);
  // Registered also when its catalogue could not be written (a full
  // store): its check then lists every file it could not record, which is
  // the truth, and the next run records them.
  const bool registered = state.RegisterBackUpDir(root);
  if (!registered) {
    state.RecordFailure(state.Layout().listFile(), texts::kReasonList);
    // A directory that is not registered is never checked again: the store
    // files and the catalogue of this run would lie in the store unseen, so
    // they go (a directory registered before keeps what it had).
    if (!wasRegistered) RemoveUnrecorded(state, run, written ? path : std::string{});
  }
  return registered && written;
}

void RemoveUnrecorded(BackupState& state, const AddingRun& run, const std::string& catalogue) {
  const PathStyle style = state.Layout().style();
  for (const auto& l : state.ScanLines) {
    auto e = splitCatalogueLine(l);
    if (!e || run.failedFiles.count(std::string(e->name))) continue;
    platform::deleteFile(state.ArchiveNameOf(e->name) + kStoreFileExtension);
  }
  if (!catalogue.empty()) platform::deleteFile(catalogue);
  // The mirror folders, deepest first, then the folders above the
  // directory's own up to the store root; a folder that holds anything
  // stays (and so do all above it).
  for (auto it = state.ScanDirs.rbegin(); it != state.ScanDirs.rend(); ++it)
    platform::removeDirectory(state.MirrorDir(*it));
  const std::string& storeRoot = state.Layout().storeRoot();
  for (std::string up(directoryOf(state.MirrorDir(state.ScanDirs.at(0)), style));
       up.size() > storeRoot.size() && platform::removeDirectory(up); up = std::string(directoryOf(up, style))) {
  }
}

}  // namespace zapaslon::core
