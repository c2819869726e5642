#include "search/PathLiteral.h"

#include "index/Schema.h"
#include "search/CaseFold.h"

namespace {

bool EndsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

} // namespace

PathLiteral::PathLiteral(std::string_view text, bool folded) : m_fold(folded), m_text(text)
{
    const std::string_view all = m_text;
    for (std::size_t start = 0;;) {
        const std::size_t slash = all.find('/', start);
        m_parts.push_back(all.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
}

std::uint32_t PathLiteral::Next(std::uint32_t state, std::string_view name) const
{
    std::uint32_t next = state & kWhole;
    const std::size_t last = m_parts.size() - 1;
    if (last == 0) {
        if (name.find(m_parts[0]) != std::string_view::npos)
            next |= kWhole;
        return next;
    }
    if (state & (1u << last) && name.substr(0, m_parts[last].size()) == m_parts[last])
        next |= kWhole;
    if (EndsWith(name, m_parts[0]))
        next |= 1u << 1;
    for (std::size_t part = 1; part < last; ++part)
        if (state & (1u << part) && name == m_parts[part])
            next |= 1u << (part + 1);
    return next;
}

std::uint32_t PathLiteral::RootState(std::string_view storedPath) const
{
    std::string folded;
    if (m_fold) {
        AppendFolded(storedPath, folded);
        storedPath = folded;
    }
    // "/" is the empty name its rows follow, "/home" the names "" and "home".
    while (storedPath.size() > 1 && storedPath.back() == '/')
        storedPath.remove_suffix(1);
    if (storedPath == "/")
        storedPath = {};
    std::uint32_t state = 0;
    for (std::size_t start = 0;;) {
        const std::size_t slash = storedPath.find('/', start);
        state = Next(state, storedPath.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                                    : slash - start));
        if (slash == std::string_view::npos)
            return state;
        start = slash + 1;
    }
}

std::string_view PathLiteral::NameOf(const SearchImage& image, std::uint32_t row) const
{
    return m_fold ? image.FoldedName(row) : image.OwnName(row);
}

PathLiteral::Prepared PathLiteral::Prepare(const SearchImage& image) const
{
    Prepared prepared;
    prepared.m_literal = this;
    prepared.m_image = &image;
    const std::uint32_t rows = image.RowCount();
    prepared.m_states.assign(rows, 0);
    std::vector<std::uint32_t>& states = prepared.m_states;
    std::vector<std::uint32_t> pending;
    for (std::uint32_t row = 0; row < rows; ++row) {
        if (image.Type(row) != schema::kFolderType || (states[row] & kKnown))
            continue;
        // Up to the nearest folder whose state is known (a parent comes
        // before its rows as a rule; a folder moved into a newer one does not).
        for (std::uint32_t at = row; at != image_format::kNoRow && !(states[at] & kKnown) &&
                                     image.Type(at) == schema::kFolderType && pending.size() <= rows;
             at = image.Parent(at))
            pending.push_back(at);
        while (!pending.empty()) {
            const std::uint32_t at = pending.back();
            pending.pop_back();
            const std::uint32_t parent = image.Parent(at);
            const bool root = parent == image_format::kNoRow || image.Type(parent) != schema::kFolderType;
            const std::uint32_t state = root ? RootState(image.StoredName(at)) : Next(states[parent], NameOf(image, at));
            states[at] = state | kKnown;
        }
    }
    return prepared;
}

bool PathLiteral::Prepared::Holds(std::uint32_t row) const
{
    const SearchImage& image = *m_image;
    if (image.Type(row) == schema::kFolderType)
        return (m_states[row] & kWhole) != 0;
    const std::uint32_t parent = image.Parent(row);
    if (parent == image_format::kNoRow)
        return false;
    // Most rows are told by their folder's state alone, without their name.
    const std::uint32_t state = m_states[parent];
    if (state & kWhole)
        return true;
    const std::vector<std::string_view>& parts = m_literal->m_parts;
    const std::size_t last = parts.size() - 1;
    if (last > 0 && !(state & (1u << last)))
        return false;
    return (m_literal->Next(state, m_literal->NameOf(image, row)) & kWhole) != 0;
}

std::vector<std::uint32_t> PathLiteral::Prepared::Rows(int category) const
{
    const SearchImage& image = *m_image;
    const std::uint8_t* flags = image.Flags();
    const std::int32_t* types = image.Types();
    const std::size_t last = m_literal->m_parts.size() - 1;
    // A name holds no '/': only a folder whose path ends with every part
    // but the last leaves its rows' names to be read.
    const auto open = [last](std::uint32_t state) { return last == 0 || (state & (1u << last)) != 0; };
    std::vector<std::uint32_t> rows;
    for (std::uint32_t row = 0, count = image.RowCount(); row < count; ++row) {
        if (!(flags[row] & image_format::kFlagFindable) || (category != 0 && types[row] != category))
            continue;
        if (types[row] == schema::kFolderType) {
            if (m_states[row] & kWhole)
                rows.push_back(row);
            continue;
        }
        const std::uint32_t parent = image.Parent(row);
        if (parent == image_format::kNoRow)
            continue;
        const std::uint32_t state = m_states[parent];
        if ((state & kWhole) || (open(state) && (m_literal->Next(state, m_literal->NameOf(image, row)) & kWhole)))
            rows.push_back(row);
    }
    return rows;
}

bool PathLiteral::Prepared::HoldsAbove(std::uint32_t row) const
{
    const SearchImage& image = *m_image;
    if (image.Type(row) == schema::kFolderType)
        return (m_states[row] & kWhole) != 0;
    const std::uint32_t parent = image.Parent(row);
    return parent != image_format::kNoRow && (m_states[parent] & kWhole) != 0;
}
