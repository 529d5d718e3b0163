// The XML datapacket: <DATAPACKET><METADATA><FIELDS>...</FIELDS><PARAMS/></METADATA>
// <ROWDATA><ROW .../>...</ROWDATA></DATAPACKET>, one ROW attribute per non-NULL value.

#include "platform/cds/CdsFormat.h"

#include "platform/core/CodePage.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

#include <cmath>
#include <limits>

namespace rpt::cds::detail {

namespace {

// ================================================================ text forms of values

QString dateText(const QDate &d)
{
    // Pads the year to four digits and the month and day to two, giving the eight-character form
    // that parseDate reads back and that parseDateTime treats as a bare date.
    return QString::asprintf("%04d%02d%02d", d.year(), d.month(), d.day());
}

// The milliseconds follow the seconds with no separator, so 9:05:07.042 becomes "09:05:07042";
// parseTime accepts this form as well as the dotted one.
QString timeText(const QTime &t)
{
    return QString::asprintf("%02d:%02d:%02d%03d", t.hour(), t.minute(), t.second(), t.msec());
}

// Non-finite values get fixed words because plain fixed notation has no form for them.
QString doubleText(double d)
{
    if (std::isnan(d))
        return QStringLiteral("NAN");
    if (std::isinf(d))
        return d < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    // Zero is handled apart from the general case so that negative zero keeps its sign as "-0".
    if (d == 0)
        return std::signbit(d) ? QStringLiteral("-0") : QStringLiteral("0");
    // Plain notation with the fewest digits that read back as the same double.
    return QString::number(d, 'f', QLocale::FloatingPointShortest);
}

// Only exactly eight characters are accepted. A year below 1 is refused here, and QDate's own
// validity check rejects a month above 12 or a day past the end of its month.
bool parseDate(QStringView s, QDate *out)
{
    if (s.size() != 8)
        return false;
    bool a, b, c;
    // Each slice is parsed on its own, so its ok flag tells whether that slice alone was a number.
    const int y = s.mid(0, 4).toInt(&a), m = s.mid(4, 2).toInt(&b), d = s.mid(6, 2).toInt(&c);
    if (!a || !b || !c || y < 1)
        return false;
    *out = QDate(y, m, d);
    return out->isValid();
}

// "HH:MM:SSmmm"; also "HH:MM:SS" and "HH:MM:SS.mmm".
bool parseTime(QStringView s, QTime *out)
{
    // The colons must sit at positions 2 and 5 so that "HH:MM:SS" fills the first eight
    // characters; anything after that is an optional dot plus exactly three millisecond digits.
    if (s.size() < 8 || s[2] != u':' || s[5] != u':')
        return false;
    // `e` starts true because a time without milliseconds never parses it.
    bool a, b, c, e = true;
    const int h = s.mid(0, 2).toInt(&a), m = s.mid(3, 2).toInt(&b), sec = s.mid(6, 2).toInt(&c);
    int ms = 0;
    QStringView rest = s.mid(8);
    // The dot is optional, so "12:00:00.250" and "12:00:00250" both give 250 ms.
    if (rest.startsWith(u'.'))
        rest = rest.mid(1);
    if (!rest.isEmpty()) {
        if (rest.size() != 3)
            return false;
        ms = rest.toInt(&e);
    }
    // The explicit hour, minute and second limits come before QTime is built. `ms < 0` catches a
    // three-character slice such as "-12", which toInt reads as -12.
    if (!a || !b || !c || !e || h > 23 || m > 59 || sec > 59 || ms < 0)
        return false;
    *out = QTime(h, m, sec, ms);
    return out->isValid();
}

// Eight characters mean a date at midnight; anything longer must have 'T' at position 8 followed
// by a time parseTime accepts. This matches writeXml, which leaves the time out only at midnight.
bool parseDateTime(QStringView s, QDateTime *out)
{
    QDate d;
    QTime t(0, 0);
    if (s.size() == 8) {
        if (!parseDate(s, &d))
            return false;
    } else if (s.size() < 9 || s[8] != u'T' || !parseDate(s.left(8), &d) || !parseTime(s.mid(9), &t)) {
        return false;
    }
    *out = QDateTime(d, t, Qt::UTC);
    return true;
}

// ================================================================ writing

bool isXmlChar(char32_t c)
{
    // These are the character ranges XML 1.0 allows. Control characters below 0x20 other than tab,
    // line feed and carriage return are excluded, and so are lone surrogates and U+FFFE and
    // U+FFFF.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF)
           || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Escapes for an attribute value. Line breaks and tabs become character references,
// because a parser turns literal ones inside attributes into spaces. Returns false
// when the text holds a character that no XML document can carry.
bool escapeInto(QString &out, QStringView text, char32_t *badChar = nullptr)
{
    // Works on UTF-16 code units. Markup characters become entity references and every other
    // allowed unit is copied. On failure `out` keeps whatever was escaped so far; both callers
    // throw in that case.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        switch (ch.unicode()) {
        case u'&': out += QLatin1String("&amp;"); continue;
        case u'<': out += QLatin1String("&lt;"); continue;
        case u'>': out += QLatin1String("&gt;"); continue;
        case u'"': out += QLatin1String("&quot;"); continue;
        case u'\'': out += QLatin1String("&apos;"); continue;
        // The decimal character references with leading zeros are turned back into the literal
        // characters by the parser when it reads the attribute.
        case u'\r': out += QLatin1String("&#013;"); continue;
        case u'\n': out += QLatin1String("&#010;"); continue;
        case u'\t': out += QLatin1String("&#009;"); continue;
        default: break;
        }
        char32_t cp = ch.unicode();
        // A high surrogate followed by a low one is a supplementary character, which XML allows.
        // Both units are copied unchanged and `i` steps over the low one.
        if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(ch, text[i + 1]);
            out += ch;
            out += text[++i];
            continue;
        }
        // A lone surrogate or a forbidden control character such as U+0001 ends escaping. Its code
        // point is reported through badChar.
        if (ch.isSurrogate() || !isXmlChar(cp)) {
            if (badChar)
                *badChar = cp;
            return false;
        }
        out += ch;
    }
    return true;
}

// Builds the escaped text for the fieldname attribute. An unstorable character becomes a CdsError
// showing its code point in hex, padded to at least four digits, for example "0001".
QString escapedName(const QString &name)
{
    QString out;
    char32_t bad = 0;
    if (!escapeInto(out, name, &bad))
        throw CdsError(QStringLiteral("Cannot write field \"%1\": the character U+%2 of its name cannot be "
                                      "stored in an XML file")
                           .arg(name)
                           .arg(uint(bad), 4, 16, QLatin1Char('0')));
    return out;
}

// ASCII is limited to letters, digits, underscore, dot and hyphen, which leaves out the colon.
// Beyond ASCII, any letter or number that is not a surrogate code unit passes.
bool isNameChar(QChar c)
{
    if (c.unicode() < 0x80)
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
               || c == u'_' || c == u'.' || c == u'-';
    return !c.isSurrogate() && c.isLetterOrNumber();
}

// Attribute names of the ROW elements: the field name with every character that
// cannot stand in an XML name replaced by '_', made unique.
QStringList attributeNames(const std::vector<FieldPlan> &plans)
{
    QStringList names;
    // RowState is reserved from the start, so no field can get the attribute name that readRows
    // reads as the row status.
    QSet<QString> used{QStringLiteral("RowState")};
    for (const FieldPlan &p : plans) {
        QString n = p.def.Name;
        for (QChar &c : n)
            if (!isNameChar(c))
                c = u'_';
        // An XML name must begin with a letter or underscore. A name like "1st" becomes "_1st",
        // and an empty name becomes "_".
        if (n.isEmpty() || !(n[0] == u'_' || n[0].isLetter()))
            n.prepend(u'_');
        // Names beginning with "xml" in any letter case are reserved in XML, so "XmlData" becomes
        // "_XmlData".
        if (n.startsWith(QLatin1String("xml"), Qt::CaseInsensitive))
            n.prepend(u'_');
        QString unique = n;
        // On a clash a counter suffix is added until the name is free. For example, fields "a b"
        // and "a_b" both map to "a_b", so the second becomes "a_b_1".
        for (int k = 1; used.contains(unique); ++k)
            unique = n + u'_' + QString::number(k);
        used.insert(unique);
        names.append(unique);
    }
    return names;
}

// UTF-8 matches the encoding named in the XML declaration written at the head.
void appendUtf8(QByteArray &out, const QString &s) { out.append(s.toUtf8()); }

} // namespace

void writeXml(const RecordSource &source, const WriteOptions &options, QByteArray &out,
              const ChunkFlush &flush)
{
    // planFields throws for a definition that cannot be stored, before anything is appended to
    // `out`.
    const std::vector<FieldPlan> plans = planFields(source.fields());
    const qsizetype rows = source.rowCount();
    // This list is parallel to `plans` by index and is used both for the FIELD attrname values and
    // for the ROW attributes.
    const QStringList attrs = attributeNames(plans);

    QString head = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\">"
        "<METADATA><FIELDS>");
    for (size_t i = 0; i < plans.size(); ++i) {
        const FieldPlan &p = plans[i];
        head += QLatin1String("<FIELD");
        // fieldname is written only when the attribute name differs from the real name; readField
        // otherwise takes attrname as the field name, so the original name is always recoverable.
        if (attrs[int(i)] != p.def.Name)
            head += QLatin1String(" fieldname=\"") + escapedName(p.def.Name) + u'"';
        // The attribute names need no escaping: attributeNames leaves only name characters, none
        // of which are markup.
        head += QLatin1String(" attrname=\"") + attrs[int(i)] + u'"';
        head += QLatin1String(" fieldtype=\"") + QLatin1String(p.xmlType) + u'"';
        if (p.attrs & attrReadOnly)
            head += QLatin1String(" readonly=\"true\"");
        if (p.attrs & attrRequired)
            head += QLatin1String(" required=\"true\"");
        // Without a SUBTYPE, bin.hex stands for var-bytes; "Bytes" marks fixed bytes.
        QByteArray subtype = p.subtype;
        // This mirrors readField, which reads bin.hex with no SUBTYPE and a positive WIDTH as
        // var-bytes, and SUBTYPE "Bytes" with a positive WIDTH as fixed bytes.
        if (p.kind == Kind::VarBytes)
            subtype.clear();
        else if (p.kind == Kind::FixedBytes)
            subtype = "Bytes";
        if (!subtype.isEmpty())
            head += QLatin1String(" SUBTYPE=\"") + QLatin1String(subtype) + u'"';
        // Fixed bytes take their WIDTH from `limit`, because readField needs a positive WIDTH to
        // pick ftBytes.
        const int width = p.kind == Kind::FixedBytes ? p.limit : p.width;
        if (width >= 0)
            head += QLatin1String(" WIDTH=\"") + QString::number(width) + u'"';
        if (p.decimals >= 0)
            head += QLatin1String(" DECIMALS=\"") + QString::number(p.decimals) + u'"';
        head += QLatin1String("/>");
    }
    head += QStringLiteral("</FIELDS><PARAMS LCID=\"%1\"/></METADATA><ROWDATA>").arg(options.lcid);
    appendUtf8(out, head);

    const int fieldCount = int(plans.size());
    QString row;
    for (qsizetype r = 0; r < rows; ++r) {
        row.clear();
        row += QLatin1String("<ROW");
        for (int i = 0; i < fieldCount; ++i) {
            const FieldPlan &p = plans[size_t(i)];
            // normalise throws for a value that cannot be stored and returns an invalid QVariant
            // for NULL. A NULL gets no attribute, and readRows turns an absent attribute back into
            // NULL.
            const QVariant v = normalise(p, source.value(r, i), r);
            if (!v.isValid())
                continue; // NULL: no attribute
            row += u' ';
            row += attrs[i];
            row += QLatin1String("=\"");
            QString text;
            bool isText = false;
            switch (p.kind) {
            case Kind::Int: text = QString::number(v.toLongLong()); break;
            // Written in upper case; the reader compares case-insensitively.
            case Kind::Bool: text = v.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE"); break;
            case Kind::Float: text = doubleText(v.toDouble()); break;
            case Kind::Bcd: text = v.value<Decimal>().toString(); break;
            case Kind::Date: text = dateText(v.toDate()); break;
            case Kind::Time: text = timeText(v.toTime()); break;
            case Kind::DateTime:
            case Kind::SqlTimeStamp: {
                const QDateTime dt = v.toDateTime();
                text = dateText(dt.date());
                // At midnight only the eight-digit date is written, which parseDateTime reads back
                // as midnight.
                if (dt.time() != QTime(0, 0))
                    text += u'T' + timeText(dt.time());
                break;
            }
            case Kind::Ansi:
            case Kind::AnsiMemo:
                // normalise yields code page 950 bytes for ANSI fields. They are decoded to
                // Unicode here because the document is UTF-8.
                text = cp950::toUnicode(v.toByteArray());
                isText = true;
                break;
            case Kind::Wide:
            case Kind::WideMemo:
                text = v.toString();
                isText = true;
                break;
            case Kind::Blob:
            case Kind::VarBytes:
            // Base64 output holds only letters, digits, '+', '/' and '=', so it goes into the
            // attribute without escaping, like the numeric forms.
            case Kind::FixedBytes: text = QString::fromLatin1(v.toByteArray().toBase64()); break;
            }
            // Only text values can contain markup characters or characters that no XML document
            // can hold.
            if (isText) {
                char32_t bad = 0;
                // The row number in the message is 1-based (r + 1).
                if (!escapeInto(row, text, &bad))
                    throw CdsError(QStringLiteral("Cannot write field \"%1\" of row %2: the character "
                                                  "U+%3 cannot be stored in an XML file")
                                       .arg(p.def.Name)
                                       .arg(r + 1)
                                       .arg(uint(bad), 4, 16, QLatin1Char('0')));
            } else {
                row += text;
            }
            row += u'"';
        }
        row += QLatin1String("/>");
        appendUtf8(out, row);
        // Flushing once the buffer reaches 1 << 20 = 1048576 bytes keeps memory bounded. The check
        // runs only after a whole row is appended, so a flushed chunk always ends at a row
        // boundary.
        if (flush && out.size() >= (1 << 20))
            flush(out);
    }
    out.append("</ROWDATA></DATAPACKET>");
    // The last flush hands over the remaining rows and the closing tags. Without a flush callback
    // the whole document stays in `out`.
    if (flush)
        flush(out);
}

// ================================================================ reading

namespace {

bool isCp950Name(const QString &enc)
{
    // Aliases of code page 950 that may appear in a declaration; the lookup lowercases the name
    // first, so "BIG5" also matches.
    static const QStringList names{QStringLiteral("big5"),        QStringLiteral("cp950"),
                                   QStringLiteral("windows-950"), QStringLiteral("x-windows-950"),
                                   QStringLiteral("ms950"),       QStringLiteral("x-big5")};
    return names.contains(enc.toLower());
}

// Gives the parser UTF-8. A datapacket without an encoding in its declaration is in
// the writer's ANSI code page, which for this program is 950.
QByteArray toParserInput(const QByteArray &data, const QString &file)
{
    // A UTF-8 byte order mark, or a UTF-16 one in either byte order, lets the parser detect the
    // encoding itself, so such input is passed through untouched.
    if (data.startsWith("\xEF\xBB\xBF") || data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF"))
        return data;
    // If every byte is below 0x80, code page 950 and UTF-8 read the data the same way and no
    // conversion is needed.
    bool ascii = true;
    for (char ch : data)
        if (uchar(ch) >= 0x80) {
            ascii = false;
            break;
        }
    qsizetype bodyStart = 0;
    QString encoding;
    // Only a declaration at the very start is examined. Its text is read as Latin-1 because the
    // real encoding is not known yet.
    if (data.startsWith("<?xml")) {
        const qsizetype end = data.indexOf("?>");
        if (end < 0)
            invalid(file, QStringLiteral("the XML declaration is not closed"));
        const QString decl = QString::fromLatin1(data.left(end));
        static const QRegularExpression re(QStringLiteral("encoding\\s*=\\s*[\"']([^\"']*)[\"']"));
        const QRegularExpressionMatch m = re.match(decl);
        if (m.hasMatch())
            encoding = m.captured(1);
        // bodyStart points just past "?>", so the old declaration is dropped whenever the body is
        // rebuilt.
        bodyStart = end + 2;
    }
    if (!encoding.isEmpty() && !isCp950Name(encoding))
        return data; // UTF-8 or another encoding the parser knows itself
    // For pure ASCII that declares code page 950, the declaration is replaced by one without an
    // encoding, which the parser takes as UTF-8. With no declared encoding the data is returned
    // unchanged.
    if (ascii)
        return encoding.isEmpty() ? data : "<?xml version=\"1.0\"?>" + data.mid(bodyStart);
    // Everything after the declaration is decoded as code page 950 and re-encoded as UTF-8. A
    // declaration without an encoding is put in front only when the input had one.
    const QByteArray body = cp950::toUnicode(data.constData() + bodyStart, data.size() - bodyStart).toUtf8();
    return bodyStart ? "<?xml version=\"1.0\"?>" + body : body;
}

// One column as read from a FIELD element, together with the ROW attribute name that carries its
// values.
struct XmlField {
    TFieldDef def;
    Kind kind = Kind::Int;
    QString attrName;
};

// Walks the document once with a stream parser. run() checks the prolog and root; readMetadata()
// collects the fields and the change log and passes the definitions to the sink; readRows() then
// decodes each ROW through a RowResolver.
class XmlReader {
public:
    XmlReader(const QByteArray &input, RecordSink &sink, const QString &file)
        : m_xml(input), m_sink(sink), m_file(file)
    {
    }

    void run();

private:
    // Never returns: invalid() throws a CdsError naming the file.
    [[noreturn]] void fail(const QString &reason) { invalid(m_file, reason); }
    // Called after every parser step, so the first XML error stops reading with its line and
    // column.
    void checkXml()
    {
        if (m_xml.hasError())
            fail(QStringLiteral("XML error at line %1, column %2: %3")
                     .arg(m_xml.lineNumber())
                     .arg(m_xml.columnNumber())
                     .arg(m_xml.errorString()));
    }
    // Returns false once the current element's end tag is reached, which ends each child loop.
    bool nextChild()
    {
        const bool more = m_xml.readNextStartElement();
        checkXml();
        return more;
    }
    void skip()
    {
        m_xml.skipCurrentElement();
        checkXml();
    }
    void readMetadata();
    void readField();
    void readParams();
    void readRows();
    QVariant parseValue(const XmlField &f, QStringView text, qsizetype row);

    QXmlStreamReader m_xml;
    RecordSink &m_sink;
    QString m_file;
    std::vector<XmlField> m_fields;
    // Maps a ROW attribute name to an index into m_fields.
    QHash<QString, int> m_byAttr;
    // Filled by readParams inside METADATA and used by readRows. This works because run() rejects
    // ROWDATA that comes before METADATA.
    std::vector<quint32> m_changeLog;
    bool m_hasChangeLog = false;
};

void XmlReader::run()
{
    // The prolog: a DTD could declare entities, and this format never needs one.
    while (!m_xml.atEnd()) {
        m_xml.readNext();
        checkXml();
        // A DTD is refused outright, so no entity declared in it can ever be expanded.
        if (m_xml.isDTD())
            fail(QStringLiteral("the document has a DTD, which a datapacket never has"));
        if (m_xml.isStartElement())
            break;
    }
    // The loop can also end at the end of the document without meeting any start element.
    if (!m_xml.isStartElement())
        fail(QStringLiteral("the document has no root element"));
    if (m_xml.name() != QLatin1String("DATAPACKET"))
        fail(QStringLiteral("the root element is <%1>, not <DATAPACKET>").arg(m_xml.name()));

    bool haveMeta = false, haveRows = false;
    // Unknown children of DATAPACKET are skipped. Fields and the change log must be known before
    // any ROW can be decoded, which is why ROWDATA is refused before METADATA.
    while (nextChild()) {
        if (m_xml.name() == QLatin1String("METADATA")) {
            if (haveMeta)
                fail(QStringLiteral("the packet has two METADATA elements"));
            readMetadata();
            haveMeta = true;
        } else if (m_xml.name() == QLatin1String("ROWDATA")) {
            if (!haveMeta)
                fail(QStringLiteral("ROWDATA comes before METADATA"));
            if (haveRows)
                fail(QStringLiteral("the packet has two ROWDATA elements"));
            haveRows = true;
            readRows();
        } else {
            skip();
        }
    }
    // Reading to the end makes errors after the root element, such as trailing garbage, still fail
    // the file.
    while (!m_xml.atEnd()) {
        m_xml.readNext();
        checkXml();
    }
    // A packet without ROWDATA is accepted and has no rows; only METADATA is required.
    if (!haveMeta)
        fail(QStringLiteral("the packet has no METADATA"));
}

void XmlReader::readMetadata()
{
    bool haveFields = false;
    while (nextChild()) {
        if (m_xml.name() == QLatin1String("FIELDS")) {
            if (haveFields)
                fail(QStringLiteral("the packet has two FIELDS elements"));
            haveFields = true;
            while (nextChild()) {
                if (m_xml.name() == QLatin1String("FIELD"))
                    readField();
                else
                    skip();
            }
        } else if (m_xml.name() == QLatin1String("PARAMS")) {
            readParams();
        } else {
            skip();
        }
    }
    if (!haveFields)
        fail(QStringLiteral("the METADATA has no FIELDS"));
    // 65535 is the largest count a 16-bit quantity can hold.
    if (m_fields.size() > 0xFFFF)
        fail(QStringLiteral("the packet has %1 fields, more than 65535").arg(m_fields.size()));
    TFieldDefs defs;
    for (const XmlField &f : m_fields)
        defs.append(f.def);
    // The sink receives the definitions once, before any row.
    m_sink.setFields(defs);
}

void XmlReader::readField()
{
    const QXmlStreamAttributes a = m_xml.attributes();
    XmlField f;
    f.attrName = a.value(QLatin1String("attrname")).toString();
    const QString type = a.value(QLatin1String("fieldtype")).toString();
    const QString subtype = a.value(QLatin1String("SUBTYPE")).toString();
    // A 1-based position used only in messages, since the field may not yet have a name.
    const int index = int(m_fields.size()) + 1;
    if (f.attrName.isEmpty())
        fail(QStringLiteral("field %1 has no attrname").arg(index));
    // Two fields with one attrname, or a field named RowState, would make a ROW attribute
    // ambiguous.
    if (m_byAttr.contains(f.attrName) || f.attrName == QLatin1String("RowState"))
        fail(QStringLiteral("the attribute name \"%1\" is used by two fields").arg(f.attrName));
    // A fieldname attribute that is present is used as it stands, even when empty; otherwise the
    // attribute name doubles as the field name.
    f.def.Name = a.hasAttribute(QLatin1String("fieldname")) ? a.value(QLatin1String("fieldname")).toString()
                                                            : f.attrName;
    // An absent or empty attribute gives the fallback. Anything that is not a non-negative integer
    // fails, naming the field and the attribute.
    auto number = [&](const char *name, int fallback) {
        const QStringView v = a.value(QLatin1String(name));
        if (v.isEmpty())
            return fallback;
        bool ok = false;
        const int n = v.toInt(&ok);
        if (!ok || n < 0)
            fail(QStringLiteral("field \"%1\" has %2=\"%3\"").arg(f.def.Name, QLatin1String(name), v));
        return n;
    };
    // Only the exact text "true" sets a flag.
    auto flag = [&](const char *name) { return a.value(QLatin1String(name)) == QLatin1String("true"); };
    f.def.Required = flag("required");
    f.def.ReadOnly = flag("readonly");
    const int width = number("WIDTH", -1);

    // Types without a width. Unsigned types go to a wider signed type where needed: ui4 goes to
    // ftLargeint because its range exceeds a 32-bit int.
    static const QHash<QString, TFieldType> simple{
        {QStringLiteral("i1"), ftSmallint},       {QStringLiteral("i2"), ftSmallint},
        {QStringLiteral("i4"), ftInteger},        {QStringLiteral("i8"), ftLargeint},
        {QStringLiteral("ui1"), ftWord},          {QStringLiteral("ui2"), ftWord},
        {QStringLiteral("ui4"), ftLargeint},      {QStringLiteral("ui8"), ftLargeint},
        {QStringLiteral("boolean"), ftBoolean},   {QStringLiteral("r8"), ftFloat},
        {QStringLiteral("r4"), ftFloat},          {QStringLiteral("r10"), ftFloat},
        {QStringLiteral("date"), ftDate},         {QStringLiteral("time"), ftTime},
        {QStringLiteral("dateTime"), ftDateTime}, {QStringLiteral("SQLdateTime"), ftTimeStamp},
    };
    if (auto it = simple.constFind(type); it != simple.constEnd()) {
        f.def.DataType = *it;
        if (f.def.DataType == ftInteger && subtype == QLatin1String("Autoinc"))
            f.def.DataType = ftAutoInc;
        if (f.def.DataType == ftFloat && type == QLatin1String("r8") && subtype == QLatin1String("Money"))
            f.def.DataType = ftCurrency;
        // Size 4 on an ftFloat marks the single-precision r4 form.
        if (type == QLatin1String("r4"))
            f.def.Size = 4;
    } else if (type == QLatin1String("string")) {
        f.def.DataType = subtype == QLatin1String("FixedChar") ? ftFixedChar : ftString;
        // When WIDTH is absent or 0, string defaults to 255 and string.uni to 127.
        f.def.Size = width > 0 ? width : 255;
    } else if (type == QLatin1String("string.uni")) {
        f.def.DataType = ftWideString;
        f.def.Size = width > 0 ? width : 127;
    } else if (type == QLatin1String("fixed") || type == QLatin1String("fixedFMT")) {
        f.def.DataType = type == QLatin1String("fixed") ? ftBCD : ftFMTBcd;
        // Precision is capped at 64 and defaults to 32. Scale is capped at 63 and at the
        // precision: WIDTH="10" with DECIMALS="12" gives precision 10 and scale 10.
        f.def.Precision = width > 0 ? std::min(width, 64) : 32;
        f.def.Size = std::min({number("DECIMALS", 0), 63, f.def.Precision});
    } else if (type == QLatin1String("bin.hex")) {
        // The choices mirror what writeXml emits. A Bytes subtype or an empty subtype falls back
        // to a blob unless WIDTH is positive.
        if (subtype == QLatin1String("Text") || subtype == QLatin1String("HMemo"))
            f.def.DataType = ftMemo;
        else if (subtype == QLatin1String("WideText"))
            f.def.DataType = ftWideMemo;
        else if (subtype == QLatin1String("Bytes") && width > 0)
            f.def.DataType = ftBytes;
        else if (subtype.isEmpty() && width > 0)
            f.def.DataType = ftVarBytes;
        else
            f.def.DataType = ftBlob;
        // A zero or missing width gives Size 0.
        f.def.Size = width > 0 ? width : 0;
    } else if (type == QLatin1String("nested")) {
        fail(QStringLiteral("field \"%1\" is a nested table, which is not supported").arg(f.def.Name));
    } else {
        fail(QStringLiteral("field \"%1\" has the unknown fieldtype \"%2\"").arg(f.def.Name, type));
    }
    f.kind = kindOf(f.def.DataType);
    // A FIELD with child elements describes a nested or composite column.
    if (nextChild())
        fail(QStringLiteral("field \"%1\" has child elements (a nested table), which is not supported")
                 .arg(f.def.Name));
    // The field is registered only after every check passes, so the index stored here is its
    // position in m_fields.
    m_byAttr.insert(f.attrName, int(m_fields.size()));
    m_fields.push_back(std::move(f));
}

void XmlReader::readParams()
{
    const QXmlStreamAttributes a = m_xml.attributes();
    // The log is read as space-separated unsigned numbers, each of which must fit in 32 bits. Its
    // presence alone sets m_hasChangeLog, even when the list is empty.
    if (a.hasAttribute(QLatin1String("CHANGE_LOG"))) {
        const QStringView text = a.value(QLatin1String("CHANGE_LOG"));
        for (QStringView part : text.split(u' ', Qt::SkipEmptyParts)) {
            bool ok = false;
            const qulonglong n = part.trimmed().toULongLong(&ok);
            if (!ok || n > 0xFFFFFFFFull)
                fail(QStringLiteral("the change log holds \"%1\", not a record number").arg(part));
            m_changeLog.push_back(quint32(n));
        }
        m_hasChangeLog = true;
    }
    // Consumes the rest of the PARAMS element so that readMetadata resumes at its next sibling.
    skip();
}

QVariant XmlReader::parseValue(const XmlField &f, QStringView text, qsizetype row)
{
    // fail() throws, so the QVariant return type only lets `return bad();` compile. The quoted
    // text is cut to 80 characters.
    auto bad = [&]() -> QVariant {
        fail(QStringLiteral("row %1 holds \"%2\" in field \"%3\", which is not a valid %4 value")
                 .arg(row)
                 .arg(text.left(80))
                 .arg(f.def.Name)
                 .arg(QLatin1String(fieldTypeName(f.def.DataType))));
    };
    switch (f.kind) {
    case Kind::Int: {
        bool ok = false;
        const qlonglong n = text.trimmed().toLongLong(&ok);
        // The default 32-bit range covers ftInteger and ftAutoInc. For example, "70000" fails for
        // ftWord and "-32768" passes for ftSmallint.
        qlonglong lo = std::numeric_limits<qint32>::min(), hi = std::numeric_limits<qint32>::max();
        if (f.def.DataType == ftSmallint)
            lo = -32768, hi = 32767;
        else if (f.def.DataType == ftWord)
            lo = 0, hi = 65535;
        else if (f.def.DataType == ftLargeint)
            lo = std::numeric_limits<qint64>::min(), hi = std::numeric_limits<qint64>::max();
        if (!ok || n < lo || n > hi)
            return bad();
        // Only ftLargeint keeps a 64-bit value; the narrower types fit in an int after the range
        // check.
        return f.def.DataType == ftLargeint ? QVariant(n) : QVariant(int(n));
    }
    case Kind::Bool:
        if (text.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0)
            return QVariant(true);
        if (text.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0)
            return QVariant(false);
        return bad();
    case Kind::Float: {
        bool ok = false;
        const double d = text.trimmed().toDouble(&ok);
        if (!ok)
            return bad();
        return QVariant(d);
    }
    case Kind::Bcd: {
        auto d = Decimal::fromString(text);
        if (!d)
            return bad();
        // The value is brought to the field's scale (Size) when rescaled() gives a result;
        // otherwise it keeps the scale it was written with.
        if (auto r = d->rescaled(f.def.Size))
            d = r;
        return QVariant::fromValue(*d);
    }
    case Kind::Date: {
        QDate d;
        if (!parseDate(text, &d))
            return bad();
        return QVariant(d);
    }
    case Kind::Time: {
        QTime t;
        if (!parseTime(text, &t))
            return bad();
        return QVariant(t);
    }
    case Kind::DateTime:
    case Kind::SqlTimeStamp: {
        QDateTime dt;
        if (!parseDateTime(text, &dt))
            return bad();
        return QVariant(dt);
    }
    case Kind::Ansi:
    case Kind::AnsiMemo:
    case Kind::Wide:
    case Kind::WideMemo: {
        QString s = text.toString();
        // An empty attribute yields a null QString. It is turned into an empty, non-null string so
        // that it stays distinct from NULL, which is an absent attribute.
        if (s.isNull())
            s = QLatin1String("");
        return QVariant(s);
    }
    case Kind::Blob:
    case Kind::VarBytes:
    case Kind::FixedBytes: {
        QByteArray b64 = text.toLatin1();
        // Whitespace is stripped because the strict Base64 decoding would otherwise reject
        // line-wrapped data.
        b64.replace(' ', "").replace('\n', "").replace('\r', "").replace('\t', "");
        auto r = QByteArray::fromBase64Encoding(b64, QByteArray::AbortOnBase64DecodingErrors);
        if (!r)
            return bad();
        return QVariant(*r);
    }
    }
    // Reached only for a Kind value outside the enumeration.
    return QVariant();
}

void XmlReader::readRows()
{
    // A fresh resolver per ROWDATA. The record count is passed as -1 because it is not known until
    // the last ROW; finish() checks the log against it.
    RowResolver resolver(m_sink, int(m_fields.size()), m_file);
    if (m_hasChangeLog)
        resolver.setChangeLog(m_changeLog, -1);
    const int fieldCount = int(m_fields.size());
    // These flags are allocated once and reset for every row.
    std::vector<bool> present(static_cast<size_t>(fieldCount));
    std::vector<bool> unchanged(static_cast<size_t>(fieldCount));
    qsizetype row = 0;
    while (nextChild()) {
        if (m_xml.name() != QLatin1String("ROW")) {
            skip();
            continue;
        }
        ++row;
        // Every slot starts as an invalid QVariant, so any field without an attribute is NULL.
        QVector<QVariant> values(fieldCount);
        std::fill(present.begin(), present.end(), false);
        quint8 status = 0;
        for (const QXmlStreamAttribute &attr : m_xml.attributes()) {
            const QStringView name = attr.name();
            // RowState carries the record status bits, such as kStatusDeleted, which must fit in
            // one byte.
            if (name == QLatin1String("RowState")) {
                bool ok = false;
                const uint s = attr.value().toUInt(&ok);
                if (!ok || s > 255)
                    fail(QStringLiteral("row %1 has RowState=\"%2\"").arg(row).arg(attr.value()));
                status = quint8(s);
                continue;
            }
            // An attribute that names no field fails rather than being ignored.
            const auto it = m_byAttr.constFind(name.toString());
            if (it == m_byAttr.constEnd())
                fail(QStringLiteral("row %1 has the attribute \"%2\", which names no field").arg(row).arg(name));
            values[*it] = parseValue(m_fields[size_t(*it)], attr.value(), row);
            present[size_t(*it)] = true;
        }
        // In a version that replaces an earlier one, an absent field keeps the
        // earlier value; anywhere else it is NULL.
        const bool linked = resolver.earlierOfNext() != 0;
        // Flags are set only for a version that replaces an earlier one; in that case every absent
        // field takes the earlier version's value.
        for (int i = 0; i < fieldCount; ++i)
            unchanged[size_t(i)] = linked && !present[size_t(i)];
        // Without an earlier version no flags are passed, so the absent fields stay NULL.
        resolver.add(status, std::move(values), linked ? &unchanged : nullptr);
        // Moves past the end of the ROW element; child elements inside a ROW are ignored.
        skip();
    }
    // Hands any rows still held for the change log to the sink, after checking them.
    resolver.finish();
}

} // namespace

void readXml(const QByteArray &data, RecordSink &sink, const QString &file)
{
    // The input is first converted to a form the parser can read; the reader then does all its
    // work in run().
    XmlReader reader(toParserInput(data, file), sink, file);
    reader.run();
}

} // namespace rpt::cds::detail
