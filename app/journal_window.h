// The journal window: the latest entries of the store's journal, read-only,
// newest at the bottom (scrolled there when shown). The lines are the
// journal's own, with the tabs between their fields shown as wide gaps.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QPlainTextEdit;

namespace zapaslon::app {

class TfmJournal : public QDialog {
  Q_OBJECT
 public:
  explicit TfmJournal(QWidget* parent = nullptr);

  // How many of the latest entries the window shows.
  static constexpr size_t kShownEntries = 1000;

  QPlainTextEdit* memoJournal;

  void showLines(const std::vector<std::string>& lines);
};

}  // namespace zapaslon::app
