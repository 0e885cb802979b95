-- Builds the codes database: sqlite3 <file> ".read Zenthora.sql" in this folder.
.bail on
.read schema.sql
.read systable.sql
.read conditions.sql
.read lists.sql
.read dspstr.sql
.read codes_VXB_120.sql
.read codes_VEXARD_160.sql
.read codes_NCVXW_130.sql
.read codes_NMVEXAR_120.sql
