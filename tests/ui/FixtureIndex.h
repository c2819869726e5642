#pragma once

#include "indexer/FileType.h"
#include "index/IndexDatabase.h"

#include <cstdint>
#include <string>
#include <vector>

// A small index of a home folder as the indexing run would write it: folders
// by full path, files by bare name, a row per entry. Used by the widget tests
// and by the screenshot.
struct FixtureRow {
    const char* folder; // the folder holding the entry, "" for a root
    const char* name;   // a folder's full path, a file's bare name
    int type;
    std::int64_t size;
    std::uint64_t mdate = 0; // FILETIME; 0 for none
};

inline const std::vector<FixtureRow>& FixtureRows()
{
    static const std::vector<FixtureRow> rows = {
        {"", "/", FILETYPE_FOLDER, 0},
        {"/", "/home", FILETYPE_FOLDER, 0},
        {"/", "README", FILETYPE_OTHER, 1023},
        {"/home", "/home/ann", FILETYPE_FOLDER, 0},
        {"/home/ann", "/home/ann/Documents", FILETYPE_FOLDER, 0},
        {"/home/ann/Documents", "Annual report 2026.pdf", FILETYPE_DOCUMENT, 1843912, 134100000000000000},
        {"/home/ann/Documents", "budget.xls", FILETYPE_DOCUMENT, 48640},
        {"/home/ann/Documents", "report draft.txt", FILETYPE_DOCUMENT, 2048, 134000000000000000},
        {"/home/ann/Documents", "REPORT.TXT", FILETYPE_DOCUMENT, 1024, 133900000000000000},
        {"/home/ann/Documents", "meeting notes.txt", FILETYPE_DOCUMENT, 2047},
        {"/home/ann/Documents", "/home/ann/Documents/reports", FILETYPE_FOLDER, 0},
        {"/home/ann/Documents/reports", "report-q1.pdf", FILETYPE_DOCUMENT, 734003},
        {"/home/ann/Documents/reports", "report-q2.pdf", FILETYPE_DOCUMENT, 801234},
        {"/home/ann/Documents/reports", "report-q3.pdf", FILETYPE_DOCUMENT, 766512},
        {"/home/ann/Documents/reports", "reports-2025.tar.gz", FILETYPE_ARCHIVE, 1073741824},
        {"/home/ann", "/home/ann/Pictures", FILETYPE_FOLDER, 0},
        {"/home/ann/Pictures", "holiday report.jpg", FILETYPE_IMAGE, 3145728},
        {"/home/ann/Pictures", "logo.png", FILETYPE_IMAGE, 15360},
        {"/home/ann", "/home/ann/Music", FILETYPE_FOLDER, 0},
        {"/home/ann/Music", "morning report.ogg", FILETYPE_MUSIC, 5242880},
        {"/home/ann", "/home/ann/bin", FILETYPE_FOLDER, 0},
        {"/home/ann/bin", "report.exe", FILETYPE_PROGRAM, 90112},
        {"/home/ann/bin", "backup.bat", FILETYPE_PROGRAM, 512},
        {"/home/ann", "/home/ann/my.docs", FILETYPE_FOLDER, 0},
        {"/home/ann/my.docs", "readme", FILETYPE_OTHER, 0},
        {"/home/ann", "/home/ann/archive", FILETYPE_FOLDER, 0},
        {"/home/ann/archive", "photos.zip", FILETYPE_ARCHIVE, 2097152},
        {"/home/ann/archive", "old report.rar", FILETYPE_ARCHIVE, 409600},
    };
    return rows;
}

// Writes the fixture rows into a new index at `path`. True when every row went in.
inline bool WriteFixtureIndex(const std::string& path, const std::vector<FixtureRow>& rows = FixtureRows())
{
    IndexDatabase db;
    if (!db.Open(path) || !db.Execute("BEGIN TRANSACTION"))
        return false;
    std::vector<std::pair<std::string, std::int64_t>> folders; // folder path → row id
    bool ok = true;
    for (const FixtureRow& row : rows) {
        std::int64_t parent = 0;
        for (const auto& [folder, id] : folders)
            if (folder == row.folder)
                parent = id;
        const std::int64_t id = db.InsertRow(parent, row.name, row.size, row.type, &row.mdate);
        ok = ok && id > 0;
        if (row.type == FILETYPE_FOLDER)
            folders.emplace_back(row.name, id);
    }
    return db.Execute("COMMIT") && db.Close() && ok;
}
