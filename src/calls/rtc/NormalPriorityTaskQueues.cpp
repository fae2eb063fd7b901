#include "calls/rtc/NormalPriorityTaskQueues_p.h"

#include "calls/rtc/ThreadArenaRelease_p.h"

#include <pthread.h>
#include <sched.h>

std::unique_ptr<webrtc::TaskQueueBase, webrtc::TaskQueueDeleter>
NormalPriorityTaskQueues::CreateTaskQueue(absl::string_view name, Priority priority) const {
    auto queue = m_inner->CreateTaskQueue(name, priority);
    if (queue) {
        queue->PostTask([] {
            sched_param ordinary{};
            pthread_setschedparam(pthread_self(), SCHED_OTHER, &ordinary);
            // A call's codecs live and die on these threads, which end with the call.
            releaseThreadArenaAtExit();
        });
    }
    return queue;
}
