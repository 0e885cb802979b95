/*
 * Declares the conversion between the raw 16-bit values of codes and their scaled numbers or
 * display text. The functions that need a site's values take a KSystemTbl or a session as an
 * argument, so the object is tied to no single site. Its own state is a display engine and a hash
 * of code lists.
 */
#pragma once
// The variable information base: display types of codes (with selections),
// scales and offsets, value texts, value widths, controller day numbers and
// the cached code lists of every controller type and version.

#include "datadict/KSysTypeVer.h"

#include <QHash>
#include <QString>
#include <memory>
#include <vector>

class KCodesLists;
class KSessionServices;
class KSiteServices;
class KSystemTbl;
class KValueAddr;
class KVarDspEng;

class KMib {
public:
    KMib();
    // Has to be defined where KVarDspEng is a complete type, because destroying m_engine deletes
    // the engine; the forward declaration is not enough for that.
    virtual ~KMib();

    void getDispType(KSystemTbl &values, quint16 code, QString &dispType);
    void resolveSelectionType(KSystemTbl &values, QString &dispType, quint16 code);
    void formatValue(const KValueAddr &value, int dataType, const QString &dispType, QString &text, KSystemTbl &values,
                     bool appendUnits);
    void getValueStr(quint16 code, QString &text, KSystemTbl &values, bool appendUnits);
    // Field KDisplaydb::SCALE or KDisplaydb::OFFSET of the current display-type row.
    void cparams(int field, int &value, KSystemTbl &values);
    bool getScaleAndOffset(const QString &dispType, int &scale, int &offset, KSystemTbl &values);
    int rawToScaled(quint16 raw, const QString &dispType, KSystemTbl &values);
    static int scaleQ15(quint16 raw, quint16 scale, int offset);
    quint16 scaledToRaw(int value, const QString &dispType, KSystemTbl &values);
    int numbytes(KSystemTbl &values, quint16 code, bool fixedWidth);

    static bool dateToDayNumber(int month, int day, int year, quint16 &dayNumber);
    static bool dayNumberToDate(quint16 dayNumber, quint16 &month, quint16 &day, quint16 &year, quint8 &weekday);
    static int convertIndexToFreq(const QString &systemType, int index);
    static void substituteIndex(QString &text, quint16 index);
    static bool isValueNonZero(KSessionServices *session, quint16 code);

    KCodesLists *getCodesLists(const KSysTypeVer &system);
    const std::vector<quint16> &getNetworkCodesForSite(KSiteServices *site);
    const std::vector<quint16> &getRmtCodesForSite(KSiteServices *site);
    const std::vector<quint16> &getStatRptCodesForSite(KSiteServices *site);
    int getRmtCodesOfKind(std::vector<quint16> &codes, quint8 kind, KSiteServices *site);

    // Lends the engine: m_engine keeps ownership, so the pointer must not be deleted or used after
    // this object is gone.
    KVarDspEng *getDisplayEngine() const { return m_engine.get(); }

private:
    // The depth is passed as an argument, so no nesting count stays in the object between calls.
    int rawToScaledDepth(quint16 raw, const QString &dispType, KSystemTbl &values, int depth);
    bool getScaleAndOffsetDepth(const QString &dispType, int &scale, int &offset, KSystemTbl &values, int depth);
    void cparamsDepth(int field, int &value, KSystemTbl &values, int depth);

    std::unique_ptr<KVarDspEng> m_engine;
    // QHash does not delete what its pointers refer to, so removing an entry without deleting its
    // list leaks the list.
    QHash<QString, KCodesLists *> m_codesLists; // owned
};
