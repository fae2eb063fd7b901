#pragma once

#include "core/Async.h"

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <tuple>
#include <type_traits>
#include <utility>

// A Qt signal as one wait: waitForSignal(sender, &Sender::signal, token) ends with the arguments of
// the next emission (nothing for none, the value for one, a std::tuple for several), or with
// CancellationError when the token stops or the sender is destroyed first. Senders live on the main
// thread: the slot runs inside the emission, stores the arguments and only posts the resumption.
//
// `onCancel`, when given, runs as the token stops during the wait, before the wait ends with
// CancellationError: it ends what was awaited (a request aborted, a step given up). It does not run
// when the token had stopped before the wait began, nor when the sender's destruction ended the wait.

namespace async {

namespace detail {

template <class... Ts>
struct TypeList {};

// A Q_OBJECT class's private-signal tag: its injected class name finds itself, while the tag is
// private inside every other class.
template <class T, class = void>
inline constexpr bool isPrivateSignalTag = false;
template <class T>
inline constexpr bool isPrivateSignalTag<T, std::enable_if_t<std::is_class_v<class T::QPrivateSignal>>> =
    true;

template <class Tuple, std::size_t... I>
TypeList<std::tuple_element_t<I, Tuple>...> firstTypes(std::index_sequence<I...>);

// The arguments a receiver sees: decayed, without a trailing private-signal tag.
template <class... Args>
struct SignalArguments {
    using type = TypeList<>;
};
template <class First, class... Rest>
struct SignalArguments<First, Rest...> {
    using All = std::tuple<std::decay_t<First>, std::decay_t<Rest>...>;
    static constexpr std::size_t count = 1 + sizeof...(Rest);
    using type = std::conditional_t<isPrivateSignalTag<std::tuple_element_t<count - 1, All>>,
                                    decltype(firstTypes<All>(std::make_index_sequence<count - 1>())),
                                    TypeList<std::decay_t<First>, std::decay_t<Rest>...>>;
};

template <class List>
struct SignalOutcome;
template <>
struct SignalOutcome<TypeList<>> {
    using Result = void;
    using Stored = std::tuple<>;
};
template <class T>
struct SignalOutcome<TypeList<T>> {
    using Result = T;
    using Stored = std::tuple<T>;
};
template <class First, class Second, class... Rest>
struct SignalOutcome<TypeList<First, Second, Rest...>> {
    using Result = std::tuple<First, Second, Rest...>;
    using Stored = Result;
};

template <class Signal>
struct SignalTraits;
template <class R, class C, class... Args>
struct SignalTraits<R (C::*)(Args...)> {
    using Arguments = typename SignalArguments<Args...>::type;
    using Result = typename SignalOutcome<Arguments>::Result;
    using Stored = typename SignalOutcome<Arguments>::Stored;
};
template <class R, class C, class... Args>
struct SignalTraits<R (C::*)(Args...) const> : SignalTraits<R (C::*)(Args...)> {};

// The first emission's arguments, then the waiter completed; later emissions are ignored.
template <class Sender, class Signal, class Stored, class... Ts>
QMetaObject::Connection connectFirstEmission(Sender* sender, Signal signal, TypeList<Ts...>,
                                             std::shared_ptr<std::optional<Stored>> arguments,
                                             std::weak_ptr<Waiter> weak) {
    return QObject::connect(sender, signal, [arguments, weak](const Ts&... values) {
        const auto waiter = weak.lock();
        if (!waiter || !waiter->isPending()) {
            return;
        }
        arguments->emplace(values...);
        waiter->complete();
    });
}

// Cancels `waiter` when `sender` is destroyed.
[[nodiscard]] QMetaObject::Connection cancelOnDestruction(QObject* sender, std::weak_ptr<Waiter> waiter);

// Disconnects when the wait is over, however it ended.
class ScopedConnections final {
public:
    ScopedConnections() = default;
    ~ScopedConnections();
    ScopedConnections(const ScopedConnections&) = delete;
    ScopedConnections& operator=(const ScopedConnections&) = delete;

    QMetaObject::Connection emitted;
    QMetaObject::Connection destroyed;
};

} // namespace detail

template <class Sender, class Signal>
auto waitForSignal(Sender* sender, Signal signal, std::stop_token token, std::function<void()> onCancel = {})
    -> QCoro::Task<typename detail::SignalTraits<Signal>::Result> {
    using Traits = detail::SignalTraits<Signal>;
    throwIfCancelled(token);
    if (!sender) {
        throw CancellationError();
    }
    auto arguments = std::make_shared<std::optional<typename Traits::Stored>>();
    detail::ScopedConnections connections;
    WaitAwaitable emitted(
        std::move(token),
        [&connections, sender, signal, arguments](const std::shared_ptr<Waiter>& waiter) {
            connections.emitted =
                detail::connectFirstEmission(sender, signal, typename Traits::Arguments{}, arguments, waiter);
            connections.destroyed = detail::cancelOnDestruction(sender, waiter);
        },
        std::move(onCancel));
    co_await std::move(emitted);
    if constexpr (std::tuple_size_v<typename Traits::Stored> == 1) {
        co_return std::get<0>(std::move(**arguments));
    } else if constexpr (!std::is_void_v<typename Traits::Result>) {
        co_return std::move(**arguments);
    }
}

} // namespace async
