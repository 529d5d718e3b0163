/*
 * Implements a speed button widget for form files. A static initializer registers it by class
 * name, and GetPublishedProperties exposes its settings to the form reader and writer. Qt mouse
 * events are turned into MouseDown, MouseMove and MouseUp, which move m_state among up, pressed,
 * latched (bsExclusive) and disabled. Buttons with the same nonzero GroupIndex under one parent
 * share AllowAllUp and keep at most one of them down. Paint draws the frame for the current state,
 * then one slice of the glyph strip and the caption, placed by Layout, Margin and Spacing.
 */
#include "platform/forms/Buttons.h"

#include "platform/forms/FormFile.h"

#include <QBuffer>

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

namespace rpt {

namespace {
// Right and middle map to their own values; every other Qt button, including none, is reported as
// mbLeft.
TMouseButton mouseButtonOf(Qt::MouseButton b)
{
    switch (b) {
    case Qt::RightButton: return mbRight;
    case Qt::MiddleButton: return mbMiddle;
    default: return mbLeft;
    }
}

// The platform's look of a disabled picture: its dark shapes embossed in the highlight
// and shadow colours.
QPixmap embossed(const QPixmap &src)
{
    // A pixel goes into the mask only if it is mostly opaque (alpha above 127) and darker than
    // gray 192, so light parts of the picture disappear from the disabled look.
    QImage img = src.toImage().convertToFormat(QImage::Format_ARGB32);
    QImage mask(img.size(), QImage::Format_ARGB32);
    mask.fill(Qt::transparent);
    for (int y = 0; y < img.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        auto *out = reinterpret_cast<QRgb *>(mask.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(in[x]) > 127 && qGray(in[x]) < 192)
                out[x] = qRgba(0, 0, 0, 255);
    }
    // SourceIn keeps the mask's alpha and replaces its colour, which yields the shape filled in
    // one colour.
    auto tinted = [&](const QColor &c) {
        QImage t = mask;
        QPainter p(&t);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(t.rect(), c);
        return t;
    };
    // The result is one pixel wider and taller, for example 17x17 for a 16x16 glyph, so the
    // highlight copy at (1,1) fits; the shadow copy drawn over it at (0,0) leaves only a highlight
    // rim at the lower right.
    QPixmap out(img.size() + QSize(1, 1));
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawImage(QPoint(1, 1), tinted(toQColor(clBtnHighlight)));
    p.drawImage(QPoint(0, 0), tinted(toQColor(clBtnShadow)));
    p.end();
    return out;
}
} // namespace

// Hover and mouse tracking are enabled so that enter, leave and move events arrive even when no
// button is held; flat buttons rely on these to light their edges.
TSpeedButton::TSpeedButton(QWidget *parent, const QString &name) : TControlT<QWidget>(parent)
{
    setObjectName(name);
    m_parentColor = false;
    m_color = clBtnFace;
    resize(23, 22);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
}

TSpeedButton::~TSpeedButton() = default;

namespace {
// Runs during static initialization, so form files that name TSpeedButton can create one; a parent
// that is not a widget becomes a null parent.
const bool registered = [] {
    RegisterComponentClass(QStringLiteral("TSpeedButton"),
                           [](QObject *parent) { return new TSpeedButton(qobject_cast<QWidget *>(parent)); });
    return true;
}();

const char *const layoutNames[] = {"blGlyphLeft", "blGlyphRight", "blGlyphTop", "blGlyphBottom"};
} // namespace

void TSpeedButton::GetPublishedProperties(TPropertyList &list)
{
    Q_UNUSED(registered);
    // Each entry pairs a getter and a setter, with a default where one is given; Enabled reads
    // WA_ForceDisabled, so a button that is disabled only through its parent still reports True.
    list << intProperty(QStringLiteral("Left"), [this] { return Left(); }, [this](qint64 v) { SetLeft(int(v)); })
         << intProperty(QStringLiteral("Top"), [this] { return Top(); }, [this](qint64 v) { SetTop(int(v)); })
         << intProperty(QStringLiteral("Width"), [this] { return Width(); }, [this](qint64 v) { SetWidth(int(v)); })
         << intProperty(QStringLiteral("Height"), [this] { return Height(); }, [this](qint64 v) { SetHeight(int(v)); })
         << stringProperty(QStringLiteral("Hint"), [this] { return Hint(); }, [this](const QString &h) { SetHint(h); })
         << boolProperty(QStringLiteral("AllowAllUp"), [this] { return AllowAllUp(); },
                         [this](bool v) { SetAllowAllUp(v); }, false)
         << intProperty(QStringLiteral("GroupIndex"), [this] { return GroupIndex(); },
                        [this](qint64 v) { SetGroupIndex(int(v)); }, 0)
         << boolProperty(QStringLiteral("Down"), [this] { return Down(); }, [this](bool v) { SetDown(v); }, false)
         << stringProperty(QStringLiteral("Caption"), [this] { return Caption(); },
                           [this](const QString &c) { SetCaption(c); })
         << boolProperty(QStringLiteral("Enabled"), [this] { return !testAttribute(Qt::WA_ForceDisabled); },
                         [this](bool v) { setEnabled(v); }, true)
         << boolProperty(QStringLiteral("Flat"), [this] { return Flat(); }, [this](bool v) { SetFlat(v); }, false)
         << binaryProperty(
                QStringLiteral("Glyph"),
                [this] {
                    // The glyph is stored as PNG bytes; a null glyph is written as an empty array.
                    QByteArray png;
                    if (!m_glyph.isNull()) {
                        QBuffer buf(&png);
                        buf.open(QIODevice::WriteOnly);
                        m_glyph.save(&buf, "PNG");
                    }
                    return png;
                },
                [this](const QByteArray &png) {
                    QImage img;
                    // Data that cannot be decoded throws EReadError, and the current glyph is left
                    // unchanged.
                    if (!img.loadFromData(png))
                        throw EReadError(QStringLiteral("Invalid picture"));
                    SetGlyph(img);
                })
         << identProperty(
                QStringLiteral("Layout"), [this] { return QString::fromLatin1(layoutNames[m_layout]); },
                [this](const QString &n) {
                    // The name is compared case-insensitively, and its index is cast straight to
                    // TButtonLayout, so layoutNames must stay in the enum's order; an unknown name
                    // returns false to the reader.
                    for (int i = 0; i < 4; ++i)
                        if (n.compare(QLatin1String(layoutNames[i]), Qt::CaseInsensitive) == 0) {
                            SetLayout(TButtonLayout(i));
                            return true;
                        }
                    return false;
                },
                QStringLiteral("blGlyphLeft"))
         << intProperty(QStringLiteral("Margin"), [this] { return Margin(); }, [this](qint64 v) { SetMargin(int(v)); }, -1)
         << intProperty(QStringLiteral("NumGlyphs"), [this] { return NumGlyphs(); },
                        [this](qint64 v) { SetNumGlyphs(int(v)); }, 1)
         << boolProperty(QStringLiteral("ShowHint"), [this] { return ShowHint(); }, [this](bool v) { SetShowHint(v); },
                         true)
         << intProperty(QStringLiteral("Spacing"), [this] { return Spacing(); },
                        [this](qint64 v) { SetSpacing(int(v)); }, 4)
         << boolProperty(QStringLiteral("Transparent"), [this] { return Transparent(); },
                         [this](bool v) { SetTransparent(v); }, true)
         << boolProperty(QStringLiteral("Visible"), [this] { return !isHidden(); }, [this](bool v) { SetVisible(v); },
                         true)
         << eventProperty(QStringLiteral("OnClick"), &OnClick);
}

void TSpeedButton::SetCaption(const QString &c)
{
    m_caption = c;
    update();
}

void TSpeedButton::SetGlyph(const QPixmap &p)
{
    // Pictures without an alpha channel go through transparentGlyph first; a null pixmap is stored
    // as it is, which clears the glyph.
    if (!p.isNull() && !p.hasAlphaChannel())
        m_glyph = transparentGlyph(p.toImage());
    else
        m_glyph = p;
    update();
    if (OnGlyphChange)
        OnGlyphChange(this);
}

void TSpeedButton::SetGlyph(const QImage &img)
{
    m_glyph = img.hasAlphaChannel() ? QPixmap::fromImage(img) : transparentGlyph(img);
    update();
    if (OnGlyphChange)
        OnGlyphChange(this);
}

void TSpeedButton::SetNumGlyphs(int n)
{
    // The value is clamped to 1..4, so 0 becomes 1 and 7 becomes 4; glyphImage divides the strip
    // width by it, so it must never be zero.
    m_numGlyphs = qBound(1, n, 4);
    update();
}

void TSpeedButton::SetGroupIndex(int g)
{
    if (g == m_groupIndex)
        return;
    m_groupIndex = g;
    // Pushes this button's AllowAllUp to the new group, and raises any other member if this one is
    // down.
    updateExclusive();
}

void TSpeedButton::SetAllowAllUp(bool a)
{
    if (a == m_allowAllUp)
        return;
    m_allowAllUp = a;
    updateExclusive();
}

void TSpeedButton::SetDown(bool d)
{
    // These checks are ordered: ungrouped buttons are forced up first, unchanged values return
    // next, and a down button asked to rise is refused unless AllowAllUp is set. For example, in
    // group 1 with AllowAllUp false, SetDown(false) leaves the button down, and only another
    // member going down can raise it.
    if (m_groupIndex == 0)
        d = false;   // an ungrouped button never stays down
    if (d == m_down)
        return;
    if (m_down && !m_allowAllUp)
        return;      // the last button of a group stays down
    m_down = d;
    // A held-down button uses bsExclusive rather than bsDown, which keeps it apart from a
    // momentary press in painting and glyph choice.
    m_state = d ? bsExclusive : bsUp;
    if (d)
        updateExclusive();
    update();
}

void TSpeedButton::updateExclusive()
{
    // Tell the other buttons of the group: one down at a time, one AllowAllUp for all.
    if (m_groupIndex == 0 || !parentWidget())
        return;
    // Only direct children of the same parent are visited, so a button with the same index under
    // another parent is unaffected.
    for (QObject *o : parentWidget()->children()) {
        auto *b = qobject_cast<TSpeedButton *>(o);
        if (!b || b == this || b->m_groupIndex != m_groupIndex)
            continue;
        if (m_down && b->m_down) {
            b->m_down = false;
            b->m_state = bsUp;
            b->update();
        }
        // AllowAllUp is copied to every sibling in the group, so the value set last applies to the
        // whole group.
        b->m_allowAllUp = m_allowAllUp;
    }
}

void TSpeedButton::Click()
{
    if (OnClick)
        OnClick(this);
}

void TSpeedButton::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    if (OnMouseDown)
        OnMouseDown(this, button, shift, x, y);
    // Only an enabled left press starts tracking; a button that is already down keeps its latched
    // look, and m_dragging lets MouseMove and MouseUp act.
    if (button == mbLeft && isEnabled()) {
        if (!m_down) {
            m_state = bsDown;
            update();
        }
        m_dragging = true;
    }
}

void TSpeedButton::MouseMove(TShiftState, int x, int y)
{
    if (!m_dragging)
        return;
    // While dragging, the look follows the cursor: inside shows pressed (or latched if down),
    // outside reverts to up or latched.
    TButtonState newState = m_down ? bsExclusive : bsUp;
    if (x >= 0 && x < width() && y >= 0 && y <= height())
        newState = m_down ? bsExclusive : bsDown;
    if (newState != m_state) {
        m_state = newState;
        update();
    }
}

void TSpeedButton::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    if (OnMouseUp)
        OnMouseUp(this, button, shift, x, y);
    if (!m_dragging)
        return;
    m_dragging = false;
    // A click counts only if the release falls within the same bounds that MouseMove treats as
    // inside.
    const bool doClick = x >= 0 && x < width() && y >= 0 && y <= height();
    if (m_groupIndex == 0) {
        m_state = bsUp;
        // The hover flag is read again from the real cursor position, so a flat button keeps its
        // lit edges only if the pointer is still over it.
        m_mouseInControl = doClick && rect().contains(mapFromGlobal(QCursor::pos()));
        update();
    } else if (doClick) {
        // A grouped click toggles Down through SetDown, so with AllowAllUp false a down button
        // stays down, yet Click still fires.
        SetDown(!m_down);
        if (m_down)
            update();
    } else {
        if (m_down)
            m_state = bsExclusive;
        update();
    }
    // Click runs after the state changes, so OnClick handlers already see the new Down value.
    if (doClick)
        Click();
}

void TSpeedButton::mousePressEvent(QMouseEvent *e)
{
    const QPoint p = e->position().toPoint();
    guarded([&] { MouseDown(mouseButtonOf(e->button()), shiftStateOf(e->modifiers(), e->buttons()), p.x(), p.y()); }, this);
}

void TSpeedButton::mouseDoubleClickEvent(QMouseEvent *e)
{
    // A second click in quick succession is a press of its own.
    mousePressEvent(e);
}

void TSpeedButton::mouseMoveEvent(QMouseEvent *e)
{
    const QPoint p = e->position().toPoint();
    guarded([&] { MouseMove(shiftStateOf(e->modifiers(), e->buttons()), p.x(), p.y()); }, this);
}

void TSpeedButton::mouseReleaseEvent(QMouseEvent *e)
{
    const QPoint p = e->position().toPoint();
    guarded([&] { MouseUp(mouseButtonOf(e->button()), shiftStateOf(e->modifiers(), e->buttons()), p.x(), p.y()); }, this);
}

void TSpeedButton::enterEvent(QEnterEvent *e)
{
    TControlT<QWidget>::enterEvent(e);
    // A disabled button does not light up on hover.
    if (!m_mouseInControl && isEnabled()) {
        m_mouseInControl = true;
        update();
    }
}

void TSpeedButton::leaveEvent(QEvent *e)
{
    TControlT<QWidget>::leaveEvent(e);
    if (m_mouseInControl) {
        m_mouseInControl = false;
        update();
    }
}

void TSpeedButton::changeEvent(QEvent *e)
{
    TControlT<QWidget>::changeEvent(e);
    // Disabling cancels any drag and the hover flag, so the button does not come back half-pressed
    // when it is enabled again.
    if (e->type() == QEvent::EnabledChange) {
        if (!isEnabled()) {
            m_dragging = false;
            m_mouseInControl = false;
        }
        update();
    }
}

void TSpeedButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    guarded([&] { Paint(p); }, this);
}

QPixmap TSpeedButton::glyphImage(TButtonState state) const
{
    if (m_glyph.isNull())
        return QPixmap();
    // The strip is cut into equal slices, for example a 64-wide strip with NumGlyphs 4 gives
    // 16-pixel slices; the state's enum value picks the slice, and any value beyond the last slice
    // falls back to slice 0.
    const int w = m_glyph.width() / m_numGlyphs;
    int index = int(state);
    if (index >= m_numGlyphs)
        index = 0;
    const QPixmap part = m_glyph.copy(index * w, 0, w, m_glyph.height());
    // With a single image there is no dedicated disabled picture, so the embossed version of the
    // chosen slice is drawn instead.
    if (state == bsDisabled && m_numGlyphs < 2)
        return embossed(part);
    return part;
}

void TSpeedButton::drawGlyphAndText(QPainter &p, QRect client, QPoint offset)
{
    const QPixmap glyph = glyphImage(m_state);
    // Layout uses the slice size, not the embossed pixmap, which is one pixel larger.
    const QSize glyphSize = glyph.isNull() ? QSize(0, 0) : QSize(m_glyph.width() / m_numGlyphs, m_glyph.height());
    const int flags = Qt::TextShowMnemonic | Qt::TextSingleLine;
    const QFontMetrics fm(font());
    QSize textSize(0, 0);
    if (!m_caption.isEmpty()) {
        // The caption is measured as a single line within the client width, with mnemonic handling
        // as in drawing.
        const QRect tr = fm.boundingRect(QRect(0, 0, client.width(), 0), flags, m_caption);
        textSize = tr.size();
    }
    const QSize clientSize = client.size();
    QPoint glyphPos, textPos;
    int margin = m_margin;
    int spacing = m_spacing;
    const bool horizontal = m_layout == blGlyphLeft || m_layout == blGlyphRight;
    if (horizontal) {
        // The cross axis is centred with +1 rounding up odd leftovers: a client height of 22 and a
        // glyph height of 16 gives (22-16+1)/2 = 3.
        glyphPos.setY((clientSize.height() - glyphSize.height() + 1) / 2);
        textPos.setY((clientSize.height() - textSize.height() + 1) / 2);
    } else {
        glyphPos.setX((clientSize.width() - glyphSize.width() + 1) / 2);
        textPos.setX((clientSize.width() - textSize.width() + 1) / 2);
    }
    // With only a picture or only a caption, spacing plays no part.
    if (textSize.width() == 0 || glyphSize.width() == 0)
        spacing = 0;
    // A margin of -1 means centre. If spacing is also -1, the free space is split into three equal
    // parts; for example width 100, glyph 16 and text 40 give (100-56)/3 = 14 for both. Otherwise
    // the whole block is centred: with spacing 4, (100-60+1)/2 = 20.
    if (margin == -1) {
        if (spacing == -1) {
            const QSize total(glyphSize.width() + textSize.width(), glyphSize.height() + textSize.height());
            margin = horizontal ? (clientSize.width() - total.width()) / 3 : (clientSize.height() - total.height()) / 3;
            spacing = margin;
        } else {
            const QSize total(glyphSize.width() + spacing + textSize.width(),
                              glyphSize.height() + spacing + textSize.height());
            margin = horizontal ? (clientSize.width() - total.width() + 1) / 2
                                : (clientSize.height() - total.height() + 1) / 2;
        }
    } else if (spacing == -1) {
        // A fixed margin with a spacing of -1 centres the text in what remains: margin 2, width
        // 100 and glyph 16 leave 82, so text 40 gets spacing (82-40)/2 = 21.
        const QSize total(clientSize.width() - (margin + glyphSize.width()),
                          clientSize.height() - (margin + glyphSize.height()));
        spacing = horizontal ? (total.width() - textSize.width()) / 2 : (total.height() - textSize.height()) / 2;
    }
    switch (m_layout) {
    case blGlyphLeft:
        glyphPos.setX(margin);
        textPos.setX(glyphPos.x() + glyphSize.width() + spacing);
        break;
    case blGlyphRight:
        // Right and bottom layouts mirror the left and top ones, measuring from the far edge.
        glyphPos.setX(clientSize.width() - margin - glyphSize.width());
        textPos.setX(glyphPos.x() - spacing - textSize.width());
        break;
    case blGlyphTop:
        glyphPos.setY(margin);
        textPos.setY(glyphPos.y() + glyphSize.height() + spacing);
        break;
    case blGlyphBottom:
        glyphPos.setY(clientSize.height() - margin - glyphSize.height());
        textPos.setY(glyphPos.y() - spacing - textSize.height());
        break;
    }
    // The offset is (1,1) while pressed, which shifts glyph and caption so the press looks sunken.
    glyphPos += client.topLeft() + offset;
    textPos += client.topLeft() + offset;

    if (!glyph.isNull())
        p.drawPixmap(glyphPos, glyph);
    if (!m_caption.isEmpty()) {
        const QRect tr(textPos, textSize);
        p.setFont(font());
        // A disabled caption is drawn twice, in highlight at (1,1) and then in shadow, matching
        // the embossed glyph.
        if (m_state == bsDisabled) {
            p.setPen(toQColor(clBtnHighlight));
            p.drawText(tr.translated(1, 1), flags | Qt::AlignCenter, m_caption);
            p.setPen(toQColor(clBtnShadow));
            p.drawText(tr, flags | Qt::AlignCenter, m_caption);
        } else {
            p.setPen(palette().color(QPalette::ButtonText));
            p.drawText(tr, flags | Qt::AlignCenter, m_caption);
        }
    }
}

void TSpeedButton::Paint(QPainter &p)
{
    // The disabled state comes from isEnabled at each paint; once re-enabled, the button returns
    // to latched if it is down in a group, otherwise to up.
    if (!isEnabled()) {
        m_state = bsDisabled;
        m_dragging = false;
    } else if (m_state == bsDisabled) {
        m_state = (m_down && m_groupIndex != 0) ? bsExclusive : bsUp;
    }
    QRect r = rect();
    const bool pressed = m_state == bsDown || m_state == bsExclusive;
    const TColor color = EffectiveColor();
    if (!m_flat) {
        if (!m_transparent)
            p.fillRect(r, toQColor(color));
        // The two frame colour pairs swap when pressed, so the same rings read as raised or
        // sunken.
        if (pressed) {
            Frame3D(p, r, clBtnShadow, clBtnHighlight, 1);
            Frame3D(p, r, cl3DDkShadow, cl3DLight, 1);
        } else {
            Frame3D(p, r, clBtnHighlight, cl3DDkShadow, 1);
            Frame3D(p, r, cl3DLight, clBtnShadow, 1);
        }
    } else {
        if (!m_transparent)
            p.fillRect(r, toQColor(color));
        // Edges only while pressed, down, or under the mouse.
        if (pressed || (m_mouseInControl && m_state != bsDisabled)) {
            QRect e = r;
            if (pressed)
                Frame3D(p, e, clBtnShadow, clBtnHighlight, 1);
            else
                Frame3D(p, e, clBtnHighlight, clBtnShadow, 1);
        }
        // Flat contents are inset one pixel on each side, inside the edge area.
        r.adjust(1, 1, -1, -1);
    }
    QPoint offset(0, 0);
    if (pressed) {
        // A latched, non-transparent button gets a dithered highlight fill, except a flat one
        // under the mouse.
        if (m_state == bsExclusive && (!m_flat || !m_mouseInControl) && !m_transparent)
            p.fillRect(r, QBrush(toQColor(clBtnHighlight), Qt::Dense4Pattern));
        offset = QPoint(1, 1);
    }
    drawGlyphAndText(p, r, offset);
}

} // namespace rpt
