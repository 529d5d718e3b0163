// RptDlg: the report launcher. RptDlg <report index> [<single parameter value>] [auto]
#include "app/FrmRptDlg.h"
#include "app/TemplateDesigner.h"

#include "run/PageBuffers.h"
#include "run/StopSignals.h"

int main(int argc, char **argv)
{
    // The preview and print modules run in this process.
    rpt::keepPageBuffersInHeap();
    rpt::endOnStopSignals("RptDlg: stopped by a signal\n");
    rpt::TApplication app(argc, argv);
    rpt::Application->Initialize();
    rpt::InstallTemplateDesigner();
    rpt::Application->SetTitle(QStringLiteral("RptDlg"));
    auto *form = rpt::Application->CreateForm<rpt::TFormRptDlg>(rpt::LauncherEnvironment::ofProcess());
    // An "auto" run has already printed and closed the window during start-up.
    const int rc = form->IsClosed() ? 0 : rpt::Application->Run();
    return rc != 0 ? rc : rpt::rptDlgUnit().exitStatus;
}
