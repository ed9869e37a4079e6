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

  // A second start asks the running program to bring its window up and
  // ends at once, before it touches the display.
  std::unique_ptr<QLockFile> lock = acquireInstanceLock();
  if (!lock) {
    askRunningInstanceToShow();
    return 0;
  }

  QApplication app(argc, argv);
  installRussianQtTexts();
  QApplication::setApplicationName(QStringLiteral("Zapaslon"));
  QApplication::setOrganizationName(QStringLiteral("Vesk"));
  QApplication::setDesktopFileName(QStringLiteral("zapaslon"));
  QApplication::setWindowIcon(programIcon());
  // Hidden windows and closed dialogs do not end the program; only the
  // close query does.
  QApplication::setQuitOnLastWindowClosed(false);

  // Listening before the window runs its start-up check: a start in the
  // meantime waits in the socket's queue until the event loop runs.
  InstanceServer instance;
  std::unique_ptr<CorePort> port = makeProgramPort();
  TfmZapaslon window(*port);
  // Ending is decided by the close query; QGuiApplication::quit would ask the
  // windows again, and the main window refuses to close (it only hides), so
  // a visible window would keep the program running.
  QObject::connect(&window, &TfmZapaslon::exitRequested, &app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                   [&window](QSessionManager& manager) {
                     // Starting at logon is the autostart entry's business
                     // (the AutoRun switch), never the session manager's.
                     manager.setRestartHint(QSessionManager::RestartNever);
                     window.commitData(manager);
                   },
                   Qt::DirectConnection);
  QObject::connect(&instance, &InstanceServer::showRequested, &window, [&window] { window.raiseFromAnotherStart(); });
  TerminationSignals signals_;
  QObject::connect(&signals_, &TerminationSignals::received, &window, [&window] { window.terminationRequested(); });
  return app.exec();
}
