#pragma once
// The codes database and its single global objects: the variable information
// base, the display-type and system-table readers and one reader per codes
// table. Created when the main window is created, freed when it is destroyed.

#include <QString>

class KMib;
class KCodesdb;
class KDisplaydb;
class KSysTabledb;
class KSystemTbl;
class KSysTypeVer;

namespace Kdbmgr {

// Name of the codes database file in the data folder.
inline constexpr const char *kCodesDatabaseFile = "Zenthora.db";
// The same database with short communication time-outs, built for tests.
inline constexpr const char *kTestCodesDatabaseFile = "ZenthoraTest.db";

// Opens <data folder>/Zenthora.db (or the file set for tests) and creates the
// global objects; false when the database could not be opened.
bool create();
// The same from a given file.
bool create(const QString &databaseFile);
void destroy();
bool isOpen();

// Tests: the file create() opens ({} restores <data folder>/Zenthora.db).
void setDatabaseFileForTest(const QString &file);
QString databaseFile();

KMib *getMib();
KDisplaydb *getDisplayDb();
KSysTabledb *getSysTableDb();
KCodesdb *getCodesDb(const KSysTypeVer &system);
QString codesTableName(const KSysTypeVer &system);

bool getPlainLabelForHexVal(const KSysTypeVer &system, quint16 code, QString &label);
bool getLabelForCodeStr(const KSysTypeVer &system, const QString &codeName, QString &label, KSystemTbl *values);
bool getLabelForHexVal(const KSysTypeVer &system, quint16 code, QString &label, KSystemTbl *values);
void expandLabelMacros(KSystemTbl *values, QString &text);
void stripLabelMacros(QString &text, const QString &tokenMarker = QStringLiteral("$$"));
bool getSystemDisplayName(const KSysTypeVer &system, QString &name);
bool tableExists(const QString &tableName);

} // namespace Kdbmgr
