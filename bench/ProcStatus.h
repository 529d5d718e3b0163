#pragma once
// Memory figures of this process as the kernel counts them, for the benchmarks that
// print peak memory beside the data size.

#include <QByteArray>
#include <QFile>

namespace rpt::bench {

// A line of /proc/self/status in megabytes ("VmRSS:", "VmHWM:"); 0 when unreadable.
inline double statusMb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

} // namespace rpt::bench
