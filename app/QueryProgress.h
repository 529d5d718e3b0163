#pragma once
// The window a long query shows: after a second, the rows fetched so far and a button
// that stops the query. It looks at nothing but the fetch's progress, so the rows stay
// with the thread that fetches them.

#include "platform/db/FetchProgress.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QPushButton;

namespace rpt {

class QueryProgress : public IFetchMonitor {
public:
    // The window opens over `parent`, modal, once a fetch has run for `showAfterMs`.
    explicit QueryProgress(QWidget *parent, int showAfterMs = 1000);
    ~QueryProgress() override;

    void waitFor(FetchProgress &progress) override;
    void poll(FetchProgress &progress) override;

    // The window while it is shown (tests press its button), else null.
    QDialog *window() const { return m_window; }

private:
    // Shows or updates the window once the fetch has run long enough; true while shown.
    bool look(FetchProgress &progress);
    void close();

    QPointer<QWidget> m_parent;
    int m_showAfterMs;
    QPointer<QDialog> m_window;
    QLabel *m_rows = nullptr;
    QPushButton *m_cancel = nullptr;
    FetchProgress *m_current = nullptr;
    qint64 m_lastPollMs = -1;
    qint64 m_lastCancelMs = -1;
};

} // namespace rpt
