/*
 * Turns a failed QtTest case into a folder of evidence and one more failure message that says what
 * was kept. SaveFailureEvidence goes on only if the current case has failed; it names a folder
 * after the case, empties it and lets savePicture and saveJournal fill it. Both helpers answer
 * with a phrase, even when they could save nothing, and the phrases are joined into the message.
 * The last case handled is remembered between calls, so a repeated call for it does nothing.
 */
#include "FailureEvidence.h"

#include "Sandbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace {

QString caseName()
{
    QString name = QCoreApplication::applicationName() + QLatin1Char('.')
        + QString::fromLatin1(QTest::currentTestFunction());
    if (const char *tag = QTest::currentDataTag())
        name += QLatin1Char('.') + QString::fromLocal8Bit(tag);
    // A data tag such as "close box" becomes "close_box". A run of other characters, slashes
    // included, turns into one underscore, so the name stays a single folder.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]+"));
    return name.replace(unsafe, QStringLiteral("_"));
}

// The whole X display as the person at it would see it.
QString savePicture(const QString &file)
{
    QProcess import;
    import.setProcessChannelMode(QProcess::MergedChannels);
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file});
    if (!import.waitForFinished(30000) || import.exitCode() != 0 || !QFileInfo(file).isFile()) {
        import.kill();
        return QStringLiteral("no picture of the display (import: %1)")
            .arg(import.error() == QProcess::FailedToStart ? QStringLiteral("not installed")
                                                           : QString::fromLocal8Bit(import.readAll()).trimmed());
    }
    return QStringLiteral("picture of the display: ") + file;
}

QString saveJournal(const QString &setupRoot, const QString &dir)
{
    const QDir journals(setupRoot + QStringLiteral("/Users/Shared/Tarvello/Journaux"));
    QStringList saved;
    for (const QString &f : journals.entryList(QDir::Files, QDir::Name)) {
        const QString to = dir + QStringLiteral("/journal-") + f;
        // QFile::copy refuses to overwrite, so a file already at the target would make the copy
        // fail.
        QFile::remove(to);
        if (QFile::copy(journals.filePath(f), to))
            saved << to;
    }
    if (saved.isEmpty())
        return QStringLiteral("no journal in ") + journals.path() + QStringLiteral(" (is inst.dbg there?)");
    return QStringLiteral("installer's journal: ") + saved.join(QStringLiteral(", "));
}

} // namespace

void SaveFailureEvidence(const QString &setupRoot, const QString &ending)
{
    if (!QTest::currentTestFunction() || !QTest::currentTestFailed())
        return;
    static QString lastSaved;
    const QString name = caseName();
    if (name == lastSaved)
        return;
    // Noted before anything is saved, so that a folder that cannot be made is reported once and
    // not at each later call for the same case.
    lastSaved = name;

    const QString dir = buildPath(QStringLiteral("e2e-failures/") + name);
    QDir(dir).removeRecursively();
    if (!QDir().mkpath(dir)) {
        QTest::qFail(qPrintable(QStringLiteral("cannot make ") + dir + QStringLiteral(" for the failure's evidence")),
                     __FILE__, __LINE__);
        return;
    }
    const QString what = savePicture(dir + QStringLiteral("/display.png")) + QStringLiteral("; ")
        + saveJournal(setupRoot, dir) + (ending.isEmpty() ? QString() : QStringLiteral("; ") + ending);
    QTest::qFail(qPrintable(QStringLiteral("Left by this failure: ") + what), __FILE__, __LINE__);
}
