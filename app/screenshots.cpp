/*
 * Opens the real windows on a MemoryPort filled with example data, brings them one after another
 * into a chosen state and grabs each to a PNG file. One main window serves the whole run, so a
 * step that changes its size or opens a menu undoes that before the next picture. A failed save
 * doesn't end the run but makes the exit status 1.
 */
#include "app/screenshots.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextStream>

#include "app/about_box.h"
#include "app/app_texts.h"
#include "app/directory_list.h"
#include "app/main_window.h"
#include "app/memory_port.h"
#include "app/settings_dialog.h"
#include "app/ui_services.h"
#include "app/warning_window.h"

namespace zapaslon::app {

namespace {

// Handling one event can post others, such as a layout followed by a repaint, so a single pass
// could leave a widget half drawn. The fixed count keeps the wait bounded.
void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// grab() renders the widget itself rather than the screen, so windows lying over it don't show in
// the picture.
bool save(QWidget* widget, const QString& dir, const QString& name) {
  settle();
  const QString path = dir + "/" + name;
  const bool ok = widget->grab().save(path, "PNG");
  QTextStream(stdout) << (ok ? "wrote " : "FAILED ") << path << '\n';
  return ok;
}

}  // namespace

int renderScreenshots(const QString& dir) {
  QDir().mkpath(dir);
  TestHooks& hooks = testHooks();
  // The hooks are shared by the whole program, so they are set before the window is built and stay
  // set after this function returns.
  hooks.active = true;
  hooks.tray = true;

  MemoryPort port;
  core::TSettings settings;
  settings.CheckOnRun = true;
  settings.AutoDelete = true;
  settings.MainWidth = 520;
  settings.MainHeight = 420;
  port.storedSettings = settings;
  port.listExists = true;
  port.dirs = {"/home/user/Документы", "/home/user/Проекты/zapaslon", "/media/backup/Фото"};
  // This directory is also in the registered list above, which gives the example two reachable
  // directories and one unreachable.
  port.unavailableDirs = {"/media/backup/Фото"};
  port.differences = {
      {"/home/user/Документы/отчёт за квартал.odt", zapaslon::core::ckChanged},
      {"/home/user/Документы/письма/заявление.txt", zapaslon::core::ckCreated},
      {"/home/user/Документы/старый план.ods", zapaslon::core::ckDeleted},
      {"/home/user/Проекты/zapaslon/README.md", zapaslon::core::ckChanged},
  };

  bool ok = true;
  TfmZapaslon window(port);
  window.show();
  // item() gives null for a row that isn't there, so the example data must keep this list at three
  // rows or more.
  window.lbxChangedFiles->item(2)->setSelected(true);
  window.dirCount(17);
  window.fileCount(342);
  // With &= the save on the right runs even when ok is already false, so one failure doesn't skip
  // the later pictures.
  ok &= save(&window, dir, "main-check.png");

  window.PageControl1->setCurrentWidget(window.tsAdd);
  // The folder tree lasts until the function returns, because the open dialog further down starts
  // in it too.
  QTemporaryDir example;
  for (const char* sub : {"Документы/Письма", "Документы/Отчёты", "Музыка", "Проекты", "Фото"})
    QDir().mkpath(example.path() + "/user/" + QString::fromUtf8(sub));
  window.DirectoryListBox1->setDirectory(example.path() + "/user/Документы");
  ok &= save(&window, dir, "main-add.png");

  window.PageControl1->setCurrentWidget(window.tsDirectories);
  window.lbxBackUpDir->setCurrentRow(1);
  ok &= save(&window, dir, "main-directories.png");

  window.PageControl1->setCurrentWidget(window.tsCheck);
  // The working size is kept so that the pictures after the design-size one are taken at 520 by
  // 420 again, if the window took that size.
  const QSize working = window.size();
  const core::TSettings defaults;
  window.resize(defaults.MainWidth, defaults.MainHeight);
  ok &= save(&window, dir, "main-design-size.png");
  window.resize(working);
  // popup() returns at once, where exec() would wait for a user to close the menu.
  window.N3->popup(window.mapToGlobal(QPoint(60, 20)));
  ok &= save(window.N3, dir, "menu-archive.png");
  window.N3->hide();
  window.lbxChangedFiles->setCurrentRow(2);
  window.PopupMenu1->popup(window.mapToGlobal(QPoint(80, 120)));
  ok &= save(window.PopupMenu1, dir, "popup-changes.png");
  window.PopupMenu1->hide();

  window.fmProperies->show();
  ok &= save(window.fmProperies, dir, "settings.png");
  window.fmProperies->hide();

  // The 4 matches the four example differences, and the 342 below repeats the file count given to
  // the main window.
  window.fmWarning->setHeadline(u8("Изменений 4"), true);
  window.fmWarning->lbChangeFiles->setText("342");
  window.fmWarning->lbFileList->setText("129");
  window.fmWarning->showCentred();
  ok &= save(window.fmWarning, dir, "warning.png");
  window.fmWarning->hide();

  window.AboutBox->show();
  ok &= save(window.AboutBox, dir, "about.png");
  window.AboutBox->hide();

  // Qt's own parts: the close question and the open dialog of the
  // selective restore, whose buttons and labels come from Qt's texts.
  std::unique_ptr<QMessageBox> question = makeQuestionBox(&window, u8(text::kCloseQuestion));
  question->show();
  ok &= save(question.get(), dir, "question.png");
  question->hide();
  QFileDialog open(&window, u8(text::kOpenTitle), example.path(), u8(text::kOpenFilter));
  // Qt's own dialog is a widget that grab() can draw; a native one is drawn by the desktop.
  open.setOption(QFileDialog::DontUseNativeDialog);
  open.resize(620, 400);
  open.show();
  ok &= save(&open, dir, "open-dialog.png");
  open.hide();
  return ok ? 0 : 1;
}

}  // namespace zapaslon::app
