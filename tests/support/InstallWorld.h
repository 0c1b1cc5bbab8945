#pragma once
// The globals as the installer's start-up sets them, inside a sandbox: the
// file and system services, the product's names and folders, the journal
// switched on, and the installer's own bundle at a path of the test's
// choice. Header only: it needs the services' libraries, which each test
// links for itself.

#include "files/clsFiles.h"
#include "install/utlInstall.h"
#include "journal/clsDebug.h"
#include "system/sysGlobals.h"
#include "system/clsSystem.h"
#include "system/sysPlatform.h"

#include "support/SampleProduct.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QDirIterator>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

class InstallWorld {
public:
    explicit InstallWorld(const QString &bundleName = QStringLiteral("Setup_Tarvello.app"))
    {
        if (!AppFiles)
            AppFiles = new MacFiles();
        AppName = QStringLiteral("TarvelloTime");
        ProdName = QStringLiteral("Tarvello");
        HelpName = QStringLiteral("Tarvello Aide");
        HelpAppName = QStringLiteral("Tarvhelp");
        ProgPath = box.root() + QStringLiteral("/Applications/Tarvello.app");
        HelpPath = box.root() + QStringLiteral("/Applications/Tarvhelp.app");
        SharedDir = box.root() + QStringLiteral("/Users/Shared/Tarvello");
        AppFiles->ValidatePath(SharedDir);
        ProjDir = SharedDir;
        DesktopDir = box.home() + QStringLiteral("/Desktop");
        bundle = box.file(bundleName);
        SetupDir = bundle + QStringLiteral("/Contents/MacOS/");
        SetupVersion = QStringLiteral("9.8.7");
        CurrPage.clear();
        AppSys = new MacSys(AppFiles);
        AppJnl = new PlDebug(AppFiles, true, SharedDir + QStringLiteral("/Journaux"));
    }
    ~InstallWorld()
    {
        delete AppJnl;
        AppJnl = nullptr;
        delete AppSys;
        AppSys = nullptr;
    }
    InstallWorld(const InstallWorld &) = delete;
    InstallWorld &operator=(const InstallWorld &) = delete;

    // Packs a folder as one part of the bundle.
    void pack(const QString &part, const QString &dir)
    {
        QVERIFY(QDir().mkpath(InstDataDir()));
        QCOMPARE(AppFiles->ConvertRepToHexa(dir, PartPath(part)), 0);
    }

    // Packs a version of the sample product into the bundle. Its sources are
    // written anew each time, but its parts are packed once per program and
    // copied: tests make hundreds of worlds, and the packing is what the
    // packing tests check, not these.
    void packVersion(int version)
    {
        const QString src = box.file(QStringLiteral("product v") + QString::number(version));
        writeSampleProduct(src, version);
        static QTemporaryDir packed;
        static QSet<int> done;
        const QString cached = packed.filePath(QString::number(version));
        static const char *const parts[] = {"Prog1", "Prog2", "Aide", "Data"};
        if (!done.contains(version)) {
            QVERIFY(packed.isValid() && QDir().mkpath(cached));
            for (const char *part : parts)
                QCOMPARE(AppFiles->ConvertRepToHexa(src + QLatin1Char('/') + QString::fromLatin1(part).toLower(),
                                                    cached + QLatin1Char('/') + QLatin1String(part)),
                         0);
            done.insert(version);
        }
        QVERIFY(QDir().mkpath(InstDataDir()));
        for (const char *part : parts) {
            QFile::remove(PartPath(QLatin1String(part)));
            QVERIFY(QFile::copy(cached + QLatin1Char('/') + QLatin1String(part), PartPath(QLatin1String(part))));
        }
    }

    // The journal's lines without their date stamps.
    QStringList journal() const
    {
        QStringList lines;
        const QString text = QString::fromLatin1(readBytes(AppJnl->JnlFile()));
        for (const QString &l : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            lines << l.mid(l.indexOf(QStringLiteral("] ")) + 2);
        return lines;
    }

    Sandbox box;
    QString bundle;
};

// Relative paths of the files and links below a folder, sorted.
inline QStringList fileTree(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// The running program taken for an installer in the bundle `bundle`, with
// its property list, so that the start-up finds its version there and the
// runs find their parts there. Undone by OverrideExecutablePath("").
inline void RunAsInstallerIn(const QString &bundle, const QString &version)
{
    writeBytes(bundle + QStringLiteral("/Contents/Info.plist"),
               QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                          "<key>CFBundleVersion</key><string>")
                   + version.toUtf8() + "</string></dict></plist>\n");
    SysPlatform::OverrideExecutablePath(bundle + QStringLiteral("/Contents/MacOS/Setup_Tarvello"));
}
