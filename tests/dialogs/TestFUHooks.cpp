// The hooks installed at start-up: the file services' open and save
// dialogs reach Qt's file dialog with the caller's folder, name and filter,
// and a question asked by another thread is shown on the user-interface
// thread while the asking thread waits for its answer.

#include "dialogs/FUHooks.h"
#include "dialogs/utlDialogs.h"
#include "dialogs/FUDial.h"
#include "files/clsFiles.h"

#include "support/Pages.h"
#include "support/Sandbox.h"

#include <QApplication>
#include <QFileDialog>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// Answers the file dialog that is about to open.
void whenDialogShows(std::function<void(QFileDialog *)> action)
{
    // A timer repeats the search because the dialog opens some time after this call. It belongs to
    // the application, so it outlives this function.
    auto *poll = new QTimer(qApp);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, action] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible()) {
                // Stopped before the action, which may run an event loop of its own and would
                // otherwise let the timer act a second time. The timer is inside its own signal
                // here, hence deleteLater() and not delete.
                poll->stop();
                poll->deleteLater();
                action(d);
                return;
            }
        }
    });
    poll->start();
}

} // namespace

// The gateways are shared by the whole process, so what one row installs has to be undone before
// the next.
class TestFUHooks : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        // The row answered by a rule leaves whenShown() waiting for a dialog that doesn't come,
        // holding references to locals of a finished test.
        cancelPolls();
        DialGateway::clearRules();
        // The thread test expects exactly one entry in the history, so entries of earlier rows
        // have to go.
        DialGateway::clearHistory();
        DialGateway::setPresenter({});
        FileDialogGateway::setPresenter({});
    }

    void hooksAreInstalled();
    void fileDialogs_data();
    void fileDialogs();
    void questionFromAnotherThread_data();
    void questionFromAnotherThread();
};

void TestFUHooks::hooksAreInstalled()
{
    // Shows that the presenter comes from InstallUiHooks() and wasn't there already.
    QVERIFY(!DialGateway::hasPresenter());
    InstallUiHooks();
    QVERIFY(DialGateway::hasPresenter());
    QVERIFY(FileDialogGateway::hasPresenter());
    QVERIFY(QFileInfo::exists(":/setup/page.png"));
    for (const char *icon : {"W", "E", "I", "C"})
        QVERIFY(QFileInfo::exists(QString(":/setup/icon%1.png").arg(icon)));
}

void TestFUHooks::fileDialogs_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QStringList>("chosen");   // empty: the user cancels

    QTest::newRow("open") << int(FileDialogRequest::Open) << "a.txt" << QStringList{"a.txt"};
    // A name is proposed, yet cancelling has to return an empty list and not that name.
    QTest::newRow("open, cancelled") << int(FileDialogRequest::Open) << "a.txt" << QStringList{};
    QTest::newRow("open many") << int(FileDialogRequest::OpenMany) << "" << QStringList{"a.txt", "b.txt"};
    QTest::newRow("save") << int(FileDialogRequest::Save) << "nouveau.txt" << QStringList{"nouveau.txt"};
    QTest::newRow("save, cancelled") << int(FileDialogRequest::Save) << "" << QStringList{};
}

void TestFUHooks::fileDialogs()
{
    QFETCH(int, kind);
    QFETCH(QString, fileName);
    QFETCH(QStringList, chosen);

    Sandbox box;
    const QString dir = box.file("docs");
    QVERIFY(writeBytes(dir + "/a.txt", "a"));
    QVERIFY(writeBytes(dir + "/b.txt", "b"));
    QVERIFY(writeBytes(dir + "/c.ini", "c"));
    InstallUiHooks();

    QString seenDir, seenTitle;
    QStringList seenFilters;
    // Capturing locals by reference works because present() doesn't return until the dialog is
    // closed.
    whenDialogShows([&](QFileDialog *d) {
        seenDir = QDir(d->directory()).absolutePath();
        seenTitle = d->windowTitle();
        seenFilters = d->nameFilters();
        if (chosen.isEmpty()) {
            d->reject();
            return;
        }
        QStringList quoted;
        for (const QString &name : chosen)
            quoted << '"' + name + '"';
        // Qt's file dialog reads several names from one line when each is quoted: "a.txt" "b.txt".
        // A single name is passed as it is.
        d->selectFile(chosen.size() == 1 ? chosen[0] : quoted.join(' '));
        // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the file
        // dialog's own version still runs.
        static_cast<QDialog *>(d)->accept();
    });

    FileDialogRequest r;
    r.kind = FileDialogRequest::Kind(kind);
    r.fileName = fileName;
    r.initialDir = dir;
    r.title = "Choisir un fichier";
    r.filter = "Textes|*.txt|Tous|*.*";
    const QStringList result = FileDialogGateway::present(r);

    QCOMPARE(seenDir, dir);
    QCOMPARE(seenTitle, QString("Choisir un fichier"));
    // The caller's filter alternates label and pattern between bars; each pair becomes one Qt
    // filter, and *.* turns into *, which also matches names without a dot.
    QCOMPARE(seenFilters, (QStringList{"Textes (*.txt)", "Tous (*)"}));
    QStringList expected;
    for (const QString &name : chosen)
        expected << dir + '/' + name;
    QCOMPARE(result, expected);
}

void TestFUHooks::questionFromAnotherThread_data()
{
    QTest::addColumn<bool>("ruled");   // a test rule answers, before any dialog
    QTest::newRow("the real dialog") << false;
    QTest::newRow("a test rule") << true;
}

void TestFUHooks::questionFromAnotherThread()
{
    QFETCH(bool, ruled);
    InstallUiHooks();
    if (ruled)
        DialGateway::addRule("Impossible d'écrire", "Y");

    bool shownOnUiThread = false;
    int dialogs = 0;
    whenShown<TFUDial>([&](TFUDial *d) {
        ++dialogs;
        // Checks both the thread the dialog belongs to and the one running this code.
        shownOnUiThread = d->thread() == qApp->thread() && QThread::currentThread() == qApp->thread();
        QCOMPARE(d->lbMess->Text(), QString("Impossible d'écrire\r\nRéessayer ?"));
        click(d->Button3);   // "Non"
    });

    std::atomic<bool> done{false};
    QString answer;
    std::thread asker([&] {
        answer = ShowDial("Impossible d'écrire\r\nRéessayer ?", "YN", "Y", "E", 0, "CC");
        // Set after answer, so that once the main thread sees done, the text is complete.
        done = true;
    });
    // The user-interface thread goes on turning while the question waits.
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    asker.join();
    if (ruled) {
        QCOMPARE(answer, QString("Y"));
        QCOMPARE(dialogs, 0);
        // An answer given by a rule is recorded in the history too.
        QCOMPARE(DialGateway::history().size(), 1);
    } else {
        // "Y" is the default, so "N" shows that the click itself travelled back to the asking
        // thread.
        QCOMPARE(answer, QString("N"));
        QCOMPARE(dialogs, 1);
        QVERIFY(shownOnUiThread);
    }
}

QTEST_MAIN(TestFUHooks)
#include "TestFUHooks.moc"
