// The AT dialler on a line with the modem control lines a pseudo-terminal
// lacks: DTR for the hang-up, DCD for the carrier.

#include "platform/serial/AtDialler.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace {

// The modem behind the line, which outlives each opening of its device:
// an answer it sends while the device is closed waits in its buffer for the
// next opening.
class ModemLine;
struct Modem {
    ModemLine *line = nullptr;
    QByteArray buffered;
};

// A modem that answers OK to every command and CONNECT to a dial.
class ModemLine : public zen::SerialLink {
public:
    explicit ModemLine(std::shared_ptr<Modem> modem) : m_modem(std::move(modem)) { m_modem->line = this; }
    ~ModemLine() override
    {
        if (m_modem->line == this)
            m_modem->line = nullptr;
    }
    bool open(const zen::SerialSettings &, QString *) override
    {
        // What the line held from before it was opened.
        m_in = leftover + std::exchange(m_modem->buffered, {});
        return m_open = true;
    }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    zen::SerialSettings settings() const override { return {}; }
    void clear() override { m_in.clear(); }
    bool write(const QByteArray &bytes) override
    {
        written += bytes;
        if (bytes.startsWith("ATD")) {
            if (answerDial)
                push("\r\nCONNECT 33600\r\n");
        } else if (bytes.startsWith("AT") || (answersEscape && bytes == "+++")) {
            push("\r\nOK\r\n");
        }
        return true;
    }
    qint64 bytesAvailable() const override { return m_in.size(); }
    QByteArray read(qint64 maxBytes) override
    {
        const QByteArray out = m_in.left(maxBytes);
        m_in.remove(0, out.size());
        return out;
    }
    qint64 outputQueueCount() const override { return 0; }
    void setHardwareHandshake(bool) override {}
    int carrierDetect() const override { return m_open ? dcd : -1; }
    bool setDataTerminalReady(bool on) override
    {
        dtr << on;
        return hasDtr;
    }
    // The modem's answer, `answerMs` later: to the line open then, else kept
    // by the modem for its next opening when it keeps answers.
    void push(const QByteArray &bytes)
    {
        QTimer::singleShot(answerMs, [modem = m_modem, keeps = keepsAnswers, bytes] {
            ModemLine *line = modem->line;
            if (line && line->m_open) {
                line->m_in += bytes;
                line->notifyReadyRead();
            } else if (keeps) {
                modem->buffered += bytes;
            }
        });
    }

    QByteArray written;
    QList<bool> dtr;
    int dcd = 1;
    bool answerDial = true;
    QByteArray leftover;
    bool hasDtr = true;
    bool answersEscape = false;
    bool keepsAnswers = false;
    int answerMs = 5;

private:
    // Shared with the answers still on their way, which may outlive the line.
    std::shared_ptr<Modem> m_modem;
    bool m_open = false;
    QByteArray m_in;
};

bool waitFor(const std::function<bool()> &done, int timeoutMs = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

class AtDiallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dialler.setLinkFactory([this] {
            auto line = std::make_unique<ModemLine>(m_modem);
            line->answerDial = m_answerDial;
            line->leftover = m_leftover;
            if (m_configure)
                m_configure(*line);
            m_line = line.get();
            return line;
        });
    }
    bool dial(std::function<bool(int)> progress = [](int) { return true; })
    {
        const zen::ModemEntry modem{1, QStringLiteral("USB Modem"), QStringLiteral("/dev/ttyACM0"),
                                    QStringLiteral("ATZ|ATE0 V1 &C1 &D2 S12=5")};
        zen::AtDialler::Timing timing;
        timing.timeLimitMs = 5000;
        return m_dialler.dial(modem, 38400, QStringLiteral("555 1234"), timing, std::move(progress), nullptr);
    }

    std::shared_ptr<Modem> m_modem = std::make_shared<Modem>();
    std::function<void(ModemLine &)> m_configure;
    zen::AtDialler m_dialler;
    ModemLine *m_line = nullptr;
    bool m_answerDial = true;
    QByteArray m_leftover;
};

TEST_F(AtDiallerTest, ACarrierThatDropsEndsTheCallAndTheOwnerIsTold)
{
    QList<int> progress;
    ASSERT_TRUE(dial([&](int code) {
        progress << code;
        return true;
    }));
    ASSERT_TRUE(waitFor([&] { return m_dialler.dialStatus() == zen::AtDialler::StatusConnected; }));
    EXPECT_TRUE(m_line->written.contains("ATDT5551234\r"));
    EXPECT_EQ(progress.last(), zen::AtDialler::ProgressConnected);
    EXPECT_EQ(m_dialler.resultText(), QStringLiteral("CONNECT 33600"));

    // The caller's bytes pass both ways once connected.
    ASSERT_TRUE(m_dialler.dataLink()->isOpen());
    m_dialler.dataLink()->write("R frame\r");
    EXPECT_TRUE(m_line->written.endsWith("R frame\r"));
    m_line->push("T reply\r");
    ASSERT_TRUE(waitFor([&] { return m_dialler.dataLink()->bytesAvailable() > 0; }));
    EXPECT_EQ(m_dialler.dataLink()->read(100), QByteArray("T reply\r"));

    bool lost = false;
    m_dialler.setCarrierLostHandler([&] { lost = true; });
    m_line->dcd = 0;
    ASSERT_TRUE(waitFor([&] { return lost; }, 3000));
    EXPECT_EQ(m_dialler.dialStatus(), zen::AtDialler::StatusEnded);
    EXPECT_EQ(m_dialler.resultText(), QStringLiteral("NO CARRIER"));
    EXPECT_FALSE(m_dialler.isLineOpen());
    EXPECT_FALSE(m_dialler.dataLink()->isOpen());
}

TEST_F(AtDiallerTest, AReplyLeftOnTheLineFromTheLastCallIsNotTakenForAnAnswer)
{
    // The last hang-up's OK came in after the line was closed.
    m_leftover = "\r\nOK\r\n";
    ASSERT_TRUE(dial());
    ASSERT_TRUE(waitFor([&] { return m_dialler.dialStatus() != zen::AtDialler::StatusDialling; }));
    EXPECT_EQ(m_dialler.dialStatus(), zen::AtDialler::StatusConnected) << m_dialler.resultText().toStdString();
    EXPECT_EQ(m_dialler.resultText(), QStringLiteral("CONNECT 33600"));
}

// A dial stopped while the modem was still to answer an init command: the
// next dial on the line reads that answer too, or never gets it (lost with
// the close). Either way each answer is paired with its own command, and the
// dial's result is the answer to the dial.
TEST_F(AtDiallerTest, AnAnswerOwedByAStoppedDialIsNotTakenForTheNextDialsAnswers)
{
    for (const bool answerComesAfterTheReopen : {true, false}) {
        SCOPED_TRACE(answerComesAfterTheReopen ? "the owed OK comes after the reopen" : "the owed OK is lost");
        ASSERT_TRUE(dial());
        ASSERT_TRUE(m_line->written.endsWith("ATZ\r"));
        m_dialler.stop(QStringLiteral("Stopped")); // before the modem's OK to ATZ came
        ASSERT_TRUE(m_dialler.isFree());
        if (!answerComesAfterTheReopen)
            (void)waitFor([] { return false; }, 50); // the OK comes to a closed line
        m_line->written.clear();
        ASSERT_TRUE(dial());
        ASSERT_TRUE(waitFor([&] { return m_dialler.dialStatus() != zen::AtDialler::StatusDialling; }));
        EXPECT_EQ(m_dialler.dialStatus(), zen::AtDialler::StatusConnected) << m_dialler.resultText().toStdString();
        EXPECT_EQ(m_dialler.resultText(), QStringLiteral("CONNECT 33600"));
        EXPECT_TRUE(m_line->written.endsWith("ATZ\rATE0 V1 &C1 &D2 S12=5\rATDT5551234\r"))
            << m_line->written.toStdString();
        bool done = false;
        m_dialler.hangUp([&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
    }
}

// A modem without DTR that answers every command 700 ms late, "+++"
// included: each answer of the hang-up is owed until it comes or its
// command's time-out passes, so the late answer to "+++" is not taken for
// ATH0's, and a redial right after pairs each answer with its own command.
TEST_F(AtDiallerTest, AnEscapeAnsweredLateIsNotTakenForTheHangUpsAnswer)
{
    m_configure = [](ModemLine &line) {
        line.hasDtr = false;
        line.answersEscape = true;
        line.keepsAnswers = true;
        line.answerMs = 700;
    };
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call == 0 ? "the first dial" : "the redial right after the hang-up");
        ASSERT_TRUE(dial());
        ASSERT_TRUE(waitFor([&] { return m_dialler.dialStatus() != zen::AtDialler::StatusDialling; }));
        EXPECT_EQ(m_dialler.dialStatus(), zen::AtDialler::StatusConnected) << m_dialler.resultText().toStdString();
        EXPECT_EQ(m_dialler.resultText(), QStringLiteral("CONNECT 33600"));
        bool done = false;
        m_dialler.hangUp([&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
        EXPECT_TRUE(m_line->written.endsWith("+++ATH0\r")) << m_line->written.toStdString();
    }
}

TEST_F(AtDiallerTest, AHangUpDropsDtrWhereTheLineHasIt)
{
    ASSERT_TRUE(dial());
    ASSERT_TRUE(waitFor([&] { return m_dialler.dialStatus() == zen::AtDialler::StatusConnected; }));
    // A second dial while the call is up is refused.
    EXPECT_FALSE(dial());
    bool done = false;
    m_dialler.hangUp([&] { done = true; });
    EXPECT_EQ(m_dialler.phase(), zen::AtDialler::HangingUp);
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_TRUE(m_line->dtr.contains(false));
    EXPECT_FALSE(m_line->written.contains("+++"));
    EXPECT_FALSE(m_dialler.isLineOpen());
    EXPECT_TRUE(m_dialler.isFree());
}

TEST_F(AtDiallerTest, AStopAskedByTheProgressReportEndsTheDial)
{
    m_answerDial = false; // the far end never answers
    int calls = 0;
    ASSERT_TRUE(dial([&](int) { return ++calls < 2; }));
    ASSERT_TRUE(waitFor([&] { return m_dialler.dialStatus() == zen::AtDialler::StatusEnded; }));
    EXPECT_EQ(m_dialler.resultText(), QStringLiteral("Stopped"));
    // Any character ends a dial under way; then the line is closed.
    EXPECT_TRUE(m_line->written.endsWith("ATDT5551234\r\r"));
    EXPECT_FALSE(m_dialler.isLineOpen());
    EXPECT_TRUE(m_dialler.isFree());
}

// A reply and the modem's NO CARRIER in one read: the reply is still read,
// before the owner hears that the carrier dropped.
TEST_F(AtDiallerTest, BytesThatCameWithTheHangUpAreReadBeforeTheCarrierLoss)
{
    ASSERT_TRUE(dial());
    ASSERT_TRUE(waitFor([&] { return m_dialler.dialStatus() == zen::AtDialler::StatusConnected; }));
    zen::SerialLink *data = m_dialler.dataLink();
    QByteArray read;
    QByteArray readWhenLost;
    bool lost = false;
    // Read from the event loop, as the session does.
    QObject reader;
    data->setReadyReadHandler([&] {
        QMetaObject::invokeMethod(
            &reader, [&] { read += data->read(1000); }, Qt::QueuedConnection);
    });
    m_dialler.setCarrierLostHandler([&] {
        lost = true;
        readWhenLost = read;
    });
    m_line->push("T reply\r\r\nNO CARRIER\r\n");
    ASSERT_TRUE(waitFor([&] { return lost; }, 3000));
    EXPECT_EQ(readWhenLost, QByteArray("T reply\r"));
    EXPECT_FALSE(data->isOpen());
    EXPECT_EQ(data->bytesAvailable(), 0);
}

} // namespace
