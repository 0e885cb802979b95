/*
 * Holds the site tree's nodes: the data that all nodes share, the group, and the root with the
 * password, export settings and trace defaults. Store and Load work as a chain in which a derived
 * class first runs its base's part and then handles its own fields, so both must keep one field
 * order. Storing a node clears its m_modified, and IsTreeModified gathers the flags of a subtree.
 * A parent owns its children, who point back to it. Windows and the tree view are reached through
 * KSiteDBHost, which may be absent, as the null checks allow for.
 */
#include "sitedb/KSysModel.h"

#include "common/KActivityLog.h"
#include "logdb/graphtypes/KHistoryTrace.h"
#include "platform/text/Cp1252.h"
#include "platform/ui/MessageBox.h"
#include "sitedb/KSiteDBReport.h"
#include "sitedb/KSiteDBSeams.h"
#include "sitedb/KSiteDatabase.h"

#include <QLocale>
#include <QRegularExpression>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

// Eight characters, a number that SetName's message gives in words.
const QString KSysModel::kForbiddenNameChars = QStringLiteral("\\/:*?<>|");

// True means refused, with the user already told which characters are at fault; the caller then
// just stops.
bool KSysModel::RefuseUnstorable(const QString &text)
{
    const QStringList outside = zen::outsideCp1252(text);
    if (outside.isEmpty())
        return false;
    zenMessageBox(QStringLiteral("The site database cannot store %1: %2\nRemove or replace %3 and try again.")
                      .arg(outside.size() == 1 ? QStringLiteral("this character") : QStringLiteral("these characters"),
                           outside.join(QLatin1Char(' ')),
                           outside.size() == 1 ? QStringLiteral("it") : QStringLiteral("them")),
                  QStringLiteral("Error"), MB_OK | MB_ICONEXCLAMATION);
    return true;
}

namespace {

const QString kPasswordCaption = QStringLiteral("Password Manager");
constexpr int kSaltBytes = 16;
// parseHash accepts no other lengths, so a change to either size would make the hashes already
// stored unreadable.
constexpr int kKeyBytes = 32;

void versionNotSupported(const QString &who, const QString &nodeName, qint32 version)
{
    const QString text = QStringLiteral("%1 archiving - version %2 not supported.").arg(who).arg(version);
    KActivityLog::WriteForSite(nodeName, text);
    zenMessageBox(text, QStringLiteral("Error"), MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

// A test's replacement for the random source; while it is empty, RAND_bytes is used.
std::function<bool(unsigned char *, int)> &saltSource()
{
    static std::function<bool(unsigned char *, int)> source;
    return source;
}

// Fills `salt` at the size it already has, so the caller must size it first.
bool drawSalt(QByteArray &salt)
{
    auto *bytes = reinterpret_cast<unsigned char *>(salt.data());
    if (saltSource())
        return saltSource()(bytes, int(salt.size()));
    // RAND_bytes can also report failure as -1, which would pass as true; hence the comparison
    // with 1.
    return RAND_bytes(bytes, int(salt.size())) == 1;
}

QByteArray pbkdf2(const QString &password, const QByteArray &salt, int iterations)
{
    // The hash is made over the UTF-8 bytes. With another encoding here, stored hashes of
    // passwords beyond ASCII would no longer match.
    const QByteArray pw = password.toUtf8();
    QByteArray key(kKeyBytes, '\0');
    // A failure gives an empty key, which callers tell by its size.
    if (PKCS5_PBKDF2_HMAC(pw.constData(), int(pw.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
                          int(salt.size()), iterations, EVP_sha256(), kKeyBytes,
                          reinterpret_cast<unsigned char *>(key.data())) != 1)
        return {};
    return key;
}

// The parts of a stored hash. The round count is taken only near the one this
// program writes: a file could otherwise make every password check run for
// minutes.
bool parseHash(const QString &hash, int &iterations, QByteArray &salt, QByteArray &key)
{
    // The form is "pbkdf2-sha256$rounds$salt$key". Base64 does not use '$', so a whole hash splits
    // into exactly four parts.
    const QStringList parts = hash.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256"))
        return false;
    bool ok = false;
    iterations = parts[1].toInt(&ok);
    // Both limits are allowed values. Raising kHashIterations would refuse hashes stored with
    // fewer rounds, and their databases with them.
    if (!ok || iterations < KSysRootModel::kHashIterations || iterations > KSysRootModel::kMaxHashIterations)
        return false;
    salt = QByteArray::fromBase64(parts[2].toLatin1());
    key = QByteArray::fromBase64(parts[3].toLatin1());
    // fromBase64 skips characters it does not know instead of failing, so a shortened part shows
    // in its decoded length.
    return salt.size() == kSaltBytes && key.size() == kKeyBytes;
}

} // namespace

bool IsSafeSiteFolderName(const QString &name)
{
    // "site7" and "site123456789" match; "site" alone and a name with ten digits do not. Nine
    // digits also fit a 32-bit number.
    static const QRegularExpression re(QStringLiteral("^site[0-9]{1,9}$"));
    return re.match(name).hasMatch();
}

bool IsSafeFolderComponent(const QString &name)
{
    // Keeps the name to one level below its parent: a separator or ".." would lead to another
    // folder once the two are joined, and a colon can name a drive.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0) || c == QLatin1Char(':'))
            return false;
    return true;
}

// ---------------------------------------------------------------- KSysModel

KSysModel::KSysModel(KSiteDatabase *db) : m_db(db)
{
    // Prompts that stand in the fields until the user replaces them; the country is taken from the
    // system's locale.
    m_address = QStringLiteral("<Enter address here>");
    m_city = QStringLiteral("<Enter city here>");
    m_contact = QStringLiteral("<Enter contact name>");
    m_phone = QStringLiteral("<Enter contact's voice number>");
    m_country = QLocale::territoryToString(QLocale::system().territory());
}

// A new node starts with its parent's address and contact data, but not with its name, type or
// children. It points to the parent at once, while the parent owns it only after AddChild.
KSysModel::KSysModel(KSiteDatabase *db, const KSysModel &parent)
    : m_address(parent.m_address), m_city(parent.m_city), m_contact(parent.m_contact), m_phone(parent.m_phone),
      m_country(parent.m_country), m_notes(parent.m_notes), m_state(parent.m_state), m_postCode(parent.m_postCode),
      m_db(db), m_parent(const_cast<KSysModel *>(&parent))
{}

KSysModel::~KSysModel() = default;

bool KSysModel::ReadNodeRecord(zen::ArchiveReader &ar)
{
    // The version comes first and decides what follows. When it is unknown, nothing else is read,
    // and the message is logged under the name the node had before.
    const qint32 version = ar.readI32();
    bool ok = true;
    if (version == 1 || version == 2) {
        m_recordVersion = version;
        m_expanded = ar.readI32();
        // The type is the one the node's class implies: a record of another
        // type would be written back as such, and the file would no longer read.
        ar.readI32();
        m_name = ar.readString();
        m_address = ar.readString();
        m_city = ar.readString();
        m_state = ar.readString();
        m_postCode = ar.readString();
        m_country = ar.readString();
        m_contact = ar.readString();
        m_phone = ar.readString();
        if (version == 2) {
            m_notes = ar.readString();
        } else {
            m_notes.clear();
            // Version 1 had no notes. The node counts as changed, so that the next save writes it
            // in the current form.
            m_modified = 1;
        }
    } else {
        versionNotSupported(QStringLiteral("KSysModel"), m_name, version);
        ok = false;
    }
    // The file holds no parent; AddChild sets it when the node is put into a tree.
    m_parent = nullptr;
    return ok;
}

// Writes the fields in the order ReadNodeRecord takes them, in the current version even if the
// node was read from an older one. A field added here needs a new version and a branch there.
void KSysModel::WriteNodeRecord(zen::ArchiveWriter &ar)
{
    m_recordVersion = kNodeRecordVersion;
    ar.writeI32(kNodeRecordVersion);
    ar.writeI32(m_expanded);
    ar.writeI32(m_nodeType);
    ar.writeString(m_name);
    ar.writeString(m_address);
    ar.writeString(m_city);
    ar.writeString(m_state);
    ar.writeString(m_postCode);
    ar.writeString(m_country);
    ar.writeString(m_contact);
    ar.writeString(m_phone);
    ar.writeString(m_notes);
    // Cleared for this node alone; its children keep their flags until they are stored themselves.
    m_modified = 0;
}

void KSysModel::Store(zen::ArchiveWriter &ar)
{
    WriteNodeRecord(ar);
}

void KSysModel::Load(zen::ArchiveReader &ar)
{
    // The user has been told by ReadNodeRecord; this passes the refusal on to whoever reads the
    // file.
    if (!ReadNodeRecord(ar))
        ar.fail(QStringLiteral("a node record of a version this program does not know"));
}

// True when no settings window stands in the way, or else whatever the host says of closing it.
bool KSysModel::Close()
{
    KSiteDBHost *host = KSiteDBHost::instance();
    if (host && host->HasSettingsWindow(*this))
        return host->CloseSettings(*this);
    return true;
}

bool KSysModel::IsIdle() const
{
    KSiteDBHost *host = KSiteDBHost::instance();
    return !host || !host->HasSettingsWindow(*this);
}

bool KSysModel::SetName(const QString &name)
{
    if (name != m_name) {
        // The first forbidden character found is the one the message names; the node then keeps
        // its old name.
        for (const QChar c : name) {
            if (kForbiddenNameChars.contains(c)) {
                zenMessageBox(QStringLiteral("The name cannot contain any of the following eight characters: %1.  "
                                             "Remove or replace the \"%2\" and try again.")
                                  .arg(kForbiddenNameChars, QString(c)),
                              QStringLiteral("Error"), MB_OK | MB_TASKMODAL);
                return false;
            }
        }
        m_name = name;
        m_modified = 1;
    }
    // Done for an unchanged name too, so the tree's label is set again after any accepted entry.
    if (KSiteDBHost *host = KSiteDBHost::instance())
        host->SetItemLabel(*this);
    return true;
}

// Names read from a file do not pass through SetName, so forbidden characters can still occur
// here. The result need not be unique: "A/B" and "A:B" both give "A_B".
QString KSysModel::GetSafeFileName() const
{
    QString name = m_name;
    for (const QChar c : kForbiddenNameChars)
        name.replace(c, QLatin1Char('_'));
    return name;
}

void KSysModel::OpenSettings(int page)
{
    if (KSiteDBHost *host = KSiteDBHost::instance())
        host->OpenSettings(*this, page);
}

bool KSysModel::IsSettingsOpen() const
{
    KSiteDBHost *host = KSiteDBHost::instance();
    return host && host->HasSettingsWindow(*this);
}

void KSysModel::UpdateTreeIcons()
{
    if (KSiteDBHost *host = KSiteDBHost::instance())
        host->UpdateTreeIcons(*this);
}

// Climbs to the topmost node. A node not yet in a tree, such as one just read, ends at itself, and
// the database's root is taken instead; null when there is no database either.
KSysRootModel *KSysModel::GetRoot()
{
    KSysModel *node = this;
    while (node->m_parent)
        node = node->m_parent;
    if (auto *root = dynamic_cast<KSysRootModel *>(node))
        return root;
    return m_db ? m_db->GetRoot() : nullptr;
}

void KSysModel::SetExpanded(bool expanded)
{
    // Compared as a truth value: a file may hold a number other than 1 for expanded, and that
    // alone is no change.
    if ((m_expanded != 0) != expanded) {
        m_expanded = expanded ? 1 : 0;
        m_modified = 1;
    }
}

// Takes ownership; the returned pointer is good as long as the child lives. Among three children,
// position 1 puts the new one second, while 3 or a negative position puts it last.
KSysModel *KSysModel::AddChild(std::unique_ptr<KSysModel> child, qsizetype position)
{
    child->m_parent = this;
    KSysModel *raw = child.get();
    if (position < 0 || position >= qsizetype(m_children.size()))
        m_children.push_back(std::move(child));
    else
        m_children.insert(m_children.begin() + position, std::move(child));
    return raw;
}

std::unique_ptr<KSysModel> KSysModel::TakeChild(KSysModel *child)
{
    // From the back: a tree is let go of from its last child, and a fleet's
    // root holds thousands.
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        if (it->get() == child) {
            // Moved out before the erase, which would otherwise destroy the node.
            std::unique_ptr<KSysModel> taken = std::move(*it);
            // A reverse iterator's base() lies one past its element, so the step forward comes
            // first: for the last child, base() alone would be end().
            m_children.erase(std::next(it).base());
            taken->m_parent = nullptr;
            return taken;
        }
    }
    // Not a direct child of this node: deeper levels are not searched.
    return {};
}

// Stops at the first changed node; the whole subtree is walked when there is none.
bool KSysModel::IsTreeModified() const
{
    if (m_modified)
        return true;
    for (const auto &child : m_children)
        if (child->IsTreeModified())
            return true;
    return false;
}

// ---------------------------------------------------------------- group

KSysGroupModel::KSysGroupModel(KSiteDatabase *db, const KSysModel &parent) : KSysModel(db, parent)
{
    // The base copies the parent's contact data but neither its name nor its type, so both are set
    // here.
    m_name = QStringLiteral("New Group");
    m_nodeType = Group;
}

void KSysGroupModel::Store(zen::ArchiveWriter &ar)
{
    WriteNodeRecord(ar);
    m_groupVersion = 1;
    ar.writeI32(m_groupVersion);
}

void KSysGroupModel::Load(zen::ArchiveReader &ar)
{
    KSysModel::Load(ar);
    // Kept as read, without a check; Store sets it to 1 again.
    m_groupVersion = ar.readI32();
}

// ---------------------------------------------------------------- root

std::array<KTraceDefaults, KSysRootModel::kTraceCount> KSysRootModel::ProgramTraceDefaults()
{
    struct Row {
        const char *name;
        const char *units;
        const char *type;
        int minSpan;
        qint32 color;
        qint32 marker;
    };
    static const Row rows[kTraceCount] = {
        {"Temperature", "\u00B0F", "1DECPT", 50, 0x000000, 0},
        {"Superheat", "\u00B0F", "1DECPT", 50, 0x0000FF, 1},
        {"Valve Position", "%", "NUMERIC", 10, 0xCD0000, 2},
        {"Pressure", "PSIG", "1DECPT", 50, 0x008000, 3},
    };
    std::array<KTraceDefaults, kTraceCount> traces;
    for (int k = 0; k < kTraceCount; ++k) {
        KTraceDefaults &t = traces[size_t(k)];
        // Row k gets the code 0x2000 + k, which TraceDefaultIndex turns back into k.
        t.code = qint16(0x2000 + k);
        t.name = QString::fromUtf8(rows[k].name);
        t.units = QString::fromUtf8(rows[k].units);
        t.displayType = QString::fromLatin1(rows[k].type);
        // The table gives percent, scaled here to 32767 and rounded by the added 50: 50 % gives
        // 1638400 / 100 = 16384, and 10 % gives 3277.
        t.minSpan = (rows[k].minSpan * 32767 + 50) / 100;
        t.autoScale = 1;
        t.isShown = k == 0 ? 0 : 2;
        t.yAxisGroup = -1;
        t.yAxisLocation = -1;
        t.screenColor = rows[k].color;
        t.screenLineSize = 0;
        t.screenMarker = 0;
        t.printerColor = 0;
        t.printerLineSize = 0;
        // The row's marker goes to the printer line, where the colours are all 0; on screen the
        // lines differ by colour and share marker 0.
        t.printerMarker = rows[k].marker;
    }
    return traces;
}

namespace {

void applyLine(qint32 color, qint32 size, qint32 marker, KHistoryTraceLineConfig &line)
{
    line.m_crColor = quint32(color);
    line.SetSizeIndex(size);
    line.SetMarkerIndex(marker);
}

// Copies the look and scaling alone; the defaults' code, name, units and display type are not
// passed on.
void applyTrace(const KTraceDefaults &d, KHistoryTraceConfig &config)
{
    applyLine(d.screenColor, d.screenLineSize, d.screenMarker, config.m_screenLine);
    applyLine(d.printerColor, d.printerLineSize, d.printerMarker, config.m_printerLine);
    config.m_nMinSpan = d.minSpan;
    config.m_nIsShown = d.isShown;
    config.m_bAutoScale = d.autoScale;
    config.m_nYAxisGroup = d.yAxisGroup;
    config.m_nYAxisLocation = d.yAxisLocation;
}

// Index 0 is the screen line; any other index for which the trace has a line gets the printer
// values. False, with nothing changed, when it has none.
bool applyLineOf(const KTraceDefaults &d, quint8 index, KHistoryTrace &trace)
{
    KHistoryTraceLineConfig *line = trace.GetLineConfig(index);
    if (!line)
        return false;
    if (index == 0)
        applyLine(d.screenColor, d.screenLineSize, d.screenMarker, *line);
    else
        applyLine(d.printerColor, d.printerLineSize, d.printerMarker, *line);
    return true;
}

} // namespace

int KSysRootModel::TraceDefaultIndex(quint16 code)
{
    // The top four bits must be 2 and the low twelve an index into the defaults: 0x2001 gives 1,
    // while 0x3001 gives -1.
    return (code >> 12) == 2 && (code & 0xFFF) < kTraceCount ? int(code & 0xFFF) : -1;
}

// False, with `config` left as it is, when its channel has no defaults. The user's values come
// from the database file; ApplyProgramTraceDefaults uses the built-in ones.
bool KSysRootModel::ApplyUserTraceDefaults(KHistoryTraceConfig &config) const
{
    const int k = TraceDefaultIndex(config.m_nChannel);
    if (k < 0)
        return false;
    applyTrace(m_userTraces[size_t(k)], config);
    return true;
}

bool KSysRootModel::ApplyProgramTraceDefaults(KHistoryTraceConfig &config)
{
    const int k = TraceDefaultIndex(config.m_nChannel);
    if (k < 0)
        return false;
    applyTrace(ProgramTraceDefaults()[size_t(k)], config);
    return true;
}

bool KSysRootModel::ApplyUserLineDefaults(KHistoryTrace &trace, quint8 line) const
{
    const int k = TraceDefaultIndex(trace.GetHCode());
    return k >= 0 && applyLineOf(m_userTraces[size_t(k)], line, trace);
}

bool KSysRootModel::ApplyProgramLineDefaults(KHistoryTrace &trace, quint8 line)
{
    const int k = TraceDefaultIndex(trace.GetHCode());
    return k >= 0 && applyLineOf(ProgramTraceDefaults()[size_t(k)], line, trace);
}

KSysRootModel::KSysRootModel(KSiteDatabase *db) : KSysGroupModel(db)
{
    m_name = QStringLiteral("New Database");
    m_nodeType = Root;
    m_defaultTime = zen::OleDateTime::fromDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
    // Load replaces just the entries the file holds, so a file without trace defaults keeps these.
    m_userTraces = ProgramTraceDefaults();
    const auto modems = KSiteDevices::instance().Modems();
    // The first modem listed becomes the default; without any, the members keep their initial
    // values.
    if (!modems.empty()) {
        m_defaultModemName = modems.front().name;
        m_defaultModemChannel = modems.front().channel;
    }
    if (KSiteDBHost *host = KSiteDBHost::instance())
        host->StartAutoDownloadTimer();
}

KSysRootModel::~KSysRootModel() = default;

// The order here is read in two places, Load and StoredFolderName: a change of layout needs a new
// kRootVersion and changes in both.
void KSysRootModel::Store(zen::ArchiveWriter &ar)
{
    KSysGroupModel::Store(ar);
    m_rootVersion = kRootVersion;
    ar.writeI32(kRootVersion);
    ar.writeI32(m_autoDownload);
    ar.writeU8(quint8(m_exportDelimiter));
    ar.writeU8(quint8(m_exportRadix));
    ar.writeDateTime(m_defaultTime);
    ar.writeString(m_passwordHash);
    // Holds a place that Load reads and drops, as does the 0 after the modem's name. Without them,
    // the fields behind would be read from the wrong place.
    ar.writeString(QString());
    ar.writeString(m_defaultModemName);
    ar.writeI32(0);
    ar.writeI32(m_defaultModemChannel);
    ar.writeI32(kTraceCount);
    for (const KTraceDefaults &t : m_userTraces) {
        ar.writeI16(t.code);
        // Eleven numbers of 4 bytes after a code of 2 make 46 bytes, the record size Load and
        // StoredFolderName reckon with. Name, units and display type are not stored.
        for (qint32 v : {t.autoScale, t.isShown, t.minSpan, t.yAxisGroup, t.yAxisLocation, t.screenColor,
                         t.screenLineSize, t.screenMarker, t.printerColor, t.printerLineSize, t.printerMarker})
            ar.writeI32(v);
    }
    ar.writeString(m_folderName);
    m_modified = 0;
}

void KSysRootModel::Load(zen::ArchiveReader &ar)
{
    KSysGroupModel::Load(ar);
    m_nodeType = Root;
    // A root just read counts as changed, so IsTreeModified answers true until the flag is
    // cleared.
    m_modified = 1;
    const qint32 version = ar.readI32();
    if (version < 1 || version > kRootVersion) {
        versionNotSupported(QStringLiteral("KSysRootModel"), m_name, version);
        ar.fail(QStringLiteral("a root record of a version this program does not know"));
    }
    m_rootVersion = version;
    m_autoDownload = ar.readI32();
    m_exportDelimiter = char(ar.readU8());
    m_exportRadix = char(ar.readU8());
    m_defaultTime = ar.readDateTime();
    // Before kRootVersion this string is the password itself, from then on its hash. The end of
    // this function tells the two apart.
    const QString password = ar.readString();
    // A version 1 record has no modem fields; the constructor's choice stays.
    if (version >= 2) {
        ar.readString();
        m_defaultModemName = ar.readString();
        ar.readI32();
        m_defaultModemChannel = ar.readI32();
    }
    if (version >= 3) {
        const qint32 count = ar.readI32();
        if (count > 0) {
            // Bounded by the file: each record takes 46 bytes.
            if (qint64(count) * 46 > ar.remaining())
                ar.fail(QStringLiteral("more trace defaults than the file holds"));
            for (qint32 k = 0; k < count; ++k) {
                // Starts from the present entry to keep its name, units and display type, which
                // the file does not hold. A count of 2 replaces the first two entries. With more
                // than kTraceCount, the records are read through to reach the folder's name, and
                // none is kept.
                KTraceDefaults t = count <= kTraceCount ? m_userTraces[size_t(k)] : KTraceDefaults{};
                t.code = ar.readI16();
                t.autoScale = ar.readI32();
                t.isShown = ar.readI32();
                t.minSpan = ar.readI32();
                t.yAxisGroup = ar.readI32();
                t.yAxisLocation = ar.readI32();
                t.screenColor = ar.readI32();
                t.screenLineSize = ar.readI32();
                t.screenMarker = ar.readI32();
                t.printerColor = ar.readI32();
                t.printerLineSize = ar.readI32();
                t.printerMarker = ar.readI32();
                // A value out of range is replaced, not refused: 7 becomes 2 here, and an axis
                // location of 3 becomes -1 below.
                if (t.isShown < 0 || t.isShown > 2)
                    t.isShown = 2;
                if (t.yAxisLocation < -1 || t.yAxisLocation > 2)
                    t.yAxisLocation = -1;
                if (count <= kTraceCount)
                    m_userTraces[size_t(k)] = t;
            }
        }
    }
    if (version >= 4) {
        QString folder = ar.readString();
        // "\Logs\" becomes "Logs". A backslash inside the name stays, and the check below then
        // refuses it.
        while (folder.startsWith(QLatin1Char('\\')))
            folder.remove(0, 1);
        while (folder.endsWith(QLatin1Char('\\')))
            folder.chop(1);
        if (!IsSafeFolderComponent(folder))
            ar.fail(QStringLiteral("the data folder name \"%1\" is not a plain folder name").arg(folder));
        m_folderName = folder;
    }
    // An older file holds the password in clear. It is hashed at once, so that the next Store
    // writes the hash, and m_hadClearPassword remembers how it was found.
    if (version < kRootVersion) {
        m_hadClearPassword = !password.isEmpty();
        m_passwordHash = password.isEmpty() ? QString() : HashPassword(password);
        // Opened without its password, the database would be saved without one.
        if (!password.isEmpty() && m_passwordHash.isEmpty())
            ar.fail(QStringLiteral("the database password could not be protected (no random salt)"));
    } else {
        // Refused now, because VerifyPassword would turn down every entry against such a hash and
        // the user would be asked in vain.
        if (!password.isEmpty() && !IsWellFormedHash(password))
            ar.fail(QStringLiteral("the password hash is damaged"));
        m_passwordHash = password;
    }
    if (version == 1 && m_db)
        m_db->GetReport().AddProblem(KSiteDBReport::OlderVersion);
    if (m_autoDownload)
        if (KSiteDBHost *host = KSiteDBHost::instance())
            host->StartAutoDownloadTimer();
}

// Finds the data folder's name in a file's bytes without building a tree or showing a message. It
// steps over the fields in their stored order, so it must follow each change to Store and Load.
// Empty when the bytes are not such a file.
QString KSysRootModel::StoredFolderName(const QByteArray &file)
{
    // The layout Load reads, up to the folder's name.
    try {
        zen::ArchiveReader ar(file);
        // A version and a node type stand before the object's tag; the root's own record begins
        // behind the tag.
        const qint32 wrapper = ar.readI32();
        if ((wrapper != 1 && wrapper != 2) || ar.readI32() != Root)
            return {};
        ar.readObjectTag(QStringLiteral("KSysRootModel"));
        const qint32 node = ar.readI32();
        if (node != 1 && node != 2)
            return {};
        ar.readI32();
        ar.readI32();
        // Name, address, city, state, post code, country, contact and phone make eight strings;
        // version 2 adds the notes.
        for (int i = 0; i < (node == 2 ? 9 : 8); ++i)
            ar.readString();
        ar.readI32(); // the group's version
        const qint32 version = ar.readI32();
        if (version < 1 || version > kRootVersion)
            return {};
        // Records before version 4 hold no folder name; this one stands for them.
        if (version < 4)
            return QStringLiteral("Logs");
        ar.readI32();
        ar.readU8();
        ar.readU8();
        ar.readDateTime();
        // The password or its hash, the unused string and the modem's name, then the unused number
        // and the modem's channel.
        ar.readString();
        ar.readString();
        ar.readString();
        ar.readI32();
        ar.readI32();
        const qint32 count = ar.readI32();
        if (count < 0 || qint64(count) * 46 > ar.remaining())
            return {};
        // Steps over the records two bytes at a time: 46 bytes are 23 reads, so 4 records take 92.
        for (qint32 k = 0; k < count * 23; ++k)
            ar.readI16();
        QString folder = ar.readString();
        // Trimmed as in Load, so that both arrive at the same name.
        while (folder.startsWith(QLatin1Char('\\')))
            folder.remove(0, 1);
        while (folder.endsWith(QLatin1Char('\\')))
            folder.chop(1);
        return folder;
    } catch (const zen::ArchiveError &) {
        return {};
    }
}

// An empty password gives an empty hash, which means no protection, but an empty result for any
// other password means failure: callers must tell the two apart. The salt is new at each call, so
// one password gives different texts. Rounds outside parseHash's limits would make a hash that
// cannot be verified.
QString KSysRootModel::HashPassword(const QString &password, int iterations)
{
    if (password.isEmpty())
        return {};
    QByteArray salt(kSaltBytes, '\0');
    if (!drawSalt(salt))
        return {};
    const QByteArray key = pbkdf2(password, salt, iterations);
    if (key.isEmpty())
        return {};
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(key.toBase64()));
}

// Repeats the hashing with the stored salt and rounds and compares the keys. An empty or damaged
// hash gives false, so a database without a password has to be dealt with before the call, as
// CheckPassword does.
bool KSysRootModel::VerifyPassword(const QString &password, const QString &hash)
{
    int iterations = 0;
    QByteArray salt, stored;
    if (!parseHash(hash, iterations, salt, stored))
        return false;
    const QByteArray key = pbkdf2(password, salt, iterations);
    // The size is tested first, as a failed pbkdf2 gives an empty key that the comparison would
    // read past. CRYPTO_memcmp takes the same time wherever the keys differ.
    return key.size() == kKeyBytes && CRYPTO_memcmp(key.constData(), stored.constData(), size_t(kKeyBytes)) == 0;
}

bool KSysRootModel::IsWellFormedHash(const QString &hash)
{
    int iterations = 0;
    QByteArray salt, key;
    return parseHash(hash, iterations, salt, key);
}

void KSysRootModel::SetSaltSourceForTest(std::function<bool(unsigned char *, int)> source)
{
    saltSource() = std::move(source);
}

// An empty password removes the protection. False, with the old hash kept, when a new one could
// not be made.
bool KSysRootModel::SetPassword(const QString &password)
{
    const QString hash = HashPassword(password);
    if (!password.isEmpty() && hash.isEmpty())
        return false;
    m_passwordHash = hash;
    m_hadClearPassword = false;
    m_modified = 1;
    return true;
}

void KSysRootModel::ChangePassword()
{
    auto &boxes = zen::MessageBoxService::instance();
    // Asks again until both entries agree; leaving either prompt ends it with nothing changed.
    for (;;) {
        zen::PromptRequest first{QStringLiteral("Enter New Password:"), kPasswordCaption, {}, true, 0};
        QString entry, confirm;
        if (!boxes.promptText(first, entry))
            return;
        zen::PromptRequest second{QStringLiteral("Confirm New Password:"), kPasswordCaption, {}, true, 0};
        if (!boxes.promptText(second, confirm))
            return;
        if (entry == confirm) {
            // A salted hash is compared by verifying, not as text.
            const bool same = entry.isEmpty() ? m_passwordHash.isEmpty() : VerifyPassword(entry, m_passwordHash);
            // An entry equal to the present password is not hashed anew and does not mark the
            // database as changed, though success is still reported.
            if (!same) {
                const QString hash = HashPassword(entry);
                // Without a hash the password would be gone: the old one stays.
                if (!entry.isEmpty() && hash.isEmpty()) {
                    zenMessageBox(QStringLiteral("The password could not be changed: no random salt could be made "
                                                 "for it.  The database keeps its old password."),
                                  kPasswordCaption, MB_OK | MB_ICONERROR);
                    return;
                }
                m_passwordHash = hash;
                m_modified = 1;
            }
            zenMessageBox(QStringLiteral("Password changed successfully"), kPasswordCaption,
                          MB_OK | MB_ICONINFORMATION);
            return;
        }
        zenMessageBox(QStringLiteral("Passwords do not match!!!"), kPasswordCaption, MB_OK | MB_ICONWARNING);
    }
}

// True without a prompt when no password is set. Leaving the prompt gives false at once, and so
// does the third wrong entry, after its message.
bool KSysRootModel::CheckPassword()
{
    if (m_passwordHash.isEmpty())
        return true;
    auto &boxes = zen::MessageBoxService::instance();
    for (int tries = 0; tries < 3; ++tries) {
        zen::PromptRequest request{QStringLiteral("Enter password:"), kPasswordCaption, {}, true, 0};
        QString entry;
        if (!boxes.promptText(request, entry))
            return false;
        if (VerifyPassword(entry, m_passwordHash))
            return true;
        zenMessageBox(QStringLiteral(" Wrong password!!!"), kPasswordCaption, MB_OK);
    }
    return false;
}

void KSysRootModel::SetDefaultModem(const QString &name)
{
    // Setting the same value again must not mark the database as changed; the setters below keep
    // to this too.
    if (name != m_defaultModemName) {
        m_defaultModemName = name;
        m_modified = 1;
    }
}

void KSysRootModel::SetDefaultModemChannel(qint32 channel)
{
    if (channel != m_defaultModemChannel) {
        m_defaultModemChannel = channel;
        m_modified = 1;
    }
}

void KSysRootModel::SetExportDelimiter(char c)
{
    if (c != m_exportDelimiter) {
        m_exportDelimiter = c;
        m_modified = 1;
    }
}

void KSysRootModel::SetExportRadix(char c)
{
    if (c != m_exportRadix) {
        m_exportRadix = c;
        m_modified = 1;
    }
}

void KSysRootModel::SetDefaultAutoDownloadTime(const zen::OleDateTime &time)
{
    if (!(time == m_defaultTime)) {
        m_defaultTime = time;
        m_modified = 1;
    }
}

void KSysRootModel::SetDatabaseFolderName(const QString &path)
{
    QString p = path;
    while (p.endsWith(QLatin1Char('\\')) || p.endsWith(QLatin1Char('/')))
        p.chop(1);
    // The later of the two separators counts, so both path styles work: "C:\Data\Logs\" and
    // "/data/Logs" give "Logs". With neither present, both searches give -1 and the whole text is
    // the name.
    const qsizetype cut = std::max(p.lastIndexOf(QLatin1Char('\\')), p.lastIndexOf(QLatin1Char('/')));
    const QString name = p.mid(cut + 1);
    if (name != m_folderName) {
        m_folderName = name;
        m_modified = 1;
    }
}
