// Fuzz target of the two menu-tree readers. The first byte chooses the
// reader, the rest is the file. Any input must end in a tree or none, and a
// report, without a crash, a hang or an unbounded read.

#include "comm/session/KRTPollValue.h"
#include "console/KMTMenuModel.h"
#include "console/KMTSession.h"
#include "console/KMibMenuTree.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "platform/Paths.h"
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Answers each box at once without opening a window, so that a run does not stop to wait for a
// user. Prompts are declined.
class QuietBoxes : public zen::MessageBoxService {
public:
    int showMessage(const QString &, const QString &, unsigned) override { return IDOK; }
    bool promptText(const zen::PromptRequest &, QString &) override { return false; }
};

// The least session the readers can work with: fixed answers, a table of values of its own, and
// the poll values created for the models of a tree.
class FuzzSession : public KMTSession {
public:
    explicit FuzzSession(const KSysTypeVer &system) : m_system(system) { m_values.init(system); }
    quint16 getValue(quint16 code) override { return m_values.getValue(code); }
    QString GetSystemType() const override { return m_system.GetSystemType(); }
    QString GetSystemVersion() const override { return m_system.GetSystemVersion(); }
    int showMessage(const QString &, const QString &, unsigned) override { return IDOK; }
    quint16 getValueByName(const QString &, bool) override { return 160; }
    QString GetSiteName() const override { return QStringLiteral("fuzz"); }
    KSystemTbl &getSystemTbl() override { return m_values; }
    int getCurrentAccessLevel() const override { return 6; }
    // Makes a new poll value on each call instead of looking for one of the same code. The session
    // owns them, so a tree has to be deleted while its session still exists.
    KRTPollValue *getPollValue(KPollModel *model) override
    {
        m_pollValues.push_back(std::make_unique<KRTPollValue>(nullptr, model));
        return m_pollValues.back().get();
    }
    KSysTypeVer m_system;
    KSystemTbl m_values;
    std::vector<std::unique_ptr<KRTPollValue>> m_pollValues;
};

QuietBoxes *s_boxes = nullptr;
QTemporaryDir *s_dir = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Static, because the application object must last through every later input and not just this
    // call.
    static QApplication app(*argc, *argv);
    s_boxes = new QuietBoxes;
    zen::MessageBoxService::install(s_boxes);
    s_dir = new QTemporaryDir;
    // Without the codes database the lookups would have nothing to read, so the process stops here
    // before it takes an input.
    if (!Kdbmgr::create(zen::Paths::dataFolder() + QStringLiteral("/ZenthoraTest.db"))) {
        std::fprintf(stderr, "menu-tree fuzz: no codes database\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // An input needs at least the byte that chooses the reader. One byte alone is enough and gives
    // an empty file.
    if (size < 1)
        return 0;
    const QString path = s_dir->filePath(QStringLiteral("fuzz.mnu"));
    {
        // The inner scope closes the file, which flushes it, before a reader opens the path.
        // Truncate matters because the same name is used for each input, and a longer earlier one
        // would leave its tail behind.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data + 1), qint64(size - 1));
    }
    FuzzSession session(KSysTypeVer(QStringLiteral("VEXARD"), QStringLiteral("160")));
    // Only the lowest bit counts: an odd first byte runs the status report, an even one loads the
    // tree.
    if (data[0] & 1) {
        QString body;
        KMibMenuTree::WriteMenuTreeStatusReport(&session, path, [&body](const QString &t) { body += t; });
    } else {
        KMTRootModel *root = KMibMenuTree::LoadMenuTree(&session, path);
        if (root) {
            session.SetMenuTreeRoot(root);
            // GetChild gives null past the last entry, which ends the loop. Only the entries
            // directly below the root are asked.
            for (int i = 0; KMTEntryModel *e = root->GetChild(i); ++i)
                e->IsAvailable();
            // The session drops the root before the tree is deleted, so it is not left with a
            // dangling pointer.
            session.SetMenuTreeRoot(nullptr);
            KMibMenuTree::DeleteMenuTree(root);
        }
    }
    return 0;
}
