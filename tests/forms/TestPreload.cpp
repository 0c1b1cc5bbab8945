// Pictures and fonts loaded on threads while the first page starts: the
// picture handed to the page is the one a direct load gives, whatever its
// name says, and a picture that was not named is loaded by the page itself.

#include "forms/Controls.h"
#include "forms/Preload.h"

#include <QApplication>
#include <QFontDatabase>
#include <QTemporaryDir>
#include <QtTest>

class TestPreload : public QObject {
    Q_OBJECT

private slots:
    void pictureAsLoadedDirectly_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("format");   // what the file really holds
        QTest::newRow("named by its format") << "page.png" << QByteArray("PNG");
        QTest::newRow("a suffix that lies") << "page.jpg" << QByteArray("PNG");
        QTest::newRow("no suffix") << "page" << QByteArray("BMP");
    }
    void pictureAsLoadedDirectly()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, format);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QImage drawn(203, 385, QImage::Format_RGB32);
        drawn.fill(QColor(0x20, 0x60, 0xA0));
        drawn.setPixelColor(10, 20, Qt::white);
        QVERIFY(drawn.save(path, format.constData()));
        const QString other = dir.filePath("other.png");
        QVERIFY(drawn.save(other, "PNG"));

        Preload::Start({path});
        TImage image(nullptr, QStringLiteral("ImageControl1"), QRect(0, 0, 203, 385), path);
        const QImage shown = image.Bitmap().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown, drawn);
        // Handed out once: the page keeps its own copy.
        QVERIFY(Preload::TakePicture(path).isNull());
        // Not named: no waiting, the control loads it.
        QVERIFY(Preload::TakePicture(other).isNull());
        TImage second(nullptr, QStringLiteral("imgOther"), QRect(0, 0, 203, 385), other);
        QCOMPARE(second.Bitmap().toImage().convertToFormat(QImage::Format_RGB32), drawn);
        Preload::Finish();
    }

    void unreadablePicture()
    {
        // A picture that cannot be decoded leaves the page without it,
        // as a direct load does, and nobody waits for it again.
        QTemporaryDir dir;
        const QString path = dir.filePath("broken.png");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
        f.close();
        Preload::Start({path, dir.filePath("missing.png")});
        TImage image(nullptr, QStringLiteral("ImageControl1"), QRect(0, 0, 203, 385), path);
        QVERIFY(image.Bitmap().isNull());
        QVERIFY(Preload::TakePicture(dir.filePath("missing.png")).isNull());
        Preload::Finish();
    }

    void configurationBegunFirst()
    {
        // Begun, then finished with or without a start between: nothing
        // waits for ever, and the fonts are there.
        Preload::Begin();
        Preload::Finish();
        Preload::Begin();
        Preload::Start({});
        QVERIFY(!QFontDatabase::families().isEmpty());
        Preload::Finish();
    }
};

QTEST_MAIN(TestPreload)
#include "TestPreload.moc"
