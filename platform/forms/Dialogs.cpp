/*
 * Message boxes, error boxes and the file-open dialog are each described by one TDialogRequest and
 * passed to ExecuteDialog. An installed hook answers first. Without one, a run with no screen gets
 * a stderr line and the escape button's result, and otherwise a QMessageBox or QFileDialog is
 * shown. MessageDlg, ShowErrorBox and TOpenDialog::Execute fill in the request. The smaller
 * helpers turn buttons into captions and modal results and choose the default and escape buttons.
 * The hook lives in one function-local static that SetDialogHook swaps.
 */
#include "platform/forms/Dialogs.h"

#include "platform/core/OneLine.h"

#include "platform/forms/Form.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>

namespace rpt {

namespace {
// A function-local static, so the hook exists from the first call on, whatever order globals are
// built in.
TDialogHook &hookSlot()
{
    static TDialogHook hook;
    return hook;
}

// Counts as having no screen when there is no QGuiApplication at all (plain QCoreApplication or
// none), or when Qt runs on the offscreen or minimal platform.
bool headless()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return true;
    const QString p = QGuiApplication::platformName();
    return p == QLatin1String("offscreen") || p == QLatin1String("minimal");
}

// Fixes the order in which a box adds its buttons, and the fallback order when the default and
// escape buttons are chosen.
const TMsgDlgBtn kAllButtons[] = {mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry,
                                  mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp};

QString typeCaption(TMsgDlgType t)
{
    switch (t) {
    case mtWarning: return QStringLiteral("Warning");
    case mtError: return QStringLiteral("Error");
    case mtInformation: return QStringLiteral("Information");
    case mtConfirmation: return QStringLiteral("Confirm");
    case mtCustom: break;
    }
    // mtCustom has no caption of its own and takes the application title, or Qt's application name
    // when no TApplication exists.
    return Application ? Application->Title() : QCoreApplication::applicationName();
}

QWidget *activeParent()
{
    // Without a QApplication there are no widget windows, so dialogs get no parent.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return nullptr;
    return QApplication::activeWindow();
}

// A box under a stay-on-top window could be neither seen nor answered.
void keepAbove(QWidget *dialog)
{
    if (stayOnTopWindowShown())
        dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

TModalResult showOnScreen(TDialogRequest &r)
{
    if (r.kind == TDialogRequest::OpenDialog) {
        QFileDialog dlg(activeParent(), r.title, r.initialDir, TOpenDialog::qtFilter(r.filter));
        dlg.setFileMode(QFileDialog::ExistingFile);
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        keepAbove(&dlg);
        const QStringList filters = dlg.nameFilters();
        // filterIndex counts from 1; an index outside the list keeps Qt's first filter. With
        // filters "Text (*.txt)" and "All (*)", index 2 selects "All (*)".
        if (r.filterIndex >= 1 && r.filterIndex <= filters.size())
            dlg.selectNameFilter(filters.at(r.filterIndex - 1));
        if (!r.fileName.isEmpty())
            dlg.selectFile(r.fileName);
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return mrCancel;
        // The answer goes back into the request as a cleaned absolute path; TOpenDialog::Execute
        // reads it from there.
        r.fileName = QDir::cleanPath(QFileInfo(dlg.selectedFiles().constFirst()).absoluteFilePath());
        return mrOk;
    }

    QMessageBox box(activeParent());
    box.setWindowTitle(r.caption);
    box.setText(r.text);
    box.setTextFormat(Qt::PlainText);
    keepAbove(&box);
    switch (r.type) {
    case mtWarning: box.setIcon(QMessageBox::Warning); break;
    case mtError: box.setIcon(QMessageBox::Critical); break;
    case mtInformation: box.setIcon(QMessageBox::Information); break;
    case mtConfirmation: box.setIcon(QMessageBox::Question); break;
    case mtCustom: box.setIcon(QMessageBox::NoIcon); break;
    }
    // An empty button set means a single OK button, here and in the headless answer.
    TMsgDlgButtons buttons = r.buttons.isEmpty() ? TMsgDlgButtons{mbOK} : r.buttons;
    QHash<QAbstractButton *, TMsgDlgBtn> map;
    const TMsgDlgBtn def = defaultButton(buttons);
    const TMsgDlgBtn esc = escapeButton(buttons);
    QAbstractButton *escButton = nullptr;
    for (TMsgDlgBtn b : kAllButtons) {
        if (!buttons.contains(b))
            continue;
        // Each button gets the same role; the map, not the role, tells which TMsgDlgBtn was
        // pressed.
        QPushButton *pb = box.addButton(buttonCaption(b), QMessageBox::ActionRole);
        map.insert(pb, b);
        if (b == def)
            box.setDefaultButton(pb);
        if (b == esc)
            escButton = pb;
    }
    if (escButton)
        box.setEscapeButton(escButton);
    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    if (clicked && map.contains(clicked))
        return modalResultOf(map.value(clicked));
    // Closing the box with no mapped button (for example by the title bar) counts as the escape
    // button.
    return modalResultOf(esc);
}

TModalResult answerHeadless(TDialogRequest &r)
{
    if (r.kind == TDialogRequest::OpenDialog) {
        std::fprintf(stderr, "rptdlg: file dialog not shown (no screen): %s\n", qPrintable(r.filter));
        return mrCancel;
    }
    // One line, as every message on stderr: a sentence with the database's lines below it.
    std::fprintf(stderr, "rptdlg: box not shown (no screen): %s: %s\n", qPrintable(r.caption), qPrintable(oneLine(r.text)));
    // The headless answer is the escape button's result: {mbYes, mbNo} gives mbNo and so mrNo, and
    // {mbOK} gives mrOk.
    return modalResultOf(escapeButton(r.buttons.isEmpty() ? TMsgDlgButtons{mbOK} : r.buttons));
}
} // namespace

TModalResult modalResultOf(TMsgDlgBtn b)
{
    switch (b) {
    case mbYes: return mrYes;
    case mbNo: return mrNo;
    case mbOK: return mrOk;
    case mbCancel: return mrCancel;
    case mbAbort: return mrAbort;
    case mbRetry: return mrRetry;
    case mbIgnore: return mrIgnore;
    case mbAll: return mrAll;
    case mbNoToAll: return mrNoToAll;
    case mbYesToAll: return mrYesToAll;
    // Help has no modal result of its own.
    case mbHelp: return mrNone;
    }
    return mrNone;
}

QString buttonCaption(TMsgDlgBtn b)
{
    switch (b) {
    case mbYes: return QStringLiteral("&Yes");
    case mbNo: return QStringLiteral("&No");
    case mbOK: return QStringLiteral("OK");
    case mbCancel: return QStringLiteral("Cancel");
    case mbAbort: return QStringLiteral("&Abort");
    case mbRetry: return QStringLiteral("&Retry");
    case mbIgnore: return QStringLiteral("&Ignore");
    case mbAll: return QStringLiteral("&All");
    case mbNoToAll: return QStringLiteral("N&o to All");
    case mbYesToAll: return QStringLiteral("Yes to &All");
    case mbHelp: return QStringLiteral("&Help");
    }
    return QString();
}

// Priority is Cancel, then No, then OK, then the first present in kAllButtons order. {mbYes,
// mbRetry} gives mbYes, and an empty set gives mbCancel.
TMsgDlgBtn escapeButton(TMsgDlgButtons buttons)
{
    if (buttons.contains(mbCancel))
        return mbCancel;
    if (buttons.contains(mbNo))
        return mbNo;
    if (buttons.contains(mbOK))
        return mbOK;
    for (TMsgDlgBtn b : kAllButtons)
        if (buttons.contains(b))
            return b;
    return mbCancel;
}

// Priority is OK, then Yes, then Retry, then the first present in kAllButtons order. {mbNo,
// mbCancel} gives mbNo, and an empty set gives mbOK.
TMsgDlgBtn defaultButton(TMsgDlgButtons buttons)
{
    if (buttons.contains(mbOK))
        return mbOK;
    if (buttons.contains(mbYes))
        return mbYes;
    if (buttons.contains(mbRetry))
        return mbRetry;
    for (TMsgDlgBtn b : kAllButtons)
        if (buttons.contains(b))
            return b;
    return mbOK;
}

// Returns the previous hook so a caller can put it back. Installing an empty hook restores the
// headless or on-screen path.
TDialogHook SetDialogHook(TDialogHook hook)
{
    TDialogHook old = std::move(hookSlot());
    hookSlot() = std::move(hook);
    return old;
}

bool HasDialogHook() { return bool(hookSlot()); }

TModalResult ExecuteDialog(TDialogRequest &request)
{
    if (TDialogHook hook = hookSlot())   // a copy: the hook may replace itself
        return hook(request);
    if (headless())
        return answerHeadless(request);
    return showOnScreen(request);
}

TModalResult MessageDlg(const QString &msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpCtx)
{
    TDialogRequest r;
    r.kind = TDialogRequest::MessageDlg;
    // The caption comes from the type, so MessageDlg callers cannot choose a title.
    r.caption = typeCaption(type);
    r.text = msg;
    r.type = type;
    r.buttons = buttons;
    r.helpCtx = helpCtx;
    return ExecuteDialog(r);
}

// Always an error box with OK alone. The result is discarded.
void ShowErrorBox(const QString &text, const QString &caption)
{
    TDialogRequest r;
    r.kind = TDialogRequest::ErrorBox;
    r.caption = caption;
    r.text = text;
    r.type = mtError;
    r.buttons = {mbOK};
    ExecuteDialog(r);
}

QString errorBoxText(const QString &message)
{
    // Adds a full stop when the last character sorts above '.': "Disk full" becomes "Disk full.",
    // while "Done." and "(x)" stay as they are.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

// ---------------------------------------------------------------------------------------

QString TOpenDialog::qtFilter(const QString &filter)
{
    // The filter is pipe-separated description|mask pairs, and a trailing odd part is dropped.
    // "Text (*.txt)|*.txt;*.log|All|*" becomes "Text [*.txt] (*.txt *.log);;All (*)".
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString masks = parts.at(i + 1).trimmed();
        masks.replace(QLatin1Char(';'), QLatin1Char(' '));
        QString desc = parts.at(i).trimmed();
        // Qt reads the masks from the last "(...)" of an entry.
        desc.replace(QLatin1Char('('), QLatin1Char('[')).replace(QLatin1Char(')'), QLatin1Char(']'));
        out << QStringLiteral("%1 (%2)").arg(desc, masks.simplified());
    }
    return out.join(QStringLiteral(";;"));
}

bool TOpenDialog::Execute()
{
    TDialogRequest r;
    r.kind = TDialogRequest::OpenDialog;
    r.caption = Title;
    r.title = Title;
    r.filter = Filter;
    r.filterIndex = FilterIndex;
    r.initialDir = InitialDir;
    r.fileName = FileName;
    // On cancel or an empty answer, FileName keeps its old value.
    if (ExecuteDialog(r) != mrOk || r.fileName.isEmpty())
        return false;
    QString name = r.fileName;
    // DefaultExt is added only when the chosen name has no suffix. With DefaultExt "rpt", "report"
    // becomes "report.rpt" and "report.txt" stays as it is.
    if (!DefaultExt.isEmpty() && QFileInfo(name).suffix().isEmpty())
        name += QLatin1Char('.') + DefaultExt;
    FileName = name;
    return true;
}

} // namespace rpt
