#pragma once
// Base of the value entry dialogs: a caller sets the inputs, runs the dialog
// modally (IDOK or IDCANCEL) and reads the results after OK.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class ValueEntryDialog : public QDialog {
    Q_OBJECT
public:
    explicit ValueEntryDialog(QWidget *parent = nullptr);

    // Prepares the controls from the inputs and runs the dialog through the
    // message-box service, so that tests can answer it.
    int DoModal();

    // Escape and the close button answer IDCANCEL.
    void reject() override;

protected:
    // Fills the controls from the inputs before each run.
    virtual void OnInitDialog() {}
    // The OK button: read and check the controls; the dialog closes with IDOK
    // only when this returns true.
    virtual bool OnOK() { return true; }

    // A label that never reads its text as markup.
    static QLabel *plainLabel(const QString &text, const QString &id, QWidget *parent);
    // OK and Cancel with the ids 1 and 2.
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }
    QWidget *makeOkCancel();
    // Reads an integer edit; on a bad entry shows the box, focuses the edit and returns false.
    bool readIntField(QLineEdit *edit, int &value);
    // Shows one of the dialog's own fixed boxes.
    int messageBox(const QString &text, unsigned style);

private:
    void onOkClicked();

    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
};
