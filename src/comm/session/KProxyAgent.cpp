/*
 * Sends the read and set requests of a session's agents, parses and stores the replies, and stops
 * an agent's work once the session's run has ended. Entries go through runGuarded; a call that may
 * show a box goes through guarded, which compares currentRun before and after it and throws
 * RunEnded on a change. Long code lists are read in batches: a start function fills m_batchList,
 * startBatchedRead counts the requests, and sendNextBatch sends the batch at m_batchPosition.
 * Moving that position on is left to the caller, so calling sendNextBatch again without a move
 * repeats the same batch.
 */
#include "comm/session/KProxyAgent.h"

#include "comm/KComManager.h"
#include "comm/KSystemTblWire.h"
#include "comm/session/KProxy.h"
#include "comm/session/KSessionSite.h"
#include "datadict/KCodesdb.h"
#include "datadict/KMib.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "platform/ui/MessageBox.h"

KProxyAgent::KProxyAgent(KProxy *session, KComManager *engine, int kind)
    : m_values(&session->getSystemTbl()), m_session(session), m_engine(engine), m_kind(kind)
{}

KProxyAgent::~KProxyAgent()
{
    // The engine keeps the agent of its last request: it must not outlive us there.
    if (m_engine)
        m_engine->releaseAgent(this);
}

quint32 KProxyAgent::currentRun() const
{
    return m_session->runNumber();
}

// Inside a guarded entry the caller does not get the answer of a box whose run has ended, as
// guarded throws instead of returning it; outside one the answer comes back regardless.
int KProxyAgent::ask(const QString &text, const QString &caption, unsigned style, bool plain)
{
    return guarded([&] {
        return plain ? m_session->showMessageBox(text, caption, style) : m_session->showMessage(text, caption, style);
    });
}

void KProxyAgent::fromEngine(bool failed, std::function<void()> work)
{
    // The closure owns the work, so the session can keep it beyond this call; it also captures
    // this, so the agent must outlive a held entry.
    const auto entry = [this, work = std::move(work)] { runGuarded(work); };
    // True means the session has taken the entry over; calling it here as well would run the work
    // twice.
    if (!m_session->holdEntry(this, failed, entry))
        entry();
}

// With m_entries at 0 there is no runGuarded on the stack to catch RunEnded, so a changed run is
// passed over.
void KProxyAgent::stopIfEnded(quint32 run) const
{
    if (m_entries > 0 && currentRun() != run)
        throw RunEnded();
}

KProxyAgent::BoxOpen::BoxOpen(KProxyAgent &agent)
    : m_session(*agent.m_session), m_was(m_session.markBoxOpen(true))
{
    m_session.boxOpened();
}

KProxyAgent::BoxOpen::~BoxOpen()
{
    // Putting back the earlier mark, not false, keeps the session marked while an outer guarded
    // call is still running.
    m_session.markBoxOpen(m_was);
    m_session.boxClosed();
}

zen::BoxGroup &KProxyAgent::sessionBoxes() const
{
    return m_session->sessionBoxes();
}

bool KProxyAgent::askText(const zen::PromptRequest &request, QString &answer)
{
    const quint32 run = currentRun();
    const Counted frame(m_frames);
    const zen::BoxGroup::Scope scope(m_session->sessionBoxes());
    const bool accepted = zen::MessageBoxService::instance().promptText(request, answer);
    // The run is compared after the prompt has closed, so an answer accepted for a run that has
    // since ended is not used.
    if (currentRun() == run)
        return accepted;
    if (m_entries > 0)
        throw RunEnded();
    return false;
}

bool KProxyAgent::storeReplyValues()
{
    for (int i = 0; i < m_parsed.count && i < int(m_parsed.codes.size()); ++i) {
        bool changed = false;
        // The NUL goes on a copy: checkSetResult tests the parsed field for a size of 2, which a
        // byte added in place would upset.
        QByteArray field = m_parsed.fields[size_t(i)];
        field.append('\0');
        // A value that fails to store is reported and the loop goes on, so the rest of the reply
        // is still stored.
        if (!guarded([&] { return m_values->storeValue(m_parsed.codes[size_t(i)], field, changed); }))
            ask(QStringLiteral("Error storing value"), QStringLiteral("Error"), MB_TASKMODAL);
    }
    return true;
}

// True means that the reply is about the code that was set, or about 0x01A5. A value that differs
// from the one sent is logged and does not change the result.
bool KProxyAgent::checkSetResult()
{
    if (m_parsed.count != 1 || m_parsed.codes.empty())
        return false;
    const quint16 code = m_parsed.codes[0];
    if (code != m_setCode && code != 0x01A5)
        return false;
    // The table is the top four bits of the code: 0x01A5 gives 0, 0x5123 gives 5. Tables 1, 5 and
    // 6 are not compared, nor is a field of other than two bytes.
    const int table = code >> 12;
    const QByteArray &field = m_parsed.fields[0];
    if (table != 1 && (table < 5 || table > 6) && field.size() == 2) {
        const quint16 current = quint16(quint8(field[0]) | (quint8(field[1]) << 8));
        // For 0x01A5 zero is only told from non-zero: a current 1 agrees with a set 2, a current 0
        // does not.
        const bool differs = code == 0x01A5 ? ((current == 0) != (m_nSetVal == 0)) : current != m_nSetVal;
        if (differs) {
            QString name;
            const KSysTypeVer &system = m_session->getSite()->GetSysTypeVer();
            if (!system.GetSystemType().isEmpty() && !system.GetSystemVersion().isEmpty())
                if (KCodesdb *codes = Kdbmgr::getCodesDb(system))
                    codes->lookupCodeStrForHexVal(code, name);
            m_session->logLine(QString::asprintf("Set %s (0x%04x) failed (m_nSetVal=%u, currentVal=%u)",
                                                 qPrintable(name), code, unsigned(m_nSetVal), unsigned(current)));
        }
    }
    return true;
}

void KProxyAgent::startNetworkCodesRead()
{
    m_batchList = Kdbmgr::getMib()->getNetworkCodesForSite(m_session->getSite());
    startBatchedRead();
}

void KProxyAgent::startRmtCodesRead()
{
    m_batchList = Kdbmgr::getMib()->getRmtCodesForSite(m_session->getSite());
    startBatchedRead();
}

void KProxyAgent::startStatRptCodesRead()
{
    m_batchList = Kdbmgr::getMib()->getStatRptCodesForSite(m_session->getSite());
    startBatchedRead();
}

int KProxyAgent::replySize(quint16 code)
{
    return Kdbmgr::getMib()->numbytes(*m_values, code, true);
}

// Each code costs its reply size plus 3, on top of a base of 10, and the sum must stay below
// kMaxBatchReply. With replies of 20 bytes, ten codes come to 240 and an eleventh would make 263,
// so the batch is 10. With replies of 5 bytes the limit of 20 codes stops it first, at 170.
int KProxyAgent::batchLength(const std::vector<quint16> &list, int position, const std::vector<int> &replySizes)
{
    int taken = 0;
    int bytes = 10;
    while (position + taken < int(list.size()) && taken < kMaxBatchCodes) {
        const int next = bytes + replySizes[size_t(position + taken)] + 3;
        if (next >= kMaxBatchReply)
            break;
        bytes = next;
        ++taken;
    }
    // A code too wide for any batch still goes out alone, so the list ends.
    if (taken == 0 && position < int(list.size()))
        taken = 1;
    return taken;
}

void KProxyAgent::startBatchedRead()
{
    m_requestsSent = 0;
    m_batchPosition = 0;
    // -1 lies below the first position, 0, so the first batch counts as a new request.
    m_highestSent = -1;
    m_listSize = int(m_batchList.size());
    std::vector<int> sizes;
    sizes.reserve(m_batchList.size());
    for (quint16 code : m_batchList)
        sizes.push_back(replySize(code));
    m_requestsNeeded = 0;
    for (int pos = 0; pos < m_listSize;) {
        pos += batchLength(m_batchList, pos, sizes);
        ++m_requestsNeeded;
    }
    m_batchPosition = 0;
    sendNextBatch();
}

void KProxyAgent::sendNextBatch()
{
    std::vector<int> sizes;
    const int end = std::min<int>(m_listSize, m_batchPosition + kMaxBatchCodes);
    // Sizes are filled in for the window of kMaxBatchCodes from the position; batchLength looks at
    // no entry outside it, so the zeros there are not used.
    sizes.assign(m_batchList.size(), 0);
    for (int i = m_batchPosition; i < end; ++i)
        sizes[size_t(i)] = replySize(m_batchList[size_t(i)]);
    const int count = batchLength(m_batchList, m_batchPosition, sizes);
    m_codesToRead.assign(m_batchList.begin() + m_batchPosition, m_batchList.begin() + m_batchPosition + count);
    // A repeat of a batch has the same position and leaves the counter alone, so the log still
    // shows, say, 2 of 3 on a retry.
    if (m_batchPosition > m_highestSent) {
        m_highestSent = m_batchPosition;
        ++m_requestsSent;
    }
    const QString text = QString::asprintf("Sending request [%d of %d]", m_requestsSent, m_requestsNeeded);
    m_session->logLine(text);
    m_session->setDetailLine(text);
    sendReadList(m_codesToRead);
}

void KProxyAgent::sendReadList(const std::vector<quint16> &codes)
{
    KBSMP::buildReadList(codes.data(), int(codes.size()), m_readRequest);
    m_expectedEntries = int(codes.size());
    sendRequest(m_readRequest, 11);
}

void KProxyAgent::sendSetValue(quint16 code, quint16 value, int resends)
{
    // The code and value are kept for checkSetResult, which holds the reply against them.
    m_setCode = code;
    m_nSetVal = value;
    KSystemTblWire tables(*m_values);
    KBSMP::buildSetOne(code, KBSMP::valueBytes(value), m_setRequest, tables, '1');
    m_expectedEntries = 1;
    sendRequest(m_setRequest, resends);
}

void KProxyAgent::sendRequest(const QByteArray &frame, int resends)
{
    m_engine->sendKyvaMsg(this, frame, resends);
}

namespace {

// The site's value tables as an agent's reply parser sees them: the parser's
// boxes ("Set Error", a set status's text) are the session's.
class SessionTablesWire : public KSystemTblWire {
public:
    SessionTablesWire(KSystemTbl &tables, KProxy &session) : KSystemTblWire(tables), m_session(session) {}
    void reportError(const QString &text, const QString &caption, unsigned style) override
    {
        // As every box of the value tables, it closes by itself.
        m_session.showMessage(text, caption.isEmpty() ? QStringLiteral("Error") : caption, style | MB_AUTOCLOSE);
    }

private:
    KProxy &m_session;
};

} // namespace

int KProxyAgent::parseReply(int capacity, bool report)
{
    SessionTablesWire tables(*m_values, *m_session);
    // A box of the parse is one of the agent's: a run that ended under it
    // stops the agent's work once the parse is done.
    return guarded([&] { return KBSMP::parseReply(m_reply, m_parsed, capacity, &tables, report); });
}

void KProxyAgent::dumpFrame(QString &text, const QByteArray &frame)
{
    text += QString::asprintf("(pm)size=%d  ", int(frame.size()));
    // Sets, their replies and read replies carry values.
    const bool carriesValues = !frame.isEmpty() && (frame[0] == 'S' || frame[0] == 'U' || frame[0] == 'T');
    // The first two bytes are shown as characters, the next two in decimal and the rest in hex; a
    // frame with values stops after byte 5 with three dots.
    for (int i = 0; i < frame.size(); ++i) {
        const quint8 byte = quint8(frame[i]);
        if (i < 2)
            text += QString::asprintf("<%c>,", byte);
        else if (i < 4)
            text += QString::asprintf("(%d),", byte);
        else if (carriesValues && i >= 6) {
            text += QStringLiteral("...");
            break;
        } else
            text += QString::asprintf("%x,", byte);
    }
}
