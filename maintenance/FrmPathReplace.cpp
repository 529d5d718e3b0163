/*
 * Builds a small find-and-replace dialog in code and copies its two edit boxes into strings the
 * caller owns. The copy happens twice: once while the constructor runs, through the OnCreate
 * handler, and again when OK is clicked. Cancel copies nothing, so the caller's strings keep what
 * creation wrote into them.
 */
#include "maintenance/FrmPathReplace.h"

#include "platform/forms/ExtCtrls.h"
#include "platform/forms/StdCtrls.h"

namespace rpt {

TFormPathReplace::TFormPathReplace(QString &oldPathText, QString &newPathText, QWidget *owner)
    : TForm(owner), m_oldPathText(oldPathText), m_newPathText(newPathText)
{
    using namespace std::placeholders;
    setObjectName(QStringLiteral("FormPathReplace"));
    SetCaption(QStringLiteral("Dialog"));
    SetBorderStyle(bsDialog);
    SetClientSize(313, 126);
    SetPosition(poScreenCenter);

    // Created in tab order: OK first, so the dialog opens with the focus on OK rather
    // than in the find box.
    OKBtn = new TButton(this, QStringLiteral("OKBtn"));
    OKBtn->SetBounds(79, 92, 75, 25);
    OKBtn->SetCaption(QStringLiteral("OK"));
    // OK is the default button, so Enter presses it. Its modal result closes the dialog after the
    // click handler has copied the texts.
    OKBtn->SetDefault(true);
    OKBtn->SetModalResult(mrOk);
    OKBtn->OnClick = std::bind(&TFormPathReplace::OKBtnClick, this, _1);

    CancelBtn = new TButton(this, QStringLiteral("CancelBtn"));
    CancelBtn->SetBounds(159, 92, 75, 25);
    CancelBtn->SetCaption(QStringLiteral("Cancel"));
    // Cancel has no click handler: leaving with it or with Escape carries no typed text out.
    CancelBtn->SetCancel(true);
    CancelBtn->SetModalResult(mrCancel);

    Bevel1 = new TBevel(this, QStringLiteral("Bevel1"));
    Bevel1->SetBounds(8, 8, 297, 77);
    Bevel1->SetShape(bsFrame);

    Label1 = new TLabel(this, QStringLiteral("Label1"));
    Label1->SetBounds(24, 21, 32, 13);
    Label1->SetCaption(QStringLiteral("Text To Find"));

    Ed_OText = new TEdit(this, QStringLiteral("Ed_OText"));
    Ed_OText->SetBounds(96, 16, 191, 21);

    Ed_NText = new TEdit(this, QStringLiteral("Ed_NText"));
    Ed_NText->SetBounds(96, 49, 191, 21);

    Label2 = new TLabel(this, QStringLiteral("Label2"));
    Label2->SetBounds(24, 54, 32, 13);
    Label2->SetCaption(QStringLiteral("Replace with "));

    SetActiveControl(OKBtn);
    // OnCreate is bound before DoCreate, so the create handler runs inside the constructor, after
    // both edit boxes exist.
    OnCreate = std::bind(&TFormPathReplace::FormCreate, this, _1);
    DoCreate();
}

void TFormPathReplace::FormCreate(QObject *)
{
    // The edit boxes were only just made, so this writes their starting text over whatever the
    // caller's strings held before.
    m_oldPathText = Ed_OText->Text();
    m_newPathText = Ed_NText->Text();
}

void TFormPathReplace::OKBtnClick(QObject *)
{
    // This and FormCreate are the only writes to the caller's strings.
    m_oldPathText = Ed_OText->Text();
    m_newPathText = Ed_NText->Text();
}

} // namespace rpt
