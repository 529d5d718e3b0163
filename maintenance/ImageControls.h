#pragma once
// Two picture controls of the maintenance windows: a button that is nothing but its
// picture, and a label whose caption casts a drop shadow.

#include "platform/forms/StdCtrls.h"

#include <QImage>

namespace rpt {

// A button drawn as its picture alone. The picture's white is not drawn and the button
// takes the shape of what is left, so only a press on the picture itself counts. It
// shows the pressed picture while the left button is held over it and clicks on release
// over it, or on Space while it has the focus.
class TImageButton : public TControlT<QWidget> {
    Q_OBJECT
public:
    explicit TImageButton(QWidget *parent = nullptr, const QString &name = QString());

    QImage Picture() const { return m_up; }
    QImage PressedPicture() const { return m_down; }
    void SetPictures(const QImage &up, const QImage &pressed);
    bool Pressed() const { return m_pressed; }

    // Fires OnClick; exceptions reach the caller (mouse and keyboard report them).
    virtual void Click();

protected:
    bool FillsBackground() const override { return false; }
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    QPoint pictureOrigin() const;
    void updateShape();
    bool onPicture(const QPoint &p) const;

    QImage m_up, m_down;
    QImage m_upShown, m_downShown; // white made transparent
    bool m_held = false;
    bool m_pressed = false;
};

// A label whose caption is drawn a second time behind itself, offset and in the shadow
// colour.
class TShadowLabel : public TLabel {
    Q_OBJECT
public:
    explicit TShadowLabel(QWidget *parent = nullptr, const QString &name = QString()) : TLabel(parent, name) {}

    TColor ShadowColor = clSilver;
    QPoint ShadowOffset{3, 3};

protected:
    void paintEvent(QPaintEvent *e) override;
};

} // namespace rpt
