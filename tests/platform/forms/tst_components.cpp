// Component services and form descriptions: state flags through reading, removal notices
// from the owner and across owners, the text format's values, and bad text refused with
// its line and nothing left behind.
#include "platform/forms/Buttons.h"
#include "platform/forms/FormFile.h"

#include <QtTest>

using namespace rpt;

namespace {

// Records what it is told, and the state it was in when its properties were set.
class SpyButton : public TSpeedButton {
public:
    using TSpeedButton::TSpeedButton;
    // Each Notification call appends its (object, operation) pair in arrival order; removalNotices
    // checks both the count and each entry.
    QList<QPair<QObject *, TOperation>> notices;
    // Filled by the Tagline setter below, so reading one Tagline value from text adds exactly one
    // entry: the state the component was in at that moment.
    QList<TComponentState> statesWhileSetting;
    // Counts Loaded calls; stateFlagsWhileReading expects exactly one per component read.
    int loaded = 0;
    void Notification(QObject *c, TOperation op) override { notices.append({c, op}); }
    // Runs the base Loaded first and counts only afterwards, so the count stays at zero if the
    // base call throws.
    void Loaded() override
    {
        TSpeedButton::Loaded();
        ++loaded;
    }
    // Keeps every property the base publishes and adds a string property "Tagline" that the reader
    // can set from text. Its setter records ComponentState() before it stores the value.
    void GetPublishedProperties(TPropertyList &list) override
    {
        TSpeedButton::GetPublishedProperties(list);
        list << stringProperty(
            "Tagline", [this] { return tagline; },
            [this](const QString &s) {
                statesWhileSetting << ComponentState();
                tagline = s;
            });
    }
    QString tagline;
};

// A component that is no control: it cannot hold controls.
class Holder : public QObject, public TComponentCore {
public:
    // A plain QObject rather than a widget; the "control in a non-control" row of badText uses it
    // as the parent that a TSpeedButton must be refused by.
    explicit Holder(QObject *parent) : QObject(parent), TComponentCore(this) {}
};

// The lambda runs during static initialisation, so both class names are registered before any test
// reads text; Q_UNUSED(registered) in removalNotices keeps the variable referenced.
const bool registered = [] {
    // qobject_cast yields nullptr when the parent is not a widget, so a SpyButton read under a
    // non-widget is built without a parent.
    RegisterComponentClass("SpyButton", [](QObject *p) { return new SpyButton(qobject_cast<QWidget *>(p)); });
    RegisterComponentClass("THolder", [](QObject *p) { return new Holder(p); });
    return true;
}();

} // namespace

class TestComponents : public QObject {
    Q_OBJECT
private slots:
    void removalNotices();
    void stateFlagsWhileReading();
    void stringValues_data();
    void stringValues();
    void valuesRead();
    void badText_data();
    void badText();
};

// Checks three things: sibling notices under one owner, notices across owners by explicit request,
// and teardown when both forms are destroyed at the end of the function.
void TestComponents::removalNotices()
{
    Q_UNUSED(registered);
    QWidget form;
    auto *a = new SpyButton(&form, "A");
    auto *b = new SpyButton(&form, "B");
    QWidget otherForm;
    auto *c = new SpyButton(&otherForm, "C");
    // The owner passes a removal on to every other component it owns.
    delete b;
    QCOMPARE(a->notices.size(), 1);
    QCOMPARE(a->notices[0].first, static_cast<QObject *>(b));
    QCOMPARE(a->notices[0].second, opRemove);
    // c belongs to otherForm, so deleting b, which is owned by form, must not reach it.
    QVERIFY(c->notices.isEmpty());
    // Across owners only on request, for any object, once.
    auto *foreign = new QObject(&otherForm);
    a->FreeNotification(foreign);
    // A second request for the same object is not recorded twice: deleting foreign raises the
    // count from 1 to 2, not 3.
    a->FreeNotification(foreign);
    delete foreign;
    QCOMPARE(a->notices.size(), 2);
    QCOMPARE(a->notices[1].first, foreign);
    auto *dropped = new QObject;
    a->FreeNotification(dropped);
    a->RemoveFreeNotification(dropped);
    delete dropped;
    QCOMPARE(a->notices.size(), 2);
    // A window going with all its controls notifies only the live ones and survives.
    auto *d = new SpyButton(&form, "D");
    // otherForm is declared after form, so it and c are destroyed first at return, while d is
    // still alive to receive the notice; form then goes with a and d.
    d->FreeNotification(c);
    // The lookup uses "d" for the component named "D", so FindComponent ignores case.
    QCOMPARE(FindComponent(&form, "d"), static_cast<QObject *>(d));
    // A SpyButton reports the class name "TSpeedButton".
    QCOMPARE(ComponentClassName(d), QString("TSpeedButton"));
}

void TestComponents::stateFlagsWhileReading()
{
    QWidget form;
    TReader reader;
    auto *b = dynamic_cast<SpyButton *>(reader.ReadComponent("object Spy1: SpyButton\n"
                                                             "  Tagline = 'x'\n"
                                                             "  object Spy2: SpyButton\n"
                                                             "    Tagline = 'y'\n"
                                                             "  end\n"
                                                             "end\n",
                                                             &form));
    QVERIFY(b);
    // Spy2 is declared inside Spy1's text, so it is looked up among b's components and is expected
    // to have b as its QObject parent.
    auto *inner = dynamic_cast<SpyButton *>(FindComponent(b, "Spy2"));
    QVERIFY(inner);
    QCOMPARE(inner->parent(), b);
    QCOMPARE(b->statesWhileSetting, QList<TComponentState>{TComponentState(csLoading | csReading)});
    QCOMPARE(inner->statesWhileSetting, QList<TComponentState>{TComponentState(csLoading | csReading)});
    QCOMPARE(b->loaded, 1);
    QCOMPARE(inner->loaded, 1);
    QCOMPARE(b->ComponentState(), TComponentState(0));
    QCOMPARE(inner->ComponentState(), TComponentState(0));
    // Designing set on the outer component is expected to reach the nested one.
    b->SetDesigning(true);
    QVERIFY(inner->InState(csDesigning));
}

void TestComponents::stringValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << "New" << "'New'";
    QTest::newRow("quote") << "it's" << "'it''s'";
    // Non-ASCII characters are written as #<decimal code>, and ASCII runs stay quoted. For example
    // 報 is U+5831 = 22577 and 表 is U+8868 = 34920.
    QTest::newRow("big5 text") << QString::fromUtf8("報表 now") << "#22577#34920' now'";
    QTest::newRow("line break") << "a\r\nb" << "'a'#13#10'b'";
    // A character outside the BMP becomes one #code for the whole code point (U+1F600 = 128512),
    // not two surrogate codes.
    QTest::newRow("outside the BMP") << QString::fromUcs4(U"\U0001F600x") << "#128512'x'";
}

void TestComponents::stringValues()
{
    QFETCH(QString, value);
    QFETCH(QString, written);
    QWidget form;
    auto *b = new TSpeedButton(&form, "B1");
    b->SetCaption(value);
    const QString text = WriteComponent(b);
    // Property lines sit two spaces inside the object line and end in "\n"; the whole text is
    // printed if the check fails.
    QVERIFY2(text.contains("  Caption = " + written + "\n"), qPrintable(text));
    TReader reader;
    auto *r = qobject_cast<TSpeedButton *>(reader.ReadComponent(text, &form));
    QCOMPARE(r->Caption(), value);
}

// Shows that property names ignore case ("left"), $10 is hex 16, and '+' joins strings across
// lines, with #33 adding '!'. Enum values are given by identifier, and OnClick is bound by name
// through reader.Methods.
void TestComponents::valuesRead()
{
    QWidget form;
    TReader reader;
    int clicks = 0;
    reader.Methods.insert("Form1Click", TNotifyEvent([&](QObject *) { ++clicks; }));
    auto *b = qobject_cast<TSpeedButton *>(reader.ReadComponent("object B1: TSpeedButton\n"
                                                                "  left = $10\n"
                                                                "  Top = -3\n"
                                                                "  Caption = 'ab' +\n"
                                                                "    'cd'#33\n"
                                                                "  Enabled = false\n"
                                                                "  Layout = blGlyphTop\n"
                                                                "  OnClick = Form1Click\n"
                                                                "end",
                                                                &form));
    QVERIFY(b);
    QCOMPARE(b->Left(), 16);
    QCOMPARE(b->Top(), -3);
    QCOMPARE(b->Caption(), QString("abcd!"));
    QVERIFY(!b->isEnabled());
    QCOMPARE(b->Layout(), blGlyphTop);
    b->Click();
    QCOMPARE(clicks, 1);
    // The handler keeps the method's name for the next writing.
    QVERIFY(WriteComponent(b).contains("  OnClick = Form1Click\n"));
}

void TestComponents::badText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << "" << "Line 1: 'object' expected";
    QTest::newRow("unknown class") << "object X: TNoSuch\nend" << "Line 1: Class TNoSuch not found";
    QTest::newRow("unknown property") << "object X: TSpeedButton\n  Colour = 1\nend"
                                      << "Line 2: Error reading X.Colour: Property Colour does not exist";
    QTest::newRow("wrong kind") << "object X: TSpeedButton\n\n  Flat = 'yes'\nend"
                                << "Line 3: Error reading X.Flat: Invalid property value";
    QTest::newRow("unknown enum") << "object X: TSpeedButton\n  Layout = blSideways\nend"
                                  << "Line 2: Error reading X.Layout: Invalid property value blSideways";
    QTest::newRow("bad collection") << "object X: TSpeedButton\n  Caption = <\n    thing>\nend" << "Line 3: 'item' expected";
    QTest::newRow("collection for a string") << "object X: TSpeedButton\n  Caption = <>\nend"
                                             << "Line 2: Error reading X.Caption: Invalid property value";
    QTest::newRow("unterminated string") << "object X: TSpeedButton\n  Caption = 'abc\nend"
                                         << "Line 2: Unterminated string";
    QTest::newRow("bad binary") << "object X: TSpeedButton\n  Glyph = {12 3G}\nend" << "Line 2: Invalid binary data";
    QTest::newRow("not a picture") << "object X: TSpeedButton\n  Glyph = {1234}\nend"
                                   << "Line 2: Error reading X.Glyph: Invalid picture";
    QTest::newRow("missing end") << "object X: TSpeedButton\n  Flat = True\n" << "Line 3: 'end' expected";
    QTest::newRow("unknown method") << "object X: TSpeedButton\n  OnClick = XClick\nend"
                                    << "Line 2: Error reading X.OnClick: Method XClick not found";
    // A complete object followed by more text is refused rather than ignored.
    QTest::newRow("text after end") << "object X: TSpeedButton\nend\nend" << "Line 3: Text after the end of the object";
    QString deep;
    for (int i = 0; i < 100; ++i)
        deep += QString("object X%1: TSpeedButton\n").arg(i);
    QTest::newRow("control in a non-control") << "object H: THolder\n  object B: TSpeedButton\n  end\nend"
                                              << "Line 2: TSpeedButton cannot be placed inside H";
    QTest::newRow("nested too deep") << deep << "Line 65: Objects nested too deep";
    QTest::newRow("bad child") << "object X: TSpeedButton\n  object Y: TSpeedButton\n    Top = x1\n  end\nend"
                               << "Line 3: Error reading Y.Top: Invalid property value";
}

void TestComponents::badText()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    QWidget form;
    TReader reader;
    try {
        reader.ReadComponent(text, &form);
        // Reached only if the read returns normally; every row must throw EReadError.
        QFAIL("read");
    } catch (const EReadError &e) {
        QCOMPARE(e.message(), message);
    }
    // Whatever a read had built before it failed must be gone, leaving the form with no children.
    QVERIFY(form.children().isEmpty());
}

QTEST_MAIN(TestComponents)
#include "tst_components.moc"
