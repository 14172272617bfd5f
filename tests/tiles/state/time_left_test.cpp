#include "tiles/state/time_left.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavelorn {
namespace {

// 100 rows: the top half costs `top` a row, the bottom half `bottom`.
std::vector<double> halves(double top, double bottom) {
    std::vector<double> rows(50, top);
    rows.insert(rows.end(), 50, bottom);
    return rows;
}

TEST(TimeLeft, WeighsTheRowsLeftByTheirCost) {
    struct Case {
        const char* name;
        std::vector<double> rows;
        std::uint64_t rows_done;
        double seconds;
        double expected;  // seconds left
    };
    // Naive at 25 rows in 10 s: 75 rows left at 2.5 rows/s, 30 s.
    const Case cases[] = {
        {"uniform: the naive estimate", std::vector<double>(100, 7.0), 25, 10.0, 30.0},
        // 25 cheap rows done; left 25 cheap and 50 four times as dear: 9 times the cost
        // done, 3 times the naive estimate.
        {"cheap sky above: three times the naive one", halves(1.0, 4.0), 25, 10.0, 90.0},
        // Dear rows first: the cheap rest goes faster than naive.
        {"dear rows above: less than the naive one", halves(4.0, 1.0), 25, 10.0, 15.0},
        {"every row done", halves(1.0, 4.0), 100, 10.0, 0.0},
        {"rows beyond the window count as all", halves(1.0, 4.0), 130, 10.0, 0.0},
    };
    for (const Case& c : cases) {
        TimeLeft model({c.rows});
        const WindowProgress window{c.rows_done, c.seconds};
        const auto left = model.model_seconds(std::span(&window, 1));
        ASSERT_TRUE(left) << c.name;
        EXPECT_DOUBLE_EQ(*left, c.expected) << c.name;
        // With a model's estimate, the pixel-rate one has no say.
        EXPECT_DOUBLE_EQ(TimeLeft({c.rows}).seconds(std::span(&window, 1), 1e6).value(),
                         c.expected)
            << c.name;
    }
}

TEST(TimeLeft, PricesTheCostAtThePaceSinceTheFirstLook) {
    // 100 rows of cost 1. The first look: 10 rows after 5 s, 4 of them spent before the
    // first row (a hierarchy built); the second: 30 rows at 7 s, 10 rows a second since,
    // so 70 rows take 7 s, where the pace since the start (30 in 7 s) says 16.3 s.
    TimeLeft model({std::vector<double>(100, 1.0)});
    const WindowProgress first{10, 5.0};
    EXPECT_DOUBLE_EQ(model.model_seconds(std::span(&first, 1)).value(), 90.0 * 5.0 / 10.0);
    const WindowProgress second{30, 7.0};
    EXPECT_DOUBLE_EQ(model.model_seconds(std::span(&second, 1)).value(), 7.0);
}

TEST(TimeLeft, ThePaceFollowsTheLatestLooks) {
    // 1,000 rows of cost 1: 1 row a second for the first 200 s (the machine busy), then
    // 4 a second. From kRecentSeconds of the faster pace on, only it counts.
    TimeLeft model({std::vector<double>(1000, 1.0)});
    std::optional<double> left;
    double seconds = 0.0;
    std::uint64_t rows = 0;
    for (; seconds < 200.0; seconds += 1.0, rows += 1) {
        const WindowProgress look{rows, seconds};
        left = model.model_seconds(std::span(&look, 1));
    }
    for (const double end = seconds + TimeLeft::kRecentSeconds + 2.0; seconds < end;
         seconds += 1.0, rows += 4) {
        const WindowProgress look{rows, seconds};
        left = model.model_seconds(std::span(&look, 1));
    }
    ASSERT_TRUE(left);
    EXPECT_DOUBLE_EQ(*left, static_cast<double>(1000 - (rows - 4)) / 4.0);
    // A render of the window begun anew (its time back near zero) starts from its own
    // pace: 10 rows in 1 s.
    const WindowProgress again{10, 1.0};
    EXPECT_DOUBLE_EQ(model.model_seconds(std::span(&again, 1)).value(), 99.0);
}

TEST(TimeLeft, WindowsRenderingSideBySideAddTheirRates) {
    // Two tiles of 10 rows costing 1 each: the first did 5 in 5 s, the second 2 in 1 s;
    // together 3 a second against 13 left. The third has not started.
    const std::vector<std::vector<double>> tiles(3, std::vector<double>(10, 1.0));
    const WindowProgress windows[] = {{5, 5.0}, {2, 1.0}, {0, 0.0}};
    EXPECT_DOUBLE_EQ(TimeLeft(tiles).model_seconds(windows).value(), 23.0 / 3.0);
    // A finished tile (no time: not rendering) counts its rows done but no rate.
    const WindowProgress finished[] = {{10, 0.0}, {2, 1.0}, {0, 0.0}};
    EXPECT_DOUBLE_EQ(TimeLeft(tiles).model_seconds(finished).value(), 18.0 / 2.0);
}

TEST(TimeLeft, WithoutARateThePixelRateEstimateStands) {
    TimeLeft model({halves(1.0, 4.0)});
    const WindowProgress cases[] = {{0, 3.0}, {10, 0.0}};
    for (const WindowProgress& window : cases) {
        EXPECT_FALSE(model.model_seconds(std::span(&window, 1))) << window.rows_done;
        EXPECT_EQ(model.seconds(std::span(&window, 1), 42.0), 42.0) << window.rows_done;
        EXPECT_EQ(model.seconds(std::span(&window, 1), std::nullopt), std::nullopt);
    }
}

TEST(TimeLeft, AReportsTimeIsItsPixelsOverItsRate) {
    TileProgress report;
    report.completed_rows = 3;
    report.pixels_completed = 600;
    report.throughput = 200.0;
    EXPECT_EQ(window_progress(report), (WindowProgress{3, 3.0}));
    report.throughput = 0.0;
    EXPECT_EQ(window_progress(report), (WindowProgress{3, 0.0}));
}

TEST(TimeLeft, AnUnreadableSceneIsAnError) {
    const auto model = time_left_for_scene("/nonexistent/scene.cfg", {});
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error().rfind("cannot read the scene /nonexistent/scene.cfg: ", 0), 0u)
        << model.error();
}

}  // namespace
}  // namespace tavelorn
