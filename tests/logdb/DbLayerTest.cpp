// The SQLite layer behaves as the log-database tables expect of DAO
// table-type recordsets.

#include "TestEnv.h"
#include "platform/db/Database.h"
#include "platform/db/Recordset.h"
#include "platform/db/TableDef.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdexcept>

using namespace zen::db;

namespace {

// Create refuses a file that already exists, so tests get their database path here rather than
// sharing one fixed name.
QString newPath()
{
    return QDir(zen::test::freshFolder()).filePath(QStringLiteral("t.db"));
}

// events-like table: three-field non-unique index, seconds not in the key.
void makeEvents(Database &db)
{
    TableDef td(db);
    td.Create(QStringLiteral("events"));
    td.CreateField(QStringLiteral("date"), FieldType::Long);
    td.CreateField(QStringLiteral("hour"), FieldType::Byte);
    td.CreateField(QStringLiteral("minute"), FieldType::Byte);
    td.CreateField(QStringLiteral("second"), FieldType::Byte);
    td.Append();
    // The key stops at the minute and the index allows duplicates, so two events in the same
    // minute tie, and only the order of insertion can decide between them.
    td.CreateIndex(QStringLiteral("time_idx"),
                   {QStringLiteral("date"), QStringLiteral("hour"), QStringLiteral("minute")}, false);
}

// Update stores the row but leaves the recordset on the row that was current before AddNew, which
// lets the tests add rows in the middle of a walk.
void addEvent(Recordset &rs, int d, int h, int m, int s)
{
    rs.AddNew();
    rs.SetFieldValue(QStringLiteral("date"), d);
    rs.SetFieldValue(QStringLiteral("hour"), h);
    rs.SetFieldValue(QStringLiteral("minute"), m);
    rs.SetFieldValue(QStringLiteral("second"), s);
    rs.Update();
}

// The tests use this field as a tag to recognise rows by. It lies outside the index key, so its
// value has no say in the order the rows come back in.
int sec(const Recordset &rs)
{
    return int(rs.GetFieldValue(QStringLiteral("second")).toInt());
}

} // namespace

// In key order the five rows read 2 (99 23:59), 50 and 5 (100 10:30), 3 (100 10:31) and 1 (100
// 11:00). The expected values below are these tags.
TEST(DbLayer, SeekOnThreeFieldIndexWithTiesInInsertionOrder)
{
    Database db;
    db.Create(newPath());
    makeEvents(db);
    Recordset rs(db);
    rs.Open(QStringLiteral("events"));
    rs.SetCurrentIndex(QStringLiteral("time_idx"));
    // Inserted out of key order; two ties at 100 10:30 (seconds 50 then 5).
    addEvent(rs, 100, 11, 0, 1);
    addEvent(rs, 100, 10, 30, 50);
    addEvent(rs, 99, 23, 59, 2);
    addEvent(rs, 100, 10, 30, 5);
    addEvent(rs, 100, 10, 31, 3);

    ASSERT_TRUE(rs.Seek(QStringLiteral(">="), {100, 10, 30}));
    EXPECT_EQ(sec(rs), 50); // first inserted of the tie
    rs.MoveNext();
    EXPECT_EQ(sec(rs), 5);
    rs.MoveNext();
    EXPECT_EQ(sec(rs), 3);
    // Stepping back from 10:31 enters the tie from its far end, so the later insertion, 5, is met
    // before 50.
    rs.MovePrev();
    EXPECT_EQ(sec(rs), 5);
    // The same walk after a write, when each move is a fresh indexed query.
    ASSERT_TRUE(rs.Seek(QStringLiteral(">="), {100, 10, 30}));
    // The new row sorts ahead of the others and does not take over the position, which stays on
    // 50. The next move must tell tied rows apart: asking only for a greater key would jump over 5
    // to 3.
    addEvent(rs, 1, 0, 0, 9);
    rs.MoveNext();
    EXPECT_EQ(sec(rs), 5);
    addEvent(rs, 2, 0, 0, 9);
    // Going back has the same trap: a query for a smaller key alone would skip 50 and land on the
    // 99 23:59 row.
    rs.MovePrev();
    EXPECT_EQ(sec(rs), 50);

    // No row has 10:15, so the seek settles on the next key up, 10:30, and on the first row of its
    // tie.
    ASSERT_TRUE(rs.Seek(QStringLiteral(">="), {100, 10, 15}));
    EXPECT_EQ(sec(rs), 50);
    ASSERT_TRUE(rs.Seek(QStringLiteral("="), {100, 11, 0}));
    EXPECT_EQ(sec(rs), 1);
    // An equal seek does not settle for a neighbour, although 11:00 lies beyond 10:32.
    EXPECT_FALSE(rs.Seek(QStringLiteral("="), {100, 10, 32}));
    // A walk from an equal match goes on past the matching rows.
    ASSERT_TRUE(rs.Seek(QStringLiteral("="), {100, 10, 31}));
    rs.MoveNext();
    ASSERT_FALSE(rs.IsEOF());
    EXPECT_EQ(sec(rs), 1);
    // With fewer values than the index has fields, only the leading fields are compared: 99 alone
    // finds 99 23:59.
    ASSERT_TRUE(rs.Seek(QStringLiteral(">="), {99}));
    EXPECT_EQ(sec(rs), 2);

    rs.MoveFirst();
    EXPECT_EQ(sec(rs), 9);
    // The two rows added during the walk both carry 9 and lead the index with dates 1 and 2, so it
    // takes two moves to reach date 99.
    rs.MoveNext();
    rs.MoveNext();
    EXPECT_EQ(sec(rs), 2);
    rs.MoveLast();
    EXPECT_EQ(sec(rs), 1);
    rs.MoveNext();
    EXPECT_TRUE(rs.IsEOF());
    EXPECT_FALSE(rs.IsBOF());
    EXPECT_THROW(rs.GetFieldValue(0), DbError);
    // The first move past the last row is allowed and only sets EOF. From there a further step
    // forward has nowhere to go and throws.
    EXPECT_THROW(rs.MoveNext(), DbError);
    rs.MovePrev(); // from EOF to the last row
    EXPECT_EQ(sec(rs), 1);
}

TEST(DbLayer, BofEofOnEmptyAfterFailedSeekAndAfterAppend)
{
    Database db;
    db.Create(newPath());
    makeEvents(db);
    Recordset rs(db);
    rs.Open(QStringLiteral("events"));
    rs.SetCurrentIndex(QStringLiteral("time_idx"));
    // Both flags together mean that there are no rows. Once the table has rows, running off one
    // end sets only the flag of that end.
    EXPECT_TRUE(rs.IsBOF());
    EXPECT_TRUE(rs.IsEOF());
    EXPECT_THROW(rs.MoveFirst(), DbError);
    EXPECT_THROW(rs.Edit(), DbError);

    addEvent(rs, 5, 1, 1, 1);
    // The appended row is seen at once: no longer empty, and MoveLast finds it.
    EXPECT_FALSE(rs.IsBOF() && rs.IsEOF());
    rs.MoveLast();
    EXPECT_EQ(sec(rs), 1);
    addEvent(rs, 6, 1, 1, 2);
    // After AddNew/Update the current row is the one current before.
    EXPECT_EQ(sec(rs), 1);
    rs.MoveLast();
    EXPECT_EQ(sec(rs), 2);

    // The highest date stored is 6, so nothing is at or above 7. The failed seek leaves the
    // recordset past the end, not on the row it held before.
    EXPECT_FALSE(rs.Seek(QStringLiteral(">="), {7}));
    EXPECT_TRUE(rs.IsEOF());
    EXPECT_FALSE(rs.IsBOF());

    rs.MoveFirst();
    rs.MovePrev();
    EXPECT_TRUE(rs.IsBOF());
    EXPECT_FALSE(rs.IsEOF());
    EXPECT_THROW(rs.MovePrev(), DbError);
    // BOF is a position just before the first row, so one step forward returns to that row, the
    // mirror image of MovePrev from EOF.
    rs.MoveNext();
    EXPECT_EQ(sec(rs), 1);
}

TEST(DbLayer, EditDeleteAndStoredOrderWithoutIndex)
{
    Database db;
    db.Create(newPath());
    makeEvents(db);
    Recordset rs(db);
    rs.Open(QStringLiteral("events"));
    // The dates are out of order on purpose: an index on them would give 1, 5, 9, while the stored
    // order gives 9, 1, 5.
    addEvent(rs, 9, 0, 0, 1);
    addEvent(rs, 1, 0, 0, 2);
    addEvent(rs, 5, 0, 0, 3);
    rs.MoveFirst(); // stored order
    EXPECT_EQ(sec(rs), 1);
    rs.MoveNext();
    rs.Edit();
    rs.SetFieldValue(QStringLiteral("second"), 20);
    rs.Update();
    // Unlike an added row, an edited one stays current after Update, so the new value can be read
    // without a move.
    EXPECT_EQ(sec(rs), 20);
    rs.Delete();
    // Delete leaves a gap as the position: there is no row to read until the next move, yet the
    // place is remembered so that the move can find the neighbour.
    EXPECT_THROW(rs.GetFieldValue(0), DbError);
    rs.MoveNext(); // the successor of the deleted row
    EXPECT_EQ(sec(rs), 3);
    rs.MoveFirst();
    rs.MoveNext();
    EXPECT_EQ(sec(rs), 3);
}

TEST(DbLayer, RangeAndSizeChecksLikeTheEngine)
{
    Database db;
    db.Create(newPath());
    TableDef td(db);
    td.Create(QStringLiteral("t"));
    td.CreateField(QStringLiteral("b"), FieldType::Byte);
    td.CreateField(QStringLiteral("i"), FieldType::Integer);
    td.CreateField(QStringLiteral("l"), FieldType::Long);
    td.CreateField(QStringLiteral("s"), FieldType::Text, 5);
    td.CreateField(QStringLiteral("f"), FieldType::Boolean);
    td.CreateField(QStringLiteral("d"), FieldType::Date);
    td.Append();
    Recordset rs(db);
    rs.Open(QStringLiteral("t"));
    // One pending row takes all the values in the table. A refused value must leave the row open
    // and its earlier content in place, which the reads at the end rely on.
    rs.AddNew();
    struct Case {
        const char *field;
        Value value;
        bool ok;
    };
    const Case cases[] = {
        {"b", 255, true},
        {"b", 256, false},
        {"b", -1, false},
        {"i", 32767, true},
        {"i", -32768, true},
        {"i", 32768, false},
        {"l", qint64(2147483647), true},
        {"l", qint64(2147483648LL), false},
        {"s", "abcde", true},
        {"s", "abcdef", false},
        {"i", "12x", false},
    };
    for (const Case &c : cases) {
        if (c.ok)
            EXPECT_NO_THROW(rs.SetFieldValue(QString::fromLatin1(c.field), c.value))
                << c.field << c.value.toString().toStdString();
        else
            EXPECT_THROW(rs.SetFieldValue(QString::fromLatin1(c.field), c.value), DbError)
                << c.field << c.value.toString().toStdString();
    }
    rs.SetFieldValue(QStringLiteral("f"), 1);
    rs.SetFieldValue(QStringLiteral("d"), 45000.75);
    // A null string replaces the accepted "abcde" and is expected back as null, not as empty text.
    rs.SetFieldValue(QStringLiteral("s"), QString());
    rs.Update();
    rs.MoveFirst();
    // True is stored as -1, the DAO convention, whatever non-zero number was written; code that
    // compares with 1 would miss it.
    EXPECT_EQ(rs.GetFieldValue(QStringLiteral("f")).toInt(), -1);
    EXPECT_DOUBLE_EQ(rs.GetFieldValue(QStringLiteral("d")).toDouble(), 45000.75);
    EXPECT_TRUE(rs.GetFieldValue(QStringLiteral("s")).isNull());
    EXPECT_EQ(rs.GetFieldValue(QStringLiteral("b")).toInt(), 255);
    // Fields are counted from zero, so 1 is "i". Its last accepted value was -32768; the refused
    // 32768 and "12x" after it changed nothing.
    EXPECT_EQ(rs.GetFieldValue(1).toInt(), -32768);
}

TEST(DbLayer, UniqueIndexRefusesDuplicateAndKeepsRowPending)
{
    Database db;
    db.Create(newPath());
    TableDef td(db);
    td.Create(QStringLiteral("x"));
    td.CreateField(QStringLiteral("date"), FieldType::Long);
    td.CreateField(QStringLiteral("time"), FieldType::Integer);
    td.Append();
    td.CreateIndex(QStringLiteral("dateTime_idx"), {QStringLiteral("date"), QStringLiteral("time")}, true);
    // Index names are per table: a second table may use the same name.
    TableDef td2(db);
    td2.Create(QStringLiteral("y"));
    td2.CreateField(QStringLiteral("date"), FieldType::Long);
    td2.CreateField(QStringLiteral("time"), FieldType::Integer);
    td2.Append();
    // SQLite keeps index names unique across the whole database, so handing this name through
    // unchanged would fail on the second table.
    EXPECT_NO_THROW(
        td2.CreateIndex(QStringLiteral("dateTime_idx"), {QStringLiteral("date"), QStringLiteral("time")}, true));

    Recordset rs(db);
    rs.Open(QStringLiteral("x"));
    for (int i = 0; i < 2; ++i) {
        rs.AddNew();
        rs.SetFieldValue(0, 1);
        rs.SetFieldValue(1, 2);
        if (i == 0)
            rs.Update();
        else
            EXPECT_THROW(rs.Update(), DbError);
    }
    // A refused Update does not drop the new row. The caller can correct it and try again, or must
    // call CancelUpdate to be rid of it.
    EXPECT_EQ(rs.GetEditMode(), Recordset::EditMode::AddNew);
    rs.CancelUpdate();
    // A null in an indexed field is refused.
    rs.AddNew();
    // The second key field is left unset and so is null. A unique index in SQLite accepts nulls by
    // itself, so the refusal cannot come from uniqueness alone.
    rs.SetFieldValue(0, 3);
    EXPECT_THROW(rs.Update(), DbError);
}

TEST(DbLayer, TableDefinitionsFieldsIndexesAndColumns)
{
    Database db;
    db.Create(newPath());
    makeEvents(db);
    TableDef td(db);
    td.Create(QStringLiteral("configuration"));
    td.CreateField(QStringLiteral("table"), FieldType::Text, 10);
    td.CreateField(QStringLiteral("order"), FieldType::Integer);
    td.Append();
    EXPECT_EQ(db.GetTableNames(), (QStringList{QStringLiteral("events"), QStringLiteral("configuration")}));
    EXPECT_TRUE(db.HasTable(QStringLiteral("events")));
    // Table names are compared with case here, although SQLite itself would take both spellings
    // for the same table.
    EXPECT_FALSE(db.HasTable(QStringLiteral("Events")));

    // After Append the same object goes on to alter the stored table, so this field lands behind
    // the first two, at position 2.
    td.CreateField(QStringLiteral("channel1"), FieldType::Integer);
    td.Close();
    TableDef e(db);
    e.Open(QStringLiteral("events"));
    ASSERT_EQ(e.GetIndexCount(), 1);
    EXPECT_EQ(e.GetIndexInfo(0).name, QStringLiteral("time_idx"));
    EXPECT_EQ(e.GetIndexInfo(0).fields.size(), 3);
    e.Close();
    TableDef c(db);
    c.Open(QStringLiteral("configuration"));
    ASSERT_EQ(c.GetFieldCount(), 3);
    EXPECT_EQ(c.GetFieldInfo(0).type, FieldType::Text);
    EXPECT_EQ(c.GetFieldInfo(0).size, 10);
    EXPECT_EQ(c.GetFieldInfo(2).name, QStringLiteral("channel1"));
    c.DeleteField(QStringLiteral("order"));
    c.Close();
    // Opening again loads the definition afresh, so the count of 2 shows that the column is gone
    // from the table and not only from the object's own list.
    c.Open(QStringLiteral("configuration"));
    EXPECT_EQ(c.GetFieldCount(), 2);
    EXPECT_THROW(TableDef(db).Open(QStringLiteral("missing")), DbError);
}

TEST(DbLayer, SecondOpenerAndNonDatabaseFileRefusedAtOpen)
{
    const QString path = newPath();
    {
        // The inner block ends the life of this connection, and with it the hold on the file,
        // before the next open is tried.
        Database first;
        first.Create(path);
        makeEvents(first);
        Database second;
        EXPECT_THROW(second.Open(path), DbError);
        EXPECT_FALSE(second.IsOpen());
        // The holder goes on working.
        Recordset rs(first);
        rs.Open(QStringLiteral("events"));
        addEvent(rs, 1, 2, 3, 4);
    }
    Database again;
    EXPECT_NO_THROW(again.Open(path));
    Recordset rs(again);
    rs.Open(QStringLiteral("events"));
    // Open already stands on the first row, so the value can be read without MoveFirst.
    EXPECT_EQ(sec(rs), 4);
    rs.Close();
    again.Close();

    const QString junk = QDir(zen::test::freshFolder()).filePath(QStringLiteral("logs.db"));
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // SQLite reads a file's header only on first use, so opening alone would not notice this
    // content; Open has to touch the file to refuse it.
    f.write(QByteArray(4096, 'x'));
    f.close();
    Database bad;
    EXPECT_THROW(bad.Open(junk), DbError);
    EXPECT_FALSE(bad.IsOpen());
    EXPECT_THROW(bad.Create(junk), DbError); // exists already
}

TEST(DbLayer, IdentifiersAreQuoted)
{
    Database db;
    db.Create(newPath());
    TableDef td(db);
    // The quote inside the name must be doubled when it is put into SQL, or the name would end
    // there and the rest would run as a statement.
    td.Create(QStringLiteral("we\"ird; DROP TABLE x"));
    td.CreateField(QStringLiteral("order"), FieldType::Long);
    td.CreateField(QStringLiteral("Left"), FieldType::Long);
    td.Append();
    Recordset rs(db);
    rs.Open(QStringLiteral("we\"ird; DROP TABLE x"));
    rs.AddNew();
    rs.SetFieldValue(QStringLiteral("order"), 7);
    rs.Update();
    rs.MoveFirst();
    EXPECT_EQ(rs.GetFieldValue(QStringLiteral("order")).toInt(), 7);
}

TEST(DbLayer, TableWhoseFieldHidesTheRowIdentityIsRefused)
{
    // Rows are told apart by the engine's row id; a file with a field of that
    // name would make one edit rewrite every row sharing the field's value.
    Database db;
    db.Create(newPath());
    db.exec(QStringLiteral("CREATE TABLE \"CVConfig\"(\"Left\" SHORT, \"OID\" LONG)"));
    // Both rows hold 7 in OID, which is also an SQLite alias for the row id, so an update by that
    // name would hit the two of them.
    db.exec(QStringLiteral("INSERT INTO \"CVConfig\" VALUES (1, 7), (2, 7)"));
    Recordset rs(db);
    EXPECT_THROW(rs.Open(QStringLiteral("CVConfig")), DbError);
    EXPECT_FALSE(rs.IsOpen());
    // Nor a table without row ids at all.
    db.exec(QStringLiteral("CREATE TABLE \"EventConfig\"(\"UID\" SHORT PRIMARY KEY) WITHOUT ROWID"));
    EXPECT_THROW(rs.Open(QStringLiteral("EventConfig")), DbError);
    EXPECT_FALSE(rs.IsOpen());
}

TEST(DbLayer, SchemaChangesWhileRecordsetsAreReading)
{
    Database db;
    db.Create(newPath());
    makeEvents(db);
    Recordset rs(db);
    rs.Open(QStringLiteral("events"));
    rs.SetCurrentIndex(QStringLiteral("time_idx"));
    for (int i = 0; i < 5; ++i)
        addEvent(rs, i, 0, 0, i);
    // Reads left running by several kinds of move.
    rs.MoveFirst();
    rs.MoveNext();
    ASSERT_TRUE(rs.Seek(QStringLiteral(">="), {2}));
    rs.MoveLast();
    rs.MovePrev();
    TableDef td(db);
    td.Open(QStringLiteral("events"));
    // SQLite refuses to drop a column while a statement is still reading the table, so the reads
    // begun by the moves above must be ended before this can work.
    EXPECT_NO_THROW(td.DeleteField(QStringLiteral("second")));
    EXPECT_NO_THROW(td.CreateField(QStringLiteral("extra"), FieldType::Long));
    td.Close();
    rs.Close();
    rs.Open(QStringLiteral("events"));
    // Three of the original four fields are left and "extra" makes four again. The recordset was
    // reopened to pick up the new set of fields.
    EXPECT_EQ(rs.GetFieldCount(), 4);
}

TEST(DbLayer, ABatchLeftByAnErrorIsRolledBackAndAFailedCommitThrows)
{
    Database db;
    db.Create(newPath());
    makeEvents(db);
    // SQLite ignores foreign keys unless this is switched on for the connection, and without it
    // the commit below would succeed.
    db.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    db.exec(QStringLiteral("CREATE TABLE parent(id INTEGER PRIMARY KEY)"));
    // A deferred reference is checked at commit, not at the insert, which gives a transaction
    // whose statements work but whose commit fails.
    db.exec(QStringLiteral("CREATE TABLE child(p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)"));
    Recordset rs(db);
    rs.Open(QStringLiteral("events"));
    // Counting with a statement of its own bypasses the recordset's view of the rows. The
    // statement is finalized at once so that no read stays open across the batches that follow.
    const auto stored = [&] {
        sqlite3_stmt *st = db.prepare(QStringLiteral("SELECT count(*) FROM events"));
        sqlite3_step(st);
        const int n = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        return n;
    };

    // Left by an exception, also from inside a nested batch.
    try {
        Batch outer(db);
        addEvent(rs, 1, 0, 0, 0);
        Batch inner(db);
        addEvent(rs, 1, 0, 0, 1);
        throw std::runtime_error("write failed");
    } catch (const std::runtime_error &) {
    }
    EXPECT_EQ(stored(), 0);

    // A commit the engine refuses (a deferred constraint) is an error, and
    // leaves no transaction open behind it.
    EXPECT_THROW(
        {
            Batch batch(db);
            addEvent(rs, 2, 0, 0, 0);
            db.exec(QStringLiteral("INSERT INTO child VALUES(7)"));
        },
        DbError);
    EXPECT_EQ(stored(), 0);

    // An inner batch that failed dooms the outer one's commit.
    EXPECT_THROW(
        {
            Batch outer(db);
            addEvent(rs, 3, 0, 0, 0);
            db.BeginBatch();
            db.EndBatch(false);
        },
        DbError);
    EXPECT_EQ(stored(), 0);

    {
        // Leaving the block normally commits the batch. The count of 1 below also shows that the
        // earlier batches left neither rows nor an open transaction in the way.
        Batch batch(db);
        addEvent(rs, 4, 0, 0, 0);
    }
    EXPECT_EQ(stored(), 1);
}
