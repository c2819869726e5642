#include "platform/HandleTable.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>

namespace {

// Keys shaped as the kernel's: a file system id, a handle type and a handle
// of a few bytes, some of them prefixes of others.
std::string Key(std::uint32_t n, std::size_t handleBytes)
{
    std::string key(8, '\x7f');
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
    key.append(handleBytes, static_cast<char>(n % 251));
    return key;
}

TEST(HandleTableTest, GivesEachKeyOneNumberAndNeverGivesANumberTwice)
{
    HandleTable table;
    EXPECT_EQ(table.Find(Key(1, 8)), HandleTable::kNone);
    EXPECT_EQ(table.Add(Key(1, 8)), 0);
    EXPECT_EQ(table.Add(Key(1, 8)), 0);
    EXPECT_EQ(table.Add(Key(1, 9)), 1); // the first key and one byte more
    EXPECT_EQ(table.Add(std::string()), 2);
    EXPECT_EQ(table.Find(Key(1, 8)), 0);
    EXPECT_EQ(table.Find(std::string()), 2);

    EXPECT_TRUE(table.Remove(0));
    EXPECT_FALSE(table.Remove(0));
    EXPECT_FALSE(table.Remove(7));
    EXPECT_EQ(table.Find(Key(1, 8)), HandleTable::kNone);
    EXPECT_EQ(table.Find(Key(1, 9)), 1);
    EXPECT_EQ(table.Add(Key(1, 8)), 3); // back again: a new number
    EXPECT_EQ(table.Size(), 3u);
}

// A long run of folders watched and gone, as over weeks of use: the table
// answers as a plain map does throughout, through every growth, clearing
// of removed slots and compaction of the key bytes.
TEST(HandleTableTest, AgreesWithAMapThroughChurn)
{
    std::mt19937 random(20261214);
    HandleTable table;
    std::unordered_map<std::string, int> expected;
    std::vector<std::string> keyOf; // by number
    std::vector<int> live;
    for (int step = 0; step < 200000; ++step) {
        const bool add = live.size() < 50 || random() % 100 < (step < 100000 ? 60 : 40);
        if (add) {
            const std::string key = Key(random() % 400000, 4 + random() % 28);
            const auto [at, fresh] = expected.try_emplace(key, static_cast<int>(keyOf.size()));
            const int number = table.Add(key);
            ASSERT_EQ(number, at->second) << "step " << step;
            if (fresh) {
                keyOf.push_back(key);
                live.push_back(number);
            }
        } else {
            const std::size_t pick = random() % live.size();
            const int number = live[pick];
            live[pick] = live.back();
            live.pop_back();
            ASSERT_TRUE(table.Remove(number));
            expected.erase(keyOf[static_cast<std::size_t>(number)]);
        }
        ASSERT_EQ(table.Size(), expected.size());
        if (step % 20000 == 0) {
            for (const auto& [key, number] : expected)
                ASSERT_EQ(table.Find(key), number);
        }
    }
    for (const auto& [key, number] : expected)
        EXPECT_EQ(table.Find(key), number);
    EXPECT_EQ(table.NumbersGiven(), keyOf.size());
}

} // namespace
