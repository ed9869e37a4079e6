// What the windows show of the store itself: the tray's messages after an
// automatic run, the journal window, the store folder field of the settings
// dialog (a store moved by the program passes the verification), and a
// second start bringing the running program's window up. The real widgets
// on the offscreen platform, over the in-memory port and over the real
// core on a store in a temporary folder.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLockFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "app/instance.h"
#include "app/journal_window.h"
#include "app/main_window.h"
#include "app/memory_port.h"
#include "app/program_port.h"
#include "app/settings_dialog.h"
#include "app/ui_services.h"
#include "core/adding.h"

using namespace zapaslon::app;

namespace {

// Points at the QTemporaryDir on main's stack, which is set before the tests run and owned there,
// so nothing here deletes it.
QTemporaryDir* scratch = nullptr;  // XDG_CONFIG_HOME and XDG_RUNTIME_DIR live below it

// Creates missing parent folders first. QVERIFY returns only from this helper, so when the open
// fails the test is marked failed but the caller still goes on to its next line.
void writeFile(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(content);
}

// A port whose start-up check finds a changed file and an unavailable
// directory, with the automatic run allowed to replace.
void automaticWorld(MemoryPort& port) {
  port.listExists = true;
  port.dirs = {"/data/Docs", "/media/usb/Photos"};
  port.unavailableDirs = {"/media/usb/Photos"};
  // One changed and one created file, yet both rows of automaticRunsTellWhatTheyLeft expect a
  // count of 1 in the waiting message.
  port.differences = {{"/data/Docs/a.txt", zapaslon::core::ckChanged},
                      {"/data/Docs/new.txt", zapaslon::core::ckCreated}};
  zapaslon::core::TSettings s;
  s.CheckOnRun = true;
  s.AutoReplace = true;
  port.storedSettings = s;
}

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the rows for the test of
// the same name, and init comes before every row. What the widgets show and what the user would
// answer both pass through the shared testHooks().
class StoreWindowsTest : public QObject {
  Q_OBJECT

 private slots:
  // Replacing the whole TestHooks drops messages and unused answers of the previous test. The two
  // flags must be set after that, or the reset would wipe them.
  void init() {
    testHooks() = TestHooks{};
    testHooks().active = true;
    testHooks().tray = true;
  }

  void automaticRunsTellWhatTheyLeft_data() {
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QStringList>("notifications");
    const QString unavailable = "Zapaslon: Недоступно: Директория \"/media/usb/Photos\" не доступна ...";
    const QString waiting = "Zapaslon: Проверка нашла изменения: 1";
    QTest::newRow("a failed file, an unavailable directory, a change left")
        << true
        << QStringList{"Zapaslon: Автоматическое выполнение: не удалось 1 файл(ов). Подробности в журнале.",
                       unavailable, waiting};
    QTest::newRow("no failure: the directory and the change")
        << false << QStringList{unavailable, waiting};
  }

  // The port has to be filled before the window is built, because the start-up run happens inside
  // the constructor: its messages are compared right after it, without any event loop turning in
  // between.
  void automaticRunsTellWhatTheyLeft() {
    QFETCH(bool, fails);
    MemoryPort port;
    automaticWorld(port);
    if (fails) port.failOnApply = {{"/data/Docs/a.txt", "не читается: нет доступа"}};
    TfmZapaslon w(port);
    // Compares with the row's column as a whole list, so the order of the messages counts too:
    // failures, unavailable directory, waiting changes.
    QTEST(testHooks().notifications, "notifications");
    // No box waits for a user who is not there.
    QCOMPARE(testHooks().shownTexts, QStringList{});
  }

  void aStoreThatIsNotThereIsToldAtStart() {
    MemoryPort port;
    port.storeThere = false;
    TfmZapaslon w(port);
    QCOMPARE(testHooks().notifications, QStringList{"Zapaslon: Недоступно: архив не доступен"});
  }

  void theCloseRunTellsItsFailures() {
    MemoryPort port;
    automaticWorld(port);
    port.unavailableDirs.clear();
    TfmZapaslon w(port);
    // The start-up run has already left messages of its own; without this they would mix with
    // those of the close run.
    testHooks().notifications.clear();
    port.differences = {{"/data/Docs/b.txt", zapaslon::core::ckChanged}};
    // The expected message says 2 because both failures count, although only b.txt is among the
    // differences.
    port.failOnApply = {{"/data/Docs/b.txt", "файл менялся, пока его записывали"},
                        {"/data/Docs/c.txt", "нет места на диске"}};
    testHooks().answers = {false};  // do not look at the changes left
    QVERIFY(w.FormCloseQuery(true));
    QCOMPARE(testHooks().notifications,
             QStringList{"Zapaslon: Автоматическое выполнение: не удалось 2 файл(ов). Подробности в журнале."});
  }

  void aManualRunListsItsFailuresInABox() {
    MemoryPort port;
    automaticWorld(port);
    // With the start-up check off, nothing is applied until the buttons are clicked. The
    // dereference relies on automaticWorld having stored settings.
    port.storedSettings->CheckOnRun = false;
    TfmZapaslon w(port);
    w.BitBtn2->click();
    port.failOnApply = {{"/data/Docs/a.txt", "не читается: нет доступа"}};
    w.bbOk->click();
    QCOMPARE(testHooks().shownTexts, QStringList{"Не удалось:\n/data/Docs/a.txt: не читается: нет доступа"});
    // A run started by hand reports in the box alone, the reverse of an automatic run, which uses
    // the tray alone.
    QCOMPARE(testHooks().notifications, QStringList{});
  }

  void theJournalWindowShowsTheLatestEntriesReadOnly() {
    MemoryPort port;
    for (int i = 0; i < 1200; ++i)
      port.journal.push_back("2026-12-19 08:00:00\tadd\t/data/f" + std::to_string(i) + "\tсохранён");
    TfmZapaslon w(port);
    QVERIFY(!w.fmJournal->isVisible());
    w.mmJournal->trigger();
    QVERIFY(w.fmJournal->isVisible());
    QVERIFY(w.fmJournal->memoJournal->isReadOnly());
    const QStringList shown = w.fmJournal->memoJournal->toPlainText().split('\n');
    // The 1200 entries are numbered 0 to 1199. The window keeps the newest in their order, so f200
    // to f1199 means 1199 - 200 + 1 = 1000 lines. Each tab of an entry is shown as three spaces.
    QCOMPARE(shown.size(), static_cast<int>(TfmJournal::kShownEntries));
    QCOMPARE(shown.first(), QStringLiteral("2026-12-19 08:00:00   add   /data/f200   сохранён"));
    QCOMPARE(shown.last(), QStringLiteral("2026-12-19 08:00:00   add   /data/f1199   сохранён"));
    // A second trigger must read the journal again; an empty one gives a placeholder text instead
    // of the old lines.
    port.journal.clear();
    w.mmJournal->trigger();
    QCOMPARE(w.fmJournal->memoJournal->toPlainText(), QStringLiteral("Журнал пуст..."));
  }

  void theStoreFolderFieldOffersTheMove_data() {
    QTest::addColumn<bool>("answer");
    QTest::newRow("moved") << true;
    QTest::newRow("declined") << false;
  }

  void theStoreFolderFieldOffersTheMove() {
    QFETCH(bool, answer);
    MemoryPort port;
    TfmZapaslon w(port);
    TfmProperies& dialog = *w.fmProperies;
    dialog.FormShow();
    QCOMPARE(dialog.edStoreFolder->text(), QString());
    // Stands in for the folder picked in the browse dialog.
    testHooks().files = {"/media/usb/store"};
    dialog.bbBrowseStore->click();
    QCOMPARE(dialog.edStoreFolder->text(), QStringLiteral("/media/usb/store"));
    // The outer spaces are there to be trimmed: the stored value is expected without them, and it
    // is saved even when the move is declined.
    dialog.edExclude->setText(QStringLiteral(" *.tmp;node_modules "));
    testHooks().answers = {answer};
    dialog.BitBtn1->click();
    QCOMPARE(testHooks().shownTexts, QStringList{"Перенести архив в новую папку?\n/media/usb/store"});
    QCOMPARE(port.movedTo, answer ? std::vector<std::string>{"/media/usb/store"} : std::vector<std::string>{});
    QVERIFY(port.storedSettings);
    QCOMPARE(port.storedSettings->StoreFolder, answer ? std::string("/media/usb/store") : std::string());
    QCOMPARE(port.storedSettings->Exclude, std::string("*.tmp;node_modules"));
    // Showing the dialog again reloads the field from the settings, so a declined folder
    // disappears from it.
    dialog.FormShow();
    QCOMPARE(dialog.edStoreFolder->text(), answer ? QStringLiteral("/media/usb/store") : QString());
  }

  void aStoreMovedByTheProgramPassesVerify() {
    QTemporaryDir work;
    const QString oldStore = work.path() + "/old/";
    const QString newStore = work.path() + "/usb/store";
    const QString tree = work.path() + "/Docs";
    // Six files of 300 to 800 bytes, each filled with its own letter from a to f. With tiny.txt
    // they make the 7 files the verification must count.
    for (int i = 0; i < 6; ++i) writeFile(tree + QString("/f%1.txt").arg(i), QByteArray(300 + 100 * i, char('a' + i)));
    writeFile(tree + "/tiny.txt", "tiny");
    QDir().mkpath(oldStore);
    QDir().mkpath(newStore);
    // Must come before the port is built; the variable then stays unset for the rest of the
    // process.
    qunsetenv("ZAPASLON_HOME");
    ProgramPort port("/usr/bin/zapaslon",
                     zapaslon::core::StoreLayout(oldStore.toStdString(), zapaslon::core::PathStyle::Posix));
    port.createStoreRoot();
    port.addDirectoryCommand(tree.toStdString());
    TfmZapaslon w(port);
    w.fmProperies->FormShow();
    w.fmProperies->edStoreFolder->setText(newStore);
    testHooks().answers = {true};
    w.fmProperies->BitBtn1->click();
    // The folder was typed without a trailing slash, and the port reports it with one.
    QCOMPARE(QString::fromStdString(port.programFolder()), newStore + "/");
    QVERIFY(!QDir(oldStore + "BackUp").exists());
    QVERIFY(!QFile::exists(oldStore + "BackUp.ini"));
    QVERIFY(QFile::exists(newStore + "/BackUp.ini"));
    w.mmVerify->trigger();
    // Only the last text is compared, since the question about the move was shown earlier.
    QCOMPARE(testHooks().shownTexts.last(),
             QStringLiteral("Проверено файлов: 7; повреждено: 0; нет в архиве: 0; лишних: 0. Архив цел..."));
    // A new check after the move must find the tree unchanged against the moved store.
    w.BitBtn2->click();
    QCOMPARE(port.changeCount(), size_t{0});
  }

  void aSecondStartBringsTheWindowUp() {
    MemoryPort port;
    TfmZapaslon w(port);
    QVERIFY(!w.isVisible());
    {
    // The inner block ends the server's life before the socket checks below.
    InstanceServer server;
    QVERIFY(server.listening());
    connect(&server, &InstanceServer::showRequested, &w, [&w] { w.raiseFromAnotherStart(); });
    // The program itself, started a second time, asks and ends at once.
    QLockFile held(scratch->path() + "/TfmZapaslon.lock");
    // Holding the lock here makes the child find the program already running. A timeout of 0 means
    // no waiting for it.
    QVERIFY(held.tryLock(0));
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", scratch->path());
    second.setProcessEnvironment(env);
    second.start(ZAPASLON_GUI_EXE, {});
    // This wait does not run the test's event loop, so the child has to end without the window
    // reacting first. The QTRY below then turns the loop until the request is handled.
    QVERIFY(second.waitForFinished(5000));
    QCOMPARE(second.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 5000);
    }
    // Once the program is gone nobody listens, and its socket went with it.
    QVERIFY(!QFile::exists(scratch->path() + "/TfmZapaslon.sock"));
    QVERIFY(!askRunningInstanceToShow());
  }
};

// The variables must be set before QApplication is built, as it picks its platform there. The
// folder is declared first and so is removed last, after the test object and the application are
// gone.
int main(int argc, char** argv) {
  QTemporaryDir dir;
  scratch = &dir;
  qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
  qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  StoreWindowsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_store_windows.moc"
