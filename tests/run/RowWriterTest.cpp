#include "run/RowWriter.h"
#include "support/IndexingTestSupport.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

TEST(RowWriter, IdsAreKnownBeforeTheRowsAreWritten)
{
    TempFolder dir;
    IndexDatabase db;
    ASSERT_EQ(db.Open(dir / "index.db"), 1);
    ASSERT_TRUE(db.Execute("BEGIN TRANSACTION"));
    {
        RowWriter writer(db, false);
        constexpr int kRows = 5000; // several batches
        EXPECT_EQ(writer.Add(0, "/root", 0, 0, 0), 1);
        for (int i = 2; i <= kRows; ++i)
            ASSERT_EQ(writer.Add(1, "file" + std::to_string(i), i, 900, 7), i);
        const Status finished = writer.Finish();
        ASSERT_TRUE(finished) << finished.Failure().Reason();
    }
    ASSERT_TRUE(db.Execute("COMMIT"));
    ASSERT_EQ(db.Close(), 1);

    const auto rows = ReadRows(dir / "index.db");
    ASSERT_EQ(rows.size(), 5000u);
    EXPECT_EQ(rows[41].filename, "file42");
    EXPECT_EQ(rows[41].size, 42);
    EXPECT_EQ(rows.back().filename, "file5000");
    EXPECT_EQ(rows.back().mdate, 7);
}

TEST(RowWriter, FailedInsertEndsWithTheDatabasesReason)
{
    // Once one insert fails every later id would be off by one, so the
    // writer must not go on as if nothing happened.
    TempFolder dir;
    IndexDatabase db;
    ASSERT_EQ(db.Open(dir / "index.db"), 1);
    ASSERT_TRUE(db.Execute("PRAGMA max_page_count=4")); // a disk that is full at once
    ASSERT_TRUE(db.Execute("BEGIN TRANSACTION"));
    RowWriter writer(db, false);
    for (int i = 0; i < 20000; ++i)
        writer.Add(0, std::string(200, 'x'), 0, 900, 0);
    const Status finished = writer.Finish();
    ASSERT_FALSE(finished);
    EXPECT_TRUE(writer.Failed());
    EXPECT_EQ(finished.Failure().Reason(), "Cannot write the new index: No space left on device");
}

} // namespace
