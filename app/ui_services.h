// Message boxes, file dialogs, the shell's "open" and the tray test go
// through these functions, so that tests can answer them instead of a user:
// once testHooks().active is set, no box or dialog appears; the next answer,
// the next chosen file and every shown text are taken from and recorded in
// the hooks.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <deque>
#include <memory>
#include <optional>

class QMessageBox;
class QRect;
class QWidget;

namespace zapaslon::app {

struct TestHooks {
  bool active = false;
  std::deque<bool> answers;     // next questions: true = OK; none left = Cancel
  std::deque<QString> files;    // next file dialogs: the path, "" = cancelled
  QStringList shownTexts;       // every question and message shown
  QStringList openedUrls;       // every URL given to the shell
  QStringList dialogPaths;      // the folder or proposed path of every file dialog
  std::optional<bool> tray;     // forces the tray to be there or not
  QStringList notifications;    // every tray message shown ("title: text")
};

TestHooks& testHooks();

// A question with the warning icon and OK / Cancel; true for OK.
bool askOkCancel(QWidget* parent, const QString& text);
// The box that askOkCancel shows (for the screenshots).
std::unique_ptr<QMessageBox> makeQuestionBox(QWidget* parent, const QString& text);
// A message with one OK button.
void showMessage(QWidget* parent, const QString& text);
// A file-open dialog; empty when cancelled.
QString chooseOpenFile(QWidget* parent, const QString& title, const QString& dir, const QString& filter);
// A folder chooser starting in dir; empty when cancelled.
QString chooseFolder(QWidget* parent, const QString& title, const QString& dir);
// A file-save dialog proposing proposedPath; empty when cancelled.
QString chooseSaveFile(QWidget* parent, const QString& title, const QString& proposedPath);
// Asks the desktop to open url with its default program; failures are silent.
void openUrl(const QUrl& url);
// True when the desktop offers a notification area.
bool trayAvailable();
// True when rect shows at least in part on one of the screens; a window
// stored on a screen that is gone would otherwise be out of reach.
bool onAnyScreen(const QRect& rect);
// Qt's own texts (the buttons of message boxes, the file dialogs, the
// context menus of edit fields) in Russian like the rest of the program,
// whatever the desktop's language; call once the application exists.
void installRussianQtTexts();

inline QString u8(const char* text) { return QString::fromUtf8(text); }
inline QString u8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace zapaslon::app
