#pragma once
// Event handlers, timer slots and thread entries run their bodies through RunGuarded: an exception never
// reaches Qt's event loop (which would end the program); its text is shown in the program's message box.
#include <functional>
#include <type_traits>
#include <utility>

// Runs body; an EOSError shows its text, another std::exception its message, anything else text 1125.
// Returns false when the body failed.
bool RunGuarded(const std::function<void()> &body) noexcept;

// Wraps a handler for connect(): Guarded([this] { ... }); the handler takes the signal's arguments or none.
template <class F> auto Guarded(F f)
{
    return [f = std::move(f)](auto &&...args) {
        RunGuarded([&] {
            if constexpr (std::is_invocable_v<const F &, decltype(args)...>)
                f(std::forward<decltype(args)>(args)...);
            else
                f();
        });
    };
}
