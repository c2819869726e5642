#include "index/IndexHeader.h"

#include "index/Sqlite.h"
#include "platform/UniqueFd.h"

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

Result<std::uint32_t> ReadChangeCounter(int fd)
{
    unsigned char bytes[4];
    // pread leaves the descriptor's own offset where the caller had it.
    const ssize_t got = pread(fd, bytes, sizeof bytes, 24);
    if (got < 0)
        return Error::FromErrno(errno, "cannot read the index's header");
    if (got != static_cast<ssize_t>(sizeof bytes))
        return Error("the index's header is cut short", ErrorCode::NotAnIndex);
    // The most significant byte comes first: 0, 0, 1, 2 gives 258. Each byte is widened to
    // unsigned before its shift, so that a first byte of 128 or more does not run into an int's
    // sign.
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

Result<std::uint32_t> ReadChangeCounter(const std::string& path)
{
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsOpen())
        return Error::FromErrno(errno, "cannot read the index's header");
    return ReadChangeCounter(fd.Get());
}

Result<std::uint32_t> ReadStamp(sqlite3* db)
{
    auto stmt = PrepareSql(db, "PRAGMA user_version");
    if (!stmt)
        return stmt.Failure();
    if (sqlite3_step(stmt->get()) != SQLITE_ROW)
        return SqliteError(db);
    return static_cast<std::uint32_t>(sqlite3_column_int(stmt->get(), 0));
}

Status WriteStamp(sqlite3* db, std::uint32_t stamp)
{
    const std::string sql = "PRAGMA user_version=" + std::to_string(static_cast<std::int32_t>(stamp));
    return ExecuteSql(db, sql.c_str());
}

std::uint32_t NewStamp()
{
    std::uint32_t stamp = 0;
    while (stamp == 0) {
        if (getrandom(&stamp, sizeof stamp, 0) != static_cast<ssize_t>(sizeof stamp))
            stamp = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() * 2654435761u);
        // Clearing the top bit can leave 0, as it does with 0x80000000; the loop then draws again.
        stamp &= 0x7FFFFFFFu;
    }
    return stamp;
}

Status CheckJournalMode(const std::string& path)
{
    // The header's first bytes: the format's text, the page size, and the
    // versions needed to write (18) and read (19) the file, 1 for a rollback
    // journal and 2 for write-ahead.
    constexpr char kMagic[] = "SQLite format 3";
    unsigned char header[20];
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // sizeof counts the text's closing zero byte, which is part of the header's 16-byte opening.
    if (!fd.IsOpen() || pread(fd.Get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header, kMagic, sizeof kMagic) != 0)
        return {};
    constexpr unsigned char kWriteAhead = 2;
    if (header[18] == kWriteAhead || header[19] == kWriteAhead)
        return Error("it is another program's database (in write-ahead mode), not an index of Lumidex",
                     ErrorCode::NotAnIndex);
    return {};
}
