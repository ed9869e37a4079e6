// The directory chooser of the adding page: a list of the opened
// directory's ancestors, the directory itself and its subdirectories,
// hidden ones included (.config and .local are common things to back up).
// The chosen directory is the highlighted line: a click or the arrow keys
// move it, typing the start of a name moves it to the next line whose name
// starts so, and a double click or Enter opens it. And the drive chooser
// beside it, which on this system lists the mounted file systems a user
// would back up from.
#pragma once

#include <QComboBox>
#include <QElapsedTimer>
#include <QListWidget>

namespace zapaslon::app {

class DirectoryListBox : public QListWidget {
  Q_OBJECT
 public:
  explicit DirectoryListBox(QWidget* parent = nullptr);

  // The opened directory, as an absolute path ("/" for the root, no
  // trailing "/" otherwise).
  QString directory() const { return directory_; }
  void setDirectory(const QString& path);
  // The highlighted directory (the opened one until another line is
  // highlighted).
  QString chosen() const;

  // Typing selects by name; the captions are indented, so the view's own
  // search, which compares from the first character shown, would not.
  void keyboardSearch(const QString& search) override;

 signals:
  void directoryChanged(const QString& path);
  void chosenChanged(const QString& path);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void fill();

  QString directory_;
  QString typed_;
  QElapsedTimer typedTimer_;
};

class DriveComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit DriveComboBox(QWidget* parent = nullptr);
  // Selects the mount point that holds path, without emitting driveChosen.
  void showDriveOf(const QString& path);

 signals:
  void driveChosen(const QString& root);
};

}  // namespace zapaslon::app
