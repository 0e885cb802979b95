// Every slot or lambda of ours that a signal or a queued call reaches runs
// under KEventGuard. The sources are read for plain connections; those that
// may stay plain are listed, each with its reason, in plain-connections.txt.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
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

struct Found {
    QString key; // path | signal | slot
    QString where;
};

// The plain connections and queued calls of one source file.
std::vector<Found> plainConnections(const QString &relative, const QString &text)
{
    std::vector<Found> found;
    const QString code = codeOnly(text);
    static const QRegularExpression call(
        QStringLiteral("(?<![\\w:])(?:QObject::)?connect\\s*\\(|QMetaObject::invokeMethod\\s*\\("));
    for (auto it = call.globalMatch(code); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype open = m.capturedEnd() - 1;
        const QStringList args = arguments(code, open);
        const int line = int(code.left(m.capturedStart()).count(u'\n')) + 1;
        QString signal, slot;
        if (m.captured(0).startsWith(QLatin1String("QMetaObject"))) {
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
        found.push_back({QStringLiteral("%1 | %2 | %3").arg(relative, signal.remove(u' '), slotHead(slot)),
                         QStringLiteral("%1:%2").arg(relative).arg(line)});
    }
    return found;
}

TEST(GuardedConnections, EveryPlainConnectionToOurOwnCodeIsListedWithItsReason)
{
    QFile listFile(kSourceDir + QStringLiteral("/tests/common/plain-connections.txt"));
    ASSERT_TRUE(listFile.open(QIODevice::ReadOnly | QIODevice::Text));
    QSet<QString> listed;
    for (const QString &line : QString::fromUtf8(listFile.readAll()).split(u'\n')) {
        if (line.trimmed().isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList parts = line.split(u'|');
        ASSERT_EQ(parts.size(), 4) << "path | signal | slot | reason: " << line.toStdString();
        ASSERT_FALSE(parts.at(3).trimmed().isEmpty()) << "no reason given: " << line.toStdString();
        listed.insert(
            QStringLiteral("%1 | %2 | %3").arg(parts.at(0).trimmed(), parts.at(1).trimmed(), parts.at(2).trimmed()));
    }

    QSet<QString> seen;
    QStringList unlisted;
    QDirIterator files(kSourceDir + QStringLiteral("/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString relative = QDir(kSourceDir).relativeFilePath(path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
        for (const Found &f : plainConnections(relative, QString::fromUtf8(file.readAll()))) {
            seen.insert(f.key);
            if (!listed.contains(f.key))
                unlisted << f.where + QStringLiteral(": ") + f.key;
        }
    }
    EXPECT_TRUE(unlisted.isEmpty()) << "plain connections to our own code; route them through "
                                       "KEventGuard::Connect (or KEventGuard::Run inside a queued call), or list "
                                       "them with the reason they may stay plain:\n"
                                    << unlisted.join(u'\n').toStdString();
    QStringList stale;
    for (const QString &key : std::as_const(listed))
        if (!seen.contains(key))
            stale << key;
    EXPECT_TRUE(stale.isEmpty()) << "listed but no longer in the sources:\n" << stale.join(u'\n').toStdString();
}

// The scan itself: what it must report and what it must pass over.
TEST(GuardedConnections, TheScanTellsGuardedFromPlain)
{
    const QString source = QString::fromUtf8(R"src(
        connect(&m_timer, &QTimer::timeout, this, &KThing::onTick);
        connect(a, &QPushButton::clicked, this, [this] { save(); });
        QObject::connect(b, &QTimer::timeout, [] { work(); });
        connect(c, &QDialogButtonBox::accepted, this, &QDialog::accept);
        KEventGuard::Connect(d, &QTimer::timeout, this, &KThing::onTick, QStringLiteral("x"));
        disconnect(e, nullptr, this, nullptr);
        QMetaObject::invokeMethod(this, &KThing::later, Qt::QueuedConnection);
        QMetaObject::invokeMethod(this, [this] { KEventGuard::Run(QStringLiteral("y"), [this] { go(); }); },
                                  Qt::QueuedConnection);
        QMetaObject::invokeMethod(this, "direct");
        // connect(f, &QTimer::timeout, this, &KThing::commented);
        text = "connect(g, &QTimer::timeout, this, &KThing::quoted)";
    )src");
    QStringList keys;
    for (const Found &f : plainConnections(QStringLiteral("x.cpp"), source))
        keys << f.key;
    EXPECT_EQ(keys, (QStringList{QStringLiteral("x.cpp | &QTimer::timeout | &KThing::onTick"),
                                 QStringLiteral("x.cpp | &QPushButton::clicked | [this]"),
                                 QStringLiteral("x.cpp | &QTimer::timeout | []"),
                                 QStringLiteral("x.cpp | queued | &KThing::later")}));
}

} // namespace
