// How an operation says how it ended, returned rather than filled in: success with what it found
// (nothing, for most), or the failure record of its layer with the step, the code and the text.
#pragma once

#include <utility>
#include <variant>

namespace platform {

// TValue and TFailure must differ, so that a value and a failure convert to a result alone; an
// operation that finds nothing has std::monostate as its value.
template <class TValue, class TFailure> class [[nodiscard]] Result {
public:
    // Success with a default value: `return {};`.
    Result() = default;
    Result(TValue value) : m_state(std::in_place_index<0>, std::move(value)) {} // NOLINT: implicit
    Result(TFailure failure)                                                    // NOLINT: implicit
        : m_state(std::in_place_index<1>, std::move(failure)) {}

    bool IsOk() const { return m_state.index() == 0; }
    explicit operator bool() const { return IsOk(); }
    // Only on a successful result.
    const TValue& Value() const { return std::get<0>(m_state); }
    TValue& Value() { return std::get<0>(m_state); }
    // Only on a failed result.
    const TFailure& Failure() const { return std::get<1>(m_state); }
    TFailure& Failure() { return std::get<1>(m_state); }

private:
    std::variant<TValue, TFailure> m_state;
};

} // namespace platform
