/*
 * Renders a CallState as one line of text when a GoogleTest expectation fails. GoogleTest finds
 * the PrintTo overloads by argument-dependent lookup, so a test file has only to include this
 * header. The overload for the whole state calls the one for the phase and then appends the
 * remaining fields, which means a phase compared alone and a phase inside a state read the same.
 */
#pragma once

#include "calls/core/CallState.h"

#include "shell/QtTestPrinters.h"

#include <ostream>
#include <type_traits>
#include <variant>

// Failed expectations on call states print the phase and fields, not the bytes.
inline void PrintTo(const CallState::Phase& phase, std::ostream* out) {
    // The last branch takes whatever alternative the others don't name and reads its reason, so a
    // new phase without that member stops the build here.
    std::visit(
        [out](const auto& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, CallState::Idle>) {
                *out << "idle";
            } else if constexpr (std::is_same_v<P, CallState::OutgoingRinging>) {
                *out << "outgoingRinging";
            } else if constexpr (std::is_same_v<P, CallState::IncomingRinging>) {
                *out << "incomingRinging";
            } else if constexpr (std::is_same_v<P, CallState::Connecting>) {
                *out << "connecting";
            } else if constexpr (std::is_same_v<P, CallState::Connected>) {
                *out << "connected(" << p.startedAt.toString(Qt::ISODateWithMs).toStdString() << ")";
            } else if constexpr (std::is_same_v<P, CallState::Reconnecting>) {
                *out << "reconnecting(" << p.startedAt.toString(Qt::ISODateWithMs).toStdString() << ")";
            } else {
                *out << "terminal(" << int(p.reason.kind);
                // The kind prints as its number. The quoted message follows when there is one.
                if (p.reason.message) {
                    *out << ", \"" << p.reason.message->toStdString() << '"';
                }
                *out << ")";
            }
        },
        phase);
}

inline void PrintTo(const CallState& state, std::ostream* out) {
    // A missing text prints without quotes, which keeps it apart from a text that reads "none".
    const auto text = [](const std::optional<QString>& value) {
        return value ? '"' + value->toStdString() + '"' : std::string("none");
    };
    *out << "{phase ";
    // In the fields after the phase, an absent id prints as none and an absent direction or media
    // as -1.
    PrintTo(state.phase, out);
    *out << ", call " << (state.callID ? state.callID->toString().toStdString() : "none") << ", peer "
         << (state.peerID ? state.peerID->toString().toStdString() : "none") << " " << text(state.peerName)
         << ", direction " << (state.direction ? int(*state.direction) : -1) << ", media "
         << (state.media ? int(*state.media) : -1) << ", muted " << state.isMuted << ", camera "
         << state.isCameraEnabled << ", cameras " << state.devices.cameras.join(u',').toStdString() << " sel "
         << text(state.devices.selectedCameraID) << ", mics "
         << state.devices.microphones.join(u',').toStdString() << " sel "
         << text(state.devices.selectedMicrophoneID) << ", speakers "
         << state.devices.speakers.join(u',').toStdString() << " sel "
         << text(state.devices.selectedSpeakerID) << ", error " << text(state.error) << "}";
}
