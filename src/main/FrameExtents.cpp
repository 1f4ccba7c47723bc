// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/FrameExtents.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Window managers answer within milliseconds, a loaded or starting one later;
// this bounds the first show when one that offers the request never answers.
constexpr auto kAnswerTimeout = 1000ms;

// Closes the private connection on every return path, including after a failed connect, whose
// error-state connection must still be released.
struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// XCB hands out replies and events allocated with malloc, to be released with free; ReplyOf ties
// that to a unique_ptr.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyOf = std::unique_ptr<Reply, FreeReply>;

xcb_atom_t atomNamed(xcb_connection_t* connection, std::string_view name)
{
    // With only_if_exists at 0, the server creates a missing atom. A failed reply yields
    // XCB_ATOM_NONE.
    const ReplyOf<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// A 32-bit property of the window, or an empty reply.
ReplyOf<xcb_get_property_reply_t> property(
    xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    // The request counts in 32-bit units, so at most 1024 values are read; atoms further down
    // _NET_SUPPORTED are not seen.
    constexpr std::uint32_t kLongestList = 1024;
    ReplyOf<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, type, 0, kLongestList), nullptr));
    // A property that does not exist comes back with format 0 and is dropped like any non-32-bit
    // one, so callers test only for null.
    if (reply && reply->format != 32)
        reply.reset();
    return reply;
}

bool windowManagerSupports(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t feature)
{
    const auto supported = property(connection, root, atomNamed(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
    if (!supported)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(supported.get()));
    // The value length is in bytes, hence the division into atoms.
    const auto count
        = static_cast<std::size_t>(xcb_get_property_value_length(supported.get())) / sizeof(xcb_atom_t);
    return std::find(atoms, atoms + count, feature) != atoms + count;
}

std::optional<QMargins> frameExtents(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t extents)
{
    const auto reply = property(connection, window, extents, XCB_ATOM_CARDINAL);
    if (!reply || xcb_get_property_value_length(reply.get()) != 4 * sizeof(std::uint32_t))
        return std::nullopt;
    // QMargins takes left, top, right, bottom, hence the indices 0, 2, 1, 3.
    const auto* sides = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // Left, right, top, bottom.
    return QMargins(static_cast<int>(sides[0]), static_cast<int>(sides[2]), static_cast<int>(sides[1]),
        static_cast<int>(sides[3]));
}

bool awaitPropertyChange(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name)
{
    const auto deadline = Clock::now() + kAnswerTimeout;
    for (;;) {
        while (const ReplyOf<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
            // The high bit marks events sent by a client, and masking it accepts those too. Any
            // other event is freed and dropped.
            if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
                continue;
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            if (change->window == window && change->atom == name)
                return true;
        }
        // Rounded up so that less than a millisecond left still waits once rather than ending
        // early. Whatever wakes the poll, the loop drains the queue again and recomputes the time
        // left.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms || xcb_connection_has_error(connection))
            return false;
        pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&readable, 1, static_cast<int>(left.count()));
    }
}

xcb_window_t rootOf(xcb_connection_t* connection, int screenNumber)
{
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // A screen number past the list yields no root, and the caller gives up.
    for (int skipped = 0; skipped < screenNumber && screens.rem > 0; ++skipped)
        xcb_screen_next(&screens);
    return screens.rem > 0 ? screens.data->root : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

} // namespace

std::optional<QMargins> requestX11FrameExtents(const QWidget& window)
{
    // Under any other platform, winId is not an X window.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::nullopt;
    // A connection of our own: the answer comes as an event, which Qt's
    // connection would take for itself.
    int screenNumber = 0;
    const Connection connection(xcb_connect(nullptr, &screenNumber));
    if (xcb_connection_has_error(connection.get()))
        return std::nullopt;
    xcb_connection_t* x = connection.get();
    const xcb_window_t root = rootOf(x, screenNumber);
    const xcb_atom_t request = atomNamed(x, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = atomNamed(x, "_NET_FRAME_EXTENTS");
    if (root == XCB_WINDOW_NONE || !windowManagerSupports(x, root, request))
        return std::nullopt;

    const auto id = static_cast<xcb_window_t>(window.winId());
    const std::uint32_t propertyChanges = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Selected before the request goes out, so a change the window manager makes afterwards is
    // queued here even if it happens before the property is read below.
    xcb_change_window_attributes(x, id, XCB_CW_EVENT_MASK, &propertyChanges);
    // The request carries no data. It goes to the root with both substructure masks, where the
    // window manager takes such messages.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    xcb_send_event(x, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
        reinterpret_cast<const char*>(&message));
    xcb_flush(x);
    // The manager may already have set the extents by the time of this read; otherwise wait for
    // the change.
    if (const auto known = frameExtents(x, id, extents))
        return known;
    if (!awaitPropertyChange(x, id, extents))
        return std::nullopt;
    // PropertyNotify carries no value, so the property is read again; a deletion also notifies and
    // gives nothing.
    return frameExtents(x, id, extents);
}
