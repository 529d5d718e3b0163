// RptDlg: the report launcher. RptDlg <report index> [<single parameter value>] [auto]
#include "app/FrmRptDlg.h"
#include "app/TemplateDesigner.h"

#include <csignal>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace {

// The database client library installs SIGTERM and SIGINT handlers of its own once it
// is loaded, and they do not end the process, so neither `timeout` nor Ctrl+C could
// stop a run. The two signals are blocked in every thread (threads inherit the mask,
// so this comes before any is started) and taken by one thread of ours, which ends
// the process the default way. Nothing is left half done by that: every file is
// written under another name and renamed into place, the report's transaction is
// never committed, and the database undoes what a vanished connection left open.
void endOnStopSignals()
{
    static sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &stops, nullptr) != 0)
        return;
    std::thread([] {
        int sig = 0;
        while (sigwait(&stops, &sig) != 0) {
        }
        static const char note[] = "RptDlg: stopped by a signal\n";
        [[maybe_unused]] const ssize_t n = ::write(2, note, sizeof note - 1);
        std::signal(sig, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
        std::raise(sig);
        _exit(128 + sig);
    }).detach();
}

} // namespace

int main(int argc, char **argv)
{
    endOnStopSignals();
    rpt::TApplication app(argc, argv);
    rpt::Application->Initialize();
    rpt::InstallTemplateDesigner();
    rpt::Application->SetTitle(QStringLiteral("RptDlg"));
    auto *form = rpt::Application->CreateForm<rpt::TFormRptDlg>(rpt::LauncherEnvironment::ofProcess());
    // An "auto" run has already printed and closed the window during start-up.
    const int rc = form->IsClosed() ? 0 : rpt::Application->Run();
    return rc != 0 ? rc : rpt::rptDlgUnit().exitStatus;
}
