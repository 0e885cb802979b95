-- The system table. Attributes are looked up for (type, version), then for
-- the shared VEXAR family rows (VEXARX) of a VEXAR* type, then for version 1
-- of the type, then VEXARX version 1.
--
-- Shipped access codes are not real: no factory code (NPCODES) is shipped,
-- so factory access cannot be granted with the shipped database.

-- Database identity.
INSERT INTO "systable" VALUES ('_VERSION', 1, 'DBVERSION', '3.0.2026.12');

-- Catalogue of controller types, in the order they are offered.
INSERT INTO "systable" VALUES
  ('SYSTEMS', 0, 'SYSTEM00', 'VXB'),
  ('SYSTEMS', 0, 'SYSTEM01', 'VEXARD'),
  ('SYSTEMS', 0, 'SYSTEM02', 'NCVXW'),
  ('SYSTEMS', 0, 'SYSTEM03', 'NMVEXAR');

-- Type number (code 0x000d of the controller) to type name.
INSERT INTO "systable" VALUES
  ('SYS_TYPE', 0, '2', 'VXB'),
  ('SYS_TYPE', 0, '5', 'VEXARD'),
  ('SYS_TYPE', 0, '7', 'NCVXW'),
  ('SYS_TYPE', 0, '9', 'NMVEXAR');

-- Types reachable through the relay service, with their first firmware.
INSERT INTO "systable" VALUES
  ('TESSAROX', 0, 'TSSYSTEM00', 'VEXARD'),
  ('TESSAROX', 0, 'TSSYSTEM01', 'NMVEXAR'),
  ('TESSAROX', 0, 'VEXARD', '160'),
  ('TESSAROX', 0, 'NMVEXAR', '120');

-- ---------------------------------------------------------------- shared runs
-- Runs of attributes that several types have alike, written once and copied
-- into each type's rows below (ORDER BY rowid keeps the order written here).
-- Temporary tables: dropped at the end of this file.

-- Sizes and value types of the code tables T0..T7.
CREATE TEMP TABLE "systable_shared_code_tables" ("ATTRIBUTE" TEXT NOT NULL, "VALUE" TEXT);
INSERT INTO "systable_shared_code_tables" VALUES
  ('T0_CODES', '512'),
  ('T0_TYPE', 'UINT16'),
  ('T1_CODES', '32'),
  ('T1_TYPE', 'CHAR'),
  ('T2_CODES', '256'),
  ('T2_TYPE', 'UINT16'),
  ('T3_CODES', '256'),
  ('T3_TYPE', 'UINT16'),
  ('T4_CODES', '128'),
  ('T4_TYPE', 'UINT16'),
  ('T5_CODES', '128'),
  ('T5_TYPE', 'UINT16'),
  ('T6_CODES', '32'),
  ('T6_TYPE', 'UINT32'),
  ('T7_CODES', '64'),
  ('T7_TYPE', 'UINT8');

-- Communication time-outs, value filter, alarm summary code, units.
CREATE TEMP TABLE "systable_shared_comm" ("ATTRIBUTE" TEXT NOT NULL, "VALUE" TEXT);
INSERT INTO "systable_shared_comm" VALUES
  ('READ_TIMEOUT', '6'),
  ('SET_TIMEOUT', '10'),
  ('HIST_TIMEOUT', '10'),
  ('PFILTER', '%5u'),
  ('ALL_ALARM_CODE', 'PC_ALARM_SUMMARY'),
  ('P1_US', '0');

-- ---------------------------------------------------------------- VXB
-- Hi/lo logging controller (history mode 1).
INSERT INTO "systable" VALUES
  ('VXB', 0, 'SYS_TYPE', '2'),
  ('VXB', 0, 'VERSION', '120'),
  ('VXB', 1, 'SYS_STR', 'VXB Water Chemistry Controller'),
  ('VXB', 1, 'SUBTYPE_PN00', 'VB2A'),
  ('VXB', 1, 'SUBTYPE_VOLTAGE00', '120V'),
  ('VXB', 1, 'SUBTYPE_PN01', 'VB2B'),
  ('VXB', 1, 'SUBTYPE_VOLTAGE01', '240V'),
  ('VXB', 1, 'SERIALNUM_CODE', 'T6_SERIAL_NUM'),
  ('VXB', 1, 'MENU_TREE_FILE', 'VXB.mnu');
INSERT INTO "systable" SELECT 'VXB', 1, "ATTRIBUTE", "VALUE" FROM "systable_shared_comm" ORDER BY rowid;
INSERT INTO "systable" VALUES
  ('VXB', 1, 'FLOW_K_SCALED_SCALE', 'T4_FLOW_K_FACTOR'),
  ('VXB', 1, 'T4_FLOW_K_FACTOR_DTYPE', 'NUMERIC');
INSERT INTO "systable" SELECT 'VXB', 120, "ATTRIBUTE", "VALUE" FROM "systable_shared_code_tables" ORDER BY rowid;
INSERT INTO "systable" VALUES
  ('VXB', 120, 'NUM_RMT_CODES', '75'),
  ('VXB', 120, 'NUM_STAT_RPT_CODES', '26'),
  ('VXB', 120, 'DT:T2_COND', 'P:useCOND');

-- ---------------------------------------------------------------- VEXAR family
-- Shared by every VEXAR* type unless the type has its own row.
INSERT INTO "systable" SELECT 'VEXARX', 1, "ATTRIBUTE", "VALUE" FROM "systable_shared_code_tables" ORDER BY rowid;
INSERT INTO "systable" SELECT 'VEXARX', 1, "ATTRIBUTE", "VALUE" FROM "systable_shared_comm" ORDER BY rowid;
INSERT INTO "systable" VALUES
  ('VEXARX', 1, 'SERIALNUM_CODE', 'T6_SERIAL_NUM');

-- ---------------------------------------------------------------- VEXARD
-- X-minute logging controller (history mode 5).
INSERT INTO "systable" VALUES
  ('VEXARD', 0, 'SYS_TYPE', '5'),
  ('VEXARD', 0, 'VERSION', '160'),
  ('VEXARD', 1, 'SYS_STR', 'VEXAR-D Water Chemistry Controller'),
  ('VEXARD', 1, 'SUBTYPE_PN00', 'VXD1'),
  ('VEXARD', 1, 'SUBTYPE_VOLTAGE00', '120V'),
  ('VEXARD', 1, 'SUBTYPE_PN01', 'VXD2'),
  ('VEXARD', 1, 'SUBTYPE_VOLTAGE01', '240V'),
  ('VEXARD', 1, 'SUBTYPE_PN02', 'VXD3'),
  ('VEXARD', 1, 'SUBTYPE_VOLTAGE02', '24VDC'),
  ('VEXARD', 1, 'MENU_TREE_FILE', 'VEXARD.mnu'),
  ('VEXARD', 160, 'NUM_RMT_CODES', '74'),
  ('VEXARD', 160, 'NUM_STAT_RPT_CODES', '26'),
  ('VEXARD', 160, 'DT:T2_CL', 'P:usePPM'),
  ('VEXARD', 160, 'DT:T2_ORP', 'P:useORP');

-- ---------------------------------------------------------------- NCVXW
-- Controller that the console monitors with access levels.
INSERT INTO "systable" VALUES
  ('NCVXW', 0, 'SYS_TYPE', '7'),
  ('NCVXW', 0, 'VERSION', '130'),
  ('NCVXW', 1, 'SYS_STR', 'NCVXW Network Console Controller'),
  ('NCVXW', 1, 'SUBTYPE_PN00', 'NCW1'),
  ('NCVXW', 1, 'SUBTYPE_VOLTAGE00', '120V'),
  ('NCVXW', 1, 'SERIALNUM_CODE', 'T6_SERIAL_NUM'),
  ('NCVXW', 1, 'MENU_TREE_FILE', 'NCVXW.mnu');
INSERT INTO "systable" SELECT 'NCVXW', 1, "ATTRIBUTE", "VALUE" FROM "systable_shared_comm" ORDER BY rowid;
INSERT INTO "systable" SELECT 'NCVXW', 1, "ATTRIBUTE", "VALUE" FROM "systable_shared_code_tables" ORDER BY rowid;
INSERT INTO "systable" VALUES
  ('NCVXW', 130, 'NUM_RMT_CODES', '74'),
  ('NCVXW', 130, 'NUM_STAT_RPT_CODES', '26');

-- ---------------------------------------------------------------- NMVEXAR
-- Network manager of up to 32 nodes; node variables are 128 codes apart.
INSERT INTO "systable" VALUES
  ('NMVEXAR', 0, 'SYS_TYPE', '9'),
  ('NMVEXAR', 0, 'VERSION', '120'),
  ('NMVEXAR', 1, 'SYS_STR', 'NMVEXAR Network Manager'),
  ('NMVEXAR', 1, 'SUBTYPE_MAC00', '1'),
  ('NMVEXAR', 1, 'SERIALNUM_CODE', 'T6_SERIAL_NUM'),
  ('NMVEXAR', 1, 'MENU_TREE_FILE', 'NMVEXAR.mnu');
INSERT INTO "systable" SELECT 'NMVEXAR', 1, "ATTRIBUTE", "VALUE" FROM "systable_shared_comm" ORDER BY rowid;
INSERT INTO "systable" VALUES
  ('NMVEXAR', 1, 'MAX_NODE_CODES', '128'),
  ('NMVEXAR', 1, 'sensor_sel', 'T2_SP_SELECT_PPM_ORP_#01'),
  ('NMVEXAR', 1, 'SENSOR_DT.0', 'PPM_2DEC'),
  ('NMVEXAR', 1, 'SENSOR_DT.1', 'ORP_MV'),
  -- Its own table sizes: T2 holds the variables of up to 32 nodes.
  ('NMVEXAR', 120, 'T0_CODES', '512'),
  ('NMVEXAR', 120, 'T0_TYPE', 'UINT16'),
  ('NMVEXAR', 120, 'T1_CODES', '32'),
  ('NMVEXAR', 120, 'T1_TYPE', 'CHAR'),
  ('NMVEXAR', 120, 'T2_CODES', '4096'),
  ('NMVEXAR', 120, 'T2_TYPE', 'UINT16'),
  ('NMVEXAR', 120, 'T3_CODES', '256'),
  ('NMVEXAR', 120, 'T3_TYPE', 'UINT16'),
  ('NMVEXAR', 120, 'T4_CODES', '128'),
  ('NMVEXAR', 120, 'T4_TYPE', 'UINT16'),
  ('NMVEXAR', 120, 'T5_CODES', '128'),
  ('NMVEXAR', 120, 'T5_TYPE', 'UINT16'),
  ('NMVEXAR', 120, 'T6_CODES', '32'),
  ('NMVEXAR', 120, 'T6_TYPE', 'UINT32'),
  ('NMVEXAR', 120, 'T7_CODES', '64'),
  ('NMVEXAR', 120, 'T7_TYPE', 'UINT8'),
  ('NMVEXAR', 120, 'NUM_RMT_CODES', '34'),
  ('NMVEXAR', 120, 'NUM_STAT_RPT_CODES', '7');

DROP TABLE temp."systable_shared_code_tables";
DROP TABLE temp."systable_shared_comm";
