// A start refused by the instance checks, as the real process ends it: the
// installer that was already running, or the product, keeps the shared data
// folder as it stands. The refused installer writes no settings store, no
// journal line and no file there, even when the store changes while its
// message is shown.

#include "support/Sandbox.h"
#include "support/XDriver.h"

#include <QDir>
#include <QDirIterator>
#include <QtTest>

#include <memory>

namespace {

// Every entry below the folder with its size and change time.
QStringList listing(const QString &dir)
{
    QStringList entries;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo fi(it.next());
        entries << fi.filePath() + QLatin1Char(' ') + QString::number(fi.size()) + QLatin1Char(' ')
                       + fi.metadataChangeTime().toString(Qt::ISODateWithMs);
    }
    entries.sort();
    return entries;
}

// A program that sits still in a bundle of the product's name.
std::unique_ptr<QProcess> runProduct(const QString &executable)
{
    QDir().mkpath(QFileInfo(executable).absolutePath());
    if (!QFile::copy(QStringLiteral("/bin/sleep"), executable))
        return nullptr;
    QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto p = std::make_unique<QProcess>();
    p->start(executable, {QStringLiteral("120")});
    return p->waitForStarted() ? std::move(p) : nullptr;
}

} // namespace

class TestRefusedStartE2E : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString why = xDriverUnavailable();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
    }

    void refusedStartWritesNothing_data();
    void refusedStartWritesNothing();
};

void TestRefusedStartE2E::refusedStartWritesNothing_data()
{
    QTest::addColumn<bool>("product");   // else another installer
    QTest::newRow("another installer, message closing by itself") << false;
    QTest::newRow("the product, message answered") << true;
}

void TestRefusedStartE2E::refusedStartWritesNothing()
{
    QFETCH(bool, product);
    Sandbox box;
    const QString shared = box.root() + QStringLiteral("/Users/Shared/Tarvello");
    const QString store = shared + QStringLiteral("/RegInfos.infos");
    QVERIFY(writeBytes(shared + QStringLiteral("/inst.dbg"), ""));
    const QString exe = buildPath(QStringLiteral("Setup_Tarvello.app/Contents/MacOS/Setup_Tarvello"));

    std::unique_ptr<InstallerProcess> first;
    std::unique_ptr<QProcess> running;
    if (product) {
        QVERIFY(writeBytes(store, "réglages du produit"));
        running = runProduct(box.file(QStringLiteral("Apps/Tarvello.app/Contents/MacOS/Tarvello")));
        QVERIFY(running);
    } else {
        first = std::make_unique<InstallerProcess>(exe, box.root(), box.home());
        QVERIFY(first->started());
        QVERIFY(!first->waitOtherWindow({}).isEmpty());
    }

    InstallerProcess second(exe, box.root(), box.home());
    QVERIFY(second.started());
    const QString message = second.waitOtherWindow({});
    QVERIFY(!message.isEmpty());
    // Another program records its settings while the message is shown.
    QTest::qWait(product ? 500 : 2500);
    QVERIFY(second.running());
    QVERIFY(writeBytes(store, "réglages enregistrés pendant le message"));
    const QByteArray storeBytes = readBytes(store);
    const QStringList before = listing(shared);

    if (product) {
        clickAt(message, windowGeometry(message).width() / 2, 20);
        pressKeys(QStringLiteral("Return"));
    }
    QVERIFY2(second.finished(), "the refused installer did not end");
    QCOMPARE(second.exitCode(), 0);

    QCOMPARE(readBytes(store), storeBytes);
    QCOMPARE(listing(shared), before);
    if (running) {
        running->kill();
        running->waitForFinished();
    }
}

QTEST_GUILESS_MAIN(TestRefusedStartE2E)
#include "TestRefusedStartE2E.moc"
