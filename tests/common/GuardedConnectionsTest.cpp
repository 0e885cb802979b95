// Every slot or lambda of ours that a signal, a queued call or a single-shot
// timer reaches runs under KEventGuard. The sources are read for plain
// connections; those that may stay plain are listed, each with its reason, in
// plain-connections.txt. An entry names the function it is made in, and a
// function that makes the same connection twice is listed twice, so that a
// new connection never passes for one listed before.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

const QString kSourceDir = QStringLiteral(ZEN_SOURCE_DIR);

// Blanks comments and the contents of string and character literals, keeping
// every offset, so that the scan sees code only.
QString codeOnly(const QString &text)
{
    QString out = text;
    enum { Code, Line, Block, Str, Chr } state = Code;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        const QChar next = i + 1 < out.size() ? out.at(i + 1) : QChar();
        switch (state) {
        case Code:
            if (c == u'/' && next == u'/')
                state = Line;
            else if (c == u'/' && next == u'*')
                state = Block;
            else if (c == u'"')
                state = Str;
            else if (c == u'\'' && !(i > 0 && out.at(i - 1).isLetterOrNumber()))
                state = Chr;
            continue;
        case Line:
            if (c == u'\n')
                state = Code;
            else
                out[i] = u' ';
            continue;
        case Block:
            if (c == u'*' && next == u'/') {
                out[i] = out[i + 1] = u' ';
                ++i;
                state = Code;
            } else if (c != u'\n') {
                out[i] = u' ';
            }
            continue;
        case Str:
        case Chr:
            if (c == u'\\') {
                out[i] = u' ';
                if (i + 1 < out.size())
                    out[++i] = u' ';
            } else if (c == (state == Str ? u'"' : u'\'')) {
                state = Code;
            } else {
                out[i] = u' ';
            }
            continue;
        }
    }
    return out;
}

// The arguments of the call whose opening parenthesis is at `open`.
QStringList arguments(const QString &code, qsizetype open)
{
    QStringList args;
    int depth = 0;
    qsizetype start = open + 1;
    for (qsizetype i = open; i < code.size(); ++i) {
        const QChar c = code.at(i);
        if (c == u'(' || c == u'[' || c == u'{') {
            ++depth;
        } else if (c == u')' || c == u']' || c == u'}') {
            if (--depth == 0) {
                args << code.mid(start, i - start).simplified();
                return args;
            }
        } else if (c == u',' && depth == 1) {
            args << code.mid(start, i - start).simplified();
            start = i + 1;
        }
    }
    return args;
}

// A slot that is Qt's own, or that runs under the guard: nothing to report.
bool guarded(const QString &slot)
{
    if (slot.startsWith(u'['))
        return slot.contains(QStringLiteral("KEventGuard::Run"));
    static const QRegularExpression member(QStringLiteral("&\\s*(\\w+)\\s*::"));
    const QRegularExpressionMatch m = member.match(slot);
    return m.hasMatch() && m.captured(1).startsWith(u'Q');
}

// What identifies a slot in the list: its member, its captures, or its name.
QString slotHead(const QString &slot)
{
    if (slot.startsWith(u'['))
        return slot.left(slot.indexOf(u']') + 1);
    static const QRegularExpression member(QStringLiteral("&\\s*\\w+\\s*::\\s*\\w+"));
    const QRegularExpressionMatch m = member.match(slot);
    return m.hasMatch() ? m.captured(0).remove(u' ') : slot;
}

// The name a function definition's head gives it (the text from the end of
// the last declaration up to its body); empty when the braces open anything
// else: a namespace, a class, an initialiser.
QString functionName(QString head)
{
    static const QRegularExpression directive(QStringLiteral("^\\s*#.*$"), QRegularExpression::MultilineOption);
    head.remove(directive);
    const qsizetype paren = head.indexOf(u'(');
    if (paren < 0)
        return {};
    static const QRegularExpression scope(QStringLiteral("\\b(class|struct|union|enum|namespace)\\b"));
    if (scope.match(head.mid(head.lastIndexOf(u')') + 1)).hasMatch())
        return {};
    static const QRegularExpression name(QStringLiteral("((?:[\\w~]+\\s*::\\s*)*[\\w~]+)\\s*$"));
    const QRegularExpressionMatch m = name.match(head.left(paren));
    if (!m.hasMatch())
        return {};
    static const QStringList statements{QStringLiteral("if"),     QStringLiteral("for"),   QStringLiteral("while"),
                                        QStringLiteral("switch"), QStringLiteral("catch"), QStringLiteral("return")};
    const QString found = m.captured(1).simplified().remove(u' ');
    return statements.contains(found) ? QString() : found;
}

struct Body {
    qsizetype open, close;
    QString name;
};

// The bodies of the functions defined in `code`, outermost only (a lambda or
// a local class belongs to the function it is written in).
std::vector<Body> functionBodies(const QString &code)
{
    std::vector<Body> bodies;
    std::vector<bool> stack; // per open brace: whether it opens a function body
    qsizetype headStart = 0;
    QString continued; // a constructor whose initialiser list holds braces
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code.at(i);
        const bool inFunction = std::find(stack.begin(), stack.end(), true) != stack.end();
        if (c == u'{') {
            QString name;
            if (!inFunction)
                name = continued.isEmpty() ? functionName(code.mid(headStart, i - headStart)) : continued;
            continued.clear();
            if (!name.isEmpty())
                bodies.push_back({i, code.size(), name});
            stack.push_back(!name.isEmpty());
            headStart = i + 1;
        } else if (c == u'}') {
            if (!stack.empty()) {
                if (stack.back()) {
                    bodies.back().close = i;
                    qsizetype next = i + 1;
                    while (next < code.size() && code.at(next).isSpace())
                        ++next;
                    if (next < code.size() && (code.at(next) == u',' || code.at(next) == u'{'))
                        continued = bodies.back().name;
                }
                stack.pop_back();
            }
            headStart = i + 1;
        } else if (c == u';' && !inFunction) {
            headStart = i + 1;
            continued.clear();
        }
    }
    return bodies;
}

struct Found {
    QString key; // path | function | signal | slot
    QString where;
};

// The plain connections, queued calls and single-shot timers of one source file.
std::vector<Found> plainConnections(const QString &relative, const QString &text)
{
    std::vector<Found> found;
    const QString code = codeOnly(text);
    const std::vector<Body> bodies = functionBodies(code);
    static const QRegularExpression call(QStringLiteral("(?<![\\w:])(?:QObject::)?connect\\s*\\(|"
                                                        "QMetaObject::invokeMethod\\s*\\(|"
                                                        "QTimer::singleShot\\s*\\("));
    for (auto it = call.globalMatch(code); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype open = m.capturedEnd() - 1;
        const QStringList args = arguments(code, open);
        const int line = int(code.left(m.capturedStart()).count(u'\n')) + 1;
        QString function = QStringLiteral("-");
        for (const Body &b : bodies)
            if (b.open < m.capturedStart() && m.capturedStart() < b.close)
                function = b.name;
        QString signal, slot;
        if (m.captured(0).startsWith(QLatin1String("QTimer"))) {
            // (interval, [type,] [context,] slot): the slot comes last.
            if (args.size() < 2)
                continue;
            signal = QStringLiteral("singleShot");
            slot = args.last();
        } else if (m.captured(0).startsWith(QLatin1String("QMetaObject"))) {
            // Only a queued call is an entry of the event loop.
            if (args.size() < 2 || !args.join(u',').contains(QStringLiteral("QueuedConnection")))
                continue;
            signal = QStringLiteral("queued");
            slot = args.at(1);
        } else {
            if (args.size() < 3)
                continue;
            signal = args.at(1);
            slot = args.size() >= 4 && !args.at(2).startsWith(u'[') ? args.at(3) : args.at(2);
        }
        if (guarded(slot))
            continue;
        found.push_back(
            {QStringLiteral("%1 | %2 | %3 | %4").arg(relative, function, signal.remove(u' '), slotHead(slot)),
             QStringLiteral("%1:%2").arg(relative).arg(line)});
    }
    return found;
}

TEST(GuardedConnections, EveryPlainConnectionToOurOwnCodeIsListedWithItsReason)
{
    QFile listFile(kSourceDir + QStringLiteral("/tests/common/plain-connections.txt"));
    ASSERT_TRUE(listFile.open(QIODevice::ReadOnly | QIODevice::Text));
    QMap<QString, int> listed;
    for (const QString &line : QString::fromUtf8(listFile.readAll()).split(u'\n')) {
        if (line.trimmed().isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList parts = line.split(u'|');
        ASSERT_EQ(parts.size(), 5) << "path | function | signal | slot | reason: " << line.toStdString();
        ASSERT_FALSE(parts.at(4).trimmed().isEmpty()) << "no reason given: " << line.toStdString();
        ++listed[QStringLiteral("%1 | %2 | %3 | %4")
                     .arg(parts.at(0).trimmed(), parts.at(1).trimmed(), parts.at(2).trimmed(), parts.at(3).trimmed())];
    }

    QMap<QString, QStringList> seen; // key: where each is
    QDirIterator files(kSourceDir + QStringLiteral("/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString relative = QDir(kSourceDir).relativeFilePath(path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
        for (const Found &f : plainConnections(relative, QString::fromUtf8(file.readAll())))
            seen[f.key] << f.where;
    }
    QStringList unlisted, stale;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        if (it.value().size() > listed.value(it.key()))
            unlisted << QStringLiteral("%1: %2 (%3 made, %4 listed)")
                            .arg(it.value().join(u' '), it.key())
                            .arg(it.value().size())
                            .arg(listed.value(it.key()));
    for (auto it = listed.cbegin(); it != listed.cend(); ++it)
        if (it.value() > seen.value(it.key()).size())
            stale << QStringLiteral("%1 (%2 listed, %3 made)")
                         .arg(it.key())
                         .arg(it.value())
                         .arg(seen.value(it.key()).size());
    EXPECT_TRUE(unlisted.isEmpty()) << "plain connections to our own code; route them through "
                                       "KEventGuard::Connect (or KEventGuard::Run inside a queued call or a timer), or "
                                       "list each with the reason it may stay plain:\n"
                                    << unlisted.join(u'\n').toStdString();
    EXPECT_TRUE(stale.isEmpty()) << "listed but no longer in the sources:\n" << stale.join(u'\n').toStdString();
}

// The scan itself: what it must report and what it must pass over, and the
// function each is made in.
TEST(GuardedConnections, TheScanTellsGuardedFromPlain)
{
    const QString source = QString::fromUtf8(R"src(
#include "x.h"
#define WIRE(a) connect(a, &QTimer::timeout, this, &KThing::macro)

namespace {
const Entry kEntries[] = {{1, "a"}, {2, "b"}};
} // namespace

void KThing::wire()
{
        connect(&m_timer, &QTimer::timeout, this, &KThing::onTick);
        connect(a, &QPushButton::clicked, this, [this] { save(); });
        QObject::connect(b, &QTimer::timeout, [] { work(); });
        connect(c, &QDialogButtonBox::accepted, this, &QDialog::accept);
        KEventGuard::Connect(d, &QTimer::timeout, this, &KThing::onTick, QStringLiteral("x"));
        disconnect(e, nullptr, this, nullptr);
        if (ready) {
            QMetaObject::invokeMethod(this, &KThing::later, Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(this, [this] { KEventGuard::Run(QStringLiteral("y"), [this] { go(); }); },
                                  Qt::QueuedConnection);
        QMetaObject::invokeMethod(this, "direct");
        // connect(f, &QTimer::timeout, this, &KThing::commented);
        text = "connect(g, &QTimer::timeout, this, &KThing::quoted)";
}

KThing::KThing(QWidget *parent) : QWidget(parent), m_list{1, 2}, m_other(3)
{
    QTimer::singleShot(0, this, [this] { close(); });
    QTimer::singleShot(0, this, [this] { close(); });
    QTimer::singleShot(0, this, [this] { KEventGuard::Run(QStringLiteral("z"), [this] { close(); }); });
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    QTimer::singleShot(0, Qt::PreciseTimer, this, &KThing::later);
}

class KOther : public QObject {
public:
    KOther() { connect(x, &QObject::destroyed, [] { gone(); }); }
};
    )src");
    QStringList keys;
    for (const Found &f : plainConnections(QStringLiteral("x.cpp"), source))
        keys << f.key;
    EXPECT_EQ(keys, (QStringList{QStringLiteral("x.cpp | - | &QTimer::timeout | &KThing::macro"),
                                 QStringLiteral("x.cpp | KThing::wire | &QTimer::timeout | &KThing::onTick"),
                                 QStringLiteral("x.cpp | KThing::wire | &QPushButton::clicked | [this]"),
                                 QStringLiteral("x.cpp | KThing::wire | &QTimer::timeout | []"),
                                 QStringLiteral("x.cpp | KThing::wire | queued | &KThing::later"),
                                 QStringLiteral("x.cpp | KThing::KThing | singleShot | [this]"),
                                 QStringLiteral("x.cpp | KThing::KThing | singleShot | [this]"),
                                 QStringLiteral("x.cpp | KThing::KThing | singleShot | &KThing::later"),
                                 QStringLiteral("x.cpp | KOther | &QObject::destroyed | []")}));
}

} // namespace
