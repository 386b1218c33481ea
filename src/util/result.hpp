#pragma once

#include <concepts>
#include <type_traits>
#include <utility>
#include <variant>

namespace quernix::util {

// Marks a value as a Result's error where the value type could take it as well: a value that
// converts to both sides is the value unless it is marked.
template <typename E>
struct Error {
  E value;
};
template <typename E>
Error(E) -> Error<E>;

namespace result_detail {
// A U converts to the value; one that converts to both sides is the value only where both are
// of one type.
template <typename U, typename T, typename E>
concept value_for = std::is_convertible_v<U&&, T> &&
    (!std::is_convertible_v<U&&, E> || std::is_same_v<T, E>);
// A G converts to the error and not to the value.
template <typename G, typename T, typename E>
concept error_for = std::is_convertible_v<G&&, E> && !std::is_convertible_v<G&&, T>;
}  // namespace result_detail

// What a fallible function gives back: its value, or the error that stopped it. Either side
// converts implicitly when only one of them can take it, so a function returns its value or
// its error as it is, and a caller passes an error on with `if (!r) return
// std::move(r).error();`. The value and error are reached only after checking which one is held;
// reaching the other one throws std::bad_variant_access.
template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  // A value-initialised value, as std::expected has.
  template <std::default_initializable U = T>
  Result() : held_(std::in_place_index<0>) {}
  template <result_detail::value_for<T, E> U>
  Result(U&& value) : held_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <result_detail::error_for<T, E> G>
  Result(G&& error) : held_(std::in_place_index<1>, std::forward<G>(error)) {}
  template <typename G>
  Result(Error<G> error) : held_(std::in_place_index<1>, std::move(error.value)) {}

  bool has_value() const { return held_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& operator*() & { return std::get<0>(held_); }
  const T& operator*() const& { return std::get<0>(held_); }
  T&& operator*() && { return std::get<0>(std::move(held_)); }
  T* operator->() { return &std::get<0>(held_); }
  const T* operator->() const { return &std::get<0>(held_); }

  E& error() & { return std::get<1>(held_); }
  const E& error() const& { return std::get<1>(held_); }
  E&& error() && { return std::get<1>(std::move(held_)); }

 private:
  std::variant<T, E> held_;
};

// A fallible function that has no value to give: success (`return {};`), or the error that
// stopped it.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <std::convertible_to<E> G>
  Result(G&& error) : held_(std::in_place_index<1>, std::forward<G>(error)) {}
  template <typename G>
  Result(Error<G> error) : held_(std::in_place_index<1>, std::move(error.value)) {}

  bool has_value() const { return held_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  E& error() & { return std::get<1>(held_); }
  const E& error() const& { return std::get<1>(held_); }
  E&& error() && { return std::get<1>(std::move(held_)); }

 private:
  std::variant<std::monostate, E> held_;
};

}  // namespace quernix::util
