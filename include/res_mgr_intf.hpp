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
#include <cstring>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "res_mgr_intf.h"

// Installed, the platform's declarations lie in a folder of the library's
// own beside this header; in the source tree, on the include path.
#if __has_include("res_mgr_intf/res_mgr_platform.h")
#include "res_mgr_intf/res_mgr_platform.h"
#else
#include "res_mgr_platform.h"
#endif

#if __cplusplus >= 202002L && __has_include(<string_view>)
#include <string_view>  // declares std::ranges::enable_borrowed_range
#endif
#if __cplusplus > 202002L && __has_include(<expected>)
#include <expected>
#endif

/**
 * Marks a parameter (or, after a member function's parameter list, the
 * object) that the result points into, so that clang's -Wdangling sees a
 * view kept beyond what it views. Empty for other compilers.
 */
#if defined(__has_cpp_attribute) && __has_cpp_attribute(clang::lifetimebound)
#define RES_MGR_LIFETIMEBOUND [[clang::lifetimebound]]
#else
#define RES_MGR_LIFETIMEBOUND
#endif

/** @cond RES_MGR_INTERNAL */
// Owners and views as clang's lifetime analysis names them.
#if defined(__has_cpp_attribute) && __has_cpp_attribute(gsl::Owner)
#define RES_MGR_OWNER_(T) [[gsl::Owner(T)]]
#define RES_MGR_POINTER_(T) [[gsl::Pointer(T)]]
#else
#define RES_MGR_OWNER_(T)
#define RES_MGR_POINTER_(T)
#endif

// `*` and `->` of a Result check for a value unless NDEBUG is defined, as
// hardened standard libraries do; RES_MGR_CHECKED_ACCESS=0 or 1 decides.
#if !defined(RES_MGR_CHECKED_ACCESS)
#if defined(NDEBUG)
#define RES_MGR_CHECKED_ACCESS 0
#else
#define RES_MGR_CHECKED_ACCESS 1
#endif
#endif

// One object per process, whichever shared objects include this header.
#if defined(__GNUC__)
#define RES_MGR_CPP_SHARED_ __attribute__((visibility("default")))
#else
#define RES_MGR_CPP_SHARED_
#endif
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

/** Whether both carry the same error. */
constexpr bool operator==(Unexpected a, Unexpected b) noexcept
{
    return a.error == b.error;
}
#if __cplusplus < 202002L
/** Whether they carry different errors. */
constexpr bool operator!=(Unexpected a, Unexpected b) noexcept
{
    return !(a == b);
}
#endif

template <class T>
class Result;

/** @cond RES_MGR_INTERNAL */
namespace detail {

// Ends the program, naming on stderr what was asked of which error:
// "res_mgr: value() of a Result in error: RES_MGR_ERR_MALFORMED".
[[noreturn]] inline void bad_result_access(const char *what, Status status) noexcept
{
    if (const char *name = status_name(status)) {
        static_cast<void>(
            std::fprintf(stderr, "res_mgr: %s of a Result in error: %s\n", what, name));
    } else {
        static_cast<void>(std::fprintf(stderr, "res_mgr: %s of a Result in error: status 0x%08lx\n",
                                       what, static_cast<unsigned long>(code_of(status))));
    }
    std::abort();
}

template <class R>
struct is_result : std::false_type {
};
template <class U>
struct is_result<Result<U>> : std::true_type {
};

template <class R>
using remove_cvref_t = std::remove_cv_t<std::remove_reference_t<R>>;

// What transform() makes of the function's result: a Result of it.
template <class U>
struct transformed {
    template <class F, class V>
    static Result<U> call(F &&f, V &&value)
    {
        return Result<U>(std::forward<F>(f)(std::forward<V>(value)));
    }
};
template <>
struct transformed<void> {
    template <class F, class V>
    static Result<void> call(F &&f, V &&value);
};

// Defined where the standard library has std::expected (C++23): declared
// in every mode, so that Result is the same class in each.
template <class Tag, class R>
auto to_expected(R &&result);

}  // namespace detail
/** @endcond */

/**
 * The value of a call, or the Status that says why there is none: the
 * interface of std::expected<T, Status> (value_or, and_then, transform,
 * or_else, ==), without exceptions.
 *
 * value() on a Result in error ends the program with std::abort(), after
 * naming the status on stderr ("res_mgr: value() of a Result in error:
 * RES_MGR_ERR_MALFORMED"), in every build. `*` and `->` do the same
 * unless NDEBUG is defined (RES_MGR_CHECKED_ACCESS, 0 or 1, overrides);
 * unchecked, they reach an empty T (every type the layer returns has an
 * empty state), never an indeterminate one. A Result in error owns
 * nothing. to_expected() converts to std::expected<T, Status> where the
 * standard library has it (C++23).
 *
 * What `*`, `->` and value() return lives in the Result: a view taken
 * from a temporary Result's value dangles at the end of the statement
 * (clang's -Wdangling says so). A value that owns nothing (trivially
 * copyable: a view, a status) comes out of an rvalue Result as a copy.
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

    /** The value; ends the program, naming the error, when there is none. */
    T &value() & RES_MGR_LIFETIMEBOUND
    {
        check("value()");
        return value_;
    }
    /** The value; ends the program, naming the error, when there is none. */
    const T &value() const &RES_MGR_LIFETIMEBOUND
    {
        check("value()");
        return value_;
    }
    /**
     * The value, moved out; ends the program, naming the error, when there
     * is none. A value that owns nothing (a view, a status) is returned as
     * a copy, free to outlive the Result.
     */
    template <class U = T, std::enable_if_t<!std::is_trivially_copyable<U>::value, int> = 0>
        U &&value() && RES_MGR_LIFETIMEBOUND
    {
        check("value()");
        return std::move(value_);
    }
    /** @cond RES_MGR_INTERNAL */
    template <class U = T, std::enable_if_t<std::is_trivially_copyable<U>::value, int> = 0>
    U value() &&
    {
        check("value()");
        return value_;
    }
    /** @endcond */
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

    /** The value (checked unless NDEBUG; see the class). */
    T &operator*() &noexcept RES_MGR_LIFETIMEBOUND
    {
        check_access("operator*");
        return value_;
    }
    /** The value (checked unless NDEBUG; see the class). */
    const T &operator*() const &noexcept RES_MGR_LIFETIMEBOUND
    {
        check_access("operator*");
        return value_;
    }
    /** The value, moved out, or copied as value() is (checked unless NDEBUG; see the class). */
    template <class U = T, std::enable_if_t<!std::is_trivially_copyable<U>::value, int> = 0>
    U &&operator*() &&noexcept RES_MGR_LIFETIMEBOUND
    {
        check_access("operator*");
        return std::move(value_);
    }
    /** @cond RES_MGR_INTERNAL */
    template <class U = T, std::enable_if_t<std::is_trivially_copyable<U>::value, int> = 0>
    U operator*() &&noexcept
    {
        check_access("operator*");
        return value_;
    }
    /** @endcond */
    /** The value's members (checked unless NDEBUG; see the class). */
    T *operator->() noexcept RES_MGR_LIFETIMEBOUND
    {
        check_access("operator->");
        return &value_;
    }
    /** The value's members (checked unless NDEBUG; see the class). */
    const T *operator->() const noexcept RES_MGR_LIFETIMEBOUND
    {
        check_access("operator->");
        return &value_;
    }

    /**
     * f(value), a Result, when there is a value; else this error as that
     * Result's.
     */
    template <class F>
    auto and_then(F &&f) &
    {
        return and_then_(*this, std::forward<F>(f));
    }
    /** As and_then() above, the value const. */
    template <class F>
    auto and_then(F &&f) const &
    {
        return and_then_(*this, std::forward<F>(f));
    }
    /** As and_then() above, the value moved. */
    template <class F>
    auto and_then(F &&f) &&
    {
        return and_then_(std::move(*this), std::forward<F>(f));
    }
    /** A Result of f(value) when there is a value; else this error. */
    template <class F>
    auto transform(F &&f) &
    {
        return transform_(*this, std::forward<F>(f));
    }
    /** As transform() above, the value const. */
    template <class F>
    auto transform(F &&f) const &
    {
        return transform_(*this, std::forward<F>(f));
    }
    /** As transform() above, the value moved. */
    template <class F>
    auto transform(F &&f) &&
    {
        return transform_(std::move(*this), std::forward<F>(f));
    }
    /** This Result when it has a value; else f(error), a Result<T>. */
    template <class F>
    Result or_else(F &&f) const &
    {
        if (has_value_) {
            return *this;
        }
        return std::forward<F>(f)(error_);
    }
    /** As or_else() above, the value moved. */
    template <class F>
    Result or_else(F &&f) &&
    {
        if (has_value_) {
            return std::move(*this);
        }
        return std::forward<F>(f)(error_);
    }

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

    /** Whether both have equal values, or both the same error. */
    template <class U>
    friend bool operator==(const Result &a, const Result<U> &b)
    {
        if (a.has_value() != b.has_value()) {
            return false;
        }
        return a.has_value() ? a.value_ == *b : a.error() == b.error();
    }
    /** Whether it has a value equal to `v`. */
    template <class U, class = std::enable_if_t<!detail::is_result<U>::value &&
                                                !std::is_same<U, Unexpected>::value>>
    friend bool operator==(const Result &a, const U &v)
    {
        return a.has_value() && a.value_ == v;
    }
    /** Whether it is in error `e`. */
    friend bool operator==(const Result &a, Unexpected e) noexcept
    {
        return !a.has_value() && a.error_ == e.error;
    }
#if __cplusplus < 202002L
    /** @cond RES_MGR_INTERNAL */
    // C++17: the operators C++20 rewrites from those above.
    template <class U>
    friend bool operator!=(const Result &a, const Result<U> &b)
    {
        return !(a == b);
    }
    template <class U, class = std::enable_if_t<!detail::is_result<U>::value &&
                                                !std::is_same<U, Unexpected>::value>>
    friend bool operator==(const U &v, const Result &a)
    {
        return a == v;
    }
    template <class U, class = std::enable_if_t<!detail::is_result<U>::value &&
                                                !std::is_same<U, Unexpected>::value>>
    friend bool operator!=(const Result &a, const U &v)
    {
        return !(a == v);
    }
    template <class U, class = std::enable_if_t<!detail::is_result<U>::value &&
                                                !std::is_same<U, Unexpected>::value>>
    friend bool operator!=(const U &v, const Result &a)
    {
        return !(a == v);
    }
    friend bool operator==(Unexpected e, const Result &a) noexcept
    {
        return a == e;
    }
    friend bool operator!=(const Result &a, Unexpected e) noexcept
    {
        return !(a == e);
    }
    friend bool operator!=(Unexpected e, const Result &a) noexcept
    {
        return !(a == e);
    }
    /** @endcond */
#endif

private:
    template <class Self, class F>
    static auto and_then_(Self &&self, F &&f)
    {
        using R =
            detail::remove_cvref_t<decltype(std::forward<F>(f)(std::forward<Self>(self).value_))>;
        static_assert(detail::is_result<R>::value,
                      "and_then() takes a function returning a Result");
        if (!self.has_value_) {
            return R(Unexpected{self.error_});
        }
        return std::forward<F>(f)(std::forward<Self>(self).value_);
    }
    template <class Self, class F>
    static auto transform_(Self &&self, F &&f)
    {
        using U =
            detail::remove_cvref_t<decltype(std::forward<F>(f)(std::forward<Self>(self).value_))>;
        if (!self.has_value_) {
            return Result<U>(Unexpected{self.error_});
        }
        return detail::transformed<U>::call(std::forward<F>(f), std::forward<Self>(self).value_);
    }

    void check(const char *what) const noexcept
    {
        if (!has_value_) {
            detail::bad_result_access(what, error_);
        }
    }
    void check_access(const char *what) const noexcept
    {
#if RES_MGR_CHECKED_ACCESS
        check(what);
#else
        static_cast<void>(what);
#endif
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
    /** Nothing; ends the program, naming the error, when the call failed. */
    void value() const noexcept
    {
        if (!has_value_) {
            detail::bad_result_access("value()", error_);
        }
    }
    /** Nothing (checked unless NDEBUG). */
    void operator*() const noexcept
    {
#if RES_MGR_CHECKED_ACCESS
        value();
#endif
    }
    /** Why the call failed; Status::ok when it succeeded. */
    Status error() const noexcept
    {
        return has_value_ ? Status::ok : error_;
    }

    /** f(), a Result, when the call succeeded; else this error as that Result's. */
    template <class F>
    auto and_then(F &&f) const
    {
        using R = detail::remove_cvref_t<decltype(std::forward<F>(f)())>;
        static_assert(detail::is_result<R>::value,
                      "and_then() takes a function returning a Result");
        if (!has_value_) {
            return R(Unexpected{error_});
        }
        return std::forward<F>(f)();
    }
    /** A Result of f() when the call succeeded; else this error. */
    template <class F>
    auto transform(F &&f) const
    {
        using U = detail::remove_cvref_t<decltype(std::forward<F>(f)())>;
        if (!has_value_) {
            return Result<U>(Unexpected{error_});
        }
        if constexpr (std::is_void<U>::value) {
            std::forward<F>(f)();
            return Result<void>();
        } else {
            return Result<U>(std::forward<F>(f)());
        }
    }
    /** This success; else f(error), a Result<void>. */
    template <class F>
    Result or_else(F &&f) const
    {
        if (has_value_) {
            return *this;
        }
        return std::forward<F>(f)(error_);
    }

    /** As std::expected<void, Status> (C++23 only). */
    template <class Tag = void>
    auto to_expected() const
    {
        return detail::to_expected<Tag>(*this);
    }

    /** Whether both succeeded, or both failed with the same error. */
    friend bool operator==(const Result &a, const Result &b) noexcept
    {
        return a.has_value_ == b.has_value_ && a.error_ == b.error_;
    }
    /** Whether it failed with `e`. */
    friend bool operator==(const Result &a, Unexpected e) noexcept
    {
        return !a.has_value_ && a.error_ == e.error;
    }
#if __cplusplus < 202002L
    friend bool operator!=(const Result &a, const Result &b) noexcept
    {
        return !(a == b);
    }
    friend bool operator==(Unexpected e, const Result &a) noexcept
    {
        return a == e;
    }
    friend bool operator!=(const Result &a, Unexpected e) noexcept
    {
        return !(a == e);
    }
    friend bool operator!=(Unexpected e, const Result &a) noexcept
    {
        return !(a == e);
    }
#endif

private:
    Status error_ = Status::ok;
    bool has_value_ = true;
};

namespace detail {
template <class F, class V>
Result<void> transformed<void>::call(F &&f, V &&value)
{
    std::forward<F>(f)(std::forward<V>(value));
    return {};
}
}  // namespace detail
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
    template <class M>
    static auto &opcode(M &message) noexcept
    {
        return message.opcode_;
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

// A view of objects it does not hold (std::span, which alone among the
// standard's contiguous ranges has a static extent): safe to take as a
// temporary.
template <class C, class = void>
struct is_borrowed : std::false_type {
};
template <class C>
struct is_borrowed<C, std::void_t<decltype(C::extent)>> : std::true_type {
};

// A random-access iterator over records `stride` bytes apart, each read
// by `Read` (which knows the layout) from its first byte. It steps the
// address and counts the index, so no loop multiplies; iterators of one
// range compare by index.
template <class Read>
class StrideIterator {
public:
    using value_type = typename Read::value_type;
    using reference = value_type;
    using pointer = void;
    using difference_type = std::ptrdiff_t;
    // Elements are made on access: a C++17 input iterator, a C++20
    // random-access one.
    using iterator_category = std::input_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;

    StrideIterator() noexcept = default;
    StrideIterator(const uint8_t *at, uint32_t index, Read read) noexcept
        : at_(at), index_(index), read_(read)
    {
    }

    value_type operator*() const noexcept { return read_(at_); }
    value_type operator[](difference_type n) const noexcept { return *(*this + n); }
    StrideIterator &operator++() noexcept
    {
        at_ += read_.stride;
        ++index_;
        return *this;
    }
    StrideIterator operator++(int) noexcept
    {
        StrideIterator before = *this;
        ++*this;
        return before;
    }
    StrideIterator &operator--() noexcept
    {
        at_ -= read_.stride;
        --index_;
        return *this;
    }
    StrideIterator operator--(int) noexcept
    {
        StrideIterator before = *this;
        --*this;
        return before;
    }
    StrideIterator &operator+=(difference_type n) noexcept
    {
        at_ += n * static_cast<difference_type>(read_.stride);
        index_ = static_cast<uint32_t>(static_cast<difference_type>(index_) + n);
        return *this;
    }
    StrideIterator &operator-=(difference_type n) noexcept { return *this += -n; }
    friend StrideIterator operator+(StrideIterator i, difference_type n) noexcept { return i += n; }
    friend StrideIterator operator+(difference_type n, StrideIterator i) noexcept { return i += n; }
    friend StrideIterator operator-(StrideIterator i, difference_type n) noexcept { return i -= n; }
    friend difference_type operator-(const StrideIterator &a, const StrideIterator &b) noexcept
    {
        return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const StrideIterator &a, const StrideIterator &b) noexcept
    {
        return a.index_ == b.index_;
    }
    friend bool operator!=(const StrideIterator &a, const StrideIterator &b) noexcept
    {
        return a.index_ != b.index_;
    }
    friend bool operator<(const StrideIterator &a, const StrideIterator &b) noexcept
    {
        return a.index_ < b.index_;
    }
    friend bool operator>(const StrideIterator &a, const StrideIterator &b) noexcept
    {
        return b < a;
    }
    friend bool operator<=(const StrideIterator &a, const StrideIterator &b) noexcept
    {
        return !(b < a);
    }
    friend bool operator>=(const StrideIterator &a, const StrideIterator &b) noexcept
    {
        return !(a < b);
    }

private:
    const uint8_t *at_ = nullptr;
    uint32_t index_ = 0;
    Read read_{};
};

}  // namespace detail
/** @endcond */

/**
 * A view of `size()` contiguous objects owned elsewhere: std::span's
 * interface (C++20), available in every mode. From C++20 on, a std::span
 * is constructed from it (it is a borrowed contiguous range), and it is
 * constructed from a std::span, as from any contiguous container.
 *
 * Lifetime: that of the objects it points at. As with std::span, a Span of
 * const objects may be made from a temporary container, for a call that
 * reads it at once (the copying readers); clang's -Wdangling flags a Span
 * kept beyond the statement.
 *
 * @tparam T the element type.
 */
template <class T>
class RES_MGR_POINTER_(T) Span {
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
    constexpr Span(T (&array RES_MGR_LIFETIMEBOUND)[N]) noexcept : data_(array), size_(N)
    {
    }
    /**
     * All of a contiguous container (std::vector, std::array, std::string,
     * ...): an lvalue, or for a Span of const objects a temporary too.
     */
    template <class C, class = std::enable_if_t<
                           detail::is_contiguous_of<std::remove_reference_t<C>, T>::value &&
                           !detail::is_borrowed<detail::remove_cvref_t<C>>::value &&
                           (std::is_lvalue_reference<C>::value || std::is_const<T>::value)>>
    constexpr Span(C &&container RES_MGR_LIFETIMEBOUND) noexcept
        : data_(container.data()), size_(container.size())
    {
    }
    /** All of a std::span, which points elsewhere too: a temporary is taken as well. */
    template <class C,
              class = std::enable_if_t<detail::is_contiguous_of<C, T>::value &&
                                       detail::is_borrowed<C>::value>,
              class = void>
    constexpr Span(const C &view) noexcept : data_(view.data()), size_(view.size())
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
    /** The first `count` objects; `count` at most size(). */
    constexpr Span first(std::size_t count) const noexcept { return {data_, count}; }
    /** The last `count` objects; `count` at most size(). */
    constexpr Span last(std::size_t count) const noexcept
    {
        return {data_ + (size_ - count), count};
    }
    /**
     * `count` objects from `offset` on, or all from `offset` on when `count`
     * is npos; `offset` (and `offset + count`) at most size().
     */
    constexpr Span subspan(std::size_t offset, std::size_t count = npos) const noexcept
    {
        return {data_ + offset, count == npos ? size_ - offset : count};
    }

    /** subspan()'s "to the end". */
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    T *data_ = nullptr;
    std::size_t size_ = 0;
};

/** @cond RES_MGR_INTERNAL */
namespace detail {

// Rows: a span of row_size bytes, rows row_size bytes apart.
struct RowRead {
    using value_type = Span<const uint8_t>;
    uint32_t stride = 0;
    value_type operator()(const uint8_t *at) const noexcept { return {at, stride}; }
};

}  // namespace detail
/** @endcond */

/**
 * Rows of `row_size()` bytes each, back to back: the keys or the values of
 * a list message; a random-access range of Span of const bytes.
 *
 * Lifetime: that of the bytes it points at (for the views of a dissected
 * reply, the reply's).
 */
class RES_MGR_POINTER_(uint8_t) Rows {
public:
    /** Iterates over the rows. */
    using iterator = detail::StrideIterator<detail::RowRead>;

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
    iterator begin() const noexcept { return {data_, 0, {row_size_}}; }
    /** Past the last row. */
    iterator end() const noexcept
    {
        return {data_ + static_cast<std::size_t>(count_) * row_size_, count_, {row_size_}};
    }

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
inline Result<Rows> rows_of(Span<const uint8_t> bytes RES_MGR_LIFETIMEBOUND,
                            uint32_t row_size) noexcept
{
    if (bytes.empty()) {
        return Rows(bytes.data(), 0, row_size);
    }
    if (row_size == 0 || bytes.size() % row_size != 0 || bytes.size() / row_size > UINT32_MAX) {
        return Unexpected{Status::bad_argument};
    }
    return Rows(bytes.data(), static_cast<uint32_t>(bytes.size() / row_size), row_size);
}

/**
 * The big-endian unsigned number in the first sizeof(U) bytes of `bytes`
 * (a key, a value, a field): U is uint8_t, uint16_t, uint32_t or uint64_t.
 * `bytes` holds at least sizeof(U) bytes (checked unless NDEBUG, as `*`
 * of a Result is).
 */
template <class U>
U read_be(Span<const uint8_t> bytes) noexcept
{
    static_assert(std::is_unsigned<U>::value && sizeof(U) <= 8,
                  "an unsigned number of 8 to 64 bits");
#if RES_MGR_CHECKED_ACCESS
    if (bytes.size() < sizeof(U)) {
        static_cast<void>(std::fprintf(stderr, "res_mgr: read_be of %zu bytes from %zu\n",
                                       sizeof(U), bytes.size()));
        std::abort();
    }
#endif
    U out = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) {
        out = static_cast<U>((static_cast<uint64_t>(out) << 8) | bytes[i]);
    }
    return out;
}

// ---- Owning results -------------------------------------------------------

/** Releases a block the library allocated, with free(). */
struct FreeDeleter {
    /** Frees `block` (null included). */
    void operator()(void *block) const noexcept { std::free(block); }
};

/**
 * The opcode a message travels with on the transport: the request's, which
 * its reply carries back, or the service's notification opcode.
 */
enum class Opcode : uint32_t {
    none = 0,                                          ///< No message.
    list = QOB_OPCODE_RES_MGR_LIST,                    ///< Alloc and free lists.
    free_all = QOB_OPCODE_RES_MGR_FREE_ALL,            ///< Free-all.
    current_state = QOB_OPCODE_RES_MGR_CURRENT_STATE,  ///< Current state.
    contention = QOB_OPCODE_RES_MGR_CONTENTION,        ///< Contention query.
    notification = QOB_OPCODE_RES_MGR_NOTIFY,          ///< The service's notification.
};

/** @cond RES_MGR_INTERNAL */
namespace detail {

// A block from malloc, released with free() when it goes; move-only.
template <class T>
class Owned {
public:
    Owned() noexcept = default;
    explicit Owned(T *block) noexcept : block_(block) {}
    Owned(Owned &&other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    Owned &operator=(Owned &&other) noexcept
    {
        if (this != &other) {
            std::free(block_);
            block_ = std::exchange(other.block_, nullptr);
        }
        return *this;
    }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned() { std::free(block_); }

    T *get() const noexcept { return block_; }
    T *operator->() const noexcept { return block_; }
    explicit operator bool() const noexcept { return block_ != nullptr; }
    bool operator==(std::nullptr_t) const noexcept { return block_ == nullptr; }
    T *release() noexcept { return std::exchange(block_, nullptr); }

private:
    T *block_ = nullptr;
};

}  // namespace detail
/** @endcond */

/**
 * A message in bytes from malloc, owned, released with free() when it
 * goes: a request the library built, with the opcode it is sent with, or
 * a message receive() took. Move-only; a moved-from Message is empty.
 */
class RES_MGR_OWNER_(uint8_t) Message {
public:
    /** No message. */
    Message() noexcept = default;
    /** Takes over `size` bytes at `bytes`, a block from malloc, sent or received with `opcode`. */
    Message(uint8_t *bytes, uint32_t size, Opcode opcode) noexcept
        : bytes_(bytes), size_(size), opcode_(opcode)
    {
    }
    /** Takes over other's bytes; other is left empty. */
    Message(Message &&other) noexcept
        : bytes_(std::exchange(other.bytes_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          opcode_(std::exchange(other.opcode_, Opcode::none))
    {
    }
    /** Releases its bytes and takes over other's; other is left empty. */
    Message &operator=(Message &&other) noexcept
    {
        if (this != &other) {
            FreeDeleter()(bytes_);
            bytes_ = std::exchange(other.bytes_, nullptr);
            size_ = std::exchange(other.size_, 0);
            opcode_ = std::exchange(other.opcode_, Opcode::none);
        }
        return *this;
    }
    Message(const Message &) = delete;
    Message &operator=(const Message &) = delete;
    /** Releases its bytes. */
    ~Message() { FreeDeleter()(bytes_); }

    /** The first byte, or nullptr when empty. */
    const uint8_t *data() const noexcept RES_MGR_LIFETIMEBOUND { return bytes_; }
    /** Its length in bytes. */
    uint32_t size() const noexcept { return size_; }
    /** Whether it holds no message. */
    bool empty() const noexcept { return bytes_ == nullptr; }
    /** The opcode it is sent with (or was received with); Opcode::none when empty. */
    Opcode opcode() const noexcept { return opcode_; }
    /** Its bytes. Lifetime: the Message's, until moved from or released. */
    Span<const uint8_t> bytes() const noexcept RES_MGR_LIFETIMEBOUND { return {bytes_, size_}; }
    /** Hands the block over, to be released with free(); the Message is left empty. */
    [[nodiscard]] uint8_t *release() noexcept
    {
        size_ = 0;
        opcode_ = Opcode::none;
        return std::exchange(bytes_, nullptr);
    }

private:
    friend struct detail::ViewAccess;

    // Written by the builders in place; freed unconditionally (free of
    // null does nothing), which spares the destructor a branch.
    uint8_t *bytes_ = nullptr;
    uint32_t size_ = 0;
    Opcode opcode_ = Opcode::none;
};

/**
 * A reply summary the library filled (res_mgr_reply_summary_t), owned and
 * released with free(). Move-only; a moved-from or empty Summary reads 0
 * in every field.
 */
class RES_MGR_OWNER_(res_mgr_reply_summary_t) Summary {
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
    const res_mgr_reply_summary_t *get() const noexcept RES_MGR_LIFETIMEBOUND
    {
        return summary_.get();
    }
    /** Hands the record over, to be released with free(); the Summary is left empty. */
    [[nodiscard]] res_mgr_reply_summary_t *release() noexcept { return summary_.release(); }

private:
    detail::Owned<res_mgr_reply_summary_t> summary_;
};

/**
 * One record of an interleaved reply, `status`, then `key` and `value`
 * viewing the reply's block. Lifetime: that of its InterleavedReply.
 */
struct RES_MGR_POINTER_(uint8_t) Record {
    uint32_t status = 0;        ///< The key's invalid flag: 0 when the value is present.
    Span<const uint8_t> key;    ///< The key, key_siz bytes.
    Span<const uint8_t> value;  ///< The value, val_siz bytes, when status is 0; else empty.
};

/** @cond RES_MGR_INTERNAL */
namespace detail {

// A record of an interleaved reply, read at its status: the accessors of
// the C header, the stride from its layout.
struct RecordRead {
    using value_type = Record;
    uint32_t stride = 0;
    uint32_t key_siz = 0;
    uint32_t val_siz = 0;
    Record operator()(const uint8_t *at) const noexcept
    {
        uint8_t *record = const_cast<uint8_t *>(at);
        Record out;
        out.status = res_mgr_interleaved_status(record);
        out.key = {res_mgr_interleaved_key(record), key_siz};
        if (out.status == 0) {
            out.value = {res_mgr_interleaved_value(record, key_siz), val_siz};
        }
        return out;
    }
};

}  // namespace detail
/** @endcond */

/**
 * The interleaved reply the library made (res_mgr_interleaved_reply_t), owned
 * and released with free(): a random-access range of Record, one per key in
 * reply order. Move-only; a moved-from or empty InterleavedReply has no record.
 */
class RES_MGR_OWNER_(Record) InterleavedReply {
public:
    /** Iterates over the records. */
    using iterator = detail::StrideIterator<detail::RecordRead>;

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
    Record operator[](uint32_t i) const noexcept RES_MGR_LIFETIMEBOUND
    {
        return read()(res_mgr_interleaved_record(block_.get(), &layout_, i));
    }
    /** The first record's iterator. */
    iterator begin() const noexcept RES_MGR_LIFETIMEBOUND { return {first(), 0, read()}; }
    /** Past the last record. */
    iterator end() const noexcept RES_MGR_LIFETIMEBOUND
    {
        const uint32_t n = size();
        return {first() + static_cast<std::size_t>(n) * read().stride, n, read()};
    }
    /** The block, or nullptr when empty. */
    const res_mgr_interleaved_reply_t *get() const noexcept RES_MGR_LIFETIMEBOUND
    {
        return block_.get();
    }
    /** Hands the block over, to be released with free(); no record is left. */
    [[nodiscard]] res_mgr_interleaved_reply_t *release() noexcept { return block_.release(); }

private:
    detail::RecordRead read() const noexcept
    {
        return {res_mgr_interleaved_stride(layout_.key_siz, layout_.val_siz), layout_.key_siz,
                layout_.val_siz};
    }
    const uint8_t *first() const noexcept
    {
        return block_ ? res_mgr_interleaved_record(block_.get(), &layout_, 0) : nullptr;
    }

    detail::Owned<res_mgr_interleaved_reply_t> block_;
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

/** @cond RES_MGR_INTERNAL */
namespace detail {

// Value i of a current-state record, 4 bytes apart from the first.
struct ValueRead {
    using value_type = uint32_t;
    uint32_t stride = 4;
    uint32_t operator()(const uint8_t *at) const noexcept
    {
        uint32_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
};

}  // namespace detail
/** @endcond */

/**
 * A current-state record the library made (res_mgr_current_state_t), owned
 * and released with free(). Move-only; a moved-from or empty CurrentState
 * reads 0 and has no values.
 */
class RES_MGR_OWNER_(uint32_t) CurrentState {
public:
    /** The numbers of a record that carries them, as a random-access range of uint32_t. */
    class RES_MGR_POINTER_(uint32_t) Values {
    public:
        /** Iterates over the numbers. */
        using iterator = detail::StrideIterator<detail::ValueRead>;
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
        iterator begin() const noexcept { return {first(), 0, {}}; }
        /** Past the last number. */
        iterator end() const noexcept
        {
            return {first() + static_cast<std::size_t>(count_) * 4u, count_, {}};
        }

    private:
        // The numbers follow the record (res_mgr_current_state_value()).
        const uint8_t *first() const noexcept
        {
            return state_ != nullptr
                       ? static_cast<const uint8_t *>(static_cast<const void *>(state_ + 1))
                       : nullptr;
        }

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
    /**
     * The numbers, in the bit-set service's order; empty unless has_values().
     * Lifetime: the record's.
     */
    Values values() const noexcept RES_MGR_LIFETIMEBOUND
    {
        return has_values() ? Values(state_.get(), state_->count) : Values();
    }
    /** Whether it holds no record. */
    bool empty() const noexcept { return state_ == nullptr; }
    /** The record, or nullptr when empty. */
    const res_mgr_current_state_t *get() const noexcept RES_MGR_LIFETIMEBOUND
    {
        return state_.get();
    }
    /** Hands the record over, to be released with free(); the CurrentState is left empty. */
    [[nodiscard]] res_mgr_current_state_t *release() noexcept { return state_.release(); }

private:
    detail::Owned<res_mgr_current_state_t> state_;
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
class RES_MGR_POINTER_(uint8_t) AllocReplyView {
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
class RES_MGR_POINTER_(uint8_t) FreeReplyView {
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
class RES_MGR_POINTER_(uint8_t) NodeBitmaps {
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
        // The flag value is 64 bits wide: no node past the 64th has a bit in it.
        return node < num_nodes_ && num_nodes_ <= 64u &&
               ((flags(key) >> (num_nodes_ - 1u - node)) & 1u) != 0;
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
class RES_MGR_POINTER_(uint8_t) NodeBitmapReplyView {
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

/** @cond RES_MGR_INTERNAL */
namespace detail {

// An event of a notification, 8 bytes apart from the next.
struct EventRead;

}  // namespace detail
/** @endcond */

/** What an event of a notification says happened to a key. */
enum class EventKind : uint8_t {
    wanted = 1,     ///< To the holder: `other` now waits for the key.
    withdrawn = 2,  ///< To the holder: `other` no longer waits for it.
    released = 3,   ///< To those waiting: `other` released the key.
    taken = 4,      ///< To those waiting: `other` now holds the key.
};

/** One event of a notification. */
struct Event {
    EventKind kind = EventKind::wanted;  ///< What happened; other values may come from the service.
    uint16_t other = 0;                  ///< The other partition.
    uint32_t key = 0;                    ///< The key's number.
};

/** @cond RES_MGR_INTERNAL */
namespace detail {

struct EventRead {
    using value_type = Event;
    uint32_t stride = 8;
    Event operator()(const uint8_t *at) const noexcept
    {
        Event e;
        e.kind = static_cast<EventKind>(at[0]);
        e.other = read_be<uint16_t>({at + 2, 2});
        e.key = read_be<uint32_t>({at + 4, 4});
        return e;
    }
};

}  // namespace detail
/** @endcond */

/**
 * A future-reservation change notification, copied whole
 * (RES_MGR_NOTIF_SIZE bytes), read through its fields in the service's
 * layout: magic (8 bytes), res_id (32 bits at 8), the partition told (16
 * at 12), the partition whose request caused it (16 at 14), a sequence
 * number (32 at 16), the number of events (32 at 20), flags (32 at 24),
 * then up to 125 events of 8 bytes from byte 32: kind (8 bits), 0, the
 * other partition (16), the key (32). Every number is big-endian.
 */
class Notification {
public:
    /** Iterates over the events. */
    using iterator = detail::StrideIterator<detail::EventRead>;

    /** Byte offsets of the fields. */
    enum Offset : uint32_t {
        res_id_at = 8,       ///< 32 bits.
        zel_id_at = 12,      ///< 16 bits.
        cause_at = 14,       ///< 16 bits.
        sequence_at = 16,    ///< 32 bits.
        num_events_at = 20,  ///< 32 bits.
        flags_at = 24,       ///< 32 bits.
        events_at = 32,      ///< The first event.
    };
    /** Bytes per event. */
    static constexpr uint32_t event_size = 8;
    /** The most events one notification holds. */
    static constexpr uint32_t max_events = (RES_MGR_NOTIF_SIZE - events_at) / event_size;
    /** The flag that says more events happened than it holds. */
    static constexpr uint32_t flag_more = 0x1u;

    /** The resource. */
    resource_id_t res_id() const noexcept { return field<uint32_t>(res_id_at); }
    /** The partition told. */
    zel_id_t zel_id() const noexcept { return field<uint16_t>(zel_id_at); }
    /** The partition whose request caused it. */
    zel_id_t cause() const noexcept { return field<uint16_t>(cause_at); }
    /** The service's count of its notifications, from 1. */
    uint32_t sequence() const noexcept { return field<uint32_t>(sequence_at); }
    /** Its flags (flag_more). */
    uint32_t flags() const noexcept { return field<uint32_t>(flags_at); }
    /** Whether more events happened than it holds. */
    bool more() const noexcept { return (flags() & flag_more) != 0; }
    /** The number of events it holds: its count, at most max_events. */
    uint32_t size() const noexcept
    {
        const uint32_t n = field<uint32_t>(num_events_at);
        return n < max_events ? n : max_events;
    }
    /** Whether it holds no event. */
    bool empty() const noexcept { return size() == 0; }
    /** Event i, below size(). */
    Event operator[](uint32_t i) const noexcept
    {
        return detail::EventRead()(bytes_.data() + events_at + static_cast<std::size_t>(i) * 8u);
    }
    /** The first event's iterator. */
    iterator begin() const noexcept RES_MGR_LIFETIMEBOUND
    {
        return {bytes_.data() + events_at, 0, {}};
    }
    /** Past the last event. */
    iterator end() const noexcept RES_MGR_LIFETIMEBOUND
    {
        const uint32_t n = size();
        return {bytes_.data() + events_at + static_cast<std::size_t>(n) * event_size, n, {}};
    }

    /** Its bytes. */
    const uint8_t *data() const noexcept RES_MGR_LIFETIMEBOUND { return bytes_.data(); }
    /** Its bytes, for the reader to write. */
    uint8_t *data() noexcept RES_MGR_LIFETIMEBOUND { return bytes_.data(); }
    /** RES_MGR_NOTIF_SIZE. */
    static constexpr std::size_t size_bytes() noexcept { return RES_MGR_NOTIF_SIZE; }
    /** Its bytes. */
    Span<const uint8_t> bytes() const noexcept RES_MGR_LIFETIMEBOUND
    {
        return {bytes_.data(), bytes_.size()};
    }
    /** Whether both hold the same bytes. */
    friend bool operator==(const Notification &a, const Notification &b) noexcept
    {
        return a.bytes_ == b.bytes_;
    }
    /** Whether they differ. */
    friend bool operator!=(const Notification &a, const Notification &b) noexcept
    {
        return !(a == b);
    }

private:
    template <class U>
    U field(uint32_t at) const noexcept
    {
        return read_be<U>({bytes_.data() + at, sizeof(U)});
    }

    std::array<uint8_t, RES_MGR_NOTIF_SIZE> bytes_{};
};

/** One request of fill_reserved_key_bitmaps(): a node and the caller's bit set. */
using KeyBitmapRequest = res_mgr_key_bmp_req_t;

/**
 * A bit set of `Capacity` bits in the platform's layout (a big-endian
 * 32-bit capacity, then the bits, bit i under mask 0x80 >> (i % 8) of byte
 * 4 + i / 8), all clear: what fill_reserved_key_bitmaps() writes through
 * a KeyBitmapRequest. Its set bits are read through the platform's
 * bit-set service (libflag_table).
 *
 * @tparam Capacity the number of bits: at least the number of keys.
 */
template <uint32_t Capacity>
class BitSet {
public:
    /** All bits clear. */
    constexpr BitSet() noexcept
    {
        for (uint32_t i = 0; i < 4; ++i) {
            storage_[i] = static_cast<uint8_t>(Capacity >> (24 - 8 * i));
        }
    }

    /** The number of bits. */
    static constexpr uint32_t capacity() noexcept { return Capacity; }
    /** The set, for the platform's functions and a KeyBitmapRequest. */
    bits_t *get() noexcept RES_MGR_LIFETIMEBOUND
    {
        return static_cast<bits_t *>(static_cast<void *>(storage_.data()));
    }
    /** The set, for the platform's functions. */
    const bits_t *get() const noexcept RES_MGR_LIFETIMEBOUND
    {
        return static_cast<const bits_t *>(static_cast<const void *>(storage_.data()));
    }
    /** A request of fill_reserved_key_bitmaps() for node `node_offset`, into this set. */
    KeyBitmapRequest request(uint32_t node_offset) noexcept RES_MGR_LIFETIMEBOUND
    {
        return {node_offset, get()};
    }
    /** Whether bit `i` is set; false at or past the capacity. */
    bool test(uint32_t i) const noexcept
    {
        return i < Capacity && (storage_[4 + i / 8] & (0x80u >> (i % 8))) != 0;
    }
    /** The number of set bits (bits_count). */
    uint32_t count() const noexcept { return bits_count(get()); }
    /** The lowest set bit, or BITS_NONE (bits_first). */
    uint32_t first() const noexcept { return bits_first(get()); }
    /** The lowest set bit above `prev`, or BITS_NONE (bits_next). */
    uint32_t next(uint32_t prev) const noexcept { return bits_next(get(), prev); }

private:
    std::array<uint8_t, BITS_STORAGE_SIZE(Capacity)> storage_{};
};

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

// A temporary container that a view of it would outlive: not a view
// itself (Span, std::span), which points elsewhere.
template <class C>
using if_owning_rvalue =
    std::enable_if_t<!std::is_lvalue_reference<C>::value && !is_span<remove_cvref_t<C>>::value &&
                     !is_borrowed<remove_cvref_t<C>>::value &&
                     is_contiguous_of<std::remove_reference_t<C>, const uint8_t>::value>;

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
Result<Message> built_by(Opcode opcode, Build build) noexcept
{
    Result<Message> out(std::in_place);
    ViewAccess::opcode(*out) = opcode;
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
    return detail::built_by(Opcode::list, [&](uint8_t **msg, uint32_t *len) {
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
inline Result<AllocReplyView> dissect_alloc_reply(
    Span<const uint8_t> reply RES_MGR_LIFETIMEBOUND) noexcept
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

/** Refused: the view would point into a temporary that is gone when it is read. */
template <class C, class = detail::if_owning_rvalue<C>>
Result<AllocReplyView> dissect_alloc_reply(C &&reply) = delete;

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
    return detail::built_by(Opcode::list, [&](uint8_t **msg, uint32_t *len) {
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
inline Result<FreeReplyView> dissect_free_reply(
    Span<const uint8_t> reply RES_MGR_LIFETIMEBOUND) noexcept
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

/** Refused: the view would point into a temporary that is gone when it is read. */
template <class C, class = detail::if_owning_rvalue<C>>
Result<FreeReplyView> dissect_free_reply(C &&reply) = delete;

/**
 * Builds the free-all request for `res_id` (res_mgr_free_all_resources_build_qob()).
 * @param res_id the resource whose keys are all to be freed.
 * @return the request, or Status::no_memory.
 */
inline Result<Message> build_free_all_request(resource_id_t res_id) noexcept
{
    return detail::built_by(Opcode::free_all, [&](uint8_t **msg, uint32_t *len) {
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
    return detail::built_by(Opcode::current_state, [&](uint8_t **msg, uint32_t *len) {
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
inline Result<NodeBitmapReplyView> dissect_node_bitmap_reply(
    Span<const uint8_t> reply RES_MGR_LIFETIMEBOUND) noexcept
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

/** Refused: the view would point into a temporary that is gone when it is read. */
template <class C, class = detail::if_owning_rvalue<C>>
Result<NodeBitmapReplyView> dissect_node_bitmap_reply(C &&reply) = delete;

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

// ---- Transport ------------------------------------------------------------

/**
 * Sends a request the library built to the resource manager, with the
 * opcode it was built for, over the platform transport (qob_send() of
 * libsystem_zel): the service's transport address and a descriptor of
 * kind QOB_MSG_KIND_REQUEST with no gather list, both in this call's own
 * storage, as the library's senders do.
 * @param request the request, only read; the transport has done with it on return.
 * @param transport its arg1, arg6 and arg7 are passed to the transport unchanged.
 * @return success when the transport took it, else the transport's status;
 *         Status::bad_argument for an empty Message (nothing sent).
 */
inline Result<void> send(const Message &request, Transport transport = {}) noexcept
{
    if (request.empty()) {
        return Unexpected{Status::bad_argument};
    }
    const uint8_t address[8] = QOB_ADDRESS_RES_MGR_INIT;
    qob_msg_desc_t desc{};
    desc.kind = QOB_MSG_KIND_REQUEST;
    return detail::void_result(qob_send(transport.arg1, address,
                                        static_cast<uint32_t>(request.opcode()), request.data(),
                                        request.size(), transport.arg6, transport.arg7, &desc));
}

/**
 * The next message for this process from the platform transport
 * (qob_receive() of libsystem_zel), waiting up to `timeout_ms`: a reply,
 * with the opcode of its request, or a notification of the service
 * (Opcode::notification). Its bytes are in a block of its own, however
 * long the message.
 * @return the message; the transport's status (QOB_ERR_TIMEOUT when
 *         nothing came in time); Status::no_memory.
 */
inline Result<Message> receive(uint32_t timeout_ms) noexcept
{
    uint32_t size = 4096;
    for (;;) {
        auto *block = static_cast<uint8_t *>(std::malloc(size));
        if (block == nullptr) {
            return Unexpected{Status::no_memory};
        }
        uint32_t len = 0;
        uint32_t opcode = 0;
        const quorin_t rc = qob_receive(block, size, &len, &opcode, timeout_ms);
        if (rc == QOB_ERR_TOO_SMALL && len > size) {  // it waits, first in line, for room
            std::free(block);
            size = len;
            continue;
        }
        if (rc != RES_MGR_OK) {
            std::free(block);
            return Unexpected{status_of(rc)};
        }
        return Message(block, len, static_cast<Opcode>(opcode));
    }
}

/**
 * The reply to the request this process sent last: receive()s until a
 * message that is not a notification comes, handing every notification
 * that comes first to `on_notification` (a callable taking a
 * Result<Notification>, as copy_notification() makes it).
 * @return the reply, with the opcode of its request; the transport's status
 *         or Status::no_memory from receive().
 */
template <class OnNotification>
Result<Message> receive_reply(uint32_t timeout_ms, OnNotification &&on_notification) noexcept
{
    for (;;) {
        Result<Message> message = receive(timeout_ms);
        if (!message || message->opcode() != Opcode::notification) {
            return message;
        }
        on_notification(copy_notification(message->bytes()));
    }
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
