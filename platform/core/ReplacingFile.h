#pragma once
// Writes a file under a temporary name beside it and renames it over the real name only
// once everything is on disk. A reader never finds half a file, a failed write leaves
// the old one as it was, and a symbolic link at the name is replaced by the new file,
// never followed to overwrite whatever it points at. A folder, device, pipe or socket at
// the name, or a link to one, is refused and left as it is.
//
// Every write is checked, also those of writers that ignore what a write returns (the
// PDF writer, data streams): the first failure sticks, later writes fail too, and
// commit() reports it. A stop by a signal removes the temporary file (StopCleanup).

#include <QIODevice>
#include <QString>

namespace rpt {

// A file written only through write(2), buffered here, whose first failure (full disk,
// size limit, I/O error) sticks. Also used on a descriptor it does not own (standard output).
class CheckedFile : public QIODevice {
public:
    CheckedFile() = default;
    ~CheckedFile() override;

    bool openDescriptor(int fd, bool owned);
    bool isSequential() const override { return m_sequential; }
    bool seek(qint64 pos) override;
    qint64 size() const override;
    // Writes out what is buffered; false when that or an earlier write failed.
    bool flush();
    void close() override;
    int descriptor() const { return m_fd; }
    // The first errno a write met, 0 while all went well.
    int failure() const { return m_failure; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override;

private:
    bool writeOut(const char *data, qint64 len);

    int m_fd = -1;
    bool m_owned = false;
    bool m_sequential = false;
    int m_failure = 0;
    qint64 m_written = 0; // bytes through write(2) at the current offset's start
    QByteArray m_buffer;
};

class ReplacingFile {
public:
    explicit ReplacingFile(const QString &path);
    ~ReplacingFile(); // discards what was not committed
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;

    // False (see errorString) when the name is taken by something that is not a file or
    // a link to one, or when the temporary file cannot be created.
    bool open();
    QIODevice *device() { return &m_file; }
    // The temporary file's name, for writers that open a file by name themselves
    // (close device() first); commit() then checks and syncs what they left there.
    const QByteArray &temporaryName() const { return m_tempName; }
    // Flushes, syncs and renames. False when any write failed or the rename did; the
    // temporary file is then removed and the name keeps what it had.
    bool commit();
    void discard();
    QString errorString() const { return m_error; }

    // Why `path` must not be replaced (a folder, device, pipe or socket, or a link to
    // one), or an empty text when it may be.
    static QString refusal(const QString &path);
    // Removes temporary files that runs no longer alive left in `folder`; returns how many.
    static int removeAbandoned(const QString &folder);

private:
    bool fail(const QString &why);

    QString m_path;
    QByteArray m_tempName;
    CheckedFile m_file;
    QString m_error;
};

} // namespace rpt
