/*
 * Checks how a file is read through a fixed buffer and handed piece by piece to a callback. The
 * callback returns true to go on and false to stop; a stop it asks for counts as success, while a
 * failed read returns the system text.
 */
#include "base/piece_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch_directory.h"

namespace tavelorn {
namespace {

using testing::ScratchDirectory;

TEST(PieceBufferSize, FitsASmallFileAndNeverExceedsAPiece) {
    struct Case {
        std::size_t size_hint;
        std::size_t buffer;
    };
    // The size is the hint plus one, capped at kReadPieceSize: 10 gives 11, and kReadPieceSize - 1
    // lands exactly on the cap. A hint of 0 gets the full piece instead of a single byte.
    const Case kCases[] = {
        {0, kReadPieceSize},  // unknown size
        {10, 11},
        {kReadPieceSize - 1, kReadPieceSize},
        {kReadPieceSize, kReadPieceSize},
        {100 * kReadPieceSize, kReadPieceSize},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(piece_buffer_size(c.size_hint), c.buffer) << c.size_hint;
}

TEST(PieceBuffer, HandsOverEveryByteInPiecesOfTheBufferSize) {
    // The sizes tried are 0, 1, 8, 9 and 29 bytes: nothing, less than a buffer, exactly one, just
    // over one, and several with a remainder of 5.
    constexpr std::size_t kBuffer = 8;
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, kBuffer, kBuffer + 1, 3 * kBuffer + 5}) {
        const ScratchDirectory scratch;
        std::string content;
        for (std::size_t i = 0; i < size; ++i) content += static_cast<char>('a' + i % 26);
        auto file = open_read_only(scratch.write("file", content));
        ASSERT_TRUE(file) << file.error();
        PieceBuffer buffer(kBuffer);
        std::vector<std::string> pieces;
        const auto read = buffer.read_all(file->fd(), [&](std::string_view piece) {
            // Copied at once, so the checks below do not rely on the view outlasting the call.
            pieces.emplace_back(piece);
            return true;
        });
        ASSERT_TRUE(read) << read.error();
        std::string joined;
        for (const std::string& piece : pieces) {
            EXPECT_FALSE(piece.empty()) << "the end is not handed over as a piece";
            EXPECT_LE(piece.size(), kBuffer);
            joined += piece;
        }
        // Compared as a whole, since the number of pieces is left open; a lost, repeated or
        // swapped piece would show here.
        EXPECT_EQ(joined, content) << size;
    }
}

TEST(PieceBuffer, StopsWhenTheTakerSaysSo) {
    const ScratchDirectory scratch;
    auto file = open_read_only(scratch.write("file", std::string(100, 'x')));
    ASSERT_TRUE(file) << file.error();
    PieceBuffer buffer(10);
    // The callback asks for more on calls 1 and 2 and stops on call 3, although 100 bytes would
    // fill the 10-byte buffer ten times.
    int calls = 0;
    const auto read =
        buffer.read_all(file->fd(), [&](std::string_view) { return ++calls < 3; });
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(calls, 3);
}

// The directory opens but cannot be read, so the error must arrive before the callback has run
// even once.
TEST(PieceBuffer, AFailedReadGivesTheSystemText) {
    const ScratchDirectory scratch;
    auto directory = open_read_only(scratch.path().string());
    ASSERT_TRUE(directory) << directory.error();
    PieceBuffer buffer;
    bool handed = false;
    const auto read = buffer.read_all(directory->fd(), [&](std::string_view) {
        handed = true;
        return true;
    });
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Is a directory (os error 21)");
    EXPECT_FALSE(handed);
}

}  // namespace
}  // namespace tavelorn
