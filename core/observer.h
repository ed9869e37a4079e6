// What the backup core tells the window it works for. The core never calls
// the GUI: status texts, counters, progress, the change list and message
// boxes go through this interface, and "pending window messages are
// processed" is pump(). The GUI implements it with its widgets, the command
// line prints, tests record. Every method has an empty default, so an
// implementation overrides only what it shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zapaslon::core {

// One file an operation could not handle, and why.
struct FailedFile {
  std::string path;
  std::string reason;
};

enum class MessageButtons { Ok, OkCancel, YesNo };
enum class MessageResult { Ok, Cancel, Yes, No };

class Observer {
 public:
  virtual ~Observer() = default;

  // The status line.
  virtual void status(std::string_view text) {}
  // The check page's counters (lbDir, lbFiles).
  virtual void dirCount(int64_t count) {}
  virtual void fileCount(int64_t count) {}
  // The shutdown window's counters (lbChangeFiles, lbFileList); only called
  // while WarningCounters is set.
  virtual void warningChangeFiles(int64_t count) {}
  virtual void warningFileList(int64_t count) {}
  // The progress bar: its maximum, and its position in 0..maximum (the
  // archive engine reports percentages with maximum 100).
  virtual void progressMaximum(int64_t maximum) {}
  virtual void progressPosition(int64_t position) {}
  // The change list box: its lines (refilled as a whole), and its font
  // colour (red when changes are listed, black otherwise).
  virtual void changeList(const std::vector<std::string>& lines) {}
  virtual void changeListRed(bool red) {}
  // The list box of registered directories, refilled as a whole.
  virtual void backUpDirList(const std::vector<std::string>& dirs) {}
  // A modal message box; returns the button chosen.
  virtual MessageResult messageBox(std::string_view text, MessageButtons buttons) { return MessageResult::Ok; }
  // The files the operation that just ended could not handle, with their
  // reasons; called once at its end, and only when there were any (after
  // the status text that says how many).
  virtual void failures(const std::vector<FailedFile>& list) {}
  // Lets the window process pending messages (repaint, the Stop button).
  // Called after every directory entry and every catalogue line, so it must
  // be cheap when nothing is pending.
  virtual void pump() {}
};

}  // namespace zapaslon::core
