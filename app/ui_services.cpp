/*
 * The functions that ask, tell, pick a path or open a URL first look at one shared hooks object;
 * when it is active they record the request there, take any reply from its queues and return
 * before a Qt dialog is made. Otherwise they make the Qt call. The tray test has its own override,
 * while the screen test and the translation setup ignore the hooks.
 */
#include "app/ui_services.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSystemTrayIcon>

#include "app/app_texts.h"

namespace zapaslon::app {

// Built on the first call and kept until the program ends, so the returned reference stays valid
// and all callers share one state.
TestHooks& testHooks() {
  static TestHooks hooks;
  return hooks;
}

bool askOkCancel(QWidget* parent, const QString& text) {
  TestHooks& hooks = testHooks();
  if (hooks.active) {
    hooks.shownTexts << text;
    if (hooks.answers.empty()) return false;
    bool answer = hooks.answers.front();
    hooks.answers.pop_front();
    return answer;
  }
  // The unique_ptr deletes the box on return; otherwise it would pile up under a parent that lives
  // on.
  std::unique_ptr<QMessageBox> box = makeQuestionBox(parent, text);
  // Escape or closing the window yields Cancel, so only the OK button gives true.
  return box->exec() == QMessageBox::Ok;
}

std::unique_ptr<QMessageBox> makeQuestionBox(QWidget* parent, const QString& text) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, u8(text::kBoxTitle), text,
                                           QMessageBox::Ok | QMessageBox::Cancel, parent);
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  return box;
}

void showMessage(QWidget* parent, const QString& text) {
  TestHooks& hooks = testHooks();
  if (hooks.active) {
    hooks.shownTexts << text;
    return;
  }
  QMessageBox::information(parent, u8(text::kBoxTitle), text, QMessageBox::Ok);
}

// All three choosers draw from this one queue, so paths must be queued in the order the dialogs
// are opened.
static QString nextFile() {
  TestHooks& hooks = testHooks();
  if (hooks.files.empty()) return {};
  QString file = hooks.files.front();
  hooks.files.pop_front();
  return file;
}

QString chooseOpenFile(QWidget* parent, const QString& title, const QString& dir, const QString& filter) {
  if (testHooks().active) {
    testHooks().dialogPaths << dir;
    return nextFile();
  }
  return QFileDialog::getOpenFileName(parent, title, dir, filter);
}

QString chooseFolder(QWidget* parent, const QString& title, const QString& dir) {
  if (testHooks().active) {
    testHooks().dialogPaths << dir;
    return nextFile();
  }
  return QFileDialog::getExistingDirectory(parent, title, dir);
}

QString chooseSaveFile(QWidget* parent, const QString& title, const QString& proposedPath) {
  if (testHooks().active) {
    testHooks().dialogPaths << proposedPath;
    return nextFile();
  }
  return QFileDialog::getSaveFileName(parent, title, proposedPath);
}

void openUrl(const QUrl& url) {
  TestHooks& hooks = testHooks();
  if (hooks.active) {
    hooks.openedUrls << url.toString();
    return;
  }
  QDesktopServices::openUrl(url);
}

bool onAnyScreen(const QRect& rect) {
  // One shared pixel is enough: with an available area of 1920 by 1040 at the origin, a window at
  // x 1900 counts and one at x 2000 does not.
  for (const QScreen* screen : QGuiApplication::screens())
    if (screen->availableGeometry().intersects(rect)) return true;
  return false;
}

void installRussianQtTexts() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // Dates and numbers in Qt's own dialogs follow the same language.
  const QLocale russian(QLocale::Russian, QLocale::Russia);
  QLocale::setDefault(russian);
  auto* translator = new QTranslator(app);
  if (translator->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // Installing does not pass ownership; the application, as parent, deletes the translator.
    QCoreApplication::installTranslator(translator);
  } else {
    delete translator;  // without the translations Qt keeps its English texts
  }
}

bool trayAvailable() {
  const TestHooks& hooks = testHooks();
  // A forced value wins even while the hooks are not active.
  if (hooks.tray) return *hooks.tray;
  return QSystemTrayIcon::isSystemTrayAvailable();
}

}  // namespace zapaslon::app
