/*
 * Settles the codes and label of a leaf line and pushes its value text and colour to the grid when
 * the value changes. The constructor fixes the entry, label and display codes once, while GetLabel
 * rebuilds the text at each call if it comes from codes or holds macros. OnValueChanged reaches
 * the grid through the session's menu tree root, so nothing is drawn while the session, the root
 * or its grid is absent.
 */
#include "console/KMTLeafModel.h"

#include "comm/session/KRTPollValue.h"
#include "console/KMTMenuModel.h"
#include "console/KMTSession.h"
#include "datadict/Kdbmgr.h"

KMTLeafModel::KMTLeafModel(const QString &label, const QString &valueCodeName, const QString &prefunc,
                           const QString &setFunction, quint16 sCode, quint16 dtypeOverride, bool valueShown,
                           bool lineShown, const QString &format, KMTSession *session, const QString &viewSecurity,
                           const QString &setSecurity)
    : KRTValueModel(valueCodeName, prefunc, setFunction, session, viewSecurity, setSecurity), m_valueShown(valueShown),
      m_lineShown(lineShown), m_format(format)
{
    SetEntryCode(sCode);
    SetLabelCode(sCode);
    m_alarmFormat = format.contains(QLatin1String("FORMAT=ALARM")) ? 1 : 0;
    m_labelFromCodes = label.isEmpty();
    m_labelHasMacros = label.contains(QLatin1String("$$"));
    m_writtenLabel = label;
    if (!label.isEmpty())
        SetLabelText(label);
    // With sCode 0xFFFF both codes fall back to the value code, which gives GetLabel a code to
    // look up.
    if (GetLabelCode() == kNoCode) {
        SetEntryCode(GetValueCode());
        SetLabelCode(GetValueCode());
    }
    if (dtypeOverride != kNoCode) {
        SetDisplayCode(dtypeOverride);
        // The entry code follows the override only where label and value code agree, as after the
        // fallback above; a differing S code stays.
        if (GetLabelCode() == GetValueCode())
            SetEntryCode(dtypeOverride);
        // The display information follows the display code.
        LoadDisplayInfo();
    }
}

QString KMTLeafModel::GetLabel()
{
    KMTSession *session = GetSession();
    if (m_labelFromCodes) {
        if (session) {
            QString label;
            Kdbmgr::getLabelForHexVal(session->GetSysTypeVer(), GetLabelCode(), label, &session->getSystemTbl());
            SetLabelText(label);
        }
    } else if (m_labelHasMacros) {
        // Expansion starts from the written text, since the stored label has lost its macros after
        // the first call.
        QString label = m_writtenLabel;
        Kdbmgr::expandLabelMacros(session ? &session->getSystemTbl() : nullptr, label);
        SetLabelText(label);
    }
    return LabelText();
}

void KMTLeafModel::OnValueChanged(bool notifySiblings)
{
    SetInitialised(true);
    KMTSession *session = GetSession();
    KMTRootModel *root = session ? session->GetMenuTreeRoot() : nullptr;
    if (GetGridRow() != -1 && m_valueShown && root && root->GetValueGrid()) {
        root->GetValueGrid()->SetRowValueText(GetGridRow(), GetValueText(true));
        root->GetValueGrid()->SetRowColour(GetGridRow(), GetTextColour());
    }
    if (notifySiblings && GetPollValue())
        GetPollValue()->NotifyOtherModels(this);
}

QColor KMTLeafModel::GetTextColour() const
{
    // Tested before the read-only case, so a raised alarm stays red even where the session cannot
    // set the value.
    if (m_alarmFormat == 1 && IsValueNonZero())
        return QColor(255, 0, 0);
    if (IsReadOnlyForSession())
        return QColor(128, 128, 128);
    return QColor(0, 0, 0);
}
