/*
 * Checks detached signatures with libsodium, once the library has started and both lengths are
 * known to fit.
 */
#include "Ed25519.h"

#include <sodium.h>

namespace Ed25519 {

static_assert(publicKeyBytes == crypto_sign_PUBLICKEYBYTES);
static_assert(signatureBytes == crypto_sign_BYTES);

bool verify(QByteArrayView message, QByteArrayView signature, QByteArrayView publicKey) {
    // Thread-safe and idempotent; below zero means libsodium cannot run.
    static const bool ready = sodium_init() >= 0;
    // libsodium takes the signature and key as bare pointers without lengths, so a shorter buffer,
    // an empty one included, would be read past its end.
    if (!ready || signature.size() != signatureBytes || publicKey.size() != publicKeyBytes)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       static_cast<unsigned long long>(message.size()),
                                       reinterpret_cast<const unsigned char*>(publicKey.data())) ==
           0;
}

} // namespace Ed25519
