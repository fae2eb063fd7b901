/*
 * Plays the outcomes of an export without encoding anything: exportSquare() records the request,
 * then returns, throws or waits as the chosen behaviour says. Atomics carry the settings and
 * results between the test's thread and the exporting one; the request and the error go through a
 * mutex instead.
 */
#include "FakeChatVideoExporter.h"

#include "core/Errors.h"

#include <QFile>

#include <stdexcept>
#include <thread>

void FakeChatVideoExporter::failWith(std::exception_ptr error) {
    const std::lock_guard lock(m_mutex);
    m_error = std::move(error);
}

std::optional<ChatVideoExportRequest> FakeChatVideoExporter::lastRequest() const {
    const std::lock_guard lock(m_mutex);
    return m_lastRequest;
}

void FakeChatVideoExporter::exportSquare(const ChatVideoExportRequest& request,
                                         const ChatVideoExportHandle& handle) const {
    std::exception_ptr error;
    {
        const std::lock_guard lock(m_mutex);
        m_lastRequest = request;
        // Copied out so that the mutex is free during the export and lastRequest() can be called
        // while it runs.
        error = m_error;
    }
    ++m_exports;
    m_thread = QThread::currentThread();
    QFile file(request.output);
    if (!file.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("output");
    }
    file.write("partial");
    file.flush();
    switch (m_behaviour.load()) {
    case Behaviour::Succeed:
        return;
    case Behaviour::FailWithoutError:
        throw std::runtime_error("encoder");
    case Behaviour::FailWithError:
        std::rethrow_exception(error);
    case Behaviour::RunUntilCancelled:
        // Raised after the flush, so a test that sees isRunning() finds the partial file already
        // written.
        m_running = true;
        // A worker thread polling its switch, as the real encoder does between frames.
        while (!handle.isCancelled()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        file.write("more");
        throw CancellationError();
    }
}
