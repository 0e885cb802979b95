#pragma once
// One polled controller code shared by every value model that shows it, so a
// value read for one model reaches them all. The session owns these.

#include <QtGlobal>
#include <vector>

class KPollModel;
class KProxy;

class KRTPollValue {
public:
    KRTPollValue(KProxy *owner, KPollModel *firstModel);
    ~KRTPollValue();
    KRTPollValue(const KRTPollValue &) = delete;
    KRTPollValue &operator=(const KRTPollValue &) = delete;

    // Appends the model unless it is listed; the index of an existing entry, else 0.
    int AddModel(KPollModel *model);
    void RemoveModel(KPollModel *model);
    // Every listed model but the source hears of the change (without passing it on).
    void NotifyOtherModels(KPollModel *source);
    quint16 GetCode() const { return m_code; }
    const std::vector<KPollModel *> &GetModels() const { return m_models; }
    KProxy *GetOwner() const { return m_owner; }

private:
    quint16 m_code;
    std::vector<KPollModel *> m_models;
    KProxy *m_owner;
};
