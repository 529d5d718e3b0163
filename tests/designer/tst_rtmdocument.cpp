// The designer's template document: what a save writes, what it keeps, undo and redo,
// files changed behind its back, and a first template from a result's fields.

#include "designer/FieldSource.h"
#include "designer/RtmDocument.h"

#include "modules/report/ReportRenderer.h"
#include "modules/report/ReportTemplate.h"
#include "platform/cds/CdsFile.h"
#include "platform/core/CodePage.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace rpt;
using namespace rpt::designer;

namespace {

// Keys out of the documented order, a key of a newer format at the root and one inside a
// column: a save must keep both and put the known keys in order.
const char *kTemplate = R"({
  "zebra": true,
  "columns": [
    {"width": 30, "field": "SALE_DATE", "caption": "營業日", "note": "keep me"},
    {"field": "AMOUNT", "total": "sum", "caption": "銷售金額", "decimals": 2}
  ],
  "watermark": {"text": "樣本", "angle": 45},
  "groups": [{"repeatHeader": true, "header": "門市 {STORE}", "field": "STORE"}],
  "title": [{"bold": true, "text": "每日銷售彙總表", "align": "center"}],
  "page": {"orientation": "portrait", "size": "A4"},
  "rtm": 1
}
)";

// Returns an empty array when the file cannot be opened, so a missing file compares like an empty
// one.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncate makes a shorter write replace all earlier content instead of leaving a tail behind.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Recovers root key order from the saved text. It takes each line starting with two spaces and a
// quote, and keeps the text up to the next quote: the line `  "rtm": 1,` yields "rtm". This relies
// on the saver putting each root key on its own line at two-space indent. Keys inside one-line
// objects never start a line, so they are skipped.
QStringList rootKeysInTextOrder(const QByteArray &utf8)
{
    QStringList keys;
    for (const QByteArray &line : utf8.split('\n'))
        if (line.startsWith("  \""))
            keys << QString::fromUtf8(line.mid(3, line.indexOf('"', 3) - 3));
    return keys;
}

// A device node of the test's own to point links at: a link to the system's /dev/null
// would let a writer that follows links replace it for the whole machine. Without the
// right to make one (not root), a FIFO stands in: another file that must not be replaced.
QByteArray ownDevice(const QByteArray &folder)
{
    // The node is made inside the test's own folder. When mknod fails, a FIFO is made at the same
    // path, and its result is not checked.
    const QByteArray node = folder + "/device";
    if (::mknod(node.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        ::mkfifo(node.constData(), 0600);
    return node;
}

} // namespace

// Qt Test object; each slot ending in _data feeds the slot of the same name without that suffix.
class TestRtmDocument : public QObject {
    Q_OBJECT
private slots:
    void saveKeepsUnknownKeysAndOrdersKnownOnes();
    void encodingKept_data();
    void encodingKept();
    void big5EscapesWhatItCannotHold();
    void undoRedoOverASequence();
    void changedOnDiskIsNotOverwritten();
    void failedSaveKeepsFileAndModifiedState();
    void saveOverWhatStandsAtTheName_data();
    void saveOverWhatStandsAtTheName();
    void openRefusesWhatIsNoTemplate_data();
    void openRefusesWhatIsNoTemplate();
    void newTemplateFromResultFields();
};

// Opens the out-of-order template, changes one width and saves in place. The saved JSON must equal
// the original with only that change. Root keys must come in the documented order with watermark,
// the only unknown root key, last, and short objects must stay on one line.
void TestRtmDocument::saveKeepsUnknownKeysAndOrdersKnownOnes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.rtm");
    writeAll(path, kTemplate);
    RtmDocument doc;
    QString error;
    QVERIFY2(doc.open(path, &error), qPrintable(error));
    const QJsonObject before = doc.root();
    // The path mixes key names and array indexes; the last argument is the text of the undo step.
    doc.setValue({"columns", 0, "width", }, 42.5, "width");
    QVERIFY(doc.isModified());
    QCOMPARE(doc.save(QString(), false, &error), RtmDocument::SaveResult::Saved);
    QVERIFY(!doc.isModified());

    const QByteArray saved = readAll(path);
    QJsonObject expected = before;
    QJsonValue v = expected;
    // The expected object is built by applying the same edit to a copy of the opened root,
    // independently of the save.
    setValueAt(v, {"columns", 0, "width"}, 42.5);
    QCOMPARE(QJsonDocument::fromJson(saved).object(), v.toObject());
    // Text order is checked separately because comparing QJsonObject values ignores key order.
    QCOMPARE(rootKeysInTextOrder(saved),
             QStringList({"rtm", "page", "title", "columns", "zebra", "groups", "watermark"}));
    // Known keys of a column first, in their documented order, then the unknown one.
    QVERIFY2(saved.contains(R"({"field": "SALE_DATE", "caption": "營業日", "width": 42.5, "note": "keep me"})"),
             saved.constData());
    QVERIFY(saved.contains(R"("page": {"size": "A4", "orientation": "portrait"})"));
    QVERIFY(saved.contains(R"("groups": [{"field": "STORE", "header": "門市 {STORE}", "repeatHeader": true}])"));
    // The renderer takes the known part of what was written (the unknown key aside).
    QJsonObject known = v.toObject();
    known.remove("watermark");
    QJsonArray cols = known["columns"].toArray();
    QJsonObject c0 = cols[0].toObject();
    c0.remove("note");
    cols[0] = c0;
    known["columns"] = cols;
    QString parseError;
    QVERIFY2(report::parseTemplate(templateText(known), &parseError), qPrintable(parseError));

    // Saving an unchanged document again writes the same bytes: diffs show edits only.
    RtmDocument again;
    QVERIFY(again.open(path, &error));
    QCOMPARE(again.bytes(), saved);
}

// Each row gives the byte prefix, whether the body is Big5 and whether lines end in CRLF. It also
// names the RtmEncoding that open must detect.
void TestRtmDocument::encodingKept_data()
{
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<bool>("big5");
    QTest::addColumn<bool>("crlf");
    QTest::addColumn<RtmEncoding>("encoding");
    QTest::newRow("utf-8") << QByteArray() << false << false << RtmEncoding::Utf8;
    QTest::newRow("utf-8 with mark") << QByteArray("\xEF\xBB\xBF") << false << false << RtmEncoding::Utf8Bom;
    QTest::newRow("big5, windows line ends") << QByteArray() << true << true << RtmEncoding::Big5;
}

void TestRtmDocument::encodingKept()
{
    QFETCH(QByteArray, prefix);
    QFETCH(bool, big5);
    QFETCH(bool, crlf);
    QFETCH(RtmEncoding, encoding);
    // Line ends are changed on the decoded text before encoding, so the Big5 row carries CRLF in
    // its bytes too.
    QString text = QString::fromUtf8(kTemplate);
    if (crlf)
        text.replace("\n", "\r\n");
    QTemporaryDir dir;
    const QString path = dir.filePath("t.rtm");
    writeAll(path, prefix + (big5 ? cp950::fromUnicode(text) : text.toUtf8()));
    RtmDocument doc;
    QString error;
    QVERIFY2(doc.open(path, &error), qPrintable(error));
    QCOMPARE(doc.encoding(), encoding);
    QCOMPARE(doc.value({"title", 0, "text"}).toString(), QStringLiteral("每日銷售彙總表"));
    // kTemplate has no totals object, so this setValue must create one. The non-ASCII label shows
    // whether the detected encoding is used on save.
    doc.setValue({"totals", "label"}, QStringLiteral("合計（含稅）"), "label");
    QCOMPARE(doc.save(QString(), false, &error), RtmDocument::SaveResult::Saved);

    const QByteArray saved = readAll(path);
    // Any prefix is written again, and line ends follow the original: with CRLF, every newline
    // must belong to a CRLF pair.
    QVERIFY(saved.startsWith(prefix));
    QCOMPARE(saved.contains("\r\n"), crlf);
    if (crlf)
        QCOMPARE(saved.count('\n'), saved.count("\r\n"));
    const QByteArray body = saved.mid(prefix.size());
    const QString decoded = big5 ? cp950::toUnicode(body) : QString::fromUtf8(body);
    QVERIFY(decoded.contains(QStringLiteral("合計（含稅）")));
    // In the Big5 case the new text must not appear as UTF-8 bytes, which shows the body really
    // was encoded on save.
    if (big5)
        QVERIFY(!body.contains(QStringLiteral("合計").toUtf8()));
}

void TestRtmDocument::big5EscapesWhatItCannotHold()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.rtm");
    writeAll(path, cp950::fromUnicode(QStringLiteral("{\"title\": \"銷售\"}")));
    RtmDocument doc;
    QString error;
    QVERIFY(doc.open(path, &error));
    QCOMPARE(doc.encoding(), RtmEncoding::Big5);
    // A character Big5 lacks (simplified 销) and one outside the basic plane.
    const QString wanted = QStringLiteral("销售 \U0001F600 ok");
    doc.setValue({"title"}, wanted, "title");
    QCOMPARE(doc.save(QString(), false, &error), RtmDocument::SaveResult::Saved);
    const QByteArray saved = readAll(path);
    // The character outside the basic plane must be written as a UTF-16 surrogate pair of escapes,
    // as JSON requires.
    QVERIFY2(saved.contains("\\u9500") && saved.contains("\\ud83d\\ude00"), saved.constData());
    RtmDocument back;
    QVERIFY(back.open(path, &error));
    QCOMPARE(back.encoding(), RtmEncoding::Big5);
    QCOMPARE(back.value({"title"}).toString(), wanted);
}

// Works on a document held only in memory. It checks how edits group into undo steps, that undoing
// everything restores the exact start, and that redoing everything restores the exact end.
void TestRtmDocument::undoRedoOverASequence()
{
    RtmDocument doc;
    doc.reset(QJsonDocument::fromJson(kTemplate).object());
    const QJsonObject start = doc.root();
    int changes = 0;
    connect(&doc, &RtmDocument::changed, [&] { ++changes; });

    // Typing a caption is one step; a width, a new column, a removed key and a reorder
    // are one step each.
    doc.setValue({"columns", 1, "caption"}, QStringLiteral("銷"), "caption", 1);
    doc.setValue({"columns", 1, "caption"}, QStringLiteral("銷售"), "caption", 1);
    doc.setValue({"columns", 0, "width"}, 25, "width");
    QJsonArray cols = doc.value({"columns"}).toArray();
    cols.append(QJsonObject{{"field", "QTY"}});
    doc.setValue({"columns"}, cols, "add");
    // An undefined value removes the key rather than storing null; the check after the edits
    // confirms zebra is gone.
    doc.setValue({"zebra"}, QJsonValue(QJsonValue::Undefined), "zebra off");
    QJsonArray reordered{cols[2], cols[0], cols[1]};
    doc.setValue({"columns"}, reordered, "move");
    doc.setValue({"gridLines"}, true, "grid");
    // Setting a value equal to the current one adds no step, which is why the stack holds 6 steps,
    // not 7.
    doc.setValue({"gridLines"}, true, "grid again");   // no change, no step
    const QJsonObject end = doc.root();
    QCOMPARE(doc.undoStack()->count(), 6);
    QCOMPARE(doc.value({"columns", 0, "field"}).toString(), QStringLiteral("QTY"));
    QVERIFY(!doc.root().contains("zebra"));

    // Two undos take back the grid step and the reorder, so SALE_DATE is first again and gridLines
    // is gone.
    doc.undoStack()->undo();
    doc.undoStack()->undo();
    QCOMPARE(doc.value({"columns", 0, "field"}).toString(), QStringLiteral("SALE_DATE"));
    QVERIFY(!doc.root().contains("gridLines"));
    while (doc.undoStack()->canUndo())
        doc.undoStack()->undo();
    QCOMPARE(doc.root(), start);
    // Undoing every step returns to the clean state, so the document is no longer modified.
    QVERIFY(!doc.isModified());
    while (doc.undoStack()->canRedo())
        doc.undoStack()->redo();
    QCOMPARE(doc.root(), end);
    // Requires at least one changed signal for each of the 6 edits, the 6 undos and the 6 redos;
    // more are allowed.
    QVERIFY(changes >= 6 + 6 + 6);
}

// A save must refuse to overwrite a file that changed on disk since this document last read or
// wrote it.
void TestRtmDocument::changedOnDiskIsNotOverwritten()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.rtm");
    writeAll(path, kTemplate);
    RtmDocument doc;
    QString error;
    QVERIFY(doc.open(path, &error));
    doc.setValue({"zebra"}, false, "zebra");
    // Our own save is no conflict for the next one.
    QCOMPARE(doc.save(QString(), false, &error), RtmDocument::SaveResult::Saved);
    doc.setValue({"gridLines"}, true, "grid");

    const QByteArray theirs = "{\"rtm\": 1, \"comment\": \"changed by a colleague\"}\n";
    writeAll(path, theirs);
    // The other writer's bytes stay as they were, and the document stays modified, so neither
    // side's work is lost.
    QCOMPARE(doc.save(QString(), false, &error), RtmDocument::SaveResult::ChangedOnDisk);
    QCOMPARE(readAll(path), theirs);
    QVERIFY(doc.isModified());
    // Saving under another name is no conflict; then the confirmed overwrite.
    QCOMPARE(doc.save(dir.filePath("copy.rtm"), false, &error), RtmDocument::SaveResult::Saved);
    QCOMPARE(doc.path(), QFileInfo(dir.filePath("copy.rtm")).absoluteFilePath());
    QCOMPARE(readAll(path), theirs);
    writeAll(doc.path(), theirs);
    // The copy is changed on disk as well, and passing true as the second argument overwrites it
    // anyway.
    QCOMPARE(doc.save(QString(), true, &error), RtmDocument::SaveResult::Saved);
    QVERIFY(readAll(doc.path()).contains("\"gridLines\": true"));
}

// A document that was never saved has no path, so a save with an empty name fails with a reason. A
// missing folder and a folder standing at the name fail too, and the document stays modified and
// pathless.
void TestRtmDocument::failedSaveKeepsFileAndModifiedState()
{
    QTemporaryDir dir;
    RtmDocument doc;
    doc.reset(QJsonDocument::fromJson(kTemplate).object());
    QString error;
    QCOMPARE(doc.save(QString(), false, &error), RtmDocument::SaveResult::Failed);
    QVERIFY(!error.isEmpty());
    doc.setValue({"zebra"}, false, "zebra");
    error.clear();
    QCOMPARE(doc.save(dir.filePath("missing/t.rtm"), false, &error), RtmDocument::SaveResult::Failed);
    QVERIFY(!error.isEmpty());
    QVERIFY(doc.isModified());
    QVERIFY(doc.path().isEmpty());
    // A folder in the file's place is not replaced.
    QVERIFY(QDir(dir.path()).mkdir("folder.rtm"));
    QCOMPARE(doc.save(dir.filePath("folder.rtm"), false, &error), RtmDocument::SaveResult::Failed);
    QVERIFY(QFileInfo(dir.filePath("folder.rtm")).isDir());
}

// target picks what stands at the save name. said is text the error must contain; empty means the
// save must succeed.
void TestRtmDocument::saveOverWhatStandsAtTheName_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("said");   // empty when saved
    QTest::newRow("a link to a file") << "link-file" << "";
    QTest::newRow("a link to a device") << "link-device" << QString::fromUtf8("連結");
    QTest::newRow("a FIFO") << "fifo" << QString::fromUtf8("不是一般檔案");
    QTest::newRow("a full disk") << "full" << QString::fromUtf8("磁碟空間不足");
}

// A link at the name is replaced (what it points at is never written); a pipe or a link
// to a device is refused; a full disk fails the save and the old template stays whole.
void TestRtmDocument::saveOverWhatStandsAtTheName()
{
    QFETCH(QString, target);
    QFETCH(QString, said);
    QTemporaryDir dir;
    QString folder = dir.path();
    // Detaches the small tmpfs mount however the test ends. For the other rows the folder is not a
    // mount point and the call has nothing to undo.
    auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); });
    if (target == "full") {
        folder = dir.filePath("small");
        QVERIFY(QDir().mkpath(folder));
        // A 4k tmpfs gives a disk that really fills up. Where mounting is not allowed, the row is
        // skipped with the reason.
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=4k") != 0)
            QSKIP(qPrintable("a tmpfs cannot be mounted here, so there is no small disk to fill: "
                             + QString::fromLocal8Bit(strerror(errno))));
    }
    const QString path = folder + "/t.rtm";
    // victim lies outside the small mount and is what a link at the name points to. Its bytes are
    // checked after every row.
    const QString victim = dir.filePath("victim.rtm");
    writeAll(victim, "victim");
    if (target == "link-file")
        QVERIFY(QFile::link(victim, path));
    else if (target == "link-device")
        QCOMPARE(::symlink(ownDevice(QFile::encodeName(dir.path())).constData(), QFile::encodeName(path).constData()), 0);
    else if (target == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        writeAll(path, "old");
    // lstat describes the entry at the name itself, not what a link points at. This lets a refused
    // save be shown to leave the same kind of entry there.
    struct stat before {};
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &before), 0);

    RtmDocument doc;
    QJsonObject big = QJsonDocument::fromJson(kTemplate).object();
    // 8000 characters exceed what the 4k disk holds, so the write in the full-disk row must fail
    // partway.
    big["note"] = QString(8000, u'x'); // more than the small disk holds
    doc.reset(big);
    QString error;
    const RtmDocument::SaveResult result = doc.save(path, false, &error);
    QCOMPARE(readAll(victim), QByteArray("victim"));
    if (said.isEmpty()) {
        QCOMPARE(result, RtmDocument::SaveResult::Saved);
        // A link at the name is replaced by a regular file holding the template.
        QVERIFY(!QFileInfo(path).isSymLink());
        QVERIFY(readAll(path).contains("keep me"));
        return;
    }
    QCOMPARE(result, RtmDocument::SaveResult::Failed);
    QVERIFY2(error.contains(said, Qt::CaseInsensitive) && error.contains("t.rtm"), qPrintable(error));
    struct stat after {};
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &after), 0);
    QCOMPARE(after.st_mode, before.st_mode);
    if (target == "full")
        QCOMPARE(readAll(path), QByteArray("old"));
    // No file matching *.tmp, hidden or not, may be left in the folder after a failed save.
    QCOMPARE(QDir(folder).entryList({"*.tmp"}, QDir::Files | QDir::Hidden | QDir::System), QStringList());
}

// Contents that must not open: blank text, the old designer format's binary header, truncated JSON
// and a JSON array instead of an object.
void TestRtmDocument::openRefusesWhatIsNoTemplate_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray("  \n");
    QTest::newRow("old designer file") << QByteArray("TPF0\x0bTppReport\x07ppReport1", 25);
    QTest::newRow("broken JSON") << QByteArray("{\"rtm\": 1,");
    QTest::newRow("array") << QByteArray("[1, 2]");
}

void TestRtmDocument::openRefusesWhatIsNoTemplate()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath("bad.rtm");
    writeAll(path, bytes);
    RtmDocument doc;
    // Gives the document a known root first, so a failed open can be shown to leave it unchanged
    // and pathless.
    doc.reset(QJsonObject{{"rtm", 1}});
    QString error;
    QVERIFY(!doc.open(path, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(doc.root(), QJsonObject({{"rtm", 1}}));
    QVERIFY(doc.path().isEmpty());
    // A file that does not exist fails to open as well.
    QVERIFY(!doc.open(dir.filePath("none.rtm"), &error));
}

// Loads 250 rows of five column types from a client dataset and builds a first template from the
// columns. The template must parse and render without notices.
void TestRtmDocument::newTemplateFromResultFields()
{
    QTemporaryDir dir;
    cds::CdsTable t;
    t.fieldDefs.Add("SALE_DATE", ftDate);
    t.fieldDefs.Add("ITEM_NAME", ftString, 40);
    t.fieldDefs.Add("QTY", ftInteger);
    t.fieldDefs.Add("AMOUNT", ftBCD, 2);
    t.fieldDefs.Add("PHOTO", ftBlob);
    for (int i = 0; i < 250; ++i)
        t.rows.push_back({QDate(2024, 3, 1).addDays(i % 30), QStringLiteral("品項 %1").arg(i), i,
                          QVariant::fromValue(Decimal(100 * i + 5, 2)), QByteArray("x")});
    const QString rows = dir.filePath("temp.cds");
    cds::writeFile(rows, t);

    SampleData s = loadSample(rows);
    // loadSample keeps kSampleRows of the 250 rows but all five columns.
    QCOMPARE(int(s.data.rowCount()), kSampleRows);
    QCOMPARE(s.data.columns().Count(), 5);
    // With no temp2.cds beside the rows file, header field Field12 yields the placeholder text.
    QCOMPARE(s.data.headerText("Field12"), QStringLiteral("〔公司名稱〕"));   // no temp2.cds

    // newTemplate leaves out the blob column PHOTO and puts a sum total only on the BCD column
    // AMOUNT; the integer QTY gets none.
    const QJsonObject root = newTemplate(s.data.columns(), QStringLiteral("品項銷售表"));
    QStringList fields, sums;
    for (const QJsonValue &c : root["columns"].toArray()) {
        fields << c["field"].toString();
        if (c["total"].toString() == u"sum")
            sums << c["field"].toString();
    }
    QCOMPARE(fields, QStringList({"SALE_DATE", "ITEM_NAME", "QTY", "AMOUNT"}));
    QCOMPARE(sums, QStringList({"AMOUNT"}));

    QString error;
    const auto tpl = report::parseTemplate(templateText(root), &error);
    QVERIFY2(tpl, qPrintable(error));
    // The parsed template is handed to the renderer as a successful load. Rendering the sample
    // must give no notices and put the title on the first page.
    report::TemplateLoad load;
    load.ok = true;
    load.tpl = *tpl;
    report::ReportRenderer r(s.data, load);
    QVERIFY2(r.notices().isEmpty(), qPrintable(r.notices().join('\n')));
    QVERIFY(r.page(0).texts_of(report::Role::Title).contains(QStringLiteral("品項銷售表")));
}

QTEST_MAIN(TestRtmDocument)
#include "tst_rtmdocument.moc"
