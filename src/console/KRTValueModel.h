#pragma once
// One displayed or editable controller value: its code, label, display
// information, the access needed to change it and the set-function that
// edits it, registered with the session's shared poll value of its code.

#include "comm/session/KPollModel.h"
#include "console/KMTEntryModel.h"

#include <QByteArray>
#include <QString>
#include <vector>

class KSetFunctions;

class KRTValueModel : public KMTEntryModel, public KPollModel {
public:
    KRTValueModel();
    // Null security texts mean none given.
    KRTValueModel(quint16 code, const QString &prefunc, const QString &setFunction, KMTSession *session,
                  const QString &viewSecurity, const QString &setSecurity);
    KRTValueModel(const QString &codeName, const QString &prefunc, const QString &setFunction, KMTSession *session,
                  const QString &viewSecurity, const QString &setSecurity);
    ~KRTValueModel() override;

    // What the poll agent needs.
    quint16 GetPollCode() const override;
    bool IsInitialised() const override { return m_initialised; }
    void SetInitialised(bool initialised) override { m_initialised = initialised; }
    bool IsValueNonZero() const override;
    QString GetValueText(bool format) const override;
    QString GetLabel() override;
    void OnValueChanged(bool notifySiblings) override;

    quint16 GetValue() const;
    // Fills the display information from the display code; returns the display type.
    QString LoadDisplayInfo();
    // Binds the set-function by name (the word before the first blank).
    void BindSetFunction(const QString &text);
    // The click on the value's row: checks access and runs the set-function.
    bool EditValue();
    // A raw 16-bit value against the display type's limits (box when refused).
    bool CheckRange(qint64 raw, const QString &dispType);
    bool HasSetFunction() const { return m_setFunction != nullptr; }
    const QString &GetLabelText() const { return m_strLabel; }
    // The values of the last configuration file loaded through this model.
    const std::vector<quint16> &GetSetListCodes() const { return m_setListCodes; }
    const std::vector<QByteArray> &GetSetListValues() const { return m_setListValues; }
    void FreeSetList();
    // A model that is not polled counts as having its value.
    void SetPolled(bool polled);
    bool IsPolled() const { return m_active; }
    bool IsReadOnly() const { return m_readOnly; }
    // Read only, or the session's access is below what setting needs.
    bool IsReadOnlyForSession() const;

    quint16 GetValueCode() const { return GetCode(); }
    quint16 GetDisplayCode() const { return m_displayCode; }
    quint16 GetEntryCode() const { return m_entryCode; }
    quint16 GetLabelCode() const { return m_labelCode; }
    const QString &GetSetSecurity() const { return m_setSecurity; }
    const QString &GetSetFunctionName() const { return m_setFunctionName; }
    const QString &GetArgType() const { return m_argType; }
    const QString &GetDisplayType() const { return m_dispType; }
    const QString &GetUnits() const { return m_units; }
    int GetDecimals() const { return m_decimals; }
    int GetScale() const { return m_scale; }
    int GetOffset() const { return m_offset; }
    int GetGridRow() const { return m_gridRow; }
    void SetGridRow(int row) { m_gridRow = row; }
    qint16 GetFactoryDefaultIndex() const { return m_factoryDefaultIndex; }

    // The digit in front of "DECPT" in an argument type ('1' to '4'), else 0.
    static int DecimalsOf(const QString &argType);

protected:
    void SetDisplayCode(quint16 code) { m_displayCode = code; }
    void SetEntryCode(quint16 code) { m_entryCode = code; }
    void SetLabelCode(quint16 code) { m_labelCode = code; }
    void SetLabelText(const QString &label) { m_strLabel = label; }
    const QString &LabelText() const { return m_strLabel; }

private:
    friend class KSetFunctions;
    using SetFunction = bool (*)(KRTValueModel &);

    void construct(quint16 code, const QString &setFunction, const QString &setSecurity);

    qint16 m_factoryDefaultIndex = 0;
    bool m_initialised = false;
    bool m_readOnly = false;
    QString m_strLabel;
    QString m_argType;
    QString m_dispType;
    QString m_units;
    int m_offset = 0;
    int m_decimals = 0;
    int m_scale = 0;
    int m_gridRow = -1;
    quint16 m_displayCode = kNoCode;
    quint16 m_entryCode = kNoCode;
    quint16 m_labelCode = kNoCode;
    QString m_setSecurity = QStringLiteral("Op");
    bool m_active = true;
    std::vector<quint16> m_setListCodes;
    std::vector<QByteArray> m_setListValues;
    QString m_setFunctionName;
    SetFunction m_setFunction = nullptr;
};
