#pragma once
// Qt's own dialogs (file, print, page set-up, message box buttons) in the user's
// language. The texts our windows fix stay as they are; only Qt's own strings follow
// the locale.

#include <QLocale>
#include <QString>

namespace rpt {

// The base name of Qt's translation for `locale` ("qtbase_zh_TW"), or empty when the
// locale asks for a language whose Qt translation we do not load (English, or none
// installed). Traditional Chinese is taken for zh_TW, zh_HK and zh_MO and for Chinese in
// the traditional script; Simplified Chinese for the other Chinese locales.
QString qtTranslationName(const QLocale &locale);

// Installs Qt's translation for the system locale (LC_ALL, LC_MESSAGES, LANG) once per
// process; later calls do nothing. Returns true when a translation is in place.
bool installQtTranslations();

} // namespace rpt
