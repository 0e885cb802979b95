/*
 * Emulates an AT-command modem on the master side of a pseudo-terminal, so that a client can open
 * the slave path like a serial line. A reader thread turns line activity into time-stamped items
 * and queues them under m_inputLock; takeInput handles them on the object's own thread, where the
 * mode, timers, call and output buffer are used. Bytes go to the command parser, abort a dial, or
 * pass to the current ModemCall, depending on m_mode. Replies and call data share one output
 * buffer, which keeps them in order. open() has to succeed first, and close() joins the reader
 * before it gives up the descriptor.
 */
#include "sim/AtModem.h"

#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace zsim {

namespace {

constexpr int kHangUpPollMs = 20; // how often a closed line is looked at for the client's open
constexpr int kReadPollMs = 20;   // how soon the reader sees the modem closing

// Indexed by the numeric result code, which is also what result() sends when words are switched
// off. The empty entry at 5 keeps the later words at their numbers, so the order must not change.
const char *const kWords[] = {"OK", "CONNECT", "RING", "NO CARRIER", "ERROR", "", "NO DIALTONE", "BUSY", "NO ANSWER"};

} // namespace

AtModem::AtModem(ModemConfig config, QObject *parent) : QObject(parent), m_config(std::move(config))
{
    m_dialTimer.setSingleShot(true);
    connect(&m_dialTimer, &QTimer::timeout, this, &AtModem::dialResult);
    m_escapeTimer.setSingleShot(true);
    // A coarse timer may be off by about 5 percent, which is 50 ms on the default guard time of
    // 1000 ms.
    m_escapeTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_escapeTimer, &QTimer::timeout, this, &AtModem::onEscapeTimer);
}

// The reader uses this object's members, and destroying a std::thread that is still joinable ends
// the process, so it has to be joined here.
AtModem::~AtModem()
{
    close();
}

bool AtModem::open(QString *error)
{
    // The message is built before close() runs, because the calls made there can overwrite errno.
    auto fail = [&](const char *what) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(strerror(errno)));
        close();
        return false;
    };
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        return fail("posix_openpt");
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0)
        return fail("grantpt/unlockpt");
    char name[128];
    if (ptsname_r(m_master, name, sizeof name) != 0)
        return fail("ptsname");
    m_slavePath = QString::fromLocal8Bit(name);
    // Raw line settings that stay when the client opens the line. No slave
    // descriptor is kept: the client's close must reach us as a hang-up.
    const int slave = ::open(name, O_RDWR | O_NOCTTY);
    if (slave < 0)
        return fail("open slave");
    termios tio{};
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
    }
    ::close(slave);
    // The reader drains the master until a read finds nothing, and flushOut() writes on the event
    // loop's thread; both rely on calls that return instead of waiting.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    // A line with room to write would fire this notifier again and again, so flushOut() enables it
    // only while bytes are left over.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] { flushOut(); });
    m_clock.start();
    m_lastByteMs = 0;
    resetSettings();
    m_stopReader = false;
    // Started last, since the reader uses the descriptor, the clock and the stop flag straight
    // away.
    m_reader = std::thread([this] { readLine(); });
    return true;
}

// Also serves a failed open() and the destructor, so each step copes with things that were never
// set up. The reader is joined first; otherwise it could poll or read a descriptor number that is
// already closed or in use again.
void AtModem::close()
{
    m_stopReader = true;
    if (m_reader.joinable())
        m_reader.join();
    {
        std::lock_guard<std::mutex> lock(m_inputLock);
        m_input.clear();
    }
    m_dialTimer.stop();
    m_escapeTimer.stop();
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    m_out.clear();
    if (m_call)
        m_call->end();
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

// Returns the times, in milliseconds on the clock started by open(), of the events whose text
// starts with the prefix. They tell when an event was handled here, not when its bytes came in. An
// OK reply is not among them, as result() does not note code 0.
std::vector<qint64> AtModem::eventTimes(const QString &prefix) const
{
    std::vector<qint64> times;
    for (const ModemEvent &e : m_events)
        if (e.what.startsWith(prefix))
            times.push_back(e.ms);
    return times;
}

void AtModem::note(const QString &what)
{
    m_events.push_back({m_clock.elapsed(), what});
}

// Used by open(), Z and &F. The mode and the call are left alone, so ATZ in online command mode
// does not hang up.
void AtModem::resetSettings()
{
    m_echo = true;
    m_verbose = true;
    m_guardMs = 1000;
}

// The reader thread: waits for the client to open the line (until then the
// master reads as hung up), then reads what comes, stamping each piece, until
// the client closes it (a DTR drop), and so on until the modem closes.
void AtModem::readLine()
{
    bool lineOpen = false;
    // Nothing had come when the reader last looked at this time.
    qint64 emptyAt = m_clock.elapsed();
    while (!m_stopReader) {
        // Taken before the poll, so that if the poll finds nothing, any byte seen later must have
        // come after this moment.
        const qint64 beforePoll = m_clock.elapsed();
        pollfd p{m_master, POLLIN, 0};
        // A closed line is polled without waiting, because an open but quiet line shows itself by
        // having nothing to report. The sleep below sets the pace instead.
        const int ready = ::poll(&p, 1, lineOpen ? kReadPollMs : 0);
        if (ready < 0 && errno != EINTR)
            return;
        if (!lineOpen) {
            if (ready > 0 && (p.revents & POLLHUP)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kHangUpPollMs));
                continue;
            }
            lineOpen = true;
            emptyAt = beforePoll;
            post({LineInput::DtrOn, {}, m_clock.elapsed(), emptyAt});
            continue;
        }
        if (ready <= 0) {
            emptyAt = beforePoll;
            continue;
        }
        int late = 0;
        {
            std::lock_guard<std::mutex> lock(m_inputLock);
            if (!m_lateReads.empty()) {
                late = m_lateReads.front();
                m_lateReads.pop_front();
            }
        }
        // Slept outside the lock, so that takeInput() is not held up. The delay widens the gap
        // between bytes coming in and being read.
        if (late > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(late));
        // Kept aside because the drain loop moves emptyAt forward.
        const qint64 earliest = emptyAt;
        QByteArray in;
        char buf[4096];
        bool hungUp = false;
        for (;;) {
            // A read that finds nothing proves every byte before it read.
            const qint64 before = m_clock.elapsed();
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0) {
                in.append(buf, qsizetype(n));
                continue;
            }
            // On Linux, reading a master whose slave has been closed fails with EIO, while an open
            // line with nothing to read gives EAGAIN.
            hungUp = n < 0 && errno == EIO;
            emptyAt = before;
            break;
        }
        // The two stamps enclose the arrival: if the line was last seen empty at 100 and the read
        // that found nothing began at 130, all these bytes came between 100 and 130. They are
        // posted before any hang-up, so the client's last bytes are still handled.
        if (!in.isEmpty())
            post({LineInput::Bytes, in, emptyAt, earliest});
        if (hungUp) {
            // The client closed the line: DTR has dropped.
            lineOpen = false;
            post({LineInput::DtrOff, {}, m_clock.elapsed(), emptyAt});
        }
    }
}

// Each wake-up of the reader with something to read uses up one delay, in order; once the list is
// empty, reads are prompt again. A new list replaces what is left of the old one.
void AtModem::setLateReadsForTest(std::vector<int> delaysMs)
{
    std::lock_guard<std::mutex> lock(m_inputLock);
    m_lateReads.assign(delaysMs.begin(), delaysMs.end());
}

void AtModem::post(LineInput input)
{
    std::lock_guard<std::mutex> lock(m_inputLock);
    m_input.push_back(std::move(input));
    // One queued call takes everything waiting, so no further call is needed until takeInput() has
    // cleared the flag. Flag and queue change under the same lock, so no item is left without a
    // call to fetch it.
    if (m_takeQueued)
        return;
    m_takeQueued = true;
    QMetaObject::invokeMethod(this, &AtModem::takeInput, Qt::QueuedConnection);
}

// Runs from the queued call and directly from onEscapeTimer(). In the second case a call may still
// be queued; it then finds an empty list and does nothing. Swapping the list out lets the reader
// go on posting while the items are handled.
void AtModem::takeInput()
{
    std::deque<LineInput> input;
    {
        std::lock_guard<std::mutex> lock(m_inputLock);
        input.swap(m_input);
        m_takeQueued = false;
    }
    for (LineInput &in : input) {
        // Handling an item can reach code outside this class, so the modem may have been closed
        // since the item before.
        if (m_master < 0)
            return;
        switch (in.kind) {
        case LineInput::DtrOn:
            note(QStringLiteral("DTR ON"));
            break;
        case LineInput::Bytes:
            onBytes(in.bytes, in.ms, in.earliestMs);
            break;
        case LineInput::DtrOff:
            dtrOff();
            break;
        }
    }
}

// Unsent output and a half-typed command are dropped, and no result is sent, since nobody is on
// the line to read it. Echo, word and guard settings stay as they were.
void AtModem::dtrOff()
{
    m_out.clear();
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    note(QStringLiteral("DTR OFF"));
    m_dialTimer.stop();
    m_escapeTimer.stop();
    // Covers a dial under way as well: endCall() then only returns to command mode, as there is no
    // call to end.
    if (m_mode != Command)
        endCall(QStringLiteral("HANGUP DTR"));
    m_line.clear();
}

void AtModem::onEscapeTimer()
{
    // Bytes read, but not yet taken here, decide first: by the latest they
    // can have come, any byte still unread came after the guard ran out.
    takeInput();
    // Checked again because the input just taken may have cancelled the sequence, already made the
    // escape, or closed the line.
    if (m_mode == Online && m_plusCount == 3)
        escape();
}

void AtModem::onBytes(const QByteArray &bytes, qint64 ms, qint64 earliestMs)
{
    // The mode is looked at for each byte, because one piece can hold the end of a command and
    // what follows it, or the byte that completes an escape.
    for (const char c : bytes) {
        if (m_mode == Online) {
            onDataByte(c, ms, earliestMs);
            continue;
        }
        // The character is used up and does not start the next command. A '\n' sent after the '\r'
        // of a dial command counts too, so a dial line has to end in '\r' alone.
        if (m_mode == Dialling) {
            // Any character ends a dial under way.
            m_dialTimer.stop();
            m_mode = Command;
            note(QStringLiteral("ABORT"));
            result(3, QString());
            continue;
        }
        onCommandByte(c);
    }
    // Kept up to date for command bytes too, so that after ATO the guard time before a '+' is
    // measured from the last byte received.
    m_lastByteMs = earliestMs;
}

void AtModem::escape()
{
    // Three '+' between two guard times: online command mode.
    m_escapeTimer.stop();
    // The held '+' are dropped here and not delivered to the call, which itself stays up.
    m_plusCount = 0;
    m_mode = OnlineCommand;
    note(QStringLiteral("ESCAPE"));
    result(0, QString());
}

void AtModem::onCommandByte(char c)
{
    if (m_config.silent)
        return;
    // Echoed before the byte is acted on, so the '\r' comes ahead of the reply, and the line that
    // switches echo off is itself still echoed.
    if (m_echo)
        writeMaster(QByteArray(1, c));
    if (c == '\r') {
        const QByteArray line = m_line.trimmed();
        m_line.clear();
        if (!line.isEmpty())
            runCommandLine(line);
        return;
    }
    if (c == '\n')
        return;
    if (c == '\b' || c == 0x7f) {
        m_line.chop(1);
        return;
    }
    // Bytes past 256 are dropped without an error; the line still runs with what was kept.
    if (m_line.size() < 256)
        m_line.append(c);
}

// Walks through the commands of one line with a shared index and answers once at the end: ATE0V1
// switches echo off and words on, then gives a single OK. A bad command stops the line with ERROR,
// but the settings made before it stay.
void AtModem::runCommandLine(const QByteArray &line)
{
    if (line.size() < 2 || QByteArray(line.left(2)).toUpper() != "AT")
        return; // not a command: ignored, as a modem does
    note(QString::fromLatin1(line));
    const QByteArray body = line.mid(2).toUpper();
    qsizetype i = 0;
    // Reads digits at the index and moves past them. Without digits it returns the fallback, so E
    // means E0.
    auto number = [&](int fallback) {
        int value = 0;
        bool any = false;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
            value = value * 10 + (body[i] - '0');
            ++i;
            any = true;
        }
        return any ? value : fallback;
    };
    while (i < body.size()) {
        const char c = body[i++];
        switch (c) {
        case ' ':
            break;
        case 'E':
            m_echo = number(0) != 0;
            break;
        case 'V':
            m_verbose = number(0) != 0;
            break;
        case 'Q':
        case 'M':
        case 'L':
        case 'X':
        case 'I':
            // Accepted without effect, but the number has to be consumed or its digits would be
            // taken as unknown commands.
            number(0);
            break;
        case 'Z':
            number(0);
            resetSettings();
            break;
        case '&': {
            const char what = i < body.size() ? body[i++] : '\0';
            if (what != 'F' && what != 'C' && what != 'D' && what != 'K') {
                result(4, QString());
                return;
            }
            const int value = number(0);
            if (what == 'F')
                resetSettings();
            (void)value;
            break;
        }
        case 'S': {
            const int reg = number(-1);
            if (reg < 0 || i >= body.size() || body[i] != '=') {
                result(4, QString());
                return;
            }
            ++i;
            const int value = number(0);
            // Register 12 counts in units of 20 ms, so S12=50 gives the default 1000 ms. Other
            // registers are accepted and ignored.
            if (reg == 12)
                m_guardMs = value * 20;
            break;
        }
        case 'H':
            number(0);
            if (m_mode == OnlineCommand)
                endCall(QStringLiteral("HANGUP ATH"));
            break;
        case 'O':
            number(0);
            if (m_mode != OnlineCommand) {
                result(3, QString());
                return;
            }
            m_mode = Online;
            result(1, QString());
            // CONNECT is the answer to O, so the line ends here without an OK and anything after
            // it is ignored.
            return;
        case 'D': {
            if (m_mode == OnlineCommand) {
                result(4, QString());
                return;
            }
            // The index counts from behind the "AT", hence the 2. For ATDT123 it is 1 after the D,
            // so the text is T123 and the number 123. All the rest of the line belongs to the
            // number.
            QString dialled = QString::fromLatin1(line.mid(2 + i)).trimmed().toUpper();
            if (dialled.startsWith(u'T') || dialled.startsWith(u'P'))
                dialled.remove(0, 1);
            m_dialled = dialled;
            note(QStringLiteral("DIAL ") + dialled);
            const auto it = m_config.numbers.find(dialled);
            const ModemOutcome &outcome = it != m_config.numbers.end() ? it->second : m_config.otherNumbers;
            m_mode = Dialling;
            // Even a delay of 0 goes through the timer, so the result comes from the event loop
            // and not from within the command line. Characters that follow in the same piece can
            // still abort the dial.
            m_dialTimer.start(std::max(outcome.delayMs, 0));
            return;
        }
        default:
            result(4, QString());
            return;
        }
    }
    result(0, QString());
}

void AtModem::dialResult()
{
    if (m_mode != Dialling)
        return;
    const auto it = m_config.numbers.find(m_dialled);
    const ModemOutcome outcome = it != m_config.numbers.end() ? it->second : m_config.otherNumbers;
    switch (outcome.kind) {
    case ModemOutcome::Silence:
        return; // the dial never ends by itself
    case ModemOutcome::Connect: {
        // Mode and guard state are set before the signal, so a receiver can send at once. CONNECT
        // is written first, which puts it ahead of any data from the call.
        m_mode = Online;
        m_plusCount = 0;
        m_lastByteMs = m_clock.elapsed();
        note(QStringLiteral("CONNECT"));
        result(1, outcome.connectText);
        auto *call = new ModemCall(this);
        m_call = call;
        emit callConnected(call);
        return;
    }
    case ModemOutcome::Busy:
        m_mode = Command;
        result(7, QString());
        return;
    case ModemOutcome::NoCarrier:
        m_mode = Command;
        result(3, QString());
        return;
    case ModemOutcome::NoAnswer:
        m_mode = Command;
        result(8, QString());
        return;
    case ModemOutcome::NoDialtone:
        m_mode = Command;
        result(6, QString());
        return;
    case ModemOutcome::Error:
        m_mode = Command;
        result(4, QString());
        return;
    }
}

void AtModem::onDataByte(char c, qint64 ms, qint64 earliestMs)
{
    // Each guard is judged at its longest: from the earliest the byte before
    // it can have come to the latest the byte after it can have. A guard time
    // that ran out since the third '+' made the escape, however late this
    // byte is taken here: it is the first of a command line.
    if (m_plusCount == 3 && ms >= m_escapeDueMs) {
        escape();
        m_lastByteMs = earliestMs;
        onCommandByte(c);
        return;
    }
    const qint64 quietMs = ms - m_lastByteMs;
    m_lastByteMs = earliestMs;
    if (!m_config.ignoreEscape && c == '+') {
        // Only the first '+' needs silence before it; the second and third just have to follow
        // with no other byte between. With a 1000 ms guard and the last byte at 5000, a '+'
        // stamped 6000 starts the sequence.
        const bool starts = m_plusCount == 0 && quietMs >= m_guardMs;
        if (starts || (m_plusCount > 0 && m_plusCount < 3)) {
            ++m_plusCount;
            if (m_plusCount == 3) {
                // If the third '+' can have come at 6100 at the earliest, a byte stamped 7100
                // finds the escape made, while one stamped 7099 turns the three '+' back into
                // data. The timer gets only the time still left, as the '+' may be handled late.
                m_escapeDueMs = earliestMs + m_guardMs;
                m_escapeTimer.start(int(std::max<qint64>(m_escapeDueMs - m_clock.elapsed(), 0)));
            }
            return;
        }
    }
    // Also reached by a fourth '+' inside the guard time. The held ones go out first, so the call
    // receives the bytes in the order they were typed.
    if (m_plusCount > 0) {
        // Not an escape after all: the held '+' were data.
        m_escapeTimer.stop();
        const QByteArray held(m_plusCount, '+');
        m_plusCount = 0;
        if (m_call)
            m_call->deliver(held);
    }
    if (m_call)
        m_call->deliver(QByteArray(1, c));
}

// The word replaces only the text form; with words switched off the client gets the bare code, for
// example 1 for a CONNECT with its own text.
void AtModem::result(int code, const QString &word)
{
    if (m_config.silent)
        return;
    QString text = word.isEmpty() ? QString::fromLatin1(kWords[code]) : word;
    if (code != 0)
        note(QStringLiteral("RESULT ") + text);
    if (m_verbose)
        writeMaster("\r\n" + text.toLatin1() + "\r\n");
    else
        writeMaster(QByteArray::number(code) + '\r');
}

// Sends no result itself: dropCarrier() adds NO CARRIER, ATH ends in OK, and a DTR drop stays
// silent.
void AtModem::endCall(const QString &why)
{
    note(why);
    m_escapeTimer.stop();
    m_plusCount = 0;
    const bool wasOnline = m_mode == Online || m_mode == OnlineCommand;
    m_mode = Command;
    if (wasOnline && m_call) {
        ModemCall *call = m_call;
        // Cleared before end() is called, so anything that comes back into the modem from there
        // finds no call and command mode already set.
        m_call = nullptr;
        call->end();
    }
}

void AtModem::dropCarrier()
{
    if (m_mode != Online && m_mode != OnlineCommand)
        return;
    endCall(QStringLiteral("CARRIER LOST"));
    result(3, QString());
}

void AtModem::writeMaster(const QByteArray &bytes)
{
    if (m_master < 0 || bytes.isEmpty())
        return;
    m_out.append(bytes);
    flushOut();
}

// Writes until the buffer is empty or the line takes no more. On EAGAIN the rest stays buffered
// and the notifier calls back here when there is room.
void AtModem::flushOut()
{
    while (m_master >= 0 && !m_out.isEmpty()) {
        const ssize_t n = ::write(m_master, m_out.constData(), size_t(m_out.size()));
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN)
                m_out.clear(); // nobody on the line
            break;
        }
        m_out.remove(0, qsizetype(n));
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_out.isEmpty());
}

// Data offered while the client is in online command mode is dropped, not kept for its return.
void AtModem::sendData(const QByteArray &bytes)
{
    if (m_mode == Online)
        writeMaster(bytes);
}

void ModemCall::send(const QByteArray &bytes)
{
    if (!m_ended && m_modem)
        m_modem->sendData(bytes);
}

// Hanging up from the call's side goes through the modem, so the client sees NO CARRIER, and
// endCall() then ends this object. Once the call has ended this does nothing.
void ModemCall::close()
{
    if (!m_ended && m_modem)
        m_modem->dropCarrier();
}

bool ModemCall::isOpen() const
{
    return !m_ended && m_modem && m_modem->isOnline();
}

} // namespace zsim
