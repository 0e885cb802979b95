-- A small codes database for the simulator's own tests, in the shipped
-- database's layout: a hi/lo type (VXB 120) and an x-minute type (VEXARD 160)
-- whose tables come from the shared VEXARX rows.
CREATE TABLE "systable" ("SYS_TYPE" TEXT NOT NULL, "SYS_VER" INTEGER NOT NULL, "ATTRIBUTE" TEXT NOT NULL, "VALUE" TEXT);
INSERT INTO "systable" VALUES
  ('SYS_TYPE', 0, '2', 'VXB'), ('SYS_TYPE', 0, '5', 'VEXARD'),
  ('VXB', 0, 'SYS_TYPE', '2'), ('VEXARD', 0, 'SYS_TYPE', '5'),
  ('VXB', 120, 'T0_CODES', '512'), ('VXB', 120, 'T0_TYPE', 'UINT16'),
  ('VXB', 120, 'T1_CODES', '32'), ('VXB', 120, 'T1_TYPE', 'CHAR'),
  ('VXB', 120, 'T2_CODES', 'T2_SIZE'), ('VXB', 1, 'T2_SIZE', '256'), ('VXB', 120, 'T2_TYPE', 'UINT16'),
  ('VXB', 120, 'T3_CODES', '64'), ('VXB', 120, 'T3_TYPE', 'UINT8'),
  ('VXB', 120, 'T4_CODES', '16'), ('VXB', 120, 'T4_TYPE', 'UINT32'),
  ('VEXARX', 1, 'T0_CODES', '512'), ('VEXARX', 1, 'T0_TYPE', 'UINT16'),
  ('VEXARX', 1, 'T1_CODES', '32'), ('VEXARX', 1, 'T1_TYPE', 'CHAR'),
  ('VEXARX', 1, 'T2_CODES', '256'), ('VEXARX', 1, 'T2_TYPE', 'UINT16'),
  -- a download condition through a named expression; only its yes/no code is a sensor flag
  ('VXB', 120, 'DT:T2_CL', 'P:useProbe'), ('VXB', 1, 'useProbe', 'S:T3_HAS_PROBE && S:T3_RELAY1 == C:ZERO');

CREATE TABLE "dspstr" ("SYS_TYPE" TEXT NOT NULL, "SYS_VER" INTEGER NOT NULL, "DTYPE" TEXT NOT NULL, "FMT_STR" TEXT,
  "ARGTYPE" TEXT, "UNITS" TEXT, "SCALE" INTEGER, "OFFSET" INTEGER);
INSERT INTO "dspstr" VALUES
  ('DTYPE', 0, 'NUMERIC', '%u', 'NUMERIC', 'NO_UNITS', -999, 0),
  ('DTYPE', 0, 'UYESNO', NULL, 'SELECTION_0', 'YESNO', -999, 0),
  ('DTYPE', 0, 'PH_2DEC', '%d.%02d', '2DECPT', 'pH', -999, 0),
  ('DTYPE', 0, 'PH_OFFSET', NULL, 'S_2DECPT', 'pH', -999, 0),
  ('DTYPE', 0, 'ORP_MV', '%u', 'NUMERIC', 'mV', -999, 0),
  ('DTYPE', 0, 'PPM_2DEC', '%d.%02d', '2DECPT', 'ppm', -999, 0),
  ('DTYPE', 0, 'TEMP_F', '%d.%01d', '1DECPT', '`F', -999, 0),
  ('DTYPE', 0, 'COND_US', '%u', 'NUMERIC', 'uS/cm', 5000, 0),
  ('VEXARX', 1, 'ORP_MV', '%u', 'NUMERIC', 'mV', 1000, 200);

CREATE TABLE "codes_VXB_120" ("CODE_STR" TEXT NOT NULL, "CODE_HEX" TEXT NOT NULL, "CODE_LABEL" TEXT, "DATA_TYPE" TEXT,
  "RMT_CODE" INTEGER NOT NULL DEFAULT 0, "STAT_RPT" INTEGER NOT NULL DEFAULT 9999, "DISP_TYPE" TEXT);
INSERT INTO "codes_VXB_120" VALUES
  ('PC_TICK', '0x0001', 'Seconds', 'UINT16', 0, 9999, 'NUMERIC'),
  ('PC_PROG_VER', '0x0003', 'Firmware', 'UINT16', 0, 0, 'VERSION'),
  ('PROG_VER', 'PC_PROG_VER', 'Firmware', 'UINT16', 0, 9999, 'VERSION'),
  ('PC_SYSTYPE', '0x000D', 'Type', 'UINT16', 0, 9999, 'NUMERIC'),
  ('PC_HIST_MODE', '0x0010', 'History Mode', 'UINT16', -1, 9999, 'NUMERIC'),
  ('PC_CDATE', '0x0011', 'Date', 'UINT16', -2, 1, 'GDATE'),
  ('PC_CTIME', '0x0012', 'Time', 'UINT16', -2, 2, 'TIME_HM'),
  ('PC_N_EVDIRS', '0x0013', 'Event Directory Entries', 'UINT16', -1, 9999, 'NUMERIC'),
  ('PC_E_DIR', '0x0014', 'Event Directory', 'UINT16', 0, 9999, 'NUMERIC'),
  ('PC_E_HIST', '0x0015', 'Event Buffer', 'UINT16', 0, 9999, 'NUMERIC'),
  ('PC_LAST_HI', '0x0018', 'Last Hi', 'UINT16', -1, 9999, 'NUMERIC'),
  ('PC_LAST_LO', '0x0019', 'Last Lo', 'UINT16', -1, 9999, 'NUMERIC'),
  ('PC_N_HIRES', '0x001a', 'Hi Entries', 'UINT16', -1, 9999, 'NUMERIC'),
  ('PC_MAX_HIRES', '0x001c', 'Hi Size', 'UINT16', -1, 9999, 'NUMERIC'),
  ('PC_MAX_LORES', '0x001d', 'Lo Size', 'UINT16', -1, 9999, 'NUMERIC'),
  ('PC_HI_FREQ', '0x0020', 'Hi Interval', 'UINT16', -1, 9999, 'LOG_FREQ'),
  ('PC_LO_FREQ', '0x0021', 'Lo Interval', 'UINT16', -1, 9999, 'LOG_FREQ'),
  ('PC_NHCODES', '0x0022', 'Channels', 'UINT16', -1, 9999, 'NUMERIC'),
  ('PC_HCODES1', '0x0023', 'Channel 1', 'UINT16', 0, 9999, 'HEX_CODE'),
  ('PC_LO_RES', '0x0050', 'Lo Log', 'UINT16', 0, 9999, 'NUMERIC'),
  ('PC_HI_RES1', '0x0060', 'Hi Log', 'UINT16', 0, 9999, 'NUMERIC'),
  ('PC_SESSION', '0x01a5', 'Session', 'UINT16', 0, 9999, 'NUMERIC'),
  ('T1_SITE_NAME', '0x1000', 'Site Name', 'CHAR', -1, 3, 'USTRING'),
  ('T2_PH', '0x2000', 'pH', 'UINT16', -2, 4, 'PH_2DEC'),
  ('T2_ORP', '0x2001', 'ORP', 'UINT16', -2, 5, 'ORP_MV'),
  ('T2_CL', '0x2002', 'Chlorine', 'UINT16', -2, 6, 'PPM_2DEC'),
  ('T2_TEMP', '0x2003', 'Temperature', 'UINT16', -2, 7, 'TEMP_F'),
  ('T3_RELAY1', '0x3001', 'Relay 1', 'UINT8', -1, 9999, 'NUMERIC'),
  ('T3_PPM_OP', '0x3002', 'Chlorine Sensor', 'UINT8', -1, 9999, 'UYESNO'),
  ('T3_HAS_PROBE', '0x3003', 'Probe Fitted', 'UINT8', -1, 9999, 'UYESNO'),
  ('T3_LOCKED', '0x3004', 'Keypad Locked', 'UINT8', -1, 9999, 'UYESNO'),
  ('T2_PH_OFFSET', '0x2010', 'pH Offset', 'UINT16', -1, 9999, 'PH_OFFSET'),
  ('T2_PH_LOW_PT', '0x2011', 'pH Low Point', 'UINT16', -1, 9999, 'PH_2DEC'),
  ('T2_PH_HIGH_PT', '0x2012', 'pH High Point', 'UINT16', -1, 9999, 'PH_2DEC'),
  ('T2_COND', '0x2013', 'Conductivity', 'UINT16', -2, 9999, 'COND_US'),
  ('T4_SERIAL', '0x4000', 'Serial', 'UINT32', -1, 9999, 'SERIALNUM');

CREATE TABLE "codes_VEXARD_160" ("CODE_STR" TEXT NOT NULL, "CODE_HEX" TEXT NOT NULL, "CODE_LABEL" TEXT, "DATA_TYPE" TEXT,
  "RMT_CODE" INTEGER NOT NULL DEFAULT 0, "STAT_RPT" INTEGER NOT NULL DEFAULT 9999, "DISP_TYPE" TEXT);
INSERT INTO "codes_VEXARD_160" VALUES
  ('PC_PROG_VER', '0x0003', 'Firmware', 'UINT16', 0, 0, 'VERSION'),
  ('PC_SYSTYPE', '0x000d', 'Type', 'UINT16', 0, 9999, 'NUMERIC'),
  ('PC_HIST_MODE', '0x0010', 'History Mode', 'UINT16', -1, 9999, 'NUMERIC'),
  ('PC_CDATE', '0x0011', 'Date', 'UINT16', -2, 1, 'GDATE'),
  ('PC_CTIME', '0x0012', 'Time', 'UINT16', -2, 2, 'TIME_HM'),
  ('PC_N_EVDIRS', '0x0013', 'Event Directory Entries', 'UINT16', -1, 9999, 'NUMERIC'),
  ('PC_E_DIR', '0x0014', 'Event Directory', 'UINT16', 0, 9999, 'NUMERIC'),
  ('PC_E_HIST', '0x0015', 'Event Buffer', 'UINT16', 0, 9999, 'NUMERIC'),
  ('PC_LAST_HI', '0x0018', 'History Directory Entries', 'UINT16', -1, 9999, 'NUMERIC'),
  ('PC_N_HIRES', '0x001a', 'Hi Entries', 'UINT16', -1, 9999, 'NUMERIC'),
  ('PC_N_LORES', '0x001b', 'Interval', 'UINT16', -1, 3, 'MINUTES'),
  ('PC_MAX_HIRES', '0x001c', 'Hi Size', 'UINT16', -1, 9999, 'NUMERIC'),
  ('PC_NHCODES', '0x0022', 'Channels', 'UINT16', -1, 9999, 'NUMERIC'),
  ('PC_HCODES1', '0x0023', 'Channel 1', 'UINT16', 0, 9999, 'HEX_CODE'),
  ('PC_HI_RES1', '0x0060', 'Hi Log', 'UINT16', 0, 9999, 'NUMERIC'),
  ('T2_PH', '0x2000', 'pH', 'UINT16', -2, 4, 'PH_2DEC'),
  ('T2_ORP', '0x2001', 'ORP', 'UINT16', -2, 5, 'ORP_MV');
