#pragma once

#include "image/ImageKeeper.h"
#include "index/IndexDatabase.h"
#include "indexer/FileType.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// An index at `path`, with its search image, large enough that a search,
// a ranking and the orders of its image are spread over threads: `files`
// files in folders of a few hundred, named so that rankings tell them apart
// ("file-12.txt" beside "file-120.txt", "notes on file-12.md"), with sizes
// and times that repeat, so that orders have ties to break.
inline void MakeLargeIndex(const std::string& path, int files)
{
    IndexDatabase db;
    ASSERT_EQ(db.Open(path), 1);
    ASSERT_TRUE(db.Execute("BEGIN TRANSACTION"));
    const std::int64_t root = db.InsertRow(0, "/big", 0, FILETYPE_FOLDER, nullptr);
    std::int64_t folder = root;
    for (int i = 0; i < files; ++i) {
        if (i % 300 == 0)
            folder = db.InsertRow(root, "/big/d" + std::to_string(i / 300), 0, FILETYPE_FOLDER, nullptr);
        const bool note = i % 7 == 0;
        const std::string name = note ? "notes on file-" + std::to_string(i / 7) + ".md" : "file-" + std::to_string(i) + ".txt";
        const auto mdate = static_cast<std::uint64_t>(133000000000000000LL + (i % 997) * 10000000LL);
        db.InsertRow(folder, name, (i * 37) % 1000, FILETYPE_DOCUMENT, &mdate);
    }
    ASSERT_TRUE(db.Execute("COMMIT"));
    const auto image = ImageKeeper(path).EnsureImage();
    ASSERT_TRUE(image) << image.Reason();
}
