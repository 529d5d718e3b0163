#pragma once
// The preview window of RptPreview.so: one page at a time, page navigation, zoom,
// printing through the print dialog and export to PDF, Excel or CSV.
//
// Page 1 shows as soon as it is laid out; the rest of the report is counted in short
// slices on the window's own thread while the user reads. Work that must reach the end
// (the last page, printing, exports) shows a progress window that can cancel it.

#include "modules/report/ReportRenderer.h"

#include <QCache>
#include <QDialog>
#include <QImage>

#include <functional>
#include <memory>

class QComboBox;
class QTimer;
class QPrinter;
class QLabel;
class QScrollArea;
class QSpinBox;
class QToolButton;

namespace rpt::report {

class PageView;

class PreviewDialog : public QDialog {
    Q_OBJECT
public:
    enum class ZoomMode { Fixed, FitWidth, FitPage };
    enum class ExportFormat { Pdf, Excel, Csv };

    // pdfFolder: where the export dialog starts.
    explicit PreviewDialog(std::unique_ptr<ReportRenderer> report, const QString &pdfFolder = QString(),
                           QWidget *parent = nullptr);
    ~PreviewDialog() override;

    const ReportRenderer &report() const { return *m_report; }
    int currentPage() const { return m_page; }   // 0-based
    double zoom() const { return m_zoom; }       // 1.0 = actual size
    ZoomMode zoomMode() const { return m_mode; }

    // The image shown for a page at the current zoom (rendered on first use).
    QImage pageImage(int index);
    // Writes the whole report as a PDF; false with *error on failure.
    bool exportPdf(const QString &path, QString *error);
    // What the print button does once the print dialog is accepted: the pages the
    // printer's range names (all, from-to, or the page shown) go to that printer.
    bool printOn(QPrinter &printer, QString *error);
    // Writes the report in the given format; false with *error on failure.
    bool exportReport(ExportFormat format, const QString &path, QString *error);
    // What the last export noted beside its success (texts cut to a cell's limit).
    QStringList exportNotices() const { return m_exportNotices; }
    // Asks for a file name, exports and reports the outcome.
    void exportInteractive(ExportFormat format);
    // How long work runs before its progress window appears (milliseconds).
    void setProgressDelay(int ms) { m_progressDelay = ms; }
    // Whether the last long job was cancelled by the user.
    bool lastJobCancelled() const { return m_cancelled; }
    // Why the window closed on its own: result rows that could no longer be read from
    // their file (they would show as blank pages). Empty otherwise.
    QString failure() const { return m_failure; }

public slots:
    void setPage(int index);
    void firstPage() { setPage(0); }
    void previousPage() { setPage(m_page - 1); }
    void nextPage() { setPage(m_page + 1); }
    void lastPage();
    void setZoom(double zoom);
    void zoomIn();
    void zoomOut();
    void fitWidth();
    void fitPage();
    void printReport();
    void exportPdfInteractive() { exportInteractive(ExportFormat::Pdf); }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    double screenDpi() const;
    void applyFit();
    void refresh();
    void updateControls();
    void updateCount();
    // One slice of the background page count.
    void countSomePages();
    // Runs job with a progress window after a short delay; job reports through the
    // Progress it is given and returns false on failure or cancel.
    bool runLong(const QString &label, const std::function<bool(const Progress &)> &job);
    // Lays out every page, with progress; false when the user cancelled.
    bool finishLayout();
    // True, and the window on its way to close with failure() set, once rows could not
    // be read.
    bool rowsUnreadable();

    std::unique_ptr<ReportRenderer> m_report;
    QString m_pdfFolder;   // where the export dialog starts
    QStringList m_exportNotices;
    int m_page = 0;
    double m_zoom = 1.0;
    ZoomMode m_mode = ZoomMode::FitWidth;
    QCache<int, QImage> m_cache;
    double m_cacheZoom = 0;
    QTimer *m_countTimer = nullptr;
    bool m_drawnBeforeCount = false;   // some page image shows "…" for {pages}
    bool m_busy = false;
    bool m_cancelled = false;
    int m_progressDelay = 400;
    QString m_failure;

    QScrollArea *m_scroll = nullptr;
    PageView *m_view = nullptr;
    QSpinBox *m_pageBox = nullptr;
    QLabel *m_pageTotal = nullptr;
    QComboBox *m_zoomBox = nullptr;
    QLabel *m_status = nullptr;
    QToolButton *m_first = nullptr, *m_prev = nullptr, *m_next = nullptr, *m_last = nullptr;
    QToolButton *m_zoomInButton = nullptr, *m_zoomOutButton = nullptr;
};

} // namespace rpt::report
