// Waits for a top-level window of the given title to be mapped and prints the moment it saw the
// map (CLOCK_REALTIME in nanoseconds, the clock of `date +%s%N`), then leaves.
//
//   velarin_bench_startup_watch <title>
//
// It prints "ready" once the display reports its map events to it; the startup benchmark launches
// the measured program only then. One idle client that the display wakes per window event,
// instead of a poll that starts a process and queries the display in a tight loop: such a poll
// competes with the launch it measures (for the display, and in the kernel for the pages the two
// map alike), and the more a program maps, the more it loses to it. Gives up after 30 s.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>

namespace {

constexpr unsigned kGiveUpSeconds = 30;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

long long realtimeNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, type, 0, 1024), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE) {
        return {};
    }
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <window title>\n", argv[0]);
        return 2;
    }
    const std::string title = argv[1];
    alarm(kGiveUpSeconds);

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t netWmName = atom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8String = atom(connection, "UTF8_STRING");
    const auto titled = [&](xcb_window_t window) {
        std::string name = property(connection, window, netWmName, utf8String);
        if (name.empty()) {
            name = property(connection, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
        }
        return name == title;
    };

    const uint32_t rootEvents = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    if (const Reply<xcb_generic_error_t> error(xcb_request_check(
            connection,
            xcb_change_window_attributes_checked(connection, root, XCB_CW_EVENT_MASK, &rootEvents)));
        error) {
        std::fprintf(stderr, "cannot watch the display\n");
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);

    // Windows mapped under another title: one may be given this title while mapped.
    std::set<xcb_window_t> mapped;
    while (const Reply<xcb_generic_event_t> event{xcb_wait_for_event(connection)}) {
        const long long seen = realtimeNanoseconds();
        xcb_window_t candidate = XCB_WINDOW_NONE;
        switch (event->response_type & 0x7f) {
        case XCB_MAP_NOTIFY: {
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
            if (map->event == root) {
                candidate = map->window;
                const uint32_t windowEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(connection, candidate, XCB_CW_EVENT_MASK, &windowEvents);
            }
            break;
        }
        case XCB_UNMAP_NOTIFY:
            mapped.erase(reinterpret_cast<const xcb_unmap_notify_event_t*>(event.get())->window);
            break;
        case XCB_DESTROY_NOTIFY:
            mapped.erase(reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get())->window);
            break;
        case XCB_PROPERTY_NOTIFY: {
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            if ((change->atom == netWmName || change->atom == XCB_ATOM_WM_NAME) &&
                mapped.count(change->window)) {
                candidate = change->window;
            }
            break;
        }
        default:
            break;
        }
        if (candidate == XCB_WINDOW_NONE) {
            continue;
        }
        if (titled(candidate)) {
            std::printf("%lld\n", seen);
            std::fflush(stdout);
            xcb_disconnect(connection);
            return 0;
        }
        mapped.insert(candidate);
    }
    std::fprintf(stderr, "the display closed\n");
    return 1;
}
