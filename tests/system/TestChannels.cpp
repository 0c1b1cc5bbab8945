// File channels: checks and sends on channel files, the polling timer and
// its receiver, and two real programs talking through a pair of channels
// (this test program started again as the other side).

#include "system/clsSystem.h"

#include "dialogs/utlDialogs.h"
#include "files/clsFiles.h"
#include "support/Sandbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <cstring>

namespace {

const char PeerSwitch[] = "--channel-peer";

// The system services with a file services object of their own.
class ChanSys : public GenSys {
public:
    explicit ChanSys(GenFiles *files) { GFil = files; }
};

// The other side of a conversation: it polls its input channel every 20 ms
// and, on the `eraseAfter`-th notification for a waiting message (and once
// `releaseFile` exists, unless it is "-"), reads the message with erase and
// answers "got <message> after <notifications>". After "quit" it keeps
// polling a little and prints how many notifications came once the message
// was read, which must be none.
int runPeer(int argc, char **argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s %s out inp eraseAfter releaseFile\n", argv[0], PeerSwitch);
        return 2;
    }
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString out = args[2], inp = args[3], release = args[5];
    const int eraseAfter = args[4].toInt();

    MacFiles files;
    ChanSys sys(&files);
    sys.CreateChannel(out, inp, false);

    int seen = 0, late = 0;
    bool quitting = false;
    sys.WaitChannel(
        [&](QObject *) {
            if (quitting) {
                ++late;
                return;
            }
            ++seen;
            if (seen < eraseAfter || (release != QLatin1String("-") && !QFile::exists(release)))
                return;
            const QString mess = sys.ReceiveFromChannel(true);
            sys.SendToChannel(QStringLiteral("got %1 after %2").arg(mess).arg(seen), false, u'o');
            seen = 0;
            if (mess == QLatin1String("quit")) {
                quitting = true;
                QTimer::singleShot(500, &app, [&app] { app.exit(0); });
            }
        },
        20);
    // Never outlives a test that went wrong.
    QTimer::singleShot(120000, &app, [&app] { app.exit(3); });
    const int rc = app.exec();
    std::printf("late=%d\n", late);
    return rc;
}

class Peer {
public:
    Peer(const QString &out, const QString &inp, int eraseAfter, const QString &release = "-")
    {
        m_proc.start(QCoreApplication::applicationFilePath(),
                     {PeerSwitch, out, inp, QString::number(eraseAfter), release});
    }
    ~Peer()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished();
        }
    }
    bool started() { return m_proc.waitForStarted(30000); }
    // Its exit code and what it printed, once it has ended by itself.
    bool finished(int &code, QString &output)
    {
        if (!m_proc.waitForFinished(60000))
            return false;
        code = m_proc.exitStatus() == QProcess::NormalExit ? m_proc.exitCode() : -1;
        output = QString::fromUtf8(m_proc.readAllStandardOutput()).trimmed();
        return true;
    }

private:
    QProcess m_proc;
};

QByteArray fileBytes(const QString &path)
{
    return readBytes(path);
}

} // namespace

class TestChannels : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void createWritesEmptyChannels_data();
    void createWritesEmptyChannels();
    void checkChannel_data();
    void checkChannel();
    void checkIsSilentAndKeepsTheCallersSetting();
    void sendOnlyOnAFreeChannelUnlessForced();
    void sendWithoutChannelOrDirectionWritesNothing();
    void receiveReadsAndErases();
    void receiveOnAMissingFileCreatesNothing();
    void beforeCreationNothingHappens();
    void emptyTicksCallNothingAndPollingGoesOn();
    void closeStopsAndEnableResumes();
    void receiverMayStopThePolling();
    void twoProgramsExchangeMessages();
    void busyChannelAgainstARealReceiver();

private:
    QString path(const QString &name) const { return m_box->file(name); }

    std::unique_ptr<Sandbox> m_box;
    std::unique_ptr<MacFiles> m_files;
    std::unique_ptr<ChanSys> m_sys;
};

void TestChannels::init()
{
    m_box = std::make_unique<Sandbox>();
    m_files = std::make_unique<MacFiles>();
    m_sys = std::make_unique<ChanSys>(m_files.get());
}

void TestChannels::cleanup()
{
    m_sys.reset();
    m_files.reset();
    m_box.reset();
}

void TestChannels::createWritesEmptyChannels_data()
{
    QTest::addColumn<bool>("initinp");
    QTest::addColumn<QByteArray>("inpAfter");

    // The other side may already have left a message: only initinp clears it.
    QTest::newRow("input kept") << false << QByteArray("waiting");
    QTest::newRow("input cleared") << true << QByteArray();
}

void TestChannels::createWritesEmptyChannels()
{
    QFETCH(bool, initinp);
    QFETCH(QByteArray, inpAfter);

    QVERIFY(writeBytes(path("out.chn"), "old message"));
    QVERIFY(writeBytes(path("inp.chn"), "waiting"));
    m_sys->CreateChannel(path("out.chn"), path("inp.chn"), initinp);
    QVERIFY(QFile::exists(path("out.chn")));
    QCOMPARE(fileBytes(path("out.chn")), QByteArray());
    QCOMPARE(fileBytes(path("inp.chn")), inpAfter);

    // A missing output file is made; an empty input path creates nothing.
    m_sys->CreateChannel(path("new.chn"), QString(), true);
    QVERIFY(QFile::exists(path("new.chn")));
    QCOMPARE(fileBytes(path("inp.chn")), inpAfter);
}

void TestChannels::checkChannel_data()
{
    QTest::addColumn<QString>("file");   // "" for no path; "missing" is never written
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("retry");
    QTest::addColumn<bool>("chkempty");
    QTest::addColumn<bool>("expected");

    QTest::newRow("empty file, free") << "a.chn" << QByteArray() << 1 << true << true;
    QTest::newRow("message, busy") << "a.chn" << QByteArray("hello") << 2 << true << false;
    QTest::newRow("message, readable") << "a.chn" << QByteArray("hello") << 1 << false << true;
    QTest::newRow("missing file") << "missing" << QByteArray() << 1 << false << false;
    QTest::newRow("no attempt") << "a.chn" << QByteArray() << 0 << true << false;
    QTest::newRow("negative retry") << "a.chn" << QByteArray() << -3 << false << false;
    QTest::newRow("no path") << "" << QByteArray() << 4 << false << false;
}

void TestChannels::checkChannel()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(int, retry);
    QFETCH(bool, chkempty);
    QFETCH(bool, expected);

    QString p;
    if (!file.isEmpty())
        p = path(file);
    if (file == QLatin1String("a.chn"))
        QVERIFY(writeBytes(p, content));
    QCOMPARE(m_sys->CheckChannel(p, retry, chkempty), expected);

    // The same through a direction, for the input and the output channel.
    m_sys->CreateChannel(path("o.chn"), p, false);
    QCOMPARE(m_sys->CheckChannel(QChar(u'i'), retry, chkempty), expected);
    m_sys->CreateChannel(p, path("i.chn"), false);
    // CreateChannel made the output file empty: put back what the row holds.
    if (file == QLatin1String("missing"))
        QVERIFY(QFile::remove(p));
    else if (!p.isEmpty())
        QVERIFY(writeBytes(p, content));
    QCOMPARE(m_sys->CheckChannel(QChar(u'o'), retry, chkempty), expected);
}

void TestChannels::checkIsSilentAndKeepsTheCallersSetting()
{
    QVERIFY(writeBytes(path("busy.chn"), "x"));
    m_sys->CreateChannel(path("out.chn"), path("busy.chn"), false);
    DialGateway::addRule(QString(), "Y", -1);

    for (bool disp : {true, false}) {
        m_files->DispErr = disp;
        QVERIFY(!m_sys->CheckChannel(path("nowhere/none.chn"), 1, false));
        QVERIFY(!m_sys->CheckChannel(QChar(u'i'), 1, true));
        QCOMPARE(m_files->DispErr, disp);
    }
    // Missing and busy channels are ordinary states, never put to the user.
    QVERIFY(DialGateway::history().isEmpty());

    // No channel is named by any other letter, and nothing is waited for.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_sys->CheckChannel(QChar(u'x'), 4, false));
    QVERIFY(!m_sys->CheckChannel(QChar(u'I'), 4, false));
    QVERIFY(clock.elapsed() < 1500);
}

void TestChannels::sendOnlyOnAFreeChannelUnlessForced()
{
    m_sys->CreateChannel(path("out.chn"), path("inp.chn"), true);

    m_sys->SendToChannel("first", false, u'o');
    QCOMPARE(fileBytes(path("out.chn")), QByteArray("first"));

    // Busy: four looks half a second apart, then the message is dropped.
    QElapsedTimer clock;
    clock.start();
    m_sys->SendToChannel("second", false, u'o');
    QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(fileBytes(path("out.chn")), QByteArray("first"));

    m_sys->SendToChannel("forced", true, u'o');
    QCOMPARE(fileBytes(path("out.chn")), QByteArray("forced"));

    // The input direction writes the input file; one byte per character.
    m_sys->SendToChannel(QStringLiteral("réponse"), false, u'i');
    QCOMPARE(fileBytes(path("inp.chn")), QByteArray("r\xE9ponse"));
    QCOMPARE(fileBytes(path("out.chn")), QByteArray("forced"));
}

void TestChannels::sendWithoutChannelOrDirectionWritesNothing()
{
    // Before any channel exists there is no path to write to.
    m_sys->SendToChannel("lost", true, u'o');
    m_sys->SendToChannel("lost", true, u'i');
    QCOMPARE(QDir(m_box->path()).entryList(QDir::Files).size(), 0);

    m_sys->CreateChannel(path("out.chn"), path("inp.chn"), true);
    m_sys->SendToChannel("lost", true, u'x');
    m_sys->SendToChannel("lost", false, u'O');
    QCOMPARE(fileBytes(path("out.chn")), QByteArray());
    QCOMPARE(fileBytes(path("inp.chn")), QByteArray());
    QCOMPARE(QDir(m_box->path()).entryList(QDir::Files).size(), 2);
}

void TestChannels::receiveReadsAndErases()
{
    m_sys->CreateChannel(path("out.chn"), path("inp.chn"), true);
    QCOMPARE(m_sys->ReceiveFromChannel(true), QString());

    QVERIFY(writeBytes(path("inp.chn"), "caf\xE9"));
    QCOMPARE(m_sys->ReceiveFromChannel(false), QStringLiteral("café"));
    QCOMPARE(fileBytes(path("inp.chn")), QByteArray("caf\xE9"));
    QCOMPARE(m_sys->ReceiveFromChannel(true), QStringLiteral("café"));
    QVERIFY(QFile::exists(path("inp.chn")));
    QCOMPARE(fileBytes(path("inp.chn")), QByteArray());
    QCOMPARE(m_sys->ReceiveFromChannel(true), QString());
}

void TestChannels::receiveOnAMissingFileCreatesNothing()
{
    m_sys->CreateChannel(path("out.chn"), path("inp.chn"), false);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(m_sys->ReceiveFromChannel(true), QString());
    QVERIFY(clock.elapsed() < 1500);
    QVERIFY(!QFile::exists(path("inp.chn")));
    QVERIFY(DialGateway::history().isEmpty());
}

void TestChannels::beforeCreationNothingHappens()
{
    int calls = 0;
    m_sys->EnableChannel(true);
    m_sys->EnableChannel(false);
    m_sys->CloseChannels();
    m_sys->WaitChannel([&](QObject *) { ++calls; }, 5);
    QCOMPARE(m_sys->ReceiveFromChannel(true), QString());
    QVERIFY(!m_sys->CheckChannel(QChar(u'i'), 4, false));
    QTest::qWait(50);
    QCOMPARE(calls, 0);
}

void TestChannels::emptyTicksCallNothingAndPollingGoesOn()
{
    m_sys->CreateChannel(path("out.chn"), path("inp.chn"), true);
    QObject *sender = nullptr;
    int calls = 0;
    m_sys->WaitChannel(
        [&](QObject *s) {
            sender = s;
            ++calls;
        },
        10);
    QTest::qWait(100);
    QCOMPARE(calls, 0);

    // A message that nobody reads is announced on every tick.
    QVERIFY(writeBytes(path("inp.chn"), "ping"));
    QTRY_VERIFY_WITH_TIMEOUT(calls >= 3, 30000);
    QVERIFY(qobject_cast<QTimer *>(sender));
    QCOMPARE(fileBytes(path("inp.chn")), QByteArray("ping"));
}

void TestChannels::closeStopsAndEnableResumes()
{
    QVERIFY(writeBytes(path("inp.chn"), "ping"));
    m_sys->CreateChannel(path("out.chn"), path("inp.chn"), false);
    int calls = 0;
    m_sys->WaitChannel([&](QObject *) { ++calls; }, 10);
    QTRY_VERIFY_WITH_TIMEOUT(calls >= 1, 30000);

    m_sys->CloseChannels();
    const int stopped = calls;
    QTest::qWait(100);
    QCOMPARE(calls, stopped);
    QCOMPARE(fileBytes(path("inp.chn")), QByteArray("ping"));

    m_sys->EnableChannel(true);
    QTRY_VERIFY_WITH_TIMEOUT(calls > stopped, 30000);
    m_sys->EnableChannel(false);
    const int disabled = calls;
    QTest::qWait(100);
    QCOMPARE(calls, disabled);

    // A channel created again has a new timer, idle until waited on.
    m_sys->CreateChannel(path("out.chn"), path("inp.chn"), false);
    QTest::qWait(100);
    QCOMPARE(calls, disabled);
    m_sys->WaitChannel([&](QObject *) { ++calls; }, 10);
    QTRY_VERIFY_WITH_TIMEOUT(calls > disabled, 30000);
}

void TestChannels::receiverMayStopThePolling()
{
    QVERIFY(writeBytes(path("inp.chn"), "stop"));
    m_sys->CreateChannel(path("out.chn"), path("inp.chn"), false);
    int calls = 0;
    m_sys->WaitChannel(
        [&](QObject *) {
            ++calls;
            m_sys->CloseChannels();
        },
        10);
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 30000);
    QTest::qWait(100);
    QCOMPARE(calls, 1);
}

void TestChannels::twoProgramsExchangeMessages()
{
    const QString toPeer = path("toPeer.chn"), fromPeer = path("fromPeer.chn");
    m_sys->CreateChannel(toPeer, fromPeer, true);
    QStringList replies;
    m_sys->WaitChannel([&](QObject *) { replies << m_sys->ReceiveFromChannel(true); }, 20);

    Peer peer(fromPeer, toPeer, 3);
    QVERIFY(peer.started());

    // Each message is announced three times to the other side before it
    // reads it; the answer comes back the same way.
    const QStringList messages{"bonjour", QStringLiteral("été 2025"), "quit"};
    for (int i = 0; i < messages.size(); ++i) {
        m_sys->SendToChannel(messages[i], false, u'o');
        QTRY_COMPARE_WITH_TIMEOUT(replies.size(), i + 1, 60000);
        QCOMPARE(replies[i], QStringLiteral("got %1 after 3").arg(messages[i]));
        QCOMPARE(fileBytes(toPeer), QByteArray());
        QCOMPARE(fileBytes(fromPeer), QByteArray());
    }

    // Once read with erase, a message announces itself no more.
    int code = -1;
    QString output;
    QVERIFY(peer.finished(code, output));
    QCOMPARE(code, 0);
    QCOMPARE(output, QStringLiteral("late=0"));
}

void TestChannels::busyChannelAgainstARealReceiver()
{
    const QString toPeer = path("toPeer.chn"), fromPeer = path("fromPeer.chn");
    const QString release = path("release");
    m_sys->CreateChannel(toPeer, fromPeer, true);
    QStringList replies;
    m_sys->WaitChannel([&](QObject *) { replies << m_sys->ReceiveFromChannel(true); }, 20);

    // The other side is notified but holds the message until released.
    Peer peer(fromPeer, toPeer, 1, release);
    QVERIFY(peer.started());
    m_sys->SendToChannel("first", false, u'o');

    QElapsedTimer clock;
    clock.start();
    m_sys->SendToChannel("second", false, u'o');
    QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(fileBytes(toPeer), QByteArray("first"));

    m_sys->SendToChannel("third", true, u'o');
    QCOMPARE(fileBytes(toPeer), QByteArray("third"));

    // Released, it reads what stands in the channel: the forced message.
    QVERIFY(writeBytes(release, ""));
    QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 1, 60000);
    QVERIFY2(replies[0].startsWith("got third after "), qPrintable(replies[0]));

    m_sys->SendToChannel("quit", false, u'o');
    QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 2, 60000);
    int code = -1;
    QString output;
    QVERIFY(peer.finished(code, output));
    QCOMPARE(code, 0);
    QCOMPARE(output, QStringLiteral("late=0"));
}

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], PeerSwitch) == 0)
        return runPeer(argc, argv);
    QCoreApplication app(argc, argv);
    TestChannels test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestChannels.moc"
