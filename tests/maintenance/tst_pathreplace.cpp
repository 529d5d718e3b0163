// The path dialog on its own: its layout, where the focus starts, and the two texts it
// hands back.
#include "maintenance/FrmPathReplace.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/forms/StdCtrls.h"

#include <QtTest>

using namespace rpt;

// Each slot builds its own dialog. initTestCase creates the application object once, before either
// test does.
class TestPathReplace : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { m_app = std::make_unique<TApplication>(); }
    void layoutAndTabOrder();
    void textsAreEmptiedOnCreationAndSetByOk();

private:
    std::unique_ptr<TApplication> m_app;
};

void TestPathReplace::layoutAndTabOrder()
{
    QString find, with;
    // The dialog holds both strings by reference. The second test shows that it empties them on
    // construction and fills them only when OK is pressed.
    TFormPathReplace d(find, with);
    QCOMPARE(d.objectName(), QString("FormPathReplace"));
    QCOMPARE(d.Caption(), QString("Dialog"));
    QCOMPARE(d.BorderStyle(), bsDialog);
    QCOMPARE(d.Position(), poScreenCenter);
    QCOMPARE(QSize(d.ClientWidth(), d.ClientHeight()), QSize(313, 126));
    const QList<std::pair<QWidget *, QRect>> bounds{
        {d.OKBtn, {79, 92, 75, 25}},      {d.CancelBtn, {159, 92, 75, 25}}, {d.Bevel1, {8, 8, 297, 77}},
        {d.Ed_OText, {96, 16, 191, 21}}, {d.Ed_NText, {96, 49, 191, 21}},
    };
    // Each geometry is compared as an exact (x, y, width, height) rectangle in client coordinates.
    for (const auto &[w, r] : bounds)
        QCOMPARE(w->geometry(), r);
    QCOMPARE(d.Label1->pos(), QPoint(24, 21));
    QCOMPARE(d.Label2->pos(), QPoint(24, 54));
    QCOMPARE(d.Label1->Caption(), QString("Text To Find"));
    QCOMPARE(d.Label2->Caption(), QString("Replace with "));
    // Return triggers the default button, so it closes the dialog with mrOk. The second test
    // depends on that.
    QVERIFY(d.OKBtn->Default() && d.OKBtn->ModalResult() == mrOk);
    QVERIFY(d.CancelBtn->Cancel() && d.CancelBtn->ModalResult() == mrCancel);

    d.Show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // Focus settles only after the window is exposed, so this polls. The first focused control is
    // the OK button, not the first edit.
    QTRY_COMPARE(d.ActiveControl(), static_cast<QWidget *>(d.OKBtn));
    QList<QWidget *> order{d.OKBtn};
    // Four Tabs from OK visit the other three controls and wrap back to OK. This proves the tab
    // order is a closed loop of exactly these four.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(d.focusWidget(), Qt::Key_Tab);
        order << d.focusWidget();
    }
    QCOMPARE(order, (QList<QWidget *>{d.OKBtn, d.CancelBtn, d.Ed_OText, d.Ed_NText, d.OKBtn}));
}

void TestPathReplace::textsAreEmptiedOnCreationAndSetByOk()
{
    // The strings start non-empty, so finding them empty afterwards shows the constructor cleared
    // them.
    QString find = "left", with = "over";
    TFormPathReplace d(find, with);
    QVERIFY(find.isEmpty() && with.isEmpty());
    d.Ed_OText->SetText(QString::fromUtf8("舊路徑"));
    d.Ed_NText->SetText("D:\\New");
    QVERIFY(find.isEmpty()); // typing alone hands nothing back
    // ShowModal blocks in its own event loop. The Return press is therefore queued on a zero timer
    // and runs once that loop is spinning.
    QTimer::singleShot(0, &d, [&d] { QTest::keyClick(d.OKBtn, Qt::Key_Return); });
    QCOMPARE(d.ShowModal(), mrOk);
    // The non-ASCII text comes back through the edit unchanged.
    QCOMPARE(find, QString::fromUtf8("舊路徑"));
    QCOMPARE(with, QString("D:\\New"));
}

QTEST_MAIN(TestPathReplace)
#include "tst_pathreplace.moc"
