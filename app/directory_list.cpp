/*
 * Shows one branch of the directory tree as a flat, indented list, and the mounted volumes as a
 * combo box. Opening a directory goes through setDirectory(), which cleans the path, rebuilds the
 * rows with fill() and then signals. Each row carries its full path and bare name as item data,
 * and the other methods read those, not the indented caption. directory_ is set before the rows
 * are cleared, since chosen() falls back on it while no row is current.
 */
#include "app/directory_list.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QStyle>
#include <algorithm>

namespace zapaslon::app {

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kNameRole = Qt::UserRole + 1;

QString cleanDirectory(const QString& path) {
  // Works on the text alone: "/home/a/../b/" becomes "/home/b". Only the root keeps a trailing
  // slash, and setDirectory() relies on this when it compares paths.
  QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  return clean.isEmpty() ? QStringLiteral("/") : clean;
}

}  // namespace

DirectoryListBox::DirectoryListBox(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
  connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    setDirectory(item->data(kPathRole).toString());
  });
  connect(this, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    // clear() in fill() can report a null current item; only a move to a real row is passed on.
    if (item) emit chosenChanged(item->data(kPathRole).toString());
  });
  directory_ = cleanDirectory(QDir::currentPath());
  fill();
}

QString DirectoryListBox::chosen() const {
  const QListWidgetItem* item = currentItem();
  return item ? item->data(kPathRole).toString() : directory_;
}

void DirectoryListBox::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem()) {
    setDirectory(chosen());
    return;
  }
  QListWidget::keyPressEvent(event);
}

void DirectoryListBox::keyboardSearch(const QString& search) {
  if (search.isEmpty() || count() == 0) return;
  // Keys typed in quick succession make one name; a pause starts anew.
  if (!typedTimer_.isValid() || typedTimer_.elapsed() > QApplication::keyboardInputInterval()) typed_.clear();
  typedTimer_.restart();
  typed_ += search;
  // A single letter moves on to the next match, so pressing it again
  // steps through the names that start with it; a longer name is first
  // tried on the highlighted line itself.
  const int start = std::max(0, currentRow()) + (typed_.size() == 1 ? 1 : 0);
  for (int k = 0; k < count(); ++k) {
    // The search wraps round the end. With 10 rows, row 8 current and one letter typed, it tries
    // rows 9, 0, 1 and so on, and row 8 last.
    QListWidgetItem* candidate = item((start + k) % count());
    if (candidate->data(kNameRole).toString().startsWith(typed_, Qt::CaseInsensitive)) {
      setCurrentItem(candidate);
      return;
    }
  }
}

void DirectoryListBox::setDirectory(const QString& path) {
  QString clean = cleanDirectory(path);
  // A path that is not a directory leaves the list as it was and emits nothing. Opening the
  // current directory again still rereads its children, but directoryChanged stays silent.
  if (!QFileInfo(clean).isDir()) return;
  bool changed = clean != directory_;
  directory_ = clean;
  fill();
  if (changed) emit directoryChanged(directory_);
}

void DirectoryListBox::fill() {
  clear();
  const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);

  // The chain from the root down to the opened directory, indented.
  QStringList parts = directory_.split('/', Qt::SkipEmptyParts);
  QString path = QStringLiteral("/");
  // For "/home/u" the rows are "/" at depth 0, "home" at 1, "u" at 2 and the children at 3, with
  // three spaces for each level.
  auto add = [this](const QIcon& icon, const QString& caption, const QString& target, int depth) {
    auto* entry = new QListWidgetItem(icon, QString(depth * 3, ' ') + caption, this);
    entry->setData(kPathRole, target);
    entry->setData(kNameRole, caption);
    return entry;
  };
  QListWidgetItem* current = add(open, QStringLiteral("/"), path, 0);
  for (int i = 0; i < parts.size(); ++i) {
    path = path == "/" ? "/" + parts[i] : path + "/" + parts[i];
    current = add(open, parts[i], path, i + 1);
  }
  setCurrentItem(current);

  QDir dir(directory_);
  const QStringList children =
      dir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
  for (const QString& child : children) {
    add(closed, child, directory_ == "/" ? "/" + child : directory_ + "/" + child, int(parts.size()) + 1);
  }
}

DriveComboBox::DriveComboBox(QWidget* parent) : QComboBox(parent) {
  QStringList roots;
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    if (!volume.isValid() || !volume.isReady()) continue;
    const QString root = volume.rootPath();
    const QString device = QString::fromLocal8Bit(volume.device());
    // Leaves out file systems without a device node, such as proc; the root is kept whatever its
    // device is.
    if (root == "/" || device.startsWith("/dev/")) roots << root;
  }
  if (!roots.contains("/")) roots << QStringLiteral("/");
  roots.removeDuplicates();
  roots.sort();
  const QIcon icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
  for (const QString& root : roots) addItem(icon, root, root);
  connect(this, &QComboBox::activated, this, [this](int index) { emit driveChosen(itemData(index).toString()); });
}

void DriveComboBox::showDriveOf(const QString& path) {
  int best = -1;
  qsizetype bestLength = -1;
  for (int i = 0; i < count(); ++i) {
    QString root = itemData(i).toString();
    // The longest matching root wins: "/home/u" fits both "/" and "/home" and selects "/home". The
    // added slash keeps "/homework" from matching "/home".
    bool holds = root == "/" || path == root || path.startsWith(root + "/");
    if (holds && root.size() > bestLength) {
      best = i;
      bestLength = root.size();
    }
  }
  QSignalBlocker block(this);
  setCurrentIndex(best);
}

}  // namespace zapaslon::app
