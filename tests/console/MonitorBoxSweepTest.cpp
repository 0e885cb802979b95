// Every box, prompt and dialog of monitoring, with the world going on under
// it: the line lost, a reply time-out, the console's Stop or close, the
// site's close answered Yes and No, an automatic download falling due, a
// download running to its end. A reply time-out under a box or a prompt
// waits for its answer and asks after it (answered Yes there: the monitoring
// the answer acted on goes on); on a dialog its question sits on it; the
// line's notice waits for a box of the console's own, which the link does
// not close. After each, answered with the buttons that
// matter: nothing is sent to a monitoring that was not the one asked about,
// nothing more is asked about a run that has ended (any box nobody queued
// fails the row), the monitoring is as the user left it, an automatic
// download is never lost, and a download that ran has one true summary.
//
// Boxes without a row, and why:
//   "Error: already polling", "Cannot restart polling.", "Illegal state
//   (error 10)", "Unknown Poll TX/RX state", "should not be in this state
//   (P_Setup / P_StopPolling)", "initializeAccess not complete" (the access
//   types the session knows are initialised), "Proxy::getAccessLevel not
//   implemented": the session's own states never lead there.
//   "Error storing value": the tables take every value the controller can
//   send for a code it was asked for.
//   "Retry clear access level attempt?", "The controller is returning an
//   error…": shown from the same guarded reply entry as "No response from
//   controller; Continue monitoring?", which stands for them.
//   "Already Logging": the log starts once per monitoring. "MonitorLog -
//   could not open file": its file is always new, in a folder the tests
//   cannot take the rights of.
//   The entry functions' own error boxes (a missing selection list, a
//   display type without entry, a too long e-mail part) and the menu tree's
//   ("SysDB search failed", "No preFunc", "preExprEvaluate"): they come from
//   the codes database and the menu tree file, and nothing after them sends.
//   Every value-entry and selection dialog runs through the same runDialog
//   as the entry dialog here; the other plain confirmations before a send
//   ("WARNING: …  Continue?", "Short … probe") go as Factory Defaults' does,
//   and "Quit Logging?" as "Start Logging?".
// Rows left out:
//   a reply time-out under a box of the poll's own reply (nothing is in
//   flight while it is up), and under the boxes of a monitoring being set up
//   or refused (no poll runs yet); a No to the console's Stop or close or to
//   the site's close under those (nothing is asked then: they end it); the
//   line lost under "Access failed" (its link is closing already).

#include "MonitorFixture.h"

#include "ConsoleDriver.h"
#include "ConsoleSite.h"
#include "TestEnv.h"
#include "comm/KComManager.h"
#include "comm/session/KMenuTreeLoader.h"
#include "comm/session/KMenuTreeReport.h"
#include "comm/session/KProxy.h"
#include "comm/session/KProxyAgentPoll.h"
#include "console/KMTTreeView.h"
#include "console/KMibMenuTree.h"
#include "console/KOCFrame.h"
#include "console/KOCPages.h"
#include "console/KRTValueModel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace sessiontest;
using consoletest::ConsoleSite;

// Named, so that its names do not meet those of the other files of its unity batch.
namespace monitorboxes {
namespace {

constexpr const char *kAbortSession = "You are currently monitoring. Abort session?";
constexpr const char *kNoResponse = "No response from controller; Continue monitoring?";
constexpr const char *kLineClosed = "closed by the remote side";
constexpr const char *kEnded = "Monitoring of North Pool has ended. Nothing was sent.";

enum class Box {
    NoResponse,     // the poll's reply time-out
    RetryAccess,    // the controller refused the access level
    StartPrompt,    // the access code asked at the start
    AccessFailed,   // no access code given
    NoMenuTree,     // monitoring without a menu tree
    EditPrompt,     // the access code asked by an edit
    SetInProgress,  // a second set while one is under way
    EntryDialog,    // the value entry dialog
    FactoryDefault, // "Are you sure … factory defaults?"
    Upload,         // "… reconfigure your sytem.  Continue?"
    Logging,        // "Start Logging?"
};

// The console's own questions, which the session's link does not close.
bool consoleBox(Box box)
{
    return box == Box::FactoryDefault || box == Box::Upload;
}

// A failure met under the box waits for its answer: under any box or prompt,
// not under a dialog (the boxes of its own buttons sit on it).
bool failureWaits(Box box)
{
    return box != Box::EntryDialog;
}

enum class Event { LineLost, TimeOut, StopYes, StopNo, ConsoleYes, ConsoleNo, CloseYes, CloseNo, AutoDue, Download };

const char *nameOf(Event e)
{
    switch (e) {
    case Event::LineLost:
        return "the line lost";
    case Event::TimeOut:
        return "a reply time-out";
    case Event::StopYes:
        return "Quit Operation, Yes";
    case Event::StopNo:
        return "Quit Operation, No";
    case Event::ConsoleYes:
        return "the console closed, Yes";
    case Event::ConsoleNo:
        return "the console closed, No";
    case Event::CloseYes:
        return "the site's close, Yes";
    case Event::CloseNo:
        return "the site's close, No";
    case Event::AutoDue:
        return "an automatic download falling due";
    case Event::Download:
        return "a download run to its end";
    }
    return "";
}

struct NoTree : KMenuTreeLoader {
    std::unique_ptr<KMenuTree> LoadMenuTree(KProxy &) override { return nullptr; }
};

class MonitorBoxSweep : public MonitorTest, public ::testing::WithParamInterface<Box> {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        KMibMenuTree::InstallMenuTreeServices();
        auto site = std::make_unique<ConsoleSite>(m_site->m_folder);
        m_consoleSite = site.get();
        m_site = std::move(site);
        // Twelve requests go unanswered before the poll asks: each waited
        // out quickly.
        shortenTableTimeouts(120);
    }
    void TearDown() override
    {
        m_edited.clear();
        MonitorTest::TearDown();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        KMenuTreeLoader::install(nullptr);
        KMenuTreeReport::install(nullptr);
    }

    zsim::SimConfig config()
    {
        zsim::SimConfig c = ncvxw();
        c.controller.reInitMs = 100;
        return c;
    }
    KOCFrame *frame() const { return m_consoleSite->m_link ? m_consoleSite->m_link->Frame() : nullptr; }
    KMTGridView *grid() const
    {
        return frame() && frame()->MenuTreePage() ? frame()->MenuTreePage()->GridView() : nullptr;
    }
    bool openMenu(const QString &label)
    {
        KOCPageMenuTree *page = frame() ? frame()->MenuTreePage() : nullptr;
        if (!waitFor([&] {
                page = frame() ? frame()->MenuTreePage() : nullptr;
                return page && consoletest::menuItem(page->TreeView(), label);
            }))
            return false;
        return consoletest::clickItem(page->TreeView(), consoletest::menuItem(page->TreeView(), label));
    }
    // Set requests of the current simulator that carry `code`.
    int setsOf(quint16 code) const
    {
        int n = 0;
        for (const zsim::Exchange &ex : m_sim->transcript())
            if (ex.request && ex.request->letter == 'S')
                for (const zsim::SetEntry &e : ex.request->sets)
                    n += e.code == code;
        return n;
    }
    // Whether a set of `code` reached the controller: waited for when it is
    // expected, looked for a while when not.
    bool sent(quint16 code, bool expected)
    {
        QElapsedTimer clock;
        clock.start();
        waitFor([&] { return setsOf(code) > 0 || (!expected && clock.elapsed() > 300); }, 5000);
        return setsOf(code) > 0;
    }
    int monitorFiles() const
    {
        return int(QDir(m_site->m_folder + QStringLiteral("/monitor"))
                       .entryList({QStringLiteral("monitor*.txt")}, QDir::Files)
                       .size());
    }
    // A value of the console's own session adapter, edited as a click on
    // its row edits it.
    KRTValueModel *editedModel(const QString &codeName, const QString &function, const QString &setSecurity)
    {
        return editedModel(codeName.isEmpty() ? quint16(0xFFFF) : code(codeName), function, setSecurity);
    }
    KRTValueModel *editedModel(quint16 valueCode, const QString &function, const QString &setSecurity)
    {
        if (!openMenu(QStringLiteral("Water chemistry")) || !waitFor([&] { return grid() && grid()->UsedRows(); }))
            return nullptr;
        KMTSession *session = grid()->RowModel(0)->GetSession();
        m_edited.push_back(std::make_unique<KRTValueModel>(valueCode, QStringLiteral("true"), function, session,
                                                           QString(), setSecurity));
        m_edited.back()->SetInitialised(true);
        return m_edited.back().get();
    }

    // A session of its own, on a simulator of its own.
    void freshSession()
    {
        m_edited.clear();
        m_proxy.reset();
        m_models.clear();
        m_consoleSite->m_link = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        startSimulator(config());
        m_proxy = std::make_unique<KProxy>(m_site.get());
        m_rowsBefore = summaries().size();
    }

    // Makes the event happen, under whatever box is up; true when it ended
    // the monitoring.
    void happen(Event e)
    {
        auto &boxes = zen::test::boxes();
        const bool asks = m_proxy->getMonitorState() == KProxy::Monitoring;
        const auto ended = [&] {
            EXPECT_TRUE(waitFor([&] { return m_proxy->getMonitorState() == KProxy::NotMonitoring; }, 5000))
                << "the monitoring agreed to end did not end";
        };
        m_autoBefore = m_site->autoTold();
        m_resultsBefore = int(m_site->m_autoResults.size());
        m_endsBefore = ends();
        switch (e) {
        case Event::LineLost:
            // The line's notice waits its turn behind a box of the console;
            // a box of the session closes with its link, and the notice shows.
            tell(consoleBox(GetParam()), IDOK, QString::fromLatin1(kLineClosed));
            m_sim->stop();
            EXPECT_TRUE(waitFor([&] { return m_proxy->getConnectionState() == KProxy::NotConnected; }));
            break;
        case Event::TimeOut:
            m_sim->addFault(unanswered('R'));
            if (failureWaits(GetParam())) {
                // The failure waits for the box's answer and is asked after
                // it; a Yes goes on with the monitoring the answer acted on.
                tell(true, IDYES, QString::fromLatin1(kNoResponse));
                EXPECT_TRUE(waitFor([&] { return m_proxy->waitsItsTurn(); }));
            } else {
                boxes.expect(IDNO, QString::fromLatin1(kNoResponse));
                EXPECT_TRUE(waitFor([&] { return m_proxy->getMonitorState() == KProxy::NotMonitoring; }));
            }
            m_sim->clearFaults();
            break;
        case Event::StopYes:
        case Event::StopNo: {
            if (asks)
                boxes.expect(e == Event::StopYes ? IDYES : IDNO, QString::fromLatin1(kAbortSession));
            auto *quit = frame() ? frame()->findChild<QPushButton *>(QStringLiteral("1026")) : nullptr;
            ASSERT_NE(quit, nullptr);
            ASSERT_TRUE(quit->isEnabled());
            quit->click();
            if (e == Event::StopYes)
                ended();
            break;
        }
        case Event::ConsoleYes:
        case Event::ConsoleNo:
            if (asks)
                boxes.expect(e == Event::ConsoleYes ? IDYES : IDNO, QString::fromLatin1(kAbortSession));
            ASSERT_NE(frame(), nullptr);
            frame()->close();
            if (e == Event::ConsoleYes)
                ended();
            break;
        case Event::CloseYes:
        case Event::CloseNo:
            if (asks)
                boxes.expect(e == Event::CloseYes ? IDYES : IDNO, QString::fromLatin1(kAbortSession));
            m_proxy->closeSession();
            if (e == Event::CloseYes)
                ended();
            break;
        case Event::AutoDue:
            m_proxy->startAutoDownload();
            // Run to its end, or refused, while the box is still up.
            waitFor([&] { return m_site->autoTold() > m_autoBefore; }, 20000);
            break;
        case Event::Download:
            // Told, and not started, while monitoring is set up or its refusal's link closes.
            m_refused = m_proxy->getMonitorState() == KProxy::MonitorSetup ||
                        m_proxy->getConnectionState() == KProxy::Disconnecting;
            if (m_refused)
                boxes.expect(IDOK, QStringLiteral("is being set up for monitoring"));
            EXPECT_EQ(m_proxy->startDownload(), !m_refused);
            if (!m_refused)
                waitFor([&] { return ends() > m_endsBefore; }, 20000);
            break;
        }
    }

    // What an event tells: asked now, or, when `after`, once the row's box
    // and what its answer brings have been told (toldAfter).
    void tell(bool after, int answer, const QString &text)
    {
        if (after)
            m_toldAfter.emplace_back(answer, text);
        else
            zen::test::boxes().expect(answer, text);
    }
    void toldAfter()
    {
        for (const auto &[answer, text] : std::exchange(m_toldAfter, {}))
            zen::test::boxes().expect(answer, text);
    }

    // After the row: the monitoring as the user left it, the downloads as
    // the schedule and the user expect them.
    void settle(Event e, bool kept, int line)
    {
        auto &boxes = zen::test::boxes();
        if (kept) {
            EXPECT_TRUE(waitFor([&] {
                return m_proxy->getMonitorState() == KProxy::Monitoring &&
                       m_proxy->getDownloadState() == KProxy::NoDownload;
            })) << "monitoring did not go on";
            EXPECT_TRUE(waitReads(2)) << "polling did not resume";
            EXPECT_EQ(m_sim->connectionCount(), line) << "the line was dropped and opened again";
        } else {
            EXPECT_TRUE(waitFor([&] {
                return m_proxy->getConnectionState() == KProxy::NotConnected && m_proxy->isIdle() &&
                       m_proxy->getAttempt().GetState() == KDownloadAttempt::Idle;
            })) << "the session did not come to rest";
            EXPECT_EQ(m_proxy->getMonitorState(), KProxy::NotMonitoring);
            if (m_proxy->getEngine()) {
                EXPECT_EQ(m_proxy->getEngine()->messageState(), KComManager::StateIdle)
                    << "a request is still out on the closed link";
            }
        }
        EXPECT_EQ(boxes.pendingAnswers(), 0) << "a queued answer was never asked for";

        if (e == Event::AutoDue) {
            // Never lost: refused under the box (busy, nothing recorded), the
            // schedule tries again.
            ASSERT_EQ(m_site->autoTold(), m_autoBefore + 1) << "the automatic download was lost";
            if (int(m_site->m_autoResults.size()) == m_resultsBefore || !m_site->m_autoResults.back()) {
                const int results = int(m_site->m_autoResults.size());
                // The controller takes one client at a time: once the
                // session's link has ended, the schedule's next try comes
                // after the controller has seen it close.
                if (m_proxy->getConnectionState() == KProxy::NotConnected) {
                    EXPECT_TRUE(waitFor([&] { return m_sim->openConnections() == 0; }));
                }
                m_proxy->startAutoDownload();
                EXPECT_TRUE(waitFor([&] { return int(m_site->m_autoResults.size()) == results + 1; }));
                EXPECT_TRUE(m_site->m_autoResults.back())
                    << "the automatic download tried again failed: "
                    << (m_site->m_lastTexts.isEmpty() ? std::string() : m_site->m_lastTexts.back().toStdString());
            }
        }
        if (e == Event::Download && m_refused) {
            EXPECT_EQ(ends(), m_endsBefore) << "a download refused at set-up was recorded";
        } else if (e == Event::AutoDue || e == Event::Download) {
            EXPECT_TRUE(waitFor([&] { return ends() > m_endsBefore && !m_proxy->isDownloading(); }));
            const auto rows = summaries();
            const int ran = ends() - m_endsBefore;
            ASSERT_EQ(rows.size(), m_rowsBefore + size_t(ran)) << "not one summary row for each end";
            for (int i = 0; i < ran; ++i) {
                const DownloadRow &row = rows[rows.size() - size_t(ran - i)];
                for (const DownloadRow &detail : downloadRows(m_site->m_folder)) {
                    if (detail.date == row.date && detail.type >= 3) {
                        EXPECT_FALSE(detail.text.endsWith(QStringLiteral("Download aborted.")))
                            << detail.text.toStdString();
                    }
                }
                if (row.status != 1) {
                    EXPECT_FALSE(row.text.contains(QStringLiteral("User interrupted"))) << row.text.toStdString();
                }
            }
        }
        if (m_proxy->isMonitoring()) {
            EXPECT_TRUE(stopMonitoring());
        }
    }

    ConsoleSite *m_consoleSite = nullptr;
    std::vector<std::unique_ptr<KRTValueModel>> m_edited;
    int m_autoBefore = 0;
    int m_resultsBefore = 0;
    int m_endsBefore = 0;
    bool m_refused = false;
    size_t m_rowsBefore = 0;
    std::vector<std::pair<int, QString>> m_toldAfter;
};

// The row's box answered with `yes` (OK, Yes, an access code) or not.
struct RowCase {
    Event event;
    bool yes;
};

std::vector<RowCase> rowsOf(const std::vector<Event> &events, bool twoAnswers)
{
    std::vector<RowCase> rows;
    for (Event e : events) {
        rows.push_back({e, true});
        if (twoAnswers)
            rows.push_back({e, false});
    }
    return rows;
}

const std::vector<Event> kAll = {Event::LineLost,  Event::TimeOut,  Event::StopYes, Event::StopNo,  Event::ConsoleYes,
                                 Event::ConsoleNo, Event::CloseYes, Event::CloseNo, Event::AutoDue, Event::Download};

bool endsMonitoring(Event e, Box box)
{
    return e == Event::LineLost || (e == Event::TimeOut && !failureWaits(box)) || e == Event::StopYes ||
           e == Event::ConsoleYes || e == Event::CloseYes;
}

TEST_P(MonitorBoxSweep, EveryEventUnderTheBox)
{
    const Box box = GetParam();
    auto &boxes = zen::test::boxes();
    // The site's log database is made by a first download.
    startSimulator(config());
    ASSERT_TRUE(download());

    std::vector<Event> events = kAll;
    const auto leaveOut = [&](Event e) { events.erase(std::remove(events.begin(), events.end(), e), events.end()); };
    // Nothing is in flight under a box of the poll's reply, nor before polling runs.
    if (box == Box::NoResponse || box == Box::RetryAccess || box == Box::StartPrompt || box == Box::AccessFailed ||
        box == Box::NoMenuTree)
        leaveOut(Event::TimeOut);
    // A monitoring being set up, or refused, is ended without a question.
    if (box == Box::RetryAccess || box == Box::StartPrompt || box == Box::AccessFailed || box == Box::NoMenuTree)
        for (Event e : {Event::StopNo, Event::ConsoleNo, Event::CloseNo})
            leaveOut(e);
    // A refused monitoring's link is closing already.
    if (box == Box::AccessFailed)
        leaveOut(Event::LineLost);
    const bool twoAnswers =
        box != Box::RetryAccess && box != Box::AccessFailed && box != Box::NoMenuTree && box != Box::SetInProgress;

    for (const RowCase &row : rowsOf(events, twoAnswers)) {
        SCOPED_TRACE(
            QStringLiteral("%1, answered %2")
                .arg(QLatin1String(nameOf(row.event)), row.yes ? QStringLiteral("Yes/OK") : QStringLiteral("No/Cancel"))
                .toStdString());
        freshSession();
        boxes.clear();
        const Event e = row.event;
        int line = 0;
        // Whether the monitoring asked about is still the one running when
        // the box is answered.
        const bool kept = !endsMonitoring(e, box);
        const auto under = [&] {
            line = m_sim->connectionCount();
            happen(e);
        };
        // The edit's end: told once that monitoring ended, unless the
        // line's own box told it.
        const auto toldEnded = [&] {
            if (!kept && e != Event::LineLost)
                boxes.expect(IDOK, QString::fromLatin1(kEnded));
        };

        bool monitoringAfter = kept;
        switch (box) {
        case Box::NoResponse: {
            ASSERT_TRUE(startMonitoring(QString()));
            ASSERT_TRUE(waitReads(1));
            boxes.expectAfter(0, row.yes ? IDYES : IDNO, QString::fromLatin1(kNoResponse), [&] {
                m_sim->clearFaults();
                under();
            });
            m_sim->addFault(unanswered('R'));
            ASSERT_TRUE(waitFor([&] { return boxes.pendingAnswers() == 0; }));
            // A No ends the monitoring it was asked about, and nothing else.
            monitoringAfter = kept && row.yes;
            break;
        }
        case Box::RetryAccess: {
            zsim::FaultRule refused;
            refused.action = zsim::FaultAction::SetStatus;
            refused.letter = 'S';
            refused.code = code(QStringLiteral("T3_OP_RMTACCESS"));
            refused.times = 0;
            refused.value = 9;
            m_sim->addFault(refused);
            boxes.expectPrompt(true, QStringLiteral("1234"));
            boxes.expect(IDOK, QStringLiteral("Security access level failure"));
            boxes.expectAfter(0, IDOK, QStringLiteral("Retry connection attempt?"), [&] {
                m_sim->clearFaults();
                under();
                // Asked again once the box is answered, by a monitoring still set up.
                if (kept)
                    boxes.expectPrompt(true, QStringLiteral("1234"));
            });
            m_proxy->startMonitoring();
            ASSERT_TRUE(waitFor([&] { return boxes.prompts().size() >= 1 && boxes.boxes().size() >= 1; }));
            break;
        }
        case Box::StartPrompt:
            boxes.expectPromptAfter(0, row.yes, QStringLiteral("1234"), [&] {
                under();
                if (kept && !row.yes)
                    boxes.expect(IDOK, QStringLiteral("Access failed"));
            });
            m_proxy->startMonitoring();
            ASSERT_TRUE(waitFor([&] { return boxes.prompts().size() >= 1; }));
            monitoringAfter = kept && row.yes;
            break;
        case Box::AccessFailed:
            boxes.expectPrompt(false);
            boxes.expectAfter(0, IDOK, QStringLiteral("Access failed"), [&] { under(); });
            m_proxy->startMonitoring();
            ASSERT_TRUE(waitFor([&] { return boxes.pendingAnswers() == 0; }));
            monitoringAfter = false;
            break;
        case Box::NoMenuTree: {
            NoTree noTree;
            KMenuTreeLoader::install(&noTree);
            boxes.expectAfter(0, IDOK, QStringLiteral("No menu tree."), [&] { under(); });
            m_proxy->startMonitoring();
            boxes.expectPrompt(true, QString());
            ASSERT_TRUE(waitFor([&] { return boxes.pendingAnswers() == 0; }));
            KMibMenuTree::InstallMenuTreeServices();
            break;
        }
        case Box::EditPrompt: {
            ASSERT_TRUE(startMonitoring(QString()));
            KRTValueModel *m =
                editedModel(QStringLiteral("T2_PH_SETPOINT"), QStringLiteral("restart"), QStringLiteral("Operator"));
            ASSERT_NE(m, nullptr);
            boxes.expectPromptAfter(0, row.yes, QStringLiteral("1234"), [&] {
                under();
                if (!kept)
                    toldEnded();
                else if (!row.yes)
                    boxes.expect(IDOK, QStringLiteral("View Only Access does not have permission"));
                toldAfter();
            });
            m->EditValue();
            EXPECT_EQ(sent(code(QStringLiteral("T2_PH_SETPOINT")), kept && row.yes), kept && row.yes)
                << "the set went where it was not asked for, or not where it was";
            break;
        }
        case Box::SetInProgress: {
            ASSERT_TRUE(startMonitoring(QStringLiteral("1234")));
            KRTValueModel *first =
                editedModel(QStringLiteral("T2_PH_LOW_PT"), QStringLiteral("restart"), QStringLiteral("Operator"));
            ASSERT_NE(first, nullptr);
            m_sim->addFault(lateReplies(400, 'S'));
            first->EditValue();
            KRTValueModel *second =
                editedModel(QStringLiteral("T2_PH_SETPOINT"), QStringLiteral("restart"), QStringLiteral("Operator"));
            ASSERT_NE(second, nullptr);
            ASSERT_TRUE(m_proxy->getPollAgent()->IsSetPending());
            boxes.expectAfter(0, IDOK, QStringLiteral("Set Value already in progress."), [&] {
                m_sim->clearFaults();
                under();
                toldEnded();
                toldAfter();
            });
            second->EditValue();
            EXPECT_EQ(setsOf(code(QStringLiteral("T2_PH_SETPOINT"))), 0) << "the refused set went out";
            break;
        }
        case Box::EntryDialog: {
            ASSERT_TRUE(startMonitoring(QStringLiteral("1234")));
            ASSERT_TRUE(openMenu(QStringLiteral("Setpoints")));
            ASSERT_TRUE(waitFor([&] { return consoletest::allValuesIn(grid()); }));
            const int spRow = consoletest::rowOfCode(grid(), code(QStringLiteral("T2_PH_SETPOINT")));
            ASSERT_GE(spRow, 0);
            boxes.expectDialog([&](QDialog &d) {
                auto *edit = d.findChild<QLineEdit *>(QStringLiteral("1036"));
                ASSERT_NE(edit, nullptr);
                edit->selectAll();
                QTest::keyClick(edit, Qt::Key_Delete);
                QTest::keyClicks(edit, QStringLiteral("7.1"));
                under();
                toldEnded();
                if (d.isVisible())
                    QTest::mouseClick(d.findChild<QPushButton *>(row.yes ? QStringLiteral("1") : QStringLiteral("2")),
                                      Qt::LeftButton);
            });
            consoletest::clickRow(grid(), spRow);
            ASSERT_TRUE(waitFor([&] { return boxes.pendingAnswers() == 0; }));
            EXPECT_TRUE(
                waitFor([&] { return m_sim->controller().number(code(QStringLiteral("T2_PH_SETPOINT"))) == 710; },
                        kept && row.yes ? 5000 : 300) == (kept && row.yes))
                << "the set went where it was not asked for, or not where it was";
            break;
        }
        case Box::FactoryDefault: {
            ASSERT_TRUE(startMonitoring(QStringLiteral("1234")));
            KRTValueModel *m =
                editedModel(QStringLiteral("PC_RE_INIT"), QStringLiteral("factory_dflt"), QStringLiteral("Operator"));
            ASSERT_NE(m, nullptr);
            boxes.expectAfter(0, row.yes ? IDYES : IDNO, QStringLiteral("reset the system to factory defaults?"), [&] {
                under();
                if (!row.yes)
                    boxes.expect(IDOK, QStringLiteral("Resetting to factory defaults aborted."));
                toldEnded();
                toldAfter();
            });
            m->EditValue();
            EXPECT_EQ(sent(code(QStringLiteral("PC_RE_INIT")), kept && row.yes), kept && row.yes)
                << "the reset went where it was not asked for, or not where it was";
            break;
        }
        case Box::Upload: {
            ASSERT_TRUE(startMonitoring(QStringLiteral("1234")));
            const QString folder = m_site->m_folder + QStringLiteral("/configs");
            QDir().mkpath(folder);
            QFile cfg(folder + QStringLiteral("/pool.cfg"));
            ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
            cfg.write("1\r\n2010\t720\tpH Setpoint\r\n");
            cfg.close();
            KRTValueModel *m =
                editedModel(QString(), QStringLiteral("uploadVXWConfiguration"), QStringLiteral("Operator"));
            ASSERT_NE(m, nullptr);
            boxes.expectDialog(consoletest::chooseFile(cfg.fileName()));
            boxes.expectAfter(0, row.yes ? IDOK : IDCANCEL, QStringLiteral("reconfigure your sytem.  Continue?"), [&] {
                under();
                toldEnded();
                toldAfter();
            });
            m->EditValue();
            EXPECT_EQ(sent(code(QStringLiteral("T2_PH_SETPOINT")), kept && row.yes), kept && row.yes)
                << "the configuration went where it was not asked for, or not where it was";
            break;
        }
        case Box::Logging: {
            ASSERT_TRUE(startMonitoring(QStringLiteral("1234")));
            KRTValueModel *m =
                editedModel(QStringLiteral("T2_PH_OFFSET"), QStringLiteral("logState_in"), QStringLiteral("Operator"));
            ASSERT_NE(m, nullptr);
            // Not logging yet: the question is "Start Logging?".
            m_proxy->getSystemTbl().setValue(m->GetLabelCode(), 0);
            const int files = monitorFiles();
            boxes.expectAfter(0, row.yes ? IDYES : IDNO, QStringLiteral("Start Logging?"), [&] {
                under();
                toldEnded();
                toldAfter();
            });
            m->EditValue();
            EXPECT_EQ(monitorFiles() > files, kept && row.yes) << "logging started for a monitoring not asked about";
            break;
        }
        }
        settle(e, monitoringAfter, line);
        if (HasFatalFailure())
            return;
    }
}

std::string boxName(const ::testing::TestParamInfo<Box> &info)
{
    static const char *const names[] = {"NoResponse",     "RetryAccess", "StartPrompt",   "AccessFailed",
                                        "NoMenuTree",     "EditPrompt",  "SetInProgress", "EntryDialog",
                                        "FactoryDefault", "Upload",      "Logging"};
    return names[int(info.param)];
}

void PrintTo(Box box, std::ostream *os)
{
    static const char *const words[] = {"the poll's no-response box",
                                        "the refused access level's retry box",
                                        "the access code asked at the start",
                                        "the access-failed box",
                                        "the no-menu-tree box",
                                        "the access code asked by an edit",
                                        "the set-in-progress box",
                                        "the value entry dialog",
                                        "the factory-defaults question",
                                        "the upload question",
                                        "the start-logging question"};
    *os << words[int(box)];
}

INSTANTIATE_TEST_SUITE_P(Boxes, MonitorBoxSweep,
                         ::testing::Values(Box::NoResponse, Box::RetryAccess, Box::StartPrompt, Box::AccessFailed,
                                           Box::NoMenuTree, Box::EditPrompt, Box::SetInProgress, Box::EntryDialog,
                                           Box::FactoryDefault, Box::Upload, Box::Logging),
                         boxName);

} // namespace
} // namespace monitorboxes
