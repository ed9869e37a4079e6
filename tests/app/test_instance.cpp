// The program as a process: one instance per user, ended by SIGTERM after
// its shutdown check.
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QFileInfo>
#include <QProcess>
#include <memory>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/types.h>

class InstanceTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("QT_QPA_PLATFORM", "offscreen");
    env_.insert("XDG_RUNTIME_DIR", home_->path());
    env_.insert("HOME", home_->path());
    env_.insert("XDG_CONFIG_HOME", home_->path() + "/config");
    env_.insert("XDG_DATA_HOME", home_->path() + "/data");
    env_.insert("ZAPASLON_HOME", home_->path() + "/store");
    // A store folder the user names must exist; the program makes only
    // the store root in it.
    QVERIFY(QDir().mkpath(home_->path() + "/store"));
  }

  void secondStartEndsAtOnceWithoutAWord() {
    QLockFile held(home_->path() + "/TfmZapaslon.lock");
    QVERIFY(held.tryLock(0));
    QProcess second;
    second.setProcessEnvironment(env_);
    second.start(ZAPASLON_GUI_EXE, {});
    QVERIFY(second.waitForFinished(5000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second.readAllStandardOutput(), QByteArray());
  }

  void firstStartHoldsTheLockUntilTerminated_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("checkOnClose");
    QTest::newRow("SIGTERM") << int(SIGTERM) << true;
    QTest::newRow("SIGHUP") << int(SIGHUP) << true;
    // Without the close check the main window stays as it is (shown, with no
    // tray on the offscreen platform) when the program ends.
    QTest::newRow("SIGTERM, no close check") << int(SIGTERM) << false;
  }

  void firstStartHoldsTheLockUntilTerminated() {
    QFETCH(int, signal);
    QFETCH(bool, checkOnClose);
    if (!checkOnClose) {
      QVERIFY(QDir().mkpath(home_->path() + "/config/Vesk"));
      QFile conf(home_->path() + "/config/Vesk/Zapaslon.conf");
      QVERIFY(conf.open(QIODevice::WriteOnly));
      conf.write("[General]\nCheckOnClose=0\nAutoRun=0\n");
    }
    QProcess first;
    first.setProcessEnvironment(env_);
    first.start(ZAPASLON_GUI_EXE, {});
    QVERIFY(first.waitForStarted(5000));
    // The store root appears during start-up, after the lock was taken.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(home_->path() + "/store/BackUp").isDir(), 10000);
    QLockFile probe(home_->path() + "/TfmZapaslon.lock");
    QVERIFY(!probe.tryLock(0));
    QCOMPARE(first.state(), QProcess::Running);

    // A second start while it runs ends at once; the first goes on.
    QProcess second;
    second.setProcessEnvironment(env_);
    second.start(ZAPASLON_GUI_EXE, {});
    QVERIFY(second.waitForFinished(5000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);

    // The signal runs the shutdown check, then the program ends normally.
    QCOMPARE(::kill(pid_t(first.processId()), signal), 0);
    QVERIFY(first.waitForFinished(10000));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
    QVERIFY(probe.tryLock(0));
  }

 private:
  std::unique_ptr<QTemporaryDir> home_;
  QProcessEnvironment env_;
};

QTEST_GUILESS_MAIN(InstanceTest)
#include "test_instance.moc"
