#pragma once
// Fields from a database connection the user picks: the connections of a
// dbxconnections.ini (the one the program finds, or one the user opens), a SQL text, and
// its first rows as the sample to design against.

#include "designer/FieldSource.h"

#include <QDialog>

#include <functional>

class QComboBox;
class QLabel;
class QPlainTextEdit;

namespace rpt::designer {

// Runs `sql` on the connection named `connection` of the file `iniFile` and returns its
// fields and at most `maxRows` rows. Throws rpt::Exception saying why it cannot.
using ConnectionSampleRunner =
    std::function<SampleData(const QString &iniFile, const QString &connection, const QString &sql, int maxRows)>;

// The connection definitions found where the program looks for them, "" when none.
QString defaultConnectionsFile();

class ConnectionSampleDialog : public QDialog {
    Q_OBJECT
public:
    ConnectionSampleDialog(ConnectionSampleRunner runner, QWidget *parent = nullptr);

    // Lists the connections of a file; false (and the reason shown) when it cannot be read.
    bool setConnectionsFile(const QString &path);
    QString connectionsFile() const { return m_file; }
    QStringList connections() const;
    void setConnection(const QString &name);
    QString connection() const;
    void setSql(const QString &sql);
    QString sql() const;

    // Runs the SQL. On success the sample is kept and the dialog accepted; on failure the
    // reason stays in the dialog and false is returned.
    bool run();
    const SampleData &sample() const { return m_sample; }
    QString error() const;

    // Asks for another connections file ("" = cancelled); tests answer in its place.
    std::function<QString(QWidget *)> askForFile;

private:
    void showError(const QString &text);

    ConnectionSampleRunner m_runner;
    QString m_file;
    SampleData m_sample;
    QLabel *m_fileLabel = nullptr;
    QComboBox *m_connections = nullptr;
    QPlainTextEdit *m_sql = nullptr;
    QLabel *m_error = nullptr;
};

} // namespace rpt::designer
