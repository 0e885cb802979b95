#pragma once
// A test site whose sessions get the real console window, which it keeps at hand.

#include "FakeSite.h"
#include "console/KOCFrame.h"

#include <memory>

namespace consoletest {

class ConsoleSite : public sessiontest::FakeSite {
public:
    using FakeSite::FakeSite;
    std::unique_ptr<KConsoleWindow> CreateConsoleFrame(KProxy &session) override
    {
        auto link = KOCConsole::CreateConsoleFrame(session);
        m_link = dynamic_cast<KOCConsoleLink *>(link.get());
        return link;
    }
    KOCConsoleLink *m_link = nullptr;
};

} // namespace consoletest
