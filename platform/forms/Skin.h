#pragma once
// The skinned window frame: a stored skin (pictures and a description), the skin data
// that reads it, the English texts the frame and the skinned grids show, and the
// component that draws the frame of a window without a system frame.
//
// Stored skin format (a "*.in1" file, and what TbsCompressedStoredSkin holds):
//   "RSKN"                 4 bytes
//   version                u32, big-endian, 1
//   unpacked size          u32, big-endian
//   zlib stream            the unpacked entries, one after the other:
//       name length u16 BE, name (UTF-8), data length u32 BE, data
// The entries are "skin.ini" (the description, INI text) and the pictures it names.
// platform/forms/skin/make-skin.py draws our frame and writes tool.in1.
//
// skin.ini: [Skin] FramePicture/ActivePicture name the pictures; [Frame] gives the
// border width, the caption height and the rectangles (left,top,right,bottom) of the
// caption ends and middle (inactive in the frame picture, active in the active picture)
// and of the borders; [Caption] the font, alignment, text inset and the two colours
// ($BBGGRR); [ButtonN] a caption button: Command (only Close is known), its place
// (RightOffset, Top, Width, Height), its three pictures (Normal, Hot, Down) in the
// active picture and HintKey, the text key of its hint.

#include "platform/db/DataSet.h"
#include "platform/forms/Controls.h"

#include <QHash>
#include <QImage>
#include <QPointer>

class QShortcut;

namespace rpt {

class TForm;

// The English texts of the frame's menus and hints and of the skinned grids' boxes,
// as "KEY=text" entries.
class TbsResourceStrData : public TComponent {
    Q_OBJECT
public:
    explicit TbsResourceStrData(QObject *owner = nullptr, const QString &name = QString());
    // The 115 entries, in their order.
    QStringList ResStrings() const { return m_strings; }
    // The text of `key`; empty when there is none.
    QString GetResourceStr(const QString &key) const;

private:
    QStringList m_strings;
};

class TbsCompressedStoredSkin : public TComponent {
    Q_OBJECT
public:
    explicit TbsCompressedStoredSkin(QObject *owner = nullptr, const QString &name = QString());
    // The file the skin was taken from and its description's name inside it.
    QString FileName() const { return m_fileName; }
    QString IniFileName() const { return m_iniFileName; }
    // Reads a stored skin (a file or a resource path); throws Exception when it cannot
    // be read or is not a stored skin.
    void LoadFromCompressedFile(const QString &path);
    QByteArray CompressedStream() const { return m_data; }
    bool Empty() const { return m_data.isEmpty(); }
    // The entries by name; throws Exception when the stream is damaged.
    QHash<QString, QByteArray> Unpack() const;

private:
    QByteArray m_data;
    QString m_fileName;
    QString m_iniFileName = QStringLiteral("skin.ini");
};

// What the frame needs of a skin, read from its description.
struct TbsFrameSkin {
    QImage framePicture, activePicture;
    int borderWidth = 3;
    int captionHeight = 19;
    bool sizeable = true;
    QRect captionLeft, captionMiddle, captionRight;
    QRect activeCaptionLeft, activeCaptionMiddle, activeCaptionRight;
    QRect leftBorder, rightBorder, bottomBorder, bottomLeft, bottomRight;
    QString fontName = QStringLiteral("Arial");
    int fontHeight = 14;
    Qt::Alignment captionAlignment = Qt::AlignLeft;
    int textLeft = 6;
    TColor inactiveColor = 0x808080;
    TColor activeColor = 0x000000;
    struct Button {
        QString command;
        int rightOffset = 0, top = 0, width = 0, height = 0;
        QRect normal, hot, down;
        QString hintKey;
    };
    QList<Button> buttons;
};

class TbsSkinData : public TComponent {
    Q_OBJECT
public:
    explicit TbsSkinData(QObject *owner = nullptr, const QString &name = QString());
    bool SkinnableForm() const { return m_skinnableForm; }
    void SetSkinnableForm(bool v) { m_skinnableForm = v; }
    bool EnableSkinEffects() const { return m_effects; }
    void SetEnableSkinEffects(bool v) { m_effects = v; }
    TbsCompressedStoredSkin *CompressedStoredSkin() const { return m_stored; }
    // Reads the skin at once; throws Exception when it is damaged.
    void SetCompressedStoredSkin(TbsCompressedStoredSkin *s);
    TbsResourceStrData *ResourceStrData() const { return m_strings; }
    void SetResourceStrData(TbsResourceStrData *r) { m_strings = r; }
    bool Empty() const { return m_skin.framePicture.isNull(); }
    const TbsFrameSkin &FrameSkin() const { return m_skin; }
    // A text of the resource strings, or `fallback` when there is none.
    QString ResourceStr(const QString &key, const QString &fallback = QString()) const;

private:
    QPointer<TbsCompressedStoredSkin> m_stored;
    QPointer<TbsResourceStrData> m_strings;
    TbsFrameSkin m_skin;
    bool m_skinnableForm = true;
    bool m_effects = true;
};

class TbsSkinFrameWidget;

// Draws the frame of its window from the skin: the caption strip with the caption, the
// caption buttons the skin defines, and the borders. The window gets no system frame;
// it moves by its caption, resizes by its borders when the skin is sizeable, and
// Alt+F4 and the caption's menu still close it.
class TbsBusinessSkinForm : public TComponent {
    Q_OBJECT
public:
    explicit TbsBusinessSkinForm(TForm *form, const QString &name = QString());
    ~TbsBusinessSkinForm() override;

    TbsSkinData *SkinData() const { return m_data; }
    // Puts the frame on the window (or takes it off when `d` is null or empty).
    void SetSkinData(TbsSkinData *d);
    bool ShowIcon() const { return false; }
    bool AlphaBlend() const { return false; }
    bool Magnetic() const { return false; }

    // The frame's parts, for tests and for drawing.
    QRect CaptionRect() const;
    QRect ButtonRect(int index) const;
    QWidget *FrameWidget(const char *part) const;
    // Shows the caption's menu (the system menu) at a global position.
    void ShowSystemMenu(const QPoint &globalPos);

private:
    friend class TbsSkinFrameWidget;
    void build();
    void teardown();
    void place();
    bool eventFilter(QObject *o, QEvent *e) override;

    TForm *m_form;
    QPointer<TbsSkinData> m_data;
    QList<QPointer<QWidget>> m_parts;
    QShortcut *m_altF4 = nullptr;
};

} // namespace rpt
