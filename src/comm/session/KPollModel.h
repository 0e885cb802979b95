#pragma once
// What the session and its poll agent need of one displayed controller value.
// The console's value models implement it; this layer never includes them.

#include <QString>
#include <QtGlobal>
#include <memory>

class KRTPollValue;
class KPollModelRef;

class KPollModel {
public:
    KPollModel() = default;
    // A copy is a model of its own, with its own life.
    KPollModel(const KPollModel &) : KPollModel() {}
    KPollModel &operator=(const KPollModel &) { return *this; }
    virtual ~KPollModel() = default;

    // The code to read: the value code while the model is polled, else 0xFFFF.
    virtual quint16 GetPollCode() const = 0;
    // A value for the model has arrived (or the model needs none).
    virtual bool IsInitialised() const = 0;
    virtual void SetInitialised(bool initialised) = 0;
    // The low 16 bits of the code's current value are not 0.
    virtual bool IsValueNonZero() const = 0;
    virtual QString GetValueText(bool format) const = 0;
    virtual QString GetLabel() = 0;
    // The value arrived or changed; with notifySiblings the other models of
    // the same code hear of it (each without passing it on again).
    virtual void OnValueChanged(bool notifySiblings) = 0;

    // The shared poll value of the code (not owned); it clears this link when
    // it is destroyed first.
    KRTPollValue *GetPollValue() const { return m_pollValue; }
    void SetPollValue(KRTPollValue *value) { m_pollValue = value; }

private:
    friend class KPollModelRef;
    KRTPollValue *m_pollValue = nullptr;
    // Expires with the model: what a KPollModelRef watches.
    std::shared_ptr<KPollModel *> m_self = std::make_shared<KPollModel *>(this);
};

// A link to a model that the session keeps beyond the call that handed it
// over (the model a set's reply confirms): the console frees its models with
// their menu tree, and a model that has gone reads as none.
class KPollModelRef {
public:
    KPollModelRef() = default;
    KPollModelRef(KPollModel *model)
    {
        if (model)
            m_self = model->m_self;
    }
    KPollModel *get() const
    {
        const std::shared_ptr<KPollModel *> self = m_self.lock();
        return self ? *self : nullptr;
    }
    void reset() { m_self.reset(); }

private:
    std::weak_ptr<KPollModel *> m_self;
};
