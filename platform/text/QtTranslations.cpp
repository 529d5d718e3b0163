#include "platform/text/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace rpt {

QString qtTranslationName(const QLocale &locale)
{
    if (locale.language() != QLocale::Chinese)
        return QString();
    const bool traditional = locale.script() == QLocale::TraditionalChineseScript
                             || locale.territory() == QLocale::Taiwan || locale.territory() == QLocale::HongKong
                             || locale.territory() == QLocale::Macao;
    return traditional ? QStringLiteral("qtbase_zh_TW") : QStringLiteral("qtbase_zh_CN");
}

bool installQtTranslations()
{
    // The modules run inside the launcher's process with their own copy of this code:
    // a property of the application object tells every copy that it is done.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    const char *const flag = "rptQtTranslations";
    if (app->property(flag).isValid())
        return app->property(flag).toBool();
    app->setProperty(flag, false);
    const QString name = qtTranslationName(QLocale::system());
    if (name.isEmpty())
        return false;
    auto *t = new QTranslator(QCoreApplication::instance());
    if (!t->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete t;
        return false;
    }
    const bool installed = QCoreApplication::installTranslator(t);
    app->setProperty(flag, installed);
    return installed;
}

} // namespace rpt
