/*
 * Maps the button enumerations to and from the names a form description stores, and holds the
 * per-type tables: default disable reasons, glyph keys, automatic name suffixes and hints in five
 * languages. Every table is indexed by the enum ordinal, so its entries must stay in enum order.
 * Lookups by ordinal return an empty string for a value out of range, and lookups by name ignore
 * case and report failure instead of guessing. The default button language is one value shared by
 * every caller of its getter and setter.
 */
#include "controls/DBBtnCmn.h"

#include <array>

namespace rpt {

namespace {

// Starts as US English until SetDefaultButtonLanguage changes it.
TDBButtonLanguage g_defaultLanguage = blUSEnglish;

const std::array<const char *, DBButtonTypeCount> typeNames = {
    "nbCustom", "nbFirst", "nbPrior", "nbNext", "nbLast", "nbInsert",
    "nbAppend", "nbDelete", "nbEdit", "nbPost", "nbCancel", "nbRefresh"};
const std::array<const char *, DBButtonLanguageCount> languageNames = {
    "blUSEnglish", "blHebrew", "blPortugues", "blGerman", "blSpanish"};
const std::array<const char *, 6> reasonNames = {"drBOF", "drEOF", "drReadonly", "drNotEditing", "drEditing", "drEmpty"};

// Insert and Append both use the INSERT glyph; the empty first entry belongs to nbCustom, which
// has no standard glyph.
const std::array<const char *, DBButtonTypeCount> glyphKeys = {
    "", "FIRST", "PRIOR", "NEXT", "LAST", "INSERT", "INSERT", "DELETE", "EDIT", "POST", "CANCEL", "REFRESH"};
const std::array<const char *, DBButtonTypeCount> suffixes = {
    "", "First", "Prior", "Next", "Last", "New", "Append", "Delete", "Edit", "Save", "Cancel", "Refresh"};

// Twelve hints per language, in type order; Append shares Insert's.
const std::array<std::array<const char *, DBButtonTypeCount>, DBButtonLanguageCount> hints = {{
    {"", "First", "Prior", "Next", "Last", "New", "New", "Delete", "Edit", "Save", "Cancel", "Refresh"},
    {"", "ראשונה", "הקודמת", "הבאה", "האחרונה", "חדשה", "חדשה", "מחיקה", "עריכה", "שמירה", "ביטול", "רענון"},
    {"", "Primeiro", "Anterior", "Próximo", "Último", "Insere", "Insere", "Exclui", "Edita", "Salva", "Cancela",
     "Atualiza"},
    {"", "Anfang", "Zurück", "Vor", "Ende", "Neu", "Neu", "Löschen", "Ändern", "Sichern", "Abbrechen",
     "Aktualisieren"},
    {"", "Primero", "Anterior", "Siguiente", "Último", "Insertar", "Insertar", "Borrar", "Editar", "Guardar",
     "Cancelar", "Actualizar"},
}};

// The enum is unsigned, so only the upper bound needs checking.
bool validType(TDBButtonType t) { return int(t) < DBButtonTypeCount; }

// Returns the ordinal of the first entry equal to name ignoring case, so "NBFIRST" finds nbFirst;
// an unmatched name gives -1.
template <size_t N>
int indexOfName(const std::array<const char *, N> &names, const QString &name)
{
    for (size_t i = 0; i < N; ++i)
        if (name.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

} // namespace

void TDBBtnDataLink::ActiveChanged()
{
    if (OnActiveChanged)
        OnActiveChanged();
}

void TDBBtnDataLink::DataSetChanged()
{
    if (OnDataSetChanged)
        OnDataSetChanged();
}

void TDBBtnDataLink::EditingChanged()
{
    if (OnEditingChanged)
        OnEditingChanged();
}

QString disableReasonName(TDBBDisableReason r)
{
    return int(r) < int(reasonNames.size()) ? QString::fromLatin1(reasonNames[r]) : QString();
}

// Members come out in ordinal order, whatever order they were added in: {drEditing, drBOF} gives
// "[drBOF, drEditing]", and the empty set gives "[]".
QString disableReasonsToString(TDBBDisableReasons s)
{
    QStringList parts;
    for (int i = 0; i < int(reasonNames.size()); ++i)
        if (s.contains(TDBBDisableReason(i)))
            parts << QString::fromLatin1(reasonNames[size_t(i)]);
    return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
}

bool disableReasonsFromString(const QString &text, TDBBDisableReasons *out)
{
    const QString t = text.trimmed();
    // The brackets are required after trimming, so "drBOF" alone is rejected.
    if (!t.startsWith(QLatin1Char('[')) || !t.endsWith(QLatin1Char(']')))
        return false;
    TDBBDisableReasons s;
    const QString inner = t.mid(1, t.size() - 2).trimmed();
    // Both "[]" and "[ ]" give the empty set; an empty part inside, as in "[drBOF,,drEOF]",
    // matches no name and fails the whole parse.
    if (!inner.isEmpty())
        for (const QString &part : inner.split(QLatin1Char(','))) {
            const int i = indexOfName(reasonNames, part.trimmed());
            // On any unknown name *out is left untouched; a repeated name just sets the same bit
            // again.
            if (i < 0)
                return false;
            s << TDBBDisableReason(i);
        }
    *out = s;
    return true;
}

QString buttonTypeName(TDBButtonType t)
{
    return validType(t) ? QString::fromLatin1(typeNames[t]) : QString();
}

bool buttonTypeFromName(const QString &name, TDBButtonType *out)
{
    const int i = indexOfName(typeNames, name.trimmed());
    if (i < 0)
        return false;
    *out = TDBButtonType(i);
    return true;
}

QString buttonLanguageName(TDBButtonLanguage l)
{
    return int(l) < DBButtonLanguageCount ? QString::fromLatin1(languageNames[l]) : QString();
}

bool buttonLanguageFromName(const QString &name, TDBButtonLanguage *out)
{
    const int i = indexOfName(languageNames, name.trimmed());
    if (i < 0)
        return false;
    *out = TDBButtonLanguage(i);
    return true;
}

// nbCustom and any value outside the switch start with no reasons, so the enable rule does not
// disable them while the link is active.
TDBBDisableReasons defaultDisableReasons(TDBButtonType t)
{
    switch (t) {
    case nbFirst:
    case nbPrior: return {drBOF, drEditing, drEmpty};
    case nbNext:
    case nbLast: return {drEOF, drEditing, drEmpty};
    case nbInsert:
    case nbAppend: return {drReadonly, drEditing};
    case nbDelete:
    case nbEdit: return {drReadonly, drEditing, drEmpty};
    case nbPost:
    case nbCancel: return {drNotEditing};
    case nbRefresh: return {drEditing};
    default: return {};
    }
}

// Only Prior and Next repeat while held.
bool buttonRepeats(TDBButtonType t)
{
    return t == nbPrior || t == nbNext;
}

QString glyphKey(TDBButtonType t)
{
    return validType(t) ? QString::fromLatin1(glyphKeys[t]) : QString();
}

QString nameSuffix(TDBButtonType t)
{
    return validType(t) ? QString::fromLatin1(suffixes[t]) : QString();
}

// Both indexes are checked before reading the two-level table.
QString standardHint(TDBButtonType t, TDBButtonLanguage l)
{
    if (!validType(t) || int(l) >= DBButtonLanguageCount)
        return QString();
    return QString::fromUtf8(hints[l][t]);
}

bool isStandardHint(const QString &hint, TDBButtonLanguage l)
{
    if (int(l) >= DBButtonLanguageCount)
        return false;
    // The nbCustom entry is empty in every language, so an empty hint counts as standard and a
    // button without a hint receives the standard one.
    for (const char *h : hints[l])
        if (hint == QString::fromUtf8(h))
            return true;
    return false;
}

TDBButtonLanguage DefaultButtonLanguage()
{
    return g_defaultLanguage;
}

void SetDefaultButtonLanguage(TDBButtonLanguage l)
{
    g_defaultLanguage = l;
}

} // namespace rpt
