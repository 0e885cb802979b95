#pragma once
// The poll agent's own model of the controller's alarm summary value: polled
// with the console's values so that the console can show the alarm.

#include "comm/session/KPollModel.h"

class KProxy;

class KAlarmModel : public KPollModel {
public:
    KAlarmModel(quint16 code, KProxy *session);
    ~KAlarmModel() override;

    quint16 GetPollCode() const override { return m_code; }
    bool IsInitialised() const override { return m_initialised; }
    void SetInitialised(bool initialised) override { m_initialised = initialised; }
    bool IsValueNonZero() const override;
    QString GetValueText(bool format) const override;
    QString GetLabel() override;
    void OnValueChanged(bool notifySiblings) override;

private:
    quint16 m_code;
    KProxy *m_session;
    bool m_initialised = false;
};
