-- Codes rows shared by several codes tables, each block written once. Every
-- block is a temporary table that a type's codes_<TYPE>_<VVV>.sql copies in
-- with INSERT ... SELECT ... ORDER BY rowid, so each table keeps its rows in
-- the order written here (the order decides ties in the in-memory indexes).
-- Zenthora.sql reads this file before the codes tables and drops the blocks
-- after them: they are never part of the database.

-- The controller's own parameters, the same on every type.
CREATE TEMP TABLE "codes_shared_controller" ("CODE_STR" TEXT NOT NULL, "CODE_HEX" TEXT NOT NULL, "CODE_LABEL" TEXT, "DATA_TYPE" TEXT,
  "RMT_CODE" INTEGER NOT NULL DEFAULT 0, "STAT_RPT" INTEGER NOT NULL DEFAULT 9999, "DISP_TYPE" TEXT);
INSERT INTO "codes_shared_controller" ("CODE_STR", "CODE_HEX", "CODE_LABEL", "DATA_TYPE", "RMT_CODE", "STAT_RPT", "DISP_TYPE") VALUES
  ('PC_TICK', '0x0001', 'Seconds Counter', 'UINT16', 0, 9999, 'NUMERIC'),
  ('PC_PROG_VER', '0x0003', 'Firmware Version', 'UINT16', 0, 0, 'VERSION'),
  ('PROG_VER', 'PC_PROG_VER', 'Firmware Version', 'UINT16', 0, 9999, 'VERSION'),
  ('PC_SYSTYPE', '0x000d', 'Controller Type Number', 'UINT16', 0, 9999, 'NUMERIC'),
  ('SYSTYPE', 'PC_SYSTYPE', 'Controller Type Number', 'UINT16', 0, 9999, 'NUMERIC'),
  ('PC_CFG_CHANGED', '0x000f', 'Configuration Changed', 'UINT16', 0, 9999, 'UYESNO'),
  ('PC_HIST_MODE', '0x0010', 'History Mode', 'UINT16', -1, 9999, 'HIST_MODE'),
  ('PC_CDATE', '0x0011', 'Controller Date', 'UINT16', -2, 1, 'GDATE'),
  ('PC_CTIME', '0x0012', 'Controller Time', 'UINT16', -2, 2, 'TIME_HM'),
  ('PC_N_EVDIRS', '0x0013', 'Event Directory Entries', 'UINT16', -1, 9999, 'NUMERIC'),
  ('PC_E_DIR', '0x0014', 'Event Directory', 'UINT16', 0, 9999, 'NUMERIC'),
  ('PC_E_HIST', '0x0015', 'Event Buffer', 'UINT16', 0, 9999, 'NUMERIC'),
  ('PC_NALARMS', '0x0016', 'Number of Alarms', 'UINT16', -1, 9999, 'NUMERIC'),
  ('PC_RE_INIT', '0x0017', 'Re-initialize Controller', 'UINT16', 0, 9999, 'UYESNO'),
  ('PC_LAST_HI', '0x0018', 'History Directory Entries', 'UINT16', -1, 9999, 'NUMERIC'),
  ('PC_LAST_LO', '0x0019', 'Last Low Resolution Entry', 'UINT16', -1, 9999, 'NUMERIC'),
  ('PC_N_HIRES', '0x001a', 'High Resolution Entries', 'UINT16', -1, 9999, 'NUMERIC'),
  ('PC_N_LORES', '0x001b', 'Logging Interval', 'UINT16', -1, 3, 'MINUTES'),
  ('PC_MAX_HIRES', '0x001c', 'High Resolution Log Size', 'UINT16', -1, 9999, 'NUMERIC'),
  ('PC_MAX_LORES', '0x001d', 'Low Resolution Log Size', 'UINT16', -1, 9999, 'NUMERIC'),
  ('PC_OPT_B3', '0x001e', 'Date Format', 'UINT16', -1, 9999, 'DATE_FORMAT'),
  ('PC_OPT_C1', '0x001f', 'Show Chlorine Limits', 'UINT16', -1, 9999, 'UYESNO'),
  ('PC_HI_FREQ', '0x0020', 'High Resolution Interval', 'UINT16', -1, 9999, 'LOG_FREQ'),
  ('PC_LO_FREQ', '0x0021', 'Low Resolution Interval', 'UINT16', -1, 9999, 'LOG_FREQ'),
  ('PC_NHCODES', '0x0022', 'Number of History Channels', 'UINT16', -1, 9999, 'NUMERIC'),
  ('PC_HCODES1', '0x0023', 'History Channel 1', 'UINT16', 0, 9999, 'HEX_CODE'),
  ('PC_HCODES2', '0x0024', 'History Channel 2', 'UINT16', 0, 9999, 'HEX_CODE'),
  ('PC_LO_RES', '0x0050', 'Low Resolution Log', 'UINT16', 0, 9999, 'NUMERIC'),
  ('PC_HI_RES1', '0x0060', 'High Resolution Log', 'UINT16', 0, 9999, 'NUMERIC'),
  ('PC4_FLOW_MULT', '0x0080', 'Flow Multiplier', 'UINT16', -1, 9999, 'NUMERIC'),
  ('PC_OPT_C7', '0x0081', 'Dechlorination Option', 'UINT16', -1, 9999, 'UYESNO'),
  ('PC_ALARM_SUMMARY', '0x0090', 'Alarm Summary', 'UINT16', -2, 4, 'ALARM_BITS'),
  ('PC_SESSION', '0x01a5', 'Remote Session', 'UINT16', 0, 9999, 'NUMERIC'),
  ('NO_CODE', '0xffff', '(no value)', 'UINT16', 0, 9999, 'NUMERIC');

-- VEXAR family: site texts, readings, set points and alarm points.
CREATE TEMP TABLE "codes_shared_vexar_io" AS SELECT * FROM "codes_shared_controller" WHERE 0;
INSERT INTO "codes_shared_vexar_io" ("CODE_STR", "CODE_HEX", "CODE_LABEL", "DATA_TYPE", "RMT_CODE", "STAT_RPT", "DISP_TYPE") VALUES
  ('T1_SITE_NAME', '0x1000', 'Site Name', 'CHAR', -1, 5, 'USTRING'),
  ('T1_SERVICE_PHONE', '0x1001', 'Service Phone', 'CHAR', -1, 9999, 'UPHONE_NUM'),
  ('T1_NET_ADDRESS', '0x1002', 'Network Address', 'CHAR', -1, 9999, 'UNETWORK_ADR'),
  ('T1_RELAY1_LABEL', '0x1003', 'Relay 1 Name', 'CHAR', -1, 9999, 'ULABEL12'),
  ('T1_ALERT_EMAIL', '0x1004', 'Alert E-mail', 'CHAR', -1, 9999, 'EMAILSTRING'),
  ('T2_PH', '0x2000', 'pH', 'UINT16', -2, 6, 'PH_2DEC'),
  ('T2_ORP', '0x2001', 'ORP', 'UINT16', -2, 7, 'ORP_MV'),
  ('T2_CL', '0x2002', 'Free Chlorine', 'UINT16', -2, 8, 'PPM_2DEC'),
  ('T2_TEMP', '0x2003', 'Temperature', 'UINT16', -2, 9, 'TEMP_F'),
  ('T2_COND', '0x2004', 'Conductivity', 'UINT16', -2, 10, 'COND_US'),
  ('T2_FLOW_RATE', '0x2005', 'Flow Rate', 'UINT16', -2, 11, 'FLOW_RATE_GPM'),
  ('T2_PH_SETPOINT', '0x2010', 'pH Setpoint', 'UINT16', -1, 12, 'PH_2DEC'),
  ('T2_ORP_SETPOINT', '0x2011', 'ORP Setpoint', 'UINT16', -1, 13, 'ORP_MV'),
  ('T2_CL_SETPOINT', '0x2012', 'Chlorine Setpoint', 'UINT16', -1, 14, 'PPM_2DEC'),
  ('T2_PH_LOW_PT', '0x2013', 'pH Low Alarm Point', 'UINT16', -1, 9999, 'PH_2DEC'),
  ('T2_PH_HIGH_PT', '0x2014', 'pH High Alarm Point', 'UINT16', -1, 9999, 'PH_2DEC'),
  ('T2_ORP_LOW_PT', '0x2015', 'ORP Low Alarm Point', 'UINT16', -1, 9999, 'ORP_MV'),
  ('T2_ORP_HIGH_PT', '0x2016', 'ORP High Alarm Point', 'UINT16', -1, 9999, 'ORP_MV'),
  ('T2_CL_LOW_PT', '0x2017', 'Chlorine Low Alarm Point', 'UINT16', -1, 9999, 'PPM_2DEC'),
  ('T2_CL_HIGH_PT', '0x2018', 'Chlorine High Alarm Point', 'UINT16', -1, 9999, 'PPM_2DEC'),
  ('T2_TEMP_LOW_PT', '0x2019', 'Temperature Low Alarm Point', 'UINT16', -1, 9999, 'TEMP_F'),
  ('T2_TEMP_HIGH_PT', '0x201a', 'Temperature High Alarm Point', 'UINT16', -1, 9999, 'TEMP_F'),
  ('T2_PH_OFFSET', '0x201b', 'pH Calibration Offset', 'UINT16', -1, 9999, 'PH_OFFSET'),
  ('T2_TEMP_OFFSET', '0x201c', 'Temperature Calibration Offset', 'UINT16', -1, 9999, 'TEMP_OFFSET'),
  ('T2_FEED_TIME_PH', '0x2020', 'pH Feed Time Today', 'UINT16', -2, 9999, 'HOURMINSEC'),
  ('T2_FEED_TIME_CL', '0x2021', 'Chlorine Feed Time Today', 'UINT16', -2, 9999, 'HOURMINSEC');

-- Access rights, local and remote, the same on every type.
CREATE TEMP TABLE "codes_shared_access" AS SELECT * FROM "codes_shared_controller" WHERE 0;
INSERT INTO "codes_shared_access" ("CODE_STR", "CODE_HEX", "CODE_LABEL", "DATA_TYPE", "RMT_CODE", "STAT_RPT", "DISP_TYPE") VALUES
  ('T3_VIEWONLY', '0x3000', 'View Only Access', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_OP_ACCESS', '0x3001', 'Operator Access', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_INSTALLER_ACCESS', '0x3002', 'Installer Access', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_REP_ACCESS', '0x3003', 'Rep Access', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_REP_TEMP_ACCESS', '0x3004', 'Temporary Rep Access', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_FAC_ACCESS', '0x3005', 'Factory Access', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_MGR1_ACCESS', '0x3006', 'Manager 1 Access', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_MGR2_ACCESS', '0x3007', 'Manager 2 Access', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_RMT_VIEWONLY', '0x3010', 'Remote View Only', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_OP_RMTACCESS', '0x3011', 'Remote Operator Access', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_INSTALLER_RMTACCESS', '0x3012', 'Remote Installer Access', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_REP_RMTACCESS', '0x3013', 'Remote Rep Access', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_REP_TEMP_RMTACCESS', '0x3014', 'Remote Temporary Rep Access', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_FAC_RMTACCESS', '0x3015', 'Remote Factory Access', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_MGR1_RMTACCESS', '0x3016', 'Remote Manager 1 Access', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_MGR2_RMTACCESS', '0x3017', 'Remote Manager 2 Access', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_OP1_RMTACCESS', '0x3018', 'Remote Operator 1 Access', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_OP2_RMTACCESS', '0x3019', 'Remote Operator 2 Access', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_OP3_RMTACCESS', '0x301a', 'Remote Operator 3 Access', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_OP4_RMTACCESS', '0x301b', 'Remote Operator 4 Access', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_OP5_RMTACCESS', '0x301c', 'Remote Operator 5 Access', 'UINT16', 0, 9999, 'UYESNO'),
  ('T3_OP6_RMTACCESS', '0x301d', 'Remote Operator 6 Access', 'UINT16', 0, 9999, 'UYESNO');

-- VEXAR family: relays, options, access codes, units, totals and network.
CREATE TEMP TABLE "codes_shared_vexar_options" AS SELECT * FROM "codes_shared_controller" WHERE 0;
INSERT INTO "codes_shared_vexar_options" ("CODE_STR", "CODE_HEX", "CODE_LABEL", "DATA_TYPE", "RMT_CODE", "STAT_RPT", "DISP_TYPE") VALUES
  ('T3_RELAY1_FUNCTION', '0x3020', 'Relay 1 Function $$T1_RELAY1_LABEL!', 'UINT16', -1, 15, 'RELAY_FUNC'),
  ('T3_RELAY2_FUNCTION', '0x3021', 'Relay 2 Function', 'UINT16', -1, 16, 'RELAY_FUNC'),
  ('T3_RELAY1_STATE', '0x3022', 'Relay 1 Output', 'UINT16', -2, 17, 'RELAY_STATE'),
  ('T3_RELAY2_STATE', '0x3023', 'Relay 2 Output', 'UINT16', -2, 18, 'RELAY_STATE'),
  ('T3_PPM_OP', '0x3030', 'Chlorine Sensor Installed', 'UINT16', -1, 9999, 'UYESNO'),
  ('T3_ORP_OP', '0x3031', 'ORP Sensor Installed', 'UINT16', -1, 9999, 'UYESNO'),
  ('T3_TEMP_OP', '0x3032', 'Temperature Sensor Installed', 'UINT16', -1, 9999, 'UYESNO'),
  ('T3_SETPOINTS_OP', '0x3033', 'Setpoints Option', 'UINT16', -1, 9999, 'UYESNO'),
  ('T3_ALARMS_OP', '0x3034', 'Alarms Option', 'UINT16', -1, 9999, 'UYESNO'),
  ('T4_OP_CODE', '0x4000', 'Operator Access Code', 'UINT16', -1, 9999, 'USECURITY_3X_KYVA'),
  ('T4_INSTALLER_CODE', '0x4001', 'Installer Access Code', 'UINT16', -1, 9999, 'USECURITY_3X_KYVA'),
  ('T4_REP_CODE', '0x4002', 'Rep Access Code', 'UINT16', -1, 9999, 'USECURITY_3X_KYVA'),
  ('T4_REP_TEMP_CODE', '0x4003', 'Temporary Rep Access Code', 'UINT16', -1, 9999, 'USECURITY_3X_KYVA'),
  ('T4_US_METRIC_UNITS', '0x4010', 'Units of Measure', 'UINT16', -1, 9999, 'UNITS_SEL'),
  ('T4_FLOW_K_FACTOR', '0x4011', 'Flow Sensor K Factor', 'UINT16', -1, 9999, 'NUMERIC'),
  ('T5_US_METRIC_UNITS', '0x5000', 'Units of Measure', 'UINT16', -1, 9999, 'UNITS_SEL'),
  ('T5_FLOW_VOL_1', '0x5001', 'Total Flow Volume', 'UINT16', -2, 19, 'FLOW_VOL'),
  ('T5_BACKWASH_DAYS', '0x5010', 'Backwash Days', 'UINT16', -1, 9999, 'DOW_STRING'),
  ('T5_BACKWASH_WEEK', '0x5011', 'Backwash Schedule', 'UINT16', -1, 9999, 'WEEKDAY_SCHED'),
  ('T6_SERIAL_NUM', '0x6000', 'Serial Number', 'UINT32', -1, 20, 'SERIALNUM'),
  ('T6_IP_ADDRESS', '0x6001', 'IP Address', 'UINT32', -1, 9999, 'IPADDR'),
  ('T6_FLOW_TOTAL', '0x6002', 'Flow Totalizer', 'UINT32', -2, 21, 'FLOW_TOTAL'),
  ('T7_QUORIN', '0x7000', 'Network Option', 'UINT8', -1, 9999, 'UYESNO'),
  ('T7_NOBW', '0x7001', 'Backwash Disabled', 'UINT8', -1, 9999, 'UYESNO'),
  ('T7_ALARM_RELAY', '0x7002', 'Alarm Relay', 'UINT8', -2, 9999, 'RELAY_STATE');

-- VEXAR family: alarm states, last in the table.
CREATE TEMP TABLE "codes_shared_vexar_alarms" AS SELECT * FROM "codes_shared_controller" WHERE 0;
INSERT INTO "codes_shared_vexar_alarms" ("CODE_STR", "CODE_HEX", "CODE_LABEL", "DATA_TYPE", "RMT_CODE", "STAT_RPT", "DISP_TYPE") VALUES
  ('T3_PH_ALARM', '0x3040', 'pH Alarm', 'UINT16', -2, 22, 'ALARM_STATE'),
  ('T3_ORP_ALARM', '0x3041', 'ORP Alarm', 'UINT16', -2, 23, 'ALARM_STATE'),
  ('T3_CL_ALARM', '0x3042', 'Chlorine Alarm', 'UINT16', -2, 24, 'ALARM_STATE'),
  ('T3_FLOW_ALARM', '0x3043', 'Flow Alarm', 'UINT16', -2, 25, 'ALARM_STATE');
