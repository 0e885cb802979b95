#pragma once
// Controller events as the event views hold them. The log database fills
// their fields from rows of the events table; the graphs file, draw, list
// and export them.

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QtGlobal>
#include <memory>

class KSiteServices;
class KSystemTbl;
class KSysTypeVer;

// Guard of the "Event log error" question, kept by the site model for its
// whole life: the value code while the question is open (0 otherwise), and
// the user's "No", after which the question is never asked again.
struct KEventLogErrorGuard {
    quint16 m_nOpenCode = 0;
    bool m_bNoMoreQuestions = false;
};

// Guard of the "Debug" box of a value label that cannot be found, kept per
// graph: the box is shown once, later failures only go to the activity log,
// each code once.
struct KEventDebugGuard {
    bool m_bBoxShown = false;
    QSet<quint16> m_loggedCodes;
};

// What event texts need of the site. The site and the values are required;
// a missing guard means "no box at all" for its kind of box.
struct KEventTextContext {
    KSiteServices *m_pSite = nullptr;
    KSystemTbl *m_pValues = nullptr;
    KEventLogErrorGuard *m_pLogErrorGuard = nullptr;
    KEventDebugGuard *m_pDebugGuard = nullptr;
};

class KEvent {
public:
    // Kinds set by the concrete classes.
    static constexpr qint32 kKindStd = 3;
    static constexpr qint32 kKindSys = 4;
    static constexpr quint8 kFlagStart = 0x80;
    static constexpr quint8 kFlagFullCode = 0x10;
    static constexpr quint16 kNoValueCode = 0xFFFF;
    // Controller day number of 30 December 1899, the origin of the graphs' time axis.
    static constexpr int kOleDayOffset = 17165;

    virtual ~KEvent() = default;
    // The code by which event lines file the event.
    virtual quint16 GetCode() const = 0;
    // A copy to describe: a description can show a box, under which the
    // graph may drop or move the event it holds.
    virtual std::unique_ptr<KEvent> Clone() const = 0;
    // List line of the export with its running number; empty when the event has no text.
    virtual void printEvent(quint16 number, KEventTextContext &context, QString &text) const = 0;
    // Text block of the current-values window and the activity log; empty when the event has no text.
    virtual void printEvent(KEventTextContext &context, QString &text) const = 0;

    // The event's local date and time; invalid when the day number does not convert.
    QDateTime &GetDateTime(QDateTime &dateTime) const;
    // Always month first: "MM/DD/YYYY    HH:MM:SS".
    void FormatDateTime(QString &text) const;
    // Position on the graphs' time axis: days since 30 December 1899.
    double GetTimeValue() const;
    bool IsStart() const { return (m_nFlags & kFlagStart) != 0; }
    bool IsLaterThan(const KEvent &other) const;
    // " (ID #n)" for a node code of the network manager.
    static void AppendNodeId(const QString &systemType, quint16 code, QString &label);

    quint16 m_nDay = 0;
    quint8 m_nHour = 0;
    quint8 m_nMinute = 0;
    quint8 m_nSecond = 0;
    quint8 m_nFlags = 0;
    qint32 m_nKind = 0;
    // Number of shown event groups that hold the event.
    qint32 m_nShownCount = 0;
    quint16 m_nCode = 0;
    quint16 m_nValueCode = kNoValueCode;
    quint32 m_nValue = 0;

protected:
    explicit KEvent(qint32 kind) : m_nKind(kind) {}
    // The shared body of both forms: label and second column come from the kind.
    void print(const QString &label, const QString &column, bool listLine, quint16 number, KEventTextContext &context,
               QString &text) const;
    virtual QString lookupErrorText() const = 0;
    virtual QString invalidCodeText() const = 0;
    virtual bool appendsNodeIdToValueLabel() const = 0;
};

// A standard controller event, named by a controller code.
class KEventStd : public KEvent {
public:
    KEventStd() : KEvent(kKindStd) {}
    quint16 GetCode() const override { return m_nCode; }
    std::unique_ptr<KEvent> Clone() const override { return std::make_unique<KEventStd>(*this); }
    void printEvent(quint16 number, KEventTextContext &context, QString &text) const override;
    void printEvent(KEventTextContext &context, QString &text) const override;
    // The code whose label names the event: without the full-code flag the
    // code is an entry of value table 3.
    quint16 GetLabelCode() const;
    QString GetLabel(KEventTextContext &context) const;

protected:
    QString lookupErrorText() const override;
    QString invalidCodeText() const override;
    bool appendsNodeIdToValueLabel() const override { return false; }
};

// A system event: its number is the code field, which also keys its
// component in the catch-all groups; lines file it by its value code.
class KEventSys : public KEvent {
public:
    static constexpr quint16 kSystemReset = 6;
    static constexpr quint16 kStartPacket = 7;
    static constexpr quint16 kLastFixedNumber = 18;

    KEventSys() : KEvent(kKindSys) {}
    quint16 GetCode() const override { return m_nValueCode; }
    std::unique_ptr<KEvent> Clone() const override { return std::make_unique<KEventSys>(*this); }
    void printEvent(quint16 number, KEventTextContext &context, QString &text) const override;
    void printEvent(KEventTextContext &context, QString &text) const override;

protected:
    QString lookupErrorText() const override;
    QString invalidCodeText() const override;
    bool appendsNodeIdToValueLabel() const override { return true; }
};

// Text of a system event number: the fixed texts, then the system table's
// "SYS_EVENT_STR_%02X" of the type, else "Unknown".
QString GetSystemEventText(const KSysTypeVer &system, quint16 number);
