#include "app/TemplateDesigner.h"

#include "designer/DesignerWindow.h"
#include "maintenance/FrmRptEdit.h"
#include "platform/cds/CdsFile.h"
#include "platform/core/Paths.h"
#include "platform/handoff/HandOffContract.h"

#include <QDir>
#include <QFileInfo>

namespace rpt {

void InstallTemplateDesigner()
{
    SetTemplateDesigner([](QWidget *parent, const TTemplateDesignRequest &request) {
        designer::SampleData sample;
        const QString rows = QDir(executableDir()).filePath(QString::fromLatin1(handoff::RowsFileName));
        if (QFileInfo(rows).isFile()) {
            try {
                sample = designer::loadSample(rows);
            } catch (const cds::CdsError &) {
                // A result that cannot be read only costs the field list; the design goes on.
            }
        }
        return designer::designForDefinition(parent, request.templatePath, sample, request.reportName);
    });
}

} // namespace rpt
