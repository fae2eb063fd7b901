#pragma once

#include <QByteArrayView>

// Checks of device keys as the service makes them: P-256, public keys as 65-byte uncompressed X9.63
// points, signatures DER ECDSA-SHA256.
namespace devservice::device_signature {

// Whether `x963` is a 65-byte uncompressed point of the curve.
[[nodiscard]] bool isPublicKey(QByteArrayView x963);
// Whether `derSignature` is a valid signature of `message` under `publicKeyX963`. A key that is not a
// point of the curve verifies nothing.
[[nodiscard]] bool verify(QByteArrayView publicKeyX963, QByteArrayView message, QByteArrayView derSignature);

} // namespace devservice::device_signature
