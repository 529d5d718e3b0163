// The stored skin and the texts of the skinned frame, and windows opened over a
// stay-on-top window. The frame on the real window is tested with the main window.
#include "platform/forms/Form.h"
#include "platform/forms/Skin.h"
#include "platform/text/QtTranslations.h"

#include <QFile>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

using namespace rpt;

namespace {

// The bundled skin serves as known-good input for loading and as the base for the damaged
// variants.
const QString kSkin = QStringLiteral(":/rptdlg/skin/tool.in1");

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Four bytes, most significant first; for example be32(1) gives 00 00 00 01.
QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// A stored skin around `body` (the unpacked entries).
QByteArray stored(const QByteArray &body, quint32 version = 1)
{
    // Layout: magic "RSKN", 4-byte version, then qCompress output, which itself starts with the
    // 4-byte big-endian uncompressed length followed by the zlib stream.
    return "RSKN" + be32(version) + qCompress(body).mid(0);
}

} // namespace

class TestSkin : public QObject {
    Q_OBJECT
private slots:
    // One TApplication is created before any test and stays alive in m_app until the test object
    // is destroyed.
    void initTestCase() { m_app = std::make_unique<TApplication>(); }
    void storedSkinHoldsThePicturesAndDescription();
    void damagedSkinIsRefusedAndTheOldOneKept_data();
    void damagedSkinIsRefusedAndTheOldOneKept();
    void resourceStrings();
    void modalWindowStaysAboveAStayOnTopWindow();
    void qtTranslationFollowsTheLocale_data();
    void qtTranslationFollowsTheLocale();

private:
    std::unique_ptr<TApplication> m_app;
};

void TestSkin::storedSkinHoldsThePicturesAndDescription()
{
    TbsCompressedStoredSkin skin;
    skin.LoadFromCompressedFile(kSkin);
    QCOMPARE(skin.FileName(), QString("tool.in1"));
    const auto files = skin.Unpack();
    // Unpack keys its map by entry name, and the bundled skin must hold exactly these three
    // entries.
    QCOMPARE(QSet<QString>(files.keyBegin(), files.keyEnd()), (QSet<QString>{"skin.ini", "toolwindow.bmp", "active.bmp"}));
    TbsSkinData data;
    // Parsing happens when the stored skin is handed to TbsSkinData; the values below are read
    // from the bundled skin's pictures and its ini entry.
    data.SetCompressedStoredSkin(&skin);
    const TbsFrameSkin &s = data.FrameSkin();
    QCOMPARE(s.framePicture.size(), QSize(177, 116));
    QCOMPARE(s.activePicture.size(), QSize(78, 73));
    QCOMPARE(s.framePicture.format(), QImage::Format_Indexed8);
    QCOMPARE(s.activePicture.format(), QImage::Format_Indexed8);
    QCOMPARE(s.borderWidth, 3);
    QCOMPARE(s.fontName, QString("Arial"));
    QCOMPARE(s.fontHeight, 14);
    QCOMPARE(s.captionAlignment, Qt::AlignLeft);
    QCOMPARE(s.inactiveColor, TColor(0x808080));
    QCOMPARE(s.activeColor, TColor(0));
    // One caption button, and it closes.
    QCOMPARE(s.buttons.size(), 1);
    QCOMPARE(s.buttons[0].command, QString("Close"));
    QCOMPARE(s.buttons[0].hintKey, QString("CLOSEBUTTON_HINT"));
}

void TestSkin::damagedSkinIsRefusedAndTheOldOneKept_data()
{
    // Each row is a byte image written to a file and loaded over a good skin.
    const QByteArray good = readAll(kSkin);
    // An entry is a 2-byte big-endian name length (8), the name, and a 4-byte data length; here
    // the data length is 1000 but only five bytes follow.
    QByteArray entryTooLong = QByteArray("\0\x08", 2) + "skin.ini" + be32(1000) + "short";
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    // Only the four magic bytes differ from the good file.
    QTest::newRow("other magic") << ("XSKN" + good.mid(4));
    QTest::newRow("truncated") << good.left(good.size() / 2);
    // An empty body under version 2, so the version alone decides.
    QTest::newRow("other version") << stored("", 2);
    // The declared length is followed by plain text that is not a zlib stream.
    QTest::newRow("not zlib") << QByteArray("RSKN" + be32(1) + be32(10) + "0123456789");
    // Dropping the first four bytes of qCompress removes its real length, so 5000 is declared for
    // a three-byte body.
    QTest::newRow("size that lies") << QByteArray("RSKN" + be32(1) + be32(5000) + qCompress(QByteArray("abc")).mid(4));
    QTest::newRow("entry past the end") << stored(entryTooLong);
    // The entry is well formed, but the skin has no bitmaps.
    QTest::newRow("no pictures") << stored(QByteArray("\0\x08", 2) + "skin.ini" + be32(3) + "[x]");
}

void TestSkin::damagedSkinIsRefusedAndTheOldOneKept()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath("bad.in1");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    TbsCompressedStoredSkin skin;
    // A good skin is loaded first so that a refused load can be shown to leave it in place.
    skin.LoadFromCompressedFile(kSkin);
    TbsSkinData data;
    bool refused = false;
    // A refusal may come either from loading the file or from parsing it into skin data; either
    // counts.
    try {
        skin.LoadFromCompressedFile(path);
        data.SetCompressedStoredSkin(&skin);
    } catch (const Exception &e) {
        refused = true;
        QVERIFY(!e.message().isEmpty());
    }
    QVERIFY(refused);
    // After the refusal, the name and content are still those of the good skin, and applying it
    // again yields non-empty data.
    QCOMPARE(skin.FileName(), QString("tool.in1"));
    data.SetCompressedStoredSkin(&skin);
    QVERIFY(!data.Empty());
}

void TestSkin::resourceStrings()
{
    TbsResourceStrData r;
    const QStringList all = r.ResStrings();
    // The list holds 115 "KEY=text" entries, in a fixed order from the first key to the last.
    QCOMPARE(all.size(), 115);
    QVERIFY(all.first().startsWith("MI_MINCAPTION="));
    QVERIFY(all.last().startsWith("FIND_REPLACE_CLOSE="));
    // The two delete questions are the same texts the grid asks when deleting records.
    const QList<QPair<QString, QString>> fixed{
        {"MI_MINCAPTION", "Mi&nimize"}, {"MI_MAXCAPTION", "Ma&ximize"},  {"MI_CLOSECAPTION", "&Close"},
        {"MI_RESTORECAPTION", "&Restore"}, {"MI_MINTOTRAYCAPTION", "Minimize to &Tray"}, {"MI_ROLLUPCAPTION", "Ro&llUp"},
        {"MINBUTTON_HINT", "Minimize"}, {"MAXBUTTON_HINT", "Maximize"}, {"CLOSEBUTTON_HINT", "Close"},
        {"ROLLUPBUTTON_HINT", "Roll Up"}, {"MENUBUTTON_HINT", "System menu"}, {"MSG_BTN_OK", "OK"},
        {"MSG_BTN_CANCEL", "Cancel"}, {"DB_DELETE_QUESTION", "Delete record?"},
        {"DB_MULTIPLEDELETE_QUESTION", "Delete all selected records?"}};
    for (const auto &[key, text] : fixed)
        QCOMPARE(r.GetResourceStr(key), text);
    // A key that is a prefix of another finds only itself.
    QCOMPARE(r.GetResourceStr("MSG_BTN_"), QString());
    // FIND_REPLACE resolves to its own entry even though FIND_REPLACE_CLOSE starts with it.
    QCOMPARE(r.GetResourceStr("FIND_REPLACE"), QString("Replace"));
}

void TestSkin::modalWindowStaysAboveAStayOnTopWindow()
{
    TForm top;
    top.SetFormStyle(fsStayOnTop);
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    TForm modal;
    bool aboveWhileShown = false;
    // The timer fires inside ShowModal's loop, records the window flags while the window is shown,
    // then ends the loop with mrOk.
    QTimer::singleShot(50, &modal, [&] {
        aboveWhileShown = modal.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        modal.SetModalResult(mrOk);
    });
    QCOMPARE(modal.ShowModal(), mrOk);
    QVERIFY(aboveWhileShown);

    // With nothing on top, a modal window is an ordinary one.
    top.hide();
    // The same probe is run after the stay-on-top form is hidden; the result of ShowModal is not
    // checked here.
    QTimer::singleShot(50, &modal, [&] {
        aboveWhileShown = modal.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        modal.SetModalResult(mrOk);
    });
    modal.ShowModal();
    QVERIFY(!aboveWhileShown);
}

void TestSkin::qtTranslationFollowsTheLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("translation");
    QTest::newRow("Taiwan") << "zh_TW" << "qtbase_zh_TW";
    // Hong Kong and a traditional-script locale both map to the Taiwan catalogue, whatever the
    // country.
    QTest::newRow("Hong Kong") << "zh_HK" << "qtbase_zh_TW";
    QTest::newRow("traditional script") << "zh_Hant_CN" << "qtbase_zh_TW";
    QTest::newRow("mainland") << "zh_CN" << "qtbase_zh_CN";
    // An empty name means no Qt catalogue is loaded.
    QTest::newRow("English") << "en_US" << "";
    QTest::newRow("C") << "C" << "";
}

void TestSkin::qtTranslationFollowsTheLocale()
{
    QFETCH(QString, locale);
    QFETCH(QString, translation);
    QCOMPARE(qtTranslationName(QLocale(locale)), translation);
    // The catalogue file is checked only when a name is expected; a failure reports missing
    // translations rather than a wrong mapping.
    if (!translation.isEmpty())
        QVERIFY2(QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/" + translation + ".qm"),
                 "Qt's translations are not installed");
}

QTEST_MAIN(TestSkin)
#include "tst_skin.moc"
