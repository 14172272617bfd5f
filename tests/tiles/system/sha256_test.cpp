/*
 * Checks that Sha256 gives the known digests, and gives the same one whether a text arrives at
 * once or in pieces.
 */
#include "tiles/system/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace tavelorn {
namespace {

std::string digest_of(const std::string& text, std::size_t piece) {
    Sha256 hash;
    // A piece of 0 would loop forever. For an empty text update is not called at all, so the
    // digest is that of a fresh hash.
    for (std::size_t at = 0; at < text.size(); at += piece) {
        const std::string part = text.substr(at, piece);
        hash.update(std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()));
    }
    return hash.hex_digest();
}

// The published test vectors, fed whole and in odd pieces that straddle blocks.
TEST(Sha256, PublishedVectors) {
    struct Case {
        std::string text;
        const char* digest;
    };
    const Case kCases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : kCases) {
        // One more than the size hands over the text in one call and keeps the piece above 0 when
        // the text is empty.
        EXPECT_EQ(digest_of(c.text, c.text.size() + 1), c.digest) << c.text.size();
        // Blocks are 64 bytes and 7 does not divide 64: the tenth piece starts at byte 63 and
        // crosses into the second block.
        EXPECT_EQ(digest_of(c.text, 7), c.digest) << c.text.size();
    }
}

}  // namespace
}  // namespace tavelorn
