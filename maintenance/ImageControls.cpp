/*
 * Two custom controls. The first is an image button whose shape is made from the non-white pixels
 * of its pictures. The second is a label that draws a shadow copy of its caption before the
 * caption itself. The button turns pure-white pixels transparent and centres its pictures using
 * the up picture's size. It uses the combined up and down pictures both as its window mask and for
 * hit testing. A left-button press, drag and release is tracked so that only a release over the
 * picture counts as a click. An unmodified Space key also clicks.
 */
#include "maintenance/ImageControls.h"

#include <QBitmap>
#include <QMouseEvent>
#include <QPainter>

namespace rpt {

namespace {

// Only the RGB part is tested, so a white pixel of any alpha becomes fully transparent. For
// example, 0x80FFFFFF becomes 0, while 0xFFFEFFFF is kept.
QImage withoutWhite(const QImage &img)
{
    if (img.isNull())
        return img;
    QImage out = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if ((line[x] & 0xFFFFFF) == 0xFFFFFF)
                line[x] = 0;
    }
    return out;
}

} // namespace

TImageButton::TImageButton(QWidget *parent, const QString &name) : TControlT<QWidget>(parent)
{
    setObjectName(name);
    setFocusPolicy(Qt::StrongFocus);
}

void TImageButton::SetPictures(const QImage &up, const QImage &pressed)
{
    m_up = up;
    // With no pressed picture, the up picture is used for both states.
    m_down = pressed.isNull() ? up : pressed;
    m_upShown = withoutWhite(m_up);
    m_downShown = withoutWhite(m_down);
    updateShape();
    update();
}

QPoint TImageButton::pictureOrigin() const
{
    // Both pictures are placed at this point, which is computed from the up picture's size. A down
    // picture of a different size is therefore aligned at its top-left corner, not centred.
    return QPoint((width() - m_up.width()) / 2, (height() - m_up.height()) / 2);
}

void TImageButton::updateShape()
{
    // Without a picture the mask is removed, and the whole widget area is shown.
    if (m_upShown.isNull()) {
        clearMask();
        return;
    }
    // Both pictures make up the shape, so the button stays pressable while it shows
    // either of them.
    const QPoint o = pictureOrigin();
    QRegion shape;
    for (const QImage *img : {&m_upShown, &m_downShown})
        shape += QRegion(QBitmap::fromImage(img->createAlphaMask())).translated(o);
    setMask(shape);
}

bool TImageButton::onPicture(const QPoint &p) const
{
    const QPoint q = p - pictureOrigin();
    // valid() rejects points outside the picture, so pixel() is read only within its bounds.
    for (const QImage *img : {&m_upShown, &m_downShown})
        if (img->valid(q) && qAlpha(img->pixel(q)) != 0)
            return true;
    return false;
}

void TImageButton::Click()
{
    if (OnClick)
        OnClick(this);
}

void TImageButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawImage(pictureOrigin(), m_pressed ? m_downShown : m_upShown);
    if (hasFocus()) {
        QPen pen(palette().color(QPalette::WindowText), 1, Qt::DotLine);
        p.setPen(pen);
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void TImageButton::resizeEvent(QResizeEvent *e)
{
    TControlT<QWidget>::resizeEvent(e);
    updateShape();
}

void TImageButton::mousePressEvent(QMouseEvent *e)
{
    // Presses on transparent pixels or with other buttons are ignored, so no drag is tracked.
    if (e->button() != Qt::LeftButton || !onPicture(e->position().toPoint()))
        return;
    m_held = true;
    m_pressed = true;
    update();
}

void TImageButton::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_held)
        return;
    const bool over = onPicture(e->position().toPoint());
    // The picture is repainted only when the pointer crosses the edge of the picture.
    if (over != m_pressed) {
        m_pressed = over;
        update();
    }
}

void TImageButton::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !m_held)
        return;
    m_held = false;
    // A click needs the button still shown as pressed and the release point on the picture, so
    // dragging off cancels it.
    const bool click = m_pressed && onPicture(e->position().toPoint());
    m_pressed = false;
    update();
    if (click)
        guarded([this] { Click(); }, this);
}

void TImageButton::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Space && e->modifiers() == Qt::NoModifier) {
        guarded([this] { Click(); }, this);
        return;
    }
    // Any other key, or Space with a modifier held, goes to the base handler.
    TControlT<QWidget>::keyPressEvent(e);
}

void TShadowLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QString t = Caption();
    if (t.isEmpty())
        return;
    p.setFont(font());
    const int flags = textFlags();
    p.setPen(toQColor(ShadowColor));
    // The shadow is drawn first so that the caption, drawn next at the unshifted rectangle, lies
    // on top of it.
    p.drawText(rect().translated(ShadowOffset), flags, t);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), flags, t);
}

} // namespace rpt
