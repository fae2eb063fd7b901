// The call state reducer over 10^6 events against its floor: copying a state shaped like the
// replayed calls' and visiting the event, which every reduction does at least. The events replay
// whole calls: ringing, connecting, toggles, device changes, a reconnect, events of another call, the
// end and the reset.

#include "calls/core/CallState.h"

#include <benchmark/benchmark.h>

#include <type_traits>
#include <vector>

namespace {

constexpr int kEvents = 1'000'000;

using Event = CallState::Event;

CallDeviceState benchDevices() {
    CallDeviceState devices;
    devices.microphones = {QStringLiteral("mic-1"), QStringLiteral("mic-2")};
    devices.speakers = {QStringLiteral("spk-1"), QStringLiteral("spk-2")};
    devices.cameras = {QStringLiteral("cam-1"), QStringLiteral("cam-2"), QStringLiteral("cam-3")};
    devices.selectedMicrophoneID = QStringLiteral("mic-1");
    devices.selectedCameraID = QStringLiteral("cam-2");
    return devices;
}

std::vector<Event> makeEvents() {
    const QUuid call = QUuid::fromString(QStringLiteral("c0ffee00-1234-4abc-9def-0000000000a1"));
    const QUuid other = QUuid::fromString(QStringLiteral("c0ffee00-1234-4abc-9def-0000000000b2"));
    const QUuid peer = QUuid::fromString(QStringLiteral("5eed0000-1234-4abc-9def-000000000001"));
    const QDateTime startedAt = QDateTime(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC);
    const CallDeviceState devices = benchDevices();

    const std::vector<Event> oneCall{
        Event::Devices{devices},
        Event::Start{call, peer, QStringLiteral("Анна"), CallState::Media::Video},
        Event::Incoming{other, peer, QStringLiteral("Борис"), CallState::Media::Audio},
        Event::ConnectingEvent{call},
        Event::ConnectedEvent{call, startedAt},
        Event::SetMuted{call, true},
        Event::SetCameraEnabled{call, false},
        Event::SelectDevice{call, CallState::DeviceKind::Speaker, QStringLiteral("spk-2")},
        Event::ReconnectingEvent{call},
        Event::ConnectedEvent{other, startedAt},
        Event::Reconnected{call},
        Event::SetMuted{call, false},
        Event::SetCameraEnabled{call, true},
        Event::DeviceRemoved{CallState::DeviceKind::Camera, QStringLiteral("cam-2")},
        Event::Accept{call},
        Event::RemoteEnd{call},
        Event::LocalEnd{call},
        Event::Reset{call},
    };
    std::vector<Event> events;
    events.reserve(kEvents);
    while (events.size() < std::size_t(kEvents)) {
        for (const Event& event : oneCall) {
            if (events.size() == std::size_t(kEvents)) {
                break;
            }
            events.push_back(event);
        }
    }
    return events;
}

const std::vector<Event>& events() {
    static const std::vector<Event> all = makeEvents();
    return all;
}

void reducer(benchmark::State& bench) {
    const std::vector<Event>& all = events();
    for (auto _ : bench) {
        CallState state;
        for (const Event& event : all) {
            state = state.reducing(event);
        }
        benchmark::DoNotOptimize(state);
    }
    bench.SetItemsProcessed(bench.iterations() * kEvents);
}

void copyAndVisit(benchmark::State& bench) {
    const std::vector<Event>& all = events();
    for (auto _ : bench) {
        // Shaped like the replayed calls' state, which holds the device lists and a peer's name:
        // copying an empty state would skip the reference counts that every real copy updates.
        CallState state;
        state.devices = benchDevices();
        state.peerName = QStringLiteral("Анна");
        for (const Event& event : all) {
            CallState next = state;
            std::visit(
                [&next](const auto& e) {
                    using E = std::decay_t<decltype(e)>;
                    // Touch the payload so the visit is not folded away.
                    if constexpr (std::is_same_v<E, Event::Devices> ||
                                  std::is_same_v<E, Event::DeviceRemoved>) {
                        benchmark::DoNotOptimize(&e);
                    } else {
                        next.callID = e.callID;
                    }
                },
                event.value);
            state = std::move(next);
        }
        benchmark::DoNotOptimize(state);
    }
    bench.SetItemsProcessed(bench.iterations() * kEvents);
}

} // namespace

BENCHMARK(reducer)->Unit(benchmark::kMillisecond);
BENCHMARK(copyAndVisit)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
