#pragma once
// The find-and-replace dialog of the template path commands: a text to find and its
// replacement. It owns neither text: the two strings belong to the launcher's window,
// which hands them over on creation and reads them once the dialog has been left.

#include "platform/forms/Form.h"

namespace rpt {

class TButton;
class TBevel;
class TLabel;
class TEdit;

class TFormPathReplace : public TForm {
    Q_OBJECT
public:
    // `oldPathText` / `newPathText`: where the dialog leaves the two texts. Creating the
    // dialog empties both; leaving it with OK sets them to what was typed.
    TFormPathReplace(QString &oldPathText, QString &newPathText, QWidget *owner = nullptr);

    TButton *OKBtn;
    TButton *CancelBtn;
    TBevel *Bevel1;
    TLabel *Label1;
    TEdit *Ed_OText;
    TEdit *Ed_NText;
    TLabel *Label2;

    void OKBtnClick(QObject *Sender);
    void FormCreate(QObject *Sender);

private:
    QString &m_oldPathText;
    QString &m_newPathText;
};

} // namespace rpt
