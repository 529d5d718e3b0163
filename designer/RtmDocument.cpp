/*
 * Turns the JSON tree of a template into text, keeps that tree, and edits it as undoable steps.
 * open() reads the bytes and notes their encoding, line ends and a SHA-256 hash. bytes() and
 * save() write the tree back through the Writer, with known keys in a fixed order and the same
 * encoding. save() rehashes the file on disk to catch changes made elsewhere. Each edit goes
 * through setValue(), which pushes a SetValueCommand; its redo and undo call apply(), which
 * rebuilds the tree with setValueAt() and emits changed().
 */
#include "designer/RtmDocument.h"

#include "platform/core/CodePage.h"
#include "platform/text/Errors.h"
#include "platform/text/TextFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QUndoCommand>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace rpt::designer {

namespace {

// Templates are a few kilobytes; the renderer refuses anything past this as well.
constexpr qint64 kMaxTemplateBytes = 4 * 1024 * 1024;
// Lines longer than this are broken up, shorter containers stay on one line.
constexpr int kLineWidth = 100;

// The documented order of the keys of each kind of object, named by the key that holds
// it (array elements by the array's key). Unknown keys follow in alphabetical order.
QStringList keyOrder(const QString &holder, bool atRoot)
{
    // Key order at the top level; the root has no holding key, so keyOrder() takes the atRoot flag
    // to pick this list.
    static const QStringList root = {"rtm",     "comment", "page",       "font",  "title",     "pageHeader",
                                     "columns", "totals",  "footer",     "pageFooter", "zebra", "gridLines",
                                     "rowHeight", "groups", "logo"};
    // Shared by every text band: title, pageHeader, footer, pageFooter, and a group's header.
    static const QStringList line = {"text", "left", "center", "right", "align", "size", "bold"};
    // The root check comes first because the root's holder is an empty string, which matches none
    // of the keys below.
    if (atRoot)
        return root;
    if (holder == u"page")
        return {"size", "width", "height", "orientation", "margins"};
    if (holder == u"margins")
        return {"left", "top", "right", "bottom"};
    if (holder == u"font")
        return {"families", "size"};
    if (holder == u"columns")
        return {"field", "caption", "width", "align", "decimals", "thousands", "format", "total", "styles"};
    if (holder == u"styles")
        return {"when", "field", "color", "background", "bold"};
    if (holder == u"totals")
        return {"label"};
    if (holder == u"groups")
        return {"field", "header", "footer", "newPage", "repeatHeader"};
    if (holder == u"logo")
        return {"file", "width", "height", "align"};
    // A group's "footer" is reached through the holder "footer" and so gets the line order too.
    if (holder == u"title" || holder == u"pageHeader" || holder == u"footer" || holder == u"pageFooter"
        || holder == u"header")
        return line;
    // Keys of any other holder all fall into the alphabetical tail.
    return {};
}

// Known keys come first, in the listed order, then the rest sorted. For example,
// {"b":1,"size":2,"a":3} under "font" gives size, a, b, so the output does not depend on
// QJsonObject's own order.
QStringList orderedKeys(const QJsonObject &o, const QString &holder, bool atRoot)
{
    QStringList keys;
    const QStringList order = keyOrder(holder, atRoot);
    for (const QString &k : order)
        if (o.contains(k))
            keys << k;
    QStringList rest;
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!order.contains(it.key()))
            rest << it.key();
    std::sort(rest.begin(), rest.end());
    return keys + rest;
}

// Writes JSON by hand so that key order, line breaks and escapes can be chosen. `big5` sets the
// escaping of non-ASCII characters.
struct Writer {
    bool big5 = false;

    QString string(const QString &s) const
    {
        QString out = QStringLiteral("\"");
        for (qsizetype i = 0; i < s.size(); ++i) {
            const QChar c = s[i];
            switch (c.unicode()) {
            // Each of these has a short two-character escape; `continue` skips the generic
            // handling below.
            case '"': out += QLatin1String("\\\""); continue;
            case '\\': out += QLatin1String("\\\\"); continue;
            case '\n': out += QLatin1String("\\n"); continue;
            case '\r': out += QLatin1String("\\r"); continue;
            case '\t': out += QLatin1String("\\t"); continue;
            case '\b': out += QLatin1String("\\b"); continue;
            case '\f': out += QLatin1String("\\f"); continue;
            default: break;
            }
            bool escape = c.unicode() < 0x20;
            // A Big5 file cannot hold every character; an escape keeps the ones it lacks
            // instead of turning them into question marks.
            if (!escape && big5 && c.unicode() >= 0x80) {
                const qsizetype len = c.isHighSurrogate() && i + 1 < s.size() ? 2 : 1;
                if (len == 2 || !isAnsiRepresentable(QStringView(s).mid(i, 1))) {
                    for (qsizetype k = 0; k < len; ++k)
                        out += QStringLiteral("\\u%1").arg(s[i + k].unicode(), 4, 16, QLatin1Char('0'));
                    i += len - 1;
                    continue;
                }
            }
            if (escape)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
        return out + u'"';
    }

    // Any value that is not a container is written here. Undefined, and any other type not listed,
    // is written as null.
    QString scalar(const QJsonValue &v) const
    {
        switch (v.type()) {
        case QJsonValue::Null: return QStringLiteral("null");
        case QJsonValue::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::String: return string(v.toString());
        case QJsonValue::Double: {
            const double d = v.toDouble();
            // Whole numbers below 1e15 are written without a fraction, so 12.0 becomes "12";
            // anything else uses the shortest round-tripping form, so 2.5 becomes "2.5".
            if (d == std::floor(d) && std::abs(d) < 1e15)
                return QString::number(qint64(d));
            return QString::number(d, 'g', QLocale::FloatingPointShortest);
        }
        default: return QStringLiteral("null");
        }
    }

    // The single-line form of a value. Elements of an array keep the array's own holder, so each
    // column object is ordered by the "columns" list.
    QString compact(const QJsonValue &v, const QString &holder) const
    {
        if (v.isObject()) {
            const QJsonObject o = v.toObject();
            QStringList parts;
            for (const QString &k : orderedKeys(o, holder, false))
                parts << string(k) + QLatin1String(": ") + compact(o[k], k);
            return u'{' + parts.join(QLatin1String(", ")) + u'}';
        }
        if (v.isArray()) {
            QStringList parts;
            for (const QJsonValue &e : v.toArray())
                parts << compact(e, holder);
            return u'[' + parts.join(QLatin1String(", ")) + u']';
        }
        return scalar(v);
    }

    // True when any element is an object or an array.
    static bool holdsContainers(const QJsonArray &a)
    {
        return std::any_of(a.begin(), a.end(), [](const QJsonValue &e) { return e.isObject() || e.isArray(); });
    }

    // `column` is where the value starts on its line.
    QString value(const QJsonValue &v, const QString &holder, int indent, int column, bool atRoot = false) const
    {
        // The root is always laid out over several lines; any other container uses its one-line
        // form when that form fits.
        if (!v.isObject() && !v.isArray())
            return scalar(v);
        if (!atRoot) {
            const QString c = compact(v, holder);
            // A list of several objects (lines, columns) gets one line per entry even when
            // short, so adding an entry changes one line of a diff.
            const bool listOfObjects = v.isArray() && v.toArray().size() > 1 && holdsContainers(v.toArray());
            // The test counts from `column`, so a key printed at column 20 with an 85-character
            // compact value gives 105 characters, which is over kLineWidth, and the value is
            // expanded.
            if (!listOfObjects && column + c.size() <= kLineWidth)
                return c;
        }
        // Each level of nesting indents by two more spaces than its parent.
        const QString pad(indent + 2, u' ');
        QStringList parts;
        if (v.isObject()) {
            const QJsonObject o = v.toObject();
            if (o.isEmpty())
                return QStringLiteral("{}");
            for (const QString &k : orderedKeys(o, holder, atRoot)) {
                const QString key = string(k) + QLatin1String(": ");
                // The child starts after the pad and the key, which sets the `column` used for its
                // own fit test.
                parts << pad + key + value(o[k], k, indent + 2, int(pad.size() + key.size()));
            }
            return QLatin1String("{\n") + parts.join(QLatin1String(",\n")) + u'\n' + QString(indent, u' ') + u'}';
        }
        const QJsonArray a = v.toArray();
        if (a.isEmpty())
            return QStringLiteral("[]");
        for (const QJsonValue &e : a)
            parts << pad + value(e, holder, indent + 2, int(pad.size()));
        return QLatin1String("[\n") + parts.join(QLatin1String(",\n")) + u'\n' + QString(indent, u' ') + u']';
    }
};

// A SHA-256 of the exact bytes, used by open() and save() to tell whether the file on disk is the
// one last read or written.
QByteArray hashOf(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// One undo step. It holds the value at a path before and after the change, so undo and redo each
// restore one side through RtmDocument::apply().
class SetValueCommand : public QUndoCommand {
public:
    SetValueCommand(RtmDocument *doc, JsonPath path, QJsonValue before, QJsonValue after, const QString &text,
                    int mergeKey)
        : QUndoCommand(text), m_doc(doc), m_path(std::move(path)), m_before(std::move(before)),
          m_after(std::move(after)), m_mergeKey(mergeKey)
    {
    }
    void undo() override { m_doc->apply(m_path, m_before); }
    void redo() override { m_doc->apply(m_path, m_after); }
    // A positive mergeKey becomes the command id; -1 tells QUndoStack never to merge the step.
    int id() const override { return m_mergeKey > 0 ? m_mergeKey : -1; }
    // Merges only a step on the same path. The first step's `before` is kept and the later `after`
    // is taken, so one undo goes back to the value held before the first merged step.
    bool mergeWith(const QUndoCommand *other) override
    {
        const auto *o = static_cast<const SetValueCommand *>(other);
        if (o->m_path != m_path)
            return false;
        m_after = o->m_after;
        return true;
    }

private:
    RtmDocument *m_doc;
    JsonPath m_path;
    QJsonValue m_before, m_after;
    int m_mergeKey;
};

} // namespace

// The result ends with one newline. That newline is turned into CRLF together with the others,
// after layout, so the layout's line-width checks count LF only.
QByteArray templateText(const QJsonObject &root, bool crlf, bool big5)
{
    Writer w;
    w.big5 = big5;
    QString text = w.value(root, QString(), 0, 0, true) + u'\n';
    if (crlf)
        text.replace(u'\n', QLatin1String("\r\n"));
    // In Big5 mode the text has already escaped the characters that Big5 lacks, so the cp950
    // conversion gets only characters it can hold.
    return big5 ? cp950::fromUnicode(text) : text.toUtf8();
}

// QString steps index objects and any other step is read as an array index. A missing key, an
// index out of range, or a step that meets the wrong kind of container gives Undefined. An empty
// path gives the root itself.
QJsonValue valueAt(const QJsonValue &root, const JsonPath &path)
{
    QJsonValue v = root;
    for (const QVariant &step : path) {
        if (step.typeId() == QMetaType::QString) {
            if (!v.isObject())
                return QJsonValue(QJsonValue::Undefined);
            v = v.toObject().value(step.toString());
        } else {
            const int i = step.toInt();
            if (!v.isArray() || i < 0 || i >= v.toArray().size())
                return QJsonValue(QJsonValue::Undefined);
            v = v.toArray().at(i);
        }
    }
    return v;
}

// Recurses one step at a time. Each container is copied, changed and stored back into its parent,
// because QJsonObject and QJsonArray are values, not references into the tree.
bool setValueAt(QJsonValue &node, const JsonPath &path, const QJsonValue &value)
{
    if (path.isEmpty()) {
        node = value;
        return true;
    }
    const QVariant step = path.first();
    const JsonPath rest = path.mid(1);
    if (step.typeId() == QMetaType::QString) {
        // A missing or null node becomes an empty object, so paths through absent objects are
        // made. An array is never made this way.
        if (node.isUndefined() || node.isNull())
            node = QJsonObject();
        if (!node.isObject())
            return false;
        QJsonObject o = node.toObject();
        const QString key = step.toString();
        QJsonValue child = o.value(key);
        if (!setValueAt(child, rest, value))
            return false;
        // An undefined result removes the key, instead of storing Undefined.
        if (child.isUndefined())
            o.remove(key);
        else
            o.insert(key, child);
        node = o;
        return true;
    }
    if (!node.isArray())
        return false;
    QJsonArray a = node.toArray();
    const int i = step.toInt();
    // An index equal to the size appends: with 3 elements, index 3 adds a fourth. Larger indexes
    // are rejected.
    if (i < 0 || i > a.size())
        return false;
    QJsonValue child = i < a.size() ? a.at(i) : QJsonValue(QJsonValue::Undefined);
    if (!setValueAt(child, rest, value))
        return false;
    if (i == a.size()) {
        if (!child.isUndefined())
            a.append(child);
    } else if (child.isUndefined()) {
        // Removing shifts the later elements down by one.
        a.removeAt(i);
    } else {
        a.replace(i, child);
    }
    node = a;
    return true;
}

RtmDocument::RtmDocument(QObject *parent) : QObject(parent)
{
}

// The disk hash is cleared, so save() skips its changed-on-disk check for this document. The
// encoding and line ends fall back to UTF-8 and LF.
void RtmDocument::reset(const QJsonObject &root, const QString &path)
{
    m_root = root;
    m_path = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    m_encoding = RtmEncoding::Utf8;
    m_crlf = false;
    m_diskHash.clear();
    m_undo.clear();
    emit pathChanged(m_path);
    emit changed();
}

// All checks run on local variables; members change only after the tree has parsed, which is why a
// failure leaves the document untouched.
bool RtmDocument::open(const QString &path, QString *error)
{
    auto failed = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    QByteArray bytes;
    try {
        bytes = readFileBytes(path, kMaxTemplateBytes);
    } catch (const Exception &e) {
        return failed(e.message());
    }
    // The raw bytes, with any byte order mark, are kept for the hash and the line-end check, so
    // they match what save() reads back.
    const QByteArray raw = bytes;
    RtmEncoding encoding = RtmEncoding::Utf8;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bytes.remove(0, 3);
        encoding = RtmEncoding::Utf8Bom;
    } else if (!isValidUtf8(bytes)) {
        bytes = cp950::toUnicode(bytes).toUtf8();
        encoding = RtmEncoding::Big5;
    }
    if (bytes.trimmed().isEmpty())
        return failed(QStringLiteral("範本檔是空的"));
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &pe);
    if (pe.error != QJsonParseError::NoError)
        return failed(QStringLiteral("不是 JSON 格式的報表範本（%1）").arg(pe.errorString()));
    if (!doc.isObject())
        return failed(QStringLiteral("範本的最外層必須是物件"));
    m_root = doc.object();
    m_path = QFileInfo(path).absoluteFilePath();
    m_encoding = encoding;
    // A single CRLF anywhere is enough to write the whole file back with CRLF.
    m_crlf = raw.contains("\r\n");
    m_diskHash = hashOf(raw);
    // The history of the previous document does not apply to this one.
    m_undo.clear();
    emit pathChanged(m_path);
    emit changed();
    return true;
}

QByteArray RtmDocument::bytes() const
{
    QByteArray out = templateText(m_root, m_crlf, m_encoding == RtmEncoding::Big5);
    // The byte order mark is added after encoding, so it is the only thing that sets Utf8Bom apart
    // from Utf8.
    if (m_encoding == RtmEncoding::Utf8Bom)
        out.prepend("\xEF\xBB\xBF");
    return out;
}

RtmDocument::SaveResult RtmDocument::save(const QString &path, bool overwriteChanged, QString *error)
{
    const QString target = path.isEmpty() ? m_path : QFileInfo(path).absoluteFilePath();
    if (target.isEmpty()) {
        if (error)
            *error = QStringLiteral("還沒有指定範本檔名");
        return SaveResult::Failed;
    }
    // Only the file this document was read from can have been changed behind our back; a
    // new name was chosen (and its overwrite confirmed) in the file dialog.
    if (target == m_path && !m_diskHash.isEmpty() && !overwriteChanged) {
        bool exists = false;
        QByteArray now;
        try {
            // The read allows four times the template limit, so a file that has since grown past
            // that limit is still hashed and found changed instead of failing here.
            now = readFileBytes(target, kMaxTemplateBytes * 4, &exists);
        } catch (const Exception &) {
            // With `now` left empty its hash cannot equal the stored hash of a non-empty file, so
            // an unreadable file counts as changed. A file that is gone (exists false) is simply
            // written again.
            exists = true;   // unreadable now: certainly not what we read
        }
        if (exists && hashOf(now) != m_diskHash)
            return SaveResult::ChangedOnDisk;
    }
    // The file is replaced by a new one, which its own mode would not stop: a template
    // someone made read-only is left alone here. Write bits count even for a user whom
    // the system lets write anything.
    struct stat st;
    const QByteArray native = QFile::encodeName(target);
    // Applies only to an existing regular file. It is refused when no write bit is set for anyone,
    // or when access() denies writing to this process. A target that stat() cannot find skips the
    // check.
    if (::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode)
        && ((st.st_mode & 0222) == 0 || ::access(native.constData(), W_OK) != 0)) {
        if (error)
            *error = QStringLiteral("範本檔 %1 是唯讀的，不能覆蓋").arg(QDir::toNativeSeparators(target));
        return SaveResult::ReadOnly;
    }
    const QByteArray out = bytes();
    try {
        // A link at the name is replaced, as for every file we write, never followed.
        writeFileAtomically(target, out, LinkHandling::Replace);
    } catch (const Exception &e) {
        if (error)
            *error = e.message();
        return SaveResult::Failed;
    }
    // The stored hash is of the bytes just written, so the next save compares against them.
    m_diskHash = hashOf(out);
    // Marks the current undo position as the saved state, which makes isModified() false.
    m_undo.setClean();
    if (target != m_path) {
        m_path = target;
        emit pathChanged(m_path);
    }
    return SaveResult::Saved;
}

// Nothing is pushed when the value would not change, or when the path cannot be set. The trial
// runs on a copy first, because QUndoStack::push() runs redo() at once and a step that cannot
// apply would still land on the stack.
void RtmDocument::setValue(const JsonPath &path, const QJsonValue &value, const QString &description, int mergeKey)
{
    const QJsonValue before = this->value(path);
    QJsonValue probe = m_root;
    if (before == value || !setValueAt(probe, path, value))
        return;
    m_undo.push(new SetValueCommand(this, path, before, value, description, mergeKey));
}

// Works on a copy and commits only when the path can be set and the result is still an object. A
// value that is not an object, set with an empty path, is ignored.
void RtmDocument::apply(const JsonPath &path, const QJsonValue &value)
{
    QJsonValue root = m_root;
    if (!setValueAt(root, path, value) || !root.isObject())
        return;
    m_root = root.toObject();
    emit changed();
}

} // namespace rpt::designer
