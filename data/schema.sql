-- Layout of the codes database. Column order matters: the program reads
-- fields by position.

-- Attributes of every controller type and firmware version, the catalogue of
-- types, the user selection lists and the stored condition expressions.
-- Version 0 and 1 rows are shared by all versions of a type.
CREATE TABLE "systable" (
  "SYS_TYPE" TEXT NOT NULL,
  "SYS_VER" INTEGER NOT NULL,
  "ATTRIBUTE" TEXT NOT NULL,
  "VALUE" TEXT
);
CREATE INDEX "ATTRIB_IDX" ON "systable" ("SYS_TYPE" COLLATE NOCASE, "SYS_VER", "ATTRIBUTE" COLLATE NOCASE);

-- Display types: how a raw value is shown. Rows of type "DTYPE" version 0
-- are shared by every controller type. SCALE is raw counts per 32768
-- (-999: not scaled; -890 to -887: taken from a controller variable).
CREATE TABLE "dspstr" (
  "SYS_TYPE" TEXT NOT NULL,
  "SYS_VER" INTEGER NOT NULL,
  "DTYPE" TEXT NOT NULL,
  "FMT_STR" TEXT,
  "ARGTYPE" TEXT,
  "UNITS" TEXT,
  "SCALE" INTEGER NOT NULL DEFAULT -999,
  "OFFSET" INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX "DTYPE_IDX" ON "dspstr" ("SYS_TYPE" COLLATE NOCASE, "SYS_VER", "DTYPE" COLLATE NOCASE);
