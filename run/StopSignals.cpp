#include "run/StopSignals.h"

#include "platform/core/StopCleanup.h"

#include <csignal>
#include <cstring>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace rpt {

void endOnStopSignals(const char *note)
{
    // The two signals are blocked in every thread (threads inherit the mask, hence
    // before any is started) and taken by one thread of ours. Nothing is left half done
    // by ending there: every file is written under another name and renamed into place,
    // and those names and the private work folders are removed first; the report's
    // transaction is never committed, and the database undoes what a vanished
    // connection left open.
    static sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &stops, nullptr) != 0)
        return;
    std::thread([note] {
        int sig = 0;
        while (sigwait(&stops, &sig) != 0) {
        }
        [[maybe_unused]] const ssize_t n = ::write(2, note, std::strlen(note));
        removeUnfinished();
        std::signal(sig, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
        std::raise(sig);
        _exit(128 + sig);
    }).detach();
}

} // namespace rpt
