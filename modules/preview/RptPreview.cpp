// RptPreview.so: shows the handed-off report in a modal preview window and returns
// when the user closes it. Runs inside the launcher's own QApplication.

#include "modules/preview/PreviewDialog.h"
#include "modules/report/HandOff.h"
#include "platform/core/OneLine.h"
#include "platform/handoff/HandOffContract.h"
#include "platform/text/QtTranslations.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <exception>

extern "C" __attribute__((visibility("default"))) void ShowForm(void);
extern "C" __attribute__((visibility("default"))) int ShowFormResult(void);

namespace {

using namespace rpt::report;

const QString kTitle = QStringLiteral("報表預覽");
int lastResult = rpt::handoff::ModuleFailed;

void showError(const QString &message)
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        QMessageBox::critical(QApplication::activeWindow(), kTitle, message);
    } else {
        const QByteArray bytes = (QStringLiteral("RptPreview: ") + rpt::oneLine(message) + u'\n').toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    }
}

bool stayOnTopWindowShown()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && !w->isMinimized() && (w->windowFlags() & Qt::WindowStaysOnTopHint))
            return true;
    return false;
}

void run()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        throw HandOffError(QStringLiteral("程式沒有啟動視窗介面，無法顯示預覽"));
    rpt::installQtTranslations();
    const HandOff handOff = readHandOff(
        {moduleDirectory(reinterpret_cast<const void *>(&ShowForm)), QCoreApplication::applicationDirPath()});
    auto report = prepareReport(handOff);
    // No parent: the launcher minimises its window before the preview, and a child of a
    // minimised window may not show at all.
    PreviewDialog dialog(std::move(report), handOff.outputDirectory());
    dialog.setWindowModality(Qt::ApplicationModal);
    // Where the launcher's stay-on-top window could not be minimised, the preview
    // would open underneath it.
    if (stayOnTopWindowShown())
        dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    dialog.exec();
    if (!dialog.failure().isEmpty())
        throw HandOffError(QStringLiteral("無法讀取查詢結果：%1").arg(dialog.failure()));
}

} // namespace

extern "C" void ShowForm(void)
{
    // Nothing may unwind into the caller: it is a plain C entry.
    lastResult = rpt::handoff::ModuleFailed;
    try {
        run();
        lastResult = rpt::handoff::ModuleDone;
    } catch (const HandOffError &e) {
        showError(QStringLiteral("無法預覽報表：%1").arg(e.message()));
    } catch (const std::exception &e) {
        showError(QStringLiteral("無法預覽報表：%1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        showError(QStringLiteral("無法預覽報表：發生未預期的錯誤"));
    }
}

extern "C" int ShowFormResult(void)
{
    return lastResult;
}
