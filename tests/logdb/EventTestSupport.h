#pragma once
// Shared pieces of the event-model tests: a site that routes its boxes to the
// scripted answerer, and a copy of the shipped codes database.

#include "TestEnv.h"
#include "datadict/KSiteServices.h"
#include "datadict/KSysTypeVer.h"
#include "platform/Paths.h"
#include "platform/ui/MessageBox.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace eventtest {

class Site : public KSiteServices {
public:
    explicit Site(KSysTypeVer system) : m_system(std::move(system)) {}
    QString GetName() const override { return QStringLiteral("Pool 7"); }
    const KSysTypeVer &GetSysTypeVer() const override { return m_system; }
    int SiteMessageBox(const QString &text, const QString &caption, unsigned style) override
    {
        return zenMessageBox(text, caption, style);
    }
    KSysTypeVer m_system;
};

// The shipped test database copied to a fresh folder, with extra SQL run on it.
inline QString shippedCopy(const char *extraSql = nullptr)
{
    const QString path = zen::test::freshFolder(QStringLiteral("codes")) + QStringLiteral("/codes.db");
    EXPECT_TRUE(QFile::copy(zen::Paths::dataFolder() + QStringLiteral("/ZenthoraTest.db"), path));
    if (extraSql) {
        sqlite3 *db = nullptr;
        EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, extraSql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    return path;
}

} // namespace eventtest
