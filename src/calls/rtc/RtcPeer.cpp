#include "calls/rtc/RtcPeerPrivate_p.h"

#include "core/Async.h"

#include <api/jsep.h>
#include <api/set_local_description_observer_interface.h>
#include <api/set_remote_description_observer_interface.h>

#include <functional>
#include <string>

namespace {

using async::Waiter;

// What an engine step hands back to the main thread; written on the signalling thread before the
// completion is posted, read on the main thread after it.
struct StepOutcome {
    bool ok = false;
    std::string sdp;
};

// What an engine callback holds of its step: the outcome to fill and the wait to complete.
struct StepCompletion {
    std::shared_ptr<StepOutcome> outcome;
    std::shared_ptr<Waiter> waiter;

    void finish(bool ok) const {
        outcome->ok = ok;
        async::post([waiter = waiter] { waiter->complete(); });
    }
};

class CreateDescriptionObserver : public webrtc::CreateSessionDescriptionObserver {
public:
    explicit CreateDescriptionObserver(StepCompletion completion)
        : m_completion(std::move(completion)) {}

    void OnSuccess(webrtc::SessionDescriptionInterface* description) override {
        const std::unique_ptr<webrtc::SessionDescriptionInterface> owned(description);
        m_completion.finish(owned->ToString(&m_completion.outcome->sdp));
    }
    void OnFailure(webrtc::RTCError) override { m_completion.finish(false); }

private:
    StepCompletion m_completion;
};

// Completes a set-description step; Interface is the local or the remote observer interface, whose
// one callback the subclasses below forward here.
template <class Interface>
class SetDescriptionObserver : public Interface {
public:
    explicit SetDescriptionObserver(StepCompletion completion)
        : m_completion(std::move(completion)) {}

protected:
    void finish(const webrtc::RTCError& error) { m_completion.finish(error.ok()); }

private:
    StepCompletion m_completion;
};

class SetLocalObserver : public SetDescriptionObserver<webrtc::SetLocalDescriptionObserverInterface> {
public:
    using SetDescriptionObserver::SetDescriptionObserver;
    void OnSetLocalDescriptionComplete(webrtc::RTCError error) override { finish(error); }
    static void apply(webrtc::PeerConnectionInterface& connection,
                      std::unique_ptr<webrtc::SessionDescriptionInterface> description,
                      const StepCompletion& completion) {
        connection.SetLocalDescription(std::move(description),
                                       rtc::make_ref_counted<SetLocalObserver>(completion));
    }
};

class SetRemoteObserver : public SetDescriptionObserver<webrtc::SetRemoteDescriptionObserverInterface> {
public:
    using SetDescriptionObserver::SetDescriptionObserver;
    void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override { finish(error); }
    static void apply(webrtc::PeerConnectionInterface& connection,
                      std::unique_ptr<webrtc::SessionDescriptionInterface> description,
                      const StepCompletion& completion) {
        connection.SetRemoteDescription(std::move(description),
                                        rtc::make_ref_counted<SetRemoteObserver>(completion));
    }
};

std::unique_ptr<webrtc::SessionDescriptionInterface>
parsedDescription(const RtcSessionDescription& description) {
    const webrtc::SdpType type =
        description.type == RtcSdpType::Offer ? webrtc::SdpType::kOffer : webrtc::SdpType::kAnswer;
    return webrtc::CreateSessionDescription(type, description.sdp.toStdString());
}

std::vector<webrtc::PeerConnectionInterface::IceServer> engineServers(const QList<RtcIceServer>& servers) {
    std::vector<webrtc::PeerConnectionInterface::IceServer> out;
    for (const RtcIceServer& server : servers) {
        webrtc::PeerConnectionInterface::IceServer ice;
        for (const QString& url : server.urls) {
            ice.urls.push_back(url.toStdString());
        }
        ice.username = server.username.toStdString();
        ice.password = server.credential.toStdString();
        out.push_back(std::move(ice));
    }
    return out;
}

void checkStartable(const RtcPeer::Private& d, const std::stop_token& stop) {
    async::throwIfCancelled(stop);
    if (d.state == RtcConnectionState::Closed) {
        throw RtcError(RtcError::Case::Closed);
    }
}

// One engine step: `start(connection, completion)` hands the engine a callback that finishes the
// completion. It is started on the signalling thread, queued there: called from the main thread, the
// engine would hold it until the step's work on its threads was done (tens of milliseconds while
// another step or the network keeps them busy). Steps start in the order asked, and before any call
// made after them. The frame keeps no reference to the connection; the queued start does until it
// has run, which is before the peer's close returns (that call queues behind it). Closing the peer
// ends the wait, so the engine may go as soon as its peers are closed. Ends with the description the
// step made, if any; throws RtcError(DescriptionRefused) for a step the engine failed.
using StepStart = std::function<void(webrtc::PeerConnectionInterface&, const StepCompletion&)>;
QCoro::Task<std::string> runStep(RtcPeer* peer, RtcPeer::Private* d, std::stop_token stop, StepStart start) {
    checkStartable(*d, stop);
    const async::Staleness open = openPeer(peer, d);
    auto outcome = std::make_shared<StepOutcome>();
    async::WaitAwaitable wait(stop, [outcome, d, start](const std::shared_ptr<Waiter>& waiter) {
        d->steps.add(waiter);
        d->signalingThread->PostTask(
            [connection = d->connection, start, completion = StepCompletion{outcome, waiter}]() mutable {
                start(*connection, completion);
            });
    });
    co_await std::move(wait);
    open.check();
    if (!outcome->ok) {
        throw RtcError(RtcError::Case::DescriptionRefused);
    }
    co_return std::move(outcome->sdp);
}

// Sets the local or the remote description, as `apply` hands it to the engine.
using ApplyDescription = void (*)(webrtc::PeerConnectionInterface&,
                                  std::unique_ptr<webrtc::SessionDescriptionInterface>,
                                  const StepCompletion&);
QCoro::Task<void> applyDescription(RtcPeer* peer, RtcPeer::Private* d, RtcSessionDescription description,
                                   std::stop_token stop, ApplyDescription apply) {
    checkStartable(*d, stop);
    std::unique_ptr<webrtc::SessionDescriptionInterface> parsed = parsedDescription(description);
    if (!parsed) {
        throw RtcError(RtcError::Case::DescriptionRefused);
    }
    auto shared = std::make_shared<std::unique_ptr<webrtc::SessionDescriptionInterface>>(std::move(parsed));
    auto step = runStep(
        peer, d, stop,
        [shared, apply](webrtc::PeerConnectionInterface& connection, const StepCompletion& completion) {
            apply(connection, std::move(*shared), completion);
        });
    co_await std::move(step);
}

} // namespace

namespace {

webrtc::PeerConnectionInterface::RTCConfiguration engineConfiguration(const RtcPeerConfig& config) {
    webrtc::PeerConnectionInterface::RTCConfiguration rtcConfig;
    rtcConfig.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
    rtcConfig.continual_gathering_policy = webrtc::PeerConnectionInterface::GATHER_CONTINUALLY;
    rtcConfig.servers = engineServers(config.iceServers);
    return rtcConfig;
}

// A peer with everything but its connection.
std::pair<std::unique_ptr<RtcPeer>, RtcPeer::Private*>
preparedPeer(RtcEngine::Private& engine, const RtcPeerConfig& config, QObject* parent) {
    auto d = std::make_unique<RtcPeer::Private>();
    RtcPeer::Private* const raw = d.get();
    auto peer = std::make_unique<RtcPeer>(std::move(d), parent);
    raw->gate = std::make_shared<MainThreadGate>(peer.get());
    raw->factory = engine.factory;
    raw->signalingThread = engine.signalingThread.get();
    raw->keyRing = config.keyRing;
    raw->observer = std::make_unique<RtcPeerObserver>(raw->gate, peer.get(), raw, config.keyRing);
    return {std::move(peer), raw};
}

} // namespace

std::unique_ptr<RtcPeer> createRtcPeer(RtcEngine::Private& engine, const RtcPeerConfig& config,
                                       QObject* parent) {
    auto [peer, d] = preparedPeer(engine, config, parent);
    webrtc::PeerConnectionDependencies dependencies(d->observer.get());
    auto created =
        engine.factory->CreatePeerConnectionOrError(engineConfiguration(config), std::move(dependencies));
    if (!created.ok()) {
        throw RtcError(RtcError::Case::EngineUnavailable);
    }
    d->connection = created.MoveValue();
    d->observer->setConnection(d->connection.get());
    return std::move(peer);
}

QCoro::Task<std::unique_ptr<RtcPeer>> createRtcPeerLater(RtcEngine::Private& engine, RtcPeerConfig config,
                                                         std::stop_token stop) {
    async::throwIfCancelled(stop);
    auto [peer, d] = preparedPeer(engine, config, nullptr);
    // Written on the signalling thread before the completion is posted, read after it.
    auto made = std::make_shared<rtc::scoped_refptr<webrtc::PeerConnectionInterface>>();
    async::WaitAwaitable wait(stop, [&engine, made, rtcConfig = engineConfiguration(config),
                                     observer = d->observer.get()](const std::shared_ptr<Waiter>& waiter) {
        engine.signalingThread->PostTask([made, factory = engine.factory, rtcConfig, observer, waiter] {
            // On the signalling thread the factory makes it at once, with no hop to wait for.
            auto created =
                factory->CreatePeerConnectionOrError(rtcConfig, webrtc::PeerConnectionDependencies(observer));
            if (created.ok()) {
                *made = created.MoveValue();
                observer->setConnection(made->get());
            }
            async::post([waiter] { waiter->complete(); });
        });
    });
    try {
        co_await std::move(wait);
    } catch (const CancellationError&) {
        // The connection, made by now or next on the signalling thread, is closed there after it, and
        // its observer goes with it.
        d->gate->close();
        engine.signalingThread->PostTask([made, observer = std::move(d->observer)] {
            if (*made) {
                (*made)->Close();
                *made = nullptr;
            }
        });
        throw;
    }
    if (!*made) {
        throw RtcError(RtcError::Case::EngineUnavailable);
    }
    d->connection = std::move(*made);
    co_return std::move(peer);
}

RtcPeer::RtcPeer(std::unique_ptr<Private> d, QObject* parent)
    : QObject(parent)
    , m_d(std::move(d)) {}

RtcPeer::~RtcPeer() {
    close();
}

RtcPeer::Private::~Private() {
    // The connection goes before the observer it calls.
    connection = nullptr;
    observer.reset();
}

namespace {

// What a closed peer leaves to the signalling thread. Members go bottom up: the engine's handles,
// then the connection, then the observer it called.
struct ClosedPeer {
    std::unique_ptr<RtcPeerObserver> observer;
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection;
    QHash<QString, rtc::scoped_refptr<webrtc::RtpSenderInterface>> senders;
    QHash<QString, rtc::scoped_refptr<webrtc::RtpReceiverInterface>> receivers;
    std::vector<std::shared_ptr<RtcPeer::Private::PendingSender>> pendingSenders;
};

} // namespace

void RtcPeer::close() {
    if (m_d->gate) {
        m_d->gate->close();
    }
    // Steps still waiting on the engine end now; none holds the connection, so the engine may go
    // before their resumptions run.
    m_d->steps.cancelAll();
    if (!m_d->connection) {
        return;
    }
    m_d->state = RtcConnectionState::Closed;
    // The engine's close waits for its network and worker threads: tens of milliseconds while a call
    // runs. It is queued on the signalling thread behind the steps already started there, with
    // everything the connection still calls; our sinks get no frame from here on.
    auto closed = std::make_unique<ClosedPeer>();
    // The sinks come off their tracks first: those steps are queued ahead of the close.
    for (const auto& [key, adapter] : m_d->sinks) {
        detachSinkLater(*m_d, m_d->receivers.value(key.first), adapter);
    }
    m_d->sinks.clear();
    closed->senders = std::exchange(m_d->senders, {});
    closed->receivers = std::exchange(m_d->receivers, {});
    closed->pendingSenders = std::exchange(m_d->pendingSenders, {});
    closed->connection = std::move(m_d->connection);
    closed->observer = std::move(m_d->observer);
    m_d->pendingCandidates.clear();
    m_d->signalingThread->PostTask([closed = std::move(closed)] {
        closed->connection->Close();
        // Adds queued before this have run; what they made goes here, whoever holds them last.
        for (const auto& pending : closed->pendingSenders) {
            pending->sender = nullptr;
        }
    });
}

void RtcPeer::setIceServers(const QList<RtcIceServer>& servers) {
    if (!m_d->connection || m_d->state == RtcConnectionState::Closed) {
        return;
    }
    // Queued on the signalling thread like the steps: from here the engine would hold the main
    // thread twice (reading the configuration, then setting it) while that thread is busy.
    m_d->signalingThread->PostTask([connection = m_d->connection, servers = engineServers(servers)] {
        webrtc::PeerConnectionInterface::RTCConfiguration config = connection->GetConfiguration();
        config.servers = servers;
        static_cast<void>(connection->SetConfiguration(config));
    });
}

QList<RtcIceServer> RtcPeer::iceServers() const {
    QList<RtcIceServer> servers;
    if (!m_d->connection) {
        return servers;
    }
    for (const auto& ice : m_d->connection->GetConfiguration().servers) {
        RtcIceServer server;
        for (const std::string& url : ice.urls) {
            server.urls.append(QString::fromStdString(url));
        }
        if (server.urls.isEmpty() && !ice.uri.empty()) {
            server.urls.append(QString::fromStdString(ice.uri));
        }
        server.username = QString::fromStdString(ice.username);
        server.credential = QString::fromStdString(ice.password);
        servers.append(server);
    }
    return servers;
}

RtcConnectionState RtcPeer::connectionState() const {
    return m_d->state;
}

QCoro::Task<RtcSessionDescription> RtcPeer::createOffer(std::stop_token stop, bool iceRestart) {
    webrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
    options.ice_restart = iceRestart;
    auto step =
        runStep(this, m_d.get(), stop,
                [options](webrtc::PeerConnectionInterface& connection, const StepCompletion& completion) {
                    connection.CreateOffer(rtc::make_ref_counted<CreateDescriptionObserver>(completion).get(),
                                           options);
                });
    const std::string sdp = co_await std::move(step);
    co_return RtcSessionDescription{RtcSdpType::Offer, QString::fromStdString(sdp)};
}

QCoro::Task<RtcSessionDescription> RtcPeer::createAnswer(std::stop_token stop) {
    auto step = runStep(this, m_d.get(), stop,
                        [](webrtc::PeerConnectionInterface& connection, const StepCompletion& completion) {
                            connection.CreateAnswer(
                                rtc::make_ref_counted<CreateDescriptionObserver>(completion).get(),
                                webrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
                        });
    const std::string sdp = co_await std::move(step);
    co_return RtcSessionDescription{RtcSdpType::Answer, QString::fromStdString(sdp)};
}

QCoro::Task<void> RtcPeer::setLocalDescription(RtcSessionDescription description, std::stop_token stop) {
    auto step = applyDescription(this, m_d.get(), std::move(description), stop, &SetLocalObserver::apply);
    co_await std::move(step);
}

QCoro::Task<void> RtcPeer::setRemoteDescription(RtcSessionDescription description, std::stop_token stop) {
    auto step = applyDescription(this, m_d.get(), std::move(description), stop, &SetRemoteObserver::apply);
    co_await std::move(step);
    m_d->remoteDescriptionSet = true;
    // A held candidate the transport no longer takes (a stale generation) is skipped, not fatal.
    const QList<RtcIceCandidate> pending = std::exchange(m_d->pendingCandidates, {});
    for (const RtcIceCandidate& candidate : pending) {
        try {
            addIceCandidate(candidate);
        } catch (const RtcError&) {
        }
    }
}

void RtcPeer::addIceCandidate(const RtcIceCandidate& candidate) {
    if (m_d->state == RtcConnectionState::Closed) {
        throw RtcError(RtcError::Case::Closed);
    }
    webrtc::SdpParseError error;
    std::unique_ptr<webrtc::IceCandidateInterface> parsed(webrtc::CreateIceCandidate(
        candidate.sdpMid.toStdString(), candidate.sdpMLineIndex, candidate.candidate.toStdString(), &error));
    if (!parsed) {
        throw RtcError(RtcError::Case::CandidateRefused);
    }
    if (!m_d->remoteDescriptionSet) {
        m_d->pendingCandidates.append(candidate);
        return;
    }
    // Applied on the signalling thread, after the steps started before it: from here the engine would
    // hold the main thread while that thread is busy (tens of milliseconds as a call starts). One it
    // cannot apply (of a restart it has left behind) is dropped there, as a refused one would be here.
    m_d->signalingThread->PostTask([connection = m_d->connection, parsed = std::move(parsed)] {
        static_cast<void>(connection->AddIceCandidate(parsed.get()));
    });
}
