// One program per user, and the termination signals.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QLockFile;
class QSocketNotifier;

namespace zapaslon::app {

// The per-user lock file "TfmZapaslon.lock" in the runtime directory.
QString instanceLockPath();

// Takes the lock; nullptr when another instance of this user holds it. A
// lock left behind by a process that died is taken over.
std::unique_ptr<QLockFile> acquireInstanceLock();

// Catches SIGTERM and SIGHUP from now on: the handler only writes one byte
// to a pipe, which TerminationSignals reads once the event loop runs, so a
// signal that comes during start-up is acted on as soon as the program is
// up. Call it first thing in main.
void installTerminationHandlers();

// Turns the caught SIGTERM and SIGHUP into the signal received() on the GUI
// thread (installs the handlers when that was not done yet).
class TerminationSignals : public QObject {
  Q_OBJECT
 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;

 signals:
  void received();

 private:
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zapaslon::app
