/*
 * Shows a modal preview of one report page at a time and drives the ReportRenderer it owns. Page
 * images are rendered at the current zoom and kept in a cache that is emptied whenever the zoom
 * changes. Pages the renderer has not yet laid out are counted in short slices by a zero-interval
 * timer while the user reads. Work that needs the whole layout or a page far ahead goes through
 * runLong, which stops that timer, shows a cancellable progress window, and restarts counting
 * afterwards. Whenever the renderer's data reports a read error, images are dropped and the dialog
 * closes itself with failure() set.
 */
#include "modules/preview/PreviewDialog.h"

#include "modules/report/CsvExport.h"
#include "modules/report/XlsxExport.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace rpt::report {

namespace {

// The fixed zoom steps, smallest to largest. They fill the zoom box from index 2 on, and setZoom
// clamps to the first and last of them.
constexpr double kZoomSteps[] = {0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0};
constexpr int kGap = 16;   // grey border around the page, pixels
// Cost budget of m_cache, counted in whole megabytes because pageImage charges each image its size
// shifted right by 20 bits; an ARGB page of 48,000,000 bytes costs 45, so about four such pages
// fit.
constexpr int kCacheMegabytes = 192;   // page images kept for paging back and forth
// A slice of the background page count: short enough that typing and scrolling stay
// smooth while it runs.
constexpr int kCountSliceMs = 15;
// Resolution of the progress bar: done/total is scaled to 0..1000.
constexpr int kProgressSteps = 1000;

// Builds an auto-raised toolbar button; QStyle::SP_CustomBase serves as "no icon", and an empty
// tip falls back to the button text.
QToolButton *toolButton(QWidget *parent, const QString &text, QStyle::StandardPixmap icon, const QString &tip)
{
    auto *b = new QToolButton(parent);
    b->setText(text);
    b->setToolTip(tip.isEmpty() ? text : tip);
    if (icon != QStyle::SP_CustomBase)
        b->setIcon(parent->style()->standardIcon(icon));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    return b;
}

} // namespace

// Shows one page image centred on a grey desk, with a thin shadow.
class PageView : public QWidget {
public:
    explicit PageView(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("pageView"));
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
        setPalette(pal);
    }
    void setImage(const QImage &img)
    {
        m_image = img;
        const QSizeF logical = img.deviceIndependentSize();
        // The minimum size is the logical (device-independent) image size plus kGap on each side,
        // so the resizable scroll area shows scrollbars once the page is larger than its viewport.
        setMinimumSize(int(std::ceil(logical.width())) + 2 * kGap, int(std::ceil(logical.height())) + 2 * kGap);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_image.isNull())
            return;
        QPainter p(this);
        const QSizeF s = m_image.deviceIndependentSize();
        // Centred horizontally but never closer than kGap to the left edge; the dark rectangle
        // offset by 3 pixels is painted first so only its right and bottom edges show past the
        // page.
        const QPointF topLeft(std::max<double>(kGap, (width() - s.width()) / 2), kGap);
        p.fillRect(QRectF(topLeft + QPointF(3, 3), s), QColor(0x50, 0x50, 0x50));
        p.drawImage(topLeft, m_image);
    }

private:
    QImage m_image;
};

// Builds the toolbar, the scrollable page view and the status line, connects buttons and
// shortcuts, then draws page 1 and starts background counting only when layout is still
// incomplete.
PreviewDialog::PreviewDialog(std::unique_ptr<ReportRenderer> report, const QString &pdfFolder, QWidget *parent)
    : QDialog(parent), m_report(std::move(report)), m_pdfFolder(pdfFolder), m_cache(kCacheMegabytes)
{
    setWindowTitle(QStringLiteral("報表預覽"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(true);

    auto *bar = new QWidget(this);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(2);

    m_first = toolButton(bar, QStringLiteral("第一頁"), QStyle::SP_MediaSkipBackward, QStringLiteral("第一頁（Home）"));
    m_prev = toolButton(bar, QStringLiteral("上一頁"), QStyle::SP_MediaSeekBackward, QStringLiteral("上一頁（PgUp）"));
    m_pageBox = new QSpinBox(bar);
    // Only the pages laid out so far can be typed; updateControls raises the maximum as counting
    // goes on.
    m_pageBox->setRange(1, std::max(1, m_report->pagesLaidOut()));
    m_pageBox->setPrefix(QStringLiteral("第 "));
    m_pageBox->setSuffix(QStringLiteral(" 頁"));
    // With keyboard tracking off, valueChanged fires on Enter or focus loss, not on each digit, so
    // typing "120" does not lay out pages 1 and 12 first.
    m_pageBox->setKeyboardTracking(false);
    m_pageBox->setToolTip(QStringLiteral("輸入頁碼後按 Enter"));
    m_pageTotal = new QLabel(bar);
    m_pageTotal->setObjectName(QStringLiteral("pageTotal"));
    // Room for a count that grows while the user reads, so the bar does not shift.
    m_pageTotal->setMinimumWidth(m_pageTotal->fontMetrics().horizontalAdvance(QStringLiteral("/ 已排 0000000 頁…")));
    m_next = toolButton(bar, QStringLiteral("下一頁"), QStyle::SP_MediaSeekForward, QStringLiteral("下一頁（PgDn）"));
    m_last = toolButton(bar, QStringLiteral("最後一頁"), QStyle::SP_MediaSkipForward, QStringLiteral("最後一頁（End）"));

    m_zoomOutButton = toolButton(bar, QStringLiteral("縮小"), QStyle::SP_CustomBase, QStringLiteral("縮小（Ctrl+-）"));
    m_zoomBox = new QComboBox(bar);
    m_zoomBox->addItem(QStringLiteral("適合寬度"));
    m_zoomBox->addItem(QStringLiteral("整頁"));
    for (double z : kZoomSteps)
        m_zoomBox->addItem(QStringLiteral("%1%").arg(int(std::lround(z * 100))), z);
    m_zoomBox->setToolTip(QStringLiteral("顯示比例"));
    m_zoomInButton = toolButton(bar, QStringLiteral("放大"), QStyle::SP_CustomBase, QStringLiteral("放大（Ctrl++）"));
    auto *widthButton = toolButton(bar, QStringLiteral("適合寬度"), QStyle::SP_CustomBase, QString());
    auto *pageButton = toolButton(bar, QStringLiteral("整頁"), QStyle::SP_CustomBase, QString());

    auto *printButton = toolButton(bar, QStringLiteral("列印…"), QStyle::SP_FileDialogDetailedView,
                                   QStringLiteral("列印（Ctrl+P）"));
    // A click exports a PDF as it always did; the arrow offers the other formats.
    auto *pdfButton = toolButton(bar, QStringLiteral("匯出…"), QStyle::SP_DialogSaveButton,
                                 QStringLiteral("存成 PDF 檔（Ctrl+S）；按箭頭可匯出 Excel 或 CSV"));
    auto *exportMenu = new QMenu(pdfButton);
    exportMenu->setObjectName(QStringLiteral("exportMenu"));
    connect(exportMenu->addAction(QStringLiteral("PDF 檔…")), &QAction::triggered, this,
            [this] { exportInteractive(ExportFormat::Pdf); });
    connect(exportMenu->addAction(QStringLiteral("Excel 活頁簿（.xlsx）…")), &QAction::triggered, this,
            [this] { exportInteractive(ExportFormat::Excel); });
    connect(exportMenu->addAction(QStringLiteral("CSV 資料檔（.csv）…")), &QAction::triggered, this,
            [this] { exportInteractive(ExportFormat::Csv); });
    pdfButton->setMenu(exportMenu);
    pdfButton->setPopupMode(QToolButton::MenuButtonPopup);
    auto *closeButton = toolButton(bar, QStringLiteral("關閉"), QStyle::SP_DialogCloseButton, QStringLiteral("關閉（Esc）"));

    for (QWidget *w : std::initializer_list<QWidget *>{m_first, m_prev, m_pageBox, m_pageTotal, m_next, m_last})
        row->addWidget(w);
    row->addSpacing(16);
    for (QWidget *w : std::initializer_list<QWidget *>{m_zoomOutButton, m_zoomBox, m_zoomInButton, widthButton, pageButton})
        row->addWidget(w);
    row->addSpacing(16);
    row->addWidget(printButton);
    row->addWidget(pdfButton);
    row->addStretch(1);
    row->addWidget(closeButton);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_view = new PageView(m_scroll);
    m_scroll->setWidget(m_view);

    m_status = new QLabel(this);
    m_status->setContentsMargins(8, 2, 8, 2);
    m_status->setObjectName(QStringLiteral("status"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_scroll, 1);
    layout->addWidget(m_status);

    connect(m_first, &QToolButton::clicked, this, &PreviewDialog::firstPage);
    connect(m_prev, &QToolButton::clicked, this, &PreviewDialog::previousPage);
    connect(m_next, &QToolButton::clicked, this, &PreviewDialog::nextPage);
    connect(m_last, &QToolButton::clicked, this, &PreviewDialog::lastPage);
    // The box is 1-based, pages are 0-based.
    connect(m_pageBox, &QSpinBox::valueChanged, this, [this](int v) { setPage(v - 1); });
    connect(m_zoomInButton, &QToolButton::clicked, this, &PreviewDialog::zoomIn);
    connect(m_zoomOutButton, &QToolButton::clicked, this, &PreviewDialog::zoomOut);
    connect(widthButton, &QToolButton::clicked, this, &PreviewDialog::fitWidth);
    connect(pageButton, &QToolButton::clicked, this, &PreviewDialog::fitPage);
    // activated fires only on user choices, so updateControls can set the current index without
    // re-entering this handler.
    connect(m_zoomBox, &QComboBox::activated, this, [this](int i) {
        if (i == 0)
            fitWidth();
        else if (i == 1)
            fitPage();
        else
            setZoom(m_zoomBox->itemData(i).toDouble());
    });
    connect(printButton, &QToolButton::clicked, this, &PreviewDialog::printReport);
    connect(pdfButton, &QToolButton::clicked, this, &PreviewDialog::exportPdfInteractive);
    connect(closeButton, &QToolButton::clicked, this, &QDialog::accept);

    // Each shortcut belongs to the dialog window and calls the given member slot.
    auto shortcut = [this](const QKeySequence &k, auto slot) {
        connect(new QShortcut(k, this), &QShortcut::activated, this, slot);
    };
    shortcut(QKeySequence(Qt::Key_PageDown), &PreviewDialog::nextPage);
    shortcut(QKeySequence(Qt::Key_PageUp), &PreviewDialog::previousPage);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Home), &PreviewDialog::firstPage);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_End), &PreviewDialog::lastPage);
    shortcut(QKeySequence(Qt::Key_Home), &PreviewDialog::firstPage);
    shortcut(QKeySequence(Qt::Key_End), &PreviewDialog::lastPage);
    shortcut(QKeySequence::ZoomIn, &PreviewDialog::zoomIn);
    // A second key for zoom-in besides the standard ZoomIn sequence.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal), &PreviewDialog::zoomIn);
    shortcut(QKeySequence::ZoomOut, &PreviewDialog::zoomOut);
    shortcut(QKeySequence::Print, &PreviewDialog::printReport);
    shortcut(QKeySequence::Save, &PreviewDialog::exportPdfInteractive);

    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        // Four fifths of the available width and nine tenths of the height, but at least 640 by
        // 480.
        resize(std::max(640, avail.width() * 4 / 5), std::max(480, avail.height() * 9 / 10));
    } else {
        resize(1000, 800);
    }
    m_countTimer = new QTimer(this);
    // With interval 0 the timer fires whenever the event loop has nothing else to do, one layout
    // slice per timeout.
    m_countTimer->setInterval(0);
    connect(m_countTimer, &QTimer::timeout, this, &PreviewDialog::countSomePages);

    // The fit is computed before refresh; refresh itself draws nothing until the dialog is
    // visible, so the first image comes from showEvent.
    applyFit();
    refresh();
    updateCount();
    if (!m_report->layoutComplete())
        m_countTimer->start();
}

PreviewDialog::~PreviewDialog() = default;

void PreviewDialog::countSomePages()
{
    // A long job drives layout itself and reports its own progress; a slice here would interleave
    // with it.
    if (m_busy)
        return;
    if (!m_report->layoutComplete())
        m_report->layOutSome(QDeadlineTimer(kCountSliceMs));
    // A read error found during the slice stops everything before the labels are touched.
    if (rowsUnreadable())
        return;
    updateCount();
}

bool PreviewDialog::rowsUnreadable()
{
    if (!m_failure.isEmpty())
        return true;
    // The failure is latched: once set, every later call returns true without asking the data
    // again.
    m_failure = m_report->data().readError();
    if (m_failure.isEmpty())
        return false;
    // Counting stops and cached images, which may hold blank rows, are discarded before the dialog
    // is rejected.
    m_countTimer->stop();
    m_cache.clear();
    // Not from inside the slot that found it: the caller may still be on its way out.
    QTimer::singleShot(0, this, &QDialog::reject);
    return true;
}

void PreviewDialog::updateCount()
{
    const int n = m_report->pagesLaidOut();
    // Formatted with the C locale so the row count does not depend on the user's locale.
    const QString rows = QLocale::c().toString(qlonglong(m_report->data().rowCount()));
    if (!m_report->layoutComplete()) {
        m_pageTotal->setText(QStringLiteral("/ 已排 %1 頁…").arg(n));
        m_status->setText(QStringLiteral("正在計算頁數（已排 %1 頁），%2 筆資料").arg(n).arg(rows));
    } else {
        if (m_countTimer)
            m_countTimer->stop();
        m_pageTotal->setText(QStringLiteral("/ 共 %1 頁").arg(n));
        // Only replaces the status while it is empty or still shows the counting message, so a
        // message left by an export, print or cancel stays.
        if (m_status->text().isEmpty() || m_status->text().startsWith(QStringLiteral("正在計算頁數")))
            m_status->setText(QStringLiteral("共 %1 頁，%2 筆資料").arg(n).arg(rows));
        // Images rendered before the count was known are stale once it is; the current page is
        // rendered again, and refresh already calls updateControls, hence the early return.
        if (m_drawnBeforeCount) {
            // Those pages show "…" where the page total goes.
            m_drawnBeforeCount = false;
            m_cache.clear();
            refresh();
            return;
        }
    }
    updateControls();
}

bool PreviewDialog::runLong(const QString &label, const std::function<bool(const Progress &)> &job)
{
    if (m_busy)
        return false;
    m_busy = true;
    m_cancelled = false;
    m_countTimer->stop();   // the job's own progress keeps the event loop turning
    QProgressDialog bar(label, QStringLiteral("取消"), 0, kProgressSteps, this);
    bar.setWindowTitle(windowTitle());
    bar.setWindowModality(Qt::WindowModal);
    // The progress window stays hidden for m_progressDelay milliseconds (400 unless set), so quick
    // jobs never flash it; auto close and reset are off so it stays until this function returns.
    bar.setMinimumDuration(m_progressDelay);
    bar.setAutoClose(false);
    bar.setAutoReset(false);
    bar.setValue(0);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The callback given to the job: it moves the bar, lets the event loop run, and returns false
    // once Cancel was pressed, which the job must honour by stopping. The value is capped one step
    // below the end, so done 250 of 1000 shows 250 but done 1000 of 1000 shows 999 until the job
    // returns.
    const Progress progress = [&](qint64 done, qint64 total) {
        if (total > 0)
            bar.setValue(int(std::clamp<qint64>(done * kProgressSteps / total, 0, kProgressSteps - 1)));
        // The progress window shows itself and hears Cancel only through the event loop.
        // Until it is up, clicks on the preview wait: they must not start other work
        // inside this one.
        QCoreApplication::processEvents(bar.isVisible() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
        if (bar.wasCanceled())
            m_cancelled = true;
        return !m_cancelled;
    };
    bool ok = false;
    try {
        // A job that finishes after Cancel was pressed still counts as failed.
        ok = job(progress) && !m_cancelled;
    } catch (...) {
        // On an exception the cursor and busy flag are restored before it propagates to the
        // caller's handler.
        QApplication::restoreOverrideCursor();
        m_busy = false;
        throw;
    }
    QApplication::restoreOverrideCursor();
    m_busy = false;
    // A read error during the job wins over the job's own result.
    if (rowsUnreadable())
        return false;
    updateCount();
    if (!m_report->layoutComplete())
        m_countTimer->start();
    return ok;
}

bool PreviewDialog::finishLayout()
{
    if (m_report->layoutComplete())
        return true;
    const bool ok = runLong(QStringLiteral("正在排版…"), [this](const Progress &progress) {
        return m_report->layOutAll(progress);
    });
    // Only a cancel leaves a status message; other failures are reported by the caller.
    if (!ok && m_cancelled)
        m_status->setText(QStringLiteral("已取消排版（已排 %1 頁）").arg(m_report->pagesLaidOut()));
    return ok;
}

void PreviewDialog::lastPage()
{
    // The last page is known only after full layout; if that is cancelled the page stays where it
    // was.
    if (finishLayout())
        setPage(m_report->pageCount() - 1);
}

double PreviewDialog::screenDpi() const
{
    const QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
    const double dpi = s ? s->logicalDotsPerInch() : 96.0;
    // Falls back to 96 dpi when there is no screen or it reports zero or less.
    return dpi > 0 ? dpi : 96.0;
}

QImage PreviewDialog::pageImage(int index)
{
    // Cached images belong to one zoom; any zoom change empties the cache before lookup.
    if (m_cacheZoom != m_zoom) {
        m_cache.clear();
        m_cacheZoom = m_zoom;
    }
    if (QImage *hit = m_cache.object(index))
        return *hit;
    // A large page at 400 % on a high-density screen would need hundreds of megabytes:
    // past a bound the image is drawn coarser rather than exhausting memory.
    constexpr double kMaxPixels = 40e6;
    double dpr = devicePixelRatioF();
    const QSizeF pageMm = m_report->pageSizeUnits() / kUnitsPerMm;
    const double dpi = screenDpi() * m_zoom;
    // Pixel count of the page at this zoom and density. For a 210 by 297 mm page at 96 dpi, zoom 4
    // and ratio 2: 384 dpi, about 30.2 pixels per mm, about 57 million pixels.
    const double pixels = pageMm.width() * pageMm.height() * std::pow(dpi / 25.4 * dpr, 2);
    // Scaling the ratio by the square root brings the area to the bound: in that example 2 ×
    // √(40/57) ≈ 1.68.
    if (pixels > kMaxPixels)
        dpr *= std::sqrt(kMaxPixels / pixels);
    if (!m_report->layoutComplete())
        m_drawnBeforeCount = true;
    // Marks the page as possibly drawn with the total still unknown, so updateCount renders it
    // again once counting ends. The image is heap-allocated because QCache takes ownership of what
    // it is given.
    auto *img = new QImage(m_report->pageImage(index, dpi, dpr));
    if (rowsUnreadable()) {
        delete img;
        return QImage();
    }
    // The copy is taken first because QCache may delete the object during insert when its cost
    // exceeds the budget.
    const QImage copy = *img;
    // Cost in megabytes, at least 1, matching the megabyte budget given to m_cache.
    m_cache.insert(index, img, std::max<qsizetype>(1, img->sizeInBytes() >> 20));
    return copy;
}

void PreviewDialog::setPage(int index)
{
    // Ahead of the count: lay out up to that page; the progress window is only worth
    // its while when that takes more than a moment.
    const QDeadlineTimer moment(50);
    // For up to 50 ms, each pass asks for the page just past those already laid out; a near target
    // never shows a progress window.
    while (index >= m_report->pagesLaidOut() && !m_report->layoutComplete() && !moment.hasExpired())
        m_report->layOutUntil(m_report->pagesLaidOut());
    // Still short after the moment: the rest runs in counting slices under runLong, reporting
    // pages laid out against target + 1, so page 500 with 120 laid out shows 120 of 500, that is
    // 240 of 1000.
    if (index >= m_report->pagesLaidOut() && !m_report->layoutComplete()) {
        const int target = index;
        runLong(QStringLiteral("正在排版…"), [this, target](const Progress &progress) {
            while (m_report->pagesLaidOut() <= target && !m_report->layoutComplete()) {
                m_report->layOutSome(QDeadlineTimer(kCountSliceMs));
                if (!progress(m_report->pagesLaidOut(), target + 1))
                    return false;
            }
            return true;
        });
    }
    const int n = m_report->pagesLaidOut();
    // Clamps to the pages that exist: previousPage on page 0 lands on 0, and a cancelled run lands
    // on the last page laid out.
    index = std::clamp(index, 0, std::max(0, n - 1));
    // Same page, an image already shown and the cache at the current zoom: only the controls need
    // updating.
    if (index == m_page && !m_view->minimumSize().isEmpty() && m_cacheZoom == m_zoom) {
        updateControls();
        return;
    }
    m_page = index;
    refresh();
    // A new page is shown from its top.
    m_scroll->verticalScrollBar()->setValue(0);
}

void PreviewDialog::setZoom(double zoom)
{
    m_mode = ZoomMode::Fixed;
    // Choosing a zoom leaves the fit modes; values outside 25 % to 400 % are clamped.
    m_zoom = std::clamp(zoom, kZoomSteps[0], kZoomSteps[std::size(kZoomSteps) - 1]);
    refresh();
}

void PreviewDialog::zoomIn()
{
    // Moves to the first step above the current zoom by more than 1e-6; a fitted zoom of 1.13 goes
    // to 1.25 here and to 1.0 in zoomOut.
    for (double z : kZoomSteps)
        if (z > m_zoom + 1e-6) {
            setZoom(z);
            return;
        }
    setZoom(kZoomSteps[std::size(kZoomSteps) - 1]);
}

void PreviewDialog::zoomOut()
{
    for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it)
        if (*it < m_zoom - 1e-6) {
            setZoom(*it);
            return;
        }
    setZoom(kZoomSteps[0]);
}

void PreviewDialog::fitWidth()
{
    m_mode = ZoomMode::FitWidth;
    applyFit();
    refresh();
}

void PreviewDialog::fitPage()
{
    m_mode = ZoomMode::FitPage;
    applyFit();
    refresh();
}

void PreviewDialog::applyFit()
{
    if (m_mode == ZoomMode::Fixed)
        return;
    const QSizeF pageMm = m_report->pageSizeUnits() / kUnitsPerMm;
    const double pxPerMm = screenDpi() / 25.4;
    const QSize vp = m_scroll->viewport()->size();
    const double scrollBar = m_scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // In fit-width mode room is kept for the vertical scrollbar a tall page will bring. A
    // 1000-pixel viewport with a 16-pixel bar leaves 1000 − 32 − 16 = 952.
    const double w = std::max(100.0, vp.width() - 2.0 * kGap - (m_mode == ZoomMode::FitWidth ? scrollBar : 0));
    const double h = std::max(100.0, vp.height() - 2.0 * kGap);
    // Zoom is the room divided by the page's width in screen pixels; a 210 mm page at 96 dpi is
    // about 794 pixels, so 952 gives about 1.20.
    double z = w / (pageMm.width() * pxPerMm);
    if (m_mode == ZoomMode::FitPage)
        z = std::min(z, h / (pageMm.height() * pxPerMm));
    // The fit range is wider at the low end than the steps, so a fitted zoom may be below 25 %.
    m_zoom = std::clamp(z, 0.1, 4.0);
}

void PreviewDialog::refresh()
{
    // The window's size decides the zoom: before it is shown, an image would be drawn
    // only to be thrown away.
    if (m_report->layOutUntil(m_page) && isVisible())
        m_view->setImage(pageImage(m_page));
    // The controls are updated even when nothing was drawn.
    updateControls();
}

void PreviewDialog::updateControls()
{
    const int n = m_report->pagesLaidOut();
    // Next and last stay enabled while counting is unfinished, since more pages may come.
    const bool more = m_page + 1 < n || !m_report->layoutComplete();
    m_first->setEnabled(m_page > 0);
    m_prev->setEnabled(m_page > 0);
    m_next->setEnabled(more);
    m_last->setEnabled(more);
    {
        const QSignalBlocker block(m_pageBox);
        // The maximum is raised before the value is set, or a value past the old maximum would be
        // clamped down.
        m_pageBox->setMaximum(std::max(1, n));
        m_pageBox->setValue(m_page + 1);
    }
    const QSignalBlocker block(m_zoomBox);
    if (m_mode == ZoomMode::FitWidth) {
        m_zoomBox->setCurrentIndex(0);
    } else if (m_mode == ZoomMode::FitPage) {
        m_zoomBox->setCurrentIndex(1);
    } else {
        // A fixed zoom selects the step item whose factor matches it within 1e-6.
        int best = 2;
        for (int i = 2; i < m_zoomBox->count(); ++i)
            if (std::abs(m_zoomBox->itemData(i).toDouble() - m_zoom) < 1e-6)
                best = i;
        m_zoomBox->setCurrentIndex(best);
    }
    m_zoomInButton->setEnabled(m_zoom < kZoomSteps[std::size(kZoomSteps) - 1] - 1e-6);
    m_zoomOutButton->setEnabled(m_zoom > kZoomSteps[0] + 1e-6);
}

void PreviewDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // Only the fit modes depend on the window size; a fixed zoom keeps its images.
    if (m_mode != ZoomMode::Fixed) {
        const double before = m_zoom;
        applyFit();
        // A resize that leaves the fitted zoom unchanged, such as a height change in fit-width
        // mode, does not render the page again.
        if (std::abs(before - m_zoom) > 1e-4)
            refresh();
    }
}

void PreviewDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The viewport now has its real size and the dialog is visible, so refresh can draw.
    applyFit();
    refresh();
}

bool PreviewDialog::exportPdf(const QString &path, QString *error)
{
    return exportReport(ExportFormat::Pdf, path, error);
}

bool PreviewDialog::exportReport(ExportFormat format, const QString &path, QString *error)
{
    // Every format may print the page total, so the count comes first.
    if (!finishLayout()) {
        // Cancel and other layout failures get different texts.
        if (error)
            *error = m_cancelled ? cancelledText() : QStringLiteral("無法完成排版");
        return false;
    }
    const QString label = format == ExportFormat::Pdf ? QStringLiteral("正在匯出 PDF…")
        : format == ExportFormat::Excel               ? QStringLiteral("正在匯出 Excel…")
                                                      : QStringLiteral("正在匯出 CSV…");
    // Cleared before each export, so exportNotices() reports only the last one.
    m_exportNotices.clear();
    // The job runs synchronously inside runLong, so capturing path, error and format by reference
    // is bounded by this call.
    return runLong(label, [&](const Progress &progress) {
        switch (format) {
        case ExportFormat::Pdf:
            return m_report->writePdf(path, error, 0, -1, progress);
        case ExportFormat::Excel:
            return writeXlsx(*m_report, path, error, progress, &m_exportNotices);
        case ExportFormat::Csv:
            // CSV leaves the switch and is written below.
            break;
        }
        return writeCsv(*m_report, path, error, progress);
    });
}

void PreviewDialog::exportInteractive(ExportFormat format)
{
    struct Kind {
        QString title, file, filter, suffix;
    };
    const Kind kind = format == ExportFormat::Excel
        ? Kind{QStringLiteral("匯出 Excel"), QStringLiteral("report.xlsx"), QStringLiteral("Excel 活頁簿 (*.xlsx)"),
               QStringLiteral(".xlsx")}
        : format == ExportFormat::Csv
        ? Kind{QStringLiteral("匯出 CSV"), QStringLiteral("report.csv"), QStringLiteral("CSV 檔案 (*.csv)"),
               QStringLiteral(".csv")}
        : Kind{QStringLiteral("匯出 PDF"), QStringLiteral("report.pdf"), QStringLiteral("PDF 檔案 (*.pdf)"),
               QStringLiteral(".pdf")};
    try {
        // Falls back to the home folder when no export folder has been set.
        const QString folder = m_pdfFolder.isEmpty() ? QDir::homePath() : m_pdfFolder;
        QString path = QFileDialog::getSaveFileName(this, kind.title, QDir(folder).absoluteFilePath(kind.file),
                                                    kind.filter);
        if (path.isEmpty())
            return;
        // A name typed without an extension gets the one of the chosen format.
        if (QFileInfo(path).suffix().isEmpty())
            path += kind.suffix;
        QString error;
        if (!exportReport(format, path, &error)) {
            // A cancelled export only sets a status message; other failures show the error in a
            // warning box.
            if (m_cancelled)
                m_status->setText(QStringLiteral("已取消匯出；%1 沒有變動").arg(QDir::toNativeSeparators(path)));
            else
                QMessageBox::warning(this, kind.title, error);
            return;
        }
        // The next export dialog starts in the folder of this file.
        m_pdfFolder = QFileInfo(path).absolutePath();
        const QString sheets = format == ExportFormat::Excel ? xlsxSheetsNotice(*m_report) : QString();
        m_status->setText(format == ExportFormat::Pdf
                              ? QStringLiteral("已匯出 %1 頁到 %2").arg(m_report->pageCount()).arg(QDir::toNativeSeparators(path))
                              : QStringLiteral("已匯出 %1 筆資料到 %2")
                                        .arg(QLocale::c().toString(qlonglong(m_report->data().rowCount())),
                                             QDir::toNativeSeparators(path))
                                    + (sheets.isEmpty() ? QString() : QStringLiteral("；") + sheets));
        // Notes the export gathered beside its success are shown together, one per line.
        if (!m_exportNotices.isEmpty())
            QMessageBox::information(this, kind.title, m_exportNotices.join(u'\n'));
    } catch (const std::exception &e) {
        QMessageBox::critical(this, kind.title, QString::fromUtf8(e.what()));
    }
}

void PreviewDialog::printReport()
{
    try {
        // The print dialog offers page ranges: the count must be known.
        if (!finishLayout())
            return;
        QPrinter printer(QPrinter::HighResolution);
        printer.setPageLayout(m_report->pageLayout());
        // Full-page mode lets the renderer place content from the paper's edge using the report's
        // own page layout.
        printer.setFullPage(true);
        printer.setDocName(QStringLiteral("報表"));
        QPrintDialog dialog(&printer, this);
        dialog.setWindowTitle(QStringLiteral("列印"));
        dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
        dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, true);
        // The dialog's page range is 1-based over the counted pages.
        dialog.setMinMax(1, m_report->pageCount());
        if (dialog.exec() != QDialog::Accepted)
            return;
        QString error;
        if (!printOn(printer, &error)) {
            if (m_cancelled)
                m_status->setText(QStringLiteral("已取消列印"));
            else
                QMessageBox::warning(this, QStringLiteral("列印"), error);
        }
    } catch (const std::exception &e) {
        QMessageBox::critical(this, QStringLiteral("列印"), QString::fromUtf8(e.what()));
    }
}

bool PreviewDialog::printOn(QPrinter &printer, QString *error)
{
    if (!finishLayout()) {
        if (error)
            *error = cancelledText();
        return false;
    }
    int from = 0, to = m_report->pageCount() - 1;
    // A page range given with a from page of 0 prints every page. A reversed range such as 3 to 1
    // becomes from 2 to max(2, 0) = 2, one page.
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        from = printer.fromPage() - 1;
        to = std::max(from, printer.toPage() - 1);
    } else if (printer.printRange() == QPrinter::CurrentPage) {
        // The current page is the one shown in the preview.
        from = to = m_page;
    }
    if (!runLong(QStringLiteral("正在列印…"),
                 [&](const Progress &progress) { return m_report->print(printer, error, from, to, progress); }))
        return false;
    // The status line names the printed range 1-based.
    m_status->setText(QStringLiteral("已送出列印：第 %1 到 %2 頁").arg(from + 1).arg(to + 1));
    return true;
}

} // namespace rpt::report
