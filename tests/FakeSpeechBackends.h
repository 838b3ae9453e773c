/*
 * Counts calls and stores the handlers it is given, so that a test can set answers beforehand and
 * fire them by hand. FakeCapture sends samples into the installed tap, and FakeRecognizer sends
 * results to the handler of the last task. Calls that imitate a platform thread run the handler on
 * a new thread and join it, so its direct work is done when they return. A handler that waits for
 * the calling thread would therefore hang.
 */
#pragma once

// Hand-driven stand-ins for the dictation engine's platform: each records
// what was asked of it, and the test decides when and on which thread the
// answers come.

#include "AudioCapture.h"
#include "SpeechBackendLoader.h"
#include "SpeechPermissions.h"
#include "SpeechRecognizer.h"

#include <QHash>
#include <QStringList>

#include <mutex>
#include <thread>

class FakeCapture final : public AudioCapture {
public:
    int installs = 0;
    int refusedInstalls = 0;
    int starts = 0;
    int stops = 0;
    int framesPerBuffer = 0;
    bool startSucceeds = true;
    bool capturing = false;

    bool installTap(int frames, Tap newTap, EndHandler newOnEnded) override {
        // One tap at a time: a second install is counted and refused until removeTap(), and the
        // first tap and its framesPerBuffer stay.
        if (tap) {
            ++refusedInstalls;
            return false;
        }
        ++installs;
        framesPerBuffer = frames;
        tap = std::move(newTap);
        onEnded = std::move(newOnEnded);
        return true;
    }
    void removeTap() override {
        tap = nullptr;
        onEnded = nullptr;
    }
    bool isTapInstalled() const override { return bool(tap); }
    bool start() override {
        ++starts;
        // A refused start also clears capturing, even if an earlier start had set it.
        capturing = startSucceeds;
        return startSucceeds;
    }
    void stop() override {
        ++stops;
        capturing = false;
    }

    // From a thread of its own, as the audio system would.
    void feed(int frames) {
        // feed(160) gives the tap 160 samples, each of value 7. The join() keeps the vector alive
        // while the thread uses it by reference.
        std::vector<qint16> samples(size_t(frames), 7);
        std::thread([this, &samples] {
            if (tap)
                tap(samples);
        }).join();
    }
    void endByItself() {
        // A copy, so that the handler may call removeTap(), which clears onEnded, while it runs.
        // Neither capturing nor stops changes here.
        EndHandler handler = onEnded;
        std::thread([handler] {
            if (handler)
                handler();
        }).join();
    }

    Tap tap;
    EndHandler onEnded;
};

class FakeRequest final : public RecognitionRequest {
public:
    void append(std::span<const qint16> frames) override {
        std::lock_guard lock(mutex);
        // Only the count is kept: two buffers of 160 frames make 320. A test that reads it while
        // another thread may append must hold the mutex too.
        appended += qsizetype(frames.size());
    }
    void endAudio() override { ++endAudioCalls; }

    std::mutex mutex;
    qsizetype appended = 0;
    int endAudioCalls = 0;
};

class FakeTask final : public RecognitionTask {
public:
    // Only counts. The recogniser keeps its handler, so a test can still send a result after the
    // cancel.
    void cancel() override { ++cancels; }
    int cancels = 0;
};

class FakeRecognizer final : public SpeechRecognizer {
public:
    bool available = true;
    std::shared_ptr<FakeRequest> lastRequest;
    std::shared_ptr<FakeTask> lastTask;
    ResultHandler handler;
    int tasksStarted = 0;

    bool isAvailable() const override { return available; }
    std::shared_ptr<RecognitionRequest> makeRequest() override {
        lastRequest = std::make_shared<FakeRequest>();
        return lastRequest;
    }
    std::shared_ptr<RecognitionTask> startTask(std::shared_ptr<RecognitionRequest>,
                                               ResultHandler newHandler) override {
        ++tasksStarted;
        // A new task replaces the handler, so report() and fail() reach the newest task only.
        handler = std::move(newHandler);
        lastTask = std::make_shared<FakeTask>();
        return lastTask;
    }

    // Calls the handler from another thread, as a recogniser's own thread would.
    void report(const QString& text, bool isFinal = false) {
        // startTask() must have stored a handler before, as it is called unchecked. A report fills
        // the result and leaves the error empty; fail() does the reverse.
        ResultHandler h = handler;
        std::thread([h, text, isFinal] {
            h(RecognitionResult{text, isFinal, 0}, std::nullopt);
        }).join();
    }
    void fail(RecognitionError error = RecognitionError::NoSpeech) {
        ResultHandler h = handler;
        std::thread([h, error] { h(std::nullopt, error); }).join();
    }
};

class FakeRecognizerFactory final : public SpeechRecognizerFactory {
public:
    // Keyed by QLocale::name(); a missing key means the locale is not supported.
    QHash<QString, std::shared_ptr<FakeRecognizer>> byLocale;
    QStringList asked;

    std::shared_ptr<SpeechRecognizer> recognizer(const QLocale& locale) override {
        // Recorded before the lookup, so unsupported locales appear too. A missing key gives a
        // null pointer, a known one the same recogniser each time.
        asked.append(locale.name());
        return byLocale.value(locale.name());
    }
};

class FakePermissions final : public SpeechPermissions {
public:
    int microphoneAsks = 0;
    int speechAsks = 0;
    std::function<void(bool)> microphoneCompletion;
    std::function<void(SpeechAuthorization)> speechCompletion;

    void requestMicrophoneAccess(std::function<void(bool granted)> completion) override {
        ++microphoneAsks;
        // A second request before the answer replaces the first completion, though both are
        // counted.
        microphoneCompletion = std::move(completion);
    }
    void requestSpeechRecognitionAuthorization(
        std::function<void(SpeechAuthorization)> completion) override {
        ++speechAsks;
        speechCompletion = std::move(completion);
    }

    void answerMicrophone(bool granted) {
        // Emptied as it is taken, so one request gets one answer. Without a request this would
        // call an empty std::function, which throws.
        auto c = std::exchange(microphoneCompletion, nullptr);
        std::thread([c, granted] { c(granted); }).join();
    }
    void answerSpeech(SpeechAuthorization status) {
        auto c = std::exchange(speechCompletion, nullptr);
        std::thread([c, status] { c(status); }).join();
    }
};

// Hands over the backends it was given when the test says loading is over.
class FakeBackendLoader final : public SpeechBackendLoader {
public:
    int loads = 0;
    int takes = 0;
    std::function<void()> loaded;
    SpeechBackends backends;

    void load(std::function<void()> done) override {
        ++loads;
        // Only stored: the engine hears nothing until the test calls finish(), which needs this
        // call first.
        loaded = std::move(done);
    }
    SpeechBackends takeBackends() override {
        ++takes;
        // Moved out, so the test must fill backends before each take.
        return std::move(backends);
    }

    // From a thread of its own, as the loading thread would.
    void finish() {
        auto done = loaded;
        std::thread([done] { done(); }).join();
    }
};
