/*
 * Reads a compressed skin file, unpacks its named entries, parses the ini entry into a
 * TbsFrameSkin of picture rectangles, sizes, colours and caption buttons, and draws a window frame
 * from it. TbsCompressedStoredSkin holds the raw bytes and unpacks them on demand. TbsSkinData
 * turns them into the frame description, and looks up button hints and menu texts through
 * TbsResourceStrData. TbsBusinessSkinForm wraps its form in six TbsSkinFrameWidget parts (caption
 * and five border pieces). It lays them out on every resize or show and routes caption-button
 * clicks and the system menu back to the form. Frame widgets reach the skin through their owner's
 * m_data, so SetSkinData must run before any part exists.
 */
#include "platform/forms/Skin.h"

#include "platform/forms/Form.h"
#include "platform/forms/Menus.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QWindow>
#include <QtEndian>

// Q_INIT_RESOURCE cannot be used inside a namespace, so it is wrapped in this file-level function,
// which the stored-skin constructor calls.
static void initSkinResources() { Q_INIT_RESOURCE(rptforms); }

namespace rpt {

// ---- resource strings -------------------------------------------------------------------------

namespace {
// Each entry is KEY=Text, split at the first '='. An '&' in the text marks the mnemonic letter, as
// in Qt menus and buttons.
const char *const kResStrings[] = {
    "MI_MINCAPTION=Mi&nimize",
    "MI_MAXCAPTION=Ma&ximize",
    "MI_CLOSECAPTION=&Close",
    "MI_RESTORECAPTION=&Restore",
    "MI_MINTOTRAYCAPTION=Minimize to &Tray",
    "MI_ROLLUPCAPTION=Ro&llUp",
    "MINBUTTON_HINT=Minimize",
    "MAXBUTTON_HINT=Maximize",
    "CLOSEBUTTON_HINT=Close",
    "TRAYBUTTON_HINT=Minimize to Tray",
    "ROLLUPBUTTON_HINT=Roll Up",
    "MENUBUTTON_HINT=System menu",
    "EDIT_UNDO=Undo",
    "EDIT_COPY=Copy",
    "EDIT_CUT=Cut",
    "EDIT_PASTE=Paste",
    "EDIT_DELETE=Delete",
    "EDIT_SELECTALL=Select All",
    "MSG_BTN_YES=&Yes",
    "MSG_BTN_NO=&No",
    "MSG_BTN_OK=OK",
    "MSG_BTN_CANCEL=Cancel",
    "MSG_BTN_ABORT=&Abort",
    "MSG_BTN_RETRY=&Retry",
    "MSG_BTN_IGNORE=&Ignore",
    "MSG_BTN_ALL=&All",
    "MSG_BTN_NOTOALL=N&o to All",
    "MSG_BTN_YESTOALL=Yes to &All",
    "MSG_BTN_HELP=&Help",
    "MSG_BTN_OPEN=&Open",
    "MSG_BTN_SAVE=&Save",
    "MSG_BTN_CLOSE=Close",
    "MSG_BTN_BACK_HINT=Go To Last Folder Visited",
    "MSG_BTN_UP_HINT=Up One Level",
    "MSG_BTN_NEWFOLDER_HINT=Create New Folder",
    "MSG_BTN_VIEWMENU_HINT=View Menu",
    "MSG_BTN_STRETCH_HINT=Stretch",
    "MSG_FILENAME=File name:",
    "MSG_FILETYPE=File type:",
    "MSG_NEWFOLDER=New Folder",
    "MSG_LV_DETAILS=Details",
    "MSG_LV_ICON=Large icons",
    "MSG_LV_SMALLICON=Small icons",
    "MSG_LV_LIST=List",
    "MSG_PREVIEWSKIN=Preview",
    "MSG_PREVIEWBUTTON=Button",
    "MSG_CAP_WARNING=Warning",
    "MSG_CAP_ERROR=Error",
    "MSG_CAP_INFORMATION=Information",
    "MSG_CAP_CONFIRM=Confirm",
    "CALC_CAP=Calculator",
    "ERROR=Error",
    "COLORGRID_CAP=Basic colors",
    "CUSTOMCOLORGRID_CAP=Custom colors",
    "ADDCUSTOMCOLORBUTTON_CAP=Add to Custom Colors",
    "FONTDLG_COLOR=Color:",
    "FONTDLG_NAME=Name:",
    "FONTDLG_SIZE=Size:",
    "FONTDLG_HEIGHT=Height:",
    "FONTDLG_EXAMPLE=Example",
    "FONTDLG_STYLE=Style",
    "FONTDLG_SCRIPT=Script:",
    "DB_DELETE_QUESTION=Delete record?",
    "DB_MULTIPLEDELETE_QUESTION=Delete all selected records?",
    "NODISKINDRIVE=There is no disk in the drive or the drive is not ready",
    "NOVALIDDRIVEID=Not a valid drive ID",
    "FLV_NAME=Name",
    "FLV_SIZE=Size",
    "FLV_TYPE=Type",
    "FLV_LOOKIN=Look in:",
    "FLV_MODIFIED=Modified",
    "FLV_ATTRIBUTES=Attributes",
    "FLV_DISKSIZE=Disk Size",
    "FLV_FREESPACE=Free Space",
    "PRNDLG_NAME=Name:",
    "PRNDLG_PRINTER=Printer",
    "PRNDLG_PROPERTIES=Properties...",
    "PRNDLG_TYPE=Type:",
    "PRNDLG_STATUS=Status:",
    "PRNDLG_WHERE=Where:",
    "PRNDLG_COMMENT=Comment:",
    "PRNDLG_PRINTRANGE=Print range",
    "PRNDLG_COPIES=Copies",
    "PRNDLG_NUMCOPIES=Number of copies:",
    "PRNDLG_COLLATE=Collate",
    "PRNDLG_ALL=All",
    "PRNDLG_PAGES=Pages",
    "PRNDLG_SELECTION=Selection",
    "PRNDLG_PRINTTOFILE=Print to file",
    "PRNDLG_FROM=from:",
    "PRNDLG_TO=to:",
    "PRNDLG_ORIENTATION=Orientation",
    "PRNDLG_PAPER=Paper",
    "PRNDLG_PORTRAIT=Portrait",
    "PRNDLG_LANDSCAPE=Landscape",
    "PRNDLG_SOURCE=Source:",
    "PRNDLG_SIZE=Size:",
    "PRNDLG_MARGINS=Margins (millimeters)",
    "PRNDLG_MARGINS_INCHES=Margins (inches)",
    "PRNDLG_LEFT=Left:",
    "PRNDLG_RIGHT=Right:",
    "PRNDLG_TOP=Top:",
    "PRNDLG_BOTTOM=Bottom:",
    "PRNDLG_WARNING=There are no printers in your system!",
    "FIND_NEXT=Find Next",
    "FIND_WHAT=Find what:",
    "FIND_DIRECTION=Direction",
    "FIND_DIRECTIONUP=Up",
    "FIND_DIRECTIONDOWN=Down",
    "FIND_MATCH_CASE=Match case",
    "FIND_MATCH_WHOLE_WORD_ONLY=Match whole word only",
    "FIND_REPLACE_WITH=Replace with:",
    "FIND_REPLACE=Replace",
    "FIND_REPLACE_All=Replace All",
    "FIND_REPLACE_CLOSE=Close",
};
} // namespace

// Every instance gets its own copy of the whole table as QStrings, in table order.
TbsResourceStrData::TbsResourceStrData(QObject *owner, const QString &name) : TComponent(owner, name)
{
    for (const char *s : kResStrings)
        m_strings << QString::fromLatin1(s);
}

// Linear search for an exact, case-sensitive key match. Requiring the '=' to sit exactly at
// key.size() stops prefixes from matching: "MSG_BTN_OK" finds "MSG_BTN_OK=OK" (eq 10, size 10),
// while "MSG_BTN" fails against it (eq 10, size 7).
QString TbsResourceStrData::GetResourceStr(const QString &key) const
{
    for (const QString &s : m_strings) {
        const int eq = s.indexOf(u'=');
        if (eq == key.size() && s.startsWith(key))
            return s.mid(eq + 1);
    }
    // An unknown key gives an empty string, which TbsSkinData::ResourceStr replaces with its
    // fallback.
    return QString();
}

namespace {
TbsFrameSkin readFrameSkin(const QHash<QString, QByteArray> &files, const QString &iniName, const QString &fileName);
}

// ---- stored skin ------------------------------------------------------------------------------

TbsCompressedStoredSkin::TbsCompressedStoredSkin(QObject *owner, const QString &name) : TComponent(owner, name)
{
    initSkinResources();
}

// On any failure the previously loaded skin stays in place, and the exception propagates to the
// caller.
void TbsCompressedStoredSkin::LoadFromCompressedFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot open skin file %1: %2").arg(path, f.errorString()));
    // A skin is a few kilobytes; anything large is not one.
    const QByteArray data = f.read(16 << 20);
    // The first 12 bytes are a header: the four magic bytes, a big-endian version at offset 4, and
    // the uncompressed size at offset 8.
    if (data.size() < 12 || !data.startsWith("RSKN"))
        throw Exception(QStringLiteral("%1 is not a stored skin").arg(path));
    // The new bytes are installed before the test parse because Unpack reads m_data. The old bytes
    // are kept so they can be put back if the parse throws.
    const QByteArray old = std::exchange(m_data, data);
    // Only the last path component is kept, and it is used in error messages.
    const QString name = path.section(u'/', -1);
    try {
        // Whole or not at all: a skin the frame could not draw is refused here.
        readFrameSkin(Unpack(), m_iniFileName, name);
    } catch (...) {
        m_data = old;
        throw;
    }
    // The file name is recorded only after the parse succeeded.
    m_fileName = name;
}

// Returns entry name to bytes. No data gives an empty hash; any inconsistency throws "damaged". A
// later entry with the same name replaces an earlier one.
QHash<QString, QByteArray> TbsCompressedStoredSkin::Unpack() const
{
    QHash<QString, QByteArray> out;
    if (m_data.isEmpty())
        return out;
    const auto damaged = [] { return Exception(QStringLiteral("The stored skin is damaged")); };
    // Only header version 1 is accepted.
    if (m_data.size() < 12 || qFromBigEndian<quint32>(m_data.constData() + 4) != 1)
        throw damaged();
    const quint32 size = qFromBigEndian<quint32>(m_data.constData() + 8);
    // Caps the declared uncompressed size at 64 MiB before anything is decompressed.
    if (size > (64u << 20))
        throw damaged();
    // qUncompress takes the size prefix the header already carries.
    const QByteArray body = qUncompress(m_data.mid(8));
    // A failed decompression yields an empty array, so it is caught here unless the declared size
    // is 0.
    if (body.size() != qsizetype(size))
        throw damaged();
    // The body is a sequence of records: a 16-bit big-endian name length, the UTF-8 name, a 32-bit
    // big-endian data length, then the data. Each length is checked against the remaining bytes
    // before it is used.
    qsizetype pos = 0;
    while (pos < body.size()) {
        if (body.size() - pos < 2)
            throw damaged();
        const quint16 nameLen = qFromBigEndian<quint16>(body.constData() + pos);
        pos += 2;
        if (body.size() - pos < nameLen + 4)
            throw damaged();
        const QString name = QString::fromUtf8(body.constData() + pos, nameLen);
        pos += nameLen;
        const quint32 len = qFromBigEndian<quint32>(body.constData() + pos);
        pos += 4;
        // The remaining count is widened to 64 bits so that a 32-bit length near its maximum
        // cannot wrap the comparison.
        if (quint64(body.size() - pos) < len)
            throw damaged();
        out.insert(name, body.mid(pos, len));
        pos += len;
    }
    return out;
}

// ---- skin data --------------------------------------------------------------------------------

namespace {

using Ini = QHash<QString, QHash<QString, QString>>;

// Minimal ini reader. Section names and keys are lowercased and trimmed, while values keep their
// case. Lines before any section land in the "" section, a repeated key keeps its last value, and
// lines that start with ';', lack an '=' or begin with '=' are dropped. Trimming also removes a
// trailing '\r'.
Ini parseIni(const QByteArray &text)
{
    Ini ini;
    QString section;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(';'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            section = QString::fromUtf8(line.mid(1, line.size() - 2)).toLower();
            continue;
        }
        const int eq = line.indexOf('=');
        if (eq > 0)
            ini[section][QString::fromUtf8(line.left(eq)).trimmed().toLower()] = QString::fromUtf8(line.mid(eq + 1)).trimmed();
    }
    return ini;
}

// Reads "left,top,right,bottom" with exclusive right and bottom: "0,0,10,5" becomes a rectangle 10
// wide and 5 high at the origin. Any count other than four parts gives a null QRect, and a
// non-numeric part counts as 0.
QRect rectOf(const QString &s)
{
    const QStringList p = s.split(u',');
    if (p.size() != 4)
        return QRect();
    return QRect(QPoint(p[0].toInt(), p[1].toInt()), QPoint(p[2].toInt() - 1, p[3].toInt() - 1));
}

// "$" introduces hexadecimal and anything else is decimal: "$FF00" gives 0xFF00 and "123" gives
// 123. An empty or unparsable text keeps the fallback.
TColor colourOf(const QString &s, TColor fallback)
{
    bool ok = false;
    const uint v = s.startsWith(u'$') ? s.mid(1).toUInt(&ok, 16) : s.toUInt(&ok);
    return ok ? TColor(v) : fallback;
}

// Builds the frame from the ini entry named iniName. Picture names in the [skin] section are
// looked up among the unpacked entries, case-sensitively, and decoded as BMP.
TbsFrameSkin readFrameSkin(const QHash<QString, QByteArray> &files, const QString &iniName, const QString &fileName)
{
    const Ini ini = parseIni(files.value(iniName));
    const auto picture = [&](const QString &key) {
        QImage img;
        img.loadFromData(files.value(ini.value(QStringLiteral("skin")).value(key)), "BMP");
        return img;
    };
    TbsFrameSkin s;
    s.framePicture = picture(QStringLiteral("framepicture"));
    s.activePicture = picture(QStringLiteral("activepicture"));
    // A missing ini entry, a missing picture or an undecodable picture all end here, so a skin
    // without both pictures is never returned.
    if (s.framePicture.isNull() || s.activePicture.isNull())
        throw Exception(QStringLiteral("The stored skin %1 has no frame pictures").arg(fileName));
    const auto &fr = ini.value(QStringLiteral("frame"));
    // Missing frame values take the defaults written here: border 3, caption 19, sizeable unless
    // the value is exactly "0".
    s.borderWidth = fr.value(QStringLiteral("borderwidth"), QStringLiteral("3")).toInt();
    s.captionHeight = fr.value(QStringLiteral("captionheight"), QStringLiteral("19")).toInt();
    s.sizeable = fr.value(QStringLiteral("sizeable"), QStringLiteral("1")) != QLatin1String("0");
    s.captionLeft = rectOf(fr.value(QStringLiteral("captionleft")));
    s.captionMiddle = rectOf(fr.value(QStringLiteral("captionmiddle")));
    s.captionRight = rectOf(fr.value(QStringLiteral("captionright")));
    s.activeCaptionLeft = rectOf(fr.value(QStringLiteral("activecaptionleft")));
    s.activeCaptionMiddle = rectOf(fr.value(QStringLiteral("activecaptionmiddle")));
    s.activeCaptionRight = rectOf(fr.value(QStringLiteral("activecaptionright")));
    s.leftBorder = rectOf(fr.value(QStringLiteral("leftborder")));
    s.rightBorder = rectOf(fr.value(QStringLiteral("rightborder")));
    s.bottomBorder = rectOf(fr.value(QStringLiteral("bottomborder")));
    s.bottomLeft = rectOf(fr.value(QStringLiteral("bottomleft")));
    s.bottomRight = rectOf(fr.value(QStringLiteral("bottomright")));
    const auto &cap = ini.value(QStringLiteral("caption"));
    // Font name and both colours default to whatever a default-constructed TbsFrameSkin holds.
    s.fontName = cap.value(QStringLiteral("fontname"), s.fontName);
    s.fontHeight = cap.value(QStringLiteral("fontheight"), QStringLiteral("14")).toInt();
    const QString align = cap.value(QStringLiteral("alignment")).toLower();
    // Alignment is case-insensitive; anything other than "center" or "right", including no value,
    // aligns left.
    s.captionAlignment = align == QLatin1String("center") ? Qt::AlignHCenter
                         : align == QLatin1String("right") ? Qt::AlignRight
                                                           : Qt::AlignLeft;
    s.textLeft = cap.value(QStringLiteral("textleft"), QStringLiteral("6")).toInt();
    s.inactiveColor = colourOf(cap.value(QStringLiteral("inactivecolor")), s.inactiveColor);
    s.activeColor = colourOf(cap.value(QStringLiteral("activecolor")), s.activeColor);
    // Buttons come from sections button0, button1 and so on, stopping at the first missing number.
    // With a gap, such as no button2, every later section is ignored.
    for (int i = 0;; ++i) {
        const auto it = ini.constFind(QStringLiteral("button%1").arg(i));
        if (it == ini.constEnd())
            break;
        TbsFrameSkin::Button b;
        b.command = it->value(QStringLiteral("command"));
        // rightOffset is measured from the form's right edge to the button's right edge (see
        // ButtonRect).
        b.rightOffset = it->value(QStringLiteral("rightoffset")).toInt();
        b.top = it->value(QStringLiteral("top")).toInt();
        b.width = it->value(QStringLiteral("width")).toInt();
        b.height = it->value(QStringLiteral("height")).toInt();
        b.normal = rectOf(it->value(QStringLiteral("normal")));
        b.hot = rectOf(it->value(QStringLiteral("hot")));
        b.down = rectOf(it->value(QStringLiteral("down")));
        b.hintKey = it->value(QStringLiteral("hintkey"));
        s.buttons << b;
    }
    return s;
}

} // namespace

TbsSkinData::TbsSkinData(QObject *owner, const QString &name) : TComponent(owner, name) {}

QString TbsSkinData::ResourceStr(const QString &key, const QString &fallback) const
{
    const QString s = m_strings ? m_strings->GetResourceStr(key) : QString();
    return s.isEmpty() ? fallback : s;
}

// The frame is reset first, so clearing the stored skin or passing an empty one leaves the default
// frame. If readFrameSkin throws, m_stored is already set and the frame stays default.
void TbsSkinData::SetCompressedStoredSkin(TbsCompressedStoredSkin *stored)
{
    m_stored = stored;
    m_skin = TbsFrameSkin();
    if (!stored || stored->Empty())
        return;
    m_skin = readFrameSkin(stored->Unpack(), stored->IniFileName(), stored->FileName());
}

// ---- the frame --------------------------------------------------------------------------------

// One part of the frame: the caption strip (with its buttons) or a border piece.
class TbsSkinFrameWidget : public QWidget {
public:
    // The order matters: build() creates parts in this order, and place() pairs each index with a
    // rectangle in the same order.
    enum Part { Caption, Left, Right, Bottom, BottomLeft, BottomRight };

    // Each part is a child of the form, so it is laid over the form's own area rather than around
    // it.
    TbsSkinFrameWidget(TbsBusinessSkinForm *owner, Part part, QWidget *parent)
        : QWidget(parent), m_owner(owner), m_part(part)
    {
        setNonClient(this);
        setMouseTracking(true);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QString::fromLatin1(partName(part)));
        switch (part) {
        case Left:
        case Right: setCursor(Qt::SizeHorCursor); break;
        case Bottom: setCursor(Qt::SizeVerCursor); break;
        case BottomLeft: setCursor(Qt::SizeBDiagCursor); break;
        case BottomRight: setCursor(Qt::SizeFDiagCursor); break;
        default: break;
        }
    }

    // These names become objectNames, and FrameWidget("caption") finds the caption strip by them.
    // The index must be a valid Part.
    static const char *partName(Part p)
    {
        static const char *const names[] = {"caption", "left", "right", "bottom", "bottomleft", "bottomright"};
        return names[p];
    }

protected:
    const TbsFrameSkin &skin() const { return m_owner->m_data->FrameSkin(); }

    // With no skin data nothing is painted. Border pieces stretch their source rectangle of the
    // inactive frame picture over the whole widget.
    void paintEvent(QPaintEvent *) override
    {
        if (!m_owner->m_data)
            return;
        const TbsFrameSkin &s = skin();
        QPainter p(this);
        const QImage &frame = s.framePicture;
        switch (m_part) {
        case Caption: paintCaption(p); break;
        case Left: p.drawImage(rect(), frame, s.leftBorder); break;
        case Right: p.drawImage(rect(), frame, s.rightBorder); break;
        case Bottom: p.drawImage(rect(), frame, s.bottomBorder); break;
        case BottomLeft: p.drawImage(rect(), frame, s.bottomLeft); break;
        case BottomRight: p.drawImage(rect(), frame, s.bottomRight); break;
        }
    }

    // Three-slice caption: the left and right pieces keep their width and the middle stretches. At
    // width 300 with pieces 20 and 30 wide, the middle is drawn at x 20, 250 wide, and the right
    // piece at x 270.
    void paintCaption(QPainter &p)
    {
        const TbsFrameSkin &s = skin();
        const bool active = window()->isActiveWindow();
        const QImage &pic = active ? s.activePicture : s.framePicture;
        const QRect l = active ? s.activeCaptionLeft : s.captionLeft;
        const QRect m = active ? s.activeCaptionMiddle : s.captionMiddle;
        const QRect r = active ? s.activeCaptionRight : s.captionRight;
        const int h = height();
        p.drawImage(QRect(0, 0, l.width(), h), pic, l);
        p.drawImage(QRect(l.width(), 0, qMax(0, width() - l.width() - r.width()), h), pic, m);
        p.drawImage(QRect(width() - r.width(), 0, r.width(), h), pic, r);

        QFont f(s.fontName);
        f.setPixelSize(s.fontHeight);
        p.setFont(f);
        p.setPen(toQColor(active ? s.activeColor : s.inactiveColor));
        // The title ends 2 px before the leftmost button. At width 300 with textLeft 6 and a
        // button starting at 250, right = min(294, 248) = 248, so the text box is 242 wide and the
        // title is elided to fit it.
        int right = width() - s.textLeft;
        for (int i = 0; i < s.buttons.size(); ++i)
            right = qMin(right, m_owner->ButtonRect(i).left() - 2);
        const QRect text(s.textLeft, 0, qMax(0, right - s.textLeft), h);
        p.drawText(text, int(s.captionAlignment) | Qt::AlignVCenter | Qt::TextSingleLine,
                   p.fontMetrics().elidedText(window()->windowTitle(), Qt::ElideRight, text.width()));

        for (int i = 0; i < s.buttons.size(); ++i) {
            const TbsFrameSkin::Button &b = s.buttons[i];
            const QRect at = m_owner->ButtonRect(i);
            // The down image shows only while the pressed button is also under the mouse; dragging
            // off it falls back to the normal image.
            const QRect src = (m_pressed == i && m_hot == i) ? b.down : m_hot == i ? b.hot : b.normal;
            // Buttons always come from the active picture, whether or not the window is active.
            p.drawImage(at, s.activePicture, src);
        }
    }

    // Returns the first button whose rectangle contains pos, or -1.
    int buttonAt(const QPoint &pos) const
    {
        for (int i = 0; i < skin().buttons.size(); ++i)
            if (m_owner->ButtonRect(i).contains(pos))
                return i;
        return -1;
    }

    // A right click on the caption opens the system menu. A left press on a caption button only
    // arms that button, and it acts on release. Border presses do nothing for a skin that is not
    // sizeable.
    void mousePressEvent(QMouseEvent *e) override
    {
        if (!m_owner->m_data)
            return;
        if (e->button() == Qt::RightButton && m_part == Caption) {
            m_owner->ShowSystemMenu(e->globalPosition().toPoint());
            return;
        }
        if (e->button() != Qt::LeftButton)
            return;
        if (m_part == Caption) {
            m_pressed = buttonAt(e->position().toPoint());
            if (m_pressed >= 0) {
                update();
                return;
            }
        } else if (!skin().sizeable) {
            return;
        }
        // The window manager moves or resizes the window where it can; elsewhere
        // (no window manager, offscreen) the frame does it by following the mouse.
        QWindow *wh = window()->windowHandle();
        // startSystemMove and startSystemResize return false where the platform cannot do it. Only
        // then does the frame track the drag itself, from the press point and the starting
        // geometry.
        const bool system = wh && (m_part == Caption ? wh->startSystemMove() : wh->startSystemResize(edges()));
        if (!system) {
            m_dragFrom = e->globalPosition().toPoint();
            m_startGeometry = window()->geometry();
            m_dragging = true;
        }
    }

    // Hover tracking runs on the caption whether or not a drag is going on. The tooltip is the
    // skin's hint text for the hovered button, and is cleared when no button is hovered.
    void mouseMoveEvent(QMouseEvent *e) override
    {
        if (m_part == Caption) {
            const int hot = buttonAt(e->position().toPoint());
            if (hot != m_hot) {
                m_hot = hot;
                setToolTip(hot >= 0 ? m_owner->m_data->ResourceStr(skin().buttons[hot].hintKey) : QString());
                update();
            }
        }
        if (!m_dragging)
            return;
        // The offset is always applied to the geometry at the press, never to the current one, so
        // rounding does not build up during the drag.
        const QPoint d = e->globalPosition().toPoint() - m_dragFrom;
        QRect g = m_startGeometry;
        if (m_part == Caption) {
            window()->move(g.topLeft() + d);
            return;
        }
        const Qt::Edges ed = edges();
        // The window stays at least its minimum size hint and at least 2*border+40 wide and
        // caption+2*border high. With border 3 and caption 19 that is 46 by 25.
        const QSize min = window()->minimumSizeHint().expandedTo(QSize(2 * skin().borderWidth + 40, skin().captionHeight + 2 * skin().borderWidth));
        // Dragging the left edge moves only the left side, and it stops min width short of the
        // right side.
        if (ed & Qt::LeftEdge)
            g.setLeft(qMin(g.left() + d.x(), g.right() - min.width()));
        if (ed & Qt::RightEdge)
            g.setRight(qMax(g.right() + d.x(), g.left() + min.width()));
        if (ed & Qt::BottomEdge)
            g.setBottom(qMax(g.bottom() + d.y(), g.top() + min.height()));
        window()->setGeometry(g);
    }

    // Any release ends a manual drag. A button acts only if the release lands on the same button
    // that was pressed.
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        m_dragging = false;
        if (e->button() != Qt::LeftButton || m_part != Caption)
            return;
        const int pressed = std::exchange(m_pressed, -1);
        update();
        // Only a button whose command is "close", in any case, does anything.
        if (pressed >= 0 && buttonAt(e->position().toPoint()) == pressed
            && skin().buttons[pressed].command.compare(QLatin1String("close"), Qt::CaseInsensitive) == 0)
            QMetaObject::invokeMethod(m_owner->m_form, [f = QPointer<TForm>(m_owner->m_form)] {
                if (f)
                    guarded([&] { f->Close(); }, f);
            }, Qt::QueuedConnection);
    }

    // Clears the hover so no button stays highlighted after the mouse leaves the strip.
    void leaveEvent(QEvent *) override
    {
        if (m_hot >= 0) {
            m_hot = -1;
            update();
        }
    }

    // The caption has no edges; it moves the window rather than resizing it.
    Qt::Edges edges() const
    {
        switch (m_part) {
        case Left: return Qt::LeftEdge;
        case Right: return Qt::RightEdge;
        case Bottom: return Qt::BottomEdge;
        case BottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
        case BottomRight: return Qt::BottomEdge | Qt::RightEdge;
        default: return {};
        }
    }

private:
    TbsBusinessSkinForm *m_owner;
    Part m_part;
    // Index of the button under the mouse, or -1.
    int m_hot = -1;
    // Index of the button armed by a left press, or -1 when none is pressed.
    int m_pressed = -1;
    bool m_dragging = false;
    QPoint m_dragFrom;
    QRect m_startGeometry;
};

// Owned by the form it decorates; m_form is the window the parts are built on.
TbsBusinessSkinForm::TbsBusinessSkinForm(TForm *form, const QString &name) : TComponent(form, name), m_form(form) {}

TbsBusinessSkinForm::~TbsBusinessSkinForm() { teardown(); }

// Any existing frame is removed first, so repeated calls never stack parts or shortcuts. A frame
// is built only for non-empty data that allows skinnable forms.
void TbsBusinessSkinForm::SetSkinData(TbsSkinData *d)
{
    teardown();
    m_data = d;
    if (d && !d->Empty() && d->SkinnableForm())
        build();
}

// Requires non-empty m_data.
void TbsBusinessSkinForm::build()
{
    const TbsFrameSkin &s = m_data->FrameSkin();
    using P = TbsSkinFrameWidget;
    // Parts are created in Part order, which place() relies on.
    for (P::Part part : {P::Caption, P::Left, P::Right, P::Bottom, P::BottomLeft, P::BottomRight})
        m_parts << new TbsSkinFrameWidget(this, part, m_form);
    m_form->SetOwnFrame(true);
    // The form reserves the border on the left, right and bottom and the caption height on top for
    // the parts.
    m_form->SetNonClientMargins(QMargins(s.borderWidth, s.captionHeight, s.borderWidth, s.borderWidth));
    // The filter keeps the parts laid out on resize and show, and repaints the caption on
    // activation or title change.
    m_form->installEventFilter(this);
    // The system menu's shortcut, which a window manager would give a framed window.
    m_altF4 = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), m_form);
    m_altF4->setContext(Qt::WindowShortcut);
    connect(m_altF4, &QShortcut::activated, m_form, [f = QPointer<TForm>(m_form)] {
        if (f)
            guarded([&] { f->Close(); }, f);
    });
    place();
    // Parts of a visible form must be shown explicitly. Parts of a hidden form appear with it.
    for (const auto &w : m_parts)
        if (m_form->isVisible())
            w->show();
}

// Parts that were already deleted, for example together with the form, hold null and are skipped
// by delete.
void TbsBusinessSkinForm::teardown()
{
    for (const auto &w : std::as_const(m_parts))
        delete w.data();
    m_parts.clear();
    delete m_altF4;
    m_altF4 = nullptr;
    if (m_form)
        m_form->removeEventFilter(this);
}

QWidget *TbsBusinessSkinForm::FrameWidget(const char *part) const
{
    for (const auto &w : m_parts)
        if (w && w->objectName() == QLatin1String(part))
            return w;
    return nullptr;
}

// The caption strip runs across the full form width, at the top. There is no rectangle without
// skin data.
QRect TbsBusinessSkinForm::CaptionRect() const
{
    if (!m_data || m_data->Empty())
        return QRect();
    return QRect(0, 0, m_form->width(), m_data->FrameSkin().captionHeight);
}

// Buttons are anchored to the right edge. With form width 400, rightOffset 5 and width 16, the
// button starts at x 379. An index out of range gives a null rect.
QRect TbsBusinessSkinForm::ButtonRect(int index) const
{
    if (!m_data || index < 0 || index >= m_data->FrameSkin().buttons.size())
        return QRect();
    const TbsFrameSkin::Button &b = m_data->FrameSkin().buttons[index];
    return QRect(m_form->width() - b.rightOffset - b.width, b.top, b.width, b.height);
}

// The menu runs modally at the given point, and the form is closed only if its single entry is
// chosen.
void TbsBusinessSkinForm::ShowSystemMenu(const QPoint &globalPos)
{
    if (!m_data)
        return;
    // Only what the frame offers: the skin has a close button and nothing else.
    QMenu menu(m_form);
    QAction *close = menu.addAction(m_data->ResourceStr(QStringLiteral("MI_CLOSECAPTION"), QStringLiteral("&Close")));
    // The label shows the same Alt+F4 that build() installs as a window shortcut.
    close->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    if (menu.exec(globalPos) == close)
        guarded([&] { m_form->Close(); }, m_form);
}

void TbsBusinessSkinForm::place()
{
    // Nothing is laid out until build() has created all six parts.
    if (m_parts.size() != 6 || !m_data)
        return;
    const TbsFrameSkin &s = m_data->FrameSkin();
    const int w = m_form->width(), h = m_form->height(), b = s.borderWidth, c = s.captionHeight;
    // Rectangles in Part order. At w 200, h 150, border 3 and caption 19: the left border is 3
    // wide and 128 high from y 19, the bottom is 194 wide at x 3, y 147, and each corner is 3 by
    // 3.
    const QRect rects[] = {
        QRect(0, 0, w, c),
        QRect(0, c, b, h - c - b),
        QRect(w - b, c, b, h - c - b),
        QRect(b, h - b, w - 2 * b, b),
        QRect(0, h - b, b, b),
        QRect(w - b, h - b, b, b),
    };
    for (int i = 0; i < 6; ++i)
        if (m_parts[i]) {
            m_parts[i]->setGeometry(rects[i]);
            // Raising keeps the frame above any child the form adds later.
            m_parts[i]->raise();
        }
}

bool TbsBusinessSkinForm::eventFilter(QObject *o, QEvent *e)
{
    if (o == m_form) {
        switch (e->type()) {
        case QEvent::Resize:
        case QEvent::Show:
            place();
            break;
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::WindowTitleChange:
            if (QWidget *cap = FrameWidget("caption"))
                cap->update();
            break;
        default:
            break;
        }
    }
    // Events are only observed here, never consumed.
    return TComponent::eventFilter(o, e);
}

} // namespace rpt
