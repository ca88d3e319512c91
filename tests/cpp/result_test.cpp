// Status, its error category, Result, Span and Rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "res_mgr_intf.hpp"

namespace {

using res_mgr::Status;

// Each of the library's codes as a failing call returns it: named as the C
// header names that code, its message led by the name, and equal to the
// standard condition a caller tests for.
TEST(Status, EachCodeAFailingCallReturns)
{
    const uint8_t key = 0;
    const uint8_t short_reply[3] = {};
    uint8_t *msg = nullptr;
    uint32_t len = 0;
    // 0x10000 times 0x10000 is 0x100000000, one more than a uint32_t such as `len` can hold; the
    // status expected for that is no_memory.
    const quorin_t too_large =
        res_mgr_alloc_resource_with_value_build_qob(1, 0x10000, &key, 0x10000, &msg, &len);
    const quorin_t bad_type = res_mgr_get_current_state_build_qob(1, 7, &msg, &len);
    // free() does nothing on null, so this line is right when the failed calls left `msg` as it
    // started.
    std::free(msg);
    struct Case {
        quorin_t returned;
        Status status;
        std::errc condition;
    };
    const Case cases[] = {
        {too_large, Status::no_memory, std::errc::not_enough_memory},
        {bad_type, Status::bad_argument, std::errc::invalid_argument},
        {res_mgr_free_all_resources_parse_reply(short_reply, 3), Status::malformed,
         std::errc::bad_message},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.returned);
        // Both directions are checked, so neither conversion can lose or remap one of these codes.
        EXPECT_EQ(res_mgr::status_of(c.returned), c.status);
        EXPECT_EQ(res_mgr::code_of(c.status), c.returned);
        const char *name = res_mgr::status_name(c.status);
        // Has to stop the test here: strlen() and std::string below may not be given null.
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, res_mgr_status_name(c.returned));
        const std::error_code code = c.status;
        EXPECT_TRUE(code);
        EXPECT_EQ(code.category(), res_mgr::status_category());
        // rfind() from position 0 can match at the very start only, so 0 means that the message
        // begins with the name and a colon; a name found further in would give npos.
        EXPECT_EQ(code.message().rfind(std::string(name) + ": ", 0), 0u) << code.message();
        // The 2 is the length of ": ", so some text has to follow the name.
        EXPECT_GT(code.message().size(), std::strlen(name) + 2);
        EXPECT_EQ(code, c.condition);
        // A condition that none of the three codes maps to, so an equality that accepted
        // everything would fail here.
        EXPECT_NE(code, std::errc::io_error);
    }
    EXPECT_STREQ(res_mgr::status_category().name(), "res_mgr");
}

// std::error_code is true when its value is not zero, so ok has to be 0 for the usual `if (code)`
// test to work.
TEST(Status, OkIsNoError)
{
    const std::error_code code = Status::ok;
    EXPECT_FALSE(code);
    EXPECT_EQ(code.message(), "RES_MGR_OK: success");
    EXPECT_STREQ(res_mgr::status_name(Status::ok), "RES_MGR_OK");
}

// The service's and the transport's statuses pass through whole, the top
// bit included, and compare equal to no standard condition.
TEST(Status, OtherStatusesKeepTheirValue)
{
    for (const quorin_t raw : {0x52530001u, 0x51000001u, 0xfffffffeu}) {
        SCOPED_TRACE(raw);
        const Status status = res_mgr::status_of(raw);
        EXPECT_EQ(res_mgr::status_name(status), nullptr);
        const std::error_code code = status;
        EXPECT_TRUE(code);
        // std::error_code keeps an int: 0xfffffffe goes in as -2, and the cast back to unsigned
        // restores 0xfffffffe.
        EXPECT_EQ(static_cast<quorin_t>(code.value()), raw);
        // 0x, eight digits and the terminator take 11 of the 16 bytes.
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08x", raw);
        EXPECT_EQ(code.message(),
                  std::string("status ") + hex + " of the service or the transport");
        EXPECT_NE(code, std::errc::bad_message);
        // std::errc values belong to the generic category. Staying in the library's own category
        // keeps these numbers from equalling one of them by chance.
        EXPECT_EQ(code.default_error_condition().category(), res_mgr::status_category());
    }
}

// Construction decides which side a Result holds: a plain value makes a success, Unexpected makes
// an error. The bool conversion tells the side, not the truth of the value.
TEST(Result, ValueAndError)
{
    const res_mgr::Result<int> value = 7;
    EXPECT_TRUE(value.has_value());
    EXPECT_TRUE(value);
    EXPECT_EQ(*value, 7);
    EXPECT_EQ(value.value(), 7);
    EXPECT_EQ(value.value_or(3), 7);
    // error() may be called on a success and gives ok, so callers can compare it without testing
    // the Result first.
    EXPECT_EQ(value.error(), Status::ok);

    const res_mgr::Result<int> error = res_mgr::Unexpected{Status::malformed};
    EXPECT_FALSE(error.has_value());
    EXPECT_FALSE(error);
    EXPECT_EQ(error.error(), Status::malformed);
    EXPECT_EQ(error.value_or(3), 3);

    // A Status as the value is no error, even one of the library's codes.
    const res_mgr::Result<Status> status = Status::malformed;
    EXPECT_TRUE(status);
    EXPECT_EQ(*status, Status::malformed);

    // With no value to give, a default-constructed Result<void> is the success.
    const res_mgr::Result<void> done;
    EXPECT_TRUE(done);
    // Returns nothing; the check is that the program goes on.
    done.value();
    const res_mgr::Result<void> failed = res_mgr::Unexpected{res_mgr::status_of(0x51000001u)};
    EXPECT_FALSE(failed);
    EXPECT_EQ(res_mgr::code_of(failed.error()), 0x51000001u);
}

// Made in place for a call to write into, over storage that held other
// bytes: a value, and an empty one.
TEST(Result, InPlaceHoldsAnEmptyValue)
{
    using Notified = res_mgr::Result<res_mgr::Notification>;
    // Placement new needs storage of the right size and alignment; a plain byte array promises no
    // alignment beyond its own.
    alignas(Notified) unsigned char storage[sizeof(Notified)];
    // Fills the storage with nonzero bytes, so a member the constructor left unset would not pass
    // for an empty one by luck.
    std::memset(storage, 0xa5, sizeof storage);
    const Notified *in_place = new (storage) Notified(std::in_place);
    EXPECT_TRUE(in_place->has_value());
    EXPECT_EQ(in_place->error(), Status::ok);
    // The first `*` applies to the pointer, the second to the Result.
    EXPECT_EQ(**in_place, res_mgr::Notification{});
    // An object made by placement new is not destroyed with its storage, so its destructor is
    // called by hand.
    in_place->~Notified();
}

// value() in every build, `*` and `->` in the tests' (checked) build: the
// program ends, naming what was asked and the status.
TEST(ResultDeathTest, AccessToAnErrorEndsTheProgramNamingTheStatus)
{
    const res_mgr::Result<int> malformed = res_mgr::Unexpected{Status::malformed};
    // EXPECT_DEATH runs the statement in a child process and matches the pattern against its
    // stderr, so the test itself goes on and `malformed` can be used again.
    EXPECT_DEATH(static_cast<void>(malformed.value()),
                 "^res_mgr: value\\(\\) of a Result in error: RES_MGR_ERR_MALFORMED\n");
    EXPECT_DEATH(static_cast<void>(*malformed),
                 "^res_mgr: operator\\* of a Result in error: RES_MGR_ERR_MALFORMED\n");
    const res_mgr::Result<res_mgr::Message> unbuilt = res_mgr::Unexpected{Status::no_memory};
    EXPECT_DEATH(static_cast<void>(unbuilt->size()),
                 "^res_mgr: operator-> of a Result in error: RES_MGR_ERR_NO_MEMORY\n");
    const res_mgr::Result<void> failed = res_mgr::Unexpected{Status::bad_argument};
    EXPECT_DEATH(failed.value(),
                 "^res_mgr: value\\(\\) of a Result in error: RES_MGR_ERR_BAD_ARGUMENT\n");
    // A status of the service or the transport, by its number.
    const res_mgr::Result<int> refused = res_mgr::Unexpected{res_mgr::status_of(0x52530001u)};
    EXPECT_DEATH(static_cast<void>(refused.value()),
                 "^res_mgr: value\\(\\) of a Result in error: status 0x52530001\n");
}

// As std::expected: value_or, and_then, transform, or_else and ==.
TEST(Result, ComposesAsExpected)
{
    using res_mgr::Result;
    using res_mgr::Unexpected;
    const Result<int> seven = 7;
    const Result<int> malformed = Unexpected{Status::malformed};
    // A step that can itself fail: 8 gives 4, while 7 is odd and gives bad_argument.
    const auto half = [](int v) -> Result<int> {
        if (v % 2 != 0) {
            return Unexpected{Status::bad_argument};
        }
        return v / 2;
    };
    EXPECT_EQ(Result<int>(8).and_then(half), 4);
    EXPECT_EQ(seven.and_then(half), (Unexpected{Status::bad_argument}));
    // The error skips `half` and comes out as it went in.
    EXPECT_EQ(malformed.and_then(half), (Unexpected{Status::malformed}));

    // transform() wraps a plain return value in a Result, where and_then() takes the Result its
    // function returns: 7 becomes 8.
    EXPECT_EQ(seven.transform([](int v) { return v + 1; }), 8);
    EXPECT_EQ(malformed.transform([](int v) { return v + 1; }), (Unexpected{Status::malformed}));
    int seen = 0;
    // A function that returns void makes a Result<void>; `seen` shows that it ran.
    const Result<void> done = seven.transform([&](int v) { seen = v; });
    EXPECT_TRUE(done);
    EXPECT_EQ(seen, 7);

    // Recovers from malformed with 0 and hands other errors on, so the three calls below show a
    // recovery, a value left alone and an error kept.
    const auto fallback = [](Status s) -> Result<int> {
        return s == Status::malformed ? Result<int>(0) : Result<int>(Unexpected{s});
    };
    EXPECT_EQ(malformed.or_else(fallback), 0);
    EXPECT_EQ(seven.or_else(fallback), 7);
    EXPECT_EQ(Result<int>(Unexpected{Status::no_memory}).or_else(fallback),
              (Unexpected{Status::no_memory}));

    // == : values, errors, a value against an error.
    EXPECT_EQ(seven, Result<int>(7));
    EXPECT_NE(seven, Result<int>(8));
    EXPECT_NE(seven, malformed);
    EXPECT_EQ(malformed, Result<int>(Unexpected{Status::malformed}));
    EXPECT_NE(malformed, Result<int>(Unexpected{Status::no_memory}));
    EXPECT_NE(seven, (Unexpected{Status::malformed}));
    EXPECT_NE(malformed, 0);  // the empty value is no value
    // Two successes of void are equal, as there is no value to tell them apart.
    EXPECT_EQ(Result<void>(), Result<void>());
    EXPECT_NE(Result<void>(), Result<void>(Unexpected{Status::malformed}));
    EXPECT_EQ(Result<void>(Unexpected{Status::malformed}), (Unexpected{Status::malformed}));

    // A move-only value is moved through, the error kept.
    auto owned =
        res_mgr::build_free_all_request(1).transform([](res_mgr::Message &&m) { return m.size(); });
    // Compared as a Result, so a failed build would fail this line instead of ending the program
    // as value() would.
    EXPECT_EQ(owned, 18u);
}

TEST(Span, FromContainersAndToStdSpan)
{
    std::vector<uint8_t> bytes = {1, 2, 3};
    // A Span refers to the vector's bytes without owning them, so `bytes` must outlive both spans
    // and keep its storage.
    const res_mgr::Span<uint8_t> mutable_span = bytes;
    const res_mgr::Span<const uint8_t> span = mutable_span;
    EXPECT_EQ(span.data(), bytes.data());
    EXPECT_EQ(span.size(), 3u);
    EXPECT_EQ(span[2], 3);
    EXPECT_EQ(std::vector<uint8_t>(span.begin(), span.end()), bytes);

    const std::span<const uint8_t> standard = span;
    // The same address after each conversion shows that the bytes are not copied on the way to
    // std::span and back.
    EXPECT_EQ(standard.data(), bytes.data());
    EXPECT_EQ(standard.size(), 3u);
    const res_mgr::Span<const uint8_t> back = standard;
    EXPECT_EQ(back.data(), bytes.data());
    EXPECT_EQ(back.size(), 3u);

    const uint8_t array[2] = {9, 8};
    // The element count comes from the array's type.
    const res_mgr::Span<const uint8_t> from_array = array;
    EXPECT_EQ(from_array.size(), 2u);
    EXPECT_TRUE(res_mgr::Span<const uint8_t>().empty());
}

// rows_of() cuts a byte range into rows of a given size and refuses a size that leaves a
// remainder: 6 bytes make three rows of 2, but rows of 4 would leave 2 bytes over.
TEST(Rows, SplitIntoWholeRowsOnly)
{
    const std::vector<uint8_t> six = {1, 2, 3, 4, 5, 6};
    const res_mgr::Result<res_mgr::Rows> pairs = res_mgr::rows_of(six, 2);
    // Stops here on an error, since `->` on one ends the whole test program.
    ASSERT_TRUE(pairs);
    EXPECT_EQ(pairs->size(), 3u);
    EXPECT_EQ(pairs->row_size(), 2u);
    std::vector<std::vector<uint8_t>> rows;
    for (const res_mgr::Span<const uint8_t> row : *pairs) {
        rows.emplace_back(row.begin(), row.end());
    }
    EXPECT_EQ(rows, (std::vector<std::vector<uint8_t>>{{1, 2}, {3, 4}, {5, 6}}));
    // Row 1 starts at byte 1 * 2 = 2 of the input itself, so the rows are views and `six` must
    // outlive them.
    EXPECT_EQ((*pairs)[1].data(), six.data() + 2);
    EXPECT_EQ(pairs->bytes().size(), 6u);

    EXPECT_EQ(res_mgr::rows_of(six, 4).error(), Status::bad_argument);
    EXPECT_EQ(res_mgr::rows_of(six, 0).error(), Status::bad_argument);
    // A row size of 0 is accepted when there are no bytes to divide, and refused just above where
    // there are six.
    const res_mgr::Result<res_mgr::Rows> none = res_mgr::rows_of({}, 0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(none->begin(), none->end());
}

}  // namespace
