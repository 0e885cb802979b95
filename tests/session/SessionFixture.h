#pragma once
// Shared pieces of the session tests: the fake site, the shipped test codes
// database, and the Downloads rows.

#include "FakeSite.h"
#include "QtPrinters.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

namespace sessiontest {

// Opens the shipped test codes database for every test of a suite.
class CodesDbTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// The rows of the Downloads table: date text, type, status, text.
struct DownloadRow {
    QString date;
    int type = 0;
    int status = 0;
    QString text;
};
std::vector<DownloadRow> downloadRows(const QString &siteFolder);

} // namespace sessiontest
