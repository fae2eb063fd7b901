#pragma once

#include "StoreSeeds.h"

#include <QByteArray>

// The signalling target's input: a flags byte, then messages, each behind a two-byte big-endian
// length. Flags: bit 0, a good join goes first; bit 1, the client has asked to publish "mic";
// bit 2, it subscribes to every announced track after each message; bit 3, a resume begins after
// the first message.
[[nodiscard]] QByteArray liveKitSignalInput(char flags, const QList<QByteArray>& messages);
// A join answer for room "call-1" with one peer "PA_peer" publishing "TR_audio".
[[nodiscard]] QByteArray liveKitJoinMessage();
void writeLiveKitSignalSeeds(const SeedWriter& write);
