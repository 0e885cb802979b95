#pragma once
// Turns a controller value into the text users see, by the argument type,
// format and units of its display type, with the user selection lists.

#include <QHash>
#include <QString>
#include <QStringList>

class KSysTypeVer;
class KSystemTbl;
class KValueAddr;

class KVarDspEng {
public:
    KVarDspEng() = default;
    virtual ~KVarDspEng() = default;

    void FormatValue(const KValueAddr &value, int dataType, const QString &dispType, QString &text, KSystemTbl &values,
                     bool appendUnits);
    bool FormatSpecial(QString &text, const QString &dispType, const KSysTypeVer &system, qint16 v,
                       const KValueAddr &value, bool appendUnits, KSystemTbl &values);
    void getStrFromUserSelTypes(QString &text, quint16 index, const QString &dispType, const QString &listName,
                                KSystemTbl &values);
    void loadUserSelList(const QString &listName, QStringList &items);

private:
    QHash<QString, QStringList> m_lists;
};

// Appends units to a value text by the rules of the display engine.
void zenAppendUnits(QString &text, const QString &units);
// Units as shown: the codes database writes a degree sign as "`" and "ä" as "``".
QString zenUnitsText(const QString &units);
