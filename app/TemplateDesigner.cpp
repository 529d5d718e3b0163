/*
 * Supplies the template designer with sample rows: sampleForDefinition finds the launcher window
 * and runs the definition's script on its connection, and InstallTemplateDesigner registers an
 * opener that uses that sample.
 */
#include "app/TemplateDesigner.h"

#include "app/DesignerSamples.h"
#include "app/FrmRptDlg.h"
#include "designer/DesignerWindow.h"
#include "maintenance/FrmRptEdit.h"
#include "platform/forms/Form.h"
#include "platform/handoff/HandOffContract.h"

#include <QApplication>

namespace rpt {

designer::SampleData sampleForDefinition(const TTemplateDesignRequest &request)
{
    auto *launcher = qobject_cast<TFormRptDlg *>(FindForm(QStringLiteral("FormRptDlg")));
    // With no launcher window, fetchSample gets neither a query nor a rows file name.
    if (!launcher)
        return designer::fetchSample({}, QString());
    designer::SampleFetch fetch;
    // A blank or whitespace-only script leaves fetch empty, so fetchSample has no query to run.
    if (!request.sqlScript.trimmed().isEmpty()) {
        fetch = [&](int maxRows) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            // The guard restores the cursor even when scriptSample throws.
            struct Restore {
                ~Restore() { QApplication::restoreOverrideCursor(); }
            } restore;
            return scriptSample(*launcher->SQLConnection1, request.sqlScript, request.parameters, maxRows);
        };
    }
    return designer::fetchSample(fetch, launcher->Environment().file(QString::fromLatin1(handoff::RowsFileName)));
}

void InstallTemplateDesigner()
{
    SetTemplateDesigner([](QWidget *parent, const TTemplateDesignRequest &request) {
        return designer::designForDefinition(parent, request.templatePath, sampleForDefinition(request),
                                             request.reportName);
    });
}

} // namespace rpt
