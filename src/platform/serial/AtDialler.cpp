#include "platform/serial/AtDialler.h"

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

namespace zen {
namespace {

constexpr int kCarrierCheckMs = 500;
constexpr qsizetype kMaxLineBytes = 256;
constexpr qsizetype kMaxDataBytes = 1 << 20;
const QByteArray kNoCarrier("\r\nNO CARRIER\r");

// Numeric result codes (V0) as their words.
QString resultWord(const QString &line)
{
    static const char *const words[] = {"OK",    "CONNECT",     "RING", "NO CARRIER", "ERROR",
                                        nullptr, "NO DIALTONE", "BUSY", "NO ANSWER"};
    bool numeric = false;
    const int code = line.toInt(&numeric);
    if (!numeric)
        return line.toUpper();
    if (code >= 0 && code <= 8 && words[code])
        return QString::fromLatin1(words[code]);
    // The other numbers are CONNECT at some speed.
    return code == 5 || code >= 9 ? QStringLiteral("CONNECT") : line;
}

bool isFailureWord(const QString &word)
{
    return word == QLatin1String("BUSY") || word == QLatin1String("NO CARRIER") ||
           word == QLatin1String("NO DIALTONE") || word == QLatin1String("NO DIAL TONE") ||
           word == QLatin1String("NO ANSWER") || word == QLatin1String("ERROR") || word == QLatin1String("DELAYED") ||
           word == QLatin1String("BLACKLISTED");
}

// A word that ends a command: what a modem sends once per command line.
bool isFinalWord(const QString &word)
{
    return word == QLatin1String("OK") || word.startsWith(QLatin1String("CONNECT")) || isFailureWord(word);
}

} // namespace

// The connected line as the caller sees it: the bytes after CONNECT, and
// writes straight to the device. Closing it is the hang-up's business.
class AtDialler::DataLink : public SerialLink {
public:
    explicit DataLink(AtDialler *dialler) : m_dialler(dialler) {}

    bool open(const SerialSettings &, QString *error) override
    {
        if (!isOpen() && error)
            *error = QStringLiteral("The modem is not connected.");
        return isOpen();
    }
    void close() override {}
    bool isOpen() const override
    {
        return m_dialler->m_phase == Connected && m_dialler->m_link && m_dialler->m_link->isOpen();
    }
    SerialSettings settings() const override
    {
        return m_dialler->m_link ? m_dialler->m_link->settings() : SerialSettings{};
    }
    void clear() override
    {
        m_dialler->m_data.clear();
        if (!isOpen())
            return;
        // What is thrown away is still looked at: a carrier lost just now
        // must not go unnoticed with it.
        m_dialler->scanForCarrierLoss(m_dialler->m_link->takeAll());
        if (isOpen())
            m_dialler->m_link->clear();
    }
    bool write(const QByteArray &bytes) override { return isOpen() && m_dialler->m_link->write(bytes); }
    void takeArrived() override
    {
        if (isOpen())
            m_dialler->m_link->takeArrived();
    }
    qint64 bytesAvailable() const override { return m_dialler->m_data.size(); }
    QByteArray read(qint64 maxBytes) override
    {
        QByteArray &data = m_dialler->m_data;
        const qsizetype n = std::min<qsizetype>(qsizetype(std::max<qint64>(maxBytes, 0)), data.size());
        const QByteArray out = data.left(n);
        data.remove(0, n);
        return out;
    }
    qint64 outputQueueCount() const override { return isOpen() ? m_dialler->m_link->outputQueueCount() : 0; }
    void setHardwareHandshake(bool on) override
    {
        if (isOpen())
            m_dialler->m_link->setHardwareHandshake(on);
    }
    int carrierDetect() const override { return isOpen() ? m_dialler->m_link->carrierDetect() : 0; }
    void arrived() { notifyReadyRead(); }

private:
    AtDialler *m_dialler;
};

AtDialler::AtDialler(QObject *parent) : QObject(parent), m_dataLink(std::make_unique<DataLink>(this))
{
    for (QTimer *timer : {&m_timeLimit, &m_commandTimer, &m_stepTimer})
        timer->setSingleShot(true);
    // The escape's guard times are silences the modem measures: never cut them short.
    m_stepTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_timeLimit, &QTimer::timeout, this, &AtDialler::onTimeLimit);
    connect(&m_commandTimer, &QTimer::timeout, this, &AtDialler::onCommandTimeout);
    connect(&m_progressTimer, &QTimer::timeout, this, &AtDialler::onProgressTick);
    connect(&m_carrierTimer, &QTimer::timeout, this, &AtDialler::onCarrierCheck);
    connect(&m_stepTimer, &QTimer::timeout, this, &AtDialler::hangUpStep);
}

AtDialler::~AtDialler()
{
    if (m_link)
        m_link->close();
}

bool AtDialler::dialString(const QString &number, QString *dialled)
{
    QString out;
    for (const QChar c : number) {
        const char ch = c.toLatin1();
        // Blanks only: a tab or line end is no separator (it would split the
        // log line the number is written to).
        if (ch == ' ' || ch == '-' || ch == '.' || ch == '(' || ch == ')')
            continue;
        const bool modifier = ch != 0 && QByteArray("*#,!@WwPpTtABCDabcd").contains(ch);
        if (!(ch >= '0' && ch <= '9') && !modifier)
            return false;
        out += c.toUpper();
    }
    if (out.isEmpty() || number.size() > kMaxNumberChars)
        return false;
    if (dialled)
        *dialled = out;
    return true;
}

int AtDialler::guardTimeMs(const QStringList &initCommands)
{
    static const QRegularExpression s12(QStringLiteral("S12\\s*=\\s*(\\d{1,3})"),
                                        QRegularExpression::CaseInsensitiveOption);
    int guard = 1000;
    for (const QString &command : initCommands) {
        const auto match = s12.match(command);
        if (match.hasMatch())
            guard = std::clamp(match.captured(1).toInt() * 20, 20, 5100);
    }
    return guard;
}

bool AtDialler::dial(const ModemEntry &modem, int baudRate, const QString &number, const Timing &timing,
                     ProgressCallback progress, QString *error)
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (!isFree())
        return fail(QStringLiteral("The modem line is in use."));
    QString dialled;
    if (!dialString(number, &dialled))
        return fail(QStringLiteral("The phone number cannot be dialled."));
    if (!m_link) {
        m_link = m_factory ? m_factory() : createQtSerialLink();
        m_link->setReadyReadHandler([this] { onReadyRead(); });
    }
    m_link->close();
    SerialSettings settings;
    settings.devicePath = modem.devicePath;
    settings.baudRate = baudRate > 0 ? baudRate : 38400;
    QString why;
    if (modem.devicePath.isEmpty() || !m_link->open(settings, &why))
        return fail(why.isEmpty() ? QStringLiteral("The modem's device cannot be opened.") : why);
    // A line that was left with DTR down (after a hang-up) is raised again.
    m_link->setDataTerminalReady(true);
    // What the modem said before this call (a reply that came in after the
    // last hang-up had ended) must not be taken for an answer to our commands.
    m_link->clear();

    m_devicePath = modem.devicePath;
    m_number = dialled;
    m_commands = modem.initCommands();
    m_guardMs = guardTimeMs(m_commands);
    m_nextCommand = 0;
    m_timing = timing;
    m_progress = std::move(progress);
    m_result.clear();
    m_line.clear();
    m_data.clear();
    m_tail.clear();
    m_skipLineFeed = false;
    m_phase = Initialising;
    m_timeLimit.start(std::max(timing.timeLimitMs, 1));
    m_progressTimer.start(std::max(timing.progressMs, 10));
    // Commands left unanswered when the line was last closed may still be
    // answered now, and those answers come before the answer to anything we
    // send. An "AT" is sent first and its answer waited for (the owed ones
    // plus one, or a command's time with nothing more once one came) before
    // the init commands, so that each answer read is paired with its own
    // command and the dial's result is the answer to the dial.
    m_syncReplies = std::min(m_owedReplies, kMaxOwedReplies);
    m_owedReplies = 0;
    if (m_syncReplies > 0) {
        ++m_syncReplies;
        m_syncAnswered = false;
        m_awaitingReply = true;
        write("AT\r");
        m_commandTimer.start(std::max(m_timing.commandTimeoutMs, 1));
        return true;
    }
    sendNextCommand();
    return true;
}

int AtDialler::dialStatus() const
{
    switch (m_phase) {
    case Initialising:
    case Dialling:
        return StatusDialling;
    case Connected:
        return StatusConnected;
    default:
        return StatusEnded;
    }
}

bool AtDialler::isLineOpen() const
{
    return m_link && m_link->isOpen();
}

SerialLink *AtDialler::dataLink()
{
    return m_dataLink.get();
}

void AtDialler::write(const QByteArray &bytes)
{
    if (m_link && m_link->isOpen())
        m_link->write(bytes);
}

void AtDialler::sendNextCommand()
{
    m_awaitingReply = true;
    if (m_nextCommand < m_commands.size()) {
        write(m_commands.at(m_nextCommand++).toLatin1() + '\r');
        m_commandTimer.start(std::max(m_timing.commandTimeoutMs, 1));
        return;
    }
    m_phase = Dialling;
    m_commandTimer.stop();
    write("ATDT" + m_number.toLatin1() + '\r');
}

void AtDialler::onReadyRead()
{
    if (!m_link)
        return;
    const QByteArray bytes = m_link->read(m_link->bytesAvailable() + 4096);
    if (bytes.isEmpty())
        return;
    if (m_phase == Connected) {
        // Nobody reading (between the session's end and the hang-up): the
        // oldest bytes go, the buffer does not grow without bound.
        if (m_data.size() > kMaxDataBytes)
            m_data.remove(0, m_data.size() - kMaxDataBytes);
        m_data.append(bytes);
        const QByteArray window = m_tail + bytes;
        QPointer<AtDialler> self(this);
        m_dataLink->arrived();
        if (self && m_phase == Connected)
            scanForCarrierLoss(bytes, window);
        return;
    }
    if (m_phase == Idle || m_phase == Ended)
        return; // a closed line's leftovers
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (m_phase == Connected) {
            // What follows the CONNECT line is the controller's.
            if (m_skipLineFeed && c == '\n') {
                m_skipLineFeed = false;
                continue;
            }
            m_skipLineFeed = false;
            m_data.append(bytes.mid(i));
            m_tail = m_data.right(kNoCarrier.size());
            m_dataLink->arrived();
            return;
        }
        if (c == '\r' || c == '\n') {
            const QString line = QString::fromLatin1(m_line).trimmed();
            m_line.clear();
            if (!line.isEmpty())
                onLine(line);
            if (m_phase == Connected)
                m_skipLineFeed = c == '\r';
            if (m_phase == Idle || m_phase == Ended)
                return;
            continue;
        }
        if (m_line.size() < kMaxLineBytes)
            m_line.append(c);
    }
}

void AtDialler::onLine(const QString &line)
{
    const QString word = resultWord(line);
    if (word.startsWith(QLatin1String("AT")) || word == QLatin1String("+++"))
        return; // our own command echoed
    switch (m_phase) {
    case Initialising:
        if (m_syncReplies > 0) {
            if (!isFinalWord(word))
                return;
            m_syncAnswered = true;
            if (--m_syncReplies == 0)
                sendNextCommand();
            else
                m_commandTimer.start(std::max(m_timing.commandTimeoutMs, 1));
            return;
        }
        if (word == QLatin1String("OK")) {
            sendNextCommand();
        } else if (word == QLatin1String("ERROR")) {
            m_awaitingReply = false;
            end(QStringLiteral("ERROR (%1)").arg(m_commands.value(m_nextCommand - 1)));
        }
        return;
    case Dialling:
        if (word.startsWith(QLatin1String("CONNECT"))) {
            m_phase = Connected;
            m_result = line;
            m_timeLimit.stop();
            m_progressTimer.stop();
            m_awaitingReply = false;
            QPointer<AtDialler> self(this);
            if (m_progress)
                m_progress(ProgressConnected);
            if (self && m_phase == Connected && m_link && m_link->carrierDetect() == 1)
                m_carrierTimer.start(kCarrierCheckMs);
        } else if (isFailureWord(word) || word == QLatin1String("OK")) {
            m_awaitingReply = false;
            end(word);
        }
        return;
    case HangingUp:
        // Each answer is owed from its command's sending until it comes (or
        // the hang-up gives up on it): a late answer to "+++" is its own, not
        // ATH0's. The hang-up ends with the answer to ATH0.
        if (m_hangUpOwed > 0 && (word == QLatin1String("OK") || word == QLatin1String("NO CARRIER"))) {
            --m_hangUpOwed;
            if (m_hangUpStep >= 3 && m_hangUpOwed == 0) {
                m_stepTimer.stop();
                finishHangUp();
            }
        }
        return;
    default:
        return;
    }
}

void AtDialler::end(const QString &text)
{
    // The line closes with a command still unanswered: its answer may come
    // when the line is next opened (a dial ended by us is answered too).
    if ((m_phase == Initialising || m_phase == Dialling) && m_awaitingReply)
        m_owedReplies += std::max(m_syncReplies, 1);
    m_syncReplies = 0;
    if (m_phase == Dialling)
        write("\r"); // any character ends a dial under way
    m_result = text;
    m_phase = Ended;
    m_timeLimit.stop();
    m_commandTimer.stop();
    m_progressTimer.stop();
    m_carrierTimer.stop();
    m_awaitingReply = false;
    closeLine();
}

void AtDialler::closeLine()
{
    m_data.clear();
    m_line.clear();
    if (m_link)
        m_link->close();
}

void AtDialler::stop(const QString &text)
{
    if (m_phase == Initialising || m_phase == Dialling)
        end(text);
}

void AtDialler::onTimeLimit()
{
    if (m_phase == Initialising || m_phase == Dialling)
        end(QStringLiteral("No result from the modem within %1 seconds").arg((m_timing.timeLimitMs + 999) / 1000));
}

void AtDialler::onCommandTimeout()
{
    if (m_phase != Initialising)
        return;
    if (m_syncReplies > 0 && m_syncAnswered) {
        // Quiet for a command's time since an answer: what else was owed
        // was lost with the last close, and that answer was to our "AT".
        m_syncReplies = 0;
        sendNextCommand();
        return;
    }
    end(QStringLiteral("No reply from the modem"));
}

void AtDialler::onProgressTick()
{
    if (m_phase != Initialising && m_phase != Dialling) {
        m_progressTimer.stop();
        return;
    }
    if (m_progress && !m_progress(ProgressDialling))
        stop(QStringLiteral("Stopped"));
}

void AtDialler::onCarrierCheck()
{
    if (m_phase != Connected) {
        m_carrierTimer.stop();
        return;
    }
    if (m_link && m_link->carrierDetect() == 0)
        loseCarrier();
}

void AtDialler::scanForCarrierLoss(const QByteArray &bytes)
{
    scanForCarrierLoss(bytes, m_tail + bytes);
}

void AtDialler::scanForCarrierLoss(const QByteArray &bytes, const QByteArray &window)
{
    if (bytes.isEmpty() || m_phase != Connected)
        return;
    m_tail = window.right(kNoCarrier.size());
    if (window.contains(kNoCarrier))
        loseCarrier();
}

void AtDialler::loseCarrier()
{
    m_carrierTimer.stop();
    m_phase = Ended;
    m_result = QStringLiteral("NO CARRIER");
    // What arrived before the carrier dropped is still the caller's to read
    // (a last reply can come in the same read as the modem's NO CARRIER).
    QByteArray before = m_data;
    if (const qsizetype at = before.indexOf(kNoCarrier); at >= 0)
        before.truncate(at);
    closeLine();
    m_data = std::move(before);
    // The owner hears of it from the event loop, not from inside a read.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_carrierLost)
                m_carrierLost();
        },
        Qt::QueuedConnection);
}

void AtDialler::hangUp(std::function<void()> done)
{
    if (done)
        m_hangUpDone.push_back(std::move(done));
    switch (m_phase) {
    case HangingUp:
        return; // told when the hang-up under way ends
    case Initialising:
    case Dialling:
        end(QStringLiteral("Stopped"));
        finishHangUp();
        return;
    case Connected:
        m_phase = HangingUp;
        m_carrierTimer.stop();
        m_data.clear();
        m_line.clear();
        if (m_link && m_link->setDataTerminalReady(false)) {
            // A modem set to &D2 hangs up on the DTR drop; give it the guard time.
            m_hangUpStep = 10;
            m_stepTimer.start(m_guardMs);
            return;
        }
        // No DTR on this line: the escape sequence and ATH0, with the guard
        // times kept with a margin on both sides.
        m_hangUpStep = 1;
        m_stepTimer.start(m_guardMs + m_guardMs / 2);
        return;
    default:
        closeLine();
        finishHangUp();
        return;
    }
}

void AtDialler::hangUpStep()
{
    if (m_phase != HangingUp)
        return;
    switch (m_hangUpStep) {
    case 1:
        write("+++");
        ++m_hangUpOwed;
        m_hangUpStep = 2;
        m_stepTimer.start(m_guardMs + m_guardMs / 2);
        return;
    case 2:
        m_line.clear();
        write("ATH0\r");
        ++m_hangUpOwed;
        m_hangUpStep = 3;
        m_stepTimer.start(std::max(m_timing.commandTimeoutMs, 1));
        return;
    default:
        // DTR dropped long enough, or no reply to ATH0 in its time: the close
        // ends it, and what is still unanswered may come on the next opening.
        m_owedReplies += m_hangUpOwed;
        finishHangUp();
        return;
    }
}

void AtDialler::finishHangUp()
{
    m_stepTimer.stop();
    m_hangUpStep = 0;
    m_hangUpOwed = 0;
    if (m_phase == HangingUp)
        m_phase = Idle;
    closeLine();
    std::vector<std::function<void()>> done;
    done.swap(m_hangUpDone);
    for (auto &callback : done)
        callback();
}

} // namespace zen
