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

// The running program listens on the per-user socket "TfmZapaslon.sock"
// beside the lock; a second start connects, writes one byte and ends, and
// the running program brings its window up. Nothing else is read from the
// socket, and it lives in the user's own runtime directory.
QString instanceSocketPath();
// The second start's part: true when a running program was asked.
bool askRunningInstanceToShow();

class InstanceServer : public QObject {
  Q_OBJECT
 public:
  // Listens from now on (a socket file left by a program that died is
  // replaced: the caller holds the lock).
  explicit InstanceServer(QObject* parent = nullptr);
  ~InstanceServer() override;
  bool listening() const { return fd_ >= 0; }

 signals:
  // Another start asked for the window.
  void showRequested();

 private:
  void accept();

  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  QByteArray path_;
};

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
