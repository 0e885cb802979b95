-- Codes of NMVEXAR firmware 1.20.
CREATE TABLE "codes_NMVEXAR_120" ("CODE_STR" TEXT NOT NULL, "CODE_HEX" TEXT NOT NULL, "CODE_LABEL" TEXT, "DATA_TYPE" TEXT,
  "RMT_CODE" INTEGER NOT NULL DEFAULT 0, "STAT_RPT" INTEGER NOT NULL DEFAULT 9999, "DISP_TYPE" TEXT);
CREATE INDEX "codes_NMVEXAR_120_CODES_IDX" ON "codes_NMVEXAR_120" ("CODE_STR" COLLATE NOCASE);
CREATE INDEX "codes_NMVEXAR_120_HEX_IDX" ON "codes_NMVEXAR_120" ("CODE_HEX" COLLATE NOCASE);
CREATE INDEX "codes_NMVEXAR_120_STAT_IDX" ON "codes_NMVEXAR_120" ("STAT_RPT");

INSERT INTO "codes_NMVEXAR_120" SELECT * FROM "codes_shared_controller" ORDER BY rowid;
INSERT INTO "codes_NMVEXAR_120" ("CODE_STR", "CODE_HEX", "CODE_LABEL", "DATA_TYPE", "RMT_CODE", "STAT_RPT", "DISP_TYPE") VALUES
  ('PC_OP_CODE', '0x0100', 'Operator Access Code', 'UINT16', -1, 9999, 'USECURITY_3X_KYVA'),
  ('PC_INSTALLER_CODE', '0x0101', 'Installer Access Code', 'UINT16', -1, 9999, 'USECURITY_3X_KYVA'),
  ('PC_REP_CODE', '0x0102', 'Rep Access Code', 'UINT16', -1, 9999, 'USECURITY_3X_KYVA'),
  ('PC_REP_TEMP_CODE', '0x0103', 'Temporary Rep Access Code', 'UINT16', -1, 9999, 'USECURITY_3X_KYVA'),
  ('T1_SITE_NAME', '0x1000', 'Site Name', 'CHAR', -1, 5, 'USTRING'),
  ('T1_SERVICE_PHONE', '0x1001', 'Service Phone', 'CHAR', -1, 9999, 'UPHONE_NUM'),
  ('T2_NODE_ADDR_#01', '0x2001', 'Node Address', 'UINT16', 0, 9999, 'NUMERIC'),
  ('T2_NODE_TYPE_#01', '0x2002', 'Node Type', 'UINT16', 0, 9999, 'NUMERIC'),
  ('T2_NODE_ONLINE_#01', '0x2003', 'Node Online', 'UINT16', 0, 9999, 'UYESNO'),
  ('T2_SERIALNO_L_#01', '0x2004', 'Node Serial Number', 'UINT16', 0, 9999, 'NUMERIC'),
  ('T2_PH_FEED_DIRECTION_#01', '0x2005', 'pH Feed Direction', 'UINT16', 0, 9999, 'PH_FEED_DIR'),
  ('T2_RELAY3_FUNCTION_#01', '0x2006', 'Relay 3 Function', 'UINT16', 0, 9999, 'RELAY_FUNC'),
  ('T2_TEMP_DISP_EN_#01', '0x2007', 'Show Temperature', 'UINT16', 0, 9999, 'UYESNO'),
  ('T2_ORP_DISP_EN_#01', '0x2008', 'Show ORP', 'UINT16', 0, 9999, 'UYESNO'),
  ('T2_TEMP_UNITS_SEL_#01', '0x2009', 'Temperature Units', 'UINT16', 0, 9999, 'TEMP_UNITS'),
  ('T2_PPM_DISP_EN_#01', '0x200a', 'Show Chlorine', 'UINT16', 0, 9999, 'UYESNO'),
  ('T2_PPM_DRVD_DISP_EN_#01', '0x200b', 'Show Derived Chlorine', 'UINT16', 0, 9999, 'UYESNO'),
  ('T2_PROBE_TYPE_#01', '0x200c', 'Probe Type', 'UINT16', 0, 9999, 'PROBE_TYPE'),
  ('T2_SP_SELECT_PPM_ORP_#01', '0x200d', 'Control By', 'UINT16', 0, 9999, 'SENSOR_SEL'),
  ('T2_PPM_RANGE_#01', '0x200e', 'Chlorine Range', 'UINT16', 0, 9999, 'NUMERIC'),
  ('T2_PH_#01', '0x2010', 'Node pH', 'UINT16', 0, 9999, 'PH_2DEC'),
  ('T2_ORP_#01', '0x2011', 'Node ORP', 'UINT16', 0, 9999, 'ORP_MV'),
  ('T2_CL_#01', '0x2012', 'Node Free Chlorine', 'UINT16', 0, 9999, 'PPM_2DEC'),
  ('T2_TEMP_#01', '0x2013', 'Node Temperature', 'UINT16', 0, 9999, 'TEMP_F'),
  ('T2_SANITIZER_#01', '0x2014', 'Sanitizer', 'UINT16', 0, 9999, 'USELECTION_0_SENSOR');
INSERT INTO "codes_NMVEXAR_120" SELECT * FROM "codes_shared_access" ORDER BY rowid;
INSERT INTO "codes_NMVEXAR_120" ("CODE_STR", "CODE_HEX", "CODE_LABEL", "DATA_TYPE", "RMT_CODE", "STAT_RPT", "DISP_TYPE") VALUES
  ('T3_PPM_OP', '0x3030', 'Chlorine Sensor Installed', 'UINT16', -1, 9999, 'UYESNO'),
  ('T3_ORP_OP', '0x3031', 'ORP Sensor Installed', 'UINT16', -1, 9999, 'UYESNO'),
  ('T3_TEMP_OP', '0x3032', 'Temperature Sensor Installed', 'UINT16', -1, 9999, 'UYESNO'),
  ('T4_US_METRIC_UNITS', '0x4010', 'Units of Measure', 'UINT16', -1, 9999, 'UNITS_SEL'),
  ('T5_US_METRIC_UNITS', '0x5000', 'Units of Measure', 'UINT16', -1, 9999, 'UNITS_SEL'),
  ('T6_SERIAL_NUM', '0x6000', 'Serial Number', 'UINT32', -1, 6, 'SERIAL32'),
  ('T6_IP_ADDRESS', '0x6001', 'IP Address', 'UINT32', -1, 9999, 'IPADDR'),
  ('T7_QUORIN', '0x7000', 'Network Option', 'UINT8', -1, 9999, 'UYESNO'),
  ('T7_NOBW', '0x7001', 'Backwash Disabled', 'UINT8', -1, 9999, 'UYESNO');
