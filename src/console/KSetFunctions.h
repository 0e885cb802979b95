#pragma once
// The set-functions of the value models: the operation a click on a value
// row runs, bound by the name the menu-tree file gives.

#include <QString>
#include <QStringList>
#include <vector>

class KRTValueModel;
class KSysTypeVer;
class KSystemTbl;

class KSetFunctions {
public:
    using Function = bool (*)(KRTValueModel &);

    // The names in the order they are compared ("FD_" names and "NULL" aside).
    static QStringList Names();
    // Binds a name: sets the model's read-only flag and factory-default index;
    // reports an unknown name. None for "NULL" and unknown names.
    static Function Bind(KRTValueModel &model, const QString &name);
    static bool IsFactoryDefault(Function f);
    // What the bound set-function would miss in the codes database at a click
    // (a list, a code, an argument type); empty when it has all it needs.
    static QString MissingData(KRTValueModel &model);

    // The edit entry (KRTValueModel::EditValue).
    static bool Edit(KRTValueModel &model);
    static QString AccessDeniedText(int level);

    // A user selection list, pruned by its conditions, offered in a list
    // dialog; false when nothing was chosen or no list could be built.
    static bool ChooseFromSelectionList(KRTValueModel &model, quint16 &raw);
    // The rows of a list by name for one system key (item rows only).
    static bool ReadUserSelectionList(QStringList &list, const QString &listName, const KSysTypeVer &system,
                                      KSystemTbl *values);

    // The set-functions.
    static bool value_in(KRTValueModel &m);
    static bool select(KRTValueModel &m);
    static bool sel_wd(KRTValueModel &m);
    static bool ip_address_in(KRTValueModel &m);
    static bool ampm_time(KRTValueModel &m);
    static bool message(KRTValueModel &m);
    static bool email_in_VXDW(KRTValueModel &m);
    static bool restart(KRTValueModel &m);
    static bool factory(KRTValueModel &m);
    static bool recal0pt(KRTValueModel &m);
    static bool factoryDefault(KRTValueModel &m);
    static bool alm_select(KRTValueModel &m);
    static bool timeHMS(KRTValueModel &m);
    static bool timeHM(KRTValueModel &m);
    static bool resetValue(KRTValueModel &m);
    static bool select_DOWs(KRTValueModel &m);
    static bool selectLog(KRTValueModel &m);
    static bool ovrdwght_instructions(KRTValueModel &m);
    static bool tw_timeHMS(KRTValueModel &m);
    static bool genAuthCode(KRTValueModel &m);
    static bool logState_in(KRTValueModel &m);
    static bool requestBackupPoll(KRTValueModel &m);
    static bool downloadVXWConfiguration(KRTValueModel &m);
    static bool uploadVXWConfiguration(KRTValueModel &m);
    static bool selectHistFreq(KRTValueModel &m);
    static bool resetHistory(KRTValueModel &m);
    static bool EnterTimeSpan(KRTValueModel &m);

private:
    static bool selectAfterWarning(KRTValueModel &m, const QString &warning);
    static void SendSelection(KRTValueModel &m, quint16 raw);
    // The list named by the entry code's UNITS with its base number; false
    // (after a message) when there is none.
    static bool BuildSelectionList(KRTValueModel &m, QStringList &list, const QString &argType, const QString &listName,
                                   int &base);
    static bool PruneSelectionList(KRTValueModel &m, QStringList &list, std::vector<int> &index,
                                   const QString &listName);
};
