// The scenes shipped in examples/ read as their comments describe.
#include <gtest/gtest.h>

#include "scene/reader/scene_reader.h"
#include "scene/scene_description.h"

namespace tavelorn {
namespace {

struct Case {
    const char* file;
    // Gives the camera's size and x, then the kind and x of each object and light in scene order.
    const char* outline;
};

const Case kCases[] = {
    {"minimal.cfg", "camera 320x200 x=0; sphere x=5; light x=4"},
    {"every_block.cfg", "camera 640x480 x=-6; sphere x=0; sphere x=1.5; plane x=0; light x=-4"},
    {"mirrors.cfg",
     "camera 400x300 x=0; sphere x=6; plane x=0; plane x=0; plane x=0; light x=2"},
    {"showcase.cfg",
     "camera 960x540 x=-2; sphere x=8; sphere x=6; sphere x=6.5; sphere x=4.2; sphere x=4.6; "
     "sphere x=11; plane x=0; light x=2; light x=1"},
};

TEST(ExampleScenes, ReadAsDescribed) {
    for (const Case& c : kCases) {
        // The directory comes from a macro that must be defined when this test is built.
        const auto scene = load_scene(std::string(TAVELORN_EXAMPLES_DIR) + "/" + c.file);
        // Stops at the first file that fails to load, since there is then no scene to outline, and
        // prints the reader's message.
        ASSERT_TRUE(scene) << c.file << ": " << scene.error();
        EXPECT_EQ(testing::outline(*scene), c.outline) << c.file;
    }
}

}  // namespace
}  // namespace tavelorn
