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

// Turns SIGTERM and SIGHUP into the signal received() on the GUI thread
// (the handler only writes one byte to a pipe).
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
