// The relay credentials store: a site ID, a relay site id, a stored record and
// a record text from outside. No text reaches another site's records, and a
// record written is read back as it was.

#include "FileFuzz.h"

#include "platform/Settings.h"
#include "sitedb/KRelayCredentials.h"

#include <QFile>
#include <sys/stat.h>

namespace filefuzz {

namespace rc = KRelayCredentials;

namespace {

const QString kSiteA = QStringLiteral("AbCdEfGh12345678");
const QString kSiteB = QStringLiteral("ZyXwVuTs98765432");
const QString kRelayId = QStringLiteral("000012345678");

void storeNeighbours()
{
    for (const QString &site : {kSiteA, kSiteB})
        if (rc::WriteEncryptedRegValue(rc::MakeAuthCodeRecord(QStringLiteral("K7x9Q2m4")), rc::KeyPath(site),
                                       rc::ValueName(kRelayId)) != rc::Written)
            fail(QStringLiteral("the neighbours' records were not written"));
}

void prepare(const QString &work)
{
    // A fixed key, so that the seeds' records open in every run.
    const QString key = work + QStringLiteral("/relay.key");
    writeFile(key, QByteArray(32, 'k'));
    ::chmod(QFile::encodeName(key).constData(), 0600);
    rc::SetKeyFileForTest(key);
    storeNeighbours();
}

void run(std::uint8_t, const QByteArray &file)
{
    // Site ID, relay site id, stored value, record text: one a line.
    QList<QByteArray> parts = file.split('\n');
    while (parts.size() < 4)
        parts << QByteArray();
    const QString siteId = QString::fromUtf8(parts[0]);
    const QString relayId = QString::fromUtf8(parts[1]);
    const QString record = QString::fromUtf8(parts[3]);
    const QString key = rc::KeyPath(siteId);
    const QString value = rc::ValueName(relayId);
    // A damaged store holds anything at a site's own place.
    if (rc::IsSiteId(siteId) && siteId != kSiteA && siteId != kSiteB) {
        auto settings = zen::openSettings();
        settings->setValue(key + QLatin1Char('/') + value, QString::fromLatin1(parts[2]));
    }
    QString text;
    if (rc::ReadEncryptedRegValue(text, key, value))
        rc::ParseAuthCodeRecord(text);
    rc::ParseAuthCodeRecord(record);
    const int written = rc::WriteEncryptedRegValue(record, key, value);
    if (written == rc::Written) {
        if (!rc::IsSiteId(siteId))
            fail(QStringLiteral("a record was written at a place no site ID names"));
        QString back;
        if (!rc::ReadEncryptedRegValue(back, key, value) || back != record)
            fail(QStringLiteral("a record written is not read back as it was"));
    }
    rc::RemoveSite(siteId);
    for (const QString &site : {kSiteA, kSiteB}) {
        if (site == siteId)
            continue;
        QString kept;
        if (!rc::ReadEncryptedRegValue(kept, rc::KeyPath(site), rc::ValueName(kRelayId)) ||
            rc::ParseAuthCodeRecord(kept) != QStringLiteral("K7x9Q2m4"))
            fail(QStringLiteral("another site's record was lost"));
    }
    if (siteId == kSiteA || siteId == kSiteB)
        storeNeighbours();
}

QList<QByteArray> seeds()
{
    QList<QByteArray> out;
    const QString site = QStringLiteral("Qw3rTy7uI9oP1aS2");
    for (const QString &code : {QStringLiteral("A1b2C3d4"), QStringLiteral("")}) {
        const QString record = rc::MakeAuthCodeRecord(code);
        rc::WriteEncryptedRegValue(record, rc::KeyPath(site), rc::ValueName(kRelayId));
        const QString stored =
            zen::openSettings()->value(rc::KeyPath(site) + QLatin1Char('/') + rc::ValueName(kRelayId)).toString();
        out << (site + QLatin1Char('\n') + kRelayId + QLatin1Char('\n') + stored + QLatin1Char('\n') + record).toUtf8();
        rc::RemoveSite(site);
    }
    return out;
}

} // namespace

Target relayStoreTarget()
{
    return {"relay", prepare, run, seeds};
}

} // namespace filefuzz
