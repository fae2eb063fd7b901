#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

// Hands the browser's callback URLs, and the user's further starts of the program, to the running
// instance: one process per profile runs, and the channel's name is what it holds.
//
// The instance claims the name for as long as it runs: a lock beside the socket file, which the
// system drops when the process ends however it ends, and the listening socket. A process that
// finds the name claimed sends its message over the socket and exits:
//
//   browser -> `velarin <url>` -- forward() --> socket -- listen() --> callbackReceived(url)
//   user    -> `velarin`       -- present() --> socket -- listen() --> presentRequested(token)
//
// One message per connection, ended by a newline: a URL of the callback scheme, or "present",
// followed by a space and the desktop's activation token when the start came with one. Both ends
// refuse a message longer than kMaxUrlBytes or of another form, so neither side buffers without
// bound.
class CallbackChannel final : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxUrlBytes = 4096;
    static constexpr qsizetype kMaxActivationTokenBytes = 512;
    static constexpr char kCallbackPrefix[] = "velarinwire.ios:";

    enum class ListenResult {
        Listening,
        // Another running instance holds the name; this one stays deaf.
        ServedElsewhere,
        Failed,
    };

    // The product's per-user socket, in the user's runtime folder (private to the user), one per
    // profile (its settings and data folders). Empty when the user has no usable runtime folder.
    [[nodiscard]] static QString defaultServerName();
    // Whether a command-line argument is a callback URL to forward rather than an option.
    [[nodiscard]] static bool isCallbackArgument(const QByteArray& argument);
    // The URL a message carries, when it is one the channel accepts.
    [[nodiscard]] static std::optional<QUrl> acceptedUrl(const QByteArray& message);

    // Sends `url` to the instance listening on `serverName`; blocks briefly, needs no event loop
    // running. False when the URL is refused or no instance took it.
    [[nodiscard]] static bool forward(const QString& serverName, const QByteArray& url);
    // Asks the instance holding `serverName` to bring its window forward, with the desktop's
    // activation token for it when `activationToken` is one. Waits, briefly, for an instance that
    // holds the name but has not opened its socket yet; needs no event loop running. False when no
    // instance holds the name or none took the request.
    [[nodiscard]] static bool present(const QString& serverName, const QByteArray& activationToken = {});

    explicit CallbackChannel(QString serverName = defaultServerName(), QObject* parent = nullptr);
    ~CallbackChannel() override;

    // Takes the name for this process: ServedElsewhere while another instance holds it. A socket file
    // left by an instance that ended is replaced. Needs no application object: connections wait on
    // the socket until listen().
    [[nodiscard]] ListenResult claim();
    // Claims the name unless claimed already, then takes the connections that reach it.
    ListenResult listen();
    [[nodiscard]] bool isListening() const;
    [[nodiscard]] const QString& serverName() const { return m_serverName; }

signals:
    void callbackReceived(const QUrl& url);
    // Empty when the start came without an activation token.
    void presentRequested(const QString& activationToken);

private:
    class Listener;

    void accept();
    void deliver(const QByteArray& message);

    const QString m_serverName;
    // Present while the name is claimed.
    std::unique_ptr<Listener> m_listener;
};
