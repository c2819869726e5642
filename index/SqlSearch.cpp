/*
 * Answers a search with one SQL statement over the files table, joined to itself for each row's
 * folder, whose WHERE clause calls the caller's test as an SQL function. While Run steps the
 * statement, SQLite calls back into the test and the stop question, and Run hands each row that
 * passes to the sink. The function and the progress handler belong to the connection, so two
 * searches must not overlap on one.
 */
#include "index/SqlSearch.h"

#include "index/Sqlite.h"

#include <sqlite3.h>

#include <string>

namespace {

// lumidex_test(filename, type, size, mdate[, folder]): the caller's test, in SQL.
void TestFunction(sqlite3_context* context, int count, sqlite3_value** values)
{
    const auto* test = static_cast<const SqlSearch::Test*>(sqlite3_user_data(context));
    // A row with a NULL name is turned down here, so the test never sees one.
    if (sqlite3_value_type(values[0]) == SQLITE_NULL) {
        sqlite3_result_int(context, 0);
        return;
    }
    const auto text = [&](int i) {
        // The text is asked for before its length: this call may convert the value, and the length
        // must be that of the converted bytes.
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(values[i]));
        return bytes ? std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(values[i])))
                     : std::string_view();
    };
    const SqlSearch::Candidate candidate{text(0), sqlite3_value_int(values[1]), sqlite3_value_int64(values[2]),
                                         sqlite3_value_int64(values[3]), count > 4 ? text(4) : std::string_view()};
    sqlite3_result_int(context, (*test)(candidate) ? 1 : 0);
}

// Answers SQLite's progress calls: non-zero ends the statement.
int AskToGoOn(void* keepGoing) { return (*static_cast<const std::function<bool()>*>(keepGoing))() ? 0 : 1; }

} // namespace

Status SqlSearch::Run(int category, bool testNeedsFolder, const Test& test, const Sink& sink,
                      const std::function<bool()>& keepGoing)
{
    // The function lives for the statement only: another search may register its own.
    sqlite3_create_function_v2(m_db, "lumidex_test", testNeedsFolder ? 5 : 4, SQLITE_UTF8,
                               const_cast<Test*>(&test), TestFunction, nullptr, nullptr, nullptr);
    std::string sql = "SELECT a.id, a.parent, b.filename, a.filename, a.type, a.size, a.mdate"
                      " FROM files AS a JOIN files AS b ON a.parent = b.id WHERE lumidex_test(a.filename, a.type, "
                      "a.size, a.mdate";
    sql += testNeedsFolder ? ", b.filename)" : ")";
    if (category != 0)
        sql += " AND a.type = " + std::to_string(category);
    // The function must be registered by now, since SQLite resolves its name while preparing.
    auto stmt = PrepareSql(m_db, sql.c_str());
    if (!stmt)
        return stmt.Failure();
    if (keepGoing)
        sqlite3_progress_handler(m_db, 10000, AskToGoOn, const_cast<std::function<bool()>*>(&keepGoing));

    ResetTimer(m_timings, kQueryTotalTimer, kQueryTotalLabel);
    ResetTimer(m_timings, kProcessRowTimer, kProcessRowLabel);
    ResetTimer(m_timings, kStepTimer, kStepLabel);
    StartTimer(m_timings, kQueryTotalTimer);
    sqlite3_stmt* raw = stmt->get();
    int rc;
    for (;;) {
        // Counts the final step too: three rows found give a count of 4 here and 3 for ProcessRow.
        StartTimer(m_timings, kStepTimer);
        rc = sqlite3_step(raw);
        StopTimer(m_timings, kStepTimer);
        if (rc != SQLITE_ROW)
            break;
        StartTimer(m_timings, kProcessRowTimer);
        // The texts point into the statement's current row, so a sink must copy what it keeps past
        // its return.
        sink({sqlite3_column_int64(raw, 0), sqlite3_column_int64(raw, 1), ColumnText(raw, 2),
              sqlite3_column_type(raw, 2) == SQLITE_NULL, ColumnText(raw, 3), sqlite3_column_type(raw, 3) == SQLITE_NULL,
              sqlite3_column_int(raw, 4), sqlite3_column_int64(raw, 5), sqlite3_column_int64(raw, 6)});
        StopTimer(m_timings, kProcessRowTimer);
    }
    // Taken before the cleanup, whose calls can replace the connection's latest error.
    const Status status = rc == SQLITE_DONE ? Status() : Status(SqliteError(m_db));
    stmt->reset(); // frees the engine's hold on the table
    sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
    sqlite3_create_function_v2(m_db, "lumidex_test", testNeedsFolder ? 5 : 4, SQLITE_UTF8, nullptr, nullptr, nullptr,
                               nullptr, nullptr);
    if (status)
        StopTimer(m_timings, kQueryTotalTimer);
    return status;
}
