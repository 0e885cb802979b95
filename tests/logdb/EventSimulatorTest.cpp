// The events the simulator serves for each shipped type reach their lanes:
// standard events name alarm and output states that the type's groups hold,
// system events carry their number.

#include "EventTestSupport.h"
#include "datadict/KCodesdb.h"
#include "datadict/KSysTabledb.h"
#include "datadict/KSystemTbl.h"
#include "datadict/Kdbmgr.h"
#include "logdb/graphtypes/KEvent.h"
#include "logdb/graphtypes/KEventGroup.h"
#include "logdb/graphtypes/KEventGroupList.h"
#include "logdb/graphtypes/KEventListBuilder.h"
#include "platform/Paths.h"
#include "sim/Controller.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

using namespace eventtest;

// For each type, a simulated controller dumps its event history, the raw records are decoded into
// event objects, and these are filed into the groups built for a site with its options switched
// on. The counters then tell how many found a lane.
TEST(EventSimulator, ServedEventsReachTheirLanes)
{
    const QString db = shippedCopy();
    ASSERT_TRUE(Kdbmgr::create(db));
    for (const char *type : {"VXB", "VEXARD", "NMVEXAR"}) {
        SCOPED_TRACE(type);
        zsim::ControllerConfig config;
        config.type = QString::fromLatin1(type);
        config.version = QByteArray(type) == "VXB" ? 120 : QByteArray(type) == "VEXARD" ? 160 : 120;
        config.codesDb = db;
        // One day with 300 events. Each record takes 14 bytes, hence the 300 * 14 in the dump and
        // in the loop.
        config.eventDays = {{61470, 300}};
        zsim::Controller sim;
        QString error;
        ASSERT_TRUE(sim.init(config, &error)) << error.toStdString();
        const auto eHist = sim.resolve(QStringLiteral("PC_E_HIST"));
        ASSERT_TRUE(eHist);
        const QByteArray bytes = sim.dump(0, *eHist, 300 * 14).bytes;
        ASSERT_GE(bytes.size(), 300 * 14);

        // The site after its download: the controller's values, every option on.
        const KSysTypeVer system(config.type, QString::number(config.version));
        KCodesdb *codes = Kdbmgr::getCodesDb(system);
        KSystemTbl values;
        ASSERT_TRUE(values.init(system));
        // A code is made of the table number in the top four bits and the entry below it, so entry
        // 5 of table 3 is 0x3005. Groups depend on the configured values, and setting entries to 1
        // enables their lanes. Entries of table 1 are left alone unless they are 32 bits wide.
        for (int t = 0; t < 8; ++t)
            for (quint16 i = 0; i < values.GetTableSize(t); ++i)
                if (values.getDataType(quint16(t << 12 | i)) == KSysTabledb::DT_UINT32)
                    values.setValue32(quint16(t << 12 | i), 1);
                else if (t != 1)
                    values.setValue(quint16(t << 12 | i), 1);
        if (QByteArray(type) == "NMVEXAR") // relay 3 of node 1 a booster
            values.setValue(codes->getHexValForCodeStr(QStringLiteral("T2_RELAY3_FUNCTION_#01"), true), 3);
        QList<KEventGroup *> groups;
        ASSERT_TRUE(KEventListBuilder::BuildEventGroupList(system, values, groups, nullptr));

        int standard = 0, inLanes = 0, system_ = 0;
        // The groups keep plain pointers to the events, so this vector has to own them until the
        // groups are cleared at the end of the pass.
        std::vector<std::unique_ptr<KEvent>> events;
        for (int r = 0; r + 14 <= 300 * 14; r += 14) {
            // Reads a little-endian word. The casts to quint8 stop a negative char from spreading
            // its sign: bytes 1E F0 give 0xF01E, which is day 61470.
            auto u16 = [&](int at) { return quint16(quint8(bytes[r + at]) | quint8(bytes[r + at + 1]) << 8); };
            // The low three bits of the flags hold the event kind: 1 is a system event and 2 a
            // standard one. Records of other kinds are skipped.
            const quint8 flags = quint8(bytes[r + 5]);
            std::unique_ptr<KEvent> e;
            if ((flags & 7) == 1)
                e = std::make_unique<KEventSys>();
            else if ((flags & 7) == 2)
                e = std::make_unique<KEventStd>();
            else
                continue;
            e->m_nDay = u16(0);
            e->m_nFlags = flags;
            // As the events table stores it: without the full-code flag, an entry of table 3.
            e->m_nCode = (flags & 7) == 2 && !(flags & 0x10) ? quint16(u16(6) | 0x3000) : u16(6);
            e->m_nValueCode = u16(8);
            if (e->m_nKind == KEvent::kKindSys) {
                ++system_;
                EXPECT_LE(e->m_nCode, KEventSys::kLastFixedNumber);
                // The return value counts the groups that took the event. A system event belongs
                // to exactly one, the last in the list, where its number is the key of a
                // component.
                EXPECT_EQ(KEventGroupList::FileEvent(groups, e.get()), 1);
                EXPECT_TRUE(groups.last()->m_lines.first()->m_components.contains(e->m_nCode));
            } else {
                ++standard;
                QString name;
                EXPECT_TRUE(codes->lookupCodeStrForHexVal(e->GetCode(), name)) << Qt::hex << e->GetCode();
                KEventGroupList::FileEvent(groups, e.get());
                // The search stops before the last group, so an event that ends up only there does
                // not count as having a lane of its own.
                const bool filed = std::any_of(groups.cbegin(), groups.cend() - 1,
                                               [&](const KEventGroup *g) { return g->ContainsCode(e->GetCode()); });
                inLanes += filed ? 1 : 0;
            }
            events.push_back(std::move(e));
        }
        // Without these two checks a dump holding no usable records would pass, since 0 lanes of 0
        // events also compare equal.
        EXPECT_GT(system_, 0);
        EXPECT_GT(standard, 0);
        // Every state has a lane on a fully equipped controller, except on
        // VEXARD those of options that later firmware brought.
        if (QByteArray(type) == "VEXARD")
            EXPECT_GT(inLanes, standard * 3 / 4) << inLanes << " of " << standard;
        else
            EXPECT_EQ(inLanes, standard);
        // Must run before the events vector goes out of scope, as the groups still refer to its
        // events.
        KEventGroupList::Clear(groups);
    }
    // Closes the global database so that later tests can create their own.
    Kdbmgr::destroy();
}
