/*
 * Keeps the program to one instance per user and brings termination signals into the event loop.
 * The first start holds the lock file and listens on a local socket; a later start fails to get
 * the lock and connects instead. Signals take a similar road: the handler writes a byte to a
 * socket pair, and a notifier on the other end turns it into a Qt signal.
 */
#include "app/instance.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zapaslon::app {

namespace {

// End 0 is read and end 1 is written. An end 0 of -1 also means that the handlers are not
// installed yet.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char byte = 1;
  // write() may be called from a signal handler, where most of Qt may not. A byte that does not
  // fit is dropped; those already queued wake the reader anyway.
  [[maybe_unused]] ssize_t written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

QString instanceLockPath() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) dir = QDir::tempPath();
  return dir + QStringLiteral("/TfmZapaslon.lock");
}

std::unique_ptr<QLockFile> acquireInstanceLock() {
  auto lock = std::make_unique<QLockFile>(instanceLockPath());
  // Never stale by age: only a lock whose process is gone is taken over.
  lock->setStaleLockTime(0);
  // Does not wait. The caller must keep the returned object, because its destructor releases the
  // lock.
  if (!lock->tryLock(0)) return nullptr;
  return lock;
}

QString instanceSocketPath() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) dir = QDir::tempPath();
  return dir + QStringLiteral("/TfmZapaslon.sock");
}

namespace {

// The socket address of path; false when the path is too long for one.
bool socketAddress(const QByteArray& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // One byte stays free for the terminating zero, which the cleared structure supplies: with a
  // sun_path of 108 bytes, 107 fit and 108 are refused.
  if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
  return true;
}

}  // namespace

bool askRunningInstanceToShow() {
  sockaddr_un address;
  if (!socketAddress(QFile::encodeName(instanceSocketPath()), address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool asked = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // The running program may close its end as soon as it accepted: no
    // SIGPIPE for a byte it no longer reads.
    const char byte = 1;
    asked = ::send(fd, &byte, 1, MSG_NOSIGNAL) == 1 || errno == EPIPE;
  }
  ::close(fd);
  return asked;
}

InstanceServer::InstanceServer(QObject* parent) : QObject(parent), path_(QFile::encodeName(instanceSocketPath())) {
  sockaddr_un address;
  if (!socketAddress(path_, address)) return;
  // Non-blocking, because accept() loops until nothing is waiting. The socket file is removed
  // before bind(), which fails on an existing name.
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return;
  ::unlink(path_.constData());
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { accept(); });
}

InstanceServer::~InstanceServer() {
  if (fd_ < 0) return;
  // The notifier goes first, so that it does not watch a closed descriptor.
  delete notifier_;
  ::close(fd_);
  ::unlink(path_.constData());
}

void InstanceServer::accept() {
  // One notification may stand for several waiting starts. The connection itself is the request,
  // so its byte is not read.
  for (;;) {
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    ::close(client);
    emit showRequested();
  }
}

void installTerminationHandlers() {
  if (signalPipe[0] >= 0) return;
  // The pair must exist before the handlers are registered, or an early signal would write to
  // descriptor -1.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
  ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGHUP, &action, nullptr);
}

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  installTerminationHandlers();
  if (signalPipe[0] < 0) return;
  notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    char buffer[16];
    // Takes up to 16 bytes at once, so signals that came close together give a single received().
    [[maybe_unused]] ssize_t got = ::read(signalPipe[0], buffer, sizeof buffer);
    emit received();
  });
}

TerminationSignals::~TerminationSignals() {
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGHUP, SIG_DFL);
}

}  // namespace zapaslon::app
