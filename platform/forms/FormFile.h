#pragma once
// Form descriptions: a component and the components inside it written as text, and read
// back into new components. The format is described at the reader (FormFile.cpp).
//
// What is written: the published properties a class lists (GetPublishedProperties,
// base class first), each unless its stored rule says no: a property with a default is
// skipped while it holds the default, a string while it is empty, a reference or event
// while unset. After them come the properties the component defines itself
// (DefineProperties), written when they say they have data.
//
// Reading creates each object by its class name (RegisterComponentClass), sets
// csLoading and csReading, assigns the properties through their setters in file order,
// clears csReading; when the whole text is read, references are resolved by name and
// Loaded runs on every component in creation order.

#include "platform/core/Errors.h"
#include "platform/forms/Component.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <any>
#include <functional>
#include <optional>

class QWidget;

namespace rpt {

class EReadError : public Exception {
public:
    using Exception::Exception;
    const char *className() const override { return "EReadError"; }
};

// One value as it stands in the text.
struct TFormValue {
    enum Kind { Integer, String, Ident, Set, Binary, Collection };
    Kind kind = Ident;
    qint64 integer = 0;
    QString text;        // String: the string; Ident: the identifier
    QStringList items;   // Set
    QByteArray bytes;    // Binary
    // Collection: per item, its properties in text order.
    QList<QList<QPair<QString, TFormValue>>> collection;

    // Typed readers; each throws EReadError when the value is of another kind.
    bool toBool() const;
    qint64 toInt() const;
    QString toString() const;
    QString toIdent() const;
};

// The text of a value, as the writer puts it.
QString formInteger(qint64 v);
QString formString(const QString &s);   // 'abc', 'it''s', #22577#34920
QString formBool(bool b);
QString formSet(const QStringList &items);
QString formBinary(const QByteArray &bytes);

struct TPropertyInfo {
    enum Kind { Value, Reference, Event, Collection };
    QString Name;
    Kind kind = Value;
    // Value properties.
    std::function<QString()> Write;
    std::function<void(const TFormValue &)> Read;
    // Reference properties: the component referred to.
    std::function<QObject *()> GetRef;
    std::function<void(QObject *)> SetRef;
    // Event properties: whether a handler is set, and setting one from the methods table.
    std::function<bool()> Assigned;
    std::function<void(const std::any &)> SetHandler;
    // Collection properties: per item, (property, value text) pairs to write, and the
    // items read back.
    std::function<QList<QList<QPair<QString, QString>>>()> WriteItems;
    std::function<void(const QList<QList<QPair<QString, TFormValue>>> &)> ReadItems;
    // Written when this says so (always when empty).
    std::function<bool()> Stored;
};
using TPropertyList = QList<TPropertyInfo>;

// Builders for the usual kinds. `def` is the default: while the property holds it, the
// property is not written.
TPropertyInfo boolProperty(const QString &name, std::function<bool()> get, std::function<void(bool)> set,
                           std::optional<bool> def = std::nullopt);
TPropertyInfo intProperty(const QString &name, std::function<qint64()> get, std::function<void(qint64)> set,
                          std::optional<qint64> def = std::nullopt);
TPropertyInfo stringProperty(const QString &name, std::function<QString()> get, std::function<void(QString)> set);
TPropertyInfo colorProperty(const QString &name, std::function<quint32()> get, std::function<void(quint32)> set,
                            std::optional<quint32> def = std::nullopt);
// Enumerations: the value's name; `set` returns false for an unknown name.
TPropertyInfo identProperty(const QString &name, std::function<QString()> get, std::function<bool(QString)> set,
                            std::optional<QString> def = std::nullopt);
TPropertyInfo setOfProperty(const QString &name, std::function<QStringList()> get,
                          std::function<bool(QStringList)> set, std::optional<QStringList> def = std::nullopt);
TPropertyInfo binaryProperty(const QString &name, std::function<QByteArray()> get, std::function<void(QByteArray)> set);
// A font's properties as "<prefix>.Charset", ".Color", ".Height", ".Name", ".Style", all
// written while `stored` says so; reading one changes that attribute of the font.
struct TFont;
TPropertyList fontProperties(const QString &prefix, std::function<TFont()> get, std::function<void(const TFont &)> set,
                             std::function<bool()> stored);
TPropertyInfo referenceProperty(const QString &name, std::function<QObject *()> get, std::function<void(QObject *)> set);
// An event: written as the method's name (TComponentCore::EventName); read from the
// reader's methods table, whose entry must hold the handler's exact type.
template <class Handler>
TPropertyInfo eventProperty(const QString &name, Handler *handler)
{
    TPropertyInfo p;
    p.Name = name;
    p.kind = TPropertyInfo::Event;
    p.Assigned = [handler] { return bool(*handler); };
    p.SetHandler = [handler, name](const std::any &a) {
        if (const Handler *h = std::any_cast<Handler>(&a))
            *handler = *h;
        else
            throw EReadError(QStringLiteral("Invalid method for property %1").arg(name));
    };
    return p;
}
TPropertyList::iterator findProperty(TPropertyList &list, const QString &name);

// What DefineProperties sees.
class TFiler {
public:
    virtual ~TFiler() = default;
    virtual void DefineProperty(const QString &name, std::function<void(const TFormValue &)> read,
                                std::function<QString()> write, bool hasData) = 0;
};

// Creates a component of a class: (parent widget or owner object, name) -> object.
using TComponentFactory = std::function<QObject *(QObject *parent)>;
void RegisterComponentClass(const QString &className, TComponentFactory factory);

// Writes `component` and the named components inside it.
QString WriteComponent(QObject *component);

class TReader {
public:
    // Methods that event properties name: method name -> handler (std::any holding the
    // handler type exactly, e.g. TNotifyEvent).
    QHash<QString, std::any> Methods;
    // Looks up references the text's own components do not satisfy (components of
    // other forms, "Form.Name"); may return nullptr.
    std::function<QObject *(const QString &name)> ResolveReference;

    // Reads one object (with what it contains) as a new component of `parent`. Throws
    // EReadError with the line number; nothing read stays behind then.
    QObject *ReadComponent(const QString &text, QObject *parent);
};

} // namespace rpt
