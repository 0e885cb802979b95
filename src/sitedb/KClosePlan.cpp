#include "sitedb/KClosePlan.h"

#include "comm/session/KProxy.h"

#include "platform/ScopedCount.h"
#include "sitedb/KPropFrame.h"
#include "sitedb/KSysModel.h"
#include "sitedb/KSysSiteModel.h"

#include <utility>

namespace {

int s_asking = 0;

} // namespace

KClosePlan::KClosePlan(KSysModel &top, SettingsWindowOf settingsWindowOf, std::function<bool()> save)
    : m_top(top), m_settingsWindowOf(std::move(settingsWindowOf)), m_save(std::move(save))
{}

bool KClosePlan::IsAsking()
{
    return s_asking > 0;
}

std::vector<KSysModel *> KClosePlan::nodes() const
{
    // Children before their parent, in tree order: the order they close in.
    std::vector<KSysModel *> list;
    std::function<void(KSysModel &)> add = [&](KSysModel &node) {
        for (const auto &child : node.Children())
            add(*child);
        list.push_back(&node);
    };
    add(m_top);
    return list;
}

bool KClosePlan::Ask()
{
    const zen::ScopedCount asking(s_asking);
    // The list is taken before the first box: nothing leaves the tree while
    // a box is up, and nothing is added to it.
    const std::vector<KSysModel *> list = nodes();
    // Every session the close will ask waits for its answer from the first
    // question on: nothing starts on one while another is asked.
    for (KSysModel *node : list)
        if (auto *site = dynamic_cast<KSysSiteModel *>(node); site && site->GetSession())
            site->GetSession()->closeWillAsk();
    for (KSysModel *node : list) {
        auto *site = dynamic_cast<KSysSiteModel *>(node);
        if (site && !site->AskToCloseSession()) {
            forget();
            return false;
        }
    }
    for (KSysModel *node : list) {
        KPropFrame *window = m_settingsWindowOf ? m_settingsWindowOf(*node) : nullptr;
        if (!window)
            continue;
        m_windows.emplace_back(window);
        if (!window->AskToClose()) {
            forget();
            return false;
        }
    }
    if (m_save && !m_save()) {
        forget();
        return false;
    }
    // A session whose run started or ended under a later question (a download
    // clicked while it was up) is asked about again, still before anything
    // ends.
    if (!askAgainWhereChanged(list)) {
        forget();
        return false;
    }
    return true;
}

bool KClosePlan::Act()
{
    const std::vector<KSysModel *> list = nodes();
    // Each session agreed already: none asks again, and none keeps its answer.
    bool agreed = true;
    for (KSysModel *node : list)
        if (auto *site = dynamic_cast<KSysSiteModel *>(node))
            agreed = site->CloseSession() && agreed;
    for (KSysModel *node : list)
        if (auto *site = dynamic_cast<KSysSiteModel *>(node))
            site->ForgetCloseAnswer();
    // Children first; the first refusal stops the rest.
    for (auto node = list.begin(); agreed && node != list.end(); ++node)
        agreed = (*node)->Close();
    if (!agreed)
        forget();
    m_windows.clear();
    return agreed;
}

bool KClosePlan::askAgainWhereChanged(const std::vector<KSysModel *> &list)
{
    for (bool asked = true; asked;) {
        // A question can let another session change: ask until none did.
        asked = false;
        for (KSysModel *node : list) {
            auto *site = dynamic_cast<KSysSiteModel *>(node);
            if (!site || site->CloseAnswerHolds())
                continue;
            if (!site->AskToCloseSession())
                return false;
            asked = true;
        }
    }
    return true;
}

void KClosePlan::forget()
{
    for (KSysModel *node : nodes())
        if (auto *site = dynamic_cast<KSysSiteModel *>(node))
            site->ForgetCloseAnswer();
    for (const QPointer<KPropFrame> &window : std::exchange(m_windows, {}))
        if (window)
            window->ForgetCloseAnswer();
}
