// Data-aware edit box, combo box, memo and text: the byte limit of Big5 typing, following
// the current record, typed text reaching the field, and refusals.

#include "platform/db/ClientDataSet.h"
#include "platform/forms/DBCtrls.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/forms/Form.h"
#include "platform/core/CodePage.h"

#include <QClipboard>
#include <QDir>
#include <QTest>

using namespace rpt;

namespace {

// Installs a dialog hook for its lifetime that records each request and answers mrOk, so no dialog
// waits for a user. The destructor puts back the hook that was active before.
struct DialogSpy {
    QList<TDialogRequest> seen;
    TDialogHook previous;
    DialogSpy()
    {
        previous = SetDialogHook([this](TDialogRequest &r) {
            seen << r;
            return mrOk;
        });
    }
    ~DialogSpy() { SetDialogHook(previous); }
};

// Types text the way a keyboard (or an input method) delivers it: one key event per
// character, carrying the character as its text.
void typeText(QWidget *w, const QString &text)
{
    // Works in UTF-16 units. ASCII characters use their upper-case code as the key, which matches
    // Qt's letter and digit key codes. Other characters get key 0 and arrive only as text.
    for (const QChar c : text) {
        int key = c.unicode() < 128 ? c.toUpper().unicode() : 0;
        if (c == QLatin1Char('\b'))
            key = Qt::Key_Backspace;
        else if (c == QLatin1Char('\r'))
            key = Qt::Key_Return;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        // sendEvent delivers synchronously, so the widget has handled each character before the
        // next one is sent.
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, press.key(), Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

QString repeated(const char *utf8, int n) { return QString::fromUtf8(utf8).repeated(n); }

// A window with one control of each kind on a three-record definition list.
struct Fixture {
    TForm form;
    TClientDataSet cds{nullptr, QStringLiteral("ADODataSet1")};
    TDataSource src{nullptr, QStringLiteral("DataSource1")};
    TDBEdit *name, *path, *number;
    TDBComboBox *order;
    TDBMemo *script;
    TDBText *id;
    TEdit *other;

    Fixture()
    {
        // Sizes matter. rpt_name is byte-sized at 50 and rpt_tempfile holds 100, which become the
        // edits' limits of 50 and 100; the integer field gives 0.
        cds.FieldDefs().Add(QStringLiteral("rpt_id"), ftWideString, 5);
        cds.FieldDefs().Add(QStringLiteral("rpt_name"), ftString, 50);
        cds.FieldDefs().Add(QStringLiteral("rpt_tempfile"), ftWideString, 100);
        cds.FieldDefs().Add(QStringLiteral("rpt_order"), ftWideString, 50);
        cds.FieldDefs().Add(QStringLiteral("rpt_SQLScript"), ftWideMemo, 0);
        cds.FieldDefs().Add(QStringLiteral("rpt_copies"), ftInteger, 0);
        cds.CreateDataSet();
        // Each row fills the first five fields as strings. rpt_copies is set to 1 separately,
        // since it is an integer.
        const char *rows[][5] = {
            {"10001", "日報表", "C:\\rpt\\daily.rtm", "1", "select 1\r\nfrom x"},
            {"10002", "月報表", "C:\\rpt\\monthly.rtm", "2", "select 2"},
            {"10003", "Year", "D:\\rpt\\year.rtm", "3", ""},
        };
        for (auto &r : rows) {
            cds.Append();
            for (int f = 0; f < 5; ++f)
                cds.Fields(f)->SetAsString(QString::fromUtf8(r[f]));
            cds.Fields(5)->SetAsInteger(1);
            cds.Post();
        }
        // The first record is current before the source is attached, so the controls open on
        // "10001".
        cds.First();
        src.SetDataSet(&cds);

        form.SetClientSize(500, 300);
        auto edit = [this](const char *field, int y) {
            auto *e = new TDBEdit(&form);
            e->SetBounds(10, y, 300, 21);
            e->SetDataSource(&src);
            e->SetDataField(QString::fromLatin1(field));
            return e;
        };
        name = edit("rpt_name", 10);
        path = edit("rpt_tempfile", 40);
        number = edit("rpt_copies", 70);
        order = new TDBComboBox(&form);
        order->SetBounds(320, 10, 57, 21);
        // The record values "1" to "3" equal their item indexes here, which
        // controlsFollowTheCurrentRecord and comboTakesTypedTextAndListItems rely on.
        order->SetItems({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"});
        order->SetDataSource(&src);
        order->SetDataField(QStringLiteral("rpt_order"));
        script = new TDBMemo(&form);
        script->SetBounds(10, 100, 300, 80);
        script->SetDataSource(&src);
        script->SetDataField(QStringLiteral("rpt_SQLScript"));
        id = new TDBText(&form);
        id->SetBounds(320, 40, 65, 17);
        id->SetDataSource(&src);
        id->SetDataField(QStringLiteral("rpt_id"));
        other = new TEdit(&form);
        other->SetBounds(10, 200, 100, 21);
        form.show();
    }

    void focus(QWidget *w)
    {
        // Activates the window first so that setFocus actually gives the widget focus.
        QApplication::setActiveWindow(&form);
        w->setFocus(Qt::MouseFocusReason);
    }
};

} // namespace

class TstDBControls : public QObject {
    Q_OBJECT

private slots:
    void byteLimitOfBig5Typing_data();
    void byteLimitOfBig5Typing();
    void insertionIsCutToFit_data();
    void insertionIsCutToFit();
    void pasteIsCutToFit();
    void controlsFollowTheCurrentRecord();
    void typedTextReachesTheField_data();
    void typedTextReachesTheField();
    void escPutsTheValueBack();
    void typingIsRefusedWhereEditingIsNot_data();
    void typingIsRefusedWhereEditingIsNot();
    void comboTakesTypedTextAndListItems();
    void memoWrapsAndKeepsLineBreaks();
    void rejectedTextKeepsTheFocus();
    void dataSourceGoneEmptiesControls();
    void sampleFormScreenshot();
};

void TstDBControls::byteLimitOfBig5Typing_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");

    // Row names use rpt_name's numbers; for rpt_tempfile the limit is 100 and half is 50. For
    // rpt_name: 25 of 報 make 50 bytes and a 26th is dropped. 49 'a' plus "bc" keeps b (50) and
    // drops c. 23 of 印 make 46 bytes, "ab" brings it to 48, 表 to 50, and c is dropped.
    for (const char *field : {"rpt_name", "rpt_tempfile"}) {
        const int limit = QByteArray(field) == "rpt_name" ? 50 : 100;
        const int half = limit / 2;
        const QByteArray tag(field);
        QTest::newRow(tag + ": 25 double-byte characters fill 50 bytes")
            << field << QString() << repeated("報", half) << repeated("報", half);
        QTest::newRow(tag + ": one more is refused")
            << field << QString() << repeated("報", half + 1) << repeated("報", half);
        QTest::newRow(tag + ": ASCII after 49 bytes fits")
            << field << QString(limit - 1, QLatin1Char('a')) << "bc" << QString(limit - 1, QLatin1Char('a')) + "b";
        QTest::newRow(tag + ": a double-byte character after 49 bytes does not")
            << field << QString(limit - 1, QLatin1Char('a')) << QString::fromUtf8("表") << QString(limit - 1, QLatin1Char('a'));
        QTest::newRow(tag + ": mixed text up to the limit")
            << field << repeated("印", half - 2) << QString::fromUtf8("ab表c")
            << repeated("印", half - 2) + QString::fromUtf8("ab表");
    }
}

void TstDBControls::byteLimitOfBig5Typing()
{
    QFETCH(QString, field);
    QFETCH(QString, preset);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    Fixture f;
    TDBEdit *edit = field == "rpt_name" ? f.name : f.path;
    // A preset is written and posted through the dataset so the box shows it. A null preset means
    // clearing the box by selecting all and typing a backspace.
    if (!preset.isNull()) {
        f.cds.Edit();
        f.cds.FieldByName(field)->SetAsString(preset);
        f.cds.Post();
    }
    f.focus(edit);
    edit->selectAll();
    if (preset.isNull())
        typeText(edit, QStringLiteral("\b"));   // start from an empty box
    else
        edit->end(false);
    typeText(edit, typed);
    QCOMPARE(edit->Text(), expected);
    // Measures the text with code page 950 against the field's Size(), independent of what the
    // control reports.
    QVERIFY(cp950::byteLength(edit->Text()) <= f.cds.FieldByName(field)->Size());
    QCOMPARE(f.cds.State(), dsEdit);   // typing put the dataset into edit state
    f.cds.Post();
    QCOMPARE(f.cds.FieldByName(field)->AsString(), expected);
}

void TstDBControls::insertionIsCutToFit_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("resultCursor");
    const QString big = repeated("報", 23);   // 46 bytes
    // big is 23 of 報 (46 bytes), so 4 bytes are free. Of the inserted 表印製作 only 表印 fits, and the
    // cursor moves back from 27 to 25.
    QTest::newRow("paste cut to two characters") << big << big + QString::fromUtf8("表印製作") << 27 << 50
                                                 << true << big + QString::fromUtf8("表印") << 25;
    // "abcd" is 4 bytes with a limit of 6, so 2 bytes are free. 報 fits and 表 does not; the cursor
    // goes from 4 to 3.
    QTest::newRow("paste in the middle") << "abcd" << QString::fromUtf8("ab報表cd") << 4 << 6 << true
                                         << QString::fromUtf8("ab報cd") << 3;
    QTest::newRow("nothing fits") << QString(50, 'a') << QString(50, 'a') + "x" << 51 << 50 << false
                                  << QString(50, 'a') + "x" << 51;
    QTest::newRow("a double-byte character into one free byte") << QString(49, 'a') << QString(49, 'a') + QString::fromUtf8("報")
                                                               << 50 << 50 << false << QString(49, 'a') + QString::fromUtf8("報") << 50;
    // The selected "a" became 印製作. The untouched 報表 and b take 5 of the 8 bytes, so 印 fits and 製
    // would make 9. The result is 報表印b with the cursor at 3.
    QTest::newRow("replacing a selection") << QString::fromUtf8("報表ab") << QString::fromUtf8("報表印製作b") << 5 << 8
                                           << true << QString::fromUtf8("報表印b") << 3;
    // A shrinking edit passes even though the text is still over the limit; a limit of 0 (next
    // row) means no limit.
    QTest::newRow("deleting from an over-long text") << QString(60, 'a') << QString(59, 'a') << 59 << 50 << true
                                                     << QString(59, 'a') << 59;
    QTest::newRow("no limit") << "" << repeated("報", 100) << 100 << 0 << true << repeated("報", 100) << 100;
}

void TstDBControls::insertionIsCutToFit()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(int, cursor);
    QFETCH(int, limit);
    QFETCH(bool, fits);
    QFETCH(QString, result);
    QFETCH(int, resultCursor);
    QString text = after;
    int c = cursor;
    // text and c are copies that fitInsertion may change; they are compared only when it reports a
    // fit.
    QCOMPARE(TAnsiLengthValidator::fitInsertion(before, text, c, limit), fits);
    if (fits) {
        QCOMPARE(text, result);
        QCOMPARE(c, resultCursor);
    }
}

void TstDBControls::pasteIsCutToFit()
{
    Fixture f;
    QClipboard *cb = QGuiApplication::clipboard();
    cb->setText(QString::fromUtf8("報表印製作業"));
    // Skips where the clipboard cannot hold the text, rather than failing.
    if (cb->text() != QString::fromUtf8("報表印製作業"))
        QSKIP("no clipboard on this platform");
    f.cds.Edit();
    // 22 of 日 leave 6 free bytes, so of the pasted 報表印製作業 only 報表印 is kept.
    f.cds.FieldByName(QStringLiteral("rpt_name"))->SetAsString(repeated("日", 22));   // 44 bytes
    f.cds.Post();
    f.focus(f.name);
    f.name->end(false);
    QTest::keyClick(f.name, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(f.name->Text(), repeated("日", 22) + QString::fromUtf8("報表印"));
    QCOMPARE(f.cds.State(), dsEdit);
}

void TstDBControls::controlsFollowTheCurrentRecord()
{
    Fixture f;
    auto snapshot = [&] {
        return QStringList{f.name->Text(), f.path->Text(), f.order->Text(), f.script->Text(), f.id->Text()};
    };
    // The memo shows "\n" where the field stores "\r\nfrom x".
    QCOMPARE(snapshot(), (QStringList{QString::fromUtf8("日報表"), "C:\\rpt\\daily.rtm", "1", "select 1\nfrom x", "10001"}));
    f.cds.Next();
    QCOMPARE(snapshot(), (QStringList{QString::fromUtf8("月報表"), "C:\\rpt\\monthly.rtm", "2", "select 2", "10002"}));
    f.cds.Last();
    QCOMPARE(snapshot(), (QStringList{"Year", "D:\\rpt\\year.rtm", "3", "", "10003"}));
    // The value "3" selects item index 3 of "0" to "9".
    QCOMPARE(f.order->currentIndex(), 3);

    // A value set from code shows at once.
    f.cds.Edit();
    f.cds.FieldByName(QStringLiteral("rpt_tempfile"))->SetAsString(QStringLiteral("E:\\new.rtm"));
    QCOMPARE(f.path->Text(), QStringLiteral("E:\\new.rtm"));
    f.cds.Cancel();
    // Cancel discards the edit, and the control shows the stored value again.
    QCOMPARE(f.path->Text(), QStringLiteral("D:\\rpt\\year.rtm"));

    QCOMPARE(f.name->EffectiveMaxLength(), 50);
    QCOMPARE(f.path->EffectiveMaxLength(), 100);
    // An integer field gives no byte limit, reported as 0.
    QCOMPARE(f.number->EffectiveMaxLength(), 0);

    // Detached and attached again.
    f.src.SetDataSet(nullptr);
    QCOMPARE(snapshot(), (QStringList{"", "", "", "", ""}));
    f.src.SetDataSet(&f.cds);
    // Reattaching shows the current record, still the last one ("Year"), and the box is editable
    // again.
    QCOMPARE(f.name->Text(), QStringLiteral("Year"));
    QVERIFY(!f.name->isReadOnly());

    f.cds.Close();
    QCOMPARE(snapshot(), (QStringList{"", "", "", "", ""}));
    // Closing the dataset empties every control and makes the text-taking ones read-only,
    // including the combo's line edit.
    QVERIFY(f.name->isReadOnly());
    QVERIFY(f.script->isReadOnly());
    QVERIFY(f.order->lineEdit()->isReadOnly());
}

void TstDBControls::typedTextReachesTheField_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("state");
    // state is the dataset state expected after each way of committing. Enter and leaving the box
    // write the field but keep dsEdit, while Post and moving to another record leave dsBrowse.
    QTest::newRow("post") << "post" << int(dsBrowse);
    QTest::newRow("enter") << "enter" << int(dsEdit);
    QTest::newRow("focus leaves") << "exit" << int(dsEdit);
    QTest::newRow("moving to another record") << "move" << int(dsBrowse);
}

void TstDBControls::typedTextReachesTheField()
{
    QFETCH(QString, how);
    QFETCH(int, state);
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.form));
    TField *nameField = f.cds.FieldByName(QStringLiteral("rpt_name"));
    TField *scriptField = f.cds.FieldByName(QStringLiteral("rpt_SQLScript"));
    f.focus(f.name);
    QTRY_VERIFY(f.name->hasFocus());
    typeText(f.name, QString::fromUtf8("二"));
    QCOMPARE(nameField->AsString(), QString::fromUtf8("日報表"));   // not yet
    if (how == "post") {
        f.cds.Post();
    } else if (how == "enter") {
        QTest::keyClick(f.name, Qt::Key_Return);
    } else if (how == "exit") {
        f.focus(f.other);
        QTRY_VERIFY(f.other->hasFocus());
    } else if (how == "move") {
        f.cds.Next();
        // Next then First returns to record one, so nameField is read from the record that was
        // typed into.
        f.cds.First();
    }
    QCOMPARE(nameField->AsString(), QString::fromUtf8("日報表二"));
    QCOMPARE(int(f.cds.State()), state);

    // The memo writes its text with the platform's line breaks.
    if (how == "post") {
        f.focus(f.script);
        QTRY_VERIFY(f.script->hasFocus());
        f.script->moveCursor(QTextCursor::End);
        // The "\r" is sent as Key_Return and starts a new line; the field then stores it as
        // "\r\n".
        typeText(f.script, QStringLiteral("\rwhere 1=1"));
        f.cds.Post();
        QCOMPARE(scriptField->AsString(), QStringLiteral("select 1\r\nfrom x\r\nwhere 1=1"));
    }
}

void TstDBControls::escPutsTheValueBack()
{
    Fixture f;
    f.focus(f.path);
    f.path->end(false);
    typeText(f.path, QStringLiteral("x"));
    QCOMPARE(f.path->Text(), QStringLiteral("C:\\rpt\\daily.rtmx"));
    // Escape puts back the field's value, and the Post that follows stores the unchanged path.
    QTest::keyClick(f.path, Qt::Key_Escape);
    QCOMPARE(f.path->Text(), QStringLiteral("C:\\rpt\\daily.rtm"));
    f.cds.Post();
    QCOMPARE(f.cds.FieldByName(QStringLiteral("rpt_tempfile"))->AsString(), QStringLiteral("C:\\rpt\\daily.rtm"));
}

void TstDBControls::typingIsRefusedWhereEditingIsNot_data()
{
    QTest::addColumn<QString>("why");
    QTest::newRow("data source without AutoEdit") << "autoedit";
    QTest::newRow("read-only control") << "readonly";
    QTest::newRow("read-only field") << "field";
    QTest::newRow("closed dataset") << "closed";
    QTest::newRow("unknown field name") << "unknown";
}

void TstDBControls::typingIsRefusedWhereEditingIsNot()
{
    QFETCH(QString, why);
    Fixture f;
    if (why == "autoedit")
        f.src.SetAutoEdit(false);
    else if (why == "readonly")
        f.name->SetReadOnly(true);
    else if (why == "field")
        f.cds.FieldByName(QStringLiteral("rpt_name"))->SetReadOnly(true);
    else if (why == "closed")
        f.cds.Close();
    else if (why == "unknown")
        f.name->SetDataField(QStringLiteral("no_such_field"));
    // Each row's setting is changed before this call and before the text is captured.
    f.name->DataLink().Reset();
    const QString before = f.name->Text();
    f.focus(f.name);
    f.name->end(false);
    typeText(f.name, QStringLiteral("zz"));
    // The backspace must not remove anything either, since nothing was added.
    QTest::keyClick(f.name, Qt::Key_Backspace);
    QCOMPARE(f.name->Text(), before);
    // A closed dataset has no state to check, so only active ones are required to stay in browse.
    if (f.cds.Active())
        QCOMPARE(f.cds.State(), dsBrowse);
}

void TstDBControls::comboTakesTypedTextAndListItems()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.form));
    QCOMPARE(f.order->Items().size(), 10);
    f.focus(f.order);
    QTRY_VERIFY(f.order->hasFocus());
    f.order->lineEdit()->selectAll();
    // The selected "1" is replaced, so the field receives exactly "12".
    typeText(f.order, QStringLiteral("12"));   // not in the list, still accepted
    QCOMPARE(f.cds.State(), dsEdit);
    f.cds.Post();
    QCOMPARE(f.cds.FieldByName(QStringLiteral("rpt_order"))->AsString(), QStringLiteral("12"));

    f.cds.Next();   // order "2": item index 2
    QCOMPARE(f.order->currentIndex(), 2);
    // From index 2 the Down key selects item "3" and puts the dataset into edit state.
    QTest::keyClick(f.order, Qt::Key_Down);   // the next item of the list
    QCOMPARE(f.order->Text(), QStringLiteral("3"));
    QCOMPARE(f.cds.State(), dsEdit);
    f.cds.Post();
    QCOMPARE(f.cds.FieldByName(QStringLiteral("rpt_order"))->AsString(), QStringLiteral("3"));

    // Without AutoEdit a choice from the list does not stick.
    f.src.SetAutoEdit(false);
    // Without AutoEdit the Down key changes nothing and the dataset stays in browse.
    QTest::keyClick(f.order, Qt::Key_Down);
    QCOMPARE(f.order->Text(), QStringLiteral("3"));
    QCOMPARE(f.cds.State(), dsBrowse);
}

void TstDBControls::memoWrapsAndKeepsLineBreaks()
{
    Fixture f;
    QCOMPARE(f.script->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(f.script->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(f.script->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(f.script->tabChangesFocus());
    // Lines splits the stored "\r\n" text into one entry per line.
    QCOMPARE(f.script->Lines(), (QStringList{"select 1", "from x"}));
}

void TstDBControls::rejectedTextKeepsTheFocus()
{
    // Declared before the fixture, so the hook catches every dialog and is restored only after the
    // fixture is destroyed.
    DialogSpy spy;
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.form));
    f.focus(f.number);
    QTRY_VERIFY(f.number->hasFocus());
    f.number->selectAll();
    typeText(f.number, QStringLiteral("abc"));
    f.focus(f.other);
    // Leaving the box with "abc" in the integer field raises exactly one error box, and its text
    // quotes the rejected value.
    QCOMPARE(spy.seen.size(), 1);
    QCOMPARE(spy.seen[0].kind, TDialogRequest::ErrorBox);
    QVERIFY2(spy.seen[0].text.contains(QStringLiteral("'abc'")), qPrintable(spy.seen[0].text));
    // Focus returns to the box, the typed text is kept, and the record stays in edit state.
    QTRY_VERIFY(f.number->hasFocus());
    QCOMPARE(f.number->Text(), QStringLiteral("abc"));
    QCOMPARE(f.cds.State(), dsEdit);

    // Corrected, it goes through.
    f.number->selectAll();
    typeText(f.number, QStringLiteral("3"));
    f.focus(f.other);
    QTRY_VERIFY(f.other->hasFocus());
    QCOMPARE(f.cds.FieldByName(QStringLiteral("rpt_copies"))->AsInteger(), 3);
    // The corrected value is accepted without a second dialog.
    QCOMPARE(spy.seen.size(), 1);
}

void TstDBControls::dataSourceGoneEmptiesControls()
{
    // Created on the heap so it can be deleted while the controls still exist.
    auto *src = new TDataSource;
    TClientDataSet cds;
    cds.FieldDefs().Add(QStringLiteral("a"), ftString, 10);
    cds.CreateDataSet();
    cds.Append();
    cds.Fields(0)->SetAsString(QStringLiteral("x"));
    cds.Post();
    src->SetDataSet(&cds);
    TDBEdit edit;
    TDBText text;
    edit.SetDataSource(src);
    edit.SetDataField(QStringLiteral("a"));
    text.SetDataSource(src);
    text.SetDataField(QStringLiteral("a"));
    QCOMPARE(edit.Text(), QStringLiteral("x"));
    QCOMPARE(text.Text(), QStringLiteral("x"));
    delete src;
    // Deleting the source detaches both controls: edit forgets it, both show empty text and the
    // edit becomes read-only.
    QCOMPARE(edit.DataSource(), nullptr);
    QCOMPARE(edit.Text(), QString());
    QCOMPARE(text.Text(), QString());
    QVERIFY(edit.isReadOnly());
    cds.Next();   // no control is told any more
}

void TstDBControls::sampleFormScreenshot()
{
    Fixture f;
    f.cds.Next();
    auto *panel = new TPanel(&f.form, QStringLiteral("Panel6"));
    // The panel covers y 230 to 300 across the full width. The pixel at (400, 260) lies inside it,
    // right of the edit, which ends at x 84 + 169 = 253.
    panel->SetBounds(0, 230, 500, 70);
    panel->SetColor(16771304);
    panel->SetBevelInner(bvLowered);
    panel->SetFont(TFont::mingLiU());
    auto *label = new TLabel(panel, QStringLiteral("Label1"));
    label->SetBounds(12, 12, 62, 13);
    label->SetAutoSize(false);
    label->SetCaption(QString::fromUtf8("報表名稱"));
    auto *e = new TDBEdit(panel, QStringLiteral("DBEdit1"));
    e->SetBounds(84, 8, 169, 21);
    e->SetDataSource(&f.src);
    e->SetDataField(QStringLiteral("rpt_name"));
    QVERIFY(QTest::qWaitForWindowExposed(&f.form));
    QTRY_VERIFY(panel->isVisible());   // added to a window on screen: shows by itself
    const QImage shot = f.form.grab().toImage();
    QCOMPARE(shot.size(), QSize(500, 300));
    QCOMPARE(shot.pixelColor(400, 260), QColor(232, 232, 255));
    // The file goes to RPT_SCREENSHOT_DIR when that variable is set, and to the system temp
    // directory otherwise.
    const QString dir = qEnvironmentVariable("RPT_SCREENSHOT_DIR", QDir::tempPath());
    QVERIFY(shot.save(dir + QStringLiteral("/rptdlg-sample-dbcontrols.png")));
}

int main(int argc, char **argv)
{
    // Builds a TApplication and runs the test object with qExec, instead of using QTEST_MAIN as
    // tst_components does.
    TApplication app(argc, argv);
    TstDBControls tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_dbcontrols.moc"
