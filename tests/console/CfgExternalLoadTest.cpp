// A controller configuration file written elsewhere, loaded as the console's
// upload does, printing every box (answered with its default button) and one
// line per set it would send. Skipped unless ZENTHORA_TEST_CFG names the file.
//
//   ZENTHORA_TEST_CFG     the file
//   ZENTHORA_TEST_SYSTEM  "TYPE:VERSION" (its codes database: that of ZENTHORA_HOME)

#include "ConsoleFixture.h"
#include "TestEnv.h"

#include "console/KRTValueModel.h"
#include "console/KSetService.h"
#include "datadict/KSysTabledb.h"
#include "datadict/Kdbmgr.h"
#include "platform/text/Cp1252.h"
#include "platform/ui/MessageBox.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <cstdio>

namespace {

// Flushes after each call, so the lines printed so far are out even if the load then crashes.
void print(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// Boxes answer their default button; the file dialog picks the file.
class PrintingBoxes : public zen::MessageBoxService {
public:
    // Keeps only the latest text in last, which the test falls back on as the reason when nothing
    // was sent and no refusal was echoed.
    int showMessage(const QString &text, const QString &caption, unsigned style) override
    {
        print(QStringLiteral("box [%1] %2\n").arg(caption, text));
        last = text;
        return zen::messageBoxDefaultButton(style);
    }
    // Answers as if nothing was entered and leaves the output string untouched.
    bool promptText(const zen::PromptRequest &, QString &) override { return false; }
    // Never enters an event loop, so the test cannot hang on a dialog. The name is selected before
    // done(), because the caller reads the choice back from the dialog object. A dialog of another
    // kind counts as rejected.
    int runDialog(QDialog &dialog) override
    {
        auto *files = qobject_cast<QFileDialog *>(&dialog);
        if (!files)
            return QDialog::Rejected;
        files->selectFile(file);
        dialog.done(QDialog::Accepted);
        return QDialog::Accepted;
    }
    // Full path that runDialog() selects; it has to be set before the load starts.
    QString file;
    QString last;
};

// A fake session that is its own set service. The single-value setters refuse, so a load gets its
// values through only by way of startSetList().
class PrintingSession : public consoletest::FakeMTSession, public KSetService {
public:
    using FakeMTSession::FakeMTSession;
    bool setValueFor(KPollModel *, quint16, const QByteArray &, const QString &, char, bool) override { return false; }
    bool setValues(KPollModel *, const std::vector<quint16> &, const std::vector<QByteArray> &, const QString &,
                   bool) override
    {
        return false;
    }
    bool setValue(quint16, const QByteArray &, const QString &, char, bool) override { return false; }
    int changeAccessLevel() override { return m_accessLevel; }
    void bringConsoleToTop() override {}
    // Prints the list in order instead of sending it and reports success. The two vectors run in
    // parallel: values must hold an entry for each code.
    bool startSetList(const std::vector<quint16> &codes, const std::vector<QByteArray> &values) override
    {
        for (size_t i = 0; i < codes.size(); ++i)
            print(line(codes[i], values[i]));
        started = true;
        return true;
    }
    bool startConfigDownload() override { return false; }
    bool startMonitorLog() override { return true; }
    void stopMonitorLog() override {}
    QString GetSiteDirectory() const override { return siteDir; }
    std::vector<quint16> GetStatusReportCodes() override { return {}; }

    // The data type of the code, not the length of the value, picks the format.
    QString line(quint16 code, const QByteArray &value)
    {
        const QString c = QStringLiteral("0x%1").arg(code, 4, 16, QLatin1Char('0'));
        quint32 n = 0;
        // Bytes are little-endian, so the loop starts at the last one: 34 12 gives 0x12, then
        // 0x1234, printed as 4660. The quint8 cast stops bytes from 0x80 up being sign-extended
        // over the rest. An empty value gives 0.
        for (int i = value.size() - 1; i >= 0; --i)
            n = (n << 8) | quint8(value[i]);
        switch (m_values.getDataType(code)) {
        case KSysTabledb::DT_CHAR: {
            QString text = zen::fromCp1252(value);
            text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
            text.replace(QLatin1Char('"'), QLatin1String("\\\""));
            // Both arguments go in one arg() call, so a %1 or %2 inside the text is not taken for
            // a placeholder.
            return QStringLiteral("set %1 text \"%2\"\n").arg(c, text);
        }
        case KSysTabledb::DT_UINT8:
            return QStringLiteral("set %1 u8 %2\n").arg(c).arg(n);
        case KSysTabledb::DT_UINT32:
        case KSysTabledb::DT_LDVAR:
            return QStringLiteral("set %1 u32 %2\n").arg(c).arg(n);
        default:
            return QStringLiteral("set %1 u16 %2\n").arg(c).arg(n);
        }
    }

    QString siteDir;
    bool started = false;
};

} // namespace

// Only the setup is asserted. A file that is refused or not read still passes, and the printed
// lines tell the outcome.
TEST(CfgFileExternal, LoadsAsTheUploadDoes)
{
    const QString file = qEnvironmentVariable("ZENTHORA_TEST_CFG");
    if (file.isEmpty())
        GTEST_SKIP() << "ZENTHORA_TEST_CFG is not set";
    const QStringList system = qEnvironmentVariable("ZENTHORA_TEST_SYSTEM").split(QLatin1Char(':'));
    // An unset variable splits into one empty string, so it fails here as well.
    ASSERT_EQ(system.size(), 2) << "ZENTHORA_TEST_SYSTEM must be TYPE:VERSION";
    PrintingBoxes boxes;
    zen::MessageBoxService::install(&boxes);
    ASSERT_TRUE(Kdbmgr::create()) << "no codes database under ZENTHORA_HOME";
    {
        // The inner block ends the session and the model before the database is destroyed.
        PrintingSession session(KSysTypeVer(system[0], system[1]));
        ASSERT_TRUE(session.IsValid());
        QString refused;
        session.m_echo = [&refused](const QString &caption, const QString &text) {
            print(QStringLiteral("box [%1] %2\n").arg(caption, text));
            refused = text;
        };
        // The upload reads from the site's configs folder: the file is copied there.
        session.siteDir = zen::test::freshFolder(QStringLiteral("cfgexternal"));
        QDir().mkpath(session.siteDir + QStringLiteral("/configs"));
        boxes.file = session.siteDir + QStringLiteral("/configs/") + QFileInfo(file).fileName();
        // QFile::copy() does not overwrite, so a file of that name already in the folder would
        // also end up here.
        if (!QFile::copy(file, boxes.file)) {
            print(QStringLiteral("not loaded: cannot read %1\n").arg(file));
        } else {
            KRTValueModel model(quint16(0xFFFF), QStringLiteral("true"), QStringLiteral("uploadVXWConfiguration"),
                                &session, QString(), QString());
            const bool sent = model.EditValue();
            // An echoed refusal takes precedence over the last box; with neither, the reason is
            // "nothing read".
            if (!sent && !refused.isEmpty())
                print(QStringLiteral("refused: %1\n").arg(refused));
            else if (!sent)
                print(QStringLiteral("not loaded: %1\n")
                          .arg(boxes.last.isEmpty() ? QStringLiteral("nothing read") : boxes.last));
        }
    }
    Kdbmgr::destroy();
    // boxes is a local, so the service must let go of it before the test returns.
    zen::MessageBoxService::install(nullptr);
}
