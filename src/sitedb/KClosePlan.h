#pragma once
// A close of part of the site tree (the whole database, or the node a delete
// takes away) in two steps that never mix. Ask() puts every question the
// close will ask before anything changes: each busy session's ("Abort
// session?", "Abort download?"), each settings window's with unsaved changes,
// and last the save of the database with its question after a failed save.
// A session whose run started or ended under a later question is asked again
// at the end. Only once every answer is a Yes does Act() end the sessions and
// close the nodes' windows, asking nothing more. A No or a Cancel anywhere leaves every
// session and window as it was: nothing is stopped, closed or marked, and the
// answers already given are forgotten.
//
// A Yes to a settings window's "Save changes?" applies its changes at once:
// the user asked for them whatever becomes of the close.

#include <QPointer>
#include <functional>
#include <vector>

class KPropFrame;
class KSysModel;

class KClosePlan {
public:
    // The settings window open on a node, or none.
    using SettingsWindowOf = std::function<KPropFrame *(const KSysModel &node)>;
    // `save` saves the database, asking the user when the save fails; false
    // when the user keeps the database open. A delete has none.
    KClosePlan(KSysModel &top, SettingsWindowOf settingsWindowOf, std::function<bool()> save = {});
    KClosePlan(const KClosePlan &) = delete;
    KClosePlan &operator=(const KClosePlan &) = delete;

    // Every question, sessions first; false when one was turned down.
    bool Ask();
    // Ends the sessions that agreed and closes every node of the part,
    // children first; false when one still refused.
    bool Act();

    // While a close asks, automatic downloads wait for its answer: one
    // started under the question would be ended by a Yes nobody gave it, and
    // one refused would lose its day.
    static bool IsAsking();

private:
    // Asks anew each session whose kept answer no longer holds; false at a No.
    bool askAgainWhereChanged(const std::vector<KSysModel *> &list);
    // Every answer given so far is taken back.
    void forget();
    std::vector<KSysModel *> nodes() const;

    KSysModel &m_top;
    SettingsWindowOf m_settingsWindowOf;
    std::function<bool()> m_save;
    std::vector<QPointer<KPropFrame>> m_windows;
};
