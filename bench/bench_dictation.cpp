// Recogniser speed on the recorded voice of pocketsphinx-testdata:
// real-time factor, and the delay from the end of a buffer to the partial
// result that covers it when audio arrives at the speed of speech.

#include "AudioCapture.h"
#include "PocketSphinxRecognizer.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QLocale>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t framesPerBuffer = 1024;

// Read once and kept. A file that cannot be opened gives an empty vector, which the benchmarks
// test for. An odd last byte is dropped: 5 bytes give 2 samples.
const std::vector<qint16>& voice() {
    static const std::vector<qint16> samples = [] {
        QFile file(QStringLiteral(CARDWICK_GOFORWARD_RAW));
        std::vector<qint16> s;
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            s.resize(size_t(bytes.size()) / 2);
            memcpy(s.data(), bytes.constData(), s.size() * 2);
        }
        return s;
    }();
    return samples;
}

std::shared_ptr<SpeechRecognizer> usEnglish() {
    // Declared before the recognizer, so at exit the factory is destroyed after the pointer to
    // what it made.
    static PocketSphinxRecognizerFactory factory;
    static std::shared_ptr<SpeechRecognizer> recognizer =
        factory.recognizer(QLocale(QLocale::English, QLocale::UnitedStates));
    return recognizer;
}

struct Arrival {
    Clock::time_point at;
    qint64 samplesHeard;
    bool isFinal;
};

// Runs one utterance; `paced` feeds buffers at the speed of speech and
// records when each one was handed over.
std::vector<Arrival> recognise(SpeechRecognizer& recognizer, bool paced,
                               std::vector<Clock::time_point>* handedOver = nullptr) {
    // The callback refers to these locals, so recognise must not return before the task has
    // reported its end.
    std::mutex mutex;
    std::condition_variable done;
    std::vector<Arrival> arrivals;
    bool finished = false;
    auto request = recognizer.makeRequest();
    auto task = recognizer.startTask(request, [&](const std::optional<RecognitionResult>& result,
                                                  std::optional<RecognitionError> error) {
        // Taken before the lock, so a wait for the mutex does not count as delay.
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        if (result)
            arrivals.push_back({now, result->samplesHeard, result->isFinal});
        if (error || (result && result->isFinal)) {
            finished = true;
            // Notified under the lock, so the waiting thread cannot return and destroy done before
            // notify_all is through.
            done.notify_all();
        }
    });
    const std::vector<qint16>& samples = voice();
    const auto began = Clock::now();
    // Feeds whole buffers only: of 2,500 samples, two buffers go in and the last 452 are left out.
    // audioSeconds counts the same way.
    for (size_t offset = 0; offset + framesPerBuffer <= samples.size(); offset += framesPerBuffer) {
        // Each deadline is the moment the buffer's last sample would have been spoken, counted
        // from began, so late wake-ups do not add up.
        if (paced)
            std::this_thread::sleep_until(
                began + std::chrono::microseconds(qint64(offset + framesPerBuffer) * 1'000'000 /
                                                  AudioCapture::sampleRate));
        request->append(std::span(samples).subspan(offset, framesPerBuffer));
        if (handedOver)
            handedOver->push_back(Clock::now());
    }
    // The wait below has no timeout and ends only on a final result or an error, so the end of the
    // audio has to be announced first.
    request->endAudio();
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
    return arrivals;
}

double audioSeconds() {
    return double(voice().size() / framesPerBuffer * framesPerBuffer) / AudioCapture::sampleRate;
}

// kIsRate divides the audio by the elapsed time and kInvert turns that round: 10 runs over 3
// seconds of audio in 6 seconds give 6 / 30 = 0.2.
void BM_RealTimeFactor(benchmark::State& state) {
    auto recognizer = usEnglish();
    if (!recognizer || voice().empty()) {
        state.SkipWithError("model or recording missing");
        return;
    }
    recognise(*recognizer, false); // loads the model
    for (auto _ : state)
        benchmark::DoNotOptimize(recognise(*recognizer, false));
    // Seconds of decoding per second of audio.
    state.counters["rtf"] =
        benchmark::Counter(audioSeconds() * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Real time, since CPU time is by default that of the benchmark's own thread and would miss
// decoding done on another.
BENCHMARK(BM_RealTimeFactor)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_PartialDelay(benchmark::State& state) {
    auto recognizer = usEnglish();
    if (!recognizer || voice().empty()) {
        state.SkipWithError("model or recording missing");
        return;
    }
    recognise(*recognizer, false);
    std::vector<double> delays;
    for (auto _ : state) {
        std::vector<Clock::time_point> handedOver;
        const std::vector<Arrival> arrivals = recognise(*recognizer, true, &handedOver);
        for (const Arrival& arrival : arrivals) {
            if (arrival.isFinal || arrival.samplesHeard <= 0)
                continue;
            // The partial covers audio up to the end of this buffer.
            const size_t buffer = size_t(arrival.samplesHeard) / framesPerBuffer - 1;
            // A count below one buffer makes the subtraction above wrap to a huge index, which
            // this test drops; 3,072 samples give index 2.
            if (buffer < handedOver.size())
                delays.push_back(
                    std::chrono::duration<double, std::milli>(arrival.at - handedOver[buffer])
                        .count());
        }
    }
    std::sort(delays.begin(), delays.end());
    if (!delays.empty()) {
        state.counters["partials"] = double(delays.size());
        state.counters["median_ms"] = delays[delays.size() / 2];
        state.counters["p90_ms"] = delays[delays.size() * 9 / 10];
        state.counters["max_ms"] = delays.back();
    }
}
// A paced run lasts about as long as the recording, so the count is fixed at 10; delays pools the
// partials of all ten.
BENCHMARK(BM_PartialDelay)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
