/*
 * Reads the line-based menu tree file in two ways: one builds the tree of menu and leaf models for
 * the console, the other writes the menus and their current values as a text report. Both parse
 * line by line, skip whole menu blocks by comparing nesting depths, and keep a step number that is
 * nonzero while a line is half parsed, which is how a broken line is told from a normal end. A
 * loaded tree is owned together with its session. If it is dropped while an edit is running, both
 * are set aside and freed when the outermost edit scope ends.
 */
#include "console/KMibMenuTree.h"

#include "comm/session/KMenuTreeLoader.h"
#include "comm/session/KMenuTreeReport.h"
#include "comm/session/KProxy.h"
#include "common/KActivityLog.h"
#include "console/KMTLeafModel.h"
#include "console/KMTMenuModel.h"
#include "console/KMTSession.h"
#include "datadict/KCodesdb.h"
#include "datadict/KMib.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KSystemTbl.h"
#include "datadict/KVarDspEng.h"
#include "datadict/Kdbmgr.h"
#include "platform/Paths.h"
#include "platform/ui/MessageBox.h"

#include <QDir>
#include <memory>
#include <vector>

namespace {

constexpr quint16 kNoCode = 0xFFFF;

quint16 lookupCode(KMTSession *session, const QString &name)
{
    // A name for which the lookup sets nothing gives 0, not kNoCode.
    quint16 code = 0;
    session->lookupCode(name, code, true);
    return code;
}

quint16 parseU16(const QString &word)
{
    // The cast keeps the low 16 bits, so a result of 65537 becomes 1.
    return quint16(zenAtoi(word));
}

void cannotOpen(KMTSession *session, const QString &path)
{
    const QString text = QStringLiteral(" Cannot open file %1").arg(path);
    KActivityLog::Write(text);
    session->showMessage(text, QStringLiteral("Error"), MB_TASKMODAL);
}

// Counts the line and lets reading go on; the readers give up once the count passes kMaxErrors.
void unrecognisedStart(KMTSession *session, int &errors)
{
    ++errors;
    session->showMessage(QStringLiteral("Error - unrecognized start of line."), QStringLiteral("Debug"), MB_TASKMODAL);
}

// ---- console loader --------------------------------------------------------------

class Loader {
public:
    // Serves one load: the stack, the counters and the template state are never reset, so each
    // file needs a new Loader.
    explicit Loader(KMTSession *session) : m_session(session), m_filter(session) {}

    KMTRootModel *load(const QString &path)
    {
        KActivityLog::Write(QStringLiteral("Get menutree file."));
        KActivityLog::Write(path);
        if (!m_reader.open(path)) {
            cannotOpen(m_session, path);
            return nullptr;
        }
        QString siteName = m_session->GetSiteName();
        QString display;
        Kdbmgr::getSystemDisplayName(m_session->GetSysTypeVer(), display);
        auto root = std::make_unique<KMTRootModel>(QStringLiteral("%1 (%2)").arg(siteName, display), m_session);
        m_root = root.get();
        // The root lies at the bottom of the stack, so top-level MENU blocks become its children.
        m_stack.push_back(m_root);

        KMTLoadCache cache;
        m_session->SetLoadCache(&cache);
        const bool ok = readAll();
        // The cache is a local of this function, so the session must let go of it before the
        // return, on failure too.
        m_session->SetLoadCache(nullptr);
        // A refused file has already shown its reason and has state 0. A nonzero state means that
        // a line broke off between its fields, and that is reported here with the step it had
        // reached.
        if (!ok || m_state != 0) {
            if (m_state != 0)
                m_session->showMessage(
                    QStringLiteral("Unexpected EOF reached [MTV](%1.%2)").arg(m_lineNumber).arg(m_state),
                    QStringLiteral("Error"), MB_TASKMODAL);
            // The unique_ptr gives up the root first, because DeleteMenuTree frees the children
            // and then the root itself.
            KMibMenuTree::DeleteMenuTree(root.release());
            return nullptr;
        }
        return root.release();
    }

private:
    // False for a file refused as malformed; a normal end leaves the state 0.
    bool readAll()
    {
        QString line;
        for (;;) {
            if (!m_reader.readLine(line))
                return true;
            // Done before filtering and parsing, so the index can stand anywhere in a line, even
            // in a keyword or option.
            if (m_templateActive)
                KMib::substituteIndex(line, m_templateIndex);
            // Repeated template lines count each time, which bounds a wide template range as well:
            // a body of 10 lines, its ENDTEMPLATE included, run for 1 to 100 uses up 1000 lines.
            if (++m_lineNumber > KMibMenuTree::kMaxLinesRead)
                return refuse(QStringLiteral("more than %1 lines read").arg(KMibMenuTree::kMaxLinesRead));
            // Tested when the next line is read, so kMaxErrors errors are tolerated and errors in
            // the last line no longer refuse the file.
            if (m_errors > KMibMenuTree::kMaxErrors)
                return refuse(QStringLiteral("more than %1 errors").arg(KMibMenuTree::kMaxErrors));
            if (m_filter.skips(line))
                continue;
            qsizetype pos = 0;
            QString word;
            // A line that yields no word counts as a normal end; the tree built so far is kept.
            if (!KMibMenuTree::GetNextWord(line, pos, word))
                return true;
            if (word == QLatin1String("MENU")) {
                if (!menuLine(line, pos))
                    return false;
            } else if (word == QLatin1String("ENDMENU")) {
                if (!endMenu())
                    return false;
            } else if (word == QLatin1String("TEMPLATE")) {
                // Templates do not nest: inside an active one, a further TEMPLATE line is passed
                // over.
                if (m_templateActive)
                    continue;
                // The TEMPLATE line has been read already, so this is the start of the body, where
                // ENDTEMPLATE jumps back to.
                m_templatePos = m_reader.pos();
                QString first, last;
                if (!KMibMenuTree::GetNextWord(line, pos, first) || !KMibMenuTree::GetNextWord(line, pos, last))
                    return true;
                const quint16 from = parseU16(first), to = parseU16(last);
                // The last index must be above the first. Otherwise reading stops here as a normal
                // end, and nothing after this line is loaded.
                if (to <= from)
                    return true;
                m_templateIndex = from;
                m_templateLast = to;
                m_templateActive = true;
            } else if (word == QLatin1String("ENDTEMPLATE")) {
                // Both ends of the range are used. For TEMPLATE 1 3 the first pass runs with 1;
                // here 1 < 3 gives 2 and 2 < 3 gives 3, each with a jump back, and at 3 the
                // template ends.
                if (m_templateActive && m_templateIndex < m_templateLast) {
                    ++m_templateIndex;
                    m_reader.seek(m_templatePos);
                } else {
                    m_templateActive = false;
                }
            } else if (word == QLatin1String("LEAF")) {
                if (m_skipDepth != 0 || line.contains(QLatin1String("!SR_ONLY")))
                    continue;
                bool endReading = false;
                if (!leafLine(line, pos, endReading))
                    return false;
                if (endReading)
                    return true;
            } else {
                unrecognisedStart(m_session, m_errors);
            }
        }
    }

    // Shows the reason and clears the state, so that load does not add its end-of-file message.
    // The false result is meant to be returned straight on.
    bool refuse(const QString &why)
    {
        m_session->showMessage(
            QStringLiteral("KMib::LoadMenuTree - damaged menu tree: %1 (line %2).").arg(why).arg(m_lineNumber),
            QStringLiteral("Error"), MB_TASKMODAL);
        m_state = 0;
        return false;
    }

    // Menus and leaves share this count, the root is not in it, and exactly kMaxEntries are
    // allowed.
    bool countEntry() { return ++m_entries <= KMibMenuTree::kMaxEntries; }

    // Null once a surplus ENDMENU has popped the root.
    KMTMenuModel *openMenu() const { return m_stack.empty() ? nullptr : m_stack.back(); }

    // An entry after the root was closed has nothing to belong to.
    void noOpenMenu()
    {
        ++m_errors;
        m_session->showMessage(QStringLiteral("Error - no open menu for this line. (line %1)").arg(m_lineNumber),
                               QStringLiteral("Error"), MB_TASKMODAL);
    }

    bool menuLine(const QString &line, qsizetype pos)
    {
        // Counted for skipped menus too, so that their ENDMENU lines can be paired off.
        ++m_depth;
        if (m_depth > KMibMenuTree::kMaxMenuDepth)
            return refuse(QStringLiteral("menus nested more than %1 deep").arg(KMibMenuTree::kMaxMenuDepth));
        if (m_skipDepth != 0)
            return true;
        if (line.contains(QLatin1String("!SR_ONLY"))) {
            // Remembers the depth at which skipping began; endMenu ends it at the ENDMENU of that
            // same menu.
            m_skipDepth = m_depth;
            return true;
        }
        // The step numbers tell which field was missing: 5 for the label, 6 for the word after it.
        // The report's menuLine uses the same ones.
        m_state = 5;
        QString label, prefunc;
        if (!KMibMenuTree::GetQuotedText(line, pos, label))
            return false;
        m_state = 6;
        if (!KMibMenuTree::GetNextWord(line, pos, prefunc))
            return false;
        QString security = QStringLiteral("ViewOnly");
        QString codeName = QStringLiteral("NO_CODE");
        bool expanded = true;
        QString word;
        // Options may come in any order, and an unknown word is ignored here, while leafLine
        // reports it.
        while (KMibMenuTree::GetNextWord(line, pos, word)) {
            if (word.startsWith(QLatin1String("SEC=")))
                security = word.mid(4);
            else if (word.startsWith(QLatin1String("C=")))
                codeName = word.mid(2);
            else if (word == QLatin1String("MENU_CLOSED"))
                expanded = false;
        }
        m_state = 0;
        KMTMenuModel *parent = openMenu();
        if (!parent) {
            // Its block goes with it.
            noOpenMenu();
            m_skipDepth = m_depth;
            return true;
        }
        if (!countEntry())
            return refuse(QStringLiteral("more than %1 entries").arg(KMibMenuTree::kMaxEntries));
        auto *menu = new KMTMenuModel(label, prefunc, m_session, security);
        // From here on the menu belongs to the tree, and a later failure frees it through the
        // root.
        parent->AddChild(menu);
        menu->SetCode(codeName);
        menu->SetExpanded(expanded);
        m_stack.push_back(menu);
        return true;
    }

    // Example: a menu at depth 1 holds a skipped one at depth 2, which holds another at depth 3.
    // The first ENDMENU finds 3 > 2 and only lowers the depth. The second finds 2 <= 2 and ends
    // the skipping. Neither pops, since skipped menus were never pushed; the third pops the menu
    // at depth 1.
    bool endMenu()
    {
        if (m_skipDepth == 0) {
            // Reached by the second surplus ENDMENU; the first one pops the root.
            if (m_stack.empty()) {
                m_session->showMessage(QStringLiteral("Nothing to pop!"), QStringLiteral("Error"), MB_TASKMODAL);
                m_state = 0;
                return false;
            }
            m_stack.pop_back();
        }
        if (m_depth <= m_skipDepth)
            m_skipDepth = 0;
        // The depth is unsigned and would wrap to a huge value below 0, so that the next menus
        // would be miscounted.
        if (m_depth != 0)
            --m_depth;
        return true;
    }

    // Four fields are required, in this order: quoted label, value code, and two more words.
    // Options follow in any order. A missing field returns false with its step number left in
    // m_state.
    bool leafLine(const QString &line, qsizetype pos, bool &endReading)
    {
        quint16 sCode = kNoCode, dtypeOverride = kNoCode;
        QString label, valueCode, prefunc, setFunction;
        m_state = 1;
        if (!KMibMenuTree::GetQuotedText(line, pos, label))
            return false;
        m_state = 2;
        if (!KMibMenuTree::GetNextWord(line, pos, valueCode))
            return false;
        m_state = 3;
        if (!KMibMenuTree::GetNextWord(line, pos, prefunc))
            return false;
        m_state = 4;
        if (!KMibMenuTree::GetNextWord(line, pos, setFunction))
            return false;
        m_state = 7;
        bool valueShown = true, lineShown = true, polled = true, unrecognised = false, sWithoutWord = false;
        QString viewSecurity = QStringLiteral("ViewOnly"), setSecurity = QStringLiteral("Op"), format;
        QString word;
        while (KMibMenuTree::GetNextWord(line, pos, word)) {
            if (word == QLatin1String("OMIT_VALUE")) {
                valueShown = false;
            } else if (word == QLatin1String("OMIT_LINE")) {
                lineShown = false;
                // A leaf without a line has no place for a value, so this option hides both.
                valueShown = false;
            } else if (word == QLatin1String("NO_POLL")) {
                polled = false;
            } else if (word == QLatin1String("S")) {
                QString name;
                if (!KMibMenuTree::GetNextWord(line, pos, name)) {
                    // An S at the very end of the line has no name to look up. The leaf is still
                    // added if the rest of the line was understood, but reading stops after it.
                    sWithoutWord = true;
                    break;
                }
                sCode = lookupCode(m_session, name);
            } else if (word.startsWith(QLatin1String("FORMAT="))) {
                // Kept whole, with the FORMAT= in front, and handed to the leaf that way.
                format = word;
            } else if (word.startsWith(QLatin1String("DTYPEOVRD="))) {
                dtypeOverride = lookupCode(m_session, word.mid(10));
            } else if (word.startsWith(QLatin1String("SSEC="))) {
                setSecurity = word.mid(5);
            } else if (word.startsWith(QLatin1String("SEC="))) {
                viewSecurity = word.mid(4);
            } else if (word.endsWith(QLatin1String("_ONLY")) || word.startsWith(QLatin1String("MINVER="))) {
                // The filters have acted on the whole line.
            } else {
                m_session->showMessage(QStringLiteral("Error - unrecognized option. (%1)").arg(word),
                                       QStringLiteral("Error"), MB_TASKMODAL);
                unrecognised = true;
                ++m_errors;
            }
        }
        if (unrecognised) {
            // Both faults in one line refuse the file: the state is still 7, so load reports it
            // and deletes the tree.
            if (sWithoutWord)
                return false;
            // The display and poll flags go back to their defaults; the security
            // texts stay as read, so a damaged line never lowers the access needed.
            valueShown = lineShown = polled = true;
        }
        m_state = 0;
        KMTMenuModel *parent = openMenu();
        if (!parent) {
            noOpenMenu();
        } else {
            // Tested before the leaf is created, so a refusal leaves nothing to free.
            if (!countEntry())
                return refuse(QStringLiteral("more than %1 entries").arg(KMibMenuTree::kMaxEntries));
            auto *leaf = new KMTLeafModel(label, valueCode, prefunc, setFunction, sCode, dtypeOverride, valueShown,
                                          lineShown, format, m_session, viewSecurity, setSecurity);
            leaf->SetPolled(polled);
            parent->AddChild(leaf);
        }
        // With the state back at 0, load takes the early stop as a normal end and returns the
        // tree.
        endReading = sWithoutWord;
        return true;
    }

    KMTSession *m_session;
    KMTLineFilter m_filter;
    KMTLineReader m_reader;
    KMTRootModel *m_root = nullptr;
    // The open menus from the root to the innermost one. The pointers are borrowed; the tree owns
    // the menus.
    std::vector<KMTMenuModel *> m_stack;
    quint32 m_depth = 0;
    // 0 while nothing is skipped, otherwise the depth of the menu that started it. Menu depths
    // start at 1, so the two cannot be confused.
    quint32 m_skipDepth = 0;
    bool m_templateActive = false;
    qsizetype m_templatePos = 0;
    quint16 m_templateIndex = 0;
    quint16 m_templateLast = 0;
    // Counts lines read, not places in the file: after a template has repeated, the number in a
    // message is higher than the line's position.
    quint32 m_lineNumber = 0;
    int m_state = 0;
    int m_entries = 0;
    int m_errors = 0;
};

// ---- status report ---------------------------------------------------------------

constexpr int kRulerWidth = 75;

// Rank 0 is the solid band, 1 to 4 are the title rules by depth. All are 75 characters wide, for
// example 37 times two characters plus one.
const QString &ruler(int rank)
{
    static const QString rulers[5] = {
        QString(kRulerWidth, QLatin1Char('=')),
        QLatin1Char('=') + QString(kRulerWidth - 2, QLatin1Char(' ')) + QLatin1Char('='),
        QLatin1Char('<') + QString(kRulerWidth - 2, QLatin1Char('-')) + QLatin1Char('>'),
        QStringLiteral("- ").repeated(37) + QLatin1Char('-'),
        QStringLiteral("-   -   -   -   -   -   -   -   -   - -   -   -   -   -   -   -   -   -   -"),
    };
    return rulers[qBound(0, rank, 4)];
}

class ReportWriter {
public:
    ReportWriter(KMTSession *session, const std::function<void(const QString &)> &write)
        : m_session(session), m_write(write), m_filter(session)
    {}

    // Builds no models. Text goes out while lines are read, so whatever was written before a
    // refusal stays in the report.
    void run(const QString &path)
    {
        KActivityLog::Write(QStringLiteral("Get menutree file for status report."));
        KActivityLog::Write(path);
        if (!m_reader.open(path)) {
            cannotOpen(m_session, path);
            return;
        }
        readAll();
        if (m_state != 0)
            m_session->showMessage(
                QStringLiteral("Unexpected EOF reached [SR_MT](%1.%2)").arg(m_lineNumber).arg(m_state),
                QStringLiteral("Error"), MB_TASKMODAL);
    }

private:
    void readAll()
    {
        QString line;
        while (m_reader.readLine(line)) {
            if (++m_lineNumber > KMibMenuTree::kMaxLinesRead)
                return refuse(QStringLiteral("more than %1 lines").arg(KMibMenuTree::kMaxLinesRead));
            if (m_errors > KMibMenuTree::kMaxErrors)
                return refuse(QStringLiteral("more than %1 errors").arg(KMibMenuTree::kMaxErrors));
            if (m_filter.skips(line))
                continue;
            qsizetype pos = 0;
            QString word;
            if (!KMibMenuTree::GetNextWord(line, pos, word))
                return;
            if (word == QLatin1String("MENU")) {
                if (m_depth >= quint32(KMibMenuTree::kMaxMenuDepth))
                    return refuse(QStringLiteral("menus nested more than %1 deep").arg(KMibMenuTree::kMaxMenuDepth));
                // One blank for each level below the first, so depth 3 has two. Skipped menus
                // count as well, since ENDMENU takes a blank off without asking whether its menu
                // was skipped.
                if (m_depth != 0)
                    m_indent += QLatin1Char(' ');
                ++m_depth;
                if (m_skipDepth != 0)
                    continue;
                if (line.contains(QLatin1String("!MT_ONLY"))) {
                    m_skipDepth = m_depth;
                    continue;
                }
                if (!menuLine(line, pos))
                    return;
            } else if (word == QLatin1String("ENDMENU")) {
                // Compared before the depth is lowered, because m_skipDepth holds the depth inside
                // the skipped menu.
                if (m_depth <= m_skipDepth)
                    m_skipDepth = 0;
                if (m_depth != 0) {
                    --m_depth;
                    // Leaving depth 1 takes nothing off, just as entering it added nothing.
                    if (m_depth != 0)
                        m_indent.chop(1);
                }
            } else if (word == QLatin1String("LEAF")) {
                if (m_skipDepth != 0 || line.contains(QLatin1String("!MT_ONLY")))
                    continue;
                if (!leafLine(line, pos))
                    return;
            } else {
                unrecognisedStart(m_session, m_errors);
            }
        }
    }

    // Called between lines, when the state is 0, so run adds no message of its own.
    void refuse(const QString &why)
    {
        m_session->showMessage(QStringLiteral("KMib::WriteMenuTreeStatusReport - damaged menu tree: %1 (line %2).")
                                   .arg(why)
                                   .arg(m_lineNumber),
                               QStringLiteral("Error"), MB_TASKMODAL);
    }

    KSystemTbl &values() { return m_session->getSystemTbl(); }

    void expand(QString &text)
    {
        if (text.contains(QLatin1String("$$")))
            Kdbmgr::expandLabelMacros(&values(), text);
    }

    bool menuLine(const QString &line, qsizetype pos)
    {
        QString label, prefunc;
        m_state = 5;
        if (!KMibMenuTree::GetQuotedText(line, pos, label))
            return false;
        m_state = 6;
        if (!KMibMenuTree::GetNextWord(line, pos, prefunc))
            return false;
        m_state = 0;
        // A menu whose condition fails is left out with everything in it. readAll has already
        // raised the depth, so this is the menu's own level.
        if (!KMTEntryPrefunc::EvaluateStrPreFunc(m_session, 0, prefunc)) {
            m_skipDepth = m_depth;
            return true;
        }
        // The depth is at least 1 here, so rank 0 is never a title's own rule; it serves as the
        // band above and below a top-level title. Depths beyond 4 share the last rule.
        const int rank = int(qMin<quint32>(m_depth, 4));
        const QString &rule = ruler(rank);
        if (rank == 1)
            m_write(QLatin1Char('\n') + ruler(0) + QLatin1Char('\n'));
        expand(label);
        // The shift keeps the sign; a title too long for its ruler gets none before it.
        const int lead = qMax(0, ((kRulerWidth - int(label.size()) - 2) >> 1) - rank);
        QString text = m_indent + rule.left(lead) + QLatin1Char(' ') + label + QLatin1Char(' ');
        // Continues the rule from the column reached so far, so the right edge stays at 75
        // whatever the indent. In the example above, 1 + 29 + 1 + 11 + 1 is 43 and the last 32
        // characters follow.
        if (text.size() < rule.size())
            text += rule.mid(text.size());
        m_write(text + QLatin1Char('\n'));
        if (rank == 1)
            m_write(ruler(0) + QLatin1Char('\n'));
        return true;
    }

    bool leafLine(const QString &line, qsizetype pos)
    {
        QString label, codeName, prefunc;
        m_state = 1;
        if (!KMibMenuTree::GetQuotedText(line, pos, label))
            return false;
        m_state = 2;
        if (!KMibMenuTree::GetNextWord(line, pos, codeName))
            return false;
        const KSysTypeVer system = m_session->GetSysTypeVer();
        // A leaf may leave its label empty in the file and take the one that belongs to its code.
        if (label.isEmpty())
            Kdbmgr::getLabelForCodeStr(system, codeName, label, &values());
        expand(label);
        // Puts the leaf one column deeper than the title of its menu.
        if (m_depth != 0)
            label = QLatin1Char(' ') + m_indent + label;
        m_state = 3;
        if (!KMibMenuTree::GetNextWord(line, pos, prefunc))
            return false;
        m_state = 0;
        const bool withValue = codeName != QLatin1String("NO_CODE");
        const quint16 code = lookupCode(m_session, codeName);
        int mask = 0;
        // True, not false: a leaf whose condition fails is left out, and the report goes on with
        // the next line.
        if (!KMTEntryPrefunc::EvaluateStrPreFunc(m_session, code, prefunc))
            return true;
        bool omitValue = false;
        quint16 dtypeOverride = kNoCode;
        QString word;
        while (KMibMenuTree::GetNextWord(line, pos, word)) {
            if (word == QLatin1String("OMIT_LINE"))
                return true;
            if (word == QLatin1String("OMIT_VALUE")) {
                omitValue = true;
            } else if (word.startsWith(QLatin1String("DTYPEOVRD="))) {
                dtypeOverride = lookupCode(m_session, word.mid(10));
            } else if (word.startsWith(QLatin1String("MASK="))) {
                // Cleared first, so that without a system table the leaf falls back to its
                // ordinary value.
                mask = 0;
                if (KSysTabledb *sys = Kdbmgr::getSysTableDb())
                    sys->LookupIntVal(system, word.mid(5), mask, true);
            }
        }
        QString value;
        if (withValue) {
            if (mask != 0) {
                // A masked leaf appears only while one of its bits is set: value 6 with mask 2
                // gives 2 and prints "selected", with mask 1 it gives 0 and the line is dropped.
                // This comes before OMIT_VALUE, which then has no effect.
                if ((values().getValue(code) & mask) == 0)
                    return true;
                value = QStringLiteral("selected");
            } else if (!omitValue) {
                KMib *mib = Kdbmgr::getMib();
                if (mib && dtypeOverride == kNoCode) {
                    mib->getValueStr(code, value, values(), true);
                } else if (mib) {
                    QString dispType;
                    // The override supplies only the display type; the data and its type still
                    // come from the leaf's own code.
                    mib->getDispType(values(), dtypeOverride, dispType);
                    mib->getDisplayEngine()->FormatValue(values().getaddr(code), values().getDataType(code), dispType,
                                                         value, values(), true);
                }
            }
        }
        // Pads the label to 40 characters so that the values line up. A longer label is not cut
        // and pushes its value to the right.
        m_write(QStringLiteral("%1 %2\n").arg(label, -40).arg(value));
        return true;
    }

    KMTSession *m_session;
    // A reference, so the caller's function must outlive the writer.
    const std::function<void(const QString &)> &m_write;
    KMTLineFilter m_filter;
    KMTLineReader m_reader;
    quint32 m_depth = 0;
    quint32 m_skipDepth = 0;
    QString m_indent;
    quint32 m_lineNumber = 0;
    int m_state = 0;
    int m_errors = 0;
};

// ---- what the session uses ---------------------------------------------------------

// Trees whose session let go of them while an edit ran, with their sessions.
struct RetiredTree {
    std::unique_ptr<KProxyMTSession> session;
    KMTRootModel *root;
};
std::vector<RetiredTree> &retiredTrees()
{
    static std::vector<RetiredTree> trees;
    return trees;
}
// Number of edit scopes now open, since one edit can start inside another. It is a plain counter
// without a lock, so scopes and tree destruction belong on one thread.
int editDepth = 0;

// Owns the session and the tree as a pair, because the models keep a pointer to the session and
// must not outlive it.
class KMTMenuTree : public KMenuTree {
public:
    KMTMenuTree(std::unique_ptr<KProxyMTSession> session, KMTRootModel *root)
        : m_session(std::move(session)), m_root(root)
    {
        m_session->SetMenuTreeRoot(m_root);
    }
    ~KMTMenuTree() override
    {
        // An edit running on the tree's values hears of it now; the session
        // may be gone by the time the edit returns.
        m_session->End();
        // Taken out before the tree is freed or set aside, so the session is not left pointing at
        // it.
        m_session->SetMenuTreeRoot(nullptr);
        // An edit further up the call stack may still be using one of the leaves, so deleting now
        // would pull it away; the pair waits for the outermost EditScope. Otherwise the tree is
        // freed here, while m_session is still alive.
        if (KMibMenuTree::EditScope::Active())
            retiredTrees().push_back({std::move(m_session), m_root});
        else
            KMibMenuTree::DeleteMenuTree(m_root);
    }

    KMTRootModel *root() const { return m_root; }

private:
    std::unique_ptr<KProxyMTSession> m_session;
    KMTRootModel *m_root;
};

class ConsoleMenuTreeLoader : public KMenuTreeLoader {
public:
    // On failure the session goes with this function; on success it moves into the returned tree.
    std::unique_ptr<KMenuTree> LoadMenuTree(KProxy &proxy) override
    {
        auto session = std::make_unique<KProxyMTSession>(proxy);
        KMTRootModel *root = KMibMenuTree::LoadMenuTree(session.get());
        if (!root)
            return nullptr;
        return std::make_unique<KMTMenuTree>(std::move(session), root);
    }
};

class ConsoleMenuTreeReport : public KMenuTreeReport {
public:
    void WriteMenuTreeStatusReport(KProxy &proxy, QTextStream &out) override
    {
        // Lives for this one report only, as no models are left behind that would point to it.
        KProxyMTSession session(proxy);
        // Report files have CR LF line ends throughout.
        KMibMenuTree::WriteMenuTreeStatusReport(&session, [&out](const QString &text) {
            QString crlf = text;
            // The stream's device must not translate line ends itself, or each CR would be
            // doubled.
            crlf.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
            out << crlf;
        });
    }
};

} // namespace

// Empty when there is no system table or no MENU_TREE_FILE entry for this system. The callers then
// do nothing and show no message.
QString KMibMenuTree::MenuTreePath(KMTSession *session)
{
    QString fileName;
    KSysTabledb *sys = Kdbmgr::getSysTableDb();
    if (!sys || !sys->lookupStrVal(session->GetSysTypeVer(), QStringLiteral("MENU_TREE_FILE"), fileName, true))
        return {};
    return zen::Paths::startFolder() + QStringLiteral("/resource/") + fileName;
}

KMTRootModel *KMibMenuTree::LoadMenuTree(KMTSession *session)
{
    if (!session)
        return nullptr;
    const QString path = MenuTreePath(session);
    if (path.isEmpty())
        return nullptr;
    return LoadMenuTree(session, path);
}

KMTRootModel *KMibMenuTree::LoadMenuTree(KMTSession *session, const QString &path)
{
    if (!session)
        return nullptr;
    return Loader(session).load(path);
}

// Frees children before their menu, since the list being walked belongs to the menu. Null is
// accepted. The recursion is as deep as the menus are nested, which the loader limits to
// kMaxMenuDepth.
void KMibMenuTree::DeleteMenuTree(KMTEntryModel *entry)
{
    if (!entry)
        return;
    if (auto *menu = dynamic_cast<KMTMenuModel *>(entry))
        for (int i = 0; KMTEntryModel *child = menu->GetChild(i); ++i)
            DeleteMenuTree(child);
    delete entry;
}

void KMibMenuTree::WriteMenuTreeStatusReport(KMTSession *session, const std::function<void(const QString &)> &write)
{
    if (!session)
        return;
    const QString path = MenuTreePath(session);
    if (!path.isEmpty())
        WriteMenuTreeStatusReport(session, path, write);
}

void KMibMenuTree::WriteMenuTreeStatusReport(KMTSession *session, const QString &path,
                                             const std::function<void(const QString &)> &write)
{
    if (session)
        ReportWriter(session, write).run(path);
}

// Gives null for a null tree and for another kind of KMenuTree. The root stays owned by the tree.
KMTRootModel *KMibMenuTree::RootOf(const KMenuTree *tree)
{
    auto *loaded = dynamic_cast<const KMTMenuTree *>(tree);
    return loaded ? loaded->root() : nullptr;
}

KMibMenuTree::EditScope::EditScope()
{
    ++editDepth;
}

KMibMenuTree::EditScope::~EditScope()
{
    // An inner scope frees nothing, because the edit around it may still be using a retired tree.
    if (--editDepth > 0)
        return;
    std::vector<RetiredTree> trees;
    // Empties the shared list before anything is freed, so the loop runs over a list that nothing
    // else can reach.
    trees.swap(retiredTrees());
    // The sessions are destroyed with the local list, after all the roots, so the models still
    // have theirs while they are deleted.
    for (RetiredTree &t : trees)
        DeleteMenuTree(t.root);
}

bool KMibMenuTree::EditScope::Active()
{
    return editDepth > 0;
}

void KMibMenuTree::InstallMenuTreeServices()
{
    // Static, because the installed pointers must stay valid after this function returns. A second
    // call installs the same two objects again.
    static ConsoleMenuTreeLoader loader;
    static ConsoleMenuTreeReport report;
    KMenuTreeLoader::install(&loader);
    KMenuTreeReport::install(&report);
}
