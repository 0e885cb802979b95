// Site databases and history files written elsewhere, opened as the program
// opens them. Skipped unless ZENTHORA_TEST_SITEDB is set (and, for the
// import, ZENTHORA_TEST_HISTFILES and ZENTHORA_TEST_SITE).

#include "datadict/Kdbmgr.h"
#include "platform/ui/MessageBox.h"
#include "sitedb/KSiteDatabase.h"
#include "sitedb/KSysModel.h"
#include "sitedb/KSysSiteModel.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

// Prints every box; answers from a list, then with the default button.
class PrintingBoxes : public zen::MessageBoxService {
public:
    // One entry is used up per box, in order. An entry that matches no known name is used up too
    // and leaves the default button as the answer, as does an empty list.
    QStringList m_answers;
    int showMessage(const QString &text, const QString &caption, unsigned style) override
    {
        int answer = zen::messageBoxDefaultButton(style);
        if (!m_answers.isEmpty()) {
            const QString a = m_answers.takeFirst().trimmed().toLower();
            // Entries are trimmed and put in lower case before the comparison, so " Yes " gives
            // IDYES.
            const std::pair<const char *, int> names[] = {{"yes", IDYES},       {"no", IDNO},       {"ok", IDOK},
                                                          {"cancel", IDCANCEL}, {"retry", IDRETRY}, {"abort", IDABORT},
                                                          {"ignore", IDIGNORE}};
            for (const auto &[name, id] : names)
                if (a == QLatin1String(name))
                    answer = id;
        }
        std::printf("BOX [%s] %s -> %d\n", qPrintable(caption), qPrintable(text), answer);
        return answer;
    }
    bool promptText(const zen::PromptRequest &request, QString &answer) override
    {
        std::printf("PROMPT [%s] %s\n", qPrintable(request.caption), qPrintable(request.prompt));
        // A password is taken from the environment or the prompt is turned down with answer
        // untouched; any other prompt is accepted with its initial text.
        if (request.password) {
            if (!qEnvironmentVariableIsSet("ZENTHORA_TEST_PASSWORD"))
                return false;
            answer = qEnvironmentVariable("ZENTHORA_TEST_PASSWORD");
            return true;
        }
        answer = request.initial;
        return true;
    }
};

void printTree(const KSysModel &node, int depth)
{
    const char *kinds[] = {"root", "group", "site"};
    // Null for the root and for groups, whose folder columns then print as empty text.
    const auto *site = dynamic_cast<const KSysSiteModel *>(&node);
    // The width argument pads an empty string to indent the line, six spaces at depth 3. qBound
    // keeps the index inside the three names whatever the node type's value is.
    std::printf("%*s%s \"%s\"%s%s\n", depth * 2, "", kinds[qBound(0, int(node.GetNodeType()), 2)],
                qPrintable(node.GetName()), site ? " folder " : "",
                site ? qPrintable(QDir::toNativeSeparators(site->getSiteDirectory())) : "");
    for (const auto &child : node.Children())
        printTree(*child, depth + 1);
}

void printSite(KSysSiteModel &s)
{
    std::printf("SITE \"%s\" settings version %d\n", qPrintable(s.GetName()), s.GetSettingsVersion());
    std::printf("  type %s version %s, values %d, supported %d\n", qPrintable(s.GetSysTypeVer().GetSystemType()),
                qPrintable(s.GetSysTypeVer().GetSystemVersion()), s.GetStoredValueCount(), int(s.IsSupported()));
    std::printf("  connection %d port %d host \"%s\" modem \"%s\" phone \"%s\" speeds %d/%d radio %d\n",
                s.GetConnectionType(), s.GetConnectionPort(), qPrintable(s.GetIPAddress()),
                qPrintable(s.GetModemName()), qPrintable(s.GetPhoneNumber()), s.GetDirectSpeed(), s.GetModemSpeed(),
                s.GetDirectRadio());
    QString days;
    // One character per day from index 0, so a site set for days 1 and 4 prints as -X--X--.
    for (int d = 0; d < 7; ++d)
        days += s.IsWeekdaySet(d) ? QLatin1Char('X') : QLatin1Char('-');
    std::printf("  weekdays %s at %s, next \"%s\"\n", qPrintable(days),
                qPrintable(s.GetAutoDownloadTimeOfDay().toString(QStringLiteral("HH:mm"))),
                qPrintable(s.GetNextAutoDownloadText()));
    std::printf("  last downloaded \"%s\", last monitored \"%s\", failed \"%s\"\n",
                qPrintable(s.GetLastDownloadedText()), qPrintable(s.GetLastMonitoredText()),
                qPrintable(s.GetLastFailedText()));
    std::printf("  status report \"%s\", relay %s state %d, site id %s\n", qPrintable(s.GetStatusReportName()),
                qPrintable(s.GetRelaySerialNumber()), s.GetRelayState(), qPrintable(s.GetSiteId()));
}

class SiteDbExternal : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, but GoogleTest still calls TearDown,
        // so destroy is then reached without a create.
        if (!qEnvironmentVariableIsSet("ZENTHORA_TEST_SITEDB"))
            GTEST_SKIP() << "ZENTHORA_TEST_SITEDB is not set";
        zen::MessageBoxService::install(&m_boxes);
        // With no argument, create opens its default codes database, unlike SiteDbTest, which
        // names the test one.
        ASSERT_TRUE(Kdbmgr::create()) << "no codes database at " << qPrintable(Kdbmgr::databaseFile());
    }
    void TearDown() override { Kdbmgr::destroy(); }
    // Returns a bool because GoogleTest's fatal assertions work only in functions returning void;
    // the calling test asserts on the result and so stops there.
    bool open(KSiteDatabase &db)
    {
        const QString path = qEnvironmentVariable("ZENTHORA_TEST_SITEDB");
        if (!db.Open(path)) {
            std::printf("OPEN FAILED: %s\n", qPrintable(db.LastError()));
            return false;
        }
        db.GetReport().ShowStartupWarnings();
        std::printf("OPENED %s (report %s)\n", qPrintable(path), qPrintable(db.GetReport().GetPath()));
        return true;
    }
    PrintingBoxes m_boxes;
};

TEST_F(SiteDbExternal, Open)
{
    KSiteDatabase db;
    ASSERT_TRUE(open(db));
    printTree(*db.GetRoot(), 0);
    for (KSysSiteModel *site : db.Sites())
        printSite(*site);
    // Closed here so that the result is checked, and before TearDown destroys the codes database.
    EXPECT_TRUE(db.Close());
}

TEST_F(SiteDbExternal, HistoryImport)
{
    // SetUp checks only the database variable, so the import's own one is checked before anything
    // is opened.
    if (!qEnvironmentVariableIsSet("ZENTHORA_TEST_HISTFILES"))
        GTEST_SKIP() << "ZENTHORA_TEST_HISTFILES is not set";
    KSiteDatabase db;
    ASSERT_TRUE(open(db));
    KSysSiteModel *site = db.FindSite(qEnvironmentVariable("ZENTHORA_TEST_SITE"));
    ASSERT_TRUE(site) << "no site named " << qPrintable(qEnvironmentVariable("ZENTHORA_TEST_SITE"));
    // Filled only after the database is open, so a box shown while opening takes its default and
    // uses up no answer. Empty parts are dropped: "yes;;no" gives two answers. The list is shared
    // by all the files imported below.
    m_boxes.m_answers = qEnvironmentVariable("ZENTHORA_TEST_ANSWERS").split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &file :
         qEnvironmentVariable("ZENTHORA_TEST_HISTFILES").split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // A failed import is printed and the loop goes on to the next file; it does not fail the
        // test.
        const bool ok = site->ImportHistoryFile(file);
        std::printf("IMPORT %s: %s\n", qPrintable(file), ok ? "ok" : "failed");
    }
    printSite(*site);
    EXPECT_TRUE(db.Close());
}

} // namespace
