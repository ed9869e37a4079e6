// The store session of the commands on the store (see session.h).
#include "cli/session.h"

#include <charconv>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <unordered_map>

#include "app/backend/qt_settings.h"
#include "cli/command.h"
#include "cli/store_access.h"
#include "core/report_texts.h"
#include "core/catalogue.h"
#include "core/store_texts.h"
#include "core/textfile.h"
#include "platform/fs.h"

namespace zapaslon::cli {

namespace {

// Prepares the store for a command, passes the engine's messages to the terminal and presents the
// found changes as text, JSON or an exit status. The constructor reads the settings, locates the
// store and connects the observer to the state; open() then checks the store and loads its list.
// While the engine works, it calls the observer, which turns status texts into progress or result
// lines. Ctrl-C only sets a flag, which pump() hands to the state as a stop request. The list
// functions read what a check left in the state.
volatile std::sig_atomic_t g_stopPressed = 0;

// A signal handler may do very little, so it only sets the flag. Nothing here resets it: after one
// Ctrl-C each later pump() asks for a stop again.
void pressStop(int) { g_stopPressed = 1; }

// A text shorter than the prefix compares unequal, because substr() cuts at its end.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The name in a per-file status text (prefix + name + "..."), or nullopt.
std::optional<std::string_view> perFileName(std::string_view text) {
  using namespace core::texts;
  // "Архивирую файл " before "Архивирую ", whose prefix it is; the names
  // are absolute paths, so "Архивирую /..." is never taken for it.
  for (const char* prefix : {kArchivingFile, kArchiving, kReplacingFile, kRestoringFile, kSeparatingFile,
                             kRestoringFromStore}) {
    std::string_view p = prefix;
    std::string_view e = kEllipsis;
    // The size test keeps prefix and ellipsis from overlapping and the length below from wrapping
    // around. The returned view points into text and must not outlive it.
    if (startsWith(text, p) && text.size() >= p.size() + e.size() && text.substr(text.size() - e.size()) == e)
      return text.substr(p.size(), text.size() - p.size() - e.size());
  }
  return std::nullopt;
}

// The directory of an unavailable line, or nullopt for another line.
std::optional<std::string> unavailableDirectoryOf(std::string_view line) {
  using namespace core::texts;
  const std::string before = std::string(kUnavailableBefore) + '"';
  const std::string after = std::string("\"") + kUnavailableAfter;
  // Both ends are anchored, so quotes inside the directory name do not matter. The size test comes
  // first: without it a short line could make the length in the last substr() wrap around.
  if (line.size() < before.size() + after.size() || !startsWith(line, before) ||
      line.substr(line.size() - after.size()) != after)
    return std::nullopt;
  return std::string(line.substr(before.size(), line.size() - before.size() - after.size()));
}

// Gives local time, or an empty string when the stamp is no valid date; recordJson() writes null
// for that. The cast keeps the bits of a negative stamp.
std::string dateText(int32_t stamp) {
  auto t = platform::fromDosStamp(static_cast<uint32_t>(stamp));
  if (!t) return {};
  time_t tt = static_cast<time_t>(*t);
  struct tm lt {};
  if (!localtime_r(&tt, &lt)) return {};
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &lt);
  return buf;
}

}  // namespace

// ---- CliObserver ----

void CliObserver::begin(int64_t total, int64_t bytesTotal) {
  // Starts the counts afresh for a new run; outcome_ and the failures collected so far are left as
  // they are.
  done_ = 0;
  total_ = total;
  bytes_ = 0;
  bytesTotal_ = bytesTotal;
  checking_ = false;
}

void CliObserver::item(std::string_view name, int64_t bytes) {
  ++done_;
  if (bytes > 0) bytes_ += bytes;
  // A total that turns out too small is passed as unknown: with a total of 10, the eleventh file
  // shows "11 files", not "11/10 files". The byte total is treated the same way.
  progress_.update(done_, total_ >= done_ ? total_ : -1, bytes_, bytesTotal_ >= bytes_ ? bytesTotal_ : -1, name);
}

void CliObserver::report(std::string_view text) {
  if (!quiet()) progress_.line(text);
}

// Unlike report() it ignores -q, so errors are still shown.
void CliObserver::error(std::string_view text) { progress_.line(text); }

// Sorts the engine's texts by their wording: a per-file text advances the progress, the checking
// text lets fileCount() draw, and anything else is the outcome of a run. A new per-file text whose
// prefix is not listed in perFileName() would therefore be printed as an outcome.
void CliObserver::status(std::string_view text) {
  if (text.empty()) return;
  if (auto name = perFileName(text)) {
    checking_ = false;
    int64_t bytes = 0;
    // Sizes only for the progress line; the restores' files are not there yet.
    if (progress_.enabled() && !startsWith(text, core::texts::kRestoringFile) &&
        !startsWith(text, core::texts::kSeparatingFile))
      if (auto found = platform::fs().stat(std::string(*name))) bytes = found->size;
    item(*name, bytes);
    return;
  }
  if (text == core::texts::kCheckingStore) {
    checking_ = true;
    return;
  }
  checking_ = false;
  outcome_ = std::string(text);
  // While closingCheck_ is set the outcome is only kept, and appears when printOutcome() is
  // called. A later outcome replaces one still waiting.
  if (!closingCheck_) printOutcome();
}

void CliObserver::printOutcome() {
  if (outcome_.empty()) return;
  const bool stopped = startsWith(outcome_, core::texts::kStopped);
  const bool failures = outcome_.find(core::texts::kFailedBefore) != std::string::npos;
  // Failed and stopped runs go through error(), so -q does not hide them; a plain success goes
  // through report() and is silent with -q.
  if (failures || stopped)
    error(outcome_);
  else
    report(outcome_);
}

void CliObserver::fileCount(int64_t count) {
  // The three -1 arguments leave out the total and the bytes, so only the running count and the
  // checking text are drawn. Outside a check the call is ignored.
  if (checking_) progress_.update(count, -1, -1, -1, core::texts::kCheckingStore);
}

// Nobody is asked: the text is printed as an error and the answer is Ok whichever buttons were
// offered. Windows line ends become plain ones for the terminal.
core::MessageResult CliObserver::messageBox(std::string_view text, core::MessageButtons) {
  std::string shown(text);
  for (size_t p; (p = shown.find("\r\n")) != std::string::npos;) shown.replace(p, 2, "\n");
  error(shown);
  return core::MessageResult::Ok;
}

void CliObserver::failures(const std::vector<core::FailedFile>& list) {
  // Appended, not replaced, so failed_ holds the failures of several runs.
  failed_.insert(failed_.end(), list.begin(), list.end());
  for (const auto& f : list) error(std::string(core::texts::kFailedLine) + f.path + ": " + f.reason);
}

// A stop takes effect only when the engine calls this; between calls Ctrl-C has no visible effect.
void CliObserver::pump() {
  if (g_stopPressed) state_.StopRequested = true;
}

// ---- Session ----

Session::Session()
    : settings(readSettings()),
      location(storeLocation(settings)),
      state(core::StoreLayout(location.folder, core::PathStyle::Posix)) {
  // Each initializer above uses the member before it, and C++ initializes in the order of
  // declaration, so the class must declare settings, location and state in that order.
  state.StoreMayBeCreated = location.mayCreate();
  state.Settings = settings;
  state.setObserver(&observer);
  // From here on Ctrl-C no longer ends the process by itself; work has to go through pump() to be
  // interrupted.
  std::signal(SIGINT, pressStop);
}

// False means the reason has been printed and the command should not go on. Availability is tested
// before CreateStoreRoot(), so no folder is made in place of a store that is merely out of reach.
bool Session::open(const std::string& command) {
  const std::string root = state.Layout().storeRoot();
  if (!state.StoreAvailable()) {
    // The check says so itself, on the first line of its list.
    if (command == "check") return true;
    observer.error(state.StoreUnavailableText());
    return false;
  }
  if (!state.CreateStoreRoot()) {
    observer.error("zapaslon-cli " + command + ": cannot create the store " + root);
    return false;
  }
  // Read as a stream (a list of any size costs only its good lines).
  state.LoadBackUpDirs();
  const std::string list = state.Layout().listFile();
  // Loading gives no result of its own here, so the state it leaves in ListRead is examined. Going
  // on with an unreadable list would look like having nothing to back up.
  if (state.ListRead.state == core::TextFileState::Unreadable) {
    observer.error("zapaslon-cli " + command + ": cannot read " + list);
    return false;
  }
  // A change made to settings since the constructor reaches the state through this copy.
  state.Settings = settings;
  return true;
}

void Session::printChangeList() const {
  if (quiet()) return;
  // The list goes to stdout, while the observer's messages go to stderr, so it can be redirected
  // alone.
  for (const auto& line : state.Unavailable) std::cout << line << "\n";
  if (state.Changes.empty()) {
    // A list or catalogue that could not be read leaves nothing to say
    // "no changes" about.
    if (state.ReadFailures == 0) std::cout << core::texts::kNoChanges << "\n";
    return;
  }
  // Pads the numbers to the longest one: 12 changes give width 2, so 1 is printed as " 1". The
  // numbers start at 1 and match the "number" field of the JSON records.
  const int width = static_cast<int>(std::to_string(state.Changes.size()).size());
  for (size_t i = 0; i < state.Changes.size(); ++i)
    std::cout << std::setw(width) << (i + 1) << "  " << core::BackupState::ChangeLine(state.Changes[i]) << "\n";
  std::cout << std::flush;
}

// Lines of another form are left out; changeListJson() still gives them all under "notes".
std::vector<std::string> Session::unavailableDirectories() const {
  std::vector<std::string> out;
  for (const auto& line : state.Unavailable)
    if (auto dir = unavailableDirectoryOf(line)) out.push_back(*dir);
  return out;
}

std::vector<std::string> Session::unreadableCatalogues() const { return state.UnreadableCatalogues; }

// Trouble outranks changes: a stopped check or an unreadable catalogue gives 2 even when changes
// were found. A note that names no directory gives 1 although the change list is empty.
int Session::checkStatus() const {
  if (state.CheckStopped || !state.StoreAvailable() || !unavailableDirectories().empty() ||
      !unreadableCatalogues().empty())
    return 2;
  return state.Changes.empty() && state.Unavailable.empty() ? 0 : 1;
}

void Session::recordJson(Json& json, size_t number, const core::TFileChange& change,
                         const std::function<void(Json&)>& extra) const {
  json.beginObject();
  json.field("number", static_cast<int64_t>(number));
  json.field("path", change.FileName);
  json.field("kind", kindName(change.Kind));
  json.field("action", actionName(change.Action));
  json.field("store_file", change.ArchiveName + core::kStoreFileExtension);
  // The stamp the catalogue holds and the one the file has now (null for
  // a created file, and a deleted one, respectively).
  std::optional<int32_t> catalogued, current;
  // A created file has no catalogue entry, so its stamp stays null and no catalogue is read for
  // it.
  if (change.Kind != core::ckCreated) {
    const core::StoreLayout& layout = state.Layout();
    const std::string folder = layout.storeFolder(layout.storeFolderNameOf(change.ArchiveName));
    const std::string catalogue = layout.catalogueIn(folder, change.FileName);
    // Each catalogue is parsed once and kept by its path, so a long list of changes in one folder
    // does not read the same file for every record.
    auto it = catalogueStamps_.find(catalogue);
    if (it == catalogueStamps_.end()) {
      std::unordered_map<std::string, int32_t> stamps;
      for (const auto& line : core::readTextFile(catalogue))
        if (auto e = core::splitCatalogueLine(line)) {
          int32_t v = 0;
          auto r = std::from_chars(e->value.data(), e->value.data() + e->value.size(), v);
          // The whole value must be a number in the int32_t range; "12x" stops from_chars() early
          // and the line is skipped. For a name that occurs twice, try_emplace keeps the first
          // stamp.
          if (r.ec == std::errc() && r.ptr == e->value.data() + e->value.size())
            stamps.try_emplace(std::string(e->name), v);
        }
      it = catalogueStamps_.emplace(catalogue, std::move(stamps)).first;
    }
    if (auto found = it->second.find(change.FileName); found != it->second.end()) catalogued = found->second;
  }
  // A file that has vanished since the check has no stat result, and its current stamp is null as
  // for a deleted one.
  if (change.Kind != core::ckDeleted)
    if (auto found = platform::fs().stat(change.FileName)) current = core::stampOf(found->mtime);
  // Writes both keys in any case, with null for what is unknown, so each record has the same
  // fields. The date can be null beside a stamp that is no valid date.
  auto stamp = [&](const char* name, const char* dateName, std::optional<int32_t> v) {
    json.key(name);
    if (v)
      json.value(static_cast<int64_t>(*v));
    else
      json.null();
    json.key(dateName);
    if (v && !dateText(*v).empty())
      json.value(dateText(*v));
    else
      json.null();
  };
  stamp("catalogue_stamp", "catalogue_date", catalogued);
  stamp("current_stamp", "current_date", current);
  // Lets the caller add fields of its own while the object is still open.
  if (extra) extra(json);
  json.endObject();
}

// Writes members only, so the caller must have an object open in json and close it afterwards.
void Session::changeListJson(Json& json) const {
  json.stringArray("unavailable", unavailableDirectories());
  json.stringArray("unreadable_catalogues", unreadableCatalogues());
  json.stringArray("notes", state.Unavailable);
  json.field("stopped", state.CheckStopped);
  json.key("records").beginArray();
  for (size_t i = 0; i < state.Changes.size(); ++i) recordJson(json, i + 1, state.Changes[i]);
  json.endArray();
}

// ---- Names ----

const char* actionName(core::TChangeAction action) {
  // No default case, so a compiler can warn when an action is added without a name; the return
  // below covers values outside the enumeration.
  switch (action) {
    case core::caNothing: return "nothing";
    case core::caReplace: return "replace";
    case core::caRestore: return "restore";
    case core::caAdd: return "add";
    case core::caSeparate: return "separate";
  }
  return "nothing";
}

const char* kindName(core::TChangeKind kind) {
  switch (kind) {
    case core::ckChanged: return "changed";
    case core::ckDeleted: return "deleted";
    case core::ckCreated: return "created";
  }
  return "changed";
}

// Compares with what actionName() gives, so both directions share one spelling. A new action must
// be added to this list too, or its name is not recognized.
std::optional<core::TChangeAction> actionNamed(std::string_view name) {
  for (auto a : {core::caNothing, core::caReplace, core::caRestore, core::caAdd, core::caSeparate})
    if (name == actionName(a)) return a;
  return std::nullopt;
}

// Works on the text alone: the path need not exist, and links are not resolved before ".." is
// removed. In /srv/x, "docs/../a/" becomes "/srv/x/a". Trailing slashes go, but "/" itself stays.
std::string absolutePath(const std::string& path) {
  std::filesystem::path p(path);
  if (p.is_relative()) p = std::filesystem::path(platform::fs().currentDirectory()) / p;
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace zapaslon::cli
