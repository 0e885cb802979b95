#pragma once
// What the console benchmarks stand on: a session with the site's value
// tables and no controller, and message boxes that are only counted.

#include "comm/session/KPollModel.h"
#include "comm/session/KRTPollValue.h"
#include "console/KMTSession.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "platform/Paths.h"
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace consolebench {

class QuietBoxes : public zen::MessageBoxService {
public:
    int showMessage(const QString &, const QString &, unsigned) override
    {
        ++boxes;
        return IDOK;
    }
    bool promptText(const zen::PromptRequest &, QString &) override { return false; }
    int boxes = 0;
};

class BenchSession : public KMTSession {
public:
    // Every value asked by name answers `byName`.
    BenchSession(const KSysTypeVer &system, quint16 byName) : m_system(system), m_byName(byName)
    {
        m_values.init(system);
    }
    quint16 getValue(quint16 code) override { return m_values.getValue(code); }
    QString GetSystemType() const override { return m_system.GetSystemType(); }
    QString GetSystemVersion() const override { return m_system.GetSystemVersion(); }
    int showMessage(const QString &, const QString &, unsigned) override { return ++messages, IDOK; }
    quint16 getValueByName(const QString &, bool) override { return m_byName; }
    QString GetSiteName() const override { return QStringLiteral("Bench Pool"); }
    KSystemTbl &getSystemTbl() override { return m_values; }
    int getCurrentAccessLevel() const override { return 6; }
    KRTPollValue *getPollValue(KPollModel *model) override
    {
        auto &slot = m_byCode[model->GetPollCode()];
        if (!slot) {
            m_pollValues.push_back(std::make_unique<KRTPollValue>(nullptr, model));
            slot = m_pollValues.back().get();
        } else {
            slot->AddModel(model);
        }
        return slot;
    }
    KSysTypeVer m_system;
    quint16 m_byName;
    KSystemTbl m_values;
    QHash<quint16, KRTPollValue *> m_byCode;
    std::vector<std::unique_ptr<KRTPollValue>> m_pollValues;
    int messages = 0;
};

// Writes a menu-tree file into `dir` and returns its path.
inline QString writeMenuTreeFile(const QTemporaryDir &dir, const QByteArray &text)
{
    const QString path = dir.filePath(QStringLiteral("bench.mnu"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
    return path;
}

// The benchmarks' main: the test codes database open and every box counted;
// 1 when the database would not open, 2 when a box was shown.
inline int runBenchmarks(int &argc, char **argv)
{
    QApplication app(argc, argv);
    QuietBoxes boxes;
    zen::MessageBoxService::install(&boxes);
    if (!Kdbmgr::create(zen::Paths::dataFolder() + QStringLiteral("/ZenthoraTest.db")))
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Kdbmgr::destroy();
    return boxes.boxes == 0 ? 0 : 2;
}

} // namespace consolebench
