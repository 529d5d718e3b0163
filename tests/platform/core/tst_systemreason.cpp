#include "platform/core/SystemReason.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

using namespace rpt;

namespace {

bool hasLatinLetters(const QString &text)
{
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    return text.contains(latin);
}

} // namespace

class TestSystemReason : public QObject {
    Q_OBJECT

private slots:
    // A common cause reads the same in Chinese whichever of the system's words for it
    // reaches us: the error number, the C library's text or Qt's own.
    void commonCausesInChinese_data()
    {
        QTest::addColumn<int>("err");
        QTest::newRow("no such folder") << ENOENT;
        QTest::newRow("not a folder") << ENOTDIR;
        QTest::newRow("permission denied") << EACCES;
        QTest::newRow("not permitted") << EPERM;
        QTest::newRow("disk full") << ENOSPC;
        QTest::newRow("quota") << EDQUOT;
        QTest::newRow("read-only file system") << EROFS;
        QTest::newRow("is a directory") << EISDIR;
        QTest::newRow("file too large") << EFBIG;
    }
    void commonCausesInChinese()
    {
        QFETCH(int, err);
        const QString reason = systemReason(err);
        QVERIFY2(!reason.isEmpty() && !hasLatinLetters(reason), qPrintable(reason));
        QCOMPARE(systemReason(QString::fromLocal8Bit(std::strerror(err))), reason);
        QCOMPARE(systemReason(qt_error_string(err)), reason);
    }

    // What QFile says when it really fails arrives in Chinese.
    void realFailures()
    {
        QFile missingFolder(QStringLiteral("/nonexistent-dir/x.pdf"));
        QVERIFY(!missingFolder.open(QIODevice::WriteOnly));
        QCOMPARE(systemReason(missingFolder.errorString()), systemReason(ENOENT));

        QTemporaryDir dir;
        QFile folder(dir.path());
        QVERIFY(!folder.open(QIODevice::WriteOnly));
        QCOMPARE(systemReason(folder.errorString()), systemReason(EISDIR));

        QFile full(QStringLiteral("/dev/full"));
        if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            QSKIP("no /dev/full");
        QVERIFY(full.write("x") < 0);
        QCOMPARE(systemReason(full.errorString()), systemReason(ENOSPC));
    }

    // QSaveFile's own checks (a read-only target, a folder, a short write) come in its
    // words, not the system's; the first cannot be made to happen for root.
    void saveFileWordsInChinese()
    {
        for (const char *text : {"Existing file /srv/reports/o.csv is not writable", "Filename refers to a directory",
                                 "Partial write. Partition full?"}) {
            const QString reason = systemReason(QString::fromLatin1(text));
            QVERIFY2(!reason.isEmpty() && !hasLatinLetters(reason), text);
        }
    }

    // Anything else keeps the system's text rather than losing the cause.
    void otherCausesAsTheSystemSays()
    {
        QCOMPARE(systemReason(ELOOP), QString::fromLocal8Bit(std::strerror(ELOOP)));
        const QString own = QStringLiteral("The file is larger than 10 bytes.");
        QCOMPARE(systemReason(own), own);
        QCOMPARE(systemReason(QString()), QString());
    }
};

QTEST_GUILESS_MAIN(TestSystemReason)
#include "tst_systemreason.moc"
