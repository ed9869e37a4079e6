// The action run; see actions.h.
#include "core/actions.h"

#include "core/path_rules.h"
#include "core/store_texts.h"
#include "platform/fs.h"

namespace zapaslon::core {

namespace {

bool regularFile(const std::optional<platform::FindData>& d) {
  return d && (d->attr & platform::kArchive) && !(d->attr & (platform::kDirectory | platform::kSpecial));
}

// Stores fileName into archiveName + ".zbak" and gives its catalogue line
// the stamp it had while it was stored. False when there was nothing to
// store or any step failed; the catalogue then keeps what it held.
bool storeAndRecord(BackupState& state, StoreEngine& engine, const TFileChange& c, TChangeAction what,
                    const std::string& storeFolder) {
  auto before = platform::fs().stat(c.FileName);
  if (!regularFile(before)) return false;  // gone: nothing is stored, nothing recorded
  if (!engine.StoreFileWithAttributes(c.FileName, c.ArchiveName)) return false;
  // StoreFile refuses a source written to while it was read; one written
  // to since then gets no new stamp either, so it is listed again.
  auto after = platform::fs().stat(c.FileName);
  if (!regularFile(after) || after->mtime != before->mtime || after->mtimeNsec != before->mtimeNsec ||
      after->size != before->size)
    return false;
  return state.UpdateCatalogue(c.FileName, storeFolder, what);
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
  const size_t count = state.Changes.size();
  for (size_t i = 0; i < count && i < state.Changes.size(); ++i) {
    if (state.WarningCounters) seen.warningChangeFiles(static_cast<int64_t>(i));
    const TFileChange c = state.Changes[i];
    if (!ActionAllowed(state.Settings, c.Action, Automatic) || isHeld(i, c.Action)) continue;
    const std::string storeFile = c.ArchiveName + kStoreFileExtension;
    const std::string storeFolder = layout.storeFolder(layout.storeFolderNameOf(c.ArchiveName));

    switch (c.Action) {
      case caReplace:
        state.Status(std::string(texts::kReplacingFile) + c.FileName + texts::kEllipsis);
        state.Pump();
        if (!storeAndRecord(state, engine, c, caReplace, storeFolder)) ++failed;
        seen.progressPosition(0);
        break;

      case caRestore: {
        std::string dir(directoryOf(c.FileName, style));
        if (!dir.empty()) platform::createDirectories(dir);
        state.Status(std::string(texts::kRestoringFile) + c.FileName + texts::kEllipsis);
        state.Pump();
        // A file reported deleted that is there now was made since the check
        // (or a damaged catalogue names it twice): its content is newer than
        // anything in the store and is never overwritten.
        if (c.Kind == ckDeleted && platform::fs().stat(c.FileName)) {
          ++failed;
          break;
        }
        // The catalogue stays: its line holds the stamp the file was stored
        // with, and the restored file carries that date.
        if (!engine.RestoreFile(storeFile, c.FileName)) ++failed;
        break;
      }

      case caAdd: {
        state.Status(std::string(texts::kArchivingFile) + c.FileName + texts::kEllipsis);
        state.Pump();
        std::string dir(directoryOf(storeFile, style));
        if (!dir.empty()) platform::createDirectories(dir);
        if (!storeAndRecord(state, engine, c, caAdd, storeFolder)) ++failed;
        seen.progressPosition(0);
        break;
      }

      case caSeparate: {
        state.Status(std::string(texts::kSeparatingFile) + c.FileName + texts::kEllipsis);
        state.Pump();
        if (!state.UpdateCatalogue(c.FileName, storeFolder, caSeparate)) {
          ++failed;  // the line stays, and so does its store file
          break;
        }
        // The store file goes only once the catalogue without its line is
        // on disk (a catalogue line must never name a deleted store file),
        // so the deletions wait for the end of the batch. A file reported
        // deleted that is there now keeps its store file: it was made anew
        // since the check, or a damaged catalogue names it twice and its
        // other line still names that store file.
        if (state.Settings.AutoDelete && !(c.Kind == ckDeleted && platform::fs().stat(c.FileName)))
          separated.push_back(storeFile);
        break;
      }

      case caNothing:
        break;
    }
  }

  const int64_t unwritten = state.EndCatalogueBatch();
  failed += unwritten;
  // Restored files (and anything stored without a catalogue write since)
  // have their renames made durable before the run ends.
  state.MakeStoreFilesDurable();
  if (unwritten == 0) {
    for (const std::string& storeFile : separated) {
      platform::deleteFile(storeFile);  // a missing one fails silently
      std::string dir(directoryOf(storeFile, style));
      if (!dir.empty()) platform::removeDirectory(dir);  // only when it is empty now
    }
  }
  state.CheckChanges();
  state.HeldDirectories = held;
  // A closing check ended by Stop left a partial list: the status says so.
  state.Status((state.CheckStopped ? texts::StoppedText(failed) : texts::DoneText(failed)) + HeldText(held));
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
