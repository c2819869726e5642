/*
 * Checks that OutputBuffer passes bytes to a file descriptor complete and in order, and that it
 * reports a failed write through Flush and Error.
 */
#include "cli/OutputBuffer.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

TEST(OutputBufferTest, WritesEverythingInOrderAcrossBlockBoundaries)
{
    TempFolder dir;
    const std::string path = dir / "out";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::string expected;
    {
        // The inner scope ends the buffer before `fd` is closed, since "tail" is written only
        // then. Pieces run from 0 to 22 bytes against a block of 16.
        OutputBuffer out(fd, 16);
        for (int i = 0; i < 100; ++i) {
            const std::string piece(static_cast<std::size_t>(i % 23), static_cast<char>('a' + i % 26));
            out.Append(piece); // shorter than, equal to and longer than the block
            out.Put('\0');
            expected += piece;
            expected += '\0';
        }
        EXPECT_TRUE(out.Flush());
        out.Append("tail"); // written when the buffer goes
        expected += "tail";
    }
    close(fd);
    EXPECT_EQ(FileBytes(path), expected);
}

TEST(OutputBufferTest, ReportsTheFirstWriteError)
{
    const int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    OutputBuffer out(fd, 64);
    // 1000 bytes overrun the 64-byte block, yet the error must still be there at Flush.
    out.Append(std::string(1000, 'x'));
    EXPECT_FALSE(out.Flush());
    EXPECT_EQ(out.Error(), ENOSPC);
    close(fd);
}

} // namespace
