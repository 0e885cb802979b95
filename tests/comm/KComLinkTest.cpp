// The engine end to end against the controller simulator: over TCP, over a
// pseudo-terminal mapped to a COM port, and through the relay's TLS.

#include "CommTestSupport.h"

#include "comm/KBSMP.h"
#include "comm/KComDriver.h"
#include "comm/KComManager.h"
#include "comm/KComSocket.h"
#include "common/KActivityLog.h"
#include "platform/serial/SerialPortMap.h"
#include "sim/Certificates.h"
#include "sim/Simulator.h"

#include "TestEnv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace commtest;

namespace {

// Milliseconds. The gap limits, the idle waits after a failure and the serial test's timers are
// all worked out from this value, so changing it moves them together.
constexpr int kTimeout = 300;

// Defaults for the `timing` field. Tests that build their engine by hand call this directly, so a
// change made to `timing` does not reach them.
KCommTiming fastTiming()
{
    KCommTiming t;
    t.readTimeoutMs = kTimeout;
    t.setTimeoutMs = kTimeout;
    t.dumpTimeoutMs = kTimeout;
    t.shortSetTimeoutMs = 150;
    t.longSetTimeoutMs = 1500;
    t.receiveTickMs = 20;
    t.connectingCloseWaitMs = 300;
    t.shutdownCloseWaitMs = 300;
    t.connectTimeoutMs = 3000;
    // The network floor fast enough that a reply's time on the line adds
    // next to nothing to its time-out: these tests time the resends.
    t.networkBaud = 1000000;
    return t;
}

// The type, version and seed are fixed so that runs are repeatable. The TCP read test expects
// version 120 back, so the two must change together.
zsim::SimConfig simConfig(zsim::Medium medium)
{
    zsim::SimConfig c;
    c.medium = medium;
    c.controller.type = QStringLiteral("VXB");
    c.controller.version = 120;
    c.controller.seed = 7;
    return c;
}

// The order of the codes matters: replies list their fields in request order, so the version
// (0x0003) is found at fields[1]. The request carries the letter 'R', which the fault rules select
// on.
QByteArray readTypeAndVersion()
{
    QByteArray frame;
    const std::uint16_t codes[] = {0x000D, 0x0003};
    KBSMP::buildReadList(codes, 2, frame);
    return frame;
}

// A set of the single code 0x01A5. It carries the letter 'S', so a fault rule for 'S' hits this
// and the relay login but leaves the reads alone.
QByteArray setSession(std::uint32_t value)
{
    StubTables tables;
    QByteArray frame;
    KBSMP::buildSetOne(0x01A5, KBSMP::valueBytes(value), frame, tables, '1');
    return frame;
}

// Requests the simulator received, by letter.
int requestsSeen(const zsim::Simulator &sim, char letter)
{
    // Counts over the whole transcript since the simulator started, resends included. Entries that
    // hold no request are skipped before their letter is looked at.
    int n = 0;
    for (const auto &e : sim.transcript())
        if (e.request && e.request->letter == letter)
            ++n;
    return n;
}

// A session on one medium, its engine and its connection agent.
class LinkFixture : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The engine goes first, while the simulator, the session and the agents it works with
        // still exist. Stopping the simulator under a live engine would look to it like a close by
        // the remote side. `sim` is null in tests that never start one.
        engine.reset();
        if (sim)
            sim->stop();
        sim.reset();
    }

    void startSim(zsim::SimConfig config)
    {
        sim = std::make_unique<zsim::Simulator>(std::move(config));
        QString error;
        ASSERT_TRUE(sim->start(&error)) << error.toStdString();
    }

    // Opens the engine's link to the simulator over TCP (or the relay). A
    // `firstRequest` goes out from the connect event, as the connection agent
    // sends its first request, and the call returns once it is answered or failed.
    void connectNetwork(int type, const QByteArray &firstRequest = {}, int resends = 11)
    {
        // The hook has to be in place before connectTo(), because the connect event is delivered
        // from the event loop while this method waits. The lambda keeps its own copy of the
        // request.
        if (!firstRequest.isEmpty()) {
            connection.onSocketEvent = [this, firstRequest, resends](int state) {
                if (state == KComSocket::StateConnected)
                    engine->sendKyvaMsg(&connection, firstRequest, resends);
            };
        }
        session.connectionType = type;
        session.port = sim->port();
        // The fixture plays the session's part here: 1 while connecting, 2 once the connect event
        // has come, and the tests set 3 before they ask for a disconnect.
        session.connectionState = 1;
        engine = std::make_unique<KComManager>(&session, timing);
        engine->bindSocket(&connection);
        ASSERT_TRUE(engine->openLink());
        ASSERT_TRUE(engine->driver()->socket().connectTo());
        // Looks for the connect event anywhere in the list, since a failure event may already have
        // followed it. Over the relay the event comes when the TCP connection stands, before the
        // TLS handshake is done; the stalled-handshake tests get past this point because of that.
        ASSERT_TRUE(waitFor([&] { return connection.socketEvents.contains(2); }));
        session.connectionState = 2;
        if (!firstRequest.isEmpty()) {
            // A request that runs out of resends ends with an empty reply, which also fills the
            // list. A refused certificate delivers no reply at all, so the abort count has to end
            // the wait as well.
            ASSERT_TRUE(waitFor([&] { return !connection.replies.isEmpty() || session.aborts > 0; }, 10000));
        }
        // Otherwise a later connect event on the same agent would send the first request again.
        connection.onSocketEvent = nullptr;
    }

    // Sends one request and waits for its outcome. An empty result means failure: either the
    // engine reported an empty reply after the last resend, or the wait itself ran out.
    // `transmissions` may be asked for only when a simulator is running.
    QByteArray exchange(KComAgent &agent, const QByteArray &frame, int resends, int *transmissions = nullptr)
    {
        // The agent passed in must really be a FakeAgent, as the cast is unchecked.
        FakeAgent &fake = static_cast<FakeAgent &>(agent);
        // The size before sending is also the index at which the new reply will land, so earlier
        // replies can stay in the list.
        const int before = int(fake.replies.size());
        const int seenBefore = sim ? int(sim->transcript().size()) : 0;
        EXPECT_TRUE(engine->sendKyvaMsg(&agent, frame, resends));
        EXPECT_TRUE(waitFor([&] { return fake.replies.size() > before; }, 10000));
        // Everything the transcript gained during the exchange is counted, so a resend shows as
        // one more. The link has to be otherwise quiet for the number to mean transmissions of
        // this request.
        if (transmissions)
            *transmissions = int(sim->transcript().size()) - seenBefore;
        return fake.replies.value(before);
    }

    // Dumps the event directory (10 bytes an entry and the 2-byte sum) and
    // checks that it arrives whole.
    void dumpEventDirectory(int resends)
    {
        // The code is looked up by name in the simulator's own tables, so the test does not depend
        // on its numeric value.
        const auto dirCode = sim->controller().resolve(QStringLiteral("PC_E_DIR"));
        ASSERT_TRUE(dirCode.has_value());
        // Three directories, for example, would make 3 * 10 + 2 = 32 bytes.
        const int size = sim->config().controller.eventDirs * 10 + 2;
        FakeAgent downloader(KComAgent::KindDownload);
        QByteArray request;
        KBSMP::buildDumpRequest(*dirCode, '\0', std::uint32_t(size), request);
        // The engine is told the size before the request goes out, so that it knows the length of
        // the dump before the first byte can arrive.
        ASSERT_TRUE(engine->setExpectedDumpSize(std::uint32_t(size)));
        ASSERT_TRUE(engine->sendKyvaMsg(&downloader, request, resends));
        ASSERT_TRUE(waitFor([&] { return !downloader.dumpResults.isEmpty(); }));
        // The list must hold exactly one verdict: a dump that was first rejected and then accepted
        // on a resend would fail here.
        EXPECT_EQ(downloader.dumpResults, QList<int>{KComAgent::DumpAccepted});
        EXPECT_EQ(downloader.dumps.value(0).size(), size);
    }

    KCommTiming timing = fastTiming(); // of the engines started after it is set
    FakeSession session;
    FakeAgent connection{KComAgent::KindConnection};
    FakeAgent poll{KComAgent::KindPoll};
    std::unique_ptr<zsim::Simulator> sim;
    // Declared last and so destroyed first, while the session and the agents it was given still
    // exist.
    std::unique_ptr<KComManager> engine;
};

// ---- TCP ---------------------------------------------------------------------

TEST_F(LinkFixture, TcpReadSetAndDumpSucceed)
{
    startSim(simConfig(zsim::Medium::Tcp));
    connectNetwork(KComSession::ConnTcp);

    KBSMP::ParsedReply reply;
    ASSERT_EQ(KBSMP::parseReply(exchange(poll, setSession(2), 1), reply, 1, nullptr, false), 0);
    EXPECT_EQ(reply.kind, KBSMP::ReplySet);
    EXPECT_EQ(reply.codes, std::vector<std::uint16_t>{0x01A5});

    ASSERT_EQ(KBSMP::parseReply(exchange(poll, readTypeAndVersion(), 11), reply, 2, nullptr, false), 0);
    EXPECT_EQ(reply.codes, (std::vector<std::uint16_t>{0x000D, 0x0003}));
    // The value arrives low byte first: 120 is 0x78 0x00, so 0x78 | (0x00 << 8) gives 120 again.
    EXPECT_EQ(std::uint8_t(reply.fields[1].at(0)) | (std::uint8_t(reply.fields[1].at(1)) << 8), 120);

    // The event directory: 10 bytes per directory and the 2-byte sum.
    dumpEventDirectory(11);
    // A fatal assertion inside a helper ends the helper and not the test, so the test has to ask
    // before it goes on.
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(sim->violations().isEmpty()) << sim->violations().join(QLatin1Char('\n')).toStdString();
}

TEST_F(LinkFixture, TcpFaultyRepliesAreResentUpToTheLimit)
{
    using zsim::FaultAction;
    // Every case waits out time-outs: the shortest a reply still beats.
    constexpr int kRead = 250;
    // Must be set before connectNetwork(), which hands `timing` to the engine it builds.
    timing.readTimeoutMs = kRead;
    const struct {
        const char *name;
        FaultAction action;
        int times; // 0: every reply
        int ms;
        bool succeeds;
        // Each case allows 3 resends, so a request goes out at most 1 + 3 = 4 times. Two dropped
        // replies cost two resends, hence 3 transmissions and success.
        int transmissions;
    } cases[] = {
        {"dropped twice", FaultAction::Drop, 2, 0, true, 3},
        {"dropped every time", FaultAction::Drop, 0, 0, false, 4},
        {"bad sum once", FaultAction::BadSum, 1, 0, true, 2},
        {"bad sum every time", FaultAction::BadSum, 0, 0, false, 4},
        {"delayed past the time-out once", FaultAction::Delay, 1, kRead + 150, true, 2},
        {"always later than the last resend", FaultAction::Delay, 0, 4 * kRead + 300, false, 4},
        {"error frame in place of the reply", FaultAction::ErrorInstead, 1, 0, true, 2},
    };
    startSim(simConfig(zsim::Medium::Tcp));
    connectNetwork(KComSession::ConnTcp);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one connection, so each must start with no rule left from the one before
        // and with the engine idle.
        sim->clearFaults();
        zsim::FaultRule rule;
        rule.action = c.action;
        rule.letter = 'R';
        rule.times = c.times;
        // Used by the delay cases. With a 250 ms time-out, a 400 ms delay lets the first reply
        // arrive after the resend at 250 ms. A delay of 4 * 250 + 300 = 1300 ms outlasts all four
        // transmissions, as the request is given up at 1000 ms.
        rule.ms = c.ms;
        sim->addFault(rule);
        int transmissions = 0;
        const QByteArray reply = exchange(poll, readTypeAndVersion(), 3, &transmissions);
        EXPECT_EQ(!reply.isEmpty(), c.succeeds);
        EXPECT_EQ(transmissions, c.transmissions);
        sim->clearFaults();
        // Let late replies land while idle: the last one went out a time-out
        // before the request was given up.
        spin(c.ms > 0 ? c.ms - kRead + 200 : 50);
        // A late reply that reaches an idle engine must be discarded without starting anything.
        // For the 1300 ms case the last reply is due at 750 + 1300 = 2050 ms, and the wait of 1250
        // ms after giving up runs to about 2250 ms.
        EXPECT_EQ(engine->messageState(), KComManager::StateIdle);
    }
}

// Both rules act on the same reply: an error frame is put inside it and the whole is delivered in
// pieces. The receiver must set the error frame aside and still join up the rest, without asking
// again.
TEST_F(LinkFixture, TcpInsertedErrorFrameAndFragmentsAreTakenInStride)
{
    startSim(simConfig(zsim::Medium::Tcp));
    connectNetwork(KComSession::ConnTcp);
    zsim::FaultRule inserted;
    inserted.action = zsim::FaultAction::ErrorFrame;
    inserted.where = zsim::FaultRule::Inside;
    inserted.letter = 'R';
    sim->addFault(inserted);
    zsim::FaultRule fragments;
    fragments.action = zsim::FaultAction::Fragment;
    fragments.letter = 'R';
    fragments.value = 3;
    fragments.ms = 10;
    sim->addFault(fragments);
    int transmissions = 0;
    KBSMP::ParsedReply reply;
    EXPECT_EQ(KBSMP::parseReply(exchange(poll, readTypeAndVersion(), 3, &transmissions), reply, 2, nullptr, false), 0);
    EXPECT_EQ(reply.count, 2);
    // A single transmission shows that the reply was put together from the pieces; a resend could
    // otherwise hide a failure to do so.
    EXPECT_EQ(transmissions, 1);
}

TEST_F(LinkFixture, TcpHoldDelaysExactlyOneTimeOut)
{
    startSim(simConfig(zsim::Medium::Tcp));
    connectNetwork(KComSession::ConnTcp);
    exchange(poll, readTypeAndVersion(), 3);
    // The simulator's time for the first request, on the same clock as the second one, so the gap
    // is measured where the requests arrive.
    const qint64 lastAt = sim->transcript().back().ms;
    engine->setHold();
    int transmissions = 0;
    EXPECT_FALSE(exchange(poll, readTypeAndVersion(), 3, &transmissions).isEmpty());
    EXPECT_EQ(transmissions, 1);
    const qint64 gap = sim->transcript().back().ms - lastAt;
    // With a 300 ms time-out the gap must lie from 280 ms to just under 600 ms: one time-out with
    // 20 ms of slack, but not two.
    EXPECT_GE(gap, kTimeout - 20);
    EXPECT_LT(gap, kTimeout * 2);
    // The hold puts off the first transmission and must not use up one of the resends.
    EXPECT_EQ(engine->attempts(), 0);
}

// A close by the peer ends the request at once, however many of its 11 resends are left. The
// session hears of it through one abort and one message box, the connection agent through socket
// event 0.
TEST_F(LinkFixture, TcpConnectionClosedMidReplyEndsTheRequestAndTheSession)
{
    startSim(simConfig(zsim::Medium::Tcp));
    connectNetwork(KComSession::ConnTcp);
    zsim::FaultRule close;
    close.action = zsim::FaultAction::Close;
    close.letter = 'R';
    close.value = 6;
    sim->addFault(close);
    ASSERT_TRUE(engine->sendKyvaMsg(&poll, readTypeAndVersion(), 11));
    ASSERT_TRUE(waitFor([&] { return session.aborts == 1; }));
    EXPECT_EQ(session.boxes,
              QStringList{QStringLiteral("Test Site: 127.0.0.1 error: The connection was closed by the remote side.")});
    EXPECT_EQ(engine->messageState(), KComManager::StateIdle);
    EXPECT_EQ(connection.socketEvents.last(), 0);
    EXPECT_FALSE(engine->isLinkOpen());
    // One time-out and 100 ms more, so that a resend timer still running would have fired by now.
    // The polling agent gets no empty reply either, unlike after a request that ran out of
    // resends.
    spin(kTimeout + 100);
    EXPECT_TRUE(poll.replies.isEmpty()); // no resend into a closed link
}

TEST_F(LinkFixture, TcpGracefulDisconnectHalfClosesAndEndsQuietly)
{
    startSim(simConfig(zsim::Medium::Tcp));
    connectNetwork(KComSession::ConnTcp);
    exchange(poll, readTypeAndVersion(), 3);
    // Set before the disconnect, so that the close which follows is an expected one: it must raise
    // neither an abort nor a message box.
    session.connectionState = 3;
    // The call returns with only our direction shut down. Event 0 comes later, from the event
    // loop, once the peer has closed its side too.
    EXPECT_EQ(engine->driver()->socket().disconnect(), KComSocket::StateShutDown);
    ASSERT_TRUE(waitFor([&] { return connection.socketEvents.last() == 0; }));
    EXPECT_EQ(session.aborts, 0);
    EXPECT_TRUE(session.boxes.isEmpty());
    EXPECT_TRUE(waitFor([&] { return sim->openConnections() == 0; }));
}

TEST_F(LinkFixture, TcpRefusedConnectionIsReported)
{
    startSim(simConfig(zsim::Medium::Tcp));
    // Starting and stopping the simulator yields a port that was free a moment ago and has no
    // listener. The number is read while the simulator still runs.
    const quint16 port = sim->port();
    sim->stop();
    session.connectionType = KComSession::ConnTcp;
    session.port = port;
    session.connectionState = 1;
    // Built by hand because connectNetwork() insists on a connect event, which never comes here.
    engine = std::make_unique<KComManager>(&session, fastTiming());
    engine->bindSocket(&connection);
    ASSERT_TRUE(engine->openLink());
    // The result is not checked: the refusal is reported through the session and the socket event,
    // whichever way the call returns.
    engine->driver()->socket().connectTo();
    ASSERT_TRUE(waitFor([&] { return session.aborts == 1; }));
    EXPECT_EQ(session.boxes,
              QStringList{QStringLiteral("Test Site: 127.0.0.1 error: The attempt to connect was rejected.")});
    // Event 0 alone: the agent must never have been told that the link was connected.
    EXPECT_EQ(connection.socketEvents, QList<int>{0});
}

// ---- pseudo-terminal -----------------------------------------------------------

TEST_F(LinkFixture, SerialLinkOnAMappedPseudoTerminal)
{
    startSim(simConfig(zsim::Medium::Pty));
    // Ports count from 0, so port 3 is the one logged as Com4. The map outlives the fixture, which
    // is why the test clears the entry at its end.
    zen::SerialPortMap::setDevicePath(3, sim->ptyPath());
    session.connectionType = KComSession::ConnDirect;
    session.port = 3;
    engine = std::make_unique<KComManager>(&session, fastTiming());
    ASSERT_TRUE(engine->openLink());
    EXPECT_TRUE(KActivityLog::PendingTextForTest().contains(QStringLiteral("Com4,38400,n,8,1")));

    KBSMP::ParsedReply reply;
    EXPECT_EQ(KBSMP::parseReply(exchange(poll, readTypeAndVersion(), 3), reply, 2, nullptr, false), 0);
    EXPECT_EQ(reply.count, 2);

    zsim::FaultRule drop;
    drop.action = zsim::FaultAction::Drop;
    drop.letter = 'S';
    // `times` is left at its default, which drops one reply: the set goes out twice and the second
    // reply is taken.
    sim->addFault(drop);
    int transmissions = 0;
    EXPECT_FALSE(exchange(poll, setSession(2), 3, &transmissions).isEmpty());
    EXPECT_EQ(transmissions, 2);

    dumpEventDirectory(3);
    if (HasFatalFailure())
        return;

    // The port is ours now: a second engine finds it in use.
    FakeSession other;
    // A session of its own, so that the refusal's message box can be told from anything the first
    // engine reports.
    other.connectionType = KComSession::ConnDirect;
    other.port = 3;
    KComManager second(&other, fastTiming());
    EXPECT_FALSE(second.openLink());
    EXPECT_EQ(other.boxes, QStringList{QStringLiteral("Connection Manager: Port in use.")});

    engine->closeLink();
    zen::SerialPortMap::setDevicePath(3, {});
}

// A reply that reaches the serial line in the same pass of the event loop as
// its request's time-out comes due, before the line's notifier is looked at
// (the program was busy): the time-out takes it first and the request is not
// sent again. The test is the far end of a pseudo-terminal.
TEST_F(LinkFixture, SerialReplyOnTheLineWhenTheTimeOutIsDueIsTaken)
{
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    zen::SerialPortMap::setDevicePath(3, QString::fromLocal8Bit(::ptsname(master)));
    session.connectionType = KComSession::ConnDirect;
    session.port = 3;
    engine = std::make_unique<KComManager>(&session, fastTiming());
    ASSERT_TRUE(engine->openLink());
    QByteArray sent;
    // Reads until nothing is left. The master is non-blocking, so the last read returns an error
    // instead of waiting, and that ends the loop.
    const auto readMaster = [master, &sent] {
        char buffer[512];
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            sent.append(buffer, n);
    };

    // The length is given for the first value because it contains a zero byte, at which a plain C
    // string would end. The values themselves do not matter: the test compares the raw frame.
    const QByteArray reply = zsim::buildReadListReply(0, {{0x000D, QByteArray("\x07\x00", 2)}, {0x0003, "x"}});
    ASSERT_TRUE(engine->sendKyvaMsg(&poll, readTypeAndVersion(), 3));
    // Due before the time-out, it runs in the same pass of the timers, and
    // returns once the line holds the reply (a pseudo-terminal passes bytes
    // on a moment after they were written).
    const int watcher = ::open(::ptsname(master), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    // A second descriptor on the engine's end of the line. FIONREAD on it tells how many bytes are
    // waiting there without taking them from the engine.
    ASSERT_GE(watcher, 0);
    // Due at 100 ms, ahead of the request's time-out at 300 ms. Both are overdue when the event
    // loop runs again, and the earlier one goes first.
    QTimer::singleShot(kTimeout / 3, Qt::PreciseTimer, [&] {
        ASSERT_EQ(::write(master, reply.constData(), size_t(reply.size())), reply.size());
        QElapsedTimer clock;
        clock.start();
        int held = 0;
        // Polls every 200 microseconds and gives up after 2 seconds, so a line that never delivers
        // fails the test instead of hanging it.
        while ((::ioctl(watcher, FIONREAD, &held) != 0 || held < reply.size()) && clock.elapsed() < 2000)
            QThread::usleep(200);
    });
    // Sleeping, unlike spin(), keeps the event loop from running. After 500 ms both timers are due
    // and the line's notifier has had no chance to see the reply.
    QThread::msleep(kTimeout + 200);
    EXPECT_TRUE(waitFor([&] { return !poll.replies.isEmpty(); }));
    EXPECT_EQ(poll.replies.value(0), reply);
    spin(50);
    readMaster();
    // Exactly one copy of the request on the line: a resend would have doubled the bytes read from
    // the master.
    EXPECT_EQ(sent, readTypeAndVersion());
    // The engine lets go of the line before the master closes, so it does not see the line hang
    // up.
    engine.reset();
    ::close(watcher);
    ::close(master);
    zen::SerialPortMap::setDevicePath(3, {});
}

// ---- relay (TLS) ----------------------------------------------------------------

class RelayFixture : public LinkFixture {
protected:
    // Makes a certificate authority for the test and has it trusted through SSL_CERT_FILE, the
    // variable OpenSSL takes its default trust file from. This has to happen before an engine sets
    // up TLS, hence here and not in the tests.
    void SetUp() override
    {
        ca = zsim::makeCertificateAuthority(QStringLiteral("Zenthora Test CA"));
        server = zsim::makeServerCertificate(zsim::CertSpec{}, ca);
        ASSERT_TRUE(ca.isValid() && server.isValid());
        const QString caFile = zen::test::freshFolder() + QStringLiteral("/ca.pem");
        QFile f(caFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ca.certPem);
        // Closing flushes the file, so the certificate is on disk before TLS reads it.
        f.close();
        m_oldCertFile = qgetenv("SSL_CERT_FILE");
        qputenv("SSL_CERT_FILE", caFile.toLocal8Bit());
    }
    void TearDown() override
    {
        // The base class takes down the engine and the simulator first, so the trust setting does
        // not change under a live connection.
        LinkFixture::TearDown();
        // An unset variable and an empty one both read back as empty here, and both end up unset.
        if (m_oldCertFile.isEmpty())
            qunsetenv("SSL_CERT_FILE");
        else
            qputenv("SSL_CERT_FILE", m_oldCertFile);
    }

    // The serial and the code must match what the tests pass to login(), or the relay would not
    // accept them.
    zsim::SimConfig relayConfig()
    {
        zsim::SimConfig c = simConfig(zsim::Medium::Relay);
        c.relay.certPem = server.certPem;
        c.relay.keyPem = server.keyPem;
        c.relay.serial = 12345678;
        c.relay.authCode = "QX7TLM42";
        return c;
    }

    // Packs 12 bytes: the serial in four, low byte first, then eight characters of code. 12345678
    // is 0x00BC614E and goes out as 4E 61 BC 00. `auth` must hold at least 8 characters.
    static QByteArray login(std::uint32_t serial, const QByteArray &auth)
    {
        std::uint8_t credentials[12] = {};
        for (int i = 0; i < 4; ++i)
            credentials[i] = std::uint8_t(serial >> (8 * i));
        for (int i = 0; i < 8; ++i)
            credentials[4 + i] = std::uint8_t(auth.at(i));
        QByteArray frame;
        KBSMP::buildRelayLogin(credentials, frame);
        return frame;
    }

    // Kept for the whole test because a test may sign a further server certificate with the same
    // authority.
    zsim::PemPair ca;
    zsim::PemPair server;

private:
    QByteArray m_oldCertFile;
};

TEST_F(RelayFixture, LogsInOverVerifiedTlsAndReads)
{
    startSim(relayConfig());
    // The same server is reached by address and by name, so its certificate has to cover both for
    // the verification to pass twice.
    for (const char *host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        session.host = QString::fromLatin1(host);
        connectNetwork(KComSession::ConnRelay, login(12345678, "QX7TLM42"));
        // The login was sent by the connection agent from the connect event, so its reply is in
        // that agent's list and not in the polling agent's.
        ASSERT_EQ(connection.replies.size(), 1);
        KBSMP::ParsedReply reply;
        ASSERT_EQ(KBSMP::parseReply(connection.replies[0], reply, 1, nullptr, false), 0);
        EXPECT_EQ(reply.kind, KBSMP::ReplySet);
        EXPECT_TRUE(engine->driver()->socket().isTlsHandshakeDone());

        EXPECT_EQ(KBSMP::parseReply(exchange(poll, readTypeAndVersion(), 11), reply, 2, nullptr, false), 0);
        EXPECT_EQ(reply.count, 2);
        EXPECT_TRUE(sim->violations().isEmpty()) << sim->violations().join(QLatin1Char('\n')).toStdString();

        session.connectionState = 3;
        engine->driver()->socket().disconnect();
        ASSERT_TRUE(waitFor([&] { return connection.socketEvents.last() == 0; }));
        EXPECT_EQ(session.aborts, 0);
        // The old engine must be gone before the next round binds a new one to the same connection
        // agent.
        engine.reset();
        // connectNetwork() waits for event 2 and for a first reply in these lists. Entries left
        // from the first host would satisfy both waits before the second connection had done
        // anything.
        connection.socketEvents.clear();
        connection.replies.clear();
    }
    // The authorization code never reaches the activity log.
    EXPECT_FALSE(KActivityLog::PendingTextForTest().contains(QStringLiteral("QX7TLM42")));
}

TEST_F(RelayFixture, RelayClosingMidReplyReadsAsARemoteClose)
{
    // The relay ends its TLS session (close notify) and the connection: the
    // user is told the remote side closed, as on TCP/IP.
    startSim(relayConfig());
    connectNetwork(KComSession::ConnRelay, login(12345678, "QX7TLM42"));
    ASSERT_EQ(connection.replies.size(), 1);
    zsim::FaultRule close;
    close.action = zsim::FaultAction::Close;
    close.letter = 'R';
    close.value = 6;
    sim->addFault(close);
    ASSERT_TRUE(engine->sendKyvaMsg(&poll, readTypeAndVersion(), 11));
    ASSERT_TRUE(waitFor([&] { return session.aborts == 1; }));
    EXPECT_EQ(session.boxes,
              QStringList{QStringLiteral("Test Site: 127.0.0.1 error: The connection was closed by the remote side.")});
    EXPECT_EQ(engine->messageState(), KComManager::StateIdle);
}

TEST_F(RelayFixture, RefusesAServerTheTrustedCaDidNotSign)
{
    zsim::SimConfig config = relayConfig();
    config.relay.untrustedCertificate = true;
    startSim(config);
    // No reply comes in this case; the helper's wait ends on the abort count instead.
    connectNetwork(KComSession::ConnRelay, login(12345678, "QX7TLM42"));
    ASSERT_EQ(session.aborts, 1);
    ASSERT_EQ(session.boxes.size(), 1);
    // Only the beginning is compared, so the detail that follows may vary.
    EXPECT_TRUE(
        session.boxes[0].startsWith(QStringLiteral("Test Site: 127.0.0.1 error: TLS certificate verification failed")))
        << session.boxes[0].toStdString();
    EXPECT_EQ(engine->messageState(), KComManager::StateIdle);
    EXPECT_EQ(requestsSeen(*sim, 'S'), 0); // the login never left
    EXPECT_TRUE(connection.replies.isEmpty());
}

// The certificate is signed by the trusted authority and is wrong only in the name, so this fails
// on the host check alone and not on the signature.
TEST_F(RelayFixture, ServerNamedOtherwiseIsRefused)
{
    zsim::SimConfig config = relayConfig();
    zsim::CertSpec spec;
    spec.commonName = QStringLiteral("relay.example.net");
    spec.dnsNames = {QStringLiteral("relay.example.net")};
    spec.ipAddresses = {};
    const zsim::PemPair other = zsim::makeServerCertificate(spec, ca);
    config.relay.certPem = other.certPem;
    config.relay.keyPem = other.keyPem;
    startSim(config);
    connectNetwork(KComSession::ConnRelay, login(12345678, "QX7TLM42"));
    ASSERT_EQ(session.aborts, 1);
    EXPECT_TRUE(session.boxes.value(0).contains(QStringLiteral("TLS certificate verification failed")));
}

TEST_F(RelayFixture, StalledHandshakeEndsInTheLoginsTimeOut)
{
    zsim::SimConfig config = relayConfig();
    config.relay.stallHandshake = true;
    startSim(config);
    QElapsedTimer clock;
    // Started before connecting, so the measured time can only be longer than the three time-outs:
    // at least 3 * 300 - 30 = 870 ms.
    clock.start();
    // With 2 resends: three reply time-outs, then the login fails.
    connectNetwork(KComSession::ConnRelay, login(12345678, "QX7TLM42"), 2);
    // One empty reply is how the agent learns that the request failed.
    EXPECT_EQ(connection.replies, QList<QByteArray>{QByteArray()});
    EXPECT_GE(clock.elapsed(), 3 * kTimeout - 30);
    EXPECT_EQ(engine->driver()->socket().bufferedLength(), 29); // queued once, not once per resend
    EXPECT_FALSE(KActivityLog::PendingTextForTest().contains(QStringLiteral("QX7TLM42")));
}

TEST_F(RelayFixture, FramesWaitingForTheHandshakeCarryTheirLengthAndFitTheBuffer)
{
    zsim::SimConfig config = relayConfig();
    config.relay.stallHandshake = true;
    startSim(config);
    // No first request is given, so the buffer is empty when the test begins to fill it.
    connectNetwork(KComSession::ConnRelay);
    KComSocket &socket = engine->driver()->socket();

    const QByteArray frame(20, 'F');
    socket.Send(frame.constData(), int(frame.size()));
    // The prefix is two bytes, low byte first, and counts itself: 20 + 2 = 22, or 0x16.
    EXPECT_EQ(socket.bufferedOutput(), QByteArray("\x16\x00", 2) + frame);

    // Frame and length prefix must fit 8190 bytes of buffer.
    const QByteArray rest(8190 - 22 - 2, 'R');
    socket.Send(rest.constData(), int(rest.size()));
    EXPECT_EQ(socket.bufferedLength(), 8190);
    socket.Send("x", 1);
    // Even one byte would need three with its prefix. A frame that does not fit is left out whole,
    // and what was queued before stays as it was.
    EXPECT_EQ(socket.bufferedLength(), 8190);
}

TEST_F(RelayFixture, OversizedFrameIsNotBuffered)
{
    zsim::SimConfig config = relayConfig();
    config.relay.stallHandshake = true;
    startSim(config);
    connectNetwork(KComSession::ConnRelay);
    KComSocket &socket = engine->driver()->socket();
    // 8189 + 2 = 8191, one byte more than the buffer holds even when empty. The frame of 8188
    // bytes below fills it exactly.
    const QByteArray big(8189, 'B');
    EXPECT_EQ(socket.Send(big.constData(), int(big.size())), 0);
    EXPECT_EQ(socket.bufferedLength(), 0);
    const QByteArray fits(8188, 'B');
    socket.Send(fits.constData(), int(fits.size()));
    EXPECT_EQ(socket.bufferedLength(), 8190);
}

TEST_F(LinkFixture, DisconnectWhileConnectingShutsDownOnceConnected)
{
    startSim(simConfig(zsim::Medium::Tcp));
    session.connectionType = KComSession::ConnTcp;
    session.port = sim->port();
    session.connectionState = 1;
    engine = std::make_unique<KComManager>(&session, fastTiming());
    engine->bindSocket(&connection);
    ASSERT_TRUE(engine->openLink());
    KComSocket &socket = engine->driver()->socket();
    ASSERT_TRUE(socket.connectTo());
    // The event loop has not run since connectTo(), so the connect is still under way and the
    // disconnect falls into that window.
    ASSERT_EQ(socket.state(), KComSocket::StateConnecting);
    session.connectionState = 3;
    // There is no connection to shut down yet. The request to disconnect is remembered and carried
    // out once the connect completes.
    EXPECT_EQ(socket.disconnect(), KComSocket::StateCancelPending);
    // The shut-down state may be over before the wait looks at it, so any socket event counts as
    // well.
    ASSERT_TRUE(
        waitFor([&] { return socket.state() == KComSocket::StateShutDown || !connection.socketEvents.isEmpty(); }));
    // The peer sees our end of stream and closes; the session ends quietly.
    ASSERT_TRUE(waitFor([&] { return connection.socketEvents == QList<int>{0}; }));
    EXPECT_EQ(socket.state(), KComSocket::StateNone);
    EXPECT_TRUE(session.boxes.isEmpty());
    EXPECT_EQ(session.aborts, 0);
}

TEST(KComSocketTexts, SocketErrorsReadAsTheirTexts)
{
    QString text;
    // 10035 is Winsock's "would block", which is no failure, so there is no text for it.
    EXPECT_FALSE(KComSocket::errorText(10035, text));
    const struct {
        int code;
        const char *text;
    } cases[] = {
        {10054, "The connection was closed by the remote side."},
        {10061, "The attempt to connect was rejected."},
        {10060, "The attempt to connect timed out without establishing a connection. "},
        {12345, "Connection Failed. Error: 3039.  Last Error: 2746"},
    };
    for (const auto &c : cases) {
        // The third argument shows up only in the text for unknown codes. Both numbers are printed
        // in hexadecimal there: 12345 is 3039 and 10054 is 2746.
        ASSERT_TRUE(KComSocket::errorText(c.code, text, 10054));
        EXPECT_EQ(text, QLatin1String(c.text));
    }
}

TEST_F(LinkFixture, DeletingTheEngineClosesTheLinkWithoutReportingAFailure)
{
    startSim(simConfig(zsim::Medium::Tcp));
    connectNetwork(KComSession::ConnTcp);
    // Leaves a request outstanding, so the engine is deleted with its time-out still pending.
    ASSERT_TRUE(engine->sendKyvaMsg(&poll, readTypeAndVersion(), 3));
    engine.reset();
    EXPECT_TRUE(waitFor([&] { return sim->openConnections() == 0; }));
    EXPECT_EQ(session.aborts, 0);
    EXPECT_TRUE(session.boxes.isEmpty());
    // Longer than the time-out, so a timer that survived the engine would show itself by calling
    // the agent.
    spin(kTimeout + 50);
    EXPECT_TRUE(poll.replies.isEmpty());
}

TEST_F(RelayFixture, UnansweredLoginIsResentThenFails)
{
    startSim(relayConfig());
    zsim::FaultRule drop;
    drop.action = zsim::FaultAction::Drop;
    drop.letter = 'S';
    // 0 drops the reply to every 'S', so the login can never succeed.
    drop.times = 0;
    sim->addFault(drop);
    connectNetwork(KComSession::ConnRelay, login(12345678, "QX7TLM42"), 2);
    EXPECT_EQ(connection.replies, QList<QByteArray>{QByteArray()});
    // The first transmission and 2 resends. With TLS up, each resend really goes out, unlike
    // during a stalled handshake, where the login is queued once.
    EXPECT_EQ(requestsSeen(*sim, 'S'), 3);
    EXPECT_TRUE(sim->violations().isEmpty()) << sim->violations().join(QLatin1Char('\n')).toStdString();
}

TEST_F(LinkFixture, DuplicateReplyIsNotTakenForTheNextRequestsReply)
{
    startSim(simConfig(zsim::Medium::Tcp));
    connectNetwork(KComSession::ConnTcp);
    zsim::FaultRule duplicate;
    duplicate.action = zsim::FaultAction::Duplicate;
    duplicate.letter = 'R';
    sim->addFault(duplicate);

    // Asks for a code the first request did not, so the two replies can be told apart by content.
    QByteArray second;
    const std::uint16_t code = 0x01A5;
    KBSMP::buildReadList(&code, 1, second);
    // As agents do, the next request goes out from the reply entry.
    poll.onReply = [&](const QByteArray &) {
        poll.onReply = nullptr;
        engine->sendKyvaMsg(&poll, second, 3);
    };
    ASSERT_TRUE(engine->sendKyvaMsg(&poll, readTypeAndVersion(), 3));
    ASSERT_TRUE(waitFor([&] { return poll.replies.size() == 2; }));
    KBSMP::ParsedReply reply;
    ASSERT_EQ(KBSMP::parseReply(poll.replies[1], reply, 1, nullptr, false), 0);
    // Had the second copy of the first reply been taken, the codes would be 0x000D and 0x0003
    // instead.
    EXPECT_EQ(reply.codes, std::vector<std::uint16_t>{0x01A5});
}

} // namespace
