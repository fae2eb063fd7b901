#pragma once

#include "calls/CallMediaSession.h"
#include "chat/capture/ChatDraftsFolder.h"
#include "chat/media/ChatPendingAttachment.h"
#include "core/Async.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class CallMediaArbiter;
class CallNotificationBus;
class CallPermissionControlling;
class ChatCameraDevices;
class ChatCameraSession;
class ChatMediaProbing;
class ChatVideoSquaring;
class ChatVoiceRecorder;
class ChatVoiceRecording;
class Clock;
class QMimeData;
struct ChatRecordingEnd;

// The attachments of one tab's next chat message, and the voice messages and video circles recorded
// for it. While a recording runs the capture holds camera and microphone at the process's arbiter,
// so a call and a recording never share them; a call taking them over has the tab discardAll().
//
// A circle: reserve, ask permission, build the camera session, start it, start recording (watchdog
// of 5 s for the output's confirmation), count seconds, stop, tear the session down, then check,
// square and attach the file. Late results are recognised by the identity of the session and the
// output they came from, never by flags alone.
class ChatMediaCapture final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<ChatPendingAttachment> attachments READ attachments NOTIFY attachmentsChanged)
    Q_PROPERTY(bool isRecordingVoice READ isRecordingVoice NOTIFY isRecordingVoiceChanged)
    Q_PROPERTY(bool isRecordingVideo READ isRecordingVideo NOTIFY isRecordingVideoChanged)
    Q_PROPERTY(bool isPreparingVideo READ isPreparingVideo NOTIFY isPreparingVideoChanged)
    Q_PROPERTY(bool isStoppingVideo READ isStoppingVideo NOTIFY isStoppingVideoChanged)
    Q_PROPERTY(bool isProcessingVideo READ isProcessingVideo NOTIFY isProcessingVideoChanged)
    Q_PROPERTY(int recordingSeconds READ recordingSeconds NOTIFY recordingSecondsChanged)
    Q_PROPERTY(CallVideoRenderSource* preview READ preview NOTIFY captureSessionChanged)
    Q_PROPERTY(std::optional<QString> error READ error WRITE setError NOTIFY errorChanged)

public:
    static constexpr qint64 kMaximumVoiceBytes = 26'214'400;
    static constexpr qint64 kMaximumCircleBytes = 52'428'800;
    static constexpr int kMaximumVoiceSeconds = 900;
    static constexpr int kMaximumCircleSeconds = 120;
    static constexpr int kMaximumCircleMilliseconds = 120'000;

    // Everything the capture works through; process-wide parts outlive it. A missing part makes the
    // operations that need it fail with their usual text (no arbiter: the devices count as taken).
    struct Environment {
        Clock* clock = nullptr;
        CallMediaArbiter* arbiter = nullptr;
        // When a call announces that it takes camera and microphone, a recording under way is
        // discarded, so the call's wait for them ends even with the chat section not shown.
        CallNotificationBus* bus = nullptr;
        std::shared_ptr<CallPermissionControlling> permissions;
        std::shared_ptr<ChatVoiceRecording> voice;
        std::shared_ptr<ChatCameraDevices> camera;
        std::shared_ptr<ChatVideoSquaring> squarer;
        std::shared_ptr<ChatMediaProbing> prober;
        // Above the drafts folder; empty for the user's private default.
        QString draftsParent;
    };

    // Idle: no recorder, no camera, no reservation, no attachments; touches no folder or device.
    explicit ChatMediaCapture(Environment environment, QObject* parent = nullptr);
    // With no devices and no arbiter: only pending attachments work.
    explicit ChatMediaCapture(QObject* parent = nullptr);
    // Neither stops a recording nor deletes files: owners call discardAll() first.
    ~ChatMediaCapture() override;

    [[nodiscard]] const QList<ChatPendingAttachment>& attachments() const { return m_attachments; }
    [[nodiscard]] bool isRecordingVoice() const { return m_isRecordingVoice; }
    [[nodiscard]] bool isRecordingVideo() const { return m_isRecordingVideo; }
    [[nodiscard]] bool isPreparingVideo() const { return m_isPreparingVideo; }
    [[nodiscard]] bool isStoppingVideo() const { return m_isStoppingVideo; }
    [[nodiscard]] bool isProcessingVideo() const { return m_isProcessingVideo; }
    [[nodiscard]] int recordingSeconds() const { return m_recordingSeconds; }
    [[nodiscard]] const std::optional<QString>& error() const { return m_error; }
    // The circle's camera session while one exists, and its live picture.
    [[nodiscard]] ChatCameraSession* captureSession() const { return m_captureSession.get(); }
    [[nodiscard]] CallVideoRenderSource* preview() const;
    [[nodiscard]] const ChatDraftsFolder& draftsFolder() const { return m_drafts; }
    // Whether this capture holds camera and microphone now.
    [[nodiscard]] bool holdsMedia() const { return m_mediaOwnerID.has_value(); }

    // The workspace shows its own failures here too.
    void setError(const std::optional<QString>& error);

    // Finishes the voice recording under way, else starts one. Failures go to error().
    QCoro::Task<void> toggleVoice();

    // Reserves the devices, builds and starts the camera and starts recording a circle. Never
    // throws: failures go to error(), cancellations show nothing.
    QCoro::Task<void> startVideoCircle();
    // Asks the output to stop; the finished recording is then checked, squared and attached.
    void stopVideoCircle();
    // Stops and throws the circle away.
    void cancelVideoCircle();

    // Adds a file made elsewhere (an import) to the end of the list; the caller checked the limit.
    void appendAttachment(const ChatPendingAttachment& attachment);
    // A private copy of a picked file as a `file` attachment, under its own name and media type.
    // Never throws: failures go to error(), cancellations (a discard, the capture gone) show nothing.
    // Its slot in the four is held from the start, so imports started together never overfill the list.
    QCoro::Task<void> importFile(QUrl url);
    // Image bytes re-encoded as "image.jpg"; as importFile() otherwise.
    QCoro::Task<void> importImageData(QByteArray bytes);
    // Whether a paste of the clipboard (or of `data`) would import something.
    [[nodiscard]] bool canImportClipboardImage() const;
    [[nodiscard]] static bool canImportClipboardImage(const QMimeData& data);
    // Starts the imports a paste makes: the image files that fit, in clipboard order, else the image data.
    // False, with the text in error(), when there was nothing to import or no room left.
    bool importClipboardImage();
    bool importClipboardImage(const QMimeData& data);
    // As importClipboardImage(data), handing over the imports it started as one task that ends when
    // they all have; none when it started nothing.
    [[nodiscard]] std::optional<QCoro::Task<void>> startClipboardImport(const QMimeData& data);

    // Takes the attachment out of the list (by id) and deletes its file, listed or not.
    void remove(const ChatPendingAttachment& attachment);
    // Empties the list and hands over the list and its files.
    [[nodiscard]] QList<ChatPendingAttachment> takeAttachments();
    // Ends every recording without attaching it, deletes every pending file, gives the devices back.
    // `error` stays. Cannot fail.
    void discardAll();

Q_SIGNALS:
    void attachmentsChanged();
    void isRecordingVoiceChanged();
    void isRecordingVideoChanged();
    void isPreparingVideoChanged();
    void isStoppingVideoChanged();
    void isProcessingVideoChanged();
    void recordingSecondsChanged();
    void captureSessionChanged();
    void errorChanged();
    // After every discardAll(), for whoever must know that nothing recorded is left.
    void discarded();

private:
    // Steps shared by the voice and circle recordings and the imports.
    [[nodiscard]] QUrl draftURL(const QString& extension) const { return m_drafts.draftURL(extension); }
    QUuid reserveMediaForChat();
    // The reservation of a start, or nullopt with the refusal shown. A start refused here holds
    // nothing of its own: whatever reservation exists is the recording's under way, which goes on.
    std::optional<QUuid> reserveForStart();
    void releaseMediaForChat();
    // Whether `forVideo` (camera, else microphone) may be used; asks the user when never asked.
    QCoro::Task<bool> permission(bool forVideo);
    // The devices a recording needs (for a circle the camera, then the microphone), asked for a start
    // that reserved them as `owner`. False when the capture is gone meanwhile; throws the refusal, and
    // a cancel once the reservation was given back meanwhile (a discard ends the start).
    QCoro::Task<bool> grantDevices(QUuid owner, bool forVideo);
    void startTicker();
    void tick();
    // Pending attachments plus the imports under way, each of which holds a slot.
    [[nodiscard]] qsizetype pendingCount() const { return m_attachments.size() + m_importsUnderWay; }

    // Imports.
    using ImportRun = std::function<QCoro::Task<ChatPendingAttachment>(std::stop_token stop)>;
    QCoro::Task<void> runImport(ImportRun run);
    QCoro::Task<void> importFilesInTurn(QList<QUrl> files);
    void cancelImports();

    // Voice.
    QCoro::Task<void> startVoice();
    void finishVoice();

    // Circle.
    void stopVideoCapture();
    QCoro::Task<void> stopSession(std::shared_ptr<ChatCameraSession> session);
    void startWatchdog();
    void recordingDidStart(const ChatCameraSession* output);
    QCoro::Task<void> finishVideo(QString path, ChatRecordingEnd end);

    void setRecordingVoice(bool value);
    void setRecordingVideo(bool value);
    void setPreparingVideo(bool value);
    void setStoppingVideo(bool value);
    void setProcessingVideo(bool value);
    void setRecordingSeconds(int value);

    const Environment m_environment;
    const ChatDraftsFolder m_drafts;

    std::unique_ptr<ChatVoiceRecorder> m_audioRecorder;
    // Identity only: the session's output of the circle under way; cleared by the teardown.
    const ChatCameraSession* m_movieOutput = nullptr;
    QString m_recordingPath;
    async::TaskHandle m_ticker;
    async::TaskHandle m_recordingStartTimeout;
    bool m_discardingCapture = false;
    std::optional<QUuid> m_mediaOwnerID;

    QList<ChatPendingAttachment> m_attachments;
    int m_importsUnderWay = 0;
    // Stopped by a discard and by the capture's end: imports under way then leave nothing behind.
    std::stop_source m_importStop;
    bool m_isRecordingVoice = false;
    bool m_isRecordingVideo = false;
    bool m_isPreparingVideo = false;
    bool m_isStoppingVideo = false;
    bool m_isProcessingVideo = false;
    int m_recordingSeconds = 0;
    // Shared with the teardown that stops it, which may outlast the capture's hold on it.
    std::shared_ptr<ChatCameraSession> m_captureSession;
    std::optional<QString> m_error;
};
