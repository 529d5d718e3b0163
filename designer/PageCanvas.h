#pragma once
// The page as the designer shows it: the paper with its margins, a millimetre ruler
// above it, and the bands stacked as they print. Column edges are dragged on the ruler
// or the heading band to set widths, columns dragged sideways to reorder them, and
// fields dropped from the field list to add columns. Every finished gesture is one
// undoable change of the document.

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QRectF>
#include <QString>
#include <QVector>
#include <QWidget>

#include <functional>

namespace rpt::designer {

class RtmDocument;

// The mime type of a result field dragged from the field list.
inline constexpr char kFieldMime[] = "application/x-rpt-field";

class PageCanvas : public QWidget {
    Q_OBJECT
public:
    explicit PageCanvas(RtmDocument *doc, QWidget *parent = nullptr);

    // Widths of columns without one of their own, as the renderer sized them (mm, by
    // field name in lower case), and the fields the result has (lower case; empty =
    // unknown, nothing is marked missing).
    void setMeasuredWidths(const QHash<QString, double> &widthsMm);
    void setResultFields(const QStringList &lowerNames);
    // Where the template is, or will be saved; a relative logo is found from its folder.
    // Defaults to the document's own file.
    std::function<QString()> templatePath;

    double pixelsPerMm() const { return m_scale; }
    void setPixelsPerMm(double scale);

    int selectedColumn() const { return m_selectedColumn; }
    void selectColumn(int index);
    QString selectedBand() const { return m_selectedBand; }

    // Where things are, in widget pixels (for tests and the window).
    QRectF pageRect() const;
    QRectF columnRect(int index) const;      // the heading cell
    QRectF bandRect(const QString &band) const;
    QRectF rulerRect() const;
    // The logo in the title band; empty when the template has none.
    QRectF logoRect() const;
    // The band of a group level's header or subtotal row, as bandRect() and
    // bandSelected() name it.
    static QString groupBandKey(int level, bool footer);
    int columnCount() const { return int(m_columns.size()); }

    QSize sizeHint() const override;

signals:
    void columnSelected(int index);
    void bandSelected(const QString &band);
    // A result field dropped on the page; the window adds it at `index`.
    void fieldDropped(const QString &field, int index);

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dropEvent(QDropEvent *e) override;

private:
    struct Line {
        QString left, center, right;
        double sizePt = 10;
        bool bold = false;
    };
    struct Band {
        QString key;         // template key
        QString label;       // shown in the gutter
        QRectF mm;           // on the page
        QVector<Line> lines;
        bool isDefault = false;   // the format's default, not written in the template
    };
    struct Column {
        QString field, caption;
        double widthMm = 0;
        bool autoWidth = false;
        bool missing = false;
        int align = 0;     // 0 left, 1 center, 2 right
    };

    void rebuild();
    QPointF toPx(double xMm, double yMm) const;
    double columnLeftMm(int index) const;
    int edgeAt(const QPointF &pos) const;
    int columnAt(const QPointF &pos) const;
    int insertionIndexAt(double x) const;
    QString bandAt(const QPointF &pos) const;

    RtmDocument *m_doc;
    double m_scale = 2.6;
    QSizeF m_pageMm{210, 297};
    QMarginsF m_marginsMm{12, 12, 12, 12};
    double m_bodyPt = 10;
    double m_rowMm = 6;
    bool m_zebra = false, m_grid = false;
    bool m_allColumns = false;   // no "columns": every result field prints
    QVector<Band> m_bands;
    QVector<Column> m_columns;
    QHash<QString, double> m_measured;
    QRectF m_logoMm;             // empty = no logo
    QImage m_logo;               // null when the file cannot be read
    QString m_logoPath;          // as resolved, with its time, so a rebuild reads it once
    QDateTime m_logoTime;
    QStringList m_resultFields;

    int m_selectedColumn = -1;
    QString m_selectedBand;

    enum class Drag { None, Resize, PendingMove, Move };
    Drag m_drag = Drag::None;
    int m_dragColumn = -1;
    double m_dragStartX = 0;
    double m_dragStartWidth = 0;
    double m_liveWidth = 0;
    int m_dropIndex = -1;
};

} // namespace rpt::designer
