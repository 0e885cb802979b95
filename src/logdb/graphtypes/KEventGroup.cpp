/*
 * Files events into the bars and markers of the event graph. KEventGroup::AddEvent hands an event
 * to its lines, a line finds the component registered for the code, and the component keeps its
 * pointers in time order. The events are only pointed to and must stay alive while held; deletion
 * here covers lines and components. m_nShownCount, kept in the event, follows the showing and
 * hiding of groups.
 */
#include "logdb/graphtypes/KEventGroup.h"

#include "logdb/graphtypes/KEvent.h"

#include <algorithm>

namespace {

// Key of the catch-all component that takes every standard event: one past
// the last fixed system event number.
constexpr quint16 kStdEventKey = KEventSys::kLastFixedNumber + 1;

} // namespace

KEventLineComponent::KEventLineComponent(quint32 colour, quint32 markerColour, quint32 marker)
    : m_nMarker(marker), m_crColour(colour), m_crMarker(markerColour)
{}

KEventLineComponent::KEventLineComponent(quint16 key)
{
    if (key == KEventSys::kStartPacket) {
        m_nMarker = 1;
        m_crMarker = 0x00FFFF;
    }
}

// Equal time stamps go behind those already held, so events of the same second keep their order of
// arrival. GetSpanPoints takes the first and last entries as the time limits and needs this order.
void KEventLineComponent::InsertEvent(KEvent *event)
{
    const auto it = std::upper_bound(m_events.begin(), m_events.end(), event,
                                     [](const KEvent *e, const KEvent *held) { return held->IsLaterThan(*e); });
    m_events.insert(it, event);
    m_bChanged = 1;
}

void KEventLineComponent::HideEvents()
{
    for (KEvent *e : m_events)
        --e->m_nShownCount;
}

void KEventLineComponent::ShowEvents()
{
    for (KEvent *e : m_events)
        ++e->m_nShownCount;
}

qint32 KEventLineComponent::GetLane() const
{
    return m_pLine ? m_pLine->m_nLane : -1;
}

// A flagged point interrupts the bar. With both in view, a start at 10 and an end at 12 give
// (left, true), (10, false), (12, false), (12, true): a bar from 10 to 12. If the first event is
// an end, the leading point is unflagged and the bar runs in from the left; a last start runs on
// past the right.
std::vector<KEventLineComponent::Point> KEventLineComponent::GetSpanPoints(double xLow, double xHigh) const
{
    if (xHigh < xLow)
        std::swap(xLow, xHigh);
    // A little past the edges, so that an open bar's end is never drawn as a marker in view.
    const double margin = std::max(xHigh - xLow, 1.0 / 1440) * 0.05;
    // Ranges under a minute count as a minute, so the margin is at least 3 seconds even when both
    // limits are equal.
    const double left = xLow - margin;
    const double right = xHigh + margin;
    std::vector<Point> points;
    points.reserve(m_events.size() * 2 + 2);
    if (m_events.empty())
        return points;
    points.push_back({std::min(left, m_events.front()->GetTimeValue()), m_events.front()->IsStart()});
    for (const KEvent *e : m_events) {
        const double x = e->GetTimeValue();
        points.push_back({x, false});
        if (!e->IsStart())
            points.push_back({x, true});
    }
    if (m_events.back()->IsStart())
        points.push_back({std::max(right, m_events.back()->GetTimeValue()), false});
    return points;
}

std::vector<KEventLineComponent::Point> KEventLineComponent::GetMarkerPoints() const
{
    std::vector<Point> points;
    points.reserve(m_events.size() * 2);
    for (const KEvent *e : m_events) {
        const double x = e->GetTimeValue();
        points.push_back({x, false});
        points.push_back({x, true});
    }
    return points;
}

void KEventLine::SetComponent(quint16 code, KEventLineComponent *component)
{
    component->m_pLine = this;
    m_components.insert(code, component);
}

void KEventLine::AddEvent(KEvent *event)
{
    AddEventForCode(event->GetCode(), event);
}

void KEventLine::AddEventForCode(quint16 code, KEvent *event)
{
    if (KEventLineComponent *c = m_components.value(code, nullptr))
        c->InsertEvent(event);
}

quint16 KEventLine::GetFirstComponent(KEventLineComponent *&component)
{
    // The position lives in the line, so only one walk can run at a time; a null component marks
    // its end.
    m_posNext = m_components.constBegin();
    return GetNextComponent(component);
}

quint16 KEventLine::GetNextComponent(KEventLineComponent *&component)
{
    if (m_posNext == m_components.constEnd()) {
        component = nullptr;
        return 0xFFFF;
    }
    component = m_posNext.value();
    const quint16 code = m_posNext.key();
    ++m_posNext;
    return code;
}

void KEventLine::HideEvents()
{
    for (KEventLineComponent *c : std::as_const(m_components))
        c->HideEvents();
}

void KEventLine::ShowEvents()
{
    for (KEventLineComponent *c : std::as_const(m_components))
        c->ShowEvents();
}

void KEventLine::DeleteComponents()
{
    qDeleteAll(m_components);
    m_components.clear();
    // Clearing the container invalidates the old position, so it is reset to the new end.
    m_posNext = m_components.constEnd();
}

KEventGroup::KEventGroup(const QString &label, qint32 uid, qint32 catchAll)
    : m_strLabel(label), m_nUID(uid), m_bCatchAll(catchAll)
{}

void KEventGroup::AddLine(KEventLine *line)
{
    // The group learns the codes at this moment; a component set later needs its own AddCode, as
    // AddEvent does for the catch-all.
    for (auto it = line->m_components.constBegin(); it != line->m_components.constEnd(); ++it)
        AddCode(it.key());
    line->m_pGroup = this;
    m_lines.append(line);
}

int KEventGroup::AddEvent(KEvent *event)
{
    if (!IsCatchAll()) {
        if (!ContainsCode(event->GetCode()))
            return 0;
        for (KEventLine *line : std::as_const(m_lines))
            line->AddEvent(event);
    } else {
        if (m_lines.isEmpty())
            return 0;
        // System events by their number (the code field, not the value code
        // that GetCode gives), all standard events under one key.
        const quint16 key = event->m_nKind == KEvent::kKindSys ? event->m_nCode : kStdEventKey;
        if (!ContainsCode(key)) {
            m_lines.first()->SetComponent(key, new KEventLineComponent(key));
            AddCode(key);
        }
        m_lines.first()->AddEventForCode(key, event);
    }
    // An event joining a group already on display is counted here, since SetDisplayIndex counts
    // only when visibility changes.
    if (m_nDisplayIndex != -1)
        ++event->m_nShownCount;
    return 1;
}

void KEventGroup::SetDisplayIndex(qint32 index)
{
    const bool wasShown = m_nDisplayIndex != -1;
    const bool shown = index != -1;
    m_nDisplayIndex = index;
    // Counts change only on a step to or from -1; moving from index 0 to 2 leaves them alone.
    if (wasShown == shown)
        return;
    for (KEventLine *line : std::as_const(m_lines)) {
        if (shown)
            line->ShowEvents();
        else
            line->HideEvents();
    }
}

void KEventGroup::DeleteLines()
{
    for (KEventLine *line : std::as_const(m_lines)) {
        line->DeleteComponents();
        delete line;
    }
    m_lines.clear();
}
