#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace orvanta::core {

// An optional value held on the heap, for members that most records lack:
// the record keeps a pointer, not the value's full size. Reads like
// std::optional; copies copy the value, and equality compares values.
template <typename T>
class Boxed {
 private:
  // Neither a box, an optional nor the empty marker.
  template <typename U>
  static constexpr bool kOtherThanBoxes =
      !std::same_as<std::remove_cvref_t<U>, Boxed> &&
      !std::same_as<std::remove_cvref_t<U>, std::optional<T>> &&
      !std::same_as<std::remove_cvref_t<U>, std::nullopt_t>;
  template <typename U>
  static constexpr bool kMakesValue = kOtherThanBoxes<U>&&
      std::constructible_from<T, U>&& std::assignable_from<T&, U>;

 public:
  using value_type = T;

  Boxed() = default;
  Boxed(std::nullopt_t) {}  // NOLINT(google-explicit-constructor)
  Boxed(const T& value)     // NOLINT(google-explicit-constructor)
      : value_(std::make_unique<T>(value)) {}
  Boxed(T&& value)  // NOLINT(google-explicit-constructor)
      : value_(std::make_unique<T>(std::move(value))) {}
  template <typename O>
  requires std::same_as<std::remove_cvref_t<O>, std::optional<T>> Boxed(
      O&& value) {  // NOLINT(google-explicit-constructor)
    if (value.has_value()) emplace(*std::forward<O>(value));
  }
  Boxed(const Boxed& other)
      : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  ~Boxed() = default;

  Boxed& operator=(const Boxed& other) {
    if (this == &other) return *this;
    if (!other.value_) {
      value_.reset();
    } else if (value_) {
      *value_ = *other.value_;
    } else {
      value_ = std::make_unique<T>(*other.value_);
    }
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  Boxed& operator=(std::nullopt_t) {
    value_.reset();
    return *this;
  }
  // Templates, as std::optional's are, so that `= {}` empties the box and
  // anything a value is made from (a literal for a text) fills it.
  template <typename U = T>
  requires kMakesValue<U> Boxed& operator=(U&& value) {
    if (value_) {
      *value_ = std::forward<U>(value);
    } else {
      value_ = std::make_unique<T>(std::forward<U>(value));
    }
    return *this;
  }
  template <typename O>
  requires std::same_as<std::remove_cvref_t<O>, std::optional<T>> Boxed&
  operator=(O&& value) {
    if (value.has_value()) {
      *this = *std::forward<O>(value);
    } else {
      value_.reset();
    }
    return *this;
  }

  [[nodiscard]] bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }

  [[nodiscard]] T& operator*() & { return *value_; }
  [[nodiscard]] const T& operator*() const& { return *value_; }
  [[nodiscard]] T&& operator*() && { return std::move(*value_); }
  [[nodiscard]] T* operator->() { return value_.get(); }
  [[nodiscard]] const T* operator->() const { return value_.get(); }
  // The value, or null when there is none.
  [[nodiscard]] T* get() { return value_.get(); }
  [[nodiscard]] const T* get() const { return value_.get(); }

  [[nodiscard]] T& value() & { return checked(); }
  [[nodiscard]] const T& value() const& { return checked(); }
  [[nodiscard]] T&& value() && { return std::move(checked()); }
  template <typename U>
  [[nodiscard]] T value_or(U&& fallback) const& {
    return value_ ? *value_ : static_cast<T>(std::forward<U>(fallback));
  }

  // A copy as a std::optional, for callers that keep one.
  [[nodiscard]] std::optional<T> toOptional() const {
    return value_ ? std::optional<T>(*value_) : std::nullopt;
  }

  void reset() { value_.reset(); }
  template <typename... Args>
  T& emplace(Args&&... args) {
    value_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *value_;
  }

  friend bool operator==(const Boxed& a, const Boxed& b) {
    if (!a.value_ || !b.value_) return !a.value_ && !b.value_;
    return *a.value_ == *b.value_;
  }
  friend bool operator==(const Boxed& a, std::nullopt_t) { return !a.value_; }
  friend bool operator==(const Boxed& a, const T& b) {
    return a.value_ && *a.value_ == b;
  }
  // A value compared as it would be with T, such as a literal with a text.
  template <typename U>
  requires kOtherThanBoxes<U> &&
      (!std::same_as<U, T>)&&requires(const T& t, const U& u) {
    { t == u } -> std::convertible_to<bool>;
  }
  friend bool operator==(const Boxed& a, const U& b) {
    return a.value_ && *a.value_ == b;
  }
  friend bool operator==(const Boxed& a, const std::optional<T>& b) {
    if (!a.value_ || !b.has_value()) return !a.value_ && !b.has_value();
    return *a.value_ == *b;
  }
  friend bool operator==(const std::optional<T>& a, const Boxed& b) {
    return b == a;
  }

 private:
  T& checked() const {
    if (!value_) throw std::bad_optional_access();
    return *value_;
  }

  std::unique_ptr<T> value_;
};

}  // namespace orvanta::core
