#pragma once
// Event groups, lanes and lane components of the event view. A group's
// display index (-1 hidden) is what the EventConfig table keeps per group.
// Owners delete what they own explicitly (DeleteLines, DeleteComponents).

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <vector>

class KEvent;
class KEventLine;

class KEventLineComponent {
public:
    KEventLineComponent(quint32 colour, quint32 markerColour, quint32 marker);
    // Catch-all groups: one component per system event number (19: all standard events).
    explicit KEventLineComponent(quint16 key);
    virtual ~KEventLineComponent() = default;

    // Keeps the events in time order; equal stamps in insertion order. Found
    // by binary search: a month of a busy site holds tens of thousands.
    void InsertEvent(KEvent *event);
    void HideEvents();
    void ShowEvents();
    qint32 GetLane() const;

    // One drawn point of a component: an empty point breaks the line.
    struct Point {
        double x = 0;
        bool empty = false;
        bool operator==(const Point &) const = default;
    };
    // The points of a bar lane (regular groups): a bar from each start to the
    // following end. A bar open at either end runs to the edge of the range
    // [xLow, xHigh] (widened by a small margin) instead of to a far-off
    // sentinel, which painters cannot stroke at fine zoom.
    std::vector<Point> GetSpanPoints(double xLow, double xHigh) const;
    // The points of a marker lane (catch-all groups): one marker per event.
    std::vector<Point> GetMarkerPoints() const;

    KEventLine *m_pLine = nullptr;
    qint32 m_bChanged = 0;
    std::vector<KEvent *> m_events; // not owned
    qint32 m_nChannel = -1;
    quint32 m_nMarker = 7;
    quint32 m_crColour = 0;
    quint32 m_crMarker = 0;
};

class KEventGroup;

class KEventLine {
public:
    explicit KEventLine(const QString &label) : m_strLabel(label) {}
    virtual ~KEventLine() = default;

    void SetComponent(quint16 code, KEventLineComponent *component);
    void AddEvent(KEvent *event);
    void AddEventForCode(quint16 code, KEvent *event);
    // Iteration over the components in code order; 0xFFFF and null at the end.
    quint16 GetFirstComponent(KEventLineComponent *&component);
    quint16 GetNextComponent(KEventLineComponent *&component);
    void HideEvents();
    void ShowEvents();
    void DeleteComponents();
    QString GetLabel() const { return m_strLabel; }

    KEventGroup *m_pGroup = nullptr;
    QMap<quint16, KEventLineComponent *> m_components; // owned, in code order
    QString m_strLabel;
    qint32 m_nLane = -1;
    QMap<quint16, KEventLineComponent *>::const_iterator m_posNext;
};

class KEventGroup {
public:
    KEventGroup(const QString &label, qint32 uid, qint32 catchAll);
    virtual ~KEventGroup() = default;

    void AddLine(KEventLine *line);
    void AddCode(quint16 code) { m_codes.insert(code, code); }
    bool ContainsCode(quint16 code) const { return m_codes.contains(code); }
    // 1 when the group took the event.
    int AddEvent(KEvent *event);
    // -1 hides the group; a switch between hidden and shown is passed on to the events.
    void SetDisplayIndex(qint32 index);
    void DeleteLines();
    QString GetLabel() const { return m_strLabel; }
    bool IsCatchAll() const { return m_nUID == 0 || m_bCatchAll != 0; }

    QHash<quint16, quint16> m_codes;
    QList<KEventLine *> m_lines; // owned
    QString m_strLabel;
    qint32 m_nDisplayIndex = -1;
    qint32 m_nLabelIndex = -1;
    qint32 m_nUID = 0;
    qint32 m_bCatchAll = 0;
};
