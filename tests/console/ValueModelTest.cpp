// Value models and the leaf, menu and root models built on them.

#include "ConsoleFixture.h"

#include "console/KMTLeafModel.h"
#include "console/KMTMenuModel.h"
#include "console/KRTValueModel.h"

#include <QMap>

using namespace consoletest;

namespace {

// Wraps the value model to record the notify flag of each OnValueChanged call it receives. The
// list shows which models heard of a value, how often, and whether they were the one told to pass
// it on.
class CountingModel : public KRTValueModel {
public:
    using KRTValueModel::KRTValueModel;
    void OnValueChanged(bool notify) override
    {
        // The flag is stored before the base class runs, because the base call may reach other
        // models of the same code. Recording first keeps the entry in place whatever that call
        // sets off.
        calls << notify;
        KRTValueModel::OnValueChanged(notify);
    }
    QList<bool> calls;
};

// Stands in for the grid a leaf draws into. A row that was not written has no key in the maps, so
// the size of texts is the number of rows drawn.
class FakeGrid : public KMTValueGrid {
public:
    void SetRowValueText(int row, const QString &text) override { texts[row] = text; }
    void SetRowColour(int row, const QColor &colour) override { colours[row] = colour; }
    QMap<int, QString> texts;
    QMap<int, QColor> colours;
};

using ValueModelTest = ShippedDbTest;

// Builds a leaf with the settings most tests share. 0xFFFF for sCode or dtype means that the leaf
// has no second code or no display override. The caller owns the result; the leaf is given the
// session's address, so the session must be declared first and outlive it.
KMTLeafModel *leaf(FakeMTSession &session, const QString &label, const QString &code, quint16 sCode = 0xFFFF,
                   quint16 dtype = 0xFFFF, const QString &setFunction = QStringLiteral("value_in"),
                   const QString &format = QString(), const QString &setSecurity = QStringLiteral("Op"))
{
    return new KMTLeafModel(label, code, QStringLiteral("true"), setFunction, sCode, dtype, true, true, format,
                            &session, QStringLiteral("ViewOnly"), setSecurity);
}

} // namespace

// The digit directly before DECPT gives the number of decimals, whatever precedes it: "S_2DECPT"
// gives 2 and "ULONG3DECPT" gives 3. The cases accept 1 to 4; a 5, a 0, a missing digit, another
// type or an empty text gives 0.
TEST(ValueModelDecimals, DigitBeforeDecpt)
{
    const std::pair<const char *, int> cases[] = {{"NUMERIC", 0},  {"2DECPT", 2}, {"1DECPT", 1}, {"4DECPT", 4},
                                                  {"S_2DECPT", 2}, {"DECPT", 0},  {"5DECPT", 0}, {"ULONG3DECPT", 3},
                                                  {"0DECPT", 0},   {"", 0}};
    for (const auto &[arg, decimals] : cases)
        EXPECT_EQ(KRTValueModel::DecimalsOf(QString::fromLatin1(arg)), decimals) << arg;
}

TEST_F(ValueModelTest, ModelsOfOneCodeShareAPollValueAndNotifyOnce)
{
    FakeMTSession session(KSysTypeVer("VEXARD", "160"));
    CountingModel a(QStringLiteral("T2_PH"), QStringLiteral("true"), QStringLiteral("NULL"), &session, QString(),
                    QString());
    // Differs from a only in its set function, which shows that the poll value is shared by code
    // and not by how the model may be set.
    CountingModel b(QStringLiteral("T2_PH"), QStringLiteral("true"), QStringLiteral("value_in"), &session, QString(),
                    QString());
    CountingModel other(QStringLiteral("T2_CL"), QStringLiteral("true"), QStringLiteral("NULL"), &session, QString(),
                        QString());
    ASSERT_NE(a.GetPollValue(), nullptr);
    EXPECT_EQ(a.GetPollValue(), b.GetPollValue());
    EXPECT_NE(a.GetPollValue(), other.GetPollValue());
    // Three models but two poll values: one for the two T2_PH models and one for T2_CL.
    EXPECT_EQ(session.m_pollValues.size(), 2u);

    // Only a is called directly. It hands the news to b through the shared poll value with notify
    // false, so b does not pass it on again and a keeps a single entry.
    a.OnValueChanged(true);
    EXPECT_EQ(a.calls, QList<bool>{true});
    EXPECT_EQ(b.calls, QList<bool>{false});
    EXPECT_TRUE(other.calls.isEmpty());
    EXPECT_TRUE(a.IsInitialised());
    EXPECT_TRUE(b.IsInitialised());
    // The page is re-checked once per model, on its first value only.
    EXPECT_EQ(session.m_pageChecks, 2);
    // Both T2_PH models had their first value in the call above, so the count of page checks stays
    // at 2.
    a.OnValueChanged(true);
    EXPECT_EQ(session.m_pageChecks, 2);

    // The set function decides this: "NULL" leaves a with nothing to set it by, while "value_in"
    // makes b settable.
    EXPECT_TRUE(a.IsReadOnly());
    EXPECT_FALSE(b.IsReadOnly());
    // Both models were given empty security names, so these are the defaults filled in by the
    // model.
    EXPECT_EQ(b.GetSetSecurity(), QStringLiteral("Op"));
    EXPECT_EQ(a.GetViewSecurity(), QStringLiteral("Viewonly"));
    {
        // A third model joins the poll value when constructed and must leave it when destroyed, or
        // the poll value would keep a pointer to a dead model. The count goes from 2 to 3 and back
        // to 2.
        CountingModel gone(QStringLiteral("T2_PH"), QStringLiteral("true"), QStringLiteral("NULL"), &session, QString(),
                           QString());
        EXPECT_EQ(a.GetPollValue()->GetModels().size(), 3u);
    }
    EXPECT_EQ(a.GetPollValue()->GetModels().size(), 2u);
    EXPECT_TRUE(session.takeMessages().isEmpty());
}

TEST_F(ValueModelTest, DisplayInformationAndValueText)
{
    FakeMTSession session(KSysTypeVer("VEXARD", "160"));
    KRTValueModel ph(QStringLiteral("T2_PH"), QStringLiteral("true"), QStringLiteral("NULL"), &session, QString(),
                     QString());
    EXPECT_EQ(ph.GetDisplayType(), QStringLiteral("PH_2DEC"));
    EXPECT_EQ(ph.GetArgType(), QStringLiteral("2DECPT"));
    EXPECT_EQ(ph.GetDecimals(), 2);
    EXPECT_EQ(ph.GetUnits(), QStringLiteral("pH"));
    EXPECT_EQ(ph.GetLabel(), QStringLiteral("pH"));
    // The raw value is an integer scaled by the two decimals of the argument type, so 742 reads
    // 7.42. The argument of GetValueText chooses whether the units follow.
    session.set("T2_PH", 742);
    EXPECT_EQ(ph.GetValueText(true), QStringLiteral("7.42 pH"));
    EXPECT_EQ(ph.GetValueText(false), QStringLiteral("7.42"));
    EXPECT_EQ(ph.GetPollCode(), session.code("T2_PH"));
    // A model that is not polled gives 0xFFFF instead of its code and counts as initialised,
    // although no value has been delivered to it.
    ph.SetPolled(false);
    EXPECT_EQ(ph.GetPollCode(), 0xFFFF);
    EXPECT_TRUE(ph.IsInitialised());

    // NO_CODE makes a model without a poll value. Its text is empty, and it is initialised at once
    // since it has no value to wait for.
    KRTValueModel none(QStringLiteral("NO_CODE"), QStringLiteral("true"), QStringLiteral("factory_dflt"), &session,
                       QString(), QString());
    EXPECT_EQ(none.GetPollValue(), nullptr);
    EXPECT_EQ(none.GetValueText(true), QString());
    EXPECT_TRUE(none.IsInitialised());
    EXPECT_TRUE(session.takeMessages().isEmpty());
}

TEST_F(ValueModelTest, ReadOnlyForTheSessionBelowTheSetLevel)
{
    FakeMTSession session(KSysTypeVer("VEXARD", "160"));
    KRTValueModel setpoint(QStringLiteral("T2_PH_SETPOINT"), QStringLiteral("true"), QStringLiteral("value_in"),
                           &session, QString(), QStringLiteral("Manager"));
    // "Manager" is met from access level 3 on, so level 2 still sees the setpoint as read only.
    session.m_accessLevel = 2;
    EXPECT_TRUE(setpoint.IsReadOnlyForSession());
    session.m_accessLevel = 3;
    EXPECT_FALSE(setpoint.IsReadOnlyForSession());
    KRTValueModel reading(QStringLiteral("T2_PH"), QStringLiteral("true"), QStringLiteral("NULL"), &session, QString(),
                          QString());
    // A higher level does not help here: without a set function the model stays read only even at
    // level 6.
    session.m_accessLevel = 6;
    EXPECT_TRUE(reading.IsReadOnlyForSession());
}

TEST_F(ValueModelTest, LeafCodesFollowSAndDisplayOverride)
{
    FakeMTSession session(KSysTypeVer("VEXARD", "160"));
    const quint16 value = session.code("T4_US_METRIC_UNITS"), second = session.code("T5_US_METRIC_UNITS"),
                  tick = session.code("PC_TICK");
    struct Case {
        quint16 s, dtype;
        quint16 display, entry, label;
    };
    // The second code replaces the entry and label codes, and the override replaces the display
    // code. The override also serves as entry code, but only when there is no second code. With
    // both, as in the last row, display is tick while entry and label are second. The polled code
    // stays the leaf's own in all four rows.
    const Case cases[] = {
        {0xFFFF, 0xFFFF, value, value, value},
        {second, 0xFFFF, value, second, second},
        {0xFFFF, tick, tick, tick, value},
        {second, tick, tick, second, second},
    };
    for (const Case &c : cases) {
        std::unique_ptr<KMTLeafModel> l(leaf(session, QString(), QStringLiteral("T4_US_METRIC_UNITS"), c.s, c.dtype));
        EXPECT_EQ(l->GetValueCode(), value);
        EXPECT_EQ(l->GetDisplayCode(), c.display);
        EXPECT_EQ(l->GetEntryCode(), c.entry);
        EXPECT_EQ(l->GetLabelCode(), c.label);
        EXPECT_EQ(l->GetPollCode(), value);
    }
    // With an override the value is shown with the override's display type.
    session.set("T4_US_METRIC_UNITS", 1);
    // PC_TICK has the display type NUMERIC, so the raw 1 is shown as "1". The leaf without an
    // override shows the same stored 1 as "Metric".
    std::unique_ptr<KMTLeafModel> raw(
        leaf(session, QStringLiteral("Units"), QStringLiteral("T4_US_METRIC_UNITS"), 0xFFFF, tick));
    EXPECT_EQ(raw->GetValueText(true), QStringLiteral("1"));
    EXPECT_EQ(raw->GetDisplayType(), QStringLiteral("NUMERIC"));
    std::unique_ptr<KMTLeafModel> plain(leaf(session, QString(), QStringLiteral("T4_US_METRIC_UNITS")));
    EXPECT_EQ(plain->GetValueText(true), QStringLiteral("Metric"));
    EXPECT_TRUE(session.takeMessages().isEmpty());
}

TEST_F(ValueModelTest, LeafLabelsAreReadAgainWhenShown)
{
    FakeMTSession session(KSysTypeVer("VEXARD", "160"));
    // An empty label makes the leaf build its text from the codes at each call. That is why the
    // relay's new name appears without the leaf being rebuilt.
    std::unique_ptr<KMTLeafModel> fromCodes(leaf(session, QString(), QStringLiteral("T3_RELAY1_FUNCTION")));
    session.getSystemTbl().setString(session.code("T1_RELAY1_LABEL"), QStringLiteral("Acid"));
    EXPECT_EQ(fromCodes->GetLabel(), QStringLiteral("Relay 1 Function Acid "));
    session.getSystemTbl().setString(session.code("T1_RELAY1_LABEL"), QStringLiteral("Base"));
    EXPECT_EQ(fromCodes->GetLabel(), QStringLiteral("Relay 1 Function Base "));

    // The name between $$ and ! is replaced by the value text of that code when the label is read,
    // so a change from US to Metric shows on the next call. The replacement brings a trailing
    // space.
    std::unique_ptr<KMTLeafModel> macro(
        leaf(session, QStringLiteral("Units: $$T4_US_METRIC_UNITS!"), QStringLiteral("T2_PH")));
    EXPECT_EQ(macro->GetLabel(), QStringLiteral("Units: US "));
    session.set("T4_US_METRIC_UNITS", 1);
    EXPECT_EQ(macro->GetLabel(), QStringLiteral("Units: Metric "));
    std::unique_ptr<KMTLeafModel> fixed(leaf(session, QStringLiteral("Water pH"), QStringLiteral("T2_PH")));
    EXPECT_EQ(fixed->GetLabel(), QStringLiteral("Water pH"));

    KMTMenuModel menu(QStringLiteral("Units $$T4_US_METRIC_UNITS!"), QStringLiteral("true"), &session, QString());
    EXPECT_EQ(menu.GetLabel(), QStringLiteral("Units Metric "));
    EXPECT_EQ(menu.GetChild(0), nullptr);
    // The leaf still belongs to its unique_ptr. The menu is declared later and is therefore
    // destroyed before its child.
    menu.AddChild(fixed.get());
    EXPECT_EQ(menu.GetChild(0), fixed.get());
    EXPECT_EQ(menu.GetChild(1), nullptr);
    int item = 0;
    // The menu has one child, so index 1 is out of range and the item is dropped. At index 0 the
    // pointer is stored and handed back as it was given.
    menu.SetChildItem(1, &item);
    EXPECT_EQ(menu.GetChildItem(1), nullptr);
    menu.SetChildItem(0, &item);
    EXPECT_EQ(menu.GetChildItem(0), &item);
    EXPECT_TRUE(session.takeMessages().isEmpty());
}

TEST_F(ValueModelTest, LeafRowsAndColours)
{
    FakeMTSession session(KSysTypeVer("VEXARD", "160"));
    FakeGrid grid; // outlives the root, which lets go of it when destroyed
    KMTRootModel root(QStringLiteral("Pool 7 (VEXAR-D)"), &session);
    EXPECT_TRUE(root.IsRoot());
    root.SetValueGrid(&grid);
    // The leaves are given only the session, so they reach the grid through the root registered
    // here.
    session.SetMenuTreeRoot(&root);

    std::unique_ptr<KMTLeafModel> alarm(leaf(session, QStringLiteral("pH alarm"), QStringLiteral("T3_PH_ALARM"), 0xFFFF,
                                             0xFFFF, QStringLiteral("NULL"), QStringLiteral("FORMAT=ALARM")));
    std::unique_ptr<KMTLeafModel> sibling(leaf(session, QString(), QStringLiteral("T3_PH_ALARM"), 0xFFFF, 0xFFFF,
                                               QStringLiteral("select"), QString(), QStringLiteral("Installer")));
    alarm->SetGridRow(3);
    // With FORMAT=ALARM the value 2 reads "High" and is drawn in red. Once the value is 0 the
    // alarm colour gives way to the ordinary one, which is grey as this leaf cannot be set.
    session.set("T3_PH_ALARM", 2);
    alarm->OnValueChanged(true);
    EXPECT_EQ(grid.texts.value(3), QStringLiteral("High"));
    EXPECT_EQ(grid.colours.value(3), QColor(255, 0, 0));
    // The sibling has no row: nothing drawn, but it heard of the value.
    EXPECT_TRUE(sibling->IsInitialised());
    EXPECT_EQ(grid.texts.size(), 1);
    EXPECT_EQ(session.m_pageChecks, 0);

    session.set("T3_PH_ALARM", 0);
    alarm->OnValueChanged(true);
    EXPECT_EQ(grid.colours.value(3), QColor(128, 128, 128)); // read only
    // The sibling is set at "Installer", which needs level 4. At level 3 it is grey like a
    // read-only row, and at 4 it turns black.
    session.m_accessLevel = 3;
    EXPECT_EQ(sibling->GetTextColour(), QColor(128, 128, 128));
    session.m_accessLevel = 4;
    EXPECT_EQ(sibling->GetTextColour(), QColor(0, 0, 0));
    // The session was declared first and is destroyed last, so it must let go of the root before
    // the root is gone.
    session.SetMenuTreeRoot(nullptr);
}
