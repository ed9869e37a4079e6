// The windows on the real backup core: a store in a temporary folder, real
// directory trees, the Qt settings backend writing below a temporary
// XDG_CONFIG_HOME.
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "app/app_texts.h"
#include "app/program_port.h"
#include "app/directory_list.h"
#include "app/main_window.h"
#include "app/settings_dialog.h"
#include "app/ui_services.h"
#include "app/warning_window.h"
#include "core/texts.h"

using namespace zapaslon::app;

namespace {

// Non-owning: main points it at a local folder object before the tests run, and init()
// dereferences it without a null check. The test class therefore needs this main, or another that
// sets the pointer first.
QTemporaryDir* configHome = nullptr;

QStringList lines(const QListWidget* list) {
  QStringList result;
  for (int i = 0; i < list->count(); ++i) result << list->item(i)->text();
  return result;
}

// Missing parent folders are made first, and WriteOnly truncates a file that is already there, so
// a shorter text leaves no old tail. The data is on disk for other readers on return because the
// QFile closes as it goes out of scope. A failed QVERIFY leaves this helper alone: the failure is
// recorded, but the calling test runs on.
void writeFile(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(content);
}

}  // namespace

// Each test follows one pattern: init() builds a fresh store and tree, writeSettings() stores the
// switches, then a new port and a window on it are made and the window's own buttons and actions
// are driven. Results are read from the widgets, from port->state() and from the files on disk.
// The port is declared before the window so that it is destroyed after it. Dialogs are answered
// and recorded through testHooks(), which is shared by the whole process.
class CoreWiringTest : public QObject {
  Q_OBJECT

 private:
  // Replaced in init(); giving up the old object deletes the previous test's folder with its store
  // and tree.
  std::unique_ptr<QTemporaryDir> work_;
  QString store_;  // the program folder, with a trailing "/"
  QString tree_;   // a registered directory with three files

  // Every port made within one test works on the same store folder, so a second one sees what the
  // first left on disk, as at the next start of the program. The directories registered in init()
  // reach the tests' ports this way.
  std::unique_ptr<ProgramPort> makePort() {
    return std::make_unique<ProgramPort>("/usr/bin/zapaslon",
                                      zapaslon::core::StoreLayout(store_.toStdString(), zapaslon::core::PathStyle::Posix));
  }

  // Loads before it changes the two switches, so the other settings are saved back as they were
  // loaded. The port used here is thrown away: the values reach a test only through the settings
  // file, so call this before building the window.
  void writeSettings(bool checkOnRun, bool checkOnClose) {
    auto port = makePort();
    port->loadSettings();
    zapaslon::core::TSettings s = port->settings();
    s.CheckOnRun = checkOnRun;
    s.CheckOnClose = checkOnClose;
    port->setSettings(s);
    port->saveSettings();
  }

 private slots:
  // Qt Test calls this before every test function and again before every data row, so rows do not
  // see each other's registrations or files.
  void init() {
    // Assigning a fresh object drops the queued answers and the recorded texts of the test before.
    testHooks() = TestHooks{};
    testHooks().active = true;
    testHooks().tray = true;
    // removeRecursively() deletes the folder itself along with its contents, so it has to be made
    // again before settings can be written there.
    QDir(configHome->path()).removeRecursively();
    QDir().mkpath(configHome->path());
    work_ = std::make_unique<QTemporaryDir>();
    store_ = work_->path() + "/program/";
    tree_ = work_->path() + "/Docs";
    for (const char* name : {"a.txt", "b.txt", "sub/c.txt"}) writeFile(tree_ + "/" + name, QByteArray(200, 'x'));
    QDir().mkpath(store_);
    // Registered: one directory whose parent does not exist (unavailable)
    // and the tree, which has no catalogue yet, so all its files are new.
    auto port = makePort();
    // The order matters: "gone/Photos" becomes row 0 of the directory list and the tree row 1, and
    // later tests select them by these numbers.
    QVERIFY(port->state().RegisterBackUpDir(work_->path().toStdString() + "/gone/Photos"));
    QVERIFY(port->state().RegisterBackUpDir(tree_.toStdString()));
  }

  // The test never calls show(): with the check at start switched on, building the window runs the
  // check, and its findings bring the window up. Four lines are expected, one for the unavailable
  // directory and three for the files of the tree.
  void startUpCheckShowsTheNewFilesInRed() {
    writeSettings(true, true);
    auto port = makePort();
    TfmZapaslon w(*port);
    QVERIFY(w.isVisible());
    const QStringList shown = lines(w.lbxChangedFiles);
    QCOMPARE(shown.size(), 4);
    QCOMPARE(shown[0], "Директория \"" + work_->path() + "/gone/Photos\" не доступна ...");
    for (int i = 1; i < 4; ++i) QVERIFY2(shown[i].contains(QStringLiteral(" : создан!")), qPrintable(shown[i]));
    QCOMPARE(w.lbxChangedFiles->palette().color(QPalette::Text), QColor(255, 0, 0));
    QCOMPARE(w.lbStatus->text(), u8(text::kHintChanges));
    QCOMPARE(lines(w.lbxBackUpDir).size(), 2);
    QVERIFY(QDir(store_ + "BackUp").exists());
  }

  // The counterpart of the test above: with the switch off the window stays hidden, and the list
  // holds a single line saying that nothing was checked.
  void withoutCheckAtStartNothingIsRead() {
    writeSettings(false, true);
    auto port = makePort();
    TfmZapaslon w(*port);
    QVERIFY(!w.isVisible());
    QCOMPARE(lines(w.lbxChangedFiles), QStringList{u8(text::kNotChecked)});
  }

  // List rows and change records are shifted by one here, because row 0 is the line of the
  // unavailable directory. Row 2 therefore belongs to Changes[1], and its neighbours must keep
  // caAdd.
  void actionsGoToTheRecordsBelowTheUnavailableLine() {
    writeSettings(false, false);
    auto port = makePort();
    TfmZapaslon w(*port);
    w.BitBtn2->click();
    QCOMPARE(port->state().Changes.size(), size_t{3});
    w.lbxChangedFiles->setCurrentRow(2);
    w.ppmDoNot->trigger();
    QCOMPARE(port->state().Changes[0].Action, zapaslon::core::caAdd);
    QCOMPARE(port->state().Changes[1].Action, zapaslon::core::caNothing);
    QCOMPARE(port->state().Changes[2].Action, zapaslon::core::caAdd);
    QVERIFY(w.lbxChangedFiles->item(2)->text().endsWith(QStringLiteral(" - ничего не делать...")));
    // Row 0 has no record behind it, so the command must change nothing. Changes[0] is the record
    // that would be hit if the row number were used without the shift.
    w.lbxChangedFiles->setCurrentRow(0);
    w.mmSeparate->trigger();
    QCOMPARE(port->state().Changes[0].Action, zapaslon::core::caAdd);
  }

  void stopDuringTheCheckKeepsTheStoppedStatus() {
    writeSettings(false, false);
    auto port = makePort();
    TfmZapaslon w(*port);
    // "Стоп" is taken at the check's first pump, before any tree is walked.
    QTimer::singleShot(0, &w, [&] { w.bbStop->click(); });
    // click() returns only when the check has ended, so the timer queued above can fire in time
    // only if the check processes events itself. Without that the stop would come too late and
    // CheckStopped would be false.
    w.BitBtn2->click();
    QVERIFY(port->state().CheckStopped);
    QCOMPARE(w.lbStatus->text(), u8(zapaslon::core::texts::kStopped));
    QVERIFY2(!lines(w.lbxChangedFiles).contains(u8(zapaslon::core::texts::kNoChanges)),
             qPrintable(lines(w.lbxChangedFiles).join('\n')));
    QCOMPARE(w.lbxChangedFiles->palette().color(QPalette::Text), QColor(0, 0, 0));
    // Coming back to the page keeps it too.
    w.PageControl1->setCurrentWidget(w.tsAdd);
    w.PageControl1->setCurrentWidget(w.tsCheck);
    QCOMPARE(w.lbStatus->text(), u8(zapaslon::core::texts::kStopped));

    // The complete check lists the three new files and gives the hint.
    w.BitBtn2->click();
    QCOMPARE(lines(w.lbxChangedFiles).size(), 4);
    QCOMPARE(w.lbStatus->text(), u8(text::kHintChanges));
  }

  void addingRefusesADirectoryInsideOrAboveARegisteredOne_data() {
    // An empty message marks a row in which the directory is accepted without a dialog; the
    // overlap column is then unused.
    QTest::addColumn<QString>("relative");  // to the work folder
    QTest::addColumn<QString>("overlap");   // the registered directory named, relative too
    QTest::addColumn<QString>("message");   // with %1 for the chosen path, %2 for the registered one
    QTest::newRow("below") << "Docs/sub" << "Docs"
                           << "Нельзя архивировать директорию \"%1\":\nона лежит внутри архивируемой директории \"%2\".";
    // The first registered directory below it is named.
    QTest::newRow("above") << "" << "gone/Photos"
                           << "Нельзя архивировать директорию \"%1\":\nв ней лежит архивируемая директория \"%2\".";
    QTest::newRow("itself") << "Docs" << "" << "";
    // "Docs2" begins with the same letters as the registered "Docs" but lies beside it. A
    // comparison of bare string prefixes, without the "/" after the name, would refuse it.
    QTest::newRow("beside, same prefix") << "Docs2" << "" << "";
  }

  void addingRefusesADirectoryInsideOrAboveARegisteredOne() {
    QFETCH(QString, relative);
    QFETCH(QString, overlap);
    QFETCH(QString, message);
    writeSettings(false, false);
    QDir().mkpath(work_->path() + "/Docs2");
    auto port = makePort();
    TfmZapaslon w(*port);
    // The work folder itself is taken without a trailing "/", since the path is compared literally
    // with the one in the message and in the status line.
    const QString chosen = relative.isEmpty() ? work_->path() : work_->path() + "/" + relative;
    w.DirectoryListBox1->setDirectory(chosen);
    w.BitBtn3->click();
    QStringList registered{work_->path() + "/gone/Photos", tree_};
    if (message.isEmpty()) {
      QCOMPARE(testHooks().shownTexts, QStringList{});
      // Choosing the registered tree again adds no second line, while "Docs2" is appended as the
      // third.
      if (chosen != tree_) registered << chosen;
    } else {
      QCOMPARE(testHooks().shownTexts, QStringList{message.arg(chosen, work_->path() + "/" + overlap)});
      QCOMPARE(w.lbStatus->text(), u8(text::kDirChosen) + chosen);
    }
    QCOMPARE(lines(w.lbxBackUpDir), registered);
  }

  void removingADirectoryRewritesTheListAndKeepsTheStore() {
    writeSettings(false, false);
    auto port = makePort();
    TfmZapaslon w(*port);
    // No row has been selected yet, so this first click must leave both directories registered.
    w.bbRecover->click();
    QCOMPARE(lines(w.lbxBackUpDir).size(), 2);
    w.lbxBackUpDir->setCurrentRow(0);
    w.bbRecover->click();
    QCOMPARE(lines(w.lbxBackUpDir), QStringList{tree_});
    QFile list(store_ + "BackUp.ini");
    QVERIFY(list.open(QIODevice::ReadOnly));
    // The list file is compared byte by byte: one UTF-8 path per line, each ended by CR LF, the
    // last one too.
    QCOMPARE(list.readAll(), tree_.toUtf8() + "\r\n");
  }

  void settingsDialogWritesTheSettingsAndTheAutostartEntry() {
    writeSettings(false, false);
    const QString autostart = configHome->path() + "/autostart/Zapaslon.desktop";
    auto port = makePort();
    TfmZapaslon w(*port);
    const QString conf = configHome->path() + "/Vesk/Zapaslon.conf";
    QFile before(conf);
    // The file exists already because writeSettings() saved it; its bytes are the reference for
    // the cancelled dialog below.
    QVERIFY(before.open(QIODevice::ReadOnly));
    const QByteArray stored = before.readAll();
    before.close();

    // "Выход" writes nothing.
    w.fmProperies->show();
    // Both a switch and the position are changed, so that anything saved on leaving would alter
    // the bytes of the file.
    w.fmProperies->cbAutoReplace->setChecked(true);
    w.fmProperies->move(333, 222);
    w.fmProperies->BitBtn2->click();
    QFile unchanged(conf);
    QVERIFY(unchanged.open(QIODevice::ReadOnly));
    QCOMPARE(unchanged.readAll(), stored);

    // OK writes the switches and the rectangle; the autostart box decides
    // the entry.
    for (bool autoRun : {false, true}) {
      // The pass with false comes first, so the entry is seen to be absent before the pass with
      // true creates it.
      w.fmProperies->show();
      w.fmProperies->cbAutoReplace->setChecked(true);
      w.fmProperies->cbAutoRun->setChecked(autoRun);
      w.fmProperies->move(333, 222);
      w.fmProperies->BitBtn1->click();
      // On Unix this organisation and application name resolve to Vesk/Zapaslon.conf below
      // XDG_CONFIG_HOME, the same file as conf above.
      QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Vesk", "Zapaslon");
      QCOMPARE(settings.value("AutoReplace").toInt(), 1);
      QCOMPARE(settings.value("AutoRun").toInt(), autoRun ? 1 : 0);
      QCOMPARE(settings.value("PropLeft").toInt(), 333);
      QCOMPARE(settings.value("PropTop").toInt(), 222);
      QCOMPARE(QFile::exists(autostart), autoRun);
    }
  }

  void closeQueryOnTheRealStore() {
    writeSettings(false, true);
    for (bool registered : {true, false}) {
      // Without the list file the port made below knows no directories. The file has to go before
      // that port is created.
      if (!registered) QFile::remove(store_ + "BackUp.ini");
      // init() runs once for both passes, so the texts and answers of the first pass must be reset
      // here.
      testHooks().shownTexts.clear();
      testHooks().answers = {true};
      auto port = makePort();
      TfmZapaslon w(*port);
      QSignalSpy exits(&w, &TfmZapaslon::exitRequested);
      bool warningShown = false;
      // The shutdown window is up while the check walks the tree.
      QTimer poll;
      // The window is up only while the exit command runs and is hidden again when trigger()
      // returns, so it has to be sampled from inside. A timer with interval 0 fires whenever the
      // check processes events, and the flag remembers a single sighting.
      QObject::connect(&poll, &QTimer::timeout, [&] { warningShown |= w.fmWarning->isVisible(); });
      poll.start(0);
      w.N2->trigger();
      if (!registered) {
        // Nothing registered: the check finds nothing, no question.
        QCOMPARE(exits.count(), 1);
        QVERIFY(testHooks().shownTexts.isEmpty());
      } else {
        // New files remain: the question, OK keeps the program on the check page.
        QCOMPARE(exits.count(), 0);
        QCOMPARE(testHooks().shownTexts, QStringList{u8(text::kCloseQuestion)});
        QVERIFY(w.isVisible());
        QCOMPARE(w.PageControl1->currentWidget(), w.tsCheck);
        QCOMPARE(w.lbxChangedFiles->palette().color(QPalette::Text), QColor(255, 0, 0));
        QCOMPARE(w.lbxChangedFiles->count(), 4);
        // Three changes against four list lines: the line of the unavailable directory is not
        // counted as a change.
        QCOMPARE(w.fmWarning->lbWarning->text(), QStringLiteral("Изменений 3"));
        QCOMPARE(w.fmWarning->lbFileList->text(), QStringLiteral("3"));  // the last scan line compared
      }
      QVERIFY(!w.fmWarning->isVisible());
      QVERIFY(warningShown);
    }
  }

  void storeCommandsThroughTheWindow() {
    writeSettings(false, false);
    auto port = makePort();
    TfmZapaslon w(*port);

    // A root is refused with the core's message.
    w.DirectoryListBox1->setDirectory("/");
    w.BitBtn3->click();
    QCOMPARE(testHooks().shownTexts.size(), 1);
    QVERIFY(testHooks().shownTexts[0].contains('\n'));
    QVERIFY(!testHooks().shownTexts[0].contains('\r'));

    // Adding the tree stores every file and catalogues it.
    w.DirectoryListBox1->setDirectory(tree_);
    w.BitBtn3->click();
    QCOMPARE(w.lbStatus->text(), u8(text::kDone));
    // tree_ begins with "/", so "Root_" becomes a folder of its own with the absolute path below
    // it: a tree at /tmp/w/Docs gives BackUp/Docs/Root_/tmp/w/Docs/a.txt.zbak.
    const QString zbak = store_ + "BackUp/Docs/Root_" + tree_ + "/a.txt.zbak";
    QVERIFY2(QFile::exists(zbak), qPrintable(zbak));
    QProcess unzip;
    // The stored file is read by the external unzip program, independently of the core's own
    // reader; -p sends the content to standard output. The test fails where unzip is not
    // installed.
    unzip.start("unzip", {"-p", zbak});
    QVERIFY(unzip.waitForFinished(10000));
    QCOMPARE(unzip.readAllStandardOutput(), QByteArray(200, 'x'));
    w.BitBtn2->click();
    // The last line is taken because the unavailable directory still has a line of its own in the
    // list.
    QCOMPARE(lines(w.lbxChangedFiles).last(), QStringLiteral("Изменений нет..."));

    // A changed file is listed in red; "Выполнить" replaces its store copy.
    writeFile(tree_ + "/a.txt", QByteArray(300, 'y'));
    QFile changed(tree_ + "/a.txt");
    // ReadWrite keeps the 300 bytes just written; WriteOnly would truncate them. Setting the time
    // an hour back makes it differ from the stored one however fast the test runs.
    QVERIFY(changed.open(QIODevice::ReadWrite));
    QVERIFY(changed.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    changed.close();
    w.BitBtn2->click();
    QCOMPARE(port->state().Changes.size(), size_t{1});
    QCOMPARE(w.lbxChangedFiles->palette().color(QPalette::Text), QColor(255, 0, 0));
    w.bbOk->click();
    QCOMPARE(port->state().Changes.size(), size_t{0});
    QCOMPARE(w.lbStatus->text(), u8(text::kHintCheck));
    QCOMPARE(w.lbxChangedFiles->palette().color(QPalette::Text), QColor(0, 0, 0));
    unzip.start("unzip", {"-p", zbak});
    QVERIFY(unzip.waitForFinished(10000));
    QCOMPARE(unzip.readAllStandardOutput(), QByteArray(300, 'y'));

    // The selective restore writes the store copy under the chosen name.
    const QString target = work_->path() + "/out/a-restored.txt";
    QDir().mkpath(work_->path() + "/out");
    // Answers for two choosers in turn: the store file to read, then the target to write. The
    // second one must propose "a.txt", the store name without ".zbak"; value(1) yields an empty
    // string rather than crashing if that chooser never opened.
    testHooks().files = {zbak, target};
    w.mmDifResore->trigger();
    QCOMPARE(testHooks().dialogPaths.value(1), QStringLiteral("a.txt"));
    QFile restored(target);
    QVERIFY(restored.open(QIODevice::ReadOnly));
    QCOMPARE(restored.readAll(), QByteArray(300, 'y'));
    QCOMPARE(w.lbStatus->text(), u8(text::kDone));
  }

  void theProgressBarFollowsTheWriter() {
    writeSettings(false, false);
    const QString big = work_->path() + "/Big";
    QByteArray content;
    // Grows the text to at least 4 MiB (4 << 20 = 4194304 bytes) from the multiples of 7919, "0
    // 7919 15838 ...". The file must be large enough for the bar to move while it is being
    // written.
    for (qint64 i = 0; content.size() < (4 << 20); ++i) content += QByteArray::number(i * 7919) + ' ';
    writeFile(big + "/large.txt", content);
    auto port = makePort();
    TfmZapaslon w(*port);
    QList<int> positions;
    QObject::connect(w.ProgressBar1, &QProgressBar::valueChanged, [&](int value) { positions << value; });
    w.DirectoryListBox1->setDirectory(big);
    w.BitBtn3->click();
    QCOMPARE(w.lbStatus->text(), u8(text::kDone));
    QCOMPARE(w.ProgressBar1->maximum(), 100);
    // Both bounds are strict, so neither the reset to 0 nor the jump to 100 counts: at least one
    // value in between has to be reported during the run.
    QVERIFY2(std::any_of(positions.begin(), positions.end(), [](int p) { return p > 0 && p < 100; }),
             qPrintable(QString::number(positions.size())));
    QCOMPARE(w.ProgressBar1->value(), 0);  // back to 0 at the end
  }

  void stopEndsAnAddingRunWhileTheWindowStaysLive() {
    writeSettings(false, false);
    const QString big = work_->path() + "/Big";
    // Spreads 400 files over 20 folders of 20 files each; file 27, for example, is d7/f27.txt. The
    // run has to last long enough for the stop to arrive within it.
    for (int i = 0; i < 400; ++i) writeFile(big + QStringLiteral("/d%1/f%2.txt").arg(i % 20).arg(i), QByteArray(400, 'z'));
    QFile list(store_ + "BackUp.ini");
    QVERIFY(list.open(QIODevice::ReadOnly));
    // Kept to show that a stopped run leaves the list of registered directories unchanged to the
    // byte.
    const QByteArray before = list.readAll();
    list.close();

    auto port = makePort();
    TfmZapaslon w(*port);
    w.DirectoryListBox1->setDirectory(big);
    // The Stop button is pressed as soon as the window takes input during
    // the run; every other command is disabled then.
    bool othersDisabled = true;
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&] {
      // The timer may fire before the run has begun; it then simply tries again at the next round
      // of events.
      if (!w.busy()) return;
      othersDisabled &= !w.BitBtn3->isEnabled() && !w.N2->isEnabled();
      QTest::mouseClick(w.bbStop, Qt::LeftButton);
      press.stop();
    });
    press.start(0);
    w.BitBtn3->click();
    // The timer stops itself only after pressing the button, so a timer still active means the run
    // never let the window take input.
    QVERIFY(!press.isActive());
    QVERIFY(othersDisabled);
    QCOMPARE(w.lbStatus->text(), QStringLiteral("Прервано пользователем..."));
    QVERIFY(list.open(QIODevice::ReadOnly));
    QCOMPARE(list.readAll(), before);
    QCOMPARE(lines(w.lbxBackUpDir).size(), 2);
  }

  void shutdownCheckReplacesChangedFilesAutomatically() {
    writeSettings(false, false);
    {
      auto port = makePort();
      TfmZapaslon w(*port);
      // Stores the tree first, so that the later check finds changed files instead of new ones.
      // The block ends this window and port before the next ones read the store.
      w.DirectoryListBox1->setDirectory(tree_);
      w.BitBtn3->click();
    }
    auto settingsPort = makePort();
    settingsPort->loadSettings();
    // Set by hand because writeSettings() covers only the two check switches and not AutoReplace.
    zapaslon::core::TSettings s = settingsPort->settings();
    s.CheckOnClose = true;
    s.AutoReplace = true;
    settingsPort->setSettings(s);
    settingsPort->saveSettings();
    for (const char* name : {"a.txt", "sub/c.txt"}) {
      QFile file(tree_ + "/" + name);
      QVERIFY(file.open(QIODevice::ReadWrite));
      // Only the modification time moves, two hours back; the content stays the same. The time
      // alone must be enough for the files to be handled as changed.
      QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-7200), QFileDevice::FileModificationTime));
    }
    auto port = makePort();
    TfmZapaslon w(*port);
    QSignalSpy exits(&w, &TfmZapaslon::exitRequested);
    w.N2->trigger();
    QCOMPARE(exits.count(), 1);
    // The changed files were replaced without asking, so no question is shown, the exit goes
    // through and no change is left over.
    QVERIFY(testHooks().shownTexts.isEmpty());
    QVERIFY(port->state().Changes.empty());
  }

  void storedRectangleIsUsedAtTheNextStart() {
    writeSettings(false, false);
    {
      auto port = makePort();
      TfmZapaslon w(*port);
      QSignalSpy exits(&w, &TfmZapaslon::exitRequested);
      w.show();
      w.move(305, 207);
      w.resize(640, 530);
      // The exit command is what saves the rectangle. With the check on close switched off it asks
      // nothing and requests the exit at once.
      w.N2->trigger();
      QCOMPARE(exits.count(), 1);
    }
    auto port = makePort();
    TfmZapaslon again(*port);
    QCOMPARE(again.pos(), QPoint(305, 207));
    QCOMPARE(again.size(), QSize(640, 530));
  }

  // "Восстановить в…" on the directories page: the selected directory's
  // stored files into the folder chosen, the progress bar counting them,
  // and nothing at the target replaced.
  void restoreToPutsTheStoredTreeIntoTheChosenFolder() {
    writeSettings(false, false);
    auto port = makePort();
    TfmZapaslon w(*port);
    // init() only registered the tree; this command puts its files into the store, so that there
    // is something to restore.
    port->addDirectoryCommand(tree_.toStdString());
    w.PageControl1->setCurrentWidget(w.tsDirectories);
    QCOMPARE(lines(w.lbxBackUpDir).value(1), tree_);
    const QString target = work_->path() + "/restored";
    struct Case {
      const char* name;
      QString chosen;        // "" cancels the chooser
      QString status;        // the status line afterwards
      QByteArray aContent;   // a.txt at the target afterwards (empty: not there)
    };
    // The order matters, as each case builds on the one before: the cancelled chooser must leave
    // the target empty, the second case fills it with three files, and the third finds all three
    // present.
    const Case cases[] = {
        {"cancelled", "", QString(), QByteArray()},
        {"into an empty folder", target, u8("Готово... (восстановлено: 3)"), QByteArray(200, 'x')},
        {"again: every file is there", target, u8("Готово... (восстановлено: 0, пропущено: 3)"), "mine"},
    };
    for (const Case& c : cases) {
      // Gives the existing file a content of its own, so that a restore which overwrote it would
      // show up as 200 times "x".
      if (QByteArray(c.name).startsWith("again")) writeFile(target + "/a.txt", "mine");
      w.lbxBackUpDir->setCurrentRow(1);
      testHooks().files = {c.chosen};
      // Emptied for each case, so that the count of one below means exactly one chooser for this
      // click.
      testHooks().dialogPaths.clear();
      QSignalSpy moved(w.ProgressBar1, &QProgressBar::valueChanged);
      // Cleared so that a text left by the previous case cannot pass for this one; after a
      // cancelled chooser the line must still be empty.
      w.lbStatus->clear();
      w.bbRestoreTo->click();
      QCOMPARE(testHooks().dialogPaths.size(), 1);
      QVERIFY2(w.lbStatus->text() == c.status, qPrintable(QString(c.name) + ": " + w.lbStatus->text()));
      QFile a(target + "/a.txt");
      if (c.aContent.isEmpty()) {
        QVERIFY2(!a.exists(), c.name);
        continue;
      }
      QVERIFY(a.open(QIODevice::ReadOnly));
      QCOMPARE(a.readAll(), c.aContent);
      QFile sub(target + "/sub/c.txt");
      QVERIFY(sub.open(QIODevice::ReadOnly));
      QCOMPARE(sub.readAll(), QByteArray(200, 'x'));
      // Times are compared in steps of two seconds, the precision of a DOS time stamp: 12 and 13
      // both give 6, so a lost odd second does not count as a difference.
      QCOMPARE(QFileInfo(target + "/sub/c.txt").lastModified().toSecsSinceEpoch() / 2,
               QFileInfo(tree_ + "/sub/c.txt").lastModified().toSecsSinceEpoch() / 2);
      bool reachedThree = false;
      // The bar has to reach 3 in the last case as well, so skipped files are counted like
      // restored ones.
      for (const auto& args : moved) reachedThree = reachedThree || args.at(0).toInt() == 3;
      QVERIFY2(reachedThree, c.name);
      QCOMPARE(w.ProgressBar1->value(), 0);
    }
    // The context menu does the same; a target inside the store is refused.
    w.lbxBackUpDir->setCurrentRow(1);
    testHooks().files = {store_ + "BackUp/inside"};
    w.ppmRestoreTo->trigger();
    QVERIFY(!QFileInfo::exists(store_ + "BackUp/inside"));
    QVERIFY(testHooks().shownTexts.last().startsWith(u8("Нельзя восстанавливать в директорию самого архива!")));
  }
};

int main(int argc, char** argv) {
  // The settings backend writes below XDG_CONFIG_HOME; it must point into a
  // temporary folder before Qt reads it.
  QTemporaryDir config;
  // config is declared before the application and the test object, so it is destroyed after both
  // and the folder stays valid for as long as they may use it.
  configHome = &config;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  QApplication app(argc, argv);
  CoreWiringTest test;
  // qExec() returns a value other than 0 when a test failed, and this becomes the exit status of
  // the program.
  return QTest::qExec(&test, argc, argv);
}

#include "test_core_wiring.moc"
