#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Pure Ed25519 (libsodium's crypto_sign_verify_detached): the signature is
// over the message itself, not over a hash of it (Ed25519ph differs).
namespace Ed25519 {
inline constexpr qsizetype publicKeyBytes = 32;
inline constexpr qsizetype signatureBytes = 64;

// False for a wrong signature and for a key or signature of the wrong length,
// and when libsodium cannot start.
bool verify(QByteArrayView message, QByteArrayView signature, QByteArrayView publicKey);
} // namespace Ed25519
