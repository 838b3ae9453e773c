// How much of the loaded PocketSphinx model the library maps from its files
// (clean, shareable pages) and how much it builds on the heap (private), with
// its memory-mapped model files on (its default) or off. Prints one line of
// figures in KiB; bench/dictation-memory.sh runs it for each setting.
// Usage: bench_speech_model_mapping yes|no

#include "ResidentMemory.h"

#include <pocketsphinx.h>

#include <cstdio>

int main(int argc, char** argv) {
    const char* mmap = argc > 1 ? argv[1] : "yes";
    const QByteArray root = POCKETSPHINX_MODELDIR "/en-us/";
    const QByteArray hmm = root + "en-us", lm = root + "en-us.lm.bin",
                     dict = root + "cmudict-en-us.dict";
    {
        const long anon = procKiB("/proc/self/status", "RssAnon");
        const long file = procKiB("/proc/self/status", "RssFile");
        cmd_ln_t* config =
            cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(),
                        "-dict", dict.constData(), "-mmap", mmap, "-logfn", "/dev/null", nullptr);
        ps_decoder_t* decoder = config ? ps_init(config) : nullptr;
        if (!decoder)
            return 1;
        std::printf("mmap=%s model_anon_kib=%ld model_file_kib=%ld\n", mmap,
                    procKiB("/proc/self/status", "RssAnon") - anon,
                    procKiB("/proc/self/status", "RssFile") - file);
        ps_free(decoder);
        cmd_ln_free_r(config);
    }
    return 0;
}
