#pragma once
// A LEAF line of a menu tree: a value model with the display options of its line.

#include "console/KRTValueModel.h"

#include <QColor>

class KMTLeafModel : public KRTValueModel {
public:
    KMTLeafModel() = default;
    // sCode and dtypeOverride are 0xFFFF when the line has no S / DTYPEOVRD=.
    KMTLeafModel(const QString &label, const QString &valueCodeName, const QString &prefunc, const QString &setFunction,
                 quint16 sCode, quint16 dtypeOverride, bool valueShown, bool lineShown, const QString &format,
                 KMTSession *session, const QString &viewSecurity, const QString &setSecurity);

    QString GetLabel() override;
    void OnValueChanged(bool notifySiblings) override;
    // Red for a raised alarm, grey when the session cannot set it, else black.
    QColor GetTextColour() const;

    bool IsValueShown() const { return m_valueShown; }
    bool IsLineShown() const { return m_lineShown; }
    bool IsLabelFromCodes() const { return m_labelFromCodes; }
    bool IsAlarmFormat() const { return m_alarmFormat != 0; }
    const QString &GetFormat() const { return m_format; }
    const QString &GetWrittenLabel() const { return m_writtenLabel; }

private:
    bool m_valueShown = true;
    bool m_lineShown = true;
    bool m_labelFromCodes = false;
    bool m_labelHasMacros = false;
    quint16 m_alarmFormat = 0;
    QString m_writtenLabel;
    QString m_format;
};
