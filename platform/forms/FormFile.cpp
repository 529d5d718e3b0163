/*
 * Converts components to and from a text form description. Writing walks a QObject tree: each
 * object with a component core gets its published properties, formatted by kind, then the
 * properties it defines through a filer, then its named component children, recursively. Reading
 * is a recursive-descent parser that builds objects through the registered class factories by
 * class name. It assigns properties through the same property tables and defers references as
 * fixups until the whole tree exists. It then calls Loaded on every created object in creation
 * order. The property builders pair a getter and setter with the text to write, the parser for
 * reading and a test deciding whether the writer emits the property.
 */
#include "platform/forms/FormFile.h"

#include "platform/forms/Graphics.h"

#include <QWidget>

#include <memory>
#include <vector>

namespace rpt {

// ---- values ---------------------------------------------------------------------------------

bool TFormValue::toBool() const
{
    // Only an identifier can be a boolean, and True/False match ignoring case, so "true" reads as
    // true; a string 'True' or an integer 1 falls through to the error.
    if (kind == Ident) {
        if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
            return true;
        if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
            return false;
    }
    throw EReadError(QStringLiteral("Invalid property value"));
}

// The typed accessors check the kind strictly and never convert between kinds: toInt on the string
// '5' throws just as toString on 5 does.
qint64 TFormValue::toInt() const
{
    if (kind != Integer)
        throw EReadError(QStringLiteral("Invalid property value"));
    return integer;
}

QString TFormValue::toString() const
{
    if (kind != String)
        throw EReadError(QStringLiteral("Invalid property value"));
    return text;
}

QString TFormValue::toIdent() const
{
    if (kind != Ident)
        throw EReadError(QStringLiteral("Invalid property value"));
    return text;
}

QString formInteger(qint64 v)
{
    return QString::number(v);
}

// Printable ASCII goes into quoted runs with a quote doubled; every other character becomes a
// #code run. Example: "It's" gives 'It''s', and "a", tab, "b" gives 'a'#9'b'.
QString formString(const QString &s)
{
    // An empty string produces no runs, so the empty quoted pair is written explicitly.
    if (s.isEmpty())
        return QStringLiteral("''");
    QString out;
    bool quoted = false;
    // Iterating code points rather than UTF-16 units writes a character outside the basic plane as
    // one #code, which stringValue reads back with fromUcs4.
    for (char32_t c : s.toUcs4()) {
        if (c >= 0x20 && c < 0x7F) {
            if (!quoted)
                out += QLatin1Char('\'');
            quoted = true;
            out += c == '\'' ? QStringLiteral("''") : QString(QChar(c));
        } else {
            // A #code ends the current quoted run, so its closing quote is written first.
            if (quoted)
                out += QLatin1Char('\'');
            quoted = false;
            out += QLatin1Char('#') + QString::number(uint(c));
        }
    }
    if (quoted)
        out += QLatin1Char('\'');
    return out;
}

QString formBool(bool b)
{
    return b ? QStringLiteral("True") : QStringLiteral("False");
}

// Example: {"fsBold", "fsItalic"} gives "[fsBold, fsItalic]"; an empty list gives "[]", which the
// parser reads back as an empty set.
QString formSet(const QStringList &items)
{
    return QLatin1Char('[') + items.join(QLatin1String(", ")) + QLatin1Char(']');
}

// Example: bytes 0x0A, 0xFF give "{0AFF}"; the parser accepts either case and blanks between
// digits.
QString formBinary(const QByteArray &bytes)
{
    return QLatin1Char('{') + QString::fromLatin1(bytes.toHex().toUpper()) + QLatin1Char('}');
}

// ---- property builders --------------------------------------------------------------------

namespace {
// writeObject emits a property only when Stored is null or returns true.
TPropertyInfo valueProperty(const QString &name, std::function<QString()> write,
                            std::function<void(const TFormValue &)> read, std::function<bool()> stored)
{
    TPropertyInfo p;
    p.Name = name;
    p.Write = std::move(write);
    p.Read = std::move(read);
    p.Stored = std::move(stored);
    return p;
}

[[noreturn]] void badValue(const QString &what)
{
    throw EReadError(QStringLiteral("Invalid property value %1").arg(what));
}
} // namespace

// With no default the property is always stored; with one it is stored only when the current value
// differs, so with def = false a False value is left out.
TPropertyInfo boolProperty(const QString &name, std::function<bool()> get, std::function<void(bool)> set,
                           std::optional<bool> def)
{
    return valueProperty(
        name, [get] { return formBool(get()); }, [set](const TFormValue &v) { set(v.toBool()); },
        [get, def] { return !def || get() != *def; });
}

TPropertyInfo intProperty(const QString &name, std::function<qint64()> get, std::function<void(qint64)> set,
                          std::optional<qint64> def)
{
    return valueProperty(
        name, [get] { return formInteger(get()); }, [set](const TFormValue &v) { set(v.toInt()); },
        [get, def] { return !def || get() != *def; });
}

// Strings take no default: an empty string is never written, so on reading the object keeps
// whatever value it starts with.
TPropertyInfo stringProperty(const QString &name, std::function<QString()> get, std::function<void(QString)> set)
{
    return valueProperty(
        name, [get] { return formString(get()); }, [set](const TFormValue &v) { set(v.toString()); },
        [get] { return !get().isEmpty(); });
}

// Reading takes either an integer, used as the raw colour value, or an identifier converted by
// stringToColor; a quoted string fails in toIdent.
TPropertyInfo colorProperty(const QString &name, std::function<quint32()> get, std::function<void(quint32)> set,
                            std::optional<quint32> def)
{
    return valueProperty(
        name, [get] { return colorToString(get()); },
        [set](const TFormValue &v) {
            if (v.kind == TFormValue::Integer) {
                set(quint32(v.integer));
                return;
            }
            TColor c = 0;
            if (!stringToColor(v.toIdent(), &c))
                badValue(v.text);
            set(c);
        },
        [get, def] { return !def || get() != *def; });
}

// The getter's text is written as it is, unquoted; set returns false to reject an identifier,
// which becomes an "Invalid property value" error naming it.
TPropertyInfo identProperty(const QString &name, std::function<QString()> get, std::function<bool(QString)> set,
                            std::optional<QString> def)
{
    return valueProperty(
        name, [get] { return get(); },
        [set](const TFormValue &v) {
            if (!set(v.toIdent()))
                badValue(v.text);
        },
        [get, def] { return !def || get() != *def; });
}

// A value that is not a set, or a set the setter rejects, fails with its items shown in set
// notation.
TPropertyInfo setOfProperty(const QString &name, std::function<QStringList()> get,
                          std::function<bool(QStringList)> set, std::optional<QStringList> def)
{
    return valueProperty(
        name, [get] { return formSet(get()); },
        [set](const TFormValue &v) {
            if (v.kind != TFormValue::Set || !set(v.items))
                badValue(formSet(v.items));
        },
        [get, def] { return !def || get() != *def; });
}

// Only a non-empty byte array is written; reading needs a {hex} value.
TPropertyInfo binaryProperty(const QString &name, std::function<QByteArray()> get, std::function<void(QByteArray)> set)
{
    return valueProperty(
        name, [get] { return formBinary(get()); },
        [set](const TFormValue &v) {
            if (v.kind != TFormValue::Binary)
                badValue(v.text);
            set(v.bytes);
        },
        [get] { return !get().isEmpty(); });
}

TPropertyList fontProperties(const QString &prefix, std::function<TFont()> get, std::function<void(const TFont &)> set,
                             std::function<bool()> stored)
{
    static const QList<QPair<TFontCharset, QString>> charsets = {
        {ANSI_CHARSET, QStringLiteral("ANSI_CHARSET")},         {DEFAULT_CHARSET, QStringLiteral("DEFAULT_CHARSET")},
        {SYMBOL_CHARSET, QStringLiteral("SYMBOL_CHARSET")},     {SHIFTJIS_CHARSET, QStringLiteral("SHIFTJIS_CHARSET")},
        {HANGEUL_CHARSET, QStringLiteral("HANGEUL_CHARSET")},   {GB2312_CHARSET, QStringLiteral("GB2312_CHARSET")},
        {CHINESEBIG5_CHARSET, QStringLiteral("CHINESEBIG5_CHARSET")}, {OEM_CHARSET, QStringLiteral("OEM_CHARSET")}};
    static const QStringList styles = {QStringLiteral("fsBold"), QStringLiteral("fsItalic"),
                                       QStringLiteral("fsUnderline"), QStringLiteral("fsStrikeOut")};
    // Read, modify one field, write back: the font is handled as a whole value.
    auto change = [get, set](const std::function<void(TFont &)> &f) {
        TFont font = get();
        f(font);
        set(font);
    };
    TPropertyList list;
    TPropertyInfo charset;
    charset.Name = prefix + QStringLiteral(".Charset");
    // Codes in the table are written by name, any other code as a plain number.
    charset.Write = [get] {
        const TFontCharset c = get().Charset;
        for (const auto &p : charsets)
            if (p.first == c)
                return p.second;
        return formInteger(c);
    };
    // code stays -1 for a name that is not in the table, so an unknown name fails the range check
    // just as an integer outside 0..255, such as 300, does.
    charset.Read = [change](const TFormValue &v) {
        int code = -1;
        if (v.kind == TFormValue::Integer)
            code = int(v.integer);
        else
            for (const auto &p : charsets)
                if (p.second.compare(v.toIdent(), Qt::CaseInsensitive) == 0)
                    code = p.first;
        if (code < 0 || code > 255)
            badValue(v.text);
        change([code](TFont &f) { f.Charset = TFontCharset(code); });
    };
    charset.Stored = stored;
    list << charset;
    list << colorProperty(prefix + QStringLiteral(".Color"), [get] { return get().Color; },
                          [change](quint32 c) { change([c](TFont &f) { f.Color = c; }); });
    list << intProperty(prefix + QStringLiteral(".Height"), [get] { return get().Height; },
                        [change](qint64 h) { change([h](TFont &f) { f.Height = int(h); }); });
    list << stringProperty(prefix + QStringLiteral(".Name"), [get] { return get().Name; },
                           [change](const QString &n) { change([n](TFont &f) { f.Name = n; }); });
    // Bit i of Style stands for styles[i]: Style 5 (bits 0 and 2) writes [fsBold, fsUnderline].
    list << setOfProperty(
        prefix + QStringLiteral(".Style"),
        [get] {
            QStringList items;
            for (int i = 0; i < styles.size(); ++i)
                if (get().Style & (1 << i))
                    items << styles[i];
            return items;
        },
        [change](const QStringList &items) {
            TFontStyles st = 0;
            for (const QString &n : items) {
                const int i = styles.indexOf(n);
                if (i < 0)
                    return false;
                st |= TFontStyles(1 << i);
            }
            change([st](TFont &f) { f.Style = st; });
            return true;
        });
    // Overwrites the Stored test of every font property, so the default comparisons that
    // colorProperty and intProperty built are replaced by the caller's single test.
    for (TPropertyInfo &p : list)
        p.Stored = stored;
    return list;
}

// A reference has no text conversion here: the writer turns the target into a name with
// referenceName, and the reader queues a fixup.
TPropertyInfo referenceProperty(const QString &name, std::function<QObject *()> get, std::function<void(QObject *)> set)
{
    TPropertyInfo p;
    p.Name = name;
    p.kind = TPropertyInfo::Reference;
    p.GetRef = std::move(get);
    p.SetRef = std::move(set);
    return p;
}

// Case-insensitive linear search that returns the first match, or end() when there is none.
TPropertyList::iterator findProperty(TPropertyList &list, const QString &name)
{
    return std::find_if(list.begin(), list.end(),
                        [&](const TPropertyInfo &p) { return p.Name.compare(name, Qt::CaseInsensitive) == 0; });
}

// ---- classes ------------------------------------------------------------------------------

namespace {
// A function-local static, so the registry exists whenever RegisterComponentClass is first called;
// keys are lower-cased so class lookups ignore case.
QHash<QString, TComponentFactory> &classes()
{
    static QHash<QString, TComponentFactory> c;
    return c;
}

struct DefinedProperty {
    QString name;
    std::function<void(const TFormValue &)> read;
    std::function<QString()> write;
    bool hasData;
};

// Records the properties a component defines for itself: the writer emits those with data, and the
// reader looks a name up here when no published property matches.
class CollectingFiler : public TFiler {
public:
    QList<DefinedProperty> props;
    void DefineProperty(const QString &name, std::function<void(const TFormValue &)> read,
                        std::function<QString()> write, bool hasData) override
    {
        props.append({name, std::move(read), std::move(write), hasData});
    }
};

// Clears a state flag however the code between leaves.
struct StateFlag {
    TComponentCore *core;
    TComponentState flag;
    StateFlag(TComponentCore *c, TComponentState f) : core(c), flag(f) { core->SetComponentStateFlags(f, true); }
    ~StateFlag() { core->SetComponentStateFlags(flag, false); }
};
} // namespace

// Registering a class name again replaces the earlier factory.
void RegisterComponentClass(const QString &className, TComponentFactory factory)
{
    classes().insert(className.toLower(), std::move(factory));
}

// ---- writing --------------------------------------------------------------------------------

namespace {
// An object inside root's tree is written by its bare name; otherwise as "TopName.Name" after its
// topmost ancestor. With no parent, or an unnamed top, only the bare name remains.
QString referenceName(QObject *obj, QObject *root)
{
    for (QObject *p = obj; p; p = p->parent())
        if (p == root)
            return obj->objectName();
    // Another form's component: "Form.Name".
    QObject *top = obj;
    while (top->parent())
        top = top->parent();
    if (top != obj && !top->objectName().isEmpty())
        return top->objectName() + QLatin1Char('.') + obj->objectName();
    return obj->objectName();
}

// Each level indents two spaces: the header at depth*2, properties two spaces deeper, child
// objects at depth + 1.
void writeObject(QString &out, QObject *o, int depth, QObject *root)
{
    TComponentCore *core = TComponentCore::of(o);
    const QString ind(depth * 2, QLatin1Char(' '));
    const QString ind2 = ind + QLatin1String("  ");
    out += ind + QLatin1String("object ") + o->objectName() + QLatin1String(": ") + ComponentClassName(o)
        + QLatin1Char('\n');
    if (core) {
        // csWriting covers the whole property pass and is cleared even when a getter throws.
        StateFlag writing(core, csWriting);
        TPropertyList props;
        core->GetPublishedProperties(props);
        for (const TPropertyInfo &p : props) {
            if (p.Stored && !p.Stored())
                continue;
            QString value;
            switch (p.kind) {
            case TPropertyInfo::Value:
                value = p.Write();
                break;
            case TPropertyInfo::Reference: {
                // A null reference is not written, so reading leaves the reference unset.
                QObject *ref = p.GetRef ? p.GetRef() : nullptr;
                if (!ref)
                    continue;
                value = referenceName(ref, root);
                break;
            }
            // An assigned event is written as the method name the core recorded, which assign
            // stores through SetEventName when reading.
            case TPropertyInfo::Event:
                if (!p.Assigned || !p.Assigned())
                    continue;
                value = core->EventName(p.Name);
                break;
            // A collection is written as "<", then an "item" line per item with its "Name = value"
            // pairs indented further and an "end", then ">", in the shape the parser's '<' branch
            // reads.
            case TPropertyInfo::Collection: {
                value = QStringLiteral("<");
                for (const auto &item : p.WriteItems()) {
                    value += QLatin1Char('\n') + ind2 + QLatin1String("  item");
                    for (const auto &prop : item)
                        value += QLatin1Char('\n') + ind2 + QLatin1String("    ") + prop.first + QLatin1String(" = ")
                            + prop.second;
                    value += QLatin1Char('\n') + ind2 + QLatin1String("  end");
                }
                value += QLatin1Char('>');
                break;
            }
            }
            out += ind2 + p.Name + QLatin1String(" = ") + value + QLatin1Char('\n');
        }
        // Defined properties follow the published ones, and only those that report data and have a
        // writer.
        CollectingFiler filer;
        core->DefineProperties(filer);
        for (const DefinedProperty &d : filer.props)
            if (d.hasData && d.write)
                out += ind2 + d.name + QLatin1String(" = ") + d.write() + QLatin1Char('\n');
    }
    // Only named component children are written; an unnamed one could not be given an "object"
    // header.
    for (QObject *child : o->children())
        if (TComponentCore::of(child) && !child->objectName().isEmpty())
            writeObject(out, child, depth + 1, root);
    out += ind + QLatin1String("end\n");
}
} // namespace

// A null component gives an empty string. The component is its own root, so references within it
// are written as bare names.
QString WriteComponent(QObject *component)
{
    QString out;
    if (component)
        writeObject(out, component, 0, component);
    return out;
}

// ---- reading --------------------------------------------------------------------------------
//
// The text form description:
//
//   object dbSBtnNew: TDBSpeedButton        one object: its name and class
//     Left = 8                              integer (decimal, or $hex)
//     Caption = 'New '#26032                string: quoted runs ('' is a quote) and #code
//                                           characters (Unicode code points), joined;
//                                           a '+' at a line end continues the string
//     Flat = True                           identifier: True/False, enumeration names,
//                                           colour names, references, method names
//     DataSource = DataSource1              reference by name ("Form.Name" for another form)
//     OnClick = dbSBtnNewClick              event: a method of the reader's table
//     DisableReasons = [drReadonly, drEditing]   set
//     Glyph = {89504E47...}                 binary data in hex (may span lines)
//     Font.Color = clRed                    a property of a sub-object
//     object Child: TClass ... end          objects inside it
//   end
//
// Names and identifiers are letters, digits, '_' and '.'; property names match ignoring
// case. Blank lines and surrounding blanks are free.

namespace {

// Reads the text in one pass, keeping the position and current line for error messages, and
// creates objects as their headers are read. Reference values are queued and set only after the
// whole tree exists.
class Parser {
public:
    Parser(const QString &text, TReader &reader) : m_s(text), m_reader(reader) {}

    // If anything throws, top's destructor deletes the top object and with it any children
    // parented to it. An EReadError passes unchanged because it already carries a line; any other
    // Exception is wrapped with the current line.
    QObject *readAll(QObject *parent)
    {
        std::unique_ptr<QObject> top;
        try {
            skipBlanks();
            QObject *o = readObject(parent, &top);
            skipBlanks();
            if (m_pos < m_s.size())
                fail(QStringLiteral("Text after the end of the object"));
            resolveFixups(o);
            // Loaded runs after every fixup, in creation order, which puts each parent before its
            // children.
            for (QObject *c : m_created)
                if (TComponentCore *core = TComponentCore::of(c))
                    core->Loaded();
        } catch (const EReadError &) {
            throw;
        } catch (const Exception &e) {
            throw EReadError(QStringLiteral("Line %1: %2").arg(m_line).arg(e.message()));
        }
        return top.release();
    }

private:
    struct Fixup {
        QObject *owner;
        std::function<void(QObject *)> set;
        QString name;
        int line;
    };

    [[noreturn]] void fail(const QString &msg) const
    {
        throw EReadError(QStringLiteral("Line %1: %2").arg(m_line).arg(msg));
    }

    // Past the end this returns a null QChar, which matches none of value()'s leading characters,
    // so value() falls through to ident() and fails there.
    QChar peek() const { return m_pos < m_s.size() ? m_s[m_pos] : QChar(); }

    void skipBlanks()
    {
        while (m_pos < m_s.size() && m_s[m_pos].isSpace()) {
            if (m_s[m_pos] == QLatin1Char('\n'))
                ++m_line;
            ++m_pos;
        }
    }

    // '.' counts as part of an identifier, so "Font.Color" and "Form.Name" are read as single
    // names.
    static bool identChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.'); }

    QString ident()
    {
        skipBlanks();
        const qsizetype start = m_pos;
        while (m_pos < m_s.size() && identChar(m_s[m_pos]))
            ++m_pos;
        if (start == m_pos)
            fail(QStringLiteral("Identifier expected"));
        return m_s.mid(start, m_pos - start);
    }

    void expect(QChar c)
    {
        skipBlanks();
        if (peek() != c)
            fail(QStringLiteral("'%1' expected").arg(c));
        ++m_pos;
    }

    // Case-insensitive keyword test that also needs a non-identifier character after it, so "ends"
    // or "objects" is not taken as a keyword. It does not consume the word: callers advance by its
    // length.
    bool atWord(const char *word)
    {
        skipBlanks();
        const QLatin1String w(word);
        if (m_s.mid(m_pos, w.size()).compare(w, Qt::CaseInsensitive) != 0)
            return false;
        const qsizetype after = m_pos + w.size();
        return after >= m_s.size() || !identChar(m_s[after]);
    }

    // The first character picks the kind: a quote or # means a string, [ a set, < a collection, {
    // binary, '-', '$' or a digit an integer, anything else an identifier.
    TFormValue value()
    {
        skipBlanks();
        TFormValue v;
        const QChar c = peek();
        if (c == QLatin1Char('\'') || c == QLatin1Char('#')) {
            v.kind = TFormValue::String;
            v.text = stringValue();
        } else if (c == QLatin1Char('[')) {
            v.kind = TFormValue::Set;
            ++m_pos;
            skipBlanks();
            // "[]" is an empty set; otherwise the items are comma-separated identifiers, and a
            // trailing comma such as "[a,]" fails in ident().
            if (peek() != QLatin1Char(']')) {
                for (;;) {
                    v.items << ident();
                    skipBlanks();
                    if (peek() == QLatin1Char(','))
                        ++m_pos;
                    else
                        break;
                }
            }
            expect(QLatin1Char(']'));
        } else if (c == QLatin1Char('<')) {
            v.kind = TFormValue::Collection;
            ++m_pos;
            for (;;) {
                skipBlanks();
                if (peek() == QLatin1Char('>')) {
                    ++m_pos;
                    break;
                }
                if (!atWord("item"))
                    fail(QStringLiteral("'item' expected"));
                m_pos += 4;
                QList<QPair<QString, TFormValue>> item;
                // An item's "Name = value" pairs run until "end"; the end-of-text check gives the
                // clearer "'end' expected" message instead of "Identifier expected".
                while (!atWord("end")) {
                    if (m_pos >= m_s.size())
                        fail(QStringLiteral("'end' expected"));
                    const QString name = ident();
                    expect(QLatin1Char('='));
                    item.append({name, value()});
                }
                m_pos += 3;
                v.collection.append(item);
            }
        } else if (c == QLatin1Char('{')) {
            v.kind = TFormValue::Binary;
            ++m_pos;
            QByteArray hex;
            for (;;) {
                skipBlanks();
                if (m_pos >= m_s.size())
                    fail(QStringLiteral("'}' expected"));
                // Blanks, newlines included, are skipped between digits, so binary data can span
                // lines.
                const QChar h = m_s[m_pos++];
                if (h == QLatin1Char('}'))
                    break;
                // Only ASCII hex digits are accepted.
                if (!isxdigit(h.toLatin1()) || h.unicode() > 0x7F)
                    fail(QStringLiteral("Invalid binary data"));
                hex += char(h.toLatin1());
            }
            // Each byte needs two digits, so an odd count such as {ABC} is rejected.
            if (hex.size() % 2)
                fail(QStringLiteral("Invalid binary data"));
            v.bytes = QByteArray::fromHex(hex);
        } else if (c == QLatin1Char('-') || c == QLatin1Char('$') || c.isDigit()) {
            v.kind = TFormValue::Integer;
            const qsizetype start = m_pos;
            bool negative = false;
            if (c == QLatin1Char('-')) {
                negative = true;
                ++m_pos;
            }
            // '$' may follow the minus: "-$10" reads as -16.
            const bool hexNumber = peek() == QLatin1Char('$');
            if (hexNumber)
                ++m_pos;
            const qsizetype digits = m_pos;
            // Letters are scanned too, so "12abc" is rejected whole by toLongLong instead of
            // leaving "abc" to be read as the next property name.
            while (m_pos < m_s.size() && m_s[m_pos].isLetterOrNumber())
                ++m_pos;
            bool ok = false;
            const qint64 n = m_s.mid(digits, m_pos - digits).toLongLong(&ok, hexNumber ? 16 : 10);
            if (!ok)
                fail(QStringLiteral("Invalid number %1").arg(m_s.mid(start, m_pos - start)));
            v.integer = negative ? -n : n;
        } else {
            v.kind = TFormValue::Ident;
            v.text = ident();
        }
        return v;
    }

    // Joins quoted runs and #code characters in any order with nothing between them: 'a'#9'b'
    // reads as a, tab, b. A quoted run cannot cross a line break; '+' is the way to continue.
    QString stringValue()
    {
        QString out;
        for (;;) {
            const QChar c = peek();
            if (c == QLatin1Char('\'')) {
                ++m_pos;
                for (;;) {
                    if (m_pos >= m_s.size() || m_s[m_pos] == QLatin1Char('\n'))
                        fail(QStringLiteral("Unterminated string"));
                    const QChar ch = m_s[m_pos++];
                    if (ch == QLatin1Char('\'')) {
                        // Two quotes in a row inside a run are one literal quote.
                        if (peek() == QLatin1Char('\'')) {
                            out += QLatin1Char('\'');
                            ++m_pos;
                            continue;
                        }
                        break;
                    }
                    out += ch;
                }
            } else if (c == QLatin1Char('#')) {
                ++m_pos;
                const qsizetype start = m_pos;
                while (m_pos < m_s.size() && m_s[m_pos].isDigit())
                    ++m_pos;
                bool ok = false;
                const uint code = m_s.mid(start, m_pos - start).toUInt(&ok);
                // A bare "#" with no digits fails toUInt, and so does any code above 0x10FFFF.
                if (!ok || code > 0x10FFFF)
                    fail(QStringLiteral("Invalid character code"));
                const char32_t ch = code;
                out += QString::fromUcs4(&ch, 1);
            } else {
                // A '+' continues the string on the next line.
                const qsizetype save = m_pos;
                const int saveLine = m_line;
                skipBlanks();
                if (peek() == QLatin1Char('+')) {
                    ++m_pos;
                    skipBlanks();
                    if (peek() == QLatin1Char('\'') || peek() == QLatin1Char('#'))
                        continue;
                    fail(QStringLiteral("String expected"));
                }
                // Without a '+' the position and line count are restored, so the blanks are left
                // for the next reader and the string ends where its last run ended.
                m_pos = save;
                m_line = saveLine;
                return out;
            }
        }
    }

    // Reads "object Name: Class", creates the object through the class's factory under parent,
    // then reads properties and nested objects until "end". top is non-null only for the outermost
    // object.
    QObject *readObject(QObject *parent, std::unique_ptr<QObject> *top)
    {
        if (!atWord("object"))
            fail(QStringLiteral("'object' expected"));
        m_pos += 6;
        const QString name = ident();
        expect(QLatin1Char(':'));
        const QString cls = ident();
        const TComponentFactory factory = classes().value(cls.toLower());
        if (!factory)
            fail(QStringLiteral("Class %1 not found").arg(cls));
        // The depth is decremented only when an object finishes normally; after a failure the
        // whole parse is abandoned.
        if (++m_depth > MaxDepth)
            fail(QStringLiteral("Objects nested too deep"));
        QObject *o = factory(parent);
        if (!o)
            fail(QStringLiteral("Class %1 not found").arg(cls));
        // The outermost object is owned by readAll's unique_ptr. A nested object must come back
        // parented to parent, because it is owned only through that tree.
        if (top && !*top) {
            top->reset(o);
        } else if (o->parent() != parent) {
            // A control inside something that cannot hold it: it would belong to nobody.
            delete o;
            fail(QStringLiteral("%1 cannot be placed inside %2").arg(cls, parent ? parent->objectName() : QString()));
        }
        m_created.push_back(o);
        TComponentCore *core = TComponentCore::of(o);
        if (!core)
            fail(QStringLiteral("%1 is not a component class").arg(cls));
        // csLoading stays set when the object ends; csReading is cleared after its "end".
        core->SetComponentStateFlags(csLoading | csReading, true);
        o->setObjectName(name);

        TPropertyList props;
        core->GetPublishedProperties(props);
        CollectingFiler filer;
        core->DefineProperties(filer);
        for (;;) {
            skipBlanks();
            if (m_pos >= m_s.size())
                fail(QStringLiteral("'end' expected"));
            if (atWord("end")) {
                m_pos += 3;
                break;
            }
            // Nested objects may appear between properties; csReading is set on this object again
            // once the child returns.
            if (atWord("object")) {
                readObject(o, nullptr);
                core->SetComponentStateFlags(csReading, true);
                continue;
            }
            const QString prop = ident();
            expect(QLatin1Char('='));
            // The line is taken before the value, because a binary or '+'-joined value may span
            // lines, so messages and fixups point at the line where the property starts.
            const int line = m_line;
            const TFormValue v = value();
            // A published property takes precedence over a defined property of the same name.
            const auto it = findProperty(props, prop);
            try {
                if (it != props.end()) {
                    assign(o, core, *it, v, line);
                } else {
                    const auto d = std::find_if(filer.props.begin(), filer.props.end(), [&](const DefinedProperty &p) {
                        return p.name.compare(prop, Qt::CaseInsensitive) == 0;
                    });
                    if (d == filer.props.end() || !d->read)
                        throw EReadError(QStringLiteral("Property %1 does not exist").arg(prop));
                    d->read(v);
                }
            } catch (const Exception &e) {
                // Errors from assigning are reported with the object and property names and the
                // property's starting line.
                throw EReadError(QStringLiteral("Line %1: Error reading %2.%3: %4").arg(line).arg(name, prop, e.message()));
            }
        }
        core->SetComponentStateFlags(csReading, false);
        --m_depth;
        return o;
    }

    // Value properties are parsed at once; references are queued; collections need a '<' value; an
    // event needs a method in the reader's Methods table, and its name is recorded so
    // WriteComponent can write it back.
    void assign(QObject *o, TComponentCore *core, const TPropertyInfo &p, const TFormValue &v, int line)
    {
        switch (p.kind) {
        case TPropertyInfo::Value:
            if (!p.Read)
                throw EReadError(QStringLiteral("Property %1 is read-only").arg(p.Name));
            p.Read(v);
            break;
        case TPropertyInfo::Reference:
            // Deferred so that a reference can name an object that appears later in the text.
            m_fixups.push_back({o, p.SetRef, v.toIdent(), line});
            break;
        case TPropertyInfo::Collection:
            if (v.kind != TFormValue::Collection || !p.ReadItems)
                throw EReadError(QStringLiteral("Invalid property value"));
            p.ReadItems(v.collection);
            break;
        case TPropertyInfo::Event: {
            const QString method = v.toIdent();
            const auto it = m_reader.Methods.constFind(method);
            if (it == m_reader.Methods.constEnd())
                throw EReadError(QStringLiteral("Method %1 not found").arg(method));
            p.SetHandler(it.value());
            core->SetEventName(p.Name, method);
            break;
        }
        }
    }

    // Fixups are applied in the order they were read. A name resolves to the top object itself
    // (ignoring case), then through FindComponent under the top, then through the reader's
    // ResolveReference callback; if all three fail, the error gives the line of the reference.
    void resolveFixups(QObject *top)
    {
        for (const Fixup &f : m_fixups) {
            QObject *target = nullptr;
            if (top->objectName().compare(f.name, Qt::CaseInsensitive) == 0)
                target = top;
            else
                target = FindComponent(top, f.name);
            if (!target && m_reader.ResolveReference)
                target = m_reader.ResolveReference(f.name);
            if (!target)
                throw EReadError(QStringLiteral("Line %1: Unresolved reference to %2").arg(f.line).arg(f.name));
            f.set(target);
        }
    }

    const QString m_s;
    TReader &m_reader;
    // Limits objects to 64 nesting levels, which bounds how deep readObject recurses on deeply
    // nested input.
    static constexpr int MaxDepth = 64;
    qsizetype m_pos = 0;
    int m_line = 1;
    int m_depth = 0;
    std::vector<QObject *> m_created;
    std::vector<Fixup> m_fixups;
};

} // namespace

// Each call uses a fresh parser. The caller receives the top object, which is also parented to
// parent when the factory set it; on error the partly read tree is deleted along with the top
// object.
QObject *TReader::ReadComponent(const QString &text, QObject *parent)
{
    Parser p(text, *this);
    return p.readAll(parent);
}

} // namespace rpt
