#pragma once
// Shared pieces of the data-dictionary tests: codes databases built from SQL
// text in a temporary folder, and fake site and session objects.

#include "datadict/KSiteServices.h"
#include "datadict/KSysTypeVer.h"
#include "datadict/KSystemTbl.h"

#include <QHash>
#include <QStringList>
#include <gtest/gtest.h>

namespace ddtest {

// The layout of the shipped database (data/schema.sql).
QString schemaSql();
// CREATE TABLE and indexes of one codes table.
QString codesTableSql(const QString &tableName);
// One codes row: name, hex text, label, remote kind (0 or negative), status order (9999 none), display type.
QString codesRow(const QString &table, const QString &name, const QString &hex, const QString &label, int rmt = 0,
                 int stat = 9999, const QString &dispType = QStringLiteral("NUMERIC"));
// Writes a database file from SQL text; returns its path.
QString buildDatabase(const QString &sql);
// The shipped databases in the start folder.
QString shippedDatabase();
QString shippedTestDatabase();

class FakeSite : public KSiteServices {
public:
    explicit FakeSite(KSysTypeVer system) : m_system(std::move(system)) {}
    QString GetName() const override { return QStringLiteral("Pool 7"); }
    const KSysTypeVer &GetSysTypeVer() const override { return m_system; }
    int SiteMessageBox(const QString &text, const QString &caption, unsigned style) override
    {
        m_messages << text;
        m_captions << caption;
        m_styles << style;
        return 1;
    }
    KSysTypeVer m_system;
    QStringList m_messages;
    QStringList m_captions;
    QList<unsigned> m_styles;
};

class FakeSession : public KSessionServices {
public:
    explicit FakeSession(KSystemTbl &values) : m_values(values) {}
    quint16 getValue(quint16 code) override { return m_values.getValue(code); }
    QString GetSystemType() const override { return m_values.GetSysTypeVer().GetSystemType(); }
    QString GetSystemVersion() const override { return m_values.GetSysTypeVer().GetSystemVersion(); }
    int showMessage(const QString &text, const QString &caption, unsigned) override
    {
        m_messages << text;
        m_captions << caption;
        return 1;
    }
    KSystemTbl &m_values;
    QStringList m_messages;
    QStringList m_captions;
};

// Opens a database for the test and closes it afterwards.
class DbTest : public ::testing::Test {
protected:
    void TearDown() override;
    // Builds a database from SQL and opens it as the codes database.
    void open(const QString &sql);
    void openFile(const QString &path);
};

} // namespace ddtest
