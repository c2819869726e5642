#include "query/SuffixSet.h"

#include <gtest/gtest.h>

namespace {

// Names shorter than, as long as and longer than one load, against endings
// short and long, so both ways of telling an ending are taken.
TEST(SuffixSetTest, TellsEveryEndingWhateverTheLengths)
{
    const SuffixSet set({".jpg", ".tar.gz", ".markdown", "x"});
    struct Case {
        const char* name;
        bool ends;
    };
    const Case cases[] = {
        {"a.jpg", true},          {".jpg", true},          {"jpg", false},          {"photo.jpg", true},
        {"photo.jpgx", true},     {"photo.jpeg", false},   {"a.tar.gz", true},      {"b.tar.gz", true},
        {"tar.gz", false},        {"notes.markdown", true}, {".markdown", true},    {"markdown", false},
        {"a.mark", false},        {"", false},             {"x", true},             {"12345678.JPG", false},
        {"\xff\xfe.jpg", true},   {"long name.jpg\xff", false}};
    for (const auto& [name, ends] : cases)
        EXPECT_EQ(set.EndsAny(name), ends) << name;
    EXPECT_FALSE(SuffixSet().EndsAny("anything"));
}

} // namespace
