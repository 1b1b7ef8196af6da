// Writes held in memory by a file: reads see them at once, the file gets
// them only when they are written, the body before the head.
#include <gtest/gtest.h>

#include <random>

#include "platform/rdd/file.h"
#include "rdd_fixture.h"

namespace {

using rdd::File;

std::unique_ptr<File> openFile(const std::string& path)
{
    std::unique_ptr<File> f;
    EXPECT_TRUE(File::open(path, File::Mode::ReadWrite, File::Create::No, f));
    return f;
}

// Random writes (overlapping, touching, disjoint, past the end) against a
// model of the bytes: every read while held and the file afterwards agree
// with it, and nothing reaches the file before writeHeld.
TEST(HeldWrites, ReadsSeeThemAndTheFileGetsThemWhenWritten)
{
    rddtest::TempDir dir;
    const std::string path = dir.file("held.bin");
    std::string model(3000, 'a');
    rddtest::writeBytes(path, model);
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        auto f = openFile(path);
        ASSERT_TRUE(f->hold(true, 64));
        const std::string before = rddtest::readBytes(path);
        for (int w = 0; w < 60; ++w) {
            const size_t off = rng() % (model.size() + 200), n = 1 + rng() % 300;
            const std::string bytes(n, static_cast<char>('b' + (rng() % 20)));
            ASSERT_TRUE(f->write(off, bytes.data(), n));
            if (model.size() < off + n) model.resize(off + n, '\0');
            model.replace(off, n, bytes);
            const size_t roff = rng() % model.size(), rn = 1 + rng() % 400;
            std::string got(rn, '?');
            size_t have = 0;
            ASSERT_TRUE(f->read(roff, got.data(), rn, &have));
            ASSERT_EQ(have, std::min(rn, model.size() - roff));
            ASSERT_EQ(got.substr(0, have), model.substr(roff, have)) << "round " << round << ", write " << w;
        }
        uint64_t size = 0;
        ASSERT_TRUE(f->size(size));
        EXPECT_EQ(size, model.size());
        EXPECT_EQ(rddtest::readBytes(path), before) << "held bytes reached the file";
        ASSERT_TRUE(f->writeHeld());
        EXPECT_EQ(f->heldBytes(), 0u);
        EXPECT_EQ(rddtest::readBytes(path), model);
    }
}

// A failure while the held bytes are written leaves the head (the header,
// which counts what the body holds) unwritten, and what is not written
// still held for another try.
TEST(HeldWrites, TheHeadGoesLastAndAFailureKeepsTheRest)
{
    rddtest::TempDir dir;
    const std::string path = dir.file("held.bin");
    rddtest::writeBytes(path, std::string(100, '.'));
    auto f = openFile(path);
    ASSERT_TRUE(f->hold(true, 32));
    ASSERT_TRUE(f->write(4, "HEAD", 4));
    ASSERT_TRUE(f->write(40, "body", 4));
    ASSERT_TRUE(f->write(100, "more", 4));
    rdd::WriteFaults::arm(2, false);
    EXPECT_FALSE(f->writeHeld());
    rdd::WriteFaults::disarm();
    std::string now = rddtest::readBytes(path);
    EXPECT_EQ(now.substr(40, 4), "body");
    EXPECT_EQ(now.size(), 100u);
    EXPECT_EQ(now.substr(4, 4), "....");
    EXPECT_EQ(f->heldBytes(), 8u);
    ASSERT_TRUE(f->writeHeld());
    now = rddtest::readBytes(path);
    EXPECT_EQ(now.substr(4, 4), "HEAD");
    EXPECT_EQ(now.substr(100), "more");
}

// With the read cache on, reads agree with a model of the bytes through
// writes held and written at once, writes past the end leaving gaps, the
// held bytes written out and truncation: nothing is read stale.
TEST(CachedReads, FollowEveryWriteOfTheFile)
{
    rddtest::TempDir dir;
    const std::string path = dir.file("cached.bin");
    std::string model(5000, 'a');
    rddtest::writeBytes(path, model);
    auto f = openFile(path);
    f->cacheReads(true);
    std::mt19937 rng(11);
    auto check = [&](int step) {
        const size_t roff = rng() % (model.size() + 100), rn = 1 + rng() % 5000;
        std::string got(rn, '?');
        size_t have = 0;
        ASSERT_TRUE(f->read(roff, got.data(), rn, &have));
        const size_t want = roff < model.size() ? std::min(rn, model.size() - roff) : 0;
        ASSERT_EQ(have, want) << "step " << step;
        ASSERT_EQ(got.substr(0, have), model.substr(std::min(roff, model.size()), have)) << "step " << step;
    };
    for (int step = 0; step < 400; ++step) {
        const unsigned what = rng() % 10;
        if (what == 0) {
            ASSERT_TRUE(f->hold(!f->holding(), 64));
        } else if (what == 1) {
            ASSERT_TRUE(f->writeHeld());
        } else if (what == 2 && !f->holding()) {
            const size_t length = rng() % (model.size() + 1);
            ASSERT_TRUE(f->truncate(length));
            model.resize(length);
        } else {
            const size_t off = rng() % (model.size() + 6000), n = 1 + rng() % 700;
            const std::string bytes(n, static_cast<char>('b' + (rng() % 20)));
            ASSERT_TRUE(f->write(off, bytes.data(), n));
            if (model.size() < off + n) model.resize(off + n, '\0');
            model.replace(off, n, bytes);
        }
        for (int r = 0; r < 3; ++r) check(step);
    }
    ASSERT_TRUE(f->hold(false));
    EXPECT_EQ(rddtest::readBytes(path), model);
}

}  // namespace
