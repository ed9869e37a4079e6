// The directory chooser of the adding page: a list of the opened
// directory's ancestors, the directory itself and its subdirectories; a
// double click opens a directory. And the drive chooser beside it, which on
// this system lists the mounted file systems a user would back up from.
#pragma once

#include <QComboBox>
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

 signals:
  void directoryChanged(const QString& path);

 private:
  void fill();

  QString directory_;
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
