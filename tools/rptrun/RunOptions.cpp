/*
 * Turns rptrun's command line into an Options value and supplies its usage text. parseOptions
 * reads the arguments once, keeping each one as locally decoded text and as raw bytes, so a file
 * name can be checked byte for byte. Options and positional arguments may be mixed, and "--" ends
 * option parsing. Every problem throws Failure with Exit::BadArgument through bad(). After the
 * loop it checks which options go together, makes the config folder and output paths absolute, and
 * refuses two outputs to one file or an output that names a folder.
 */
#include "RunOptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace rptrun {

namespace {

[[noreturn]] void bad(const QString &message)
{
    // Every argument error ends here, with a pointer to --help added to the message; being
    // [[noreturn]], callers need no value after calling it.
    throw Failure{Exit::BadArgument, message + QStringLiteral("（rptrun --help 有用法）")};
}

// A name that cannot be decoded, shown exactly: other than ASCII, every byte as \xHH.
QString shownBytes(const QByteArray &bytes)
{
    QString out;
    for (const char c : bytes) {
        // Only printable ASCII 0x20–0x7E is kept as it is; a tab becomes "\x09" and a byte 0xE9
        // becomes "\xe9", two lowercase hex digits each.
        if (uchar(c) >= 0x20 && uchar(c) < 0x7F)
            out += QLatin1Char(c);
        else
            out += QStringLiteral("\\x%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
    }
    return out;
}

} // namespace

Options parseOptions(int argc, char **argv)
{
    QStringList args;
    QList<QByteArray> raw;
    // Starts at 1 to skip the program's own name; raw and args stay index-aligned, which takePath
    // relies on when it reads raw[i].
    for (int i = 1; i < argc; ++i) {
        raw << QByteArray(argv[i]);
        args << QString::fromLocal8Bit(argv[i]);
    }

    Options o;
    QStringList positional;
    bool copiesGiven = false;
    bool optionsEnd = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString arg = args[i];
        // An argument is positional when it comes after "--", does not start with "--" (so "-" and
        // "-x" count), or is "--" itself; a second "--" is kept as a positional.
        if (optionsEnd || !arg.startsWith(QLatin1String("--")) || arg == QLatin1String("--")) {
            if (arg == QLatin1String("--") && !optionsEnd)
                optionsEnd = true;
            else
                positional << arg;
            continue;
        }
        // --name=value and --name value both work.
        QString value;
        bool inlineValue = false;
        // Splits at the first '=', so "--pdf=a=b.pdf" gives option "--pdf" and value "a=b.pdf".
        if (const qsizetype eq = arg.indexOf(u'='); eq > 0) {
            value = arg.mid(eq + 1);
            arg.truncate(eq);
            inlineValue = true;
        }
        auto takeValue = [&]() -> QString {
            if (inlineValue)
                return value;
            // A separate value is simply the next argument, even one starting with "--": in "--pdf
            // --xlsx" the PDF file is named "--xlsx".
            if (i + 1 >= args.size())
                bad(QStringLiteral("%1 後面少了值").arg(arg));
            return args[++i];
        };
        auto takeOnce = [&](QString &into) {
            // A non-empty target means the option was given before; this works only because an
            // empty value is refused below.
            if (!into.isEmpty())
                bad(QStringLiteral("%1 只能給一次").arg(arg));
            into = takeValue();
            if (into.isEmpty())
                bad(QStringLiteral("%1 的值是空的").arg(arg));
        };
        // A file name is used as the bytes given or not at all: decoded with a
        // replacement character, it would name (and write) another file.
        auto takePath = [&](QString &into) {
            takeOnce(into);
            // After takeOnce, i points at the value's own argument, or at the option itself when
            // the value was inline, where the bytes after the first '=' are the value.
            QByteArray given = raw[i];
            if (inlineValue)
                given = given.mid(given.indexOf('=') + 1);
            // If re-encoding the decoded name does not give back the exact bytes, decoding changed
            // the name.
            if (QFile::encodeName(into) != given)
                bad(QStringLiteral("%1 的檔名 %2 不是系統編碼（UTF-8）能表示的文字，請改用別的檔名")
                        .arg(arg, shownBytes(given)));
        };
        auto flag = [&]() {
            if (inlineValue)
                bad(QStringLiteral("%1 不接受值").arg(arg));
        };

        if (arg == QLatin1String("--help")) {
            flag();
            o.help = true;
        } else if (arg == QLatin1String("--param")) {
            const QString p = takeValue();
            const qsizetype eq = p.indexOf(u'=');
            // The name is trimmed but the value is kept as given after the first '=': " Year
            // =2024" gives Year and "2024", and "a=b=c" gives a and "b=c".
            const QString name = eq < 0 ? p : p.left(eq).trimmed();
            if (eq < 0 || name.isEmpty())
                bad(QStringLiteral("--param 要寫成 名稱=值：%1").arg(p));
            // Names are compared without regard to letter case, so "--param year=1 --param YEAR=2"
            // is refused.
            for (const auto &given : o.params)
                if (given.first.compare(name, Qt::CaseInsensitive) == 0)
                    bad(QStringLiteral("參數「%1」給了兩次").arg(name));
            o.params.append({name, p.mid(eq + 1)});
        } else if (arg == QLatin1String("--pdf")) {
            takePath(o.pdf);
        } else if (arg == QLatin1String("--xlsx")) {
            takePath(o.xlsx);
        } else if (arg == QLatin1String("--csv")) {
            takePath(o.csv);
        } else if (arg == QLatin1String("--printer")) {
            takeOnce(o.printer);
        } else if (arg == QLatin1String("--copies")) {
            if (copiesGiven)
                bad(QStringLiteral("--copies 只能給一次"));
            copiesGiven = true;
            const QString n = takeValue();
            bool ok = false;
            o.copies = n.toInt(&ok);
            // toInt fails on text such as "2x" or "1.5"; a parsed number must also lie between 1
            // and 999.
            if (!ok || o.copies < 1 || o.copies > 999)
                bad(QStringLiteral("--copies 要是 1 到 999 的整數：%1").arg(n));
        } else if (arg == QLatin1String("--config-dir")) {
            takePath(o.configDir);
        } else if (arg == QLatin1String("--csv-raw")) {
            flag();
            o.csvRaw = true;
        } else if (arg == QLatin1String("--fail-on-empty")) {
            flag();
            o.failOnEmpty = true;
        } else if (arg == QLatin1String("--list")) {
            if (o.listIndex)
                bad(QStringLiteral("--list 只能給一次"));
            o.listIndex = true;
            // --list takes the index as its value, so in list mode o.index comes from here rather
            // than from a positional.
            o.index = takeValue();
        } else {
            bad(QStringLiteral("不認得的選項 %1").arg(arg));
        }
    }
    // With --help the combination checks are skipped, so any arguments that parsed are accepted
    // alongside it.
    if (o.help)
        return o;

    const bool anyOutput = !o.pdf.isEmpty() || !o.xlsx.isEmpty() || !o.csv.isEmpty() || !o.printer.isEmpty();
    if (o.listIndex) {
        // List mode rejects positionals, any output, --param, --fail-on-empty and --copies.
        if (!positional.isEmpty() || anyOutput || !o.params.isEmpty() || o.failOnEmpty || copiesGiven)
            bad(QStringLiteral("--list 只接受 --config-dir"));
    } else {
        // Run mode needs exactly two positionals, index first and report second.
        if (positional.size() != 2)
            bad(QStringLiteral("要給報表索引和報表代號（或名稱）"));
        o.index = positional[0];
        o.report = positional[1];
        if (o.report.isEmpty())
            bad(QStringLiteral("報表代號（或名稱）是空的"));
        if (!anyOutput)
            bad(QStringLiteral("沒有指定輸出：--pdf、--xlsx、--csv 或 --printer"));
        if (o.csvRaw && o.csv.isEmpty())
            bad(QStringLiteral("--csv-raw 要和 --csv 一起用"));
        if (copiesGiven && o.printer.isEmpty())
            bad(QStringLiteral("--copies 要和 --printer 一起用"));
    }

    if (!o.configDir.isEmpty()) {
        // The folder must already exist; it is then made absolute.
        if (!QFileInfo(o.configDir).isDir())
            bad(QStringLiteral("--config-dir %1 不是資料夾").arg(o.configDir));
        o.configDir = QDir(o.configDir).absolutePath();
    }
    // Two outputs to one file would leave only the last one, and say both were written.
    QStringList files;
    // Only the three file outputs are checked; a printer is no file, and "--csv -" means standard
    // output.
    for (QString *path : {&o.pdf, &o.xlsx, &o.csv}) {
        if (path->isEmpty() || (path == &o.csv && *path == QLatin1String("-")))
            continue;
        *path = QFileInfo(*path).absoluteFilePath();
        if (files.contains(*path))
            bad(QStringLiteral("兩種輸出寫到同一個檔案 %1").arg(QDir::toNativeSeparators(*path)));
        if (QFileInfo(*path).isDir())
            bad(QStringLiteral("%1 是資料夾，不是檔案").arg(QDir::toNativeSeparators(*path)));
        files << *path;
    }
    return o;
}

// Fixed usage text; main writes it to standard output for --help.
QString helpText()
{
    return QStringLiteral(
        "usage: rptrun INDEX REPORT [options]\n"
        "       rptrun --list INDEX [--config-dir DIR]\n"
        "\n"
        "Runs the report definition of report index INDEX whose number (rpt_id) or, failing\n"
        "that, name is REPORT, with the launcher's query and header record, and writes it\n"
        "without a window. Parameters not given keep their stored values; nothing is\n"
        "written to the catalogue.\n"
        "\n"
        "  --param NAME=VALUE  value of the script's parameter NAME (letter case ignored),\n"
        "                      at most 50 characters as in the catalogue; repeat for\n"
        "                      several parameters\n"
        "  --pdf FILE          write the report as PDF\n"
        "  --xlsx FILE         write it as an Excel workbook\n"
        "  --csv FILE          write its result rows as CSV (UTF-8); FILE - is standard\n"
        "                      output. Texts beginning with = + - @, a tab or a carriage\n"
        "                      return get a leading ' so a spreadsheet does not run them\n"
        "                      as formulas (numbers keep their sign)\n"
        "  --csv-raw           texts in the CSV exactly as they are, without that '\n"
        "  --printer NAME      print it on that printer (never on another one)\n"
        "  --copies N          copies on the printer, 1 to 999\n"
        "  --config-dir DIR    where Rpt.udl, dbxconnections.ini and Bramwix.dat are\n"
        "                      (default: beside rptrun, as for the launcher)\n"
        "  --fail-on-empty     a result without rows is a failure (status 5), and no\n"
        "                      output is written\n"
        "  --list INDEX        print the definitions of INDEX with their parameters and\n"
        "                      stored values\n"
        "  --help              this text\n"
        "\n"
        "Several outputs may be given at once. Each file is written under a temporary name\n"
        "and renamed when complete, so a file never holds half a report. When one output\n"
        "fails the others are still written; the failed one leaves an earlier file of its\n"
        "name as it was. A link at an output's name is replaced, never written through; a\n"
        "folder, device, pipe or socket there (or a link to one) is refused and left\n"
        "alone. A run stopped by SIGTERM or SIGINT removes its temporary files, and a run\n"
        "removes those that stopped runs left.\n"
        "\n"
        "Exit status (with a one-line message on stderr when not 0):\n"
        "  0  done\n"
        "  1  a fault of rptrun itself\n"
        "  2  bad argument (also: a --param the definition does not have)\n"
        "  3  no such definition (or no definitions under the --list index)\n"
        "  4  catalogue or database failure (also a missing Rpt.udl or Bramwix.dat)\n"
        "  5  empty result, only with --fail-on-empty\n"
        "  6  output failure (a file that could not be written, a missing printer)\n"
        "\n"
        "Progress is written to stderr only when stderr is a terminal.\n");
}

} // namespace rptrun
