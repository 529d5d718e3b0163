#pragma once
// Writes a file under a temporary name beside it and renames it over the real name only
// once everything is on disk. A reader never finds half a file, a failed write leaves
// the old one as it was, and a symbolic link at the name is replaced by the new file,
// never followed to overwrite whatever it points at. A folder, device, pipe or socket at
// the name is refused rather than replaced.

#include <QFile>
#include <QString>

namespace rpt {

class ReplacingFile {
public:
    explicit ReplacingFile(const QString &path);
    ~ReplacingFile(); // discards what was not committed
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;

    // False (see errorString) when the name is taken by something that is not a file or
    // a link, or when the temporary file cannot be created.
    bool open();
    QIODevice *device() { return &m_file; }
    // Flushes, syncs and renames. False when any write failed or the rename did; the
    // temporary file is then removed and the name keeps what it had.
    bool commit();
    void discard();
    QString errorString() const { return m_error; }

private:
    bool fail(const QString &why);

    QString m_path;
    QByteArray m_tempName;
    QFile m_file;
    QString m_error;
};

} // namespace rpt
