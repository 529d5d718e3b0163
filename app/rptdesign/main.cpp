// RptDesign: the report template designer.  RptDesign [FILE.rtm] [--fields temp.cds]
// It stands beside the launcher rather than in designer/, because it also reaches the
// business database for fields from a connection the user picks.
#include "app/DesignerSamples.h"
#include "designer/DesignerWindow.h"

#include "platform/text/QtTranslations.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("RptDesign"));
    rpt::installQtTranslations();

    QCommandLineParser args;
    args.setApplicationDescription(QStringLiteral("報表範本設計"));
    args.addHelpOption();
    QCommandLineOption fields(QStringLiteral("fields"), QStringLiteral("設計時使用的查詢結果欄位（temp.cds）"),
                              QStringLiteral("temp.cds"));
    args.addOption(fields);
    args.addPositionalArgument(QStringLiteral("FILE.rtm"), QStringLiteral("要開啟或建立的報表範本"));
    args.process(app);

    rpt::designer::DesignerWindow window;
    window.setConnectionSampleRunner(rpt::connectionSample);
    if (args.isSet(fields))
        window.loadFieldsFrom(args.value(fields));
    const QStringList files = args.positionalArguments();
    if (!files.isEmpty()) {
        // A name that does not exist yet is where the new template will be saved.
        if (QFileInfo::exists(files.first()))
            window.openFile(files.first());
        else
            window.newFromFields(window.sample().data.columns(), QString(), files.first());
    }
    window.show();
    return app.exec();
}
