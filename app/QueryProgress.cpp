#include "app/QueryProgress.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace rpt {

namespace {

constexpr int kTickMs = 50;
// A stop that reached the server between two of its calls finds nothing to stop there;
// it is asked again until the fetch ends.
constexpr int kRepeatCancelMs = 250;

} // namespace

QueryProgress::QueryProgress(QWidget *parent, int showAfterMs) : m_parent(parent), m_showAfterMs(showAfterMs) {}

QueryProgress::~QueryProgress()
{
    close();
}

void QueryProgress::waitFor(FetchProgress &progress)
{
    m_current = &progress;
    auto done = qScopeGuard([this] {
        close();
        m_current = nullptr;
    });
    // Until the window shows, the program waits as it did when the query blocked: no
    // event is handled, so nothing runs in the middle of a short query. Once it shows,
    // it is modal and the program takes events again, so that its button can be pressed.
    QTimer tick; // wakes the loop to look at the count; nothing else touches the fetch
    while (!progress.finished()) {
        if (!look(progress)) {
            QThread::msleep(5);
            continue;
        }
        if (!tick.isActive())
            tick.start(kTickMs);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
    }
}

void QueryProgress::poll(FetchProgress &progress)
{
    // Between rows, often: look only every tick.
    const qint64 now = progress.elapsedMs();
    if (m_lastPollMs >= 0 && now - m_lastPollMs < kTickMs)
        return;
    m_lastPollMs = now;
    m_current = &progress;
    // As in waitFor: events only once the window shows.
    if (look(progress))
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool QueryProgress::look(FetchProgress &progress)
{
    const qint64 now = progress.elapsedMs();
    if (progress.cancelRequested()) {
        if (now - m_lastCancelMs >= kRepeatCancelMs) {
            m_lastCancelMs = now;
            progress.cancel();
        }
    }
    if (now < m_showAfterMs || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return false;
    if (!m_window) {
        m_window = new QDialog(m_parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        m_window->setObjectName(QStringLiteral("QueryProgress"));
        m_window->setWindowTitle(QStringLiteral("查詢"));
        m_window->setWindowModality(Qt::ApplicationModal);
        auto *layout = new QVBoxLayout(m_window);
        m_rows = new QLabel(m_window);
        m_rows->setMinimumWidth(260);
        layout->addWidget(m_rows);
        auto *bar = new QProgressBar(m_window);
        bar->setRange(0, 0); // how many rows will come is unknown
        bar->setTextVisible(false);
        layout->addWidget(bar);
        m_cancel = new QPushButton(QStringLiteral("取消"), m_window);
        m_cancel->setObjectName(QStringLiteral("Cancel"));
        layout->addWidget(m_cancel, 0, Qt::AlignRight);
        QObject::connect(m_cancel, &QPushButton::clicked, m_window, [this] {
            if (!m_current)
                return;
            m_cancel->setEnabled(false);
            m_rows->setText(QStringLiteral("正在取消查詢…"));
            m_lastCancelMs = m_current->elapsedMs();
            m_current->cancel();
        });
        // Escape and the frame's close button cancel too, instead of hiding the window
        // while the query goes on.
        QObject::connect(m_window, &QDialog::rejected, m_window, [this] {
            if (!m_window || !m_current || m_current->finished())
                return;
            if (m_cancel->isEnabled())
                m_cancel->click();
            m_window->show();
        });
        // The launcher shows a wait cursor while it queries; the window takes clicks.
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
        m_window->show();
    }
    if (!progress.cancelRequested())
        m_rows->setText(QStringLiteral("查詢中，已讀取 %1 筆資料…").arg(QLocale().toString(progress.rows())));
    return true;
}

void QueryProgress::close()
{
    m_lastPollMs = -1;
    m_lastCancelMs = -1;
    if (!m_window)
        return;
    QGuiApplication::restoreOverrideCursor();
    delete m_window;
    m_rows = nullptr;
    m_cancel = nullptr;
}

} // namespace rpt
