#pragma once

#include "chat/media/export/ChatVideoExporter.h"

#include <QThread>

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

// Stands in for the encoder. Every export first writes a few bytes to the output, so the tests see
// whether a failed export's file is removed.
class FakeChatVideoExporter final : public ChatVideoExporter {
public:
    enum class Behaviour {
        Succeed,
        FailWithoutError,  // throws an exception that carries no text of its own
        FailWithError,     // throws the error given to failWith()
        RunUntilCancelled, // keeps writing until the handle is cancelled, then ends cancelled
    };

    void setAvailable(bool available) { m_available = available; }
    void setBehaviour(Behaviour behaviour) { m_behaviour = behaviour; }
    void failWith(std::exception_ptr error);

    [[nodiscard]] bool isAvailable() const override { return m_available; }
    void exportSquare(const ChatVideoExportRequest& request,
                      const ChatVideoExportHandle& handle) const override;

    [[nodiscard]] int exportCount() const { return m_exports; }
    // Set once an export of the RunUntilCancelled kind is under way.
    [[nodiscard]] bool isRunning() const { return m_running; }
    [[nodiscard]] std::optional<ChatVideoExportRequest> lastRequest() const;
    // The thread the last export ran on.
    [[nodiscard]] QThread* exportThread() const { return m_thread; }

private:
    std::atomic_bool m_available{true};
    std::atomic<Behaviour> m_behaviour{Behaviour::Succeed};
    mutable std::atomic_int m_exports{0};
    mutable std::atomic_bool m_running{false};
    mutable std::atomic<QThread*> m_thread{nullptr};
    mutable std::mutex m_mutex;
    std::exception_ptr m_error;
    mutable std::optional<ChatVideoExportRequest> m_lastRequest;
};
