// zapaslon: the desktop program. One instance per user; the main window
// waits behind its tray icon.
#include <QApplication>
#include <QLockFile>
#include <QSessionManager>
#include <cstring>

#include "app/icon.h"
#include "app/instance.h"
#include "app/main_window.h"
#include "app/program_port.h"
#include "app/screenshots.h"
#include "app/ui_services.h"

using namespace zapaslon::app;

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--screenshots") == 0) {
    QApplication app(argc, argv);
    installRussianQtTexts();
    return renderScreenshots(QString::fromLocal8Bit(argv[2]));
  }

  installTerminationHandlers();

  // A second start ends at once and silently, before it touches the display.
  std::unique_ptr<QLockFile> lock = acquireInstanceLock();
  if (!lock) return 0;

  QApplication app(argc, argv);
  installRussianQtTexts();
  QApplication::setApplicationName(QStringLiteral("Zapaslon"));
  QApplication::setOrganizationName(QStringLiteral("Vesk"));
  QApplication::setDesktopFileName(QStringLiteral("zapaslon"));
  QApplication::setWindowIcon(programIcon());
  // Hidden windows and closed dialogs do not end the program; only the
  // close query does.
  QApplication::setQuitOnLastWindowClosed(false);

  std::unique_ptr<CorePort> port = makeProgramPort();
  TfmZapaslon window(*port);
  QObject::connect(&window, &TfmZapaslon::exitRequested, &app, &QApplication::quit, Qt::QueuedConnection);
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                   [&window](QSessionManager& manager) {
                     // Starting at logon is the autostart entry's business
                     // (the AutoRun switch), never the session manager's.
                     manager.setRestartHint(QSessionManager::RestartNever);
                     window.commitData(manager);
                   },
                   Qt::DirectConnection);
  TerminationSignals signals_;
  QObject::connect(&signals_, &TerminationSignals::received, &window, [&window] { window.terminationRequested(); });
  return app.exec();
}
