-- Constants for expressions (they have no numeric literals) and stored
-- condition expressions, per controller type (version 1: every version).
INSERT INTO "systable" ("SYS_TYPE", "SYS_VER", "ATTRIBUTE", "VALUE")
  SELECT t.name, 1, c.attribute, c.value
  FROM (SELECT 'VXB' AS name UNION ALL SELECT 'VEXARX' UNION ALL SELECT 'NCVXW' UNION ALL SELECT 'NMVEXAR') AS t,
       (SELECT 'ZERO' AS attribute, '0' AS value
        UNION ALL SELECT 'ONE', '1'
        UNION ALL SELECT 'HIST_HILO', '1'
        UNION ALL SELECT 'HIST_XMIN', '5'
        UNION ALL SELECT 'true', 'C:ONE'
        UNION ALL SELECT 'false', 'C:ZERO'
        UNION ALL SELECT 'istrue', 'C:ONE'
        UNION ALL SELECT 'usePPM', 'S:T3_PPM_OP'
        UNION ALL SELECT 'useORP', 'S:T3_ORP_OP'
        UNION ALL SELECT 'useCOND', 'C:ONE'
        UNION ALL SELECT 'temp_avail', 'S:T3_TEMP_OP'
        UNION ALL SELECT 'isHiLo', 'S:PC_HIST_MODE == C:HIST_HILO'
        UNION ALL SELECT 'isXmin', 'S:PC_HIST_MODE == C:HIST_XMIN') AS c;
