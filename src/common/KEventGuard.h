#pragma once
// The program runs one thread driven by the event loop: an exception that
// left a slot or an event handler would unwind through Qt and end the
// program. Commands run inside KEventGuard::Run, and every event passes
// through KGuardedApplication::notify; whatever escapes is written to the
// activity log and shown in a box, and the program goes on.

#include <QApplication>
#include <QObject>
#include <QString>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace KEventGuard {

// The message of the exception being handled; call it inside a catch block.
QString CurrentErrorText();
// Writes "<where> failed: <text>" to the activity log and shows the text in
// a box. A failure while that box is up (an event that keeps failing) is only
// logged, so that boxes cannot pile up.
void Report(const QString &where, const QString &text);
// Runs one entry of the event loop; false when an exception escaped it and
// was reported.
bool Run(const QString &where, const std::function<void()> &work);
// As Run, but the failure is only logged: for the way out, when no box can be read.
bool RunLogged(const QString &where, const std::function<void()> &work);

namespace detail {
template <class Slot, class Tuple, std::size_t... I> constexpr bool PrefixInvocable(std::index_sequence<I...>)
{
    return std::is_invocable_v<Slot &, std::tuple_element_t<I, Tuple>...>;
}
// Calls `slot` with as many of the signal's first arguments as it takes.
template <std::size_t N, class Slot, class Tuple> void InvokeLongest(Slot &slot, Tuple &args)
{
    if constexpr (PrefixInvocable<Slot, Tuple>(std::make_index_sequence<N>{}))
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            std::invoke(slot, std::get<I>(args)...);
        }(std::make_index_sequence<N>{});
    else if constexpr (N > 0)
        InvokeLongest<N - 1>(slot, args);
    else
        static_assert(N > 0, "the slot takes none of the signal's arguments");
}
} // namespace detail

// Connects a signal to one of the program's own slots that can reach a file,
// a database or a link: the slot runs inside Run(where), so that a failure is
// reported where it happened instead of unwinding through Qt. The slot takes
// the signal's arguments or none.
template <class Sender, class Signal, class Slot>
QMetaObject::Connection Connect(const Sender *sender, Signal signal, const QObject *context, const QString &where,
                                Slot slot, Qt::ConnectionType type = Qt::AutoConnection)
{
    return QObject::connect(
        sender, signal, context,
        [where, slot = std::move(slot)](auto &&...args) mutable -> void {
            Run(where, [&] {
                auto all = std::forward_as_tuple(args...);
                detail::InvokeLongest<sizeof...(args)>(slot, all);
            });
        },
        type);
}

// The same for a member function of `receiver`.
template <class Sender, class Signal, class Receiver, class R, class... Args>
QMetaObject::Connection Connect(const Sender *sender, Signal signal, Receiver *receiver, R (Receiver::*slot)(Args...),
                                const QString &where, Qt::ConnectionType type = Qt::AutoConnection)
{
    return Connect(
        sender, signal, receiver, where, [receiver, slot](Args... args) { (receiver->*slot)(args...); }, type);
}

} // namespace KEventGuard

// The program's QApplication: the last guard of every event, timer, socket
// notification and queued call.
class KGuardedApplication : public QApplication {
public:
    KGuardedApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};
