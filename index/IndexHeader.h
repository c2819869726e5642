#pragma once

#include "platform/Result.h"

#include <cstdint>
#include <string>

struct sqlite3;

// What the index file's SQLite header tells about it, read without a query
// where that is cheaper.

// SQLite's file change counter (the header's bytes 24–27), which every
// transaction that changes the file moves on.
Result<std::uint32_t> ReadChangeCounter(int fd);
Result<std::uint32_t> ReadChangeCounter(const std::string& path);

// The stamp a run writes into the index (SQLite's user_version) to tie it to
// its search image; 0 for an index that has none.
Result<std::uint32_t> ReadStamp(sqlite3* db);
Status WriteStamp(sqlite3* db, std::uint32_t stamp);

// A new random stamp, never 0 and never negative as SQLite reads it.
std::uint32_t NewStamp();

// Whether the file at `path` may be opened through SQLite as an index at
// all. An index is a database in rollback-journal mode and never in any
// other: a database in write-ahead mode is another program's, and SQLite,
// even only reading it, would make its "-wal" and "-shm" files beside it.
// Such a file is refused with NotAnIndex before SQLite sees it; any other
// (no database at all, one cut short, no file) is left to SQLite, which
// says why and makes nothing.
Status CheckJournalMode(const std::string& path);
