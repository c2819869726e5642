#pragma once

#include "image/SearchImageBuilder.h"
#include "platform/Result.h"
#include "search/ResultList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A result list made directly, without an index: each row with a folder row
// of its own above it. A name or folder left out stands for a NULL column.
struct ListedRow {
    std::optional<std::string> folder;
    std::optional<std::string> name;
    int type = 900;
    std::int64_t size = 0;
    std::int64_t mdate = 0;
};

inline std::unique_ptr<ResultList> MakeResultList(const std::vector<ListedRow>& listed)
{
    SearchImageBuilder builder;
    std::vector<std::uint32_t> rows;
    std::int64_t id = 1;
    for (const ListedRow& row : listed) {
        const std::string_view folder = row.folder ? std::string_view(*row.folder) : std::string_view();
        const std::string_view name = row.name ? std::string_view(*row.name) : std::string_view();
        const std::uint32_t parent =
            builder.Add(id++, SearchImageBuilder::kNoRow, row.folder ? &folder : nullptr, 0, 0, 0);
        rows.push_back(builder.Add(id++, parent, row.name ? &name : nullptr, row.type, row.size, row.mdate));
    }
    return std::make_unique<ResultList>(*builder.Build(), std::move(rows));
}

// The list of a search that should succeed; null, with a failure of the test
// that says why, when it did not.
inline std::unique_ptr<ResultList> Listed(Result<std::unique_ptr<ResultList>> found)
{
    if (!found) {
        ADD_FAILURE() << "the search failed: " << found.Reason();
        return nullptr;
    }
    return std::move(*found);
}
