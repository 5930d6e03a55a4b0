#pragma once
// A small result type: a value or an error. Errors cross layers as values, never as exceptions;
// a result that nobody looks at draws a warning (an error in CI; a deliberate discard says so in
// a cast).
#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected<std::decay_t<E>> err(E&& e) {
    return {std::forward<E>(e)};
}
inline Unexpected<std::string> err(const char* e) {
    return {std::string(e)};
}

template <class T, class E = std::string>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class U>
    Result(Unexpected<U> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    const E& error() const {
        assert(!ok());
        return std::get<1>(v_);
    }
    E& error() {
        assert(!ok());
        return std::get<1>(v_);
    }
    T value_or(T fallback) const { return ok() ? value() : std::move(fallback); }

  private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
  public:
    Result() = default;
    template <class U>
    Result(Unexpected<U> e) : error_(E(std::move(e.error))), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const E& error() const {
        assert(!ok_);
        return error_;
    }
    E& error() {
        assert(!ok_);
        return error_;
    }

  private:
    E error_{};
    bool ok_ = true;
};

using Status = Result<void, std::string>;

}  // namespace base
