// RptDlg: the report launcher. RptDlg <report index> [<single parameter value>] [auto]
#include "app/FrmRptDlg.h"
#include "app/TemplateDesigner.h"

#include "platform/core/OneLine.h"
#include "run/PageBuffers.h"
#include "run/StopSignals.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    // The preview and print modules run in this process.
    rpt::keepPageBuffersInHeap();
    rpt::endOnStopSignals("RptDlg: stopped by a signal\n");
    // An unattended print started where there is no screen (cron, a service) runs on
    // the offscreen platform, where no box can wait; without it Qt would not start at all.
    if (argc > 3 && std::strcmp(argv[3], "auto") == 0 && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // An unattended run's caller reads its outcome on stderr as one line; Qt's notes
    // about the session (no runtime folder under cron, say) would stand beside it in
    // English. Someone at a terminal still sees them.
    if (argc > 3 && std::strcmp(argv[3], "auto") == 0 && ::isatty(2) != 1)
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type != QtCriticalMsg && type != QtFatalMsg)
                return;
            const QByteArray line = (QStringLiteral("RptDlg: ") + rpt::oneLine(text) + u'\n').toUtf8();
            std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
            std::fflush(stderr);
        });
    rpt::TApplication app(argc, argv);
    rpt::Application->Initialize();
    rpt::InstallTemplateDesigner();
    rpt::Application->SetTitle(QStringLiteral("RptDlg"));
    auto *form = rpt::Application->CreateForm<rpt::TFormRptDlg>(rpt::LauncherEnvironment::ofProcess());
    // An "auto" run has already printed and closed the window during start-up.
    const int rc = form->IsClosed() ? 0 : rpt::Application->Run();
    return rc != 0 ? rc : rpt::rptDlgUnit().exitStatus;
}
