#pragma once
// Table "Downloads": one summary row (type 0) per download attempt and its
// detail rows. Never throws: a failing log database must not stop a download.

#include "logdb/KRSBase.h"

#include <QDateTime>

class KRSDownloads : public KRSBase {
public:
    // Size of the text field.
    static constexpr int kTextSize = 255;

    explicit KRSDownloads(KLogDBMgr *manager);

    bool CreateTable();
    // The base's opening, with its errors logged for the site: false, not thrown.
    bool OpenTable() override;
    void CreateTableIndex(zen::db::TableDef &tableDef) override;
    // Appends a row; false (logged) when it could not be written.
    bool NewDownload(const QDateTime &date, quint8 type, const QString &text);
    // Makes the summary row (type 0) of the attempt begun at `date` the row
    // under the cursor; false when there is none.
    bool FindSummary(const QDateTime &date);
    // Sets the result of the attempt begun at `date` on its own summary row;
    // false (logged) when that row is not there or could not be changed.
    bool UpdateDownload(const QDateTime &date, quint8 status, const QString &text);
    // Why the last opening, creation, row or result failed, as the database gives it
    // ("No space left on device"); empty after one that succeeded.
    const QString &LastError() const { return m_lastError; }

private:
    void failedWith(const std::exception &e, const QString &label, QString &text);
    QString m_lastError;
    QString fitted(const QString &text, const char *operation) const;
};
