// Makes the update key pair and signs feeds and files for the updater
// (pure Ed25519, base64; see src/update/UpdateFeed.h).
//
//   cardwick-update-sign keygen SECRET-KEY-FILE    writes the secret key (mode 0600),
//                                                  prints the public key for
//                                                  CARDWICK_UPDATE_PUBLIC_KEY
//   cardwick-update-sign sign SECRET-KEY-FILE FILE prints FILE's signature
//
// The secret key never belongs in the repository.

#include <sodium.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string toBase64(const unsigned char* bytes, size_t length) {
    // The length from libsodium counts the terminating NUL. A 64-byte signature needs 89 bytes
    // here, and the result is cut to 88 characters.
    std::string text(sodium_base64_encoded_len(length, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, length, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating NUL
    return text;
}

// Appends to bytes without clearing it, so callers pass an empty vector. An empty file succeeds
// and adds nothing.
bool readFile(const char* path, std::vector<unsigned char>* bytes) {
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    unsigned char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + n);
    // fread returns 0 both at the end of the file and on an error. Only ferror tells them apart,
    // and it must be asked before the file is closed.
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

int usage() {
    std::fprintf(stderr, "usage: cardwick-update-sign keygen SECRET-KEY-FILE\n"
                         "       cardwick-update-sign sign SECRET-KEY-FILE FILE\n");
    // Wrong usage exits with 2, while failed operations exit with 1, so scripts can tell them
    // apart.
    return 2;
}

int keygen(const char* secretPath) {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    const std::string secret = toBase64(secretKey, sizeof secretKey) + "\n";
    sodium_memzero(secretKey, sizeof secretKey);
    // O_EXCL makes keygen fail if the path exists, so a second run can't overwrite a key in use.
    // Passing 0600 at creation means the file never exists with wider permissions.
    const int fd = ::open(secretPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(secretPath);
        return 1;
    }
    const bool written = ::write(fd, secret.data(), secret.size()) == ssize_t(secret.size());
    // close comes first in the condition so that the descriptor is released even after a short
    // write. The public key is printed only once both steps have succeeded.
    if (::close(fd) != 0 || !written) {
        std::perror(secretPath);
        return 1;
    }
    std::printf("%s\n", toBase64(publicKey, sizeof publicKey).c_str());
    return 0;
}

int sign(const char* secretPath, const char* path) {
    std::vector<unsigned char> keyText;
    if (!readFile(secretPath, &keyText)) {
        std::perror(secretPath);
        return 1;
    }
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    size_t length = 0;
    // The ignored characters let the newline that keygen appends pass. Other stray characters or
    // too much data make decoding fail, while a key that is too short decodes but is caught by the
    // length check.
    if (sodium_base642bin(secretKey, sizeof secretKey, reinterpret_cast<char*>(keyText.data()),
                          keyText.size(), " \r\n", &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != sizeof secretKey) {
        std::fprintf(stderr, "%s is not a secret key\n", secretPath);
        return 1;
    }
    std::vector<unsigned char> message;
    if (!readFile(path, &message)) {
        std::perror(path);
        return 1;
    }
    unsigned char signature[crypto_sign_BYTES];
    // The signature is detached: it covers the file's exact bytes, held whole in memory, and the
    // file itself is left unchanged.
    crypto_sign_detached(signature, nullptr, message.data(), message.size(), secretKey);
    sodium_memzero(secretKey, sizeof secretKey);
    std::printf("%s\n", toBase64(signature, sizeof signature).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Must run before any other libsodium call. A return of 1 only means it was already
    // initialised, so just negative values are failures.
    if (sodium_init() < 0) {
        std::fprintf(stderr, "libsodium cannot start\n");
        return 1;
    }
    const std::string command = argc > 1 ? argv[1] : "";
    // The argument count must match exactly, so a missing or extra argument falls through to the
    // usage text.
    if (command == "keygen" && argc == 3)
        return keygen(argv[2]);
    if (command == "sign" && argc == 4)
        return sign(argv[2], argv[3]);
    return usage();
}
