/**
 * @file res_mgr_intf.hpp
 * C++ interface of the resource manager service, over res_mgr_intf.h.
 *
 * Header-only: every function here is inline and calls the C functions of
 * the library, which exports nothing new for it. Usable from C++17, C++20
 * and C++23, with or without exceptions; translation units built in
 * different language modes may be linked together, every type here being
 * the same in each mode.
 *
 * @par Results instead of out-arguments
 * Every fallible call returns a res_mgr::Result: the value, or the
 * res_mgr::Status that says why there is none. A Result in error owns
 * nothing: whatever the C function handed over on a failure path is
 * released before the call returns.
 *
 * @par Owning results and views
 * Builders and the copying readers (`parse_*`) return objects that own what
 * the library allocated (res_mgr::Message, res_mgr::Summary,
 * res_mgr::InterleavedReply, res_mgr::CurrentState) and release it with
 * free() when they go; a moved-from object is empty. The dissecting readers
 * (`dissect_*`) return views: spans into the reply, valid as long as the
 * reply's bytes are, which each view type says again.
 *
 * @par Lengths
 * Readers take the reply as a res_mgr::Span and hand the C reader its real
 * length, so no byte past the span is read. An empty span is refused with
 * Status::malformed without calling the library: to a C reader a length of
 * 0 means "not known".
 *
 * @par Threading
 * As for the C functions (see libres_mgr_dbg_log_file): the objects here
 * hold no shared state; res_mgr::TraceTo redirects the one shared stream.
 */
#ifndef RES_MGR_INTF_HPP
#define RES_MGR_INTF_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "res_mgr_intf.h"

#if __cplusplus >= 202002L && __has_include(<ranges>)
#include <ranges>
#endif
#if __cplusplus > 202002L && __has_include(<expected>)
#include <expected>
#endif

/** @cond RES_MGR_INTERNAL */
// One object per process, whichever shared objects include this header.
#if defined(__GNUC__)
#define RES_MGR_CPP_SHARED_ __attribute__((visibility("default")))
#else
#define RES_MGR_CPP_SHARED_
#endif

// The platform services behind NodeBitmaps::flags() and AllocIteration, as
// the platform header (res_mgr_platform.h) declares them. A client that
// uses either links the platform library that provides them.
extern "C" {
uint64_t flag_table_get_flags(uint32_t num_keys, uint32_t num_nodes, const void *table,
                              uint32_t index);
quorin_t tlv_list_get_next(tlv_list_t *list, uint32_t *type, uint32_t *length,
                           uint32_t *value_offset, uint32_t flags, uint32_t *cursor);
}
/** @endcond */

/** The C++ interface of libres_mgr_intf. */
namespace res_mgr {

// ---- Status ---------------------------------------------------------------

/**
 * Status of an operation. The enumerators are the library's own codes; any
 * other value is a status of the service or of the transport, passed on
 * unchanged (Status is a 32-bit enumeration and holds every quorin_t).
 */
enum class Status : quorin_t {
    ok = RES_MGR_OK,                          ///< Success.
    no_memory = RES_MGR_ERR_NO_MEMORY,        ///< Heap exhausted, or a size beyond 32 bits.
    bad_argument = RES_MGR_ERR_BAD_ARGUMENT,  ///< An argument is out of range.
    malformed = RES_MGR_ERR_MALFORMED,        ///< The message failed its checks or is too short.
};

/** The status as the C functions return it. */
constexpr quorin_t code_of(Status status) noexcept
{
    return static_cast<quorin_t>(status);
}

/** A status returned by a C function, as a Status. */
constexpr Status status_of(quorin_t code) noexcept
{
    return static_cast<Status>(code);
}

/**
 * "RES_MGR_OK", "RES_MGR_ERR_MALFORMED", ... for the library's own codes,
 * nullptr for a status of the service or the transport.
 */
inline const char *status_name(Status status) noexcept
{
    return res_mgr_status_name(code_of(status));
}

/** @cond RES_MGR_INTERNAL */
namespace detail {

class RES_MGR_CPP_SHARED_ StatusCategory final : public std::error_category {
public:
    const char *name() const noexcept override { return "res_mgr"; }

    std::string message(int value) const override
    {
        const quorin_t code = static_cast<quorin_t>(value);
        switch (status_of(code)) {
            case Status::ok:
                return "RES_MGR_OK: success";
            case Status::no_memory:
                return "RES_MGR_ERR_NO_MEMORY: a heap allocation failed, or a size formed from "
                       "counts does not fit in 32 bits";
            case Status::bad_argument:
                return "RES_MGR_ERR_BAD_ARGUMENT: an argument is out of range";
            case Status::malformed:
                return "RES_MGR_ERR_MALFORMED: the message failed its checks or is too short";
        }
        char text[64];
        static_cast<void>(std::snprintf(text, sizeof text,
                                        "status 0x%08lx of the service or the transport",
                                        static_cast<unsigned long>(code)));
        return text;
    }

    std::error_condition default_error_condition(int value) const noexcept override
    {
        switch (status_of(static_cast<quorin_t>(value))) {
            case Status::no_memory:
                return std::errc::not_enough_memory;
            case Status::bad_argument:
                return std::errc::invalid_argument;
            case Status::malformed:
                return std::errc::bad_message;
            case Status::ok:
                break;
        }
        return {value, *this};
    }
};

}  // namespace detail
/** @endcond */

/**
 * The error category of Status, named "res_mgr". One object in the whole
 * process, shared objects included, so that error codes compare equal
 * wherever they were made.
 */
RES_MGR_CPP_SHARED_ inline const std::error_category &status_category() noexcept
{
    static const detail::StatusCategory category;
    return category;
}

/**
 * A std::error_code of status_category(). Status::ok gives a code that
 * tests false; the library's codes compare equal to std::errc values
 * (no_memory: not_enough_memory, bad_argument: invalid_argument,
 * malformed: bad_message).
 */
inline std::error_code make_error_code(Status status) noexcept
{
    return {static_cast<int>(code_of(status)), status_category()};
}

// ---- Result ---------------------------------------------------------------

/** The error of a Result, as std::unexpected carries that of std::expected. */
struct Unexpected {
    Status error;  ///< Why there is no value.
};

/** @cond RES_MGR_INTERNAL */
namespace detail {

[[noreturn]] inline void bad_result_access() noexcept
{
    std::abort();
}

// Defined where the standard library has std::expected (C++23): declared
// in every mode, so that Result is the same class in each.
template <class Tag, class R>
auto to_expected(R &&result);

}  // namespace detail
/** @endcond */

/**
 * The value of a call, or the Status that says why there is none: the
 * interface of std::expected<T, Status>, without exceptions.
 *
 * value() on a Result in error ends the program (std::abort()). `*` and
 * `->` on a Result in error reach an empty T (every type the layer returns
 * has an empty state), never an indeterminate one. A Result in error owns
 * nothing. to_expected() converts to std::expected<T, Status> where the
 * standard library has it (C++23).
 *
 * Result<void>, the result of a call that returns nothing but its status,
 * has the same members but no value: value() and `*` return nothing.
 *
 * @tparam T the value type; default-constructible.
 */
template <class T>
class [[nodiscard]] Result {
    static_assert(std::is_default_constructible<T>::value, "Result<T> keeps an empty T on error");

public:
    using value_type = T;       ///< The value's type.
    using error_type = Status;  ///< The error's type.

    /** A Result holding `value`. */
    Result(T value) noexcept(std::is_nothrow_move_constructible<T>::value)
        : value_(std::move(value))
    {
    }
    /**
     * A Result holding a value-initialised T, made where it will stay (as
     * std::expected's std::in_place constructor): for a call that writes
     * the value through `*` or `->`, without a T copied or moved in.
     */
    explicit Result(std::in_place_t) noexcept(std::is_nothrow_default_constructible<T>::value) {}
    /** A Result in error. */
    Result(Unexpected failure) noexcept : error_(failure.error), has_value_(false) {}

    /** Whether it holds a value. */
    bool has_value() const noexcept { return has_value_; }
    /** Whether it holds a value. */
    explicit operator bool() const noexcept { return has_value_; }

    /** The value; ends the program when there is none. */
    T &value() &
    {
        check();
        return value_;
    }
    /** The value; ends the program when there is none. */
    const T &value() const &
    {
        check();
        return value_;
    }
    /** The value, moved out; ends the program when there is none. */
    T &&value() &&
    {
        check();
        return std::move(value_);
    }
    /** The value, or `fallback` when there is none. */
    template <class U>
    T value_or(U &&fallback) const &
    {
        return has_value_ ? value_ : static_cast<T>(std::forward<U>(fallback));
    }
    /** The value moved out, or `fallback` when there is none. */
    template <class U>
    T value_or(U &&fallback) &&
    {
        return has_value_ ? std::move(value_) : static_cast<T>(std::forward<U>(fallback));
    }

    /** Why there is no value; Status::ok when there is one. */
    Status error() const noexcept { return has_value_ ? Status::ok : error_; }

    /** The value (an empty T when there is none). */
    T &operator*() &noexcept { return value_; }
    /** The value (an empty T when there is none). */
    const T &operator*() const &noexcept { return value_; }
    /** The value, moved out (an empty T when there is none). */
    T &&operator*() &&noexcept { return std::move(value_); }
    /** The value's members (an empty T's when there is none). */
    T *operator->() noexcept { return &value_; }
    /** The value's members (an empty T's when there is none). */
    const T *operator->() const noexcept { return &value_; }

    /** As std::expected<T, Status>, the value moved (C++23 only). */
    template <class Tag = void>
    auto to_expected() &&
    {
        return detail::to_expected<Tag>(std::move(*this));
    }
    /** As std::expected<T, Status>, the value copied (C++23 only). */
    template <class Tag = void>
    auto to_expected() const &
    {
        return detail::to_expected<Tag>(*this);
    }

private:
    void check() const
    {
        if (!has_value_) {
            detail::bad_result_access();
        }
    }

    T value_{};
    Status error_ = Status::ok;
    bool has_value_ = true;
};

/** @cond RES_MGR_INTERNAL */
// Result<void>: documented with Result.
template <>
class [[nodiscard]] Result<void> {
public:
    using value_type = void;    ///< No value.
    using error_type = Status;  ///< The error's type.

    /** A success. */
    Result() noexcept = default;
    /** A Result in error. */
    Result(Unexpected failure) noexcept : error_(failure.error), has_value_(false) {}

    /** Whether the call succeeded. */
    bool has_value() const noexcept { return has_value_; }
    /** Whether the call succeeded. */
    explicit operator bool() const noexcept { return has_value_; }
    /** Nothing; ends the program when the call failed. */
    void value() const
    {
        if (!has_value_) {
            detail::bad_result_access();
        }
    }
    /** Nothing. */
    void operator*() const noexcept {}
    /** Why the call failed; Status::ok when it succeeded. */
    Status error() const noexcept { return has_value_ ? Status::ok : error_; }

    /** As std::expected<void, Status> (C++23 only). */
    template <class Tag = void>
    auto to_expected() const
    {
        return detail::to_expected<Tag>(*this);
    }

private:
    Status error_ = Status::ok;
    bool has_value_ = true;
};
/** @endcond */

/** @cond RES_MGR_INTERNAL */
#if defined(__cpp_lib_expected)
namespace detail {

template <class Tag, class R>
auto to_expected(R &&result)
{
    using T = typename std::remove_cv_t<std::remove_reference_t<R>>::value_type;
    using Expected = std::expected<T, Status>;
    if (!result.has_value()) {
        return Expected(std::unexpect, result.error());
    }
    if constexpr (std::is_void_v<T>) {
        return Expected();
    } else {
        return Expected(std::in_place, *std::forward<R>(result));
    }
}

}  // namespace detail
#endif
/** @endcond */

// ---- Spans and rows -------------------------------------------------------

template <class T>
class Span;
class Rows;

/** @cond RES_MGR_INTERNAL */
namespace detail {

// The members of the views and of Message, for the readers and builders
// that have the C function write straight into the object they return.
struct ViewAccess {
    template <class View>
    static auto &fields(View &view) noexcept
    {
        return view.fields_;
    }
    template <class M>
    static uint8_t *&bytes(M &message) noexcept
    {
        return message.bytes_;
    }
    template <class M>
    static uint32_t &length(M &message) noexcept
    {
        return message.size_;
    }
};

}  // namespace detail
/** @endcond */

/** @cond RES_MGR_INTERNAL */
namespace detail {

template <class C>
using data_of = decltype(std::declval<C &>().data());

template <class C>
struct is_span : std::false_type {
};
template <class T>
struct is_span<Span<T>> : std::true_type {
};

// A container whose data() and size() are its elements, of a type a
// Span<T> may point at (not a Span itself: that is copied).
template <class C, class T, class = void>
struct is_contiguous_of : std::false_type {
};
template <class C, class T>
struct is_contiguous_of<C, T,
                        std::void_t<data_of<C>, decltype(std::size_t{std::declval<C &>().size()})>>
    : std::integral_constant<
          bool, !is_span<std::remove_cv_t<C>>::value &&
                    std::is_convertible<std::remove_pointer_t<data_of<C>> (*)[], T (*)[]>::value> {
};

// An iterator by index over a range's element access: `Access` is a copy
// of a view (rows, values), or an Indirect to an owning range, so that an
// iterator never points at a temporary range object.
template <class Access, class Value>
class IndexIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using iterator_concept = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;

    IndexIterator() noexcept = default;
    IndexIterator(Access access, uint32_t index) noexcept : access_(access), index_(index) {}

    Value operator*() const noexcept { return access_[index_]; }
    IndexIterator &operator++() noexcept
    {
        ++index_;
        return *this;
    }
    IndexIterator operator++(int) noexcept
    {
        IndexIterator before = *this;
        ++index_;
        return before;
    }
    // Iterators of one range compare by position.
    friend bool operator==(const IndexIterator &a, const IndexIterator &b) noexcept
    {
        return a.index_ == b.index_;
    }
    friend bool operator!=(const IndexIterator &a, const IndexIterator &b) noexcept
    {
        return !(a == b);
    }

private:
    Access access_{};
    uint32_t index_ = 0;
};

// Element access through a pointer to an owning range.
template <class Range>
struct Indirect {
    const Range *range = nullptr;
    auto operator[](uint32_t i) const noexcept { return (*range)[i]; }
};

}  // namespace detail
/** @endcond */

/**
 * A view of `size()` contiguous objects owned elsewhere: std::span's
 * interface (C++20), available in every mode. From C++20 on, a std::span
 * is constructed from it (it is a borrowed contiguous range), and it is
 * constructed from a std::span lvalue, as from any contiguous container
 * lvalue.
 *
 * Lifetime: that of the objects it points at.
 *
 * @tparam T the element type.
 */
template <class T>
class Span {
public:
    using element_type = T;                  ///< The element type.
    using value_type = std::remove_cv_t<T>;  ///< The element type, unqualified.
    using size_type = std::size_t;           ///< Sizes.
    using difference_type = std::ptrdiff_t;  ///< Distances.
    using pointer = T *;                     ///< Pointer to an element.
    using reference = T &;                   ///< Reference to an element.
    using iterator = T *;                    ///< Iterator.

    /** An empty span. */
    constexpr Span() noexcept = default;
    /** The `count` objects at `first`. */
    constexpr Span(T *first, std::size_t count) noexcept : data_(first), size_(count) {}
    /** All of an array. */
    template <std::size_t N>
    constexpr Span(T (&array)[N]) noexcept : data_(array), size_(N)
    {
    }
    /**
     * All of a contiguous container lvalue (std::vector, std::array,
     * std::string, std::span, ...). A temporary container is refused: the
     * span would outlive it.
     */
    template <class C, class = std::enable_if_t<detail::is_contiguous_of<C, T>::value>>
    constexpr Span(C &container) noexcept : data_(container.data()), size_(container.size())
    {
    }
    /** A span of U as one of T (e.g. of const bytes from bytes). */
    template <class U, class = std::enable_if_t<std::is_convertible<U (*)[], T (*)[]>::value &&
                                                !std::is_same<U, T>::value>>
    constexpr Span(const Span<U> &other) noexcept : data_(other.data()), size_(other.size())
    {
    }

    /** The first object. */
    constexpr T *data() const noexcept { return data_; }
    /** The number of objects. */
    constexpr std::size_t size() const noexcept { return size_; }
    /** Whether it has none. */
    constexpr bool empty() const noexcept { return size_ == 0; }
    /** Object i, below size(). */
    constexpr T &operator[](std::size_t i) const noexcept { return data_[i]; }
    /** The first object's iterator. */
    constexpr T *begin() const noexcept { return data_; }
    /** Past the last object. */
    constexpr T *end() const noexcept { return data_ + size_; }

private:
    T *data_ = nullptr;
    std::size_t size_ = 0;
};

/**
 * Rows of `row_size()` bytes each, back to back: the keys or the values of
 * a list message. Each row is a Span of const bytes.
 *
 * Lifetime: that of the bytes it points at (for the views of a dissected
 * reply, the reply's).
 */
class Rows {
public:
    /** Iterates over the rows. */
    using iterator = detail::IndexIterator<Rows, Span<const uint8_t>>;

    /** No rows. */
    Rows() noexcept = default;
    /** `count` rows of `row_size` bytes at `first`: count * row_size bytes must be readable. */
    Rows(const uint8_t *first, uint32_t count, uint32_t row_size) noexcept
        : data_(first), count_(count), row_size_(row_size)
    {
    }

    /** The number of rows. */
    uint32_t size() const noexcept { return count_; }
    /** Whether there are none. */
    bool empty() const noexcept { return count_ == 0; }
    /** Bytes per row. */
    uint32_t row_size() const noexcept { return row_size_; }
    /** All rows' bytes. */
    Span<const uint8_t> bytes() const noexcept
    {
        return {data_, static_cast<std::size_t>(count_) * row_size_};
    }
    /** Row i, below size(). */
    Span<const uint8_t> operator[](uint32_t i) const noexcept
    {
        return {data_ + static_cast<std::size_t>(i) * row_size_, row_size_};
    }
    /** The first row's iterator. */
    iterator begin() const noexcept { return {*this, 0}; }
    /** Past the last row. */
    iterator end() const noexcept { return {*this, count_}; }

private:
    const uint8_t *data_ = nullptr;
    uint32_t count_ = 0;
    uint32_t row_size_ = 0;
};

/**
 * `bytes` as rows of `row_size` bytes: the keys (or values) a request
 * carries. Status::bad_argument when the bytes are not whole rows (or
 * `row_size` is 0 and there are bytes), or are more than 2^32 - 1 rows.
 * Lifetime of the rows: that of `bytes`.
 */
inline Result<Rows> rows_of(Span<const uint8_t> bytes, uint32_t row_size) noexcept
{
    if (bytes.empty()) {
        return Rows(bytes.data(), 0, row_size);
    }
    if (row_size == 0 || bytes.size() % row_size != 0 || bytes.size() / row_size > UINT32_MAX) {
        return Unexpected{Status::bad_argument};
    }
    return Rows(bytes.data(), static_cast<uint32_t>(bytes.size() / row_size), row_size);
}

// ---- Owning results -------------------------------------------------------

/** Releases a block the library allocated, with free(). */
struct FreeDeleter {
    /** Frees `block` (null included). */
    void operator()(void *block) const noexcept { std::free(block); }
};

/**
 * A request the library built: bytes from malloc, owned, released with
 * free() when it goes. Move-only; a moved-from Message is empty.
 */
class Message {
public:
    /** No message. */
    Message() noexcept = default;
    /** Takes over `size` bytes at `bytes`, a block from malloc. */
    Message(uint8_t *bytes, uint32_t size) noexcept : bytes_(bytes), size_(size) {}
    /** Takes over other's bytes; other is left empty. */
    Message(Message &&other) noexcept
        : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0))
    {
    }
    /** Releases its bytes and takes over other's; other is left empty. */
    Message &operator=(Message &&other) noexcept
    {
        if (this != &other) {
            FreeDeleter()(bytes_);
            bytes_ = std::exchange(other.bytes_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    Message(const Message &) = delete;
    Message &operator=(const Message &) = delete;
    /** Releases its bytes. */
    ~Message() { FreeDeleter()(bytes_); }

    /** The first byte, or nullptr when empty. */
    const uint8_t *data() const noexcept { return bytes_; }
    /** Its length in bytes. */
    uint32_t size() const noexcept { return size_; }
    /** Whether it holds no message. */
    bool empty() const noexcept { return bytes_ == nullptr; }
    /** Its bytes. Lifetime: the Message's, until moved from or released. */
    Span<const uint8_t> bytes() const noexcept { return {bytes_, size_}; }
    /** Hands the block over, to be released with free(); the Message is left empty. */
    uint8_t *release() noexcept
    {
        size_ = 0;
        return std::exchange(bytes_, nullptr);
    }

private:
    friend struct detail::ViewAccess;

    // Written by the builders in place; freed unconditionally (free of
    // null does nothing), which spares the destructor a branch.
    uint8_t *bytes_ = nullptr;
    uint32_t size_ = 0;
};

/**
 * A reply summary the library filled (res_mgr_reply_summary_t), owned and
 * released with free(). Move-only; a moved-from or empty Summary reads 0
 * in every field.
 */
class Summary {
public:
    /** No summary. */
    Summary() noexcept = default;
    /** Takes over a summary from malloc. */
    explicit Summary(res_mgr_reply_summary_t *adopted) noexcept : summary_(adopted) {}

    /** The reply's resource. */
    resource_id_t res_id() const noexcept { return summary_ ? summary_->res_id : 0; }
    /** The reply's partition id. */
    zel_id_t zel_id() const noexcept { return summary_ ? summary_->zel_id : zel_id_t{0}; }
    /** The number of entries of the reply. */
    uint32_t num_res() const noexcept { return summary_ ? summary_->num_res : 0; }
    /** The service's status for the whole list (Status::ok from parse_alloc_summary()). */
    Status status() const noexcept { return status_of(summary_ ? summary_->status : 0); }
    /** Bytes per key. */
    uint32_t key_siz() const noexcept { return summary_ ? summary_->key_siz : 0; }
    /** Bytes per value. */
    uint32_t val_siz() const noexcept { return summary_ ? summary_->val_siz : 0; }
    /** Entries that succeeded (parse_alloc_reply()), or num_res() (the others). */
    uint32_t num_successful_res() const noexcept
    {
        return summary_ ? summary_->num_successful_res : 0;
    }
    /** Whether it holds no summary. */
    bool empty() const noexcept { return summary_ == nullptr; }
    /** The record, or nullptr when empty. */
    const res_mgr_reply_summary_t *get() const noexcept { return summary_.get(); }
    /** Hands the record over, to be released with free(); the Summary is left empty. */
    res_mgr_reply_summary_t *release() noexcept { return summary_.release(); }

private:
    std::unique_ptr<res_mgr_reply_summary_t, FreeDeleter> summary_;
};

/** One record of an interleaved reply. Lifetime: that of its InterleavedReply. */
struct Record {
    uint32_t status = 0;        ///< The key's invalid flag: 0 when the value is present.
    Span<const uint8_t> key;    ///< The key, key_siz bytes.
    Span<const uint8_t> value;  ///< The value, val_siz bytes, when status is 0; else empty.
};

/**
 * The interleaved reply the library made (res_mgr_interleaved_reply_t), owned
 * and released with free(): a range of Record, one per key in reply order.
 * Move-only; a moved-from or empty InterleavedReply has no record.
 */
class InterleavedReply {
public:
    /** Iterates over the records. */
    using iterator = detail::IndexIterator<detail::Indirect<InterleavedReply>, Record>;

    /** No records. */
    InterleavedReply() noexcept = default;
    /** Takes over a block from malloc laid out with the key and value sizes of `summary`. */
    InterleavedReply(res_mgr_interleaved_reply_t *adopted,
                     const res_mgr_reply_summary_t &summary) noexcept
        : block_(adopted), layout_(summary)
    {
    }

    /** The number of records. */
    uint32_t size() const noexcept { return block_ ? block_->num_res : 0; }
    /** Whether there are none. */
    bool empty() const noexcept { return size() == 0; }
    /** Record i, below size(). */
    Record operator[](uint32_t i) const noexcept
    {
        uint8_t *record = res_mgr_interleaved_record(block_.get(), &layout_, i);
        Record out;
        out.status = res_mgr_interleaved_status(record);
        out.key = {res_mgr_interleaved_key(record), layout_.key_siz};
        if (out.status == 0) {
            out.value = {res_mgr_interleaved_value(record, layout_.key_siz), layout_.val_siz};
        }
        return out;
    }
    /** The first record's iterator. */
    iterator begin() const noexcept { return {{this}, 0}; }
    /** Past the last record. */
    iterator end() const noexcept { return {{this}, size()}; }
    /** The block, or nullptr when empty. */
    const res_mgr_interleaved_reply_t *get() const noexcept { return block_.get(); }
    /** Hands the block over, to be released with free(); no record is left. */
    res_mgr_interleaved_reply_t *release() noexcept { return block_.release(); }

private:
    std::unique_ptr<res_mgr_interleaved_reply_t, FreeDeleter> block_;
    res_mgr_reply_summary_t layout_{};  // key_siz and val_siz give the stride
};

/** What parse_alloc_reply() makes of an alloc-with-value reply. */
struct AllocReply {
    Summary summary;           ///< Identity, counts, the list's status and num_successful_res.
    InterleavedReply records;  ///< One record per key.
};

/** Whether a current-state record carries the numbers its set bits stand for. */
enum class WithValues : bool {
    no = false,  ///< Only their count.
    yes = true,  ///< The count and the numbers.
};

/**
 * A current-state record the library made (res_mgr_current_state_t), owned
 * and released with free(). Move-only; a moved-from or empty CurrentState
 * reads 0 and has no values.
 */
class CurrentState {
public:
    /** The numbers of a record that carries them, as a range of uint32_t. */
    class Values {
    public:
        /** Iterates over the numbers. */
        using iterator = detail::IndexIterator<Values, uint32_t>;
        /** No numbers. */
        Values() noexcept = default;
        /** The numbers of `state`, when it carries them. */
        Values(const res_mgr_current_state_t *state, uint32_t count) noexcept
            : state_(state), count_(count)
        {
        }
        /** How many. */
        uint32_t size() const noexcept { return count_; }
        /** Whether there are none. */
        bool empty() const noexcept { return count_ == 0; }
        /** Number i, below size(): the reply's base plus the index of the i-th set bit. */
        uint32_t operator[](uint32_t i) const noexcept
        {
            return res_mgr_current_state_value(state_, i);
        }
        /** The first number's iterator. */
        iterator begin() const noexcept { return {*this, 0}; }
        /** Past the last number. */
        iterator end() const noexcept { return {*this, count_}; }

    private:
        const res_mgr_current_state_t *state_ = nullptr;
        uint32_t count_ = 0;
    };

    /** No record. */
    CurrentState() noexcept = default;
    /** Takes over a record from malloc, which carries its values when `with` is yes. */
    CurrentState(res_mgr_current_state_t *adopted, WithValues with) noexcept
        : state_(adopted), with_(with)
    {
    }

    /** The reply's resource. */
    resource_id_t res_id() const noexcept { return state_ ? state_->res_id : 0; }
    /** The reply's partition id. */
    zel_id_t zel_id() const noexcept { return state_ ? state_->zel_id : zel_id_t{0}; }
    /** The number of set bits in the reply's bit set. */
    uint32_t count() const noexcept { return state_ ? state_->count : 0; }
    /** Whether the record carries the numbers. */
    bool has_values() const noexcept { return state_ && with_ == WithValues::yes; }
    /** The numbers, in the bit-set service's order; empty unless has_values(). Lifetime: the
     * record's. */
    Values values() const noexcept
    {
        return has_values() ? Values(state_.get(), state_->count) : Values();
    }
    /** Whether it holds no record. */
    bool empty() const noexcept { return state_ == nullptr; }
    /** The record, or nullptr when empty. */
    const res_mgr_current_state_t *get() const noexcept { return state_.get(); }

private:
    std::unique_ptr<res_mgr_current_state_t, FreeDeleter> state_;
    WithValues with_ = WithValues::no;
};

// ---- Views of dissected replies -------------------------------------------

/** @cond RES_MGR_INTERNAL */
namespace detail {

// What the C dissectors write, each field once.
struct AllocFields {
    const uint8_t *keys = nullptr;  // null until a reply is accepted
    const uint8_t *flags = nullptr;
    const uint8_t *values = nullptr;
    uint32_t num_res = 0;
    uint32_t key_siz = 0;
    uint32_t val_siz = 0;
    quorin_t status = 0;
    resource_id_t res_id = 0;
    zel_id_t zel_id = 0;
};

struct FreeFields {
    const uint8_t *keys = nullptr;  // null until a reply is accepted
    const uint8_t *flags = nullptr;
    uint32_t num_res = 0;
    uint32_t key_siz = 0;
    uint32_t num_successful_res = 0;
    quorin_t status = 0;
    resource_id_t res_id = 0;
    zel_id_t zel_id = 0;
};

struct NodeBitmapFields {
    const uint8_t *bitmaps = nullptr;
    uint32_t num_keys = 0;
    uint32_t num_nodes = 0;
    resource_id_t res_id = 0;
    uint8_t zel_id = 0;
};

}  // namespace detail
/** @endcond */

/**
 * An alloc-with-value reply read in place by dissect_alloc_reply(): keys,
 * flags and values, one of each per entry.
 * Lifetime: every span points into the reply and lives as long as its bytes.
 */
class AllocReplyView {
public:
    /** The reply's partition id. */
    zel_id_t zel_id() const noexcept { return fields_.zel_id; }
    /** The reply's resource. */
    resource_id_t res_id() const noexcept { return fields_.res_id; }
    /** The status block's status: the service's verdict on the list. */
    Status status() const noexcept { return status_of(fields_.status); }
    /** The number of entries. */
    uint32_t size() const noexcept { return fields_.num_res; }
    /** The keys: size() rows of key_siz bytes. */
    Rows keys() const noexcept { return {fields_.keys, fields_.num_res, fields_.key_siz}; }
    /** The invalid flags, one per entry: 0 where the value is valid. */
    Span<const uint8_t> flags() const noexcept { return {fields_.flags, fields_.num_res}; }
    /** The values: size() rows of val_siz bytes. */
    Rows values() const noexcept { return {fields_.values, fields_.num_res, fields_.val_siz}; }

private:
    friend struct detail::ViewAccess;
    detail::AllocFields fields_;
};

/**
 * A free-with-value reply read in place by dissect_free_reply(): keys and
 * flags, one of each per entry.
 * Lifetime: every span points into the reply and lives as long as its bytes.
 */
class FreeReplyView {
public:
    /** The reply's partition id. */
    zel_id_t zel_id() const noexcept { return fields_.zel_id; }
    /** The reply's resource. */
    resource_id_t res_id() const noexcept { return fields_.res_id; }
    /** The status block's status: the service's verdict. */
    Status status() const noexcept { return status_of(fields_.status); }
    /** The status block's count of successful entries. */
    uint32_t num_successful_res() const noexcept { return fields_.num_successful_res; }
    /** The number of entries. */
    uint32_t size() const noexcept { return fields_.num_res; }
    /** The keys: size() rows of key_siz bytes. */
    Rows keys() const noexcept { return {fields_.keys, fields_.num_res, fields_.key_siz}; }
    /** The invalid flags, one per entry: 0 where the key was freed. */
    Span<const uint8_t> flags() const noexcept { return {fields_.flags, fields_.num_res}; }

private:
    friend struct detail::ViewAccess;
    detail::FreeFields fields_;
};

/**
 * The node bitmaps of a node-bitmap reply: keys x nodes flags, one row of
 * (num_nodes + 7) / 8 bytes per key in the layout of the platform's
 * flag-table service. flags() and test() read them through that service
 * (flag_table_get_flags, platform library libflag_table), which serves at
 * most 64 nodes.
 *
 * Lifetime: the reply's bytes.
 */
class NodeBitmaps {
public:
    /** No keys. */
    NodeBitmaps() noexcept = default;
    /** The bitmaps at `first` of `num_keys` keys over `num_nodes` nodes. */
    NodeBitmaps(const uint8_t *first, uint32_t num_keys, uint32_t num_nodes) noexcept
        : data_(first), num_keys_(num_keys), num_nodes_(num_nodes)
    {
    }

    /** The number of keys. */
    uint32_t num_keys() const noexcept { return num_keys_; }
    /** The number of nodes. */
    uint32_t num_nodes() const noexcept { return num_nodes_; }
    /** One row of bytes per key. */
    Rows rows() const noexcept
    {
        return {data_, num_keys_, static_cast<uint32_t>((uint64_t{num_nodes_} + 7u) / 8u)};
    }
    /**
     * The flags of key `key` from the flag-table service: node k at bit
     * num_nodes - 1 - k. 0 for a key at or past num_keys(), and for every
     * key when num_nodes() exceeds 64.
     */
    uint64_t flags(uint32_t key) const noexcept
    {
        return flag_table_get_flags(num_keys_, num_nodes_, data_, key);
    }
    /** Whether node `node` is flagged for key `key`; false past either count or beyond 64 nodes. */
    bool test(uint32_t key, uint32_t node) const noexcept
    {
        return res_mgr_node_flagged(flags(key), num_nodes_, node) != 0;
    }

private:
    const uint8_t *data_ = nullptr;
    uint32_t num_keys_ = 0;
    uint32_t num_nodes_ = 0;
};

/**
 * A node-bitmap reply read in place by dissect_node_bitmap_reply().
 * Lifetime: the bitmaps point into the reply and live as long as its bytes.
 */
class NodeBitmapReplyView {
public:
    /** The reply's resource. */
    resource_id_t res_id() const noexcept { return fields_.res_id; }
    /** The low byte of the reply's partition id. */
    uint8_t zel_id() const noexcept { return fields_.zel_id; }
    /** num_keys x num_nodes flags. */
    NodeBitmaps bitmaps() const noexcept
    {
        return {fields_.bitmaps, fields_.num_keys, fields_.num_nodes};
    }

private:
    friend struct detail::ViewAccess;
    detail::NodeBitmapFields fields_;
};

/** A future-reservation change notification, copied whole. */
using Notification = std::array<uint8_t, RES_MGR_NOTIF_SIZE>;

/** One request of fill_reserved_key_bitmaps(): a node and the caller's bit set. */
using KeyBitmapRequest = res_mgr_key_bmp_req_t;

/** The first, sixth and seventh arguments the senders pass to the transport unchanged. */
struct Transport {
    uint32_t arg1 = 0;  ///< The transport's first argument.
    uint32_t arg6 = 0;  ///< The transport's sixth argument.
    uint32_t arg7 = 0;  ///< The transport's seventh argument.
};

/** @cond RES_MGR_INTERNAL */
namespace detail {

// A message longer than a 32-bit length can say: every extent its counts
// can describe lies within its first 2^32 - 1 bytes.
inline uint32_t length_of(Span<const uint8_t> bytes) noexcept
{
    const std::uint64_t size = bytes.size();
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

inline Result<void> void_result(quorin_t rc) noexcept
{
    if (rc != RES_MGR_OK) {
        return Unexpected{status_of(rc)};
    }
    return {};
}

// Runs a builder that writes its request and length straight into the
// Message returned (one object on every path, the caller's own). On an
// error the Message is replaced by an empty one, which releases whatever
// the builder handed over.
template <class Build>
Result<Message> built_by(Build build) noexcept
{
    Result<Message> out(std::in_place);
    const quorin_t rc = build(&ViewAccess::bytes(*out), &ViewAccess::length(*out));
    if (rc != RES_MGR_OK) {
        out = Unexpected{status_of(rc)};
    }
    return out;
}

inline Result<Summary> summary_result(quorin_t rc, res_mgr_reply_summary_t *summary) noexcept
{
    if (rc != RES_MGR_OK) {
        std::free(summary);
        return Unexpected{status_of(rc)};
    }
    return Summary(summary);
}

}  // namespace detail
/** @endcond */

// ---- Allocation -----------------------------------------------------------

/**
 * Builds an alloc-with-value request for `keys` (res_mgr_alloc_resource_with_value_build_qob()).
 * @param res_id the resource whose keys are to receive values.
 * @param keys the keys, rows of key_siz bytes; only read.
 * @return the request, or Status::no_memory.
 */
inline Result<Message> build_alloc_request(resource_id_t res_id, Rows keys) noexcept
{
    return detail::built_by([&](uint8_t **msg, uint32_t *len) {
        return res_mgr_alloc_resource_with_value_build_qob(res_id, keys.size(), keys.bytes().data(),
                                                           keys.row_size(), msg, len);
    });
}

/**
 * Summarises an alloc-with-value reply from its head
 * (res_mgr_alloc_resource_with_value_parse_reply()).
 * @param reply the reply, only read; its length is the span's.
 * @return the summary (status ok, num_successful_res = num_res), or
 *         Status::malformed or Status::no_memory; nothing is owned then.
 */
inline Result<Summary> parse_alloc_summary(Span<const uint8_t> reply) noexcept
{
    if (reply.empty()) {
        return Unexpected{Status::malformed};
    }
    res_mgr_reply_summary_t *summary = nullptr;
    const quorin_t rc = res_mgr_alloc_resource_with_value_parse_reply(
        reply.data(), detail::length_of(reply), &summary);
    return detail::summary_result(rc, summary);
}

/**
 * Reads an alloc-with-value reply into a summary and one record per key
 * (res_mgr_alloc_resource_with_value_parse_reply1()). Both are copies: the
 * reply may go at once.
 * @param reply the reply, only read; its length is the span's.
 * @return both, or Status::malformed or Status::no_memory; nothing is owned then.
 *         The service's verdict is the summary's status and each record's.
 */
inline Result<AllocReply> parse_alloc_reply(Span<const uint8_t> reply) noexcept
{
    if (reply.empty()) {
        return Unexpected{Status::malformed};
    }
    res_mgr_reply_summary_t *summary = nullptr;
    res_mgr_interleaved_reply_t *records = nullptr;
    const quorin_t rc = res_mgr_alloc_resource_with_value_parse_reply1(
        reply.data(), detail::length_of(reply), &summary, &records);
    if (rc != RES_MGR_OK) {
        std::free(summary);
        std::free(records);
        return Unexpected{status_of(rc)};
    }
    AllocReply out;
    out.records = InterleavedReply(records, *summary);
    out.summary = Summary(summary);
    return out;
}

/**
 * Reads an alloc-with-value reply in place (res_mgr_alloc_resource_with_value_dissect_reply()).
 * Unlike the C function, a service status equal to RES_MGR_ERR_MALFORMED
 * is told apart: it is the view's status.
 * @param reply the reply, only read; its length is the span's.
 * @return the view, whose spans live as long as the reply's bytes; or Status::malformed.
 */
inline Result<AllocReplyView> dissect_alloc_reply(Span<const uint8_t> reply) noexcept
{
    // Written in place by the C function: one object, returned on every
    // path, so that it is the caller's own.
    Result<AllocReplyView> out(std::in_place);
    if (reply.empty()) {
        out = Unexpected{Status::malformed};
        return out;
    }
    detail::AllocFields &f = detail::ViewAccess::fields(*out);
    f.status = res_mgr_alloc_resource_with_value_dissect_reply(
        reply.data(), detail::length_of(reply), &f.zel_id, &f.res_id, &f.num_res, &f.key_siz,
        &f.val_siz, &f.keys, &f.flags, &f.values);
    if (f.keys == nullptr) {  // refused: nothing was written
        out = Unexpected{Status::malformed};
    }
    return out;
}

/**
 * A suggested-value request as four gather-list pieces: the head, which it
 * holds, then the caller's keys, the status block from glue and the
 * caller's values. Neither copyable nor movable, as the first piece points
 * into it.
 */
class SuggestedValueRequest {
public:
    /** Not built yet: no pieces. */
    SuggestedValueRequest() noexcept = default;
    SuggestedValueRequest(const SuggestedValueRequest &) = delete;
    SuggestedValueRequest &operator=(const SuggestedValueRequest &) = delete;
    ~SuggestedValueRequest() = default;

    /**
     * The four pieces once built, else none. Lifetime: that of this object
     * and of the keys and values it was built from, which must stay
     * unchanged until the request is sent.
     */
    Span<const struct iovec> pieces() const noexcept
    {
        return built() ? Span<const struct iovec>(pieces_.data(), pieces_.size())
                       : Span<const struct iovec>();
    }

private:
    friend Result<void> build_suggested_value_request(SuggestedValueRequest &request,
                                                      resource_id_t res_id, Rows keys,
                                                      Rows values) noexcept;

    // A built request's first piece is its head; before that, none.
    bool built() const noexcept { return pieces_[0].iov_base != nullptr; }

    std::array<uint8_t, RES_MGR_HEAD_SIZE> head_{};
    std::array<struct iovec, 4> pieces_{};
};

/**
 * Builds a suggested-value request into `request`
 * (res_mgr_alloc_resource_with_suggested_value_build_iovec()): one value of
 * `values` per key of `keys`.
 * @param[out] request receives the head and the four pieces.
 * @param res_id the resource whose keys are wanted.
 * @param keys the keys, rows of key_siz bytes.
 * @param values the suggested values, one row of val_siz bytes a key.
 * @return success; Status::bad_argument when the counts differ or exceed
 *         RES_MGR_MAX_SUGGESTED, Status::no_memory when an array's size
 *         does not fit in 32 bits. `request` is left as it was then.
 */
inline Result<void> build_suggested_value_request(SuggestedValueRequest &request,
                                                  resource_id_t res_id, Rows keys,
                                                  Rows values) noexcept
{
    if (keys.size() != values.size()) {
        return Unexpected{Status::bad_argument};
    }
    // Written straight into the request: on an error the C function writes
    // neither the head nor the pieces.
    return detail::void_result(res_mgr_alloc_resource_with_suggested_value_build_iovec(
        res_id, keys.size(), keys.row_size(), keys.bytes().data(), values.row_size(),
        values.bytes().data(), request.head_.data(), request.pieces_.data()));
}

/**
 * Builds a suggested-value request and sends it at once
 * (res_mgr_alloc_res_with_suggested_val()).
 * @param transport passed to the transport unchanged.
 * @param res_id the resource whose keys are wanted.
 * @param keys the keys, rows of key_siz bytes; only read.
 * @param values the suggested values, one row of val_siz bytes a key; only read.
 * @return success when the transport took it; the transport's status;
 *         Status::bad_argument when the counts differ or exceed
 *         RES_MGR_MAX_SUGGESTED, Status::no_memory when an array's size
 *         does not fit in 32 bits (nothing sent then).
 */
inline Result<void> send_suggested_values(Transport transport, resource_id_t res_id, Rows keys,
                                          Rows values) noexcept
{
    if (keys.size() != values.size()) {
        return Unexpected{Status::bad_argument};
    }
    return detail::void_result(res_mgr_alloc_res_with_suggested_val(
        transport.arg1, transport.arg6, transport.arg7, res_id, keys.size(), keys.row_size(),
        keys.bytes().data(), values.row_size(), values.bytes().data()));
}

/** One element of a TLV list: its type, its length and where its value lies. */
struct TlvElement {
    uint32_t cursor = 0;        ///< The element's position in the list.
    uint32_t type = 0;          ///< Its type.
    uint32_t length = 0;        ///< The length of its value.
    uint32_t value_offset = 0;  ///< The byte offset of its value in the list.
};

/**
 * Steps through a TLV list with the library's allocation iterator, as an
 * input range of TlvElement.
 *
 * res_mgr_resource_alloc_iterator() asks the TLV list service for the
 * element after a cursor but hands nothing of it back (its result is
 * always 0). Each step therefore calls it for the cursor (its trace marks
 * the step), then reads that element itself with the platform's
 * tlv_list_get_next (platform library libsystem_zel). The range ends at
 * the first status the service returns other than 0, end_status().
 *
 * Lifetime: the list's; single pass.
 */
class AllocIteration {
public:
    /** The range's iterator. */
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;  ///< Single pass.
        using value_type = TlvElement;                      ///< The elements.
        using difference_type = std::ptrdiff_t;             ///< Distances.
        using pointer = const TlvElement *;                 ///< Pointer to the element.
        using reference = const TlvElement &;               ///< Reference to the element.

        /** The end. */
        iterator() noexcept = default;
        /** The current element of `owner`'s walk. */
        explicit iterator(AllocIteration *owner) noexcept : owner_(owner) {}

        /** The current element. */
        const TlvElement &operator*() const noexcept { return owner_->current_; }
        /** The current element's fields. */
        const TlvElement *operator->() const noexcept { return &owner_->current_; }
        /** Steps to the next element, or to the end. */
        iterator &operator++() noexcept
        {
            if (!owner_->step()) {
                owner_ = nullptr;
            }
            return *this;
        }
        /** Steps to the next element, or to the end. */
        void operator++(int) noexcept { ++*this; }
        /** Whether both are at the end, or both in one walk. */
        friend bool operator==(const iterator &a, const iterator &b) noexcept
        {
            return a.owner_ == b.owner_;
        }
        /** Whether one is at the end and the other not. */
        friend bool operator!=(const iterator &a, const iterator &b) noexcept { return !(a == b); }

    private:
        AllocIteration *owner_ = nullptr;
    };

    /** A walk of `list` from `cursor`. */
    explicit AllocIteration(tlv_list_t &list, uint32_t cursor = 0) noexcept
        : list_(&list), cursor_(cursor)
    {
    }
    AllocIteration(const AllocIteration &) = delete;
    AllocIteration &operator=(const AllocIteration &) = delete;
    ~AllocIteration() = default;

    /** Takes the first step. */
    iterator begin() noexcept { return step() ? iterator(this) : iterator(); }
    /** The end. */
    iterator end() noexcept { return {}; }
    /** The TLV list service's status that ended the walk (its end of list, or an error); 0 before.
     */
    quorin_t end_status() const noexcept { return end_status_; }

private:
    bool step() noexcept
    {
        static_cast<void>(res_mgr_resource_alloc_iterator(list_, cursor_));
        TlvElement next;
        next.cursor = cursor_;
        uint32_t after = cursor_;
        const quorin_t rc =
            tlv_list_get_next(list_, &next.type, &next.length, &next.value_offset, 0, &after);
        if (rc != 0) {
            end_status_ = rc;
            return false;
        }
        current_ = next;
        cursor_ = after;
        return true;
    }

    tlv_list_t *list_;
    uint32_t cursor_;
    TlvElement current_;
    quorin_t end_status_ = 0;
};

// ---- Release --------------------------------------------------------------

/**
 * Builds a free-with-value request for `keys` (res_mgr_free_resource_with_value_build_qob()).
 * @param res_id the resource whose keys are freed.
 * @param keys the keys, rows of key_siz bytes; only read.
 * @return the request, or Status::no_memory.
 */
inline Result<Message> build_free_request(resource_id_t res_id, Rows keys) noexcept
{
    return detail::built_by([&](uint8_t **msg, uint32_t *len) {
        return res_mgr_free_resource_with_value_build_qob(res_id, keys.size(), keys.bytes().data(),
                                                          keys.row_size(), msg, len);
    });
}

/**
 * Sends a free-with-value request at once (res_mgr_free_resource_with_value()).
 * @param transport passed to the transport unchanged.
 * @param res_id the resource whose keys are freed.
 * @param keys the keys, rows of key_siz bytes; only read.
 * @return success when the transport took it; the transport's status;
 *         Status::no_memory when the key array's size does not fit in 32
 *         bits (nothing sent).
 */
inline Result<void> send_free_request(Transport transport, resource_id_t res_id, Rows keys) noexcept
{
    return detail::void_result(
        res_mgr_free_resource_with_value(transport.arg1, transport.arg6, transport.arg7, res_id,
                                         keys.size(), keys.row_size(), keys.bytes().data()));
}

/**
 * Summarises a free-with-value reply (res_mgr_free_resource_with_value_parse_reply()).
 * @param reply the reply, only read; its length is the span's.
 * @return the summary (the service's verdict is its status), or
 *         Status::malformed or Status::no_memory; nothing is owned then.
 */
inline Result<Summary> parse_free_summary(Span<const uint8_t> reply) noexcept
{
    if (reply.empty()) {
        return Unexpected{Status::malformed};
    }
    res_mgr_reply_summary_t *summary = nullptr;
    const quorin_t rc = res_mgr_free_resource_with_value_parse_reply(
        reply.data(), detail::length_of(reply), &summary);
    return detail::summary_result(rc, summary);
}

/**
 * Reads a free-with-value reply in place (res_mgr_free_resource_with_value_dissect_reply()).
 * A service status equal to RES_MGR_ERR_MALFORMED is told apart: it is the view's status.
 * @param reply the reply, only read; its length is the span's.
 * @return the view, whose spans live as long as the reply's bytes; or Status::malformed.
 */
inline Result<FreeReplyView> dissect_free_reply(Span<const uint8_t> reply) noexcept
{
    Result<FreeReplyView> out(std::in_place);
    if (reply.empty()) {
        out = Unexpected{Status::malformed};
        return out;
    }
    detail::FreeFields &f = detail::ViewAccess::fields(*out);
    f.status = res_mgr_free_resource_with_value_dissect_reply(
        reply.data(), detail::length_of(reply), &f.zel_id, &f.res_id, &f.num_res, &f.key_siz,
        &f.num_successful_res, &f.keys, &f.flags);
    if (f.keys == nullptr) {  // refused: nothing was written
        out = Unexpected{Status::malformed};
    }
    return out;
}

/**
 * Builds the free-all request for `res_id` (res_mgr_free_all_resources_build_qob()).
 * @param res_id the resource whose keys are all to be freed.
 * @return the request, or Status::no_memory.
 */
inline Result<Message> build_free_all_request(resource_id_t res_id) noexcept
{
    return detail::built_by([&](uint8_t **msg, uint32_t *len) {
        return res_mgr_free_all_resources_build_qob(res_id, msg, len);
    });
}

/**
 * The service's status in a free-all reply (res_mgr_free_all_resources_parse_reply()).
 * @param reply the reply, only read; its length is the span's.
 * @return the status, whatever its value; Status::malformed (an error)
 *         only for a reply shorter than its 4 status bytes.
 */
inline Result<Status> parse_free_all_reply(Span<const uint8_t> reply) noexcept
{
    if (reply.empty()) {
        return Unexpected{Status::malformed};
    }
    const uint32_t len = detail::length_of(reply);
    const quorin_t rc = res_mgr_free_all_resources_parse_reply(reply.data(), len);
    if (rc == RES_MGR_ERR_MALFORMED && len < 4) {  // the reader's only refusal
        return Unexpected{Status::malformed};
    }
    return status_of(rc);
}

// ---- Queries and notifications --------------------------------------------

/**
 * Builds the current-state request (res_mgr_get_current_state_build_qob()).
 * @param res_id the resource asked about.
 * @param query_type which state is asked for: 1 or 2.
 * @return the request; Status::bad_argument when query_type is neither 1
 *         nor 2 (the request the library builds all the same is released),
 *         or Status::no_memory.
 */
inline Result<Message> build_current_state_request(resource_id_t res_id,
                                                   uint32_t query_type) noexcept
{
    return detail::built_by([&](uint8_t **msg, uint32_t *len) {
        return res_mgr_get_current_state_build_qob(res_id, query_type, msg, len);
    });
}

/**
 * Reads a current-state reply into a record (res_mgr_get_current_state_parse_reply()).
 * @param reply the reply, only read; its length is the span's.
 * @param with whether the record carries the numbers the set bits stand for.
 * @return the record; the reply's status when it is not 0; Status::malformed
 *         or Status::no_memory. Nothing is owned on an error. A service
 *         status equal to RES_MGR_ERR_MALFORMED cannot be told apart.
 */
inline Result<CurrentState> parse_current_state(Span<const uint8_t> reply, WithValues with) noexcept
{
    if (reply.empty()) {
        return Unexpected{Status::malformed};
    }
    res_mgr_current_state_t *state = nullptr;
    const quorin_t rc = res_mgr_get_current_state_parse_reply(
        reply.data(), detail::length_of(reply), with == WithValues::yes ? 1u : 0u, &state);
    if (rc != RES_MGR_OK) {
        std::free(state);
        return Unexpected{status_of(rc)};
    }
    return CurrentState(state, with);
}

/**
 * Sends the contention query for `res_id` (res_mgr_get_resource_contention()).
 * @param transport passed to the transport unchanged.
 * @param res_id the resource asked about.
 * @return success when the transport took it, else the transport's status.
 */
inline Result<void> send_contention_query(Transport transport, resource_id_t res_id) noexcept
{
    return detail::void_result(
        res_mgr_get_resource_contention(transport.arg1, transport.arg6, transport.arg7, res_id));
}

/**
 * Reads a node-bitmap reply in place
 * (res_mgr_get_resource_contention_node_bmp_dissect_reply()).
 * @param reply the reply, only read; its length is the span's.
 * @return the view, whose bitmaps live as long as the reply's bytes; or Status::malformed.
 */
inline Result<NodeBitmapReplyView> dissect_node_bitmap_reply(Span<const uint8_t> reply) noexcept
{
    Result<NodeBitmapReplyView> out(std::in_place);
    if (reply.empty()) {
        out = Unexpected{Status::malformed};
        return out;
    }
    detail::NodeBitmapFields &f = detail::ViewAccess::fields(*out);
    const quorin_t rc = res_mgr_get_resource_contention_node_bmp_dissect_reply(
        reply.data(), detail::length_of(reply), &f.res_id, &f.zel_id, &f.num_keys, &f.num_nodes,
        &f.bitmaps);
    if (rc != RES_MGR_OK) {
        out = Unexpected{status_of(rc)};
    }
    return out;
}

/**
 * Sets bit i of each request's bit set for every key i flagged for the
 * request's node, node_base + node_offset (res_mgr_easy_get_resv_key_bmp()).
 * Bits are only ever set; every bit set must hold at least num_keys bits.
 * @param reply a node-bitmap reply, only read; its length is the span's.
 * @param node_base added to the node_offset of every request.
 * @param requests the nodes and the caller's bit sets (which are written).
 * @return success; Status::malformed for a malformed reply or one over more
 *         than 64 nodes (no bit set then); Status::bad_argument for more
 *         than 2^32 - 1 requests.
 */
inline Result<void> fill_reserved_key_bitmaps(Span<const uint8_t> reply, uint32_t node_base,
                                              Span<const KeyBitmapRequest> requests) noexcept
{
    if (reply.empty()) {
        return Unexpected{Status::malformed};
    }
    const std::uint64_t count = requests.size();
    if (count > UINT32_MAX) {
        return Unexpected{Status::bad_argument};
    }
    return detail::void_result(
        res_mgr_easy_get_resv_key_bmp(reply.data(), detail::length_of(reply), node_base,
                                      static_cast<uint32_t>(count), requests.data()));
}

/**
 * Copies a future-reservation change notification
 * (res_mgr_future_rsvd_change_notif_dissect_reply()).
 * @param message the notification, only read; its length is the span's.
 * @return its RES_MGR_NOTIF_SIZE bytes, or Status::malformed for a shorter message.
 */
inline Result<Notification> copy_notification(Span<const uint8_t> message) noexcept
{
    // Copied into the Result returned (one object on every path, the
    // caller's own): no further copy of the RES_MGR_NOTIF_SIZE bytes.
    Result<Notification> out(std::in_place);
    if (message.empty()) {
        out = Unexpected{Status::malformed};
        return out;
    }
    const quorin_t rc = res_mgr_future_rsvd_change_notif_dissect_reply(
        message.data(), detail::length_of(message), out->data());
    if (rc != RES_MGR_OK) {
        out = Unexpected{status_of(rc)};
    }
    return out;
}

// ---- Tracing --------------------------------------------------------------

/**
 * Redirects the library's trace stream for a scope: stores `stream` in
 * libres_mgr_dbg_log_file atomically (an exchange with release order, as
 * the variable's threading contract asks), and stores the stream it found
 * there back, with a release store, when the scope ends. nullptr stops
 * tracing for the scope.
 *
 * Calls running in other threads meanwhile move to the new stream from
 * their next line on. The stream is the caller's and is never closed
 * here: keep it open until no call can still be writing to it, which may
 * be after the scope has ended. Scopes nest; redirections from several
 * threads at once put back what each found, so end them in the reverse
 * order of their start.
 */
class TraceTo {
public:
    /** Traces to `stream` until the scope ends. */
    explicit TraceTo(std::FILE *stream) noexcept
        : previous_(__atomic_exchange_n(&libres_mgr_dbg_log_file, stream, __ATOMIC_ACQ_REL))
    {
    }
    /** Puts back the stream found at construction. */
    ~TraceTo() { __atomic_store_n(&libres_mgr_dbg_log_file, previous_, __ATOMIC_RELEASE); }
    TraceTo(const TraceTo &) = delete;
    TraceTo &operator=(const TraceTo &) = delete;

    /** The stream that the scope's end puts back. */
    std::FILE *previous() const noexcept { return previous_; }

private:
    std::FILE *previous_;
};

}  // namespace res_mgr

/** @cond RES_MGR_INTERNAL */
namespace std {
template <>
struct is_error_code_enum<res_mgr::Status> : true_type {
};
}  // namespace std

#if __cplusplus >= 202002L && __has_include(<ranges>)
// Spans and rows point at bytes they do not own: a std::span or a range
// view made from one outlives it safely.
namespace std::ranges {
template <class T>
inline constexpr bool enable_borrowed_range<res_mgr::Span<T>> = true;
template <>
inline constexpr bool enable_borrowed_range<res_mgr::Rows> = true;
}  // namespace std::ranges
#endif
/** @endcond */

#endif /* RES_MGR_INTF_HPP */
