#pragma once
// A named pipe where a file is expected. Opening it for reading waits for a writer: code
// that must never open it would hang there, so after a few seconds the pipe opens its
// write end for each reader that waits, which lets it go on, and the test learns that
// it had to.

#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class BlockingPipe {
public:
    explicit BlockingPipe(const QString &path) : m_path(QFile::encodeName(path))
    {
        m_made = ::mkfifo(m_path.constData(), 0600) == 0;
        if (!m_made)
            return;
        m_rescuer = std::thread([this] {
            const auto from = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!m_done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (std::chrono::steady_clock::now() < from)
                    continue;
                // Succeeds only while someone waits to read; every such reader is let go.
                const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    m_opened = true;
                    ::close(fd);
                }
            }
        });
    }
    ~BlockingPipe() { finish(); }
    bool made() const { return m_made; }
    // Ends the watch; true when something opened the pipe for reading meanwhile.
    bool finish()
    {
        m_done = true;
        if (m_rescuer.joinable())
            m_rescuer.join();
        return m_opened;
    }

private:
    QByteArray m_path;
    bool m_made = false;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_opened{false};
    std::thread m_rescuer;
};
