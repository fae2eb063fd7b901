#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <stop_token>

// Hands the browser's callback URLs to the running instance of the program.
//
// The browser starts the program again with the callback URL as its only argument. That short-lived
// process forwards the URL over a per-user local socket and exits; the running instance listens on
// the socket and passes each accepted URL on:
//
//   browser -> `velarin <url>` -- forward() --> socket -- listen() --> callbackReceived(url)
//
// One message per connection: the URL's bytes, then a newline. Both ends refuse a URL longer than
// kMaxUrlBytes or one that is not of the callback scheme, so neither side buffers without bound.
class CallbackChannel final : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxUrlBytes = 4096;
    static constexpr char kCallbackPrefix[] = "velarinwire.ios:";

    enum class ListenResult {
        Listening,
        // Another running instance serves the name already; this one stays deaf.
        ServedElsewhere,
        Failed,
    };

    // The product's one per-user socket, in the user's runtime folder (private to the user). Empty
    // when the user has no usable runtime folder.
    [[nodiscard]] static QString defaultServerName();
    // Whether a command-line argument is a callback URL to forward rather than an option.
    [[nodiscard]] static bool isCallbackArgument(const QByteArray& argument);
    // The URL a message carries, when it is one the channel accepts.
    [[nodiscard]] static std::optional<QUrl> acceptedUrl(const QByteArray& message);

    // Sends `url` to the instance listening on `serverName`; blocks briefly, needs no event loop
    // running. False when the URL is refused or no instance took it.
    [[nodiscard]] static bool forward(const QString& serverName, const QByteArray& url);

    explicit CallbackChannel(QString serverName = defaultServerName(), QObject* parent = nullptr);
    ~CallbackChannel() override;

    // Starts serving the name, replacing a socket file that no live instance serves any more. Whether
    // an instance still serves that file is asked over the socket without blocking; a stop during
    // that question ends with CancellationError. Ends Failed when this channel went meanwhile.
    [[nodiscard]] QCoro::Task<ListenResult> listen(std::stop_token stop = {});
    [[nodiscard]] bool isListening() const;
    [[nodiscard]] const QString& serverName() const { return m_serverName; }

signals:
    void callbackReceived(const QUrl& url);

private:
    class Listener;

    [[nodiscard]] ListenResult startListening(const QByteArray& path);
    void accept();

    const QString m_serverName;
    // Present while the socket is open.
    std::unique_ptr<Listener> m_listener;
};
