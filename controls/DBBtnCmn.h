#pragma once
// What the data-aware buttons share: their enumerations, event types, the data link
// that reports to the button, the tables by button type and the default language.

#include "platform/db/DataSet.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Dialogs.h"

#include <QString>

#include <functional>
#include <initializer_list>

namespace rpt {

// The ordinals are stored in form descriptions; keep them.
enum TDBButtonType : quint8 {
    nbCustom = 0,
    nbFirst = 1,
    nbPrior = 2,
    nbNext = 3,
    nbLast = 4,
    nbInsert = 5,
    nbAppend = 6,
    nbDelete = 7,
    nbEdit = 8,
    nbPost = 9,
    nbCancel = 10,
    nbRefresh = 11,
};
inline constexpr int DBButtonTypeCount = 12;

enum TDBButtonLanguage : quint8 {
    blUSEnglish = 0,
    blHebrew = 1,
    blPortugues = 2,
    blGerman = 3,
    blSpanish = 4,
};
inline constexpr int DBButtonLanguageCount = 5;

enum TDBBDisableReason : quint8 {
    drBOF = 0,
    drEOF = 1,
    drReadonly = 2,
    drNotEditing = 3,
    drEditing = 4,
    drEmpty = 5,
};

// A set of disable reasons in one byte: bit n stands for ordinal n.
class TDBBDisableReasons {
public:
    constexpr TDBBDisableReasons() = default;
    constexpr TDBBDisableReasons(std::initializer_list<TDBBDisableReason> l)
    {
        for (TDBBDisableReason r : l)
            m_bits |= quint8(1u << r);
    }
    static constexpr TDBBDisableReasons fromBits(quint8 bits)
    {
        TDBBDisableReasons s;
        s.m_bits = bits & 0x3F;
        return s;
    }
    constexpr bool contains(TDBBDisableReason r) const { return m_bits & (1u << r); }
    constexpr bool isEmpty() const { return m_bits == 0; }
    constexpr TDBBDisableReasons &operator<<(TDBBDisableReason r)
    {
        m_bits |= quint8(1u << r);
        return *this;
    }
    constexpr bool intersects(TDBBDisableReasons o) const { return (m_bits & o.m_bits) != 0; }
    constexpr bool operator==(const TDBBDisableReasons &) const = default;
    constexpr quint8 bits() const { return m_bits; }

private:
    quint8 m_bits = 0;
};

// Names as a form description writes them ("drBOF", "nbFirst", "blGerman"); the parsers
// return false for an unknown name.
QString disableReasonName(TDBBDisableReason r);
QString disableReasonsToString(TDBBDisableReasons s);   // "[drBOF, drEditing]"
bool disableReasonsFromString(const QString &text, TDBBDisableReasons *out);
QString buttonTypeName(TDBButtonType t);
bool buttonTypeFromName(const QString &name, TDBButtonType *out);
QString buttonLanguageName(TDBButtonLanguage l);
bool buttonLanguageFromName(const QString &name, TDBButtonLanguage *out);

// Handlers change the in-out parameters; the caller reads them back.
using TGetQuestionEvent = std::function<void(QObject *Sender, QString &Question, TMsgDlgButtons &Buttons, int &HelpCtx)>;
using TBeforeActionEvent = std::function<void(QObject *Sender, bool &ActionIsDone)>;
using TAfterActionEvent = std::function<void(QObject *Sender, bool &Error)>;

// The button's link: three notifications handed on to callbacks, nothing else. A scroll
// of the dataset arrives as a data set change (the base link's default), so every record
// move reaches the button.
class TDBBtnDataLink : public TDataLink {
public:
    std::function<void()> OnEditingChanged;
    std::function<void()> OnDataSetChanged;
    std::function<void()> OnActiveChanged;

protected:
    void ActiveChanged() override;
    void DataSetChanged() override;
    void EditingChanged() override;
};

// ---- tables by button type -------------------------------------------------------------
TDBBDisableReasons defaultDisableReasons(TDBButtonType t);
bool buttonRepeats(TDBButtonType t);
// Key of the standard glyph ("FIRST"...); empty for nbCustom.
QString glyphKey(TDBButtonType t);
// The part of automatic names after the prefix ("First", "New"...); empty for nbCustom.
QString nameSuffix(TDBButtonType t);
// The standard hint of a type in a language; empty for nbCustom.
QString standardHint(TDBButtonType t, TDBButtonLanguage l);
// Whether `hint` is one of the twelve standard hints of `l` (the empty one included).
bool isStandardHint(const QString &hint, TDBButtonLanguage l);

// The language new buttons start in. Every change of a button's language sets it.
TDBButtonLanguage DefaultButtonLanguage();
void SetDefaultButtonLanguage(TDBButtonLanguage l);

} // namespace rpt
