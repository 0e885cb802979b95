#pragma once
// Base of every table class of a site's log database: a table-type recordset
// on one named index, with a row count, and the error discipline of the log
// database: a database error inside an operation becomes a KException
// "label - description".

#include "common/KException.h"
#include "platform/db/Recordset.h"

#include <QString>
#include <exception>
#include <functional>

class KLogDBMgr;
class KSiteServices;

namespace zen::db {
class TableDef;
}

class KRSBase : public zen::db::Recordset {
public:
    explicit KRSBase(KLogDBMgr *manager);
    ~KRSBase() override;

    virtual bool OpenTable();
    virtual void CreateTableIndex(zen::db::TableDef &tableDef) = 0;

    bool TableExists() const;
    bool IsTableEmpty();
    bool CreateEntry();
    qint32 AppendEntry();
    void Delete() override;
    void CountNumberOfRecords();

    // "%s - %s" with the label and the error's text.
    static void ReportError(const std::exception &e, const QString &label, QString &text);
    // The text of a caught error: a database error's description, our own
    // error's message, or the first 100 characters of anything else.
    static QString ExceptionText(const std::exception &e);

    const QString &GetTableName() const { return m_tableName; }
    void SetTableName(const QString &name) { m_tableName = name; }
    const QString &GetIndexName() const { return m_indexName; }
    qint32 GetRecordCount() const { return m_recordCount; }
    KLogDBMgr *GetManager() const { return m_manager; }
    KSiteServices *GetOwner() const { return m_owner; }

protected:
    // Runs an operation; any error leaves it as a KException with the label in front.
    template <typename F> auto Guard(const char *label, F &&operation) -> decltype(operation())
    {
        try {
            return operation();
        } catch (const std::exception &e) {
            QString text;
            ReportError(e, QString::fromLatin1(label), text);
            throw KException(text);
        }
    }
    // Site-tagged activity-log line (untagged without a site).
    void LogForSite(const QString &text) const;
    // Typed field access with the stored forms of the engine.
    qint64 IntField(const QString &name) const { return GetFieldValue(name).toInt(); }
    void SetField(const QString &name, const zen::db::Value &value) { SetFieldValue(name, value); }

    KLogDBMgr *m_manager;
    QString m_tableName;
    QString m_indexName;
    qint32 m_recordCount = 0;
    KSiteServices *m_owner;
};

// Caption of the program's plain message boxes.
extern const QString kPlainBoxCaption;
