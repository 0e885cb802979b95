-- The codes database for communication tests: the shipped content with
-- communication time-outs of one second, and a placeholder factory code.
.bail on
.read Zenthora.sql
UPDATE "systable" SET "VALUE" = '1' WHERE "ATTRIBUTE" IN ('READ_TIMEOUT', 'SET_TIMEOUT', 'HIST_TIMEOUT');
INSERT INTO "systable" VALUES ('NCVXW', 1, 'NPCODES', '54321');
