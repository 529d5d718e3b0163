/*
 * Data-driven QtTest checks of the cp950 helpers: toUnicode must turn each undecodable byte into
 * U+FFFD while the characters beside it survive, and truncate must cut text to a byte budget
 * without splitting a two-byte character. Each _data slot fills rows that its matching slot
 * fetches and compares.
 */
#include "platform/core/CodePage.h"

#include <QtTest>

using namespace rpt;

class TestCodePage950 : public QObject {
    Q_OBJECT

private slots:
    // Broken bytes become U+FFFD, and only they: the characters around them survive.
    void toUnicodeInvalid_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("valid pair") << QByteArray("\xB3\xF8=") << u"報="_qs;
        // The lead byte alone becomes U+FFFD; the '=' after it is not taken as a trail byte and
        // stays.
        QTest::newRow("lead byte before '='") << QByteArray("k\xA4=v") << QString(u"k\uFFFD=v"_qs);
        QTest::newRow("lead byte before a line end") << QByteArray("a\xA4\r\nb") << QString(u"a\uFFFD\r\nb"_qs);
        QTest::newRow("lead byte before a quote") << QByteArray("\xA4\"x\"") << QString(u"\uFFFD\"x\""_qs);
        QTest::newRow("lead byte at the end") << QByteArray("ab\xA4") << QString(u"ab\uFFFD"_qs);
        // 0xFF is replaced by itself, so the following 'a' still decodes as 'a'.
        QTest::newRow("0xFF alone") << QByteArray("\xFF" "a") << QString(u"\uFFFDa"_qs);
    }

    void toUnicodeInvalid()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QCOMPARE(cp950::toUnicode(bytes), expected);
    }

    void truncate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxBytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("fits") << u"報表"_qs << 4 << u"報表"_qs;
        // Each character is two bytes, so a budget of 3 keeps only the first.
        QTest::newRow("never half a character") << u"報表"_qs << 3 << u"報"_qs;
        // 'a' takes 1 byte and 報 would need 2 more, which exceeds the budget of 2.
        QTest::newRow("mixed") << u"a報b"_qs << 2 << "a";
        QTest::newRow("negative") << "abc" << -1 << "";
    }

    void truncate()
    {
        QFETCH(QString, text);
        QFETCH(int, maxBytes);
        QFETCH(QString, expected);
        QCOMPARE(cp950::truncate(text, maxBytes), expected);
    }
};

QTEST_GUILESS_MAIN(TestCodePage950)
#include "tst_codepage950.moc"
