// The data-aware speed button: the enabling rule, the question and the action with its
// events, hints and glyphs by type and language, the coupled menu item, the data
// source's destruction, repeating while held and automatic names.
#include "controls/DBSBtn.h"
#include "platform/db/ClientDataSet.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/FormFile.h"

#include <QTimer>
#include <QtTest>

using namespace rpt;

namespace {

// Exposes the repeat timer and lets a test run a tick without waiting for it.
class ProbeButton : public TDBSpeedButton {
public:
    using TDBSpeedButton::TDBSpeedButton;
    using TCustomDBSpeedButton::RepeatTick;
    using TCustomDBSpeedButton::RepeatTimer;
};

// Installs a dialog hook for its own lifetime. It records every request and answers with answer,
// except error boxes, which get mrOk. The hook captures this, so the spy must stay where it was
// built until it is destroyed.
struct DialogSpy {
    QList<TDialogRequest> seen;
    // Set before the click that raises the question, since the hook reads it when the dialog is
    // requested.
    TModalResult answer = mrOk;
    // Put back by the destructor, so spies in nested scopes unwind to whatever hook was there
    // before.
    TDialogHook previous;
    DialogSpy()
    {
        previous = SetDialogHook([this](TDialogRequest &r) {
            seen.append(r);
            // Error boxes get mrOk whatever answer holds, so a test that declines questions still
            // sees a failing click's error reported and dismissed.
            return r.kind == TDialogRequest::ErrorBox ? mrOk : answer;
        });
    }
    ~DialogSpy() { SetDialogHook(previous); }
};

// Three rows n = 1..3 behind a data source, and a window for the buttons.
struct Fixture {
    // Declared first, so it is destroyed last: the buttons it owns outlive the data source and the
    // dataset, and see both go first.
    QWidget window;
    TClientDataSet cds{nullptr, "CDS1"};
    // The name DataSource1 is what the written form descriptions refer to and what the reader
    // resolves back to this source.
    TDataSource src{nullptr, "DataSource1"};

    // With rows = 0 the dataset is open but empty, which is the "empty" situation of the enabling
    // table.
    explicit Fixture(int rows = 3)
    {
        cds.FieldDefs().Add("n", ftInteger);
        cds.CreateDataSet();
        // Appending leaves the cursor on the last row, so the First() below is what puts every
        // test on the record with n = 1.
        for (int i = 1; i <= rows; ++i) {
            cds.Append();
            cds.FieldByName("n")->SetAsInteger(i);
            cds.Post();
        }
        cds.First();
        src.SetDataSet(&cds);
        // Wide enough that a point 60 pixels right of a 25-pixel button lies off the button but
        // still inside the window.
        window.resize(200, 60);
    }
    ProbeButton *button(TDBButtonType t, TMenuItem *item = nullptr)
    {
        // Type first: a change of type runs the rule under the old type only, and
        // binding the source runs it under the new one.
        auto *b = new ProbeButton(&window);
        b->SetDataButtonType(t);
        // Coupling the item before binding the source lets the rule that binding runs reach the
        // item as well.
        b->SetMenuItem(item);
        b->SetDataSource(&src);
        return b;
    }
    // Rows hold n = 1..rows in order, so n() doubles as the cursor's position: after one Next from
    // the first record it reads 2.
    int n() const { return cds.FieldByName("n")->AsInteger(); }
};

} // namespace

class TestDBSpeedButton : public QObject {
    Q_OBJECT
private slots:
    // SetLanguage also changes the default language for later buttons, so each test starts again
    // from US English.
    void init() { SetDefaultButtonLanguage(blUSEnglish); }

    void enablingRule_data();
    void enablingRule();
    void typeChangeRunsRuleUnderOldType();
    void reasonsBothEditingStates();
    void runtimeEnabledOverridesRule();
    void question_data();
    void question();
    void afterAction_data();
    void afterAction();
    void beforeActionAndCustomType();
    void hintsFollowTypeAndLanguage();
    void standardGlyphs();
    void menuItemCoupling();
    void menuItemOfAnotherOwnerDestroyed();
    void dataSourceDestroyed();
    void repeatWhileHeld();
    void repeatTimerReleasedInsideItsTick();
    void automaticNames_data();
    void automaticNames();
    void designMode();
    void formDescriptionWritten();
    void formDescriptionRules_data();
    void formDescriptionRules();
    void formDescriptionReadBack();
};

// Each row is one type in one situation with the expected Enabled. The type travels as an int so
// it fits a test column.
void TestDBSpeedButton::enablingRule_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("enabled");
    struct Row {
        TDBButtonType t;
        const char *situation;
        bool enabled;
    };
    // Situations: "first" is the fixture's start, "middle" is record 2 of 3, "last" is record 3,
    // and "empty" has no rows. For example, nbFirst is off on record 1 and on on record 2, while
    // nbInsert and nbAppend stay on in an empty dataset.
    const Row rows[] = {
        {nbFirst, "nosource", false}, {nbInsert, "nosource", false}, {nbPost, "closed", false},
        {nbFirst, "first", false},    {nbFirst, "middle", true},     {nbPrior, "first", false},
        {nbNext, "first", true},      {nbNext, "last", false},       {nbLast, "last", false},
        {nbFirst, "empty", false},    {nbNext, "empty", false},      {nbDelete, "empty", false},
        {nbEdit, "empty", false},     {nbInsert, "empty", true},     {nbAppend, "empty", true},
        {nbInsert, "readonly", false}, {nbDelete, "readonly", false}, {nbRefresh, "readonly", true},
        {nbFirst, "editing", false},  {nbInsert, "editing", false},  {nbRefresh, "editing", false},
        {nbPost, "editing", true},    {nbCancel, "editing", true},   {nbPost, "middle", false},
        {nbCancel, "middle", false},  {nbCustom, "middle", true},    {nbCustom, "editing", true},
    };
    for (const Row &r : rows)
        QTest::addRow("%s %s", qPrintable(buttonTypeName(r.t)), r.situation) << int(r.t) << r.situation << r.enabled;
}

void TestDBSpeedButton::enablingRule()
{
    QFETCH(int, type);
    QFETCH(QString, situation);
    QFETCH(bool, enabled);
    // Only "empty" needs a dataset with no rows; every other situation starts from three rows on
    // record 1.
    Fixture f(situation == "empty" ? 0 : 3);
    TMenuItem item(nullptr, "Item1");
    // A menu item is coupled so that the item's Enabled can be checked against the same
    // expectation as the button's.
    ProbeButton *b = f.button(TDBButtonType(type), &item);
    // The situation is reached after the button is bound: the rule follows the data.
    if (situation == "nosource")
        b->SetDataSource(nullptr);
    else if (situation == "closed")
        f.cds.Close();
    else if (situation == "middle")
        f.cds.Next();
    else if (situation == "last")
        f.cds.Last();
    else if (situation == "editing")
        f.cds.Edit();
    else if (situation == "readonly") {
        // Moving to record 2 also keeps position reasons out of the way, so in this situation only
        // the read-only reason can decide the result.
        f.cds.SetReadOnly(true);
        f.cds.Next();   // the rule runs on the next notice
    }
    QCOMPARE(b->Enabled(), enabled);
    // The coupled item has to agree with the button in every row.
    QCOMPARE(item.Enabled(), enabled);
}

void TestDBSpeedButton::typeChangeRunsRuleUnderOldType()
{
    Fixture f;
    // Created without a type, so the rule first runs under nbCustom, which keeps the button on.
    auto *b = new ProbeButton(&f.window);
    b->SetDataSource(&f.src);
    QVERIFY(b->Enabled());
    // On the first record: the rule ran under nbCustom and waits for the next notice.
    b->SetDataButtonType(nbFirst);
    QVERIFY(b->Enabled());
    QVERIFY(b->RuntimeEnabled());
    // The new type's default reasons arrive with the type change itself, even though the rule has
    // not yet run under that type.
    QCOMPARE(b->DisableReasons(), defaultDisableReasons(nbFirst));
    // Two notices in a row bring the cursor back to record 1. This time the rule runs under
    // nbFirst, which disables the button.
    f.cds.Next();
    f.cds.First();
    QVERIFY(!b->Enabled());
    // A custom type keeps the reasons it had.
    b->SetDataButtonType(nbCustom);
    QCOMPARE(b->DisableReasons(), defaultDisableReasons(nbFirst));
}

// With both editing reasons set, a custom button is off whether the dataset edits or browses.
// OnEnabledChanged counts only real changes of Enabled.
void TestDBSpeedButton::reasonsBothEditingStates()
{
    Fixture f;
    ProbeButton *b = f.button(nbCustom);
    int changes = 0;
    // Counts how often Enabled actually flips. It must stay at 1 across Edit, because the button
    // is already off.
    b->OnEnabledChanged = [&](QObject *) { ++changes; };
    b->SetDisableReasons({drEditing, drNotEditing});
    f.cds.Next();
    QVERIFY(!b->Enabled());
    f.cds.Edit();
    QVERIFY(!b->Enabled());
    QCOMPARE(changes, 1);
    // Clearing the reasons and posting back to browse turns the button on, which is the second and
    // last change.
    b->SetDisableReasons({});
    f.cds.Post();
    QVERIFY(b->Enabled());
    QCOMPARE(changes, 2);
}

// SetEnabled(false) from code takes the button out of the rule. It stays off on record 2, where
// nbNext would otherwise be on.
void TestDBSpeedButton::runtimeEnabledOverridesRule()
{
    Fixture f;
    TMenuItem item(nullptr, "Item1");
    ProbeButton *b = f.button(nbNext);
    b->SetMenuItem(&item);
    QVERIFY(b->Enabled());
    b->SetEnabled(false);
    QVERIFY(!b->RuntimeEnabled());
    f.cds.Next();
    QVERIFY(!b->Enabled());
    // Visiting the last record and returning to the first would flip a rule-driven button twice;
    // here nothing changes.
    f.cds.Last();
    f.cds.First();
    QVERIFY(!b->Enabled());
    // The item keeps its last state while the rule is off.
    QVERIFY(item.Enabled());
    f.cds.Last();
    b->SetEnabled(true);   // back to the rule, which disables at once on the last record
    QVERIFY(b->RuntimeEnabled());
    QVERIFY(!b->Enabled());
    QVERIFY(!item.Enabled());
    // A disabled parent is not a change of the button's own Enabled.
    f.cds.First();
    f.window.setEnabled(false);
    f.window.setEnabled(true);
    QVERIFY(b->RuntimeEnabled());
    QVERIFY(b->Enabled());
}

// answer is the spy's reply, and asked is the expected question, empty meaning no dialog at all.
// rowsAfter and nAfter show whether the action ran. For example, deleting record 1 of 3 leaves 2
// rows with the cursor on n = 2, and a declined Next stays on n = 1.
void TestDBSpeedButton::question_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("confirmDelete");
    QTest::addColumn<bool>("yesNoHandler");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<int>("rowsAfter");
    QTest::addColumn<int>("nAfter");
    QTest::newRow("delete OK") << int(nbDelete) << true << false << mrOk << "Delete record?" << 2 << 2;
    QTest::newRow("delete Cancel") << int(nbDelete) << true << false << mrCancel << "Delete record?" << 3 << 1;
    // mrNone, a box closed without a choice, counts as a decline just like Cancel.
    QTest::newRow("delete closed box") << int(nbDelete) << true << false << mrNone << "Delete record?" << 3 << 1;
    // With ConfirmDelete off, no question is asked and the delete runs. The spy's mrCancel is
    // never consulted.
    QTest::newRow("delete unconfirmed") << int(nbDelete) << false << false << mrCancel << "" << 2 << 2;
    // A question handler can make a type that does not otherwise ask, here nbNext, put a question
    // of its own.
    QTest::newRow("next Yes") << int(nbNext) << true << true << mrYes << "Sure?" << 3 << 2;
    QTest::newRow("next No") << int(nbNext) << true << true << mrNo << "Sure?" << 3 << 1;
    // mrYes is accepted as agreement in the same way as mrOk.
    QTest::newRow("delete handler Yes") << int(nbDelete) << true << true << mrYes << "Sure?" << 2 << 2;
}

void TestDBSpeedButton::question()
{
    QFETCH(int, type);
    QFETCH(bool, confirmDelete);
    QFETCH(bool, yesNoHandler);
    QFETCH(int, answer);
    QFETCH(QString, asked);
    QFETCH(int, rowsAfter);
    QFETCH(int, nAfter);
    Fixture f;
    DialogSpy spy;
    spy.answer = answer;
    ProbeButton *b = f.button(TDBButtonType(type));
    b->SetConfirmDelete(confirmDelete);
    int clicks = 0, before = 0, after = 0;
    b->OnClick = [&](QObject *) { ++clicks; };
    b->OnBeforeAction = [&](QObject *, bool &) { ++before; };
    b->OnAfterAction = [&](QObject *, bool &) { ++after; };
    if (yesNoHandler)
        b->OnGetQuestion = [](QObject *, QString &q, TMsgDlgButtons &buttons, int &helpCtx) {
            QCOMPARE(buttons, mbOKCancel);
            q = "Sure?";
            buttons = TMsgDlgButtons{mbYes, mbNo};
            helpCtx = 7;
        };
    b->Click();
    // OnClick fires exactly once, even when the question is later declined.
    QCOMPARE(clicks, 1);
    if (asked.isEmpty()) {
        QVERIFY(spy.seen.isEmpty());
    } else {
        QCOMPARE(spy.seen.size(), 1);
        QCOMPARE(spy.seen[0].text, asked);
        QCOMPARE(spy.seen[0].type, mtConfirmation);
        const TMsgDlgButtons shown = yesNoHandler ? TMsgDlgButtons{mbYes, mbNo} : mbOKCancel;
        QCOMPARE(spy.seen[0].buttons, shown);
        // With no handler, the help context stays 0; the handler's 7 must reach the dialog
        // unchanged.
        QCOMPARE(spy.seen[0].helpCtx, yesNoHandler ? 7 : 0);
    }
    QCOMPARE(f.cds.RecordCount(), rowsAfter);
    QCOMPARE(f.n(), nAfter);
    // A declined question ends the click: no action events.
    const bool went = answer == mrOk || answer == mrYes || asked.isEmpty();
    QCOMPARE(before, went ? 1 : 0);
    QCOMPARE(after, went ? 1 : 0);
}

// The exception from a failed action propagates unless an OnAfterAction handler clears the error
// flag it receives.
void TestDBSpeedButton::afterAction_data()
{
    QTest::addColumn<bool>("handler");
    QTest::addColumn<bool>("clearError");
    QTest::addColumn<bool>("propagates");
    QTest::newRow("no handler") << false << false << true;
    QTest::newRow("handler keeps Error") << true << false << true;
    QTest::newRow("handler clears Error") << true << true << false;
}

void TestDBSpeedButton::afterAction()
{
    QFETCH(bool, handler);
    QFETCH(bool, clearError);
    QFETCH(bool, propagates);
    Fixture f;
    ProbeButton *b = f.button(nbPost);
    f.cds.Edit();
    // Makes Post throw, so that the nbPost click fails inside the dataset.
    f.cds.BeforePost = [](TDataSet *) { throw Exception("refused"); };
    QList<bool> errors;
    if (handler)
        b->OnAfterAction = [&](QObject *, bool &error) {
            errors << error;
            if (clearError)
                error = false;
        };
    bool thrown = false;
    try {
        b->Click();
    } catch (const Exception &e) {
        thrown = true;
        QCOMPARE(e.message(), QString("refused"));
    }
    QCOMPARE(thrown, propagates);
    // The handler is called once, and it sees error = true for the failed post.
    QCOMPARE(errors, handler ? QList<bool>{true} : QList<bool>{});
    // The failed post leaves the dataset still in edit mode.
    QCOMPARE(f.cds.State(), dsEdit);
}

void TestDBSpeedButton::beforeActionAndCustomType()
{
    Fixture f;
    ProbeButton *next = f.button(nbNext);
    QList<bool> seen;
    // For a standard type, done arrives false. Setting it true suppresses the operation, yet
    // OnAfterAction still fires with error false.
    next->OnBeforeAction = [&](QObject *, bool &done) {
        seen << done;
        done = true;
    };
    QList<bool> errors;
    next->OnAfterAction = [&](QObject *, bool &error) { errors << error; };
    next->Click();
    QCOMPARE(f.n(), 1);   // suppressed
    QCOMPARE(seen, QList<bool>{false});
    QCOMPARE(errors, QList<bool>{false});

    ProbeButton *custom = f.button(nbCustom);
    seen.clear();
    errors.clear();
    // For nbCustom there is no standard operation, so done already arrives true.
    custom->OnBeforeAction = [&](QObject *, bool &done) { seen << done; };
    custom->OnAfterAction = [&](QObject *, bool &error) { errors << error; };
    custom->Click();
    QCOMPARE(seen, QList<bool>{true});
    QCOMPARE(errors, QList<bool>{false});

    // No usable data source: the operation is skipped, OnAfterAction still fires.
    f.cds.Close();
    errors.clear();
    // The before-action handler is removed, so the skipped operation can only come from the closed
    // dataset.
    next->OnBeforeAction = {};
    next->Click();
    QCOMPARE(errors, QList<bool>{false});
}

void TestDBSpeedButton::hintsFollowTypeAndLanguage()
{
    Fixture f;
    ProbeButton *b = f.button(nbFirst);
    // The default language is US English, reset by init, so nbFirst's standard hint is "First".
    QCOMPARE(b->Hint(), QString("First"));
    b->SetDataButtonType(nbAppend);
    QCOMPARE(b->Hint(), QString("New"));   // Append shares Insert's hint
    // Changing one button's language also becomes the default for buttons created afterwards, as
    // the next check and the new button below show.
    b->SetLanguage(blGerman);
    QCOMPARE(b->Hint(), QString("Neu"));
    QCOMPARE(DefaultButtonLanguage(), blGerman);
    b->SetDataButtonType(nbRefresh);
    QCOMPARE(b->Hint(), QString("Aktualisieren"));
    // A hint of the designer's own survives type and language changes.
    b->SetHint("Reload the list");
    b->SetDataButtonType(nbDelete);
    b->SetLanguage(blHebrew);
    QCOMPARE(b->Hint(), QString("Reload the list"));
    // A standard hint of another language is not the current language's: it stays.
    b->SetHint("Löschen");
    b->SetLanguage(blSpanish);
    QCOMPARE(b->Hint(), QString("Löschen"));
    // Once the hint is cleared, the next language change supplies the type's standard hint again,
    // here the Portuguese one for nbDelete.
    b->SetHint(QString());
    b->SetLanguage(blPortugues);
    QCOMPARE(b->Hint(), QString("Exclui"));
    // nbCustom leaves the hint alone.
    b->SetDataButtonType(nbCustom);
    QCOMPARE(b->Hint(), QString("Exclui"));
    // Buttons created later start in the last language set.
    auto *later = new ProbeButton(&f.window);
    QCOMPARE(later->Language(), blPortugues);
    later->SetDataButtonType(nbPost);
    QCOMPARE(later->Hint(), QString("Salva"));
}

void TestDBSpeedButton::standardGlyphs()
{
    // Each standard type has a resource named dbn_ followed by one of these keys.
    const char *keys[] = {"FIRST", "PRIOR", "NEXT", "LAST", "INSERT", "DELETE", "EDIT", "POST", "CANCEL", "REFRESH"};
    for (const char *k : keys) {
        const QImage img = LoadResourceGlyph(QStringLiteral("dbn_%1").arg(k));
        QVERIFY2(!img.isNull(), k);
        QCOMPARE(img.width(), 2 * img.height());   // normal and disabled side by side
    }
    // Looks up a mixed-case name, so resource lookup is expected to ignore case.
    QVERIFY(LoadResourceGlyph("DBN_first").cacheKey() != 0 && !LoadResourceGlyph("DBN_first").isNull());
    // An unknown name yields a null image rather than failing.
    QVERIFY(LoadResourceGlyph("dbn_nothing").isNull());

    Fixture f;
    ProbeButton *b = f.button(nbFirst);
    QVERIFY(!b->Glyph().isNull());
    QCOMPARE(b->NumGlyphs(), 2);
    QVERIFY(!b->CustomGlyph());
    // A glyph of the designer's own is marked, and replaced by the next standard type.
    QImage own(16, 16, QImage::Format_ARGB32);
    own.fill(Qt::red);
    b->SetGlyph(own);
    QVERIFY(b->CustomGlyph());
    b->SetDataButtonType(nbLast);
    QVERIFY(!b->CustomGlyph());
    // Standard glyphs hold two frames side by side, so a 32-pixel width means two 16-pixel frames.
    QCOMPARE(b->Glyph().width(), 32);
    // nbCustom keeps the glyph and marks it to be written.
    const qint64 key = b->Glyph().cacheKey();
    b->SetDataButtonType(nbCustom);
    QCOMPARE(b->Glyph().cacheKey(), key);
    QVERIFY(b->CustomGlyph());
    // A handler on the glyph before the button chained it is still called.
    int earlier = 0;
    auto *c = new ProbeButton(&f.window);
    // Captures the handler already on OnGlyphChange and forwards to it, so both the test's counter
    // and the earlier handler run.
    c->OnGlyphChange = [&, prev = c->OnGlyphChange](QObject *s) {
        ++earlier;
        prev(s);
    };
    c->SetGlyph(own);
    QCOMPARE(earlier, 1);
    QVERIFY(c->CustomGlyph());
}

void TestDBSpeedButton::menuItemCoupling()
{
    Fixture f;
    // The spy answers mrOk by default, so the delete started from the item is confirmed and runs.
    DialogSpy spy;
    TMenuItem item(nullptr, "Delete1");
    QList<QObject *> itemSenders;
    item.OnClick = [&](QObject *s) { itemSenders << s; };
    auto *b = f.button(nbDelete);
    int clicks = 0;
    b->OnClick = [&](QObject *) { ++clicks; };
    b->SetMenuItem(&item);
    QCOMPARE(b->MenuItem(), &item);
    QVERIFY(item.Enabled());
    // Clicking the coupled item runs the button's whole click first, and then the item's own
    // handler with the item as sender.
    item.Click();
    // The button's click (question, delete), then the item's own handler.
    QCOMPARE(clicks, 1);
    QCOMPARE(spy.seen.size(), 1);
    QCOMPARE(f.cds.RecordCount(), 2);
    QCOMPARE(itemSenders, QList<QObject *>{&item});
    // The item follows the rule.
    f.cds.Edit();
    QVERIFY(!item.Enabled());
    f.cds.Cancel();
    QVERIFY(item.Enabled());
    // Uncoupled: the item's own handler is back.
    b->SetMenuItem(nullptr);
    item.Click();
    QCOMPARE(clicks, 1);
    QCOMPARE(itemSenders.size(), 2);
    // Destroying the button restores the handler too.
    b->SetMenuItem(&item);
    delete b;
    item.Click();
    QCOMPARE(itemSenders.size(), 3);
}

// The item belongs to another owner and is freed while still coupled. The button must forget it
// and afterwards run the rule without it.
void TestDBSpeedButton::menuItemOfAnotherOwnerDestroyed()
{
    Fixture f;
    QObject otherForm;
    auto *item = new TMenuItem(&otherForm, "Next1");
    ProbeButton *b = f.button(nbNext);
    b->SetMenuItem(item);
    delete item;
    QCOMPARE(b->MenuItem(), nullptr);
    // On record 2 the rule runs again and must not reach the freed item.
    f.cds.Next();   // the rule no longer touches the item
    QVERIFY(b->Enabled());
}

void TestDBSpeedButton::dataSourceDestroyed()
{
    Fixture f;
    // Allocated on the heap so the test can destroy it while the button is still bound to it.
    auto *src = new TDataSource(nullptr, "DataSource9");
    src->SetDataSet(&f.cds);
    ProbeButton *b = f.button(nbNext);
    b->SetDataSource(src);
    QVERIFY(b->Enabled());
    int changes = 0;
    b->OnEnabledChanged = [&](QObject *) { ++changes; };
    // Destroying the bound source clears the button's reference and disables it, firing
    // OnEnabledChanged exactly once.
    delete src;
    QCOMPARE(b->DataSource(), nullptr);
    QVERIFY(!b->Enabled());
    QCOMPARE(changes, 1);
    b->Click();   // no data source: nothing happens, nothing fails
    QCOMPARE(f.n(), 1);
}

void TestDBSpeedButton::repeatWhileHeld()
{
    // Twenty rows, so repeated Next never reaches the last record while the mouse is held.
    Fixture f(20);
    ProbeButton *b = f.button(nbNext);
    // Gives the button a known 25×25 area, so that (5, 5) is on it and (60, 5) is off it.
    b->setGeometry(0, 0, 25, 25);
    f.window.show();
    // Mouse events reach the button only once the window is shown and exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
    QTimer *t = b->RepeatTimer();
    QVERIFY(t);
    // The first repeat waits 400 ms. After the first tick the interval drops to 100 ms.
    QCOMPARE(t->interval(), 400);
    QVERIFY(t->isActive());
    // Runs one tick at once instead of waiting 400 ms. Each tick is one Next, taking n from 1 to
    // 2.
    b->RepeatTick();
    QCOMPARE(t->interval(), 100);
    QCOMPARE(f.n(), 2);
    // Off the button the repetition pauses; back on, it resumes.
    QTest::mouseMove(b, QPoint(60, 5));
    // Repaints at once, so the state is checked after the move has been fully handled.
    b->repaint();
    QVERIFY(!t->isActive());
    QTest::mouseMove(b, QPoint(5, 5));
    b->repaint();
    QVERIFY(t->isActive());
    // Event processing drives it too: at 100 ms, a few ticks arrive within half a second.
    QTRY_VERIFY_WITH_TIMEOUT(f.n() >= 4, 3000);
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(5, 5));
    // Release frees the timer, and waiting 250 ms, more than two intervals, shows no tick is still
    // pending.
    QCOMPARE(b->RepeatTimer(), nullptr);
    const int n = f.n();
    QTest::qWait(250);
    QCOMPARE(f.n(), n);
    // Types that do not repeat get no timer; neither does a right press.
    ProbeButton *last = f.button(nbLast);
    last->setGeometry(30, 0, 25, 25);
    // Moves off the last record so nbLast is enabled, and the missing timer comes from its type
    // alone.
    f.cds.First();
    QTest::mousePress(last, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(last->RepeatTimer(), nullptr);
    QTest::mouseRelease(last, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mousePress(b, Qt::RightButton, {}, QPoint(5, 5));
    QCOMPARE(b->RepeatTimer(), nullptr);
    QTest::mouseRelease(b, Qt::RightButton, {}, QPoint(5, 5));
}

void TestDBSpeedButton::repeatTimerReleasedInsideItsTick()
{
    Fixture f(20);
    DialogSpy spy;
    ProbeButton *b = f.button(nbNext);
    b->setGeometry(0, 0, 25, 25);
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));

    // The mouse is released while the tick's click is still running.
    QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
    // A QPointer becomes null when the timer is destroyed, which lets the test watch its lifetime
    // without keeping it alive.
    QPointer<QTimer> t = b->RepeatTimer();
    b->OnClick = [&](QObject *) {
        // Clears itself first so this handler runs only for this one tick.
        b->OnClick = {};
        QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(b->RepeatTimer(), nullptr);
        QVERIFY(t);   // not freed under its own tick
    };
    b->RepeatTick();
    QCOMPARE(b->RepeatTimer(), nullptr);
    // The timer is freed only once events are processed after the tick has returned.
    QTRY_VERIFY(!t);

    // A failing click frees the timer from inside its tick; the error reaches the box.
    QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
    t = b->RepeatTimer();
    QVERIFY(t);
    // A throwing click inside a tick: the timer is released and the error goes to the error box,
    // which the spy answers with mrOk.
    b->OnClick = [](QObject *) { throw Exception("no more"); };
    b->RepeatTick();
    QCOMPARE(b->RepeatTimer(), nullptr);
    QCOMPARE(spy.seen.size(), 1);
    QCOMPARE(spy.seen[0].kind, TDialogRequest::ErrorBox);
    QTRY_VERIFY(!t);
    b->OnClick = {};
    // Releases the mouse after the timer is gone; this must be harmless.
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(5, 5));
}

// others are names already taken on the form, and from and to are the type changes. For example,
// "DBSpeedButton2" with "dbSBtnFirst" taken becomes "dbSBtnFirst2". "dbSBtnNext3" moving to
// nbPost, whose name "dbSBtnSave" is taken, becomes "dbSBtnSave3". A name that is neither a base
// name nor a type name, such as "MyFirst", stays as it is.
void TestDBSpeedButton::automaticNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("others");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("expected");
    const QStringList none;
    QTest::newRow("new button") << "DBSpeedButton1" << none << int(nbCustom) << int(nbFirst) << "dbSBtnFirst";
    QTest::newRow("base name alone") << "DBSpeedButton" << none << int(nbCustom) << int(nbPrior) << "dbSBtnPrior";
    QTest::newRow("taken, numbered from own number") << "DBSpeedButton2" << QStringList{"dbSBtnFirst"}
                                                     << int(nbCustom) << int(nbFirst) << "dbSBtnFirst2";
    QTest::newRow("taken ignoring case") << "DBSpeedButton1" << QStringList{"DBSBTNFIRST"} << int(nbCustom)
                                         << int(nbFirst) << "dbSBtnFirst1";
    QTest::newRow("own name kept") << "MyFirst" << none << int(nbCustom) << int(nbFirst) << "MyFirst";
    QTest::newRow("type name to another type") << "dbSBtnFirst" << none << int(nbFirst) << int(nbAppend)
                                               << "dbSBtnAppend";
    QTest::newRow("type name numbered") << "dbSBtnNext3" << QStringList{"dbSBtnSave"} << int(nbNext)
                                        << int(nbPost) << "dbSBtnSave3";
    QTest::newRow("back to custom") << "dbSBtnFirst" << none << int(nbFirst) << int(nbCustom) << "DBSpeedButton1";
    QTest::newRow("back to custom, taken") << "dbSBtnFirst" << QStringList{"DBSpeedButton1"} << int(nbFirst)
                                           << int(nbCustom) << "DBSpeedButton2";
    QTest::newRow("custom type name") << "dbSBtn4" << none << int(nbCustom) << int(nbEdit) << "dbSBtnEdit";
    QTest::newRow("not a number") << "DBSpeedButtonX" << none << int(nbCustom) << int(nbFirst) << "DBSpeedButtonX";
    QTest::newRow("zero is no number") << "DBSpeedButton0" << none << int(nbCustom) << int(nbFirst)
                                       << "DBSpeedButton0";
    // Names 63 and 64 are taken, and the search ends at 65 without a free name, so the old name
    // stays.
    QTest::newRow("search reaches 65") << "DBSpeedButton63"
                                       << QStringList{"dbSBtnFirst", "dbSBtnFirst63", "dbSBtnFirst64"}
                                       << int(nbCustom) << int(nbFirst) << "DBSpeedButton63";
    // Starting at 65, the button keeps its name even though only the unnumbered name is taken.
    // Above 65, as in the next row, 70 is taken and numbering moves on to 71.
    QTest::newRow("starts at 65") << "DBSpeedButton65" << QStringList{"dbSBtnFirst"} << int(nbCustom)
                                  << int(nbFirst) << "DBSpeedButton65";
    QTest::newRow("above 65 counts on") << "DBSpeedButton70" << QStringList{"dbSBtnFirst", "dbSBtnFirst70"}
                                        << int(nbCustom) << int(nbFirst) << "dbSBtnFirst71";
}

void TestDBSpeedButton::automaticNames()
{
    QFETCH(QString, name);
    QFETCH(QStringList, others);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, expected);
    QWidget form;
    for (const QString &o : others)
        (new QObject(&form))->setObjectName(o);
    auto *b = new TDBSpeedButton(&form, name);
    b->SetDataButtonType(TDBButtonType(from));   // not designing yet: no renaming
    QCOMPARE(b->Name(), name);
    // Renaming happens only while designing, so only the second type change may alter the name.
    b->SetDesigning(true);
    b->SetDataButtonType(TDBButtonType(to));
    QCOMPARE(b->Name(), expected);
}

void TestDBSpeedButton::designMode()
{
    // In the designer the button shows its designed state: no rule, no hooked item, no
    // before-action handler; Enabled is what RuntimeEnabled stores.
    Fixture f;
    TMenuItem item(nullptr, "N1");
    int itemClicks = 0, before = 0;
    item.OnClick = [&](QObject *) { ++itemClicks; };
    // Already named for nbFirst, so the design-time type change below has no reason to rename it.
    auto *b = new ProbeButton(&f.window, "dbSBtnFirst");
    b->SetDesigning(true);
    b->SetDataButtonType(nbFirst);
    b->SetDataSource(&f.src);   // on the first record: the rule would disable it
    QVERIFY(b->Enabled());
    b->SetMenuItem(&item);
    // While designing, the item is not hooked: only its own handler runs.
    item.Click();
    QCOMPARE(itemClicks, 1);
    b->OnBeforeAction = [&](QObject *, bool &) { ++before; };
    b->Click();
    QCOMPARE(before, 0);
    // In the designer, SetEnabled sets both the stored RuntimeEnabled and the shown Enabled, and
    // data moves do not change them.
    b->SetEnabled(false);
    QVERIFY(!b->RuntimeEnabled());
    f.cds.Next();
    QVERIFY(!b->Enabled());
}

// Only values that differ from their defaults are written. The standard glyph, the language and
// ConfirmDelete are absent, and nbInsert's default reasons are written out.
void TestDBSpeedButton::formDescriptionWritten()
{
    Fixture f;
    ProbeButton *b = f.button(nbInsert);
    b->SetName("dbSBtnNew");
    QCOMPARE(WriteComponent(b), QString("object dbSBtnNew: TDBSpeedButton\n"
                                        "  Left = 0\n"
                                        "  Top = 0\n"
                                        "  Width = 23\n"
                                        "  Height = 22\n"
                                        "  Hint = 'New'\n"
                                        "  NumGlyphs = 2\n"
                                        "  DataButtonType = nbInsert\n"
                                        "  DataSource = DataSource1\n"
                                        "  DisableReasons = [drReadonly, drEditing]\n"
                                        "  RuntimeEnabled = True\n"
                                        "end\n"));
}

// Each row applies one change, then lists substrings that must and must not appear on indented
// property lines. For example, "New" followed by character 26032 is written as 'New'#26032.
void TestDBSpeedButton::formDescriptionRules_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<QStringList>("notWritten");
    QTest::newRow("confirm off") << "confirm" << QStringList{"ConfirmDelete = False"} << QStringList{};
    QTest::newRow("language") << "german" << QStringList{"Hint = 'Neu'", "Language = blGerman"} << QStringList{};
    QTest::newRow("standard glyph") << "" << QStringList{} << QStringList{"Glyph =", "Language", "ConfirmDelete"};
    QTest::newRow("own glyph") << "glyph" << QStringList{"Glyph = {89504E47"} << QStringList{};
    QTest::newRow("custom keeps glyph") << "custom" << QStringList{"Glyph = {", "DataButtonType = nbCustom"}
                                        << QStringList{};
    QTest::newRow("disabled from code") << "disabled" << QStringList{"Enabled = False", "RuntimeEnabled = False"}
                                        << QStringList{};
    // The after-action handler is written as the button name plus "AfterAction". OnBeforeAction
    // was never assigned, so it is absent.
    QTest::newRow("event and menu") << "events" << QStringList{"OnAfterAction = dbSBtnNewAfterAction", "MenuItem = N1"}
                                    << QStringList{"OnBeforeAction"};
    QTest::newRow("caption and look") << "look" << QStringList{"Caption = 'New'#26032", "Flat = True", "Layout = blGlyphTop"}
                                      << QStringList{"Spacing", "Margin"};
}

void TestDBSpeedButton::formDescriptionRules()
{
    QFETCH(QString, change);
    QFETCH(QStringList, written);
    QFETCH(QStringList, notWritten);
    Fixture f;
    // Owned by the window and named N1, which is the name the "event and menu" row expects to see
    // as MenuItem.
    TMenuItem item(&f.window, "N1");
    ProbeButton *b = f.button(nbInsert);
    b->SetName("dbSBtnNew");
    if (change == "confirm")
        b->SetConfirmDelete(false);
    else if (change == "german")
        b->SetLanguage(blGerman);
    else if (change == "glyph" || change == "custom") {
        QImage own(8, 8, QImage::Format_ARGB32);
        own.fill(Qt::blue);
        if (change == "glyph")
            b->SetGlyph(own);
        else
            b->SetDataButtonType(nbCustom);
    } else if (change == "disabled")
        b->SetEnabled(false);
    else if (change == "events") {
        b->OnAfterAction = [](QObject *, bool &) {};
        b->SetMenuItem(&item);
    } else if (change == "look") {
        b->SetCaption("New" + QString(QChar(26032)));
        b->SetFlat(true);
        b->SetLayout(blGlyphTop);
    }
    const QString text = WriteComponent(b);
    for (const QString &w : written)
        QVERIFY2(text.contains("  " + w), qPrintable(text));
    for (const QString &n : notWritten)
        QVERIFY2(!text.contains("  " + n), qPrintable(text));
    // RuntimeEnabled comes last, always.
    QVERIFY(text.endsWith(QString("  RuntimeEnabled = %1\nend\n").arg(change == "disabled" ? "False" : "True")));
}

void TestDBSpeedButton::formDescriptionReadBack()
{
    Fixture f;
    ProbeButton *b = f.button(nbDelete);
    b->SetName("dbSBtnDelete");
    b->SetLanguage(blSpanish);
    b->SetConfirmDelete(false);
    // A non-default reason set, so reading back must restore the stored value rather than derive
    // it from the type.
    b->SetDisableReasons({drEOF});
    int afterCalls = 0;
    b->OnAfterAction = [](QObject *, bool &) {};
    b->SetEnabled(false);
    const QString text = WriteComponent(b);

    QWidget form2;
    TReader reader;
    // The reader maps method names to handlers. The written name is the button name plus
    // "AfterAction".
    reader.Methods.insert("dbSBtnDeleteAfterAction", TAfterActionEvent([&](QObject *, bool &) { ++afterCalls; }));
    // Resolves only DataSource1; every other reference comes back null.
    reader.ResolveReference = [&](const QString &name) -> QObject * { return name == "DataSource1" ? &f.src : nullptr; };
    auto *r = qobject_cast<TDBSpeedButton *>(reader.ReadComponent(text, &form2));
    QVERIFY(r);
    QCOMPARE(r->parent(), &form2);
    QCOMPARE(r->Name(), QString("dbSBtnDelete"));
    // No loading or reading flag may remain set on the finished component.
    QCOMPARE(r->ComponentState() & (csLoading | csReading), 0);
    QCOMPARE(r->DataButtonType(), nbDelete);
    QCOMPARE(r->DisableReasons(), TDBBDisableReasons{drEOF});   // the stored value, not the type's default
    QCOMPARE(r->Language(), blSpanish);
    // The hint is Spanish because the language was read back, not written back as a custom hint.
    QCOMPARE(r->Hint(), QString("Borrar"));
    QVERIFY(!r->ConfirmDelete());
    QCOMPARE(r->DataSource(), &f.src);
    // The standard glyph was not written; Loaded loads it again.
    QVERIFY(!text.contains("Glyph ="));
    QVERIFY(!r->Glyph().isNull());
    QCOMPARE(r->NumGlyphs(), 2);
    QVERIFY(!r->CustomGlyph());
    // Disabled from code before writing: stays disabled whatever the data.
    QVERIFY(!r->RuntimeEnabled());
    QVERIFY(!r->Enabled());
    f.cds.Next();
    QVERIFY(!r->Enabled());
    // Calls the handler that was read back; make_unique supplies a bool lvalue for the reference
    // parameter.
    r->OnAfterAction(r, *std::make_unique<bool>(false));
    QCOMPARE(afterCalls, 1);
    // Writing the read component reproduces the original text exactly.
    QCOMPARE(WriteComponent(r), text);

    // A method the reader does not know, or a reference it cannot resolve, fails the
    // read and leaves nothing behind.
    const int children = form2.children().size();
    TReader bare;
    // The first read fails on the unknown method, because bare has no Methods.
    QVERIFY_THROWS_EXCEPTION(EReadError, bare.ReadComponent(text, &form2));
    // Copies the methods so that only the unresolved DataSource1 can fail this read.
    bare.Methods = reader.Methods;
    try {
        bare.ReadComponent(text, &form2);
        QFAIL("read without the data source");
    } catch (const EReadError &e) {
        // The error message must name the reference that could not be resolved.
        QVERIFY2(e.message().contains("DataSource1"), qPrintable(e.message()));
    }
    QCOMPARE(form2.children().size(), children);
}

// Creates the application and runs every slot, calling init before each one.
QTEST_MAIN(TestDBSpeedButton)
#include "tst_dbspeedbutton.moc"
