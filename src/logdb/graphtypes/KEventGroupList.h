#pragma once
// The ordered list of a graph's event groups: the catch-all group, filing of
// loaded events, the graph's own time-ordered event list, and the order of
// the groups restored from and stored in the EventConfig table.

#include <QList>
#include <QString>
#include <vector>

class KEvent;
class KEventGroup;
class KRSConfigEvents;

namespace KEventGroupList {

// "Miscellaneous" with its one line "Misc": number 0, takes what no other group takes.
KEventGroup *MakeCatchAllGroup();

// Gives a loaded event to the groups: a standard event to every numbered
// group that holds its code, and to the catch-all group when none took it; a
// system event to the catch-all group only (the last group numbered 0).
// Returns the number of groups that took it.
int FileEvent(const QList<KEventGroup *> &groups, KEvent *event);

// Inserts an event into a time-ordered list after every event with the same
// time stamp, by binary search. True when it went to the end of the list
// (false: it arrived out of order).
bool InsertEvent(std::vector<KEvent *> &events, KEvent *event);

// Restores the stored positions (a group without a row gets one), puts the
// shown groups first in position order (ties in list order), then the hidden
// ones in list order, and renumbers the shown ones 0, 1, 2 ... storing every
// changed position. A failed restore raises KException; a failed store of one
// group is written to the activity log under `caller` and the walk goes on.
// `config` may be null (nothing is read or stored).
void Sort(QList<KEventGroup *> &groups, KRSConfigEvents *config,
          const QString &caller = QStringLiteral("SortEventGroupList"));

int CountShown(const QList<KEventGroup *> &groups);

// Deletes the groups with their lines and components, and empties the list.
void Clear(QList<KEventGroup *> &groups);

} // namespace KEventGroupList
