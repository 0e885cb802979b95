// Invariants of the codes database we ship.

#include "DdFixture.h"
#include "TestEnv.h"
#include "datadict/KCodesLists.h"
#include "datadict/KCodesdb.h"
#include "datadict/KMib.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KSystemTypes.h"
#include "datadict/Kdbmgr.h"

using namespace ddtest;

TEST(ShippedDatabase, OpensThroughTheDataFolder)
{
    Kdbmgr::setDatabaseFileForTest({});
    ASSERT_TRUE(Kdbmgr::create());
    EXPECT_TRUE(Kdbmgr::tableExists("codes_VXB_120"));
    EXPECT_FALSE(Kdbmgr::tableExists("codes_vxb_120"));
    Kdbmgr::destroy();
    EXPECT_FALSE(Kdbmgr::isOpen());
    EXPECT_EQ(Kdbmgr::getMib(), nullptr);
}

TEST(ShippedDatabase, TestDatabaseHasShortTimeouts)
{
    ASSERT_TRUE(Kdbmgr::create(shippedTestDatabase()));
    for (const char *type : {"VXB", "VEXARD", "NCVXW", "NMVEXAR"}) {
        for (const char *attribute : {"READ_TIMEOUT", "SET_TIMEOUT", "HIST_TIMEOUT"}) {
            int value = 0;
            EXPECT_TRUE(Kdbmgr::getSysTableDb()->LookupIntVal(KSysTypeVer(type, "1"), attribute, value, true));
            EXPECT_EQ(value, 1) << type << " " << attribute;
        }
    }
    Kdbmgr::destroy();
    ASSERT_TRUE(Kdbmgr::create(shippedDatabase()));
    int value = 0;
    Kdbmgr::getSysTableDb()->LookupIntVal(KSysTypeVer("VEXARD", "160"), "READ_TIMEOUT", value, true);
    EXPECT_EQ(value, 6);
    Kdbmgr::destroy();
}
