#include "datadict/KVarDspEng.h"

#include "datadict/KSystemTbl.h"

void KVarDspEng::FormatValue(const KValueAddr &, int, const QString &, QString &text, KSystemTbl &, bool)
{
    text = QStringLiteral("ERROR!");
}

bool KVarDspEng::FormatSpecial(QString &, const QString &, const KSysTypeVer &, qint16, const KValueAddr &, bool,
                               KSystemTbl &)
{
    return false;
}

void KVarDspEng::getStrFromUserSelTypes(QString &text, quint16, const QString &, const QString &, KSystemTbl &)
{
    text = QStringLiteral("Lookup error");
}

void KVarDspEng::loadUserSelList(const QString &, QStringList &items) { items.clear(); }

void zenAppendUnits(QString &, const QString &) {}
