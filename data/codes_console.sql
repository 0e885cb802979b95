-- What the operator console's menu trees need beyond the download: the codes
-- that the option rules of menu conditions name, pool-sensor node and waste
-- pit variables, the saturation-index band, stored conditions, alarm-bit
-- masks for the status report, and which types write their status report
-- from their menu tree. Read after the codes tables; rows are only added.

-- Options, feed points, calibration and limits the option rules look at.
CREATE TEMP TABLE "codes_console_vexar" AS SELECT * FROM "codes_shared_controller" WHERE 0;
INSERT INTO "codes_console_vexar" ("CODE_STR", "CODE_HEX", "CODE_LABEL", "DATA_TYPE", "RMT_CODE", "STAT_RPT", "DISP_TYPE") VALUES
  ('PC_OPT_B1', '0x0082', 'ORP Only Control', 'UINT16', 0, 9999, 'UYESNO'),
  ('T2_PHUP_FEEDPT', '0x2022', 'pH Up Feed Point', 'UINT16', 0, 9999, 'PH_2DEC'),
  ('T2_PHDN_FEEDPT', '0x2023', 'pH Down Feed Point', 'UINT16', 0, 9999, 'PH_2DEC'),
  ('T2_ORP_FEEDPT', '0x2024', 'ORP Feed Point', 'UINT16', 0, 9999, 'ORP_MV'),
  ('T2_CL_FEEDPT', '0x2025', 'Chlorine Feed Point', 'UINT16', 0, 9999, 'PPM_2DEC'),
  ('T2_TEMP_FEEDPT', '0x2026', 'Heater Set Point', 'UINT16', 0, 9999, 'TEMP_F'),
  ('T2_ORP_OFFSET', '0x2027', 'ORP Calibration Offset', 'UINT16', 0, 9999, 'RAW_DEC'),
  ('T2_CL_OFFSET', '0x2028', 'Chlorine Calibration Offset', 'UINT16', 0, 9999, 'LSI_2DEC'),
  ('T3_DECHLOR_OP', '0x3050', 'Dechlorination', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_PROP_ORP', '0x3051', 'Proportional ORP Feed', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_PROP_PH', '0x3052', 'Proportional pH Up Feed', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_PROP_PHDN', '0x3053', 'Proportional pH Down Feed', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_PROP_PPM', '0x3054', 'Proportional Chlorine Feed', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_LSI', '0x3055', 'Show Saturation Index', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_RSI', '0x3056', 'Show Stability Index', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_DOSAGE', '0x3057', 'Show Dosage', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_CLBRT_PH_OP', '0x3058', 'pH Calibration Option', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_CLBRT_PH_HRR_OP', '0x3059', 'pH and ORP Calibration Option', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_CLBRT_HRR_OP', '0x305a', 'ORP Calibration Option', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_CLBRT_CL_OP', '0x305b', 'Chlorine Calibration Option', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_CLBRT_TEMP_OP', '0x305c', 'Temperature Calibration Option', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_FEED_MODES_OP', '0x305d', 'Feed Modes Option', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_LSI_OP', '0x305e', 'Saturation Index Option', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_POOLSIZE_OP', '0x305f', 'Pool Volume Option', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_PHUP_OP', '0x3060', 'pH Up Feed Installed', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_PHDN_OP', '0x3061', 'pH Down Feed Installed', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_SCHED_OP', '0x3062', 'Scheduling Option', 'UINT16', 0, 9999, 'UYESNO'),
  ('T4_PHUP_LIMIT', '0x4020', 'pH Up Feed Limit', 'UINT16', 0, 9999, 'MINUTES'),
  ('T4_PHDN_LIMIT', '0x4021', 'pH Down Feed Limit', 'UINT16', 0, 9999, 'MINUTES'),
  ('T4_LSI', '0x4022', 'Saturation Index', 'UINT16', 0, 9999, 'LSI_2DEC'),
  ('T4_LSI_LO_BAND', '0x4023', 'Saturation Index Low Band', 'UINT16', 0, 9999, 'LSI_2DEC'),
  ('T4_LSI_HI_BAND', '0x4024', 'Saturation Index High Band', 'UINT16', 0, 9999, 'LSI_2DEC'),
  ('T5_CAL_LEVEL', '0x5043', 'Calibration Access Level', 'UINT16', 0, 9999, 'NUMERIC'),
  ('T6_GAL', '0x6003', 'Pool Volume', 'UINT32', 0, 9999, 'FLOW_TOTAL');
INSERT INTO "codes_VXB_120" SELECT * FROM "codes_console_vexar" ORDER BY rowid;
-- VXB already has option B1 (a remote setting the event lanes read).
DELETE FROM "codes_VXB_120" WHERE "CODE_STR" = 'PC_OPT_B1' AND "CODE_HEX" = '0x0082';
INSERT INTO "codes_VEXARD_160" SELECT * FROM "codes_console_vexar" ORDER BY rowid;
INSERT INTO "codes_NCVXW_130" SELECT * FROM "codes_console_vexar" ORDER BY rowid;
DROP TABLE temp."codes_console_vexar";

-- VEXAR-D: two pool-sensor nodes (64 codes apart in T2), their logging flags
-- in T0, and the waste pit of the backwash tank (T5).
INSERT INTO "codes_VEXARD_160" ("CODE_STR", "CODE_HEX", "CODE_LABEL", "DATA_TYPE", "RMT_CODE", "STAT_RPT", "DISP_TYPE") VALUES
  ('T0_IS_000_LOGGED', '0x0140', 'Pool Sensor 1 Logged', 'UINT16', 0, 9999, 'UYESNO'),
  ('T0_IS_001_LOGGED', '0x0141', 'Pool Sensor 2 Logged', 'UINT16', 0, 9999, 'UYESNO'),
  ('T2_PLS_INSTALLED_01', '0x2038', 'Pool Sensor 1 Installed', 'UINT16', 0, 9999, 'UYESNO'),
  ('T2_CNSMPTN_ENABLE_01', '0x2039', 'Pool Sensor 1 Consumption Tracking', 'UINT16', 0, 9999, 'UYESNO'),
  ('T2_WATERCOUNT_ENABLE_01', '0x203a', 'Pool Sensor 1 Water Meter', 'UINT16', 0, 9999, 'UYESNO'),
  ('T2_PLS_PH_01', '0x203b', 'Pool Sensor 1 pH', 'UINT16', 0, 9999, 'PH_2DEC'),
  ('T2_PLS_INSTALLED_02', '0x2078', 'Pool Sensor 2 Installed', 'UINT16', 0, 9999, 'UYESNO'),
  ('T2_CNSMPTN_ENABLE_02', '0x2079', 'Pool Sensor 2 Consumption Tracking', 'UINT16', 0, 9999, 'UYESNO'),
  ('T2_WATERCOUNT_ENABLE_02', '0x207a', 'Pool Sensor 2 Water Meter', 'UINT16', 0, 9999, 'UYESNO'),
  ('T2_PLS_PH_02', '0x207b', 'Pool Sensor 2 pH', 'UINT16', 0, 9999, 'PH_2DEC'),
  ('T5_ALARM_STATE_76', '0x5040', 'Waste Pit Alarm', 'UINT16', 0, 9999, 'ALARM_STATE'),
  ('T5_WASTE_STATE_76', '0x5041', 'Waste Pit Level', 'UINT16', 0, 9999, 'PIT_LEVEL');

-- Display types of the values above.
INSERT INTO "dspstr" ("SYS_TYPE", "SYS_VER", "DTYPE", "FMT_STR", "ARGTYPE", "UNITS", "SCALE", "OFFSET") VALUES
  ('DTYPE', 0, 'LSI_2DEC', NULL, 'S_2DECPT', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'PIT_LEVEL', NULL, 'SELECTION_0', 'PITLEVEL', -999, 0);
INSERT INTO "systable" VALUES
  ('USTYPE', 0, 'PITLEVEL00', 'Below Sensor'),
  ('USTYPE', 0, 'PITLEVEL01', 'Normal'),
  ('USTYPE', 0, 'PITLEVEL02', 'Full');

-- Stored conditions the option rules and the menu trees name, and the
-- alarm-summary bits the status report picks out.
INSERT INTO "systable" ("SYS_TYPE", "SYS_VER", "ATTRIBUTE", "VALUE")
  SELECT t.name, 1, c.attribute, c.value
  FROM (SELECT 'VXB' AS name UNION ALL SELECT 'VEXARX' UNION ALL SELECT 'NCVXW') AS t,
       (SELECT 'pHup_avail' AS attribute, 'S:T3_PHUP_OP' AS value
        UNION ALL SELECT 'pHdn_avail', 'S:T3_PHDN_OP'
        UNION ALL SELECT 'temp_out_avail', 'S:T3_TEMP_OP'
        UNION ALL SELECT 'ORP_used', 'S:T3_ORP_OP'
        UNION ALL SELECT 'not_opt_B1', '!S:PC_OPT_B1'
        UNION ALL SELECT 'rel_cl_br_booster', 'C:ZERO'
        UNION ALL SELECT 'calibrationShown', 'S:T3_CLBRT_PH_HRR_OP || S:T3_CLBRT_TEMP_OP'
        UNION ALL SELECT 'ALARM_BIT_PH', '1'
        UNION ALL SELECT 'ALARM_BIT_ORP', '2'
        UNION ALL SELECT 'ALARM_BIT_CL', '4'
        UNION ALL SELECT 'ALARM_BIT_FLOW', '8') AS c;

-- Types whose downloads write the status report body from their menu tree.
INSERT INTO "systable" VALUES
  ('VXB', 1, 'STATUS_REPORT_USES_MENUTREE', '1'),
  ('NCVXW', 1, 'STATUS_REPORT_USES_MENUTREE', '1');

-- What the set-functions of the shipped menu trees read at a click: the
-- alert e-mail address as its local part (PC_PHONEnn) and domain (PC_PAGERnn)
-- beside the address code "...nn", the controller's current week and day for
-- the week/day schedule, and the names of the alarm-summary bits.
CREATE TEMP TABLE "codes_console_setfn" AS SELECT * FROM "codes_shared_controller" WHERE 0;
INSERT INTO "codes_console_setfn" ("CODE_STR", "CODE_HEX", "CODE_LABEL", "DATA_TYPE", "RMT_CODE", "STAT_RPT", "DISP_TYPE") VALUES
  ('PC_CWKDAY', '0x01f0', 'Current Week/Day', 'UINT16', 0, 9999, 'WEEKDAY_SCHED'),
  ('T1_ALERT_EMAIL01', '0x1010', 'Alert E-mail', 'CHAR', 0, 9999, 'EMAILSTRING'),
  ('PC_PHONE01', '0x1011', 'Alert E-mail Name', 'CHAR', 0, 9999, 'USTRING'),
  ('PC_PAGER01', '0x1012', 'Alert E-mail Domain', 'CHAR', 0, 9999, 'USTRING');
INSERT INTO "codes_VXB_120" SELECT * FROM "codes_console_setfn" ORDER BY rowid;
INSERT INTO "codes_VEXARD_160" SELECT * FROM "codes_console_setfn" ORDER BY rowid;
INSERT INTO "codes_NCVXW_130" SELECT * FROM "codes_console_setfn" ORDER BY rowid;
DROP TABLE temp."codes_console_setfn";

UPDATE "dspstr" SET "UNITS" = 'ALMBITS' WHERE "SYS_TYPE" = 'DTYPE' AND "DTYPE" = 'ALARM_BITS';
INSERT INTO "systable" VALUES
  ('USTYPE', 0, 'ALMBITS00', 'pH'),
  ('USTYPE', 0, 'ALMBITS01', 'ORP'),
  ('USTYPE', 0, 'ALMBITS02', 'Chlorine'),
  ('USTYPE', 0, 'ALMBITS03', 'Flow');
