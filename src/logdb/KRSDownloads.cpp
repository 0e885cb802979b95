/*
 * Writes the download log so that a database error costs an entry, not the download: opening,
 * creating and writing catch exceptions, keep the reason in m_lastError, log it and return false.
 * An attempt starts with NewDownload of type 0, may add rows of other types, and ends with
 * UpdateDownload, which looks up the type 0 row by its date. The same date value therefore has to
 * be passed at the start and at the end.
 */
#include "logdb/KRSDownloads.h"

#include "common/KActivityLog.h"
#include "logdb/KLogDBMgr.h"
#include "logdb/OleDate.h"
#include "platform/db/TableDef.h"

using zen::db::FieldType;
using zen::db::Value;

KRSDownloads::KRSDownloads(KLogDBMgr *manager) : KRSBase(manager)
{
    m_tableName = QStringLiteral("Downloads");
    m_indexName = QStringLiteral("time_idx");
}

// Keeps two texts: the plain exception text for LastError, and in the output argument the report
// with the operation's label, which the callers log.
void KRSDownloads::failedWith(const std::exception &e, const QString &label, QString &text)
{
    m_lastError = ExceptionText(e);
    ReportError(e, label, text);
}

bool KRSDownloads::CreateTable()
{
    m_lastError.clear();
    try {
        zen::db::TableDef td(GetDatabase());
        td.Create(m_tableName);
        td.CreateField(QStringLiteral("date"), FieldType::Date);
        td.CreateField(QStringLiteral("type"), FieldType::Byte);
        td.CreateField(QStringLiteral("status"), FieldType::Byte);
        td.CreateField(QStringLiteral("str"), FieldType::Text, kTextSize);
        td.Append();
        CreateTableIndex(td);
        td.Close();
        // The base's own opening, so that its errors carry this operation's label.
        if (!KRSBase::OpenTable()) {
            m_lastError = QStringLiteral("the table Downloads cannot be opened");
            return false;
        }
    } catch (const std::exception &e) {
        QString text;
        failedWith(e, QStringLiteral("KRSDownloads::CreateTable"), text);
        LogForSite(text);
        return false;
    }
    return true;
}

bool KRSDownloads::OpenTable()
{
    m_lastError.clear();
    try {
        if (KRSBase::OpenTable())
            return true;
        m_lastError = QStringLiteral("the table Downloads cannot be opened");
        return false;
    } catch (const std::exception &e) {
        QString text;
        failedWith(e, QStringLiteral("KRSDownloads::OpenTable"), text);
        LogForSite(text);
        // Not left half open: the next attempt tries again from the start.
        Close();
        return false;
    }
}

void KRSDownloads::CreateTableIndex(zen::db::TableDef &tableDef)
{
    // Because the key is unique, detail rows of one type need different dates; a second row with
    // the same pair is refused and NewDownload returns false.
    tableDef.CreateIndex(m_indexName, {QStringLiteral("date"), QStringLiteral("type")}, true);
}

QString KRSDownloads::fitted(const QString &text, const char *operation) const
{
    // A text of 255 characters passes unchanged; one of 300 is logged at its full length and
    // returned as its first 255.
    if (text.size() <= kTextSize)
        return text;
    // A longer text would be refused by the field, and with it the row or the
    // attempt's result: keep the row, cut the text, and say so.
    LogForSite(QStringLiteral("KRSDownloads::%1 - text of %2 characters cut to %3: %4")
                   .arg(QString::fromLatin1(operation))
                   .arg(text.size())
                   .arg(kTextSize)
                   .arg(KActivityLog::PlainText(text)));
    return text.left(kTextSize);
}

bool KRSDownloads::NewDownload(const QDateTime &date, quint8 type, const QString &text)
{
    // Also used by the error log below, so a row that could not be written can still be
    // identified.
    const double ole = zen::logdb::toOleDate(date);
    m_lastError.clear();
    try {
        if (!CreateEntry()) {
            m_lastError = QStringLiteral("the table Downloads cannot take rows");
            return false;
        }
        SetFieldValue(QStringLiteral("date"), Value(ole));
        SetFieldValue(QStringLiteral("type"), Value(type));
        // Starting value; UpdateDownload replaces it on the type 0 row.
        SetFieldValue(QStringLiteral("status"), Value(0));
        SetFieldValue(QStringLiteral("str"), Value(fitted(text, "NewDownload")));
        AppendEntry();
    } catch (const std::exception &e) {
        // Drops the half-filled row before the error is reported, so the next write does not meet
        // an unfinished one.
        CancelUpdate();
        QString err;
        failedWith(e, QStringLiteral("KRSDownloads::NewDownload"), err);
        LogForSite(QStringLiteral("%1 date %2 type %3 str %4")
                       .arg(err, QString::number(ole, 'f', 6))
                       .arg(type)
                       .arg(KActivityLog::PlainText(text)));
        return false;
    }
    return true;
}

// The date has to convert to exactly the stored number; a time a moment off finds nothing.
bool KRSDownloads::FindSummary(const QDateTime &date)
{
    // The index is unique on date and type: an attempt has one summary row,
    // and the latest row of another attempt is never taken for it.
    return Seek(QStringLiteral("="), {Value(zen::logdb::toOleDate(date)), Value(quint8(0))});
}

bool KRSDownloads::UpdateDownload(const QDateTime &date, quint8 status, const QString &text)
{
    m_lastError.clear();
    try {
        // A missing row is reported and not added; the text goes to the log, so the result can
        // still be read there.
        if (!FindSummary(date)) {
            m_lastError = QStringLiteral("the attempt's row is not in the table Downloads");
            LogForSite(QStringLiteral("KRSDownloads::UpdateDownload - no row of the download begun %1; its result is "
                                      "not recorded: %2")
                           .arg(QString::number(zen::logdb::toOleDate(date), 'f', 6), KActivityLog::PlainText(text)));
            return false;
        }
        // Date and type, the key of the row, stay as they are.
        Edit();
        SetFieldValue(QStringLiteral("status"), Value(status));
        SetFieldValue(QStringLiteral("str"), Value(fitted(text, "UpdateDownload")));
        Update();
    } catch (const std::exception &e) {
        CancelUpdate();
        QString err;
        failedWith(e, QStringLiteral("KRSDownloads::UpdateDownload"), err);
        LogForSite(QStringLiteral("%1 status %2 str %3").arg(err).arg(status).arg(KActivityLog::PlainText(text)));
        return false;
    }
    return true;
}
