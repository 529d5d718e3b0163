// RptDlg: the report launcher. RptDlg <report index> [<single parameter value>] [auto]
#include "app/FrmRptDlg.h"
#include "app/TemplateDesigner.h"

#include "run/StopSignals.h"

#include <malloc.h>

int main(int argc, char **argv)
{
    // The preview and print modules run in this process and take and give back buffers
    // of a page's size all the time. Above glibc's first threshold (128 kB) each would be
    // mapped and unmapped again, its pages faulted in every time: a 24,000-page print
    // spent 8 s in the kernel so. A large result held earlier used to raise the
    // threshold as it was freed; an unattended run now holds none, so it is set here.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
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
