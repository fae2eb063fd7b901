#include "calls/rtc/RtcPeerPrivate_p.h"

#include "core/Async.h"

#include <api/jsep.h>
#include <api/set_local_description_observer_interface.h>
#include <api/set_remote_description_observer_interface.h>

#include <QPointer>

namespace {

using async::Waiter;

// What an engine step hands back to the main thread; written on the signalling thread before the
// completion is posted, read on the main thread after it.
struct StepOutcome {
    bool ok = false;
    std::string sdp;
    webrtc::SdpType type = webrtc::SdpType::kOffer;
};

class CreateDescriptionObserver : public webrtc::CreateSessionDescriptionObserver {
public:
    CreateDescriptionObserver(std::shared_ptr<StepOutcome> outcome, std::shared_ptr<Waiter> waiter)
        : m_outcome(std::move(outcome))
        , m_waiter(std::move(waiter)) {}

    void OnSuccess(webrtc::SessionDescriptionInterface* description) override {
        const std::unique_ptr<webrtc::SessionDescriptionInterface> owned(description);
        m_outcome->ok = owned->ToString(&m_outcome->sdp);
        m_outcome->type = owned->GetType();
        finish();
    }
    void OnFailure(webrtc::RTCError) override { finish(); }

private:
    void finish() {
        async::post([waiter = m_waiter] { waiter->complete(); });
    }

    std::shared_ptr<StepOutcome> m_outcome;
    std::shared_ptr<Waiter> m_waiter;
};

// Completes a set-description step; Interface is the local or the remote observer interface.
template <class Interface>
class SetDescriptionObserver : public Interface {
public:
    SetDescriptionObserver(std::shared_ptr<StepOutcome> outcome, std::shared_ptr<Waiter> waiter)
        : m_outcome(std::move(outcome))
        , m_waiter(std::move(waiter)) {}

protected:
    void finish(const webrtc::RTCError& error) {
        m_outcome->ok = error.ok();
        async::post([waiter = m_waiter] { waiter->complete(); });
    }

private:
    std::shared_ptr<StepOutcome> m_outcome;
    std::shared_ptr<Waiter> m_waiter;
};

class SetLocalObserver : public SetDescriptionObserver<webrtc::SetLocalDescriptionObserverInterface> {
public:
    using SetDescriptionObserver::SetDescriptionObserver;
    void OnSetLocalDescriptionComplete(webrtc::RTCError error) override { finish(error); }
};

class SetRemoteObserver : public SetDescriptionObserver<webrtc::SetRemoteDescriptionObserverInterface> {
public:
    using SetDescriptionObserver::SetDescriptionObserver;
    void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override { finish(error); }
};

std::unique_ptr<webrtc::SessionDescriptionInterface>
parsedDescription(const RtcSessionDescription& description) {
    const webrtc::SdpType type =
        description.type == RtcSdpType::Offer ? webrtc::SdpType::kOffer : webrtc::SdpType::kAnswer;
    return webrtc::CreateSessionDescription(type, description.sdp.toStdString());
}

// Throws CancellationError when the peer went or closed while the step ran.
void checkOpen(const QPointer<RtcPeer>& self) {
    if (!self || self->connectionState() == RtcConnectionState::Closed) {
        throw CancellationError();
    }
}

} // namespace

std::unique_ptr<RtcPeer> createRtcPeer(RtcEngine::Private& engine, const RtcPeerConfig& config,
                                       QObject* parent) {
    auto d = std::make_unique<RtcPeer::Private>();
    RtcPeer::Private* const raw = d.get();
    auto peer = std::make_unique<RtcPeer>(std::move(d), parent);
    raw->gate = std::make_shared<MainThreadGate>(peer.get());
    raw->factory = engine.factory;
    raw->keyRing = config.keyRing;
    raw->observer = std::make_unique<RtcPeerObserver>(raw->gate, peer.get(), raw, config.keyRing);

    webrtc::PeerConnectionInterface::RTCConfiguration rtcConfig;
    rtcConfig.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
    rtcConfig.continual_gathering_policy = webrtc::PeerConnectionInterface::GATHER_CONTINUALLY;
    for (const RtcIceServer& server : config.iceServers) {
        webrtc::PeerConnectionInterface::IceServer ice;
        for (const QString& url : server.urls) {
            ice.urls.push_back(url.toStdString());
        }
        ice.username = server.username.toStdString();
        ice.password = server.credential.toStdString();
        rtcConfig.servers.push_back(std::move(ice));
    }
    webrtc::PeerConnectionDependencies dependencies(raw->observer.get());
    auto created = engine.factory->CreatePeerConnectionOrError(rtcConfig, std::move(dependencies));
    if (!created.ok()) {
        throw RtcError(RtcError::Case::EngineUnavailable);
    }
    raw->connection = created.MoveValue();
    raw->observer->setConnection(raw->connection.get());
    return peer;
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
    for (auto& [key, adapter] : m_d->sinks) {
        if (const auto receiver = m_d->receivers.value(key.first)) {
            if (auto* video = static_cast<webrtc::VideoTrackInterface*>(receiver->track().get())) {
                video->RemoveSink(adapter.get());
            }
        }
    }
    m_d->connection->Close();
    m_d->sinks.clear();
    m_d->senders.clear();
    m_d->receivers.clear();
    m_d->pendingCandidates.clear();
    m_d->state = RtcConnectionState::Closed;
}

RtcConnectionState RtcPeer::connectionState() const {
    return m_d->state;
}

QCoro::Task<RtcSessionDescription> RtcPeer::createOffer(std::stop_token stop, bool iceRestart) {
    async::throwIfCancelled(stop);
    if (m_d->state == RtcConnectionState::Closed) {
        throw RtcError(RtcError::Case::Closed);
    }
    QPointer<RtcPeer> self(this);
    auto outcome = std::make_shared<StepOutcome>();
    Private* const d = m_d.get();
    async::WaitAwaitable wait(stop, [outcome, d, iceRestart](const std::shared_ptr<Waiter>& waiter) {
        d->steps.add(waiter);
        webrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
        options.ice_restart = iceRestart;
        d->connection->CreateOffer(rtc::make_ref_counted<CreateDescriptionObserver>(outcome, waiter).get(),
                                   options);
    });
    co_await std::move(wait);
    checkOpen(self);
    if (!outcome->ok) {
        throw RtcError(RtcError::Case::DescriptionRefused);
    }
    co_return RtcSessionDescription{RtcSdpType::Offer, QString::fromStdString(outcome->sdp)};
}

QCoro::Task<RtcSessionDescription> RtcPeer::createAnswer(std::stop_token stop) {
    async::throwIfCancelled(stop);
    if (m_d->state == RtcConnectionState::Closed) {
        throw RtcError(RtcError::Case::Closed);
    }
    QPointer<RtcPeer> self(this);
    auto outcome = std::make_shared<StepOutcome>();
    Private* const d = m_d.get();
    async::WaitAwaitable wait(stop, [outcome, d](const std::shared_ptr<Waiter>& waiter) {
        d->steps.add(waiter);
        d->connection->CreateAnswer(rtc::make_ref_counted<CreateDescriptionObserver>(outcome, waiter).get(),
                                    webrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
    });
    co_await std::move(wait);
    checkOpen(self);
    if (!outcome->ok) {
        throw RtcError(RtcError::Case::DescriptionRefused);
    }
    co_return RtcSessionDescription{RtcSdpType::Answer, QString::fromStdString(outcome->sdp)};
}

QCoro::Task<void> RtcPeer::setLocalDescription(RtcSessionDescription description, std::stop_token stop) {
    async::throwIfCancelled(stop);
    if (m_d->state == RtcConnectionState::Closed) {
        throw RtcError(RtcError::Case::Closed);
    }
    std::unique_ptr<webrtc::SessionDescriptionInterface> parsed = parsedDescription(description);
    if (!parsed) {
        throw RtcError(RtcError::Case::DescriptionRefused);
    }
    QPointer<RtcPeer> self(this);
    auto outcome = std::make_shared<StepOutcome>();
    Private* const d = m_d.get();
    auto shared = std::make_shared<std::unique_ptr<webrtc::SessionDescriptionInterface>>(std::move(parsed));
    async::WaitAwaitable wait(stop, [outcome, d, shared](const std::shared_ptr<Waiter>& waiter) {
        d->steps.add(waiter);
        d->connection->SetLocalDescription(std::move(*shared),
                                           rtc::make_ref_counted<SetLocalObserver>(outcome, waiter));
    });
    co_await std::move(wait);
    checkOpen(self);
    if (!outcome->ok) {
        throw RtcError(RtcError::Case::DescriptionRefused);
    }
}

QCoro::Task<void> RtcPeer::setRemoteDescription(RtcSessionDescription description, std::stop_token stop) {
    async::throwIfCancelled(stop);
    if (m_d->state == RtcConnectionState::Closed) {
        throw RtcError(RtcError::Case::Closed);
    }
    std::unique_ptr<webrtc::SessionDescriptionInterface> parsed = parsedDescription(description);
    if (!parsed) {
        throw RtcError(RtcError::Case::DescriptionRefused);
    }
    QPointer<RtcPeer> self(this);
    auto outcome = std::make_shared<StepOutcome>();
    Private* const d = m_d.get();
    auto shared = std::make_shared<std::unique_ptr<webrtc::SessionDescriptionInterface>>(std::move(parsed));
    async::WaitAwaitable wait(stop, [outcome, d, shared](const std::shared_ptr<Waiter>& waiter) {
        d->steps.add(waiter);
        d->connection->SetRemoteDescription(std::move(*shared),
                                            rtc::make_ref_counted<SetRemoteObserver>(outcome, waiter));
    });
    co_await std::move(wait);
    checkOpen(self);
    if (!outcome->ok) {
        throw RtcError(RtcError::Case::DescriptionRefused);
    }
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
    if (!m_d->connection->AddIceCandidate(parsed.get())) {
        throw RtcError(RtcError::Case::CandidateRefused);
    }
}
