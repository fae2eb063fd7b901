#pragma once

#include "calls/rtc/WebRtcGuard_p.h"

#include <api/task_queue/task_queue_factory.h>

#include <memory>

// The engine's task queues at ordinary scheduling. The engine asks for real-time (first-in,
// first-out) scheduling for its queue threads, and a process that may have it (run as root, or with
// a real-time allowance) then lets busy video encoders, and the codec threads they start, starve
// every other queue of equal or lower priority: on a machine with few cores, closing a call then
// waited for ever on a queue that never ran again. Each queue's first task puts its thread back to
// ordinary scheduling, before any work of the engine runs there; threads the encoders start later
// inherit it. What a queue's thread freed goes back to the system as the thread ends.
class NormalPriorityTaskQueues final : public webrtc::TaskQueueFactory {
public:
    explicit NormalPriorityTaskQueues(std::unique_ptr<webrtc::TaskQueueFactory> inner)
        : m_inner(std::move(inner)) {}

    std::unique_ptr<webrtc::TaskQueueBase, webrtc::TaskQueueDeleter>
    CreateTaskQueue(absl::string_view name, Priority priority) const override;

private:
    std::unique_ptr<webrtc::TaskQueueFactory> m_inner;
};
