// The serial number dialog and its catalogue of controllers: the list read
// from the system table with "SELF" and "DISABLE", where the dialog starts
// for a serial number, and what OK makes of the user's choice.

#include "DdFixture.h"
#include "DialogDriver.h"
#include "datadict/KSystemTypes.h"
#include "datadict/Kdbmgr.h"
#include "shell/valueentry/UI_Serial32_dlg.h"

#include <QComboBox>
#include <QLabel>

using namespace vetest;
using namespace zen::valueentry;
using zen::test::boxes;

namespace {

// Opens a small codes database written in SQL for each test, then checks the serial number dialog
// at two levels: the functions that read the controller list and choose the starting entry, and
// the dialog worked by keys and clicks. The list positions expected throughout follow from the
// rows in `catalogueSql`, so changing a row can shift them in several tests. A serial number is
// built as type << 24 | part number index << 16 | number. In the dialog tests the site's values
// are set first, then `SetInitialValues`, then the queued handler, then `DoModal`.
constexpr quint16 kAuxSerialCode = 0x6001;
// VXB (type 2), part number VB2B (index 1), number 1234.
constexpr quint32 kOwnSerial = 2u << 24 | 1u << 16 | 1234u;

// The table name codes_VXB_120 matches the system and version of `FakeSerialSite`, so its codes
// are found there. The row for 0x6001, T6_AUX_SERIAL, leads to the prefix AUX_SERIAL, with which
// the list rows further down begin.
QString catalogueSql()
{
    const QString t = QStringLiteral("codes_VXB_120");
    QString sql = ddtest::codesTableSql(t);
    sql += ddtest::codesRow(t, "T6_SERIAL_NUM", "0x6000", "Serial Number");
    sql += ddtest::codesRow(t, "T6_AUX_SERIAL", "0x6001", "Auxiliary Serial");
    // Some rows are there to be left out of the list: NOT_A_TYPE is not among the SYSTEMS, and
    // AUX_SERIAL07 comes after the missing 06, where reading stops. NMVEXAR has a SUBTYPE_MAC00
    // row where the others have part numbers, and it is the one expected to be identified by site
    // ID. TSSYSTEM00 under TESSAROX is the whole relay list.
    sql += R"sql(
INSERT INTO systable VALUES
  ('SYSTEMS', 0, 'SYSTEM00', 'VXB'),
  ('SYSTEMS', 0, 'SYSTEM01', 'VEXARD'),
  ('SYSTEMS', 0, 'SYSTEM02', 'NMVEXAR'),
  ('VXB', 0, 'SYS_TYPE', '2'),
  ('VXB', 1, 'SYS_STR', 'VXB Controller'),
  ('VXB', 1, 'SUBTYPE_PN00', 'VB2A'),
  ('VXB', 1, 'SUBTYPE_PN01', 'VB2B'),
  ('VEXARD', 0, 'SYS_TYPE', '5'),
  ('VEXARD', 1, 'SYS_STR', 'VEXAR-D Controller'),
  ('VEXARD', 1, 'SUBTYPE_PN00', 'VXD1'),
  ('VEXARD', 1, 'SUBTYPE_PN01', 'VXD2'),
  ('NMVEXAR', 0, 'SYS_TYPE', '9'),
  ('NMVEXAR', 1, 'SYS_STR', 'Network Manager'),
  ('NMVEXAR', 1, 'SUBTYPE_MAC00', '1'),
  ('VXB', 1, 'AUX_SERIAL00', 'SELF'),
  ('VXB', 1, 'AUX_SERIAL01', 'VEXARD'),
  ('VXB', 1, 'AUX_SERIAL02', 'DISABLE'),
  ('VXB', 1, 'AUX_SERIAL03', 'NOT_A_TYPE'),
  ('VXB', 1, 'AUX_SERIAL04', 'NMVEXAR'),
  ('VXB', 1, 'AUX_SERIAL05', 'VXB'),
  ('VXB', 1, 'AUX_SERIAL07', 'AFTER_A_GAP'),
  ('TESSAROX', 0, 'TSSYSTEM00', 'VEXARD');
)sql";
    return sql;
}

// A site answering from memory. Code 0 asks for the controller's own serial number and other codes
// are looked up in `m_values`, which a test fills before it calls `SetInitialValues`.
class FakeSerialSite : public KSerialEntrySite {
public:
    const KSysTypeVer &GetSysTypeVer() const override { return m_system; }
    bool GetSerialNumber(quint32 &number, quint16 code) const override
    {
        // A code that was not inserted gives 0, which is reported as having no serial number.
        number = code == 0 ? m_own : m_values.value(code);
        return number != 0;
    }
    KSysTypeVer m_system{QStringLiteral("VXB"), QStringLiteral("120")};
    quint32 m_own = kOwnSerial;
    QHash<quint16, quint32> m_values;
};

class SerialDialog : public ddtest::DbTest {
protected:
    void SetUp() override
    {
        // The types are loaded once the database holding their rows is open, and `TearDown` frees
        // them before the base class takes the database down.
        open(catalogueSql());
        LoadSystemTypes();
    }
    void TearDown() override
    {
        FreeSystemTypes();
        DbTest::TearDown();
    }

    static QStringList offered(QWidget &d)
    {
        QStringList out;
        auto *combo = control<QComboBox>(d, "1058");
        for (int i = 0; i < combo->count(); ++i)
            out << combo->itemText(i);
        return out;
    }
    // ASSERT_GE needs a function returning void and leaves only `choose`, so the calling handler
    // goes on after a text is not found.
    static void choose(QWidget &d, const QString &id, const QString &text)
    {
        auto *combo = control<QComboBox>(d, id);
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        // As a user picks with the keyboard: each key press moves one item.
        combo->setFocus();
        // Going from "Self" at 4 to the first entry takes four Up keys and passes through every
        // controller between, so the dialog has to cope with those selections too.
        while (combo->currentIndex() != index)
            QTest::keyClick(combo, combo->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
    }

    FakeSerialSite m_site;
};

TEST_F(SerialDialog, ControllerListWithSelfAndDisable)
{
    const SerialListKey key = SerialControllerListKey(m_site.m_system, kAuxSerialCode, 1);
    EXPECT_EQ(key.prefix, QStringLiteral("AUX_SERIAL"));
    struct Case {
        const char *what;
        quint32 own;
        QStringList descriptions;
    };
    // Entries keep the order of their rows, except that "Self" moves from first to last. It
    // appears only if the own serial number names a known type and part: index 7 in the last case
    // is neither of VXB's indexes 0 and 1, so "Self" is dropped just as with no serial number.
    const Case cases[] = {
        {"own serial known",
         kOwnSerial,
         {"VEXAR-D Controller", "Disable", "Network Manager", "VXB Controller", "Self"}},
        {"no own serial", 0, {"VEXAR-D Controller", "Disable", "Network Manager", "VXB Controller"}},
        {"own subtype unknown",
         2u << 24 | 7u << 16 | 5u,
         {"VEXAR-D Controller", "Disable", "Network Manager", "VXB Controller"}},
    };
    for (const Case &c : cases) {
        const QList<SerialController> list = ReadSerialControllers(key, c.own);
        QStringList descriptions;
        for (const SerialController &e : list)
            descriptions << e.description;
        EXPECT_EQ(descriptions, c.descriptions) << c.what;
        // Only the first case gives five entries, so the details are checked there alone.
        if (list.size() == 5) {
            const SerialController &self = list[4];
            EXPECT_TRUE(self.isSelf());
            EXPECT_EQ(self.typeNumber, 2);
            ASSERT_EQ(self.partNumbers.size(), 1);
            // "Self" offers just the controller's own part, so index 1 stands at position 0 of its
            // list, whereas the VXB entry has both parts.
            EXPECT_EQ(self.partNumbers[0].index, 1);
            EXPECT_EQ(self.partNumbers[0].text, QStringLiteral("VB2B"));
            EXPECT_TRUE(list[1].isDisable());
            EXPECT_EQ(list[1].partNumbers.size(), 1);
            EXPECT_TRUE(list[2].identifiedBySiteId);
        }
    }

    // Relay sites read the relay list, under "TESSAROX" while the site has no type.
    const SerialListKey relay = SerialControllerListKey(KSysTypeVer(), kAuxSerialCode, kRelayConnectionType);
    EXPECT_EQ(relay.prefix, QStringLiteral("TSSYSTEM"));
    EXPECT_EQ(relay.system, KSysTypeVer(QStringLiteral("TESSAROX"), QStringLiteral("0")));
    // A site never connected has no codes table to name its serial code.
    EXPECT_TRUE(SerialControllerListKey(KSysTypeVer(), kAuxSerialCode, 1).prefix.isEmpty());
    // An empty key gives an empty list even though the own serial number is known.
    EXPECT_TRUE(ReadSerialControllers(SerialListKey{}, kOwnSerial).isEmpty());
}

TEST_F(SerialDialog, StartsOnTheSerialNumberItIsGiven)
{
    const QList<SerialController> list =
        ReadSerialControllers(SerialControllerListKey(m_site.m_system, kAuxSerialCode, 1), kOwnSerial);
    struct Case {
        const char *what;
        quint32 serial;
        int controller;
        int partNumber;
        quint32 number;
        QString siteId;
    };
    // `partNumber` is a position in the chosen entry's list, not the index in the serial number:
    // the own serial has index 1 but gives 0, as "Self" holds one part. The same type with another
    // serial goes to the plain VXB entry at 3. With part index 9 the VEXAR-D entry is still found,
    // but the part is -1 and the number 12 is dropped to 0.
    const Case cases[] = {
        {"the controller's own", kOwnSerial, 4, 0, 1234, {}},
        {"another VXB", 2u << 24 | 0u << 16 | 77u, 3, 0, 77, {}},
        {"a VEXAR-D part", 5u << 24 | 1u << 16 | 30000u, 0, 1, 30000, {}},
        {"unknown part number", 5u << 24 | 9u << 16 | 12u, 0, -1, 0, {}},
        {"unknown type", 0x7Fu << 24 | 5u, -1, -1, 0, {}},
        {"by site id", 9u << 24 | 5u, 2, -1, 0, {}}, // no relay site id above 99999999
    };
    for (const Case &c : cases) {
        const SerialSelection s = InitialSerialSelection(list, c.serial, kOwnSerial);
        EXPECT_EQ(s.controller, c.controller) << c.what;
        EXPECT_EQ(s.partNumber, c.partNumber) << c.what;
        EXPECT_EQ(s.number, c.number) << c.what;
        EXPECT_EQ(s.siteId, c.siteId) << c.what;
    }
    // With one controller offered and a serial of no known type, that one is chosen.
    EXPECT_EQ(InitialSerialSelection(list.mid(0, 1), 0, kOwnSerial).controller, 0);
}

TEST_F(SerialDialog, UserEntersAPartNumberAndNumber)
{
    // The code being edited holds the controller's own serial number, which makes the dialog open
    // on "Self".
    m_site.m_values.insert(kAuxSerialCode, kOwnSerial);
    UI_Serial32_dlg dlg;
    dlg.SetInitialValues(&m_site, kAuxSerialCode, QString(), 1);
    onNextDialog<UI_Serial32_dlg>([this](UI_Serial32_dlg &d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Serial Number Entry"));
        EXPECT_EQ(offered(d).last(), QStringLiteral("Self"));
        // The site's own serial: "Self", its one part number fixed, the number shown.
        auto *parts = control<QComboBox>(d, "1060");
        EXPECT_EQ(control<QComboBox>(d, "1058")->currentText(), QStringLiteral("Self"));
        EXPECT_FALSE(parts->isEnabled());
        EXPECT_EQ(parts->currentText(), QStringLiteral("VB2B"));
        EXPECT_EQ(control<QLineEdit>(d, "1339")->text(), QStringLiteral("1234"));
        EXPECT_FALSE(control<QLineEdit>(d, "1340")->isVisible());
        EXPECT_FALSE(control<QLabel>(d, "1164")->isVisible());

        choose(d, "1058", "VEXAR-D Controller");
        EXPECT_TRUE(parts->isEnabled());
        EXPECT_EQ(parts->count(), 2);
        // A change of controller leaves the part number open, so the user has to choose one.
        EXPECT_EQ(parts->currentIndex(), -1);
        choose(d, "1060", "VXD2");
        type(d, "1339", "30001");
        // Queued before the click because the message box opens and is answered inside `clickOk`.
        // 30001 is one above the limit.
        boxes().expect(IDOK, QStringLiteral("Please enter an integer between 0 and 30000."));
        clickOk(d);
        EXPECT_TRUE(d.isVisible());
        type(d, "1339", "25000");
        clickOk(d);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    // VEXAR-D is type 5 and VXD2 is its part index 1; the refused 30001 leaves no trace.
    EXPECT_EQ(dlg.GetSerialNumber(), 5u << 24 | 1u << 16 | 25000u);
}

TEST_F(SerialDialog, SiteIdControllerRefusesBadSiteIds)
{
    UI_Serial32_dlg dlg;
    dlg.SetCaption(QStringLiteral("Tessaline: Enter Site ID"));
    dlg.SetInitialValues(&m_site, kAuxSerialCode, QString(), 1);
    onNextDialog<UI_Serial32_dlg>([this](UI_Serial32_dlg &d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Tessaline: Enter Site ID"));
        EXPECT_EQ(control<QComboBox>(d, "1058")->currentIndex(), -1); // no serial yet
        choose(d, "1058", "Network Manager");
        EXPECT_FALSE(control<QLineEdit>(d, "1339")->isVisible());
        EXPECT_FALSE(control<QComboBox>(d, "1060")->isVisible());
        EXPECT_TRUE(control<QLineEdit>(d, "1340")->isVisible());
        auto *label = control<QLabel>(d, "1164");
        EXPECT_EQ(label->text(), QStringLiteral("12-digit Site ID:"));

        // Each text breaks one rule and keeps the others: twelve digits starting with 1, eleven
        // digits starting with four zeros, and twelve characters with the zeros but with letters
        // in the middle.
        const struct {
            const char *typed;
            const char *refusal;
        } refused[] = {
            {"100012345678", "Invalid Site ID (1st 4 digits must be '0')"},
            {"00001234567", "Invalid Site ID (must be 12 digits)"},
            {"0000abcd5678", "Invalid Site ID (digits only)"},
        };
        for (const auto &r : refused) {
            type(d, "1340", r.typed);
            clickOk(d);
            EXPECT_TRUE(d.isVisible()) << r.typed;
            // The refusal replaces the label's own text, in red, so no message box is queued here.
            EXPECT_EQ(label->text(), QString::fromLatin1(r.refusal));
            EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        }
        // The edit takes twelve characters at most.
        type(d, "1340", "0000123456789");
        // Thirteen characters were typed and the final 9 was dropped, which leaves a valid site ID
        // for OK.
        EXPECT_EQ(control<QLineEdit>(d, "1340")->text(), QStringLiteral("000012345678"));
        clickOk(d);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    // The expected value comes from the same conversion function, so the check is that the
    // dialog's result agrees with it, not what number it yields.
    quint32 expected = 0;
    ASSERT_TRUE(RelaySiteIdToSerial(QStringLiteral("000012345678"), expected));
    EXPECT_EQ(dlg.GetSerialNumber(), expected);
}

TEST_F(SerialDialog, DisableCancelAndNoPartNumber)
{
    // VEXAR-D, part VXD2, number 40. `SetInitialValues` reads it again before each of the three
    // runs.
    const quint32 start = 5u << 24 | 1u << 16 | 40u;
    m_site.m_values.insert(kAuxSerialCode, start);
    UI_Serial32_dlg dlg;

    // Cancel changes nothing, whatever was chosen.
    dlg.SetInitialValues(&m_site, kAuxSerialCode, QString(), 1);
    onNextDialog<UI_Serial32_dlg>([this](UI_Serial32_dlg &d) {
        EXPECT_EQ(control<QComboBox>(d, "1058")->currentText(), QStringLiteral("VEXAR-D Controller"));
        EXPECT_EQ(control<QComboBox>(d, "1060")->currentText(), QStringLiteral("VXD2"));
        EXPECT_EQ(control<QLineEdit>(d, "1339")->text(), QStringLiteral("40"));
        choose(d, "1058", "Disable");
        click(d, "2");
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.GetSerialNumber(), start);

    // A controller without a part number keeps the serial number.
    dlg.SetInitialValues(&m_site, kAuxSerialCode, QString(), 1);
    onNextDialog<UI_Serial32_dlg>([this](UI_Serial32_dlg &d) {
        // No part number is chosen after this, so the 9 typed next is ignored: OK closes the
        // dialog and the starting serial number stays.
        choose(d, "1058", "VXB Controller");
        type(d, "1339", "9");
        clickOk(d);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetSerialNumber(), start);

    // "Disable" clears it.
    dlg.SetInitialValues(&m_site, kAuxSerialCode, QString(), 1);
    onNextDialog<UI_Serial32_dlg>([this](UI_Serial32_dlg &d) {
        choose(d, "1058", "Disable");
        EXPECT_FALSE(control<QComboBox>(d, "1060")->isEnabled());
        EXPECT_EQ(control<QComboBox>(d, "1060")->currentIndex(), -1);
        // Choosing "Disable" already shows 0 and locks the part number, before OK is clicked.
        EXPECT_EQ(control<QLineEdit>(d, "1339")->text(), QStringLiteral("0"));
        clickOk(d);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetSerialNumber(), 0u);
}

TEST_F(SerialDialog, RelaySiteStartsFromItsSiteId)
{
    // A relay site never connected: the relay list, and the site id given
    // stands for a serial whose type byte is 0, so nothing is preselected
    // but the one controller offered.
    m_site.m_system = KSysTypeVer();
    UI_Serial32_dlg dlg;
    // The site would still answer `kOwnSerial` for code 0, but with the relay connection type the
    // site ID text decides the starting number.
    dlg.SetInitialValues(&m_site, 0, QStringLiteral("000012345678"), kRelayConnectionType);
    quint32 fromSiteId = 0;
    ASSERT_TRUE(RelaySiteIdToSerial(QStringLiteral("000012345678"), fromSiteId));
    // The starting number can be read before the dialog has run.
    EXPECT_EQ(dlg.GetSerialNumber(), fromSiteId);
    onNextDialog<UI_Serial32_dlg>([this](UI_Serial32_dlg &d) {
        EXPECT_EQ(offered(d), QStringList{QStringLiteral("VEXAR-D Controller")});
        EXPECT_EQ(control<QComboBox>(d, "1058")->currentIndex(), 0);
        choose(d, "1060", "VXD1");
        type(d, "1339", "17");
        clickOk(d);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    // VXD1 is part index 0, so only the type 5 and the number 17 add to the value.
    EXPECT_EQ(dlg.GetSerialNumber(), 5u << 24 | 0u << 16 | 17u);

    // A text that is no site id starts from 0.
    dlg.SetInitialValues(&m_site, 0, QStringLiteral("12345"), kRelayConnectionType);
    // Neither the serial number just entered nor the site's own takes the place of the bad text.
    EXPECT_EQ(dlg.GetSerialNumber(), 0u);
}

} // namespace
