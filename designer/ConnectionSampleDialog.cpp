/*
 * ConnectionSampleDialog lets the user pick a connections file, one of its connections and an SQL
 * statement, then fetches sample rows through an injected runner. The constructor builds the
 * widgets and tries the default file. setConnectionsFile fills the connection list from the file's
 * sections. run checks the input, calls the runner with the file, connection, SQL and kSampleRows,
 * and keeps the result before accepting. Failures go to a red label that error() exposes.
 * askForFile is a replaceable function used by the "open other" button.
 */
#include "designer/ConnectionSampleDialog.h"

#include "platform/core/Errors.h"
#include "platform/core/Paths.h"
#include "platform/text/DbxConnections.h"
#include "platform/text/IniFile.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace rpt::designer {

// Returns the first search directory, in defaultDbxSearchDirs order, that yields a connections
// file, or an empty string when none does.
QString defaultConnectionsFile()
{
    for (const QString &dir : defaultDbxSearchDirs(executableDir())) {
        const QString f = findDbxConnectionsFile(dir);
        if (!f.isEmpty())
            return f;
    }
    return QString();
}

ConnectionSampleDialog::ConnectionSampleDialog(ConnectionSampleRunner runner, QWidget *parent)
    : QDialog(parent), m_runner(std::move(runner))
{
    setWindowTitle(QStringLiteral("從資料庫連線載入欄位"));
    resize(620, 440);
    // A member function object, so it can be replaced. An empty result, as from a cancelled
    // dialog, is ignored below.
    askForFile = [](QWidget *parent) {
        return QFileDialog::getOpenFileName(parent, QStringLiteral("開啟連線設定"), QString(),
                                            QStringLiteral("連線設定 (*.ini *.conf);;所有檔案 (*)"));
    };
    auto *v = new QVBoxLayout(this);
    auto *f = new QFormLayout;
    auto *fileRow = new QHBoxLayout;
    m_fileLabel = new QLabel;
    m_fileLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_fileLabel->setWordWrap(true);
    fileRow->addWidget(m_fileLabel, 1);
    auto *other = new QPushButton(QStringLiteral("開啟其他..."));
    connect(other, &QPushButton::clicked, this, [this] {
        const QString path = askForFile(this);
        if (!path.isEmpty())
            setConnectionsFile(path);
    });
    fileRow->addWidget(other);
    f->addRow(QStringLiteral("連線設定檔"), fileRow);
    m_connections = new QComboBox;
    f->addRow(QStringLiteral("連線"), m_connections);
    v->addLayout(f);
    v->addWidget(new QLabel(QStringLiteral("SQL 敘述（只取前 %1 筆作為範例資料；不會寫入資料庫）").arg(kSampleRows)));
    m_sql = new QPlainTextEdit;
    m_sql->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_sql->setPlaceholderText(QStringLiteral("select * from ..."));
    m_sql->setTabChangesFocus(true);
    v->addWidget(m_sql, 1);
    m_error = new QLabel;
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->setStyleSheet(QStringLiteral("color: #C00000"));
    m_error->hide();
    v->addWidget(m_error);
    auto *buttons = new QDialogButtonBox;
    QPushButton *ok = buttons->addButton(QStringLiteral("執行"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    // Accept goes through run, so the dialog closes only when the sample was fetched.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { run(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    v->addWidget(buttons);

    // A missing default file shows an error, but the dialog stays usable through the open-other
    // button.
    const QString found = defaultConnectionsFile();
    if (found.isEmpty()) {
        m_fileLabel->setText(QStringLiteral("（找不到 dbxconnections.ini）"));
        showError(QStringLiteral("程式資料夾、使用者設定資料夾與 /etc/rptdlg 都沒有 dbxconnections.ini，"
                                 "請按「開啟其他...」選擇連線設定檔。"));
    } else {
        setConnectionsFile(found);
    }
    // Typing starts in the SQL box, never on a button that a space would press.
    m_sql->setFocus();
}

bool ConnectionSampleDialog::setConnectionsFile(const QString &path)
{
    // The list is cleared and m_file set before reading, so a failed file leaves an empty list
    // while m_file names that file.
    m_connections->clear();
    m_file = path;
    m_fileLabel->setText(QDir::toNativeSeparators(path));
    QStringList names;
    try {
        // A missing file goes through the same catch as a read error.
        if (!QFileInfo(path).isFile())
            throw Exception(QStringLiteral("找不到檔案"));
        // Each ini section name is one connection name.
        names = TIniFile(path).ReadSections();
    } catch (const Exception &e) {
        showError(QStringLiteral("無法讀取連線設定 %1：%2").arg(QDir::toNativeSeparators(path), e.message()));
        return false;
    }
    m_connections->addItems(names);
    // A readable file with no sections also returns false, leaving the list empty.
    if (names.isEmpty()) {
        showError(QStringLiteral("%1 裡沒有任何連線。").arg(QDir::toNativeSeparators(path)));
        return false;
    }
    // Success clears any earlier error.
    m_error->hide();
    m_error->clear();
    return true;
}

QStringList ConnectionSampleDialog::connections() const
{
    QStringList names;
    for (int i = 0; i < m_connections->count(); ++i)
        names << m_connections->itemText(i);
    return names;
}

void ConnectionSampleDialog::setConnection(const QString &name)
{
    // MatchFixedString matches ignoring case. An unknown name keeps the current selection.
    const int i = m_connections->findText(name, Qt::MatchFixedString);
    if (i >= 0)
        m_connections->setCurrentIndex(i);
}

QString ConnectionSampleDialog::connection() const
{
    return m_connections->currentText();
}

void ConnectionSampleDialog::setSql(const QString &sql)
{
    m_sql->setPlainText(sql);
}

QString ConnectionSampleDialog::sql() const
{
    return m_sql->toPlainText();
}

QString ConnectionSampleDialog::error() const
{
    return m_error->text();
}

void ConnectionSampleDialog::showError(const QString &text)
{
    m_error->setText(text);
    m_error->show();
}

bool ConnectionSampleDialog::run()
{
    if (connection().isEmpty()) {
        showError(QStringLiteral("請選擇一個連線。"));
        return false;
    }
    // SQL made only of whitespace counts as empty.
    if (sql().trimmed().isEmpty()) {
        showError(QStringLiteral("請輸入 SQL 敘述。"));
        return false;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        // The override cursor is restored on every caught path before any message is shown.
        SampleData s = m_runner(m_file, connection(), sql(), kSampleRows);
        QApplication::restoreOverrideCursor();
        holdToSample(s);
        // The connection name serves as the source label only when the runner left the source
        // empty.
        if (s.source.isEmpty())
            s.source = QStringLiteral("連線 %1").arg(connection());
        m_sample = std::move(s);
    } catch (const Exception &e) {
        QApplication::restoreOverrideCursor();
        showError(QStringLiteral("無法執行：%1").arg(e.message()));
        return false;
    } catch (const std::exception &e) {
        QApplication::restoreOverrideCursor();
        showError(QStringLiteral("無法執行：%1").arg(QString::fromLocal8Bit(e.what())));
        return false;
    }
    m_error->hide();
    m_error->clear();
    accept();
    return true;
}

} // namespace rpt::designer
