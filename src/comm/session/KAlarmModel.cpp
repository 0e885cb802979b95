/*
 * Ties one value code to the session's poll value: the constructor joins that value and the
 * destructor leaves it. Text, label and the non-zero test are looked up through the session on
 * each call and not kept here. The session pointer is used unchecked, so it must be valid from
 * construction on and for as long as these are called.
 */
#include "comm/session/KAlarmModel.h"

#include "comm/session/KProxy.h"
#include "comm/session/KSessionSite.h"
#include "datadict/KMib.h"
#include "datadict/Kdbmgr.h"

KAlarmModel::KAlarmModel(quint16 code, KProxy *session) : m_code(code), m_session(session)
{
    SetPollValue(session->getPollValue(this));
}

KAlarmModel::~KAlarmModel()
{
    // Without this the poll value could later notify a model that no longer exists.
    if (KRTPollValue *value = GetPollValue())
        value->RemoveModel(this);
}

bool KAlarmModel::IsValueNonZero() const
{
    return KMib::isValueNonZero(m_session, m_code);
}

QString KAlarmModel::GetValueText(bool format) const
{
    QString text;
    // Code 0xFFFF is not looked up and gives an empty text.
    if (m_code != 0xFFFF)
        Kdbmgr::getMib()->getValueStr(m_code, text, m_session->getSystemTbl(), format);
    return text;
}

QString KAlarmModel::GetLabel()
{
    QString label;
    Kdbmgr::getLabelForHexVal(m_session->getSite()->GetSysTypeVer(), m_code, label, &m_session->getSystemTbl());
    return label;
}

void KAlarmModel::OnValueChanged(bool notifySiblings)
{
    m_initialised = true;
    if (notifySiblings)
        if (KRTPollValue *value = GetPollValue())
            value->NotifyOtherModels(this);
}
