#include "logdb/graphtypes/KEventGroup.h"

#include "logdb/graphtypes/KEvent.h"

namespace {

// Key of the catch-all component that takes every standard event: one past
// the last fixed system event number.
constexpr quint16 kStdEventKey = 19;
constexpr quint16 kStartPacket = 7;

bool laterThan(const KEvent &a, const KEvent &b)
{
    if (a.m_nDay != b.m_nDay)
        return a.m_nDay > b.m_nDay;
    if (a.m_nHour != b.m_nHour)
        return a.m_nHour > b.m_nHour;
    if (a.m_nMinute != b.m_nMinute)
        return a.m_nMinute > b.m_nMinute;
    return a.m_nSecond > b.m_nSecond;
}

} // namespace

KEventLineComponent::KEventLineComponent(quint32 colour, quint32 markerColour, quint32 marker)
    : m_nMarker(marker), m_crColour(colour), m_crMarker(markerColour)
{}

KEventLineComponent::KEventLineComponent(quint16 key)
{
    if (key == kStartPacket) {
        m_nMarker = 1;
        m_crMarker = 0x00FFFF;
    }
}

void KEventLineComponent::InsertEvent(KEvent *event)
{
    auto it = m_events.begin();
    while (it != m_events.end() && !laterThan(**it, *event))
        ++it;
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
    m_posNext = m_components.constEnd();
}

KEventGroup::KEventGroup(const QString &label, qint32 uid, qint32 catchAll)
    : m_strLabel(label), m_nUID(uid), m_bCatchAll(catchAll)
{}

void KEventGroup::AddLine(KEventLine *line)
{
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
        const quint16 key = event->m_nKind == KEvent::kKindSys ? event->GetCode() : kStdEventKey;
        if (!ContainsCode(key)) {
            m_lines.first()->SetComponent(key, new KEventLineComponent(key));
            AddCode(key);
        }
        m_lines.first()->AddEventForCode(key, event);
    }
    if (m_nDisplayIndex != -1)
        ++event->m_nShownCount;
    return 1;
}

void KEventGroup::SetDisplayIndex(qint32 index)
{
    const bool wasShown = m_nDisplayIndex != -1;
    const bool shown = index != -1;
    m_nDisplayIndex = index;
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
