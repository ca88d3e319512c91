// Translation units of C++17, C++20 and C++23 in one program: the same
// types, one error category, results made in one mode and released in
// another (the leak checker sees a block released twice or not at all).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "alloc/alloc_replies.h"
#include "mode_probe.h"

namespace {

TEST(LanguageModes, EveryTypeHasOneLayout)
{
    const ModeLayout cxx17 = layout_in_cxx17();
    const ModeLayout cxx20 = layout_here();
    const ModeLayout cxx23 = layout_in_cxx23();
    EXPECT_EQ(cxx17.standard, 201703L);
    EXPECT_EQ(cxx20.standard, 202002L);
    EXPECT_GT(cxx23.standard, 202002L);
    EXPECT_EQ(cxx17.sizes, cxx20.sizes);
    EXPECT_EQ(cxx23.sizes, cxx20.sizes);
}

TEST(LanguageModes, OneErrorCategory)
{
    EXPECT_EQ(layout_in_cxx17().category, &res_mgr::status_category());
    EXPECT_EQ(layout_in_cxx23().category, &res_mgr::status_category());
}

TEST(LanguageModes, ResultsCrossModes)
{
    const std::vector<uint8_t> keys = {0x00, 0x03, 0x00, 0x04};
    res_mgr::Result<res_mgr::Message> request = build_in_cxx17(9, keys);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->size(), 51u);  // 47 + 2 keys of 2 bytes
    EXPECT_EQ(release_in_cxx23(std::move(request)), 51u);

    const std::vector<uint8_t> odd = {0x00, 0x03, 0x00};
    EXPECT_EQ(build_in_cxx17(9, odd).error(), res_mgr::Status::bad_argument);
    EXPECT_EQ(release_in_cxx23(build_in_cxx17(9, odd)), 0u);

    const std::vector<uint8_t> reply = worked_example().bytes();
    const res_mgr::Result<res_mgr::AllocReplyView> view = dissect_in_cxx17(reply);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->status(), res_mgr::status_of(5));
    EXPECT_EQ(view->values()[2][3], 0x33);
    const res_mgr::Result<res_mgr::AllocReply> parsed = parse_in_cxx23(reply);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->records.size(), 3u);
    EXPECT_EQ(parsed->records[1].status, 1u);

    const uint32_t expected_size = to_expected_in_cxx23(build_in_cxx17(9, keys));
    EXPECT_EQ(expected_size, cxx23_has_expected() ? 51u : 0u);
}

}  // namespace
