#pragma once
// A template being designed: the JSON tree of one *.rtm file, its undo history and how
// it goes back to disk.
//
// The tree is kept as read, so keys this designer does not edit (or does not know yet)
// survive a save. Every change goes through setValue() and so onto the undo stack.
// Saving writes the keys in the order docs/templates.md lists them, so two versions of a
// template diff line by line, keeps the file's encoding and line ends, replaces the file
// only once the new one is complete, and will not overwrite a file that someone else
// changed since it was opened unless told to.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QUndoStack>
#include <QVariantList>

namespace rpt::designer {

// A place in the tree: object keys (QString) and array indexes (int), from the root.
using JsonPath = QVariantList;

enum class RtmEncoding { Utf8, Utf8Bom, Big5 };

// The template as text, keys in the documented order, unknown keys after the known ones.
// UTF-8; characters that `big5` cannot hold are written as \u escapes when it is set.
QByteArray templateText(const QJsonObject &root, bool crlf = false, bool big5 = false);

QJsonValue valueAt(const QJsonValue &root, const JsonPath &path);
// Sets the value at path (an undefined value removes it); missing objects on the way are
// made. Returns false when the path runs through something that is not a container.
// Entries are added to, removed from or moved in a list by setting the whole list, so
// that undoing the step puts back exactly the list that was there.
bool setValueAt(QJsonValue &root, const JsonPath &path, const QJsonValue &value);

class RtmDocument : public QObject {
    Q_OBJECT
public:
    explicit RtmDocument(QObject *parent = nullptr);

    // Starts a document that has no file yet; `path` is where it will be saved, if known.
    void reset(const QJsonObject &root, const QString &path = QString());
    // Reads a template. On failure the document is left as it was.
    bool open(const QString &path, QString *error);

    enum class SaveResult { Saved, ChangedOnDisk, ReadOnly, Failed };
    // Writes to `path` (empty = the file it came from). A file that changed on disk since
    // it was opened or last saved is kept and ChangedOnDisk returned, unless
    // overwriteChanged is set. A file whose mode forbids writing is never replaced:
    // ReadOnly, with the reason in *error.
    SaveResult save(const QString &path, bool overwriteChanged, QString *error);

    QString path() const { return m_path; }
    RtmEncoding encoding() const { return m_encoding; }
    void setEncoding(RtmEncoding e) { m_encoding = e; }
    bool isModified() const { return !m_undo.isClean(); }

    const QJsonObject &root() const { return m_root; }
    QJsonValue value(const JsonPath &path) const { return valueAt(m_root, path); }
    // The file's bytes as they would be saved now.
    QByteArray bytes() const;

    // Changes one value as an undoable step. Steps with the same mergeKey (> 0) on the same
    // path in a row are one step, so typing a caption undoes as a whole.
    void setValue(const JsonPath &path, const QJsonValue &value, const QString &description, int mergeKey = 0);
    QUndoStack *undoStack() { return &m_undo; }

    // Used by the undo steps only.
    void apply(const JsonPath &path, const QJsonValue &value);

signals:
    void changed();
    void pathChanged(const QString &path);

private:
    QJsonObject m_root;
    QString m_path;
    RtmEncoding m_encoding = RtmEncoding::Utf8;
    bool m_crlf = false;
    QByteArray m_diskHash;   // of the file as last read or written; empty = none
    QUndoStack m_undo;
};

} // namespace rpt::designer
