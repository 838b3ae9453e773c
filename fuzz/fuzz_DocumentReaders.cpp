// The own document reader against the trial of simdjson's DOM parser in
// bench/: both must accept the same inputs and read the same lists from them.
#include "DomDocument.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr Timestamp kNow = 1700000000;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "readers differ: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<OnDisk> own = StoreDocument::decode(bytes, kNow);
    const std::optional<OnDisk> dom = DomDocument::decode(bytes, kNow);
    if (own.has_value() != dom.has_value())
        fail(own ? "only the own reader accepts" : "only simdjson accepts");
    if (!own)
        return 0;
    if (own->version != dom->version)
        fail("version");
    if (own->notes != dom->notes || own->tombstones != dom->tombstones)
        fail("lists");
    for (qsizetype i = 0; i < own->notes.size(); ++i) {
        if (own->notes[i].body != dom->notes[i].body)
            fail("a body's code units");
    }
    return 0;
}
