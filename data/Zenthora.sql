-- Builds the codes database: sqlite3 <file> ".read Zenthora.sql" in this folder.
.bail on
.read schema.sql
.read systable.sql
.read conditions.sql
.read lists.sql
.read dspstr.sql
-- Rows shared by several codes tables, in temporary tables dropped below.
.read codes_shared.sql
.read codes_VXB_120.sql
.read codes_VEXARD_160.sql
.read codes_NCVXW_130.sql
.read codes_NMVEXAR_120.sql
-- Event codes and the options that decide the event lanes, added to the tables above.
.read codes_events.sql
-- What the operator console needs beyond the download.
.read codes_console.sql
DROP TABLE temp."codes_shared_controller";
DROP TABLE temp."codes_shared_vexar_io";
DROP TABLE temp."codes_shared_access";
DROP TABLE temp."codes_shared_vexar_options";
DROP TABLE temp."codes_shared_vexar_alarms";
