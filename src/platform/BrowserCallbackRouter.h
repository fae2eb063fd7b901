#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

// Routes the browser's callbacks, which reach the program as a whole, to the browser step waiting
// for them. Several tabs may wait at once; each registers the PKCE state its callback will carry.
// One object per process, passed to whoever needs it.
class BrowserCallbackRouter final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasPendingBrowserStep READ hasPendingBrowserStep NOTIFY pendingBrowserStepChanged)
public:
    using Receiver = std::function<void(const QUrl& callback)>;

    // A waiting browser step; unregisters when destroyed. Safe to outlive the router.
    class Registration final {
    public:
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();

    private:
        friend class BrowserCallbackRouter;
        Registration(BrowserCallbackRouter* router, quint64 id)
            : m_router(router)
            , m_id(id) {}

        QPointer<BrowserCallbackRouter> m_router;
        const quint64 m_id;
    };

    explicit BrowserCallbackRouter(QObject* parent = nullptr);
    ~BrowserCallbackRouter() override;

    // Waits for one callback carrying `state`. Null when the state is empty or already awaited: a
    // state must name exactly one waiting step.
    [[nodiscard]] std::unique_ptr<Registration> expect(const QString& state, Receiver receiver);

    // Hands `callback` to the step whose state it carries, once; that step's registration ends. A
    // callback without exactly one "state" item, or with a state nobody waits for, is dropped. True
    // when it was delivered.
    bool route(const QUrl& callback);

    // While a browser step waits, the program counts as in use even with no window active.
    [[nodiscard]] bool hasPendingBrowserStep() const { return !m_waiting.isEmpty(); }

signals:
    void pendingBrowserStepChanged();

private:
    struct Waiting {
        QString state;
        Receiver receiver;
    };

    void remove(quint64 id);

    QHash<quint64, Waiting> m_waiting;
    quint64 m_nextId = 1;
    bool m_delivering = false;
};
