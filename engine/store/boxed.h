// An optional value held on the heap, for members most items lack.
#ifndef ZORVIL_STORE_BOXED_H_
#define ZORVIL_STORE_BOXED_H_

#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace zorvil::store {

// Reads like std::optional, but an item without the value keeps one
// pointer instead of the value's full size: a library's items are held
// all at once, and most tasks set few of these fields. Copies copy the
// value; equality compares values.
template <typename T>
class Boxed;

// A concept, not a constant: its parts are checked in turn, so a box or an
// optional never reaches the value's own traits, which would ask for the
// box's constructors again (Clang refuses that recursion).
template <typename U, typename T>
concept BoxedValueLike =
    !std::same_as<std::remove_cvref_t<U>, Boxed<T>> &&
    !std::same_as<std::remove_cvref_t<U>, std::optional<T>> &&
    !std::same_as<std::remove_cvref_t<U>, std::nullopt_t> &&
    std::constructible_from<T, U> && std::assignable_from<T&, U>;

template <typename T>
class Boxed {
 public:
  using value_type = T;

  Boxed() = default;
  Boxed(std::nullopt_t) {}  // NOLINT(google-explicit-constructor)
  template <typename U = T>
  requires BoxedValueLike<U, T> Boxed(
      U&& value)  // NOLINT(google-explicit-constructor)
      : value_(std::make_unique<T>(std::forward<U>(value))) {}
  Boxed(const std::optional<T>& value) {  // NOLINT(google-explicit-constructor)
    if (value) value_ = std::make_unique<T>(*value);
  }
  Boxed(std::optional<T>&& value) {  // NOLINT(google-explicit-constructor)
    if (value) value_ = std::make_unique<T>(*std::move(value));
  }
  Boxed(const Boxed& other)
      : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  ~Boxed() = default;

  Boxed& operator=(const Boxed& other) {
    if (this != &other) assignFrom(other.get());
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  Boxed& operator=(std::nullopt_t) {
    value_.reset();
    return *this;
  }
  template <typename U = T>
  requires BoxedValueLike<U, T> Boxed& operator=(U&& value) {
    if (value_) {
      *value_ = std::forward<U>(value);
    } else {
      value_ = std::make_unique<T>(std::forward<U>(value));
    }
    return *this;
  }
  Boxed& operator=(const std::optional<T>& value) {
    return assignFrom(value ? &*value : nullptr);
  }
  Boxed& operator=(std::optional<T>&& value) {
    if (!value) {
      value_.reset();
    } else {
      *this = *std::move(value);
    }
    return *this;
  }

  [[nodiscard]] bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }

  [[nodiscard]] T& operator*() { return *value_; }
  [[nodiscard]] const T& operator*() const { return *value_; }
  [[nodiscard]] T* operator->() { return value_.get(); }
  [[nodiscard]] const T* operator->() const { return value_.get(); }
  // The value, or null when there is none.
  [[nodiscard]] T* get() { return value_.get(); }
  [[nodiscard]] const T* get() const { return value_.get(); }
  template <typename U>
  [[nodiscard]] T value_or(U&& fallback) const {
    return value_ ? *value_ : static_cast<T>(std::forward<U>(fallback));
  }
  // A copy as a std::optional, for callers that take one.
  [[nodiscard]] std::optional<T> toOptional() const {
    return value_ ? std::optional<T>(*value_) : std::nullopt;
  }

  void reset() { value_.reset(); }
  template <typename... Args>
  T& emplace(Args&&... args) {
    value_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *value_;
  }

  // A template, so that a value given as anything a T is made from (a
  // literal for a text) compares as a T, not as a box.
  template <typename B>
  requires std::same_as<B, Boxed>
  friend bool operator==(const Boxed& a, const B& b) {
    if (!a.value_ || !b.value_) return !a.value_ && !b.value_;
    return *a.value_ == *b.value_;
  }
  friend bool operator==(const Boxed& a, std::nullopt_t) { return !a.value_; }
  friend bool operator==(const Boxed& a, const T& b) {
    return a.value_ && *a.value_ == b;
  }

 private:
  Boxed& assignFrom(const T* value) {
    if (value == nullptr) {
      value_.reset();
    } else if (value_) {
      *value_ = *value;
    } else {
      value_ = std::make_unique<T>(*value);
    }
    return *this;
  }

  std::unique_ptr<T> value_;
};

}  // namespace zorvil::store

#endif  // ZORVIL_STORE_BOXED_H_
