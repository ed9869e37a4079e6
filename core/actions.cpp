// The action run; see actions.h.
#include "core/actions.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>

#include "core/catalogue.h"
#include "core/path_rules.h"
#include "core/report_texts.h"
#include "core/store_texts.h"
#include "core/textfile.h"
#include "core/worker_pool.h"
#include "platform/fs.h"

namespace zapaslon::core {

namespace {

// Records whose catalogue lines are marked with one write.
constexpr size_t kMarkChunk = 4096;

bool regularFile(const std::optional<platform::FindData>& d) { return d && platform::isRegularFile(*d); }

bool sameVersion(const platform::FindData& a, const platform::FindData& b) {
  return a.mtime == b.mtime && a.mtimeNsec == b.mtimeNsec && a.size == b.size;
}

// What a worker's store of one file found: the file as it was after the
// store, when the store succeeded and the file was the same before and
// after it (StoreFile refuses a source written to while it was read);
// otherwise why not.
struct Stored {
  std::optional<platform::FindData> after;
  bool touched = false;  // the store file was replaced
  std::string why;
};

void storeTask(StoreEngine& engine, const std::string& fileName, const std::string& archiveName, Stored& out) {
  auto before = platform::fs().stat(fileName);
  if (!regularFile(before)) {  // gone: nothing is stored, nothing recorded
    out.why = before ? texts::kReasonNotRegular : texts::kReasonGone;
    return;
  }
  if (!engine.StoreFileWithAttributes(fileName, archiveName)) {  // the old store file stays
    out.why = StoreFailureReason(fileName);
    return;
  }
  out.touched = true;
  auto after = platform::fs().stat(fileName);
  if (regularFile(after) && sameVersion(*after, *before))
    out.after = after;
  else
    out.why = texts::kReasonChangedWhileStored;
}

// Gives the catalogue line of a stored file the stamp it had while it was
// stored. Empty when done; otherwise why not: the store failed, or the
// file was written to since (it gets no new stamp and is listed again);
// the catalogue then keeps what it held.
std::string record(BackupState& state, const TFileChange& c, TChangeAction what, const std::string& storeFolder,
                   const Stored& stored) {
  if (!stored.after) return stored.why;
  auto now = platform::fs().stat(c.FileName);
  if (!regularFile(now) || !sameVersion(*now, *stored.after)) return texts::kReasonChangedWhileStored;
  return state.UpdateCatalogue(c.FileName, storeFolder, what) ? std::string{} : texts::kReasonCatalogue;
}

// A store file added by the run in hand, and the catalogue that should
// name it.
struct Added {
  std::string fileName, storeFile, catalogue;
};

// Removes the store files of added that their catalogue on disk does not
// name (its write failed: a full store, an unreadable catalogue): a store
// file no catalogue names is never listed again, so it would stay for
// good, and the next check lists its file as created, which is what the
// store then records. A catalogue that exists but cannot be read keeps its
// store files (the lines it holds are unknown).
int64_t removeUncatalogued(BackupState& state, const std::vector<Added>& added) {
  const PathStyle style = state.Layout().style();
  // The form names are compared in: exact on POSIX, any letter case in the
  // Windows form (as the catalogue looks lines up).
  auto key = [style](std::string_view name) {
    return style == PathStyle::Posix ? std::string(name) : foldedName(name);
  };
  std::map<std::string, std::optional<std::unordered_set<std::string>>> named;  // by catalogue
  int64_t removed = 0;
  for (const Added& a : added) {
    auto it = named.find(a.catalogue);
    if (it == named.end()) {
      std::optional<std::unordered_set<std::string>> names;
      if (auto lines = readTextFileForRewrite(a.catalogue)) {
        names.emplace();
        for (const auto& line : *lines)
          if (auto e = splitCatalogueLine(line)) names->insert(key(e->name));
      }
      it = named.emplace(a.catalogue, std::move(names)).first;
    }
    if (!it->second || it->second->count(key(a.fileName))) continue;
    if (!state.NoLinkInStore(a.storeFile) || !platform::deleteFile(a.storeFile)) continue;
    ++removed;
    std::string dir(directoryOf(a.storeFile, style));
    if (!dir.empty()) platform::removeDirectory(dir);  // only when it is empty now
  }
  return removed;
}

}  // namespace

bool ActionAllowed(const TSettings& settings, TChangeAction action, bool Automatic) {
  switch (action) {
    case caNothing: return false;
    case caReplace: return !Automatic || settings.AutoReplace;
    case caRestore: return !Automatic || settings.AutoRestore;
    case caAdd: return !Automatic || settings.AutoSave;
    case caSeparate: return !Automatic || settings.AutoSeparate;
  }
  return false;
}

std::vector<BackupState::CheckedDirectory> MassDeletions(const BackupState& state) {
  std::vector<BackupState::CheckedDirectory> held;
  for (const auto& d : state.Checked)
    if (d.deleted >= kMassDeletionMinimum && d.deleted * 2 > d.catalogued) held.push_back(d);
  return held;
}

std::string HeldText(const std::vector<BackupState::CheckedDirectory>& held) {
  std::string out;
  for (const auto& d : held)
    out += std::string(texts::kHeldBefore) + '"' + d.root + '"' + texts::kHeldMiddle + std::to_string(d.deleted) +
           texts::kHeldOf + std::to_string(d.catalogued) + texts::kHeldAfter;
  return out;
}

int64_t ApplyActions(BackupState& state, StoreEngine& engine, bool Automatic) {
  const StoreLayout& layout = state.Layout();
  const PathStyle style = layout.style();
  Observer& seen = state.observer();
  int64_t failed = 0;
  BackupState::LockScope locked(state);
  if (!locked.ok()) return 0;  // nothing was done, and the status says so
  state.BeginOperation("apply");
  // A store that is not there takes nothing: every action due fails with
  // that reason, and the closing check says so on its first line.
  if (!state.StoreAvailable()) {
    for (const TFileChange& c : state.Changes)
      if (ActionAllowed(state.Settings, c.Action, Automatic)) {
        ++failed;
        state.RecordFailure(c.FileName, texts::kReasonStoreUnavailable);
      }
    state.CheckChanges();
    state.Status(state.StoreUnavailableText());
    state.EndOperation(std::string(texts::kFailedLine) + std::to_string(failed));
    return failed;
  }

  // An automatic run never separates or restores most of a directory's
  // files at once: that is a medium, a share or a folder gone rather than
  // files deleted one by one, and carrying it out would drop every stored
  // copy or fill the wrong place. Those records stay as proposals, for a
  // manual run.
  const std::vector<BackupState::CheckedDirectory> held =
      Automatic ? MassDeletions(state) : std::vector<BackupState::CheckedDirectory>{};
  auto isHeld = [&](size_t i, TChangeAction action) {
    if (action != caSeparate && action != caRestore) return false;
    for (const auto& d : held)
      if (i >= d.firstChange && i < d.endChange) return true;
    return false;
  };

  // The catalogue updates of the run are batched (one read and a few
  // writes per catalogue instead of a rewrite per file).
  state.BeginCatalogueBatch();
  std::vector<std::string> separated;  // store files to delete (AutoDelete)
  // The store files added by the run whose catalogue lines were set, and
  // those whose lines could not be (their catalogue may not name them).
  std::vector<Added> added, addedUnrecorded;
  const size_t count = state.Changes.size();
  {
    // The stores and restores run on the workers; everything that records
    // (the catalogue, the failure count, the deletions) runs in the
    // commits, in the order of the records.
    StorePool pool(state, engine, WorkerCount(state.Settings.Jobs));
    // The lines of the files whose store files are replaced next are
    // marked, and the marks written, before any of those store files
    // changes (see MarkCatalogueLine): so no catalogue line ever claims
    // the old content of a store file that holds the new one, whenever the
    // run ends. One write covers a chunk of records.
    std::vector<std::optional<std::string>> marked;  // the old lines of the chunk in hand
    // Records of the chunk whose marks could not be written: their store
    // files stay as they are, since their lines still claim the old content.
    std::vector<bool> unmarkable;
    size_t chunkBegin = 0;
    // The restores of consecutive records, not yet handed out, and the
    // files of the groups handed out and not yet committed.
    const size_t groupFiles = RestoreGroupFiles(pool.Workers());
    std::vector<TFileChange> restores;
    int64_t restoreBytes = 0;
    std::multiset<std::string> restoring;
    auto submitRestores = [&] {
      if (restores.empty()) return;
      auto group = std::make_shared<std::vector<TFileChange>>(std::move(restores));
      restores.clear();
      restoreBytes = 0;
      for (const TFileChange& r : *group) restoring.insert(r.FileName);
      // Empty when restored, otherwise why not.
      auto why = std::make_shared<std::vector<std::string>>(group->size());
      pool.Submit(
          [group, why](StoreEngine& e) {
            std::vector<RestoreItem> items;
            std::vector<size_t> index;
            for (size_t k = 0; k < group->size(); ++k) {
              const TFileChange& r = (*group)[k];
              // A file reported deleted that is there now was made since
              // the check (or a damaged catalogue names it twice): its
              // content is newer than anything in the store and is never
              // overwritten; looked at again right before the rename.
              if (r.Kind == ckDeleted && platform::fs().stat(r.FileName)) {
                (*why)[k] = texts::kReasonMadeAnew;
                continue;
              }
              RestoreItem item;
              item.storeFile = r.ArchiveName + kStoreFileExtension;
              item.target = r.FileName;
              if (r.Kind == ckDeleted) item.beforeRename = [name = r.FileName] { return !platform::fs().stat(name); };
              items.push_back(std::move(item));
              index.push_back(k);
            }
            // The catalogue stays: its line holds the stamp the file was
            // stored with, and the restored file carries that date.
            e.RestoreGroup(items);
            for (size_t n = 0; n < items.size(); ++n) {
              const RestoreItem& item = items[n];
              std::string& reason = (*why)[index[n]];
              if (item.outcome == RestoreItem::Outcome::Declined)
                reason = texts::kReasonMadeAnew;
              else if (item.outcome != RestoreItem::Outcome::Restored)
                reason = platform::fs().stat(item.storeFile) ? texts::kReasonRestore : texts::kReasonNoStoreFile;
            }
          },
          [&state, &failed, &restoring, group, why] {
            for (size_t k = 0; k < group->size(); ++k) {
              const TFileChange& r = (*group)[k];
              restoring.erase(restoring.find(r.FileName));
              if ((*why)[k].empty()) {
                state.RecordDone(r.FileName, texts::kOutcomeRestored);
                continue;
              }
              ++failed;
              state.RecordFailure(r.FileName, (*why)[k]);
            }
          });
    };
    for (size_t i = 0; i < count && i < state.Changes.size(); ++i) {
      if (i == chunkBegin + marked.size()) {
        submitRestores();
        pool.Drain();  // the marks of the chunk before are all settled
        chunkBegin = i;
        marked.assign(std::min(kMarkChunk, count - i), std::nullopt);
        bool any = false;
        for (size_t k = 0; k < marked.size() && i + k < state.Changes.size(); ++k) {
          const TFileChange& m = state.Changes[i + k];
          if ((m.Action != caReplace && m.Action != caAdd) || !ActionAllowed(state.Settings, m.Action, Automatic) ||
              isHeld(i + k, m.Action))
            continue;
          marked[k] = state.MarkCatalogueLine(m.FileName, layout.storeFolder(layout.storeFolderNameOf(m.ArchiveName)));
          any = any || marked[k].has_value();
        }
        unmarkable.assign(marked.size(), false);
        if (any && !state.FlushCatalogueBatch()) {
          for (size_t k = 0; k < marked.size(); ++k) {
            if (!marked[k]) continue;
            const TFileChange& m = state.Changes[i + k];
            state.UnmarkCatalogueLine(m.FileName, layout.storeFolder(layout.storeFolderNameOf(m.ArchiveName)),
                                      *marked[k]);
            marked[k].reset();
            unmarkable[k] = true;
          }
        }
      }
      if (state.WarningCounters) seen.warningChangeFiles(static_cast<int64_t>(i));
      const TFileChange c = state.Changes[i];
      if (!ActionAllowed(state.Settings, c.Action, Automatic) || isHeld(i, c.Action)) continue;
      // Records go to the pool in their order: a pending group of restores
      // first. A file named twice (a damaged catalogue) waits until the
      // group that restores it is committed.
      if (c.Action != caRestore) submitRestores();
      if (restoring.count(c.FileName) > 0) {
        submitRestores();
        pool.Drain();
      }
      const std::string storeFile = c.ArchiveName + kStoreFileExtension;
      const std::string storeFolder = layout.storeFolder(layout.storeFolderNameOf(c.ArchiveName));
      const std::optional<std::string> oldLine = marked[i - chunkBegin];

      switch (c.Action) {
        case caReplace:
        case caAdd: {
          if (unmarkable[i - chunkBegin]) {
            ++failed;
            state.RecordFailure(c.FileName, texts::kReasonCatalogue);
            break;
          }
          const TChangeAction what = c.Action;
          state.Status(std::string(what == caReplace ? texts::kReplacingFile : texts::kArchivingFile) + c.FileName +
                       texts::kEllipsis);
          state.Pump();
          if (what == caAdd) {
            // A new file may lie in a directory the store does not mirror yet.
            std::string dir(directoryOf(storeFile, style));
            if (!dir.empty()) platform::createDirectories(dir);
          }
          auto stored = std::make_shared<Stored>();
          pool.Submit(
              [stored, c](StoreEngine& e) { storeTask(e, c.FileName, c.ArchiveName, *stored); },
              [&state, &seen, &failed, &added, &addedUnrecorded, &layout, stored, c, what, storeFile, storeFolder,
               oldLine] {
                std::string why = record(state, c, what, storeFolder, *stored);
                if (what == caAdd && stored->touched)
                  (why.empty() ? added : addedUnrecorded)
                      .push_back({c.FileName, storeFile, layout.catalogueIn(storeFolder, c.FileName)});
                if (!why.empty()) {
                  ++failed;
                  state.RecordFailure(c.FileName, why);
                  // A store file left as it was keeps its line as it was.
                  if (oldLine && !stored->touched) state.UnmarkCatalogueLine(c.FileName, storeFolder, *oldLine);
                } else {
                  state.RecordDone(c.FileName, what == caReplace ? texts::kOutcomeReplaced : texts::kOutcomeAdded);
                }
                seen.progressPosition(0);
              },
              c.FileName);
          break;
        }

        case caRestore: {
          std::string dir(directoryOf(c.FileName, style));
          if (!dir.empty()) platform::createDirectories(dir);
          state.Status(std::string(texts::kRestoringFile) + c.FileName + texts::kEllipsis);
          state.Pump();
          // Restores go in groups of consecutive records (see
          // StoreEngine::RestoreGroup), handed out when the group is full
          // or the next record is no restore.
          int64_t bytes = 0;
          if (auto s = platform::fs().stat(storeFile)) bytes = s->size;
          restores.push_back(c);
          restoreBytes += bytes;
          if (restores.size() >= groupFiles || restoreBytes >= kRestoreGroupBytes) submitRestores();
          break;
        }

        case caSeparate: {
          state.Status(std::string(texts::kSeparatingFile) + c.FileName + texts::kEllipsis);
          state.Pump();
          // Nothing for a worker: the catalogue changes in the commit, in
          // its turn after the records before it.
          pool.Submit(nullptr, [&state, &failed, &separated, c, storeFile, storeFolder] {
            if (!state.UpdateCatalogue(c.FileName, storeFolder, caSeparate)) {
              ++failed;  // the line stays, and so does its store file
              state.RecordFailure(c.FileName, texts::kReasonCatalogue);
              return;
            }
            state.RecordDone(c.FileName, texts::kOutcomeSeparated);
            // The store file goes only once the catalogue without its line
            // is on disk (a catalogue line must never name a deleted store
            // file), so the deletions wait for the end of the batch. A file
            // reported deleted that is there now keeps its store file: it
            // was made anew since the check, or a damaged catalogue names
            // it twice and its other line still names that store file.
            if (state.Settings.AutoDelete && !(c.Kind == ckDeleted && platform::fs().stat(c.FileName)))
              separated.push_back(storeFile);
          }, c.FileName);
          break;
        }

        case caNothing:
          break;
      }
    }
    submitRestores();
    pool.Drain();
  }

  const int64_t unwritten = state.EndCatalogueBatch();
  failed += unwritten;
  // Restored files (and anything stored without a catalogue write since)
  // have their renames made durable before the run ends.
  state.MakeStoreFilesDurable();
  if (unwritten > 0)
    state.RecordFailure(layout.storeRoot(), texts::kReasonCatalogue + (": " + std::to_string(unwritten)));
  if (unwritten > 0) addedUnrecorded.insert(addedUnrecorded.end(), added.begin(), added.end());
  removeUncatalogued(state, addedUnrecorded);
  if (unwritten == 0) {
    for (const std::string& storeFile : separated) {
      // Never through a link planted in the store (it would delete outside).
      if (!state.NoLinkInStore(storeFile)) continue;
      platform::deleteFile(storeFile);  // a missing one fails silently
      std::string dir(directoryOf(storeFile, style));
      if (!dir.empty()) platform::removeDirectory(dir);  // only when it is empty now
    }
  }
  state.CheckChanges();
  state.HeldDirectories = held;
  // A closing check ended by Stop left a partial list: the status says so.
  state.Status((state.CheckStopped ? texts::StoppedText(failed) : texts::DoneText(failed)) + HeldText(held));
  state.EndOperation(std::string(texts::kFailedLine) + std::to_string(failed));
  return failed;
}

int64_t OkCommand(BackupState& state, StoreEngine& engine) {
  int64_t failed = ApplyActions(state, engine, false);
  if (state.CheckStopped) {
    state.observer().changeListRed(!state.Changes.empty());
    state.Status(texts::StoppedText(failed));
  } else if (state.Changes.empty() && failed == 0) {
    state.Status(texts::kHintCheck);
    state.observer().changeListRed(false);
  } else {
    state.observer().changeListRed(true);
    state.Status(texts::DoneText(failed));
  }
  state.observer().progressPosition(0);
  return failed;
}

}  // namespace zapaslon::core
