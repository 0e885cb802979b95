#pragma once
// What the session and its poll agent need of one displayed controller value.
// The console's value models implement it; this layer never includes them.

#include "comm/session/KLifetimeRef.h"

#include <QString>
#include <QtGlobal>

class KRTPollValue;

// A link to a model that the session keeps beyond the call that handed it
// over (the model a set's reply confirms): the console frees its models with
// their menu tree, and a model that has gone reads as none.
class KPollModel;
using KPollModelRef = KLifetimeRef<KPollModel>;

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
    friend class KLifetimeRef<KPollModel>;
    KRTPollValue *m_pollValue = nullptr;
    // Expires with the model: what a KPollModelRef watches.
    KLifetime<KPollModel> m_self{this};
};

