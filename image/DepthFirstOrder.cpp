#include "image/DepthFirstOrder.h"

#include "index/Schema.h"

namespace {

constexpr std::uint32_t kNoRow = image_format::kNoRow;
using schema::kFolderType;

// What a table's rows say of their trees.
class Tree {
public:
    Tree(const std::uint32_t* parents, const std::int32_t* types, std::uint32_t rows)
        : m_parents(parents), m_types(types), m_rows(rows)
    {
    }

    std::uint32_t Rows() const { return m_rows; }
    // The parent whose tree a row joins, or kNoRow where it starts one.
    std::uint32_t Above(std::uint32_t row) const
    {
        const std::uint32_t parent = m_parents[row];
        return parent < m_rows && m_types[parent] == kFolderType ? parent : kNoRow;
    }

private:
    const std::uint32_t* m_parents;
    const std::int32_t* m_types;
    std::uint32_t m_rows;
};

// The order of a table whose every row comes after the folder above it, as
// a walk writes them: two passes. Each row's count of rows (itself and those
// below it) is summed from the last row up; then each row, in table order,
// takes the next place left in its folder's stretch. False, with nothing
// made, when a row comes before its folder.
bool OrderParentsFirst(const Tree& tree, DepthFirstOrder& order)
{
    const std::uint32_t rows = tree.Rows();
    for (std::uint32_t row = 0; row < rows; ++row)
        if (const std::uint32_t parent = tree.Above(row); parent != kNoRow && parent >= row)
            return false;
    order.rows.resize(rows);
    order.subtrees.resize(rows);
    // The counts wait in the spans' ends until the places are known.
    for (std::uint32_t row = 0; row < rows; ++row)
        order.subtrees[row].end = 1;
    for (std::uint32_t row = rows; row-- > 0;)
        if (const std::uint32_t parent = tree.Above(row); parent != kNoRow)
            order.subtrees[parent].end += order.subtrees[row].end;
    PageVector<std::uint32_t> next(rows); // by folder: the next place left for its rows
    std::uint32_t nextRoot = 0;
    for (std::uint32_t row = 0; row < rows; ++row) {
        const std::uint32_t parent = tree.Above(row);
        std::uint32_t& from = parent == kNoRow ? nextRoot : next[parent];
        const std::uint32_t place = from;
        from += order.subtrees[row].end;
        order.subtrees[row] = {place, place + order.subtrees[row].end};
        order.rows[place] = row;
        next[row] = place + 1;
    }
    return true;
}

// The order of any table: each folder's rows listed, then every tree walked
// from its root. False when a circle of parents leaves rows out.
bool OrderAnyTable(const Tree& tree, DepthFirstOrder& order)
{
    const std::uint32_t rows = tree.Rows();
    PageVector<std::uint32_t> firstChild(std::size_t{rows} + 1, 0);
    for (std::uint32_t row = 0; row < rows; ++row)
        if (const std::uint32_t parent = tree.Above(row); parent != kNoRow)
            ++firstChild[parent + 1];
    for (std::uint32_t row = 0; row < rows; ++row)
        firstChild[row + 1] += firstChild[row];
    PageVector<std::uint32_t> children(rows);
    for (std::uint32_t row = 0; row < rows; ++row)
        if (const std::uint32_t parent = tree.Above(row); parent != kNoRow)
            children[firstChild[parent]++] = row;
    // Each folder's start moved on to the next one's: back by one folder.
    for (std::uint32_t row = rows; row > 0; --row)
        firstChild[row] = firstChild[row - 1];
    firstChild[0] = 0;

    order.rows.resize(rows);
    order.subtrees.resize(rows);
    std::uint32_t placed = 0;
    PageVector<std::uint32_t> stack;
    for (std::uint32_t root = 0; root < rows; ++root) {
        if (tree.Above(root) != kNoRow)
            continue;
        stack.push_back(root);
        while (!stack.empty()) {
            const std::uint32_t row = stack.back();
            stack.pop_back();
            order.subtrees[row].place = placed;
            order.rows[placed++] = row;
            // Pushed last to first, so that they are placed first to last.
            for (std::uint32_t child = firstChild[row + 1]; child > firstChild[row]; --child)
                stack.push_back(children[child - 1]);
        }
    }
    if (placed != rows)
        return false;
    // A row's rows below come after it: its count is known once every row
    // after it has added its own to its folder's.
    PageVector<std::uint32_t>& counts = children;
    std::fill(counts.begin(), counts.end(), 1);
    for (std::uint32_t place = rows; place-- > 0;) {
        const std::uint32_t row = order.rows[place];
        order.subtrees[row].end = place + counts[row];
        if (const std::uint32_t parent = tree.Above(row); parent != kNoRow)
            counts[parent] += counts[row];
    }
    return true;
}

} // namespace

DepthFirstOrder ComputeDepthFirstOrder(const std::uint32_t* parents, const std::int32_t* types, std::uint32_t rows)
{
    const Tree tree(parents, types, rows);
    DepthFirstOrder order;
    if (OrderParentsFirst(tree, order) || OrderAnyTable(tree, order))
        return order;
    return {};
}
