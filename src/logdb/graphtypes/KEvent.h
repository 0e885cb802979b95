#pragma once
// Controller events as the event views hold them. The log database fills
// their fields from rows of the events table; the graphs add the printing.

#include <QtGlobal>

class KEvent {
public:
    // Kinds set by the concrete classes.
    static constexpr qint32 kKindStd = 3;
    static constexpr qint32 kKindSys = 4;

    virtual ~KEvent() = default;
    // The code by which event lines file the event.
    virtual quint16 GetCode() const = 0;

    quint16 m_nDay = 0;
    quint8 m_nHour = 0;
    quint8 m_nMinute = 0;
    quint8 m_nSecond = 0;
    quint8 m_nFlags = 0;
    qint32 m_nKind = 0;
    // Number of shown event groups that hold the event.
    qint32 m_nShownCount = 0;
    quint16 m_nCode = 0;
    quint16 m_nValueCode = 0xFFFF;
    quint32 m_nValue = 0;

protected:
    explicit KEvent(qint32 kind) : m_nKind(kind) {}
};

// A standard controller event, named by a controller code.
class KEventStd : public KEvent {
public:
    KEventStd() : KEvent(kKindStd) {}
    quint16 GetCode() const override { return m_nCode; }
};

// A system event; its number travels in the value-code field.
class KEventSys : public KEvent {
public:
    KEventSys() : KEvent(kKindSys) {}
    quint16 GetCode() const override { return m_nValueCode; }
};
