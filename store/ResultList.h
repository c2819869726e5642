#pragma once

#include "store/ResultItem.h"
#include "store/SearchImage.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The rows one search found, in table order: references into the search
// image they came from (four bytes a row), which the list keeps alive, so a
// list stays valid for as long as it lives, whatever happens to the index
// and its image on disk.
class ResultList {
public:
    ResultList() = default;
    ResultList(std::shared_ptr<const SearchImage> image, std::vector<std::uint32_t> rows)
        : m_image(std::move(image)), m_rows(std::move(rows))
    {
    }

    std::size_t size() const { return m_rows.size(); }
    bool empty() const { return m_rows.empty(); }

    // The row's own name: a folder row's name after its last '/', a root
    // row's mount path, a file's name. Empty for a NULL name.
    std::string_view Name(std::size_t i) const { return m_image->OwnName(m_rows[i]); }
    // The full path of the folder that holds the row ("" for a root row).
    std::string_view Folder(std::size_t i) const;
    // The row's own full path: a folder row's stored path, else its folder
    // and its name joined by one '/' ("/" and "etc" give "/etc").
    std::string FullPath(std::size_t i) const;
    int Type(std::size_t i) const { return m_image->Type(m_rows[i]); }
    std::int64_t Size(std::size_t i) const { return m_image->Size(m_rows[i]); }
    std::int64_t Mdate(std::size_t i) const { return m_image->Mdate(m_rows[i]); }

    ResultItem Item(std::size_t i) const { return {Name(i), Folder(i), Type(i), Size(i), Mdate(i)}; }

    // What the list holds, for those who measure it.
    std::size_t ByteSize() const { return sizeof *this + m_rows.capacity() * sizeof(std::uint32_t); }

private:
    std::shared_ptr<const SearchImage> m_image;
    std::vector<std::uint32_t> m_rows;
};
