/*
 * Keeps a list of models that share one polled code and passes a change in one of them on to the
 * others. A model must be removed before it is destroyed, since the list holds plain pointers that
 * are used later.
 */
#include "comm/session/KRTPollValue.h"

#include "comm/session/KPollModel.h"

#include <algorithm>

KRTPollValue::KRTPollValue(KProxy *owner, KPollModel *firstModel)
    : m_code(firstModel ? firstModel->GetPollCode() : 0xFFFF), m_owner(owner)
{
    if (firstModel)
        m_models.push_back(firstModel);
}

KRTPollValue::~KRTPollValue()
{
    // A model that has meanwhile been tied to another poll value keeps that link.
    for (KPollModel *model : m_models)
        if (model->GetPollValue() == this)
            model->SetPollValue(nullptr);
}

int KRTPollValue::AddModel(KPollModel *model)
{
    auto it = std::find(m_models.begin(), m_models.end(), model);
    if (it != m_models.end())
        return int(it - m_models.begin());
    m_models.push_back(model);
    return 0;
}

void KRTPollValue::RemoveModel(KPollModel *model)
{
    m_models.erase(std::remove(m_models.begin(), m_models.end(), model), m_models.end());
}

void KRTPollValue::NotifyOtherModels(KPollModel *source)
{
    // A model may leave the list while it is told (a view closing under it).
    const std::vector<KPollModel *> models = m_models;
    for (KPollModel *model : models)
        if (model != source && std::find(m_models.begin(), m_models.end(), model) != m_models.end())
            model->OnValueChanged(false);
}
