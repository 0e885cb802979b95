/*
 * Keeps a graph's event groups in order and hands loaded events to them. FileEvent offers an event
 * to the numbered groups first and falls back on the group numbered 0, which MakeCatchAllGroup
 * makes. Sort merges stored positions with list order and leaves the shown groups in front,
 * numbered without gaps; Clear frees what the list holds. The functions keep no state between
 * calls: the list and its groups carry everything.
 */
#include "logdb/graphtypes/KEventGroupList.h"

#include "common/KActivityLog.h"
#include "common/KException.h"
#include "logdb/KRSConfigEvents.h"
#include "logdb/graphtypes/KEvent.h"
#include "logdb/graphtypes/KEventGroup.h"

#include <algorithm>

namespace {

QString errorText(const std::exception &e)
{
    if (const auto *k = dynamic_cast<const KException *>(&e))
        return k->GetMessage();
    return QString::fromLocal8Bit(e.what());
}

} // namespace

namespace KEventGroupList {

KEventGroup *MakeCatchAllGroup()
{
    auto *group = new KEventGroup(QStringLiteral("Miscellaneous"), 0, 0);
    group->AddLine(new KEventLine(QStringLiteral("Misc")));
    return group;
}

int FileEvent(const QList<KEventGroup *> &groups, KEvent *event)
{
    KEventGroup *catchAll = nullptr;
    // Searched from the back, so the last group numbered 0 wins; a group that has the catch-all
    // flag but another number is not picked.
    for (auto it = groups.crbegin(); it != groups.crend(); ++it)
        if ((*it)->m_nUID == 0) {
            catchAll = *it;
            break;
        }
    int taken = 0;
    if (event->m_nKind == KEvent::kKindStd) {
        const quint16 code = event->GetCode();
        for (KEventGroup *g : groups)
            if (g->m_nUID != 0 && g->ContainsCode(code))
                taken += g->AddEvent(event);
    }
    if (taken == 0 && catchAll)
        taken += catchAll->AddEvent(event);
    return taken;
}

bool InsertEvent(std::vector<KEvent *> &events, KEvent *event)
{
    // Finds the first held event later than the new one: with stamps 10, 20, 20, 30 a new 20 goes
    // in before the 30.
    const auto it = std::upper_bound(events.begin(), events.end(), event,
                                     [](const KEvent *e, const KEvent *held) { return held->IsLaterThan(*e); });
    // Taken before the insert, which invalidates the iterators.
    const bool atEnd = it == events.end();
    events.insert(it, event);
    return atEnd;
}

void Sort(QList<KEventGroup *> &groups, KRSConfigEvents *config, const QString &caller)
{
    if (config) {
        try {
            for (KEventGroup *g : std::as_const(groups))
                config->RestoreGroupAttributes(*g);
        } catch (const std::exception &e) {
            const QString text = QStringLiteral("KGraphManager::%1 - %2").arg(caller, errorText(e));
            KActivityLog::Write(text);
            throw KException(text);
        }
    }

    // Shown groups by position (a stable sort keeps list order among equal
    // positions), then the hidden ones in list order.
    QList<KEventGroup *> shown, hidden;
    for (KEventGroup *g : std::as_const(groups))
        (g->m_nDisplayIndex != -1 ? shown : hidden).append(g);
    std::stable_sort(shown.begin(), shown.end(), [](const KEventGroup *a, const KEventGroup *b) {
        return a->m_nDisplayIndex < b->m_nDisplayIndex;
    });
    groups = shown + hidden;

    // Positions 4, 2, -1, 2 end with the two 2s as 0 and 1, the 4 as 2 and the hidden group last.
    for (qsizetype i = 0; i < shown.size(); ++i) {
        KEventGroup *g = groups[i];
        if (g->m_nDisplayIndex == qint32(i))
            continue;
        g->SetDisplayIndex(qint32(i));
        if (!config)
            continue;
        try {
            config->SaveGroupAttributes(*g);
        } catch (const std::exception &e) {
            KActivityLog::Write(QStringLiteral("KGraphManager::%1 - %2").arg(caller, errorText(e)));
        }
    }
}

int CountShown(const QList<KEventGroup *> &groups)
{
    return int(
        std::count_if(groups.cbegin(), groups.cend(), [](const KEventGroup *g) { return g->m_nDisplayIndex != -1; }));
}

void Clear(QList<KEventGroup *> &groups)
{
    for (KEventGroup *g : std::as_const(groups)) {
        // The group's destructor does not free its lines, so they go first.
        g->DeleteLines();
        delete g;
    }
    groups.clear();
}

} // namespace KEventGroupList
