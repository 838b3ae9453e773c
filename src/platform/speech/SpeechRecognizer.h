#pragma once

#include <QLocale>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <span>

struct RecognitionResult {
    // The whole text recognised since the run began, formatted for the card.
    QString text;
    bool isFinal = false;
    // How much of the audio, in samples from the start, the text accounts for.
    qint64 samplesHeard = 0;
};

enum class RecognitionError {
    ModelUnavailable, // the language model could not be loaded
    NoSpeech,         // the audio ended before any word was recognised
    BadRequest,       // the request does not belong to this recogniser
};

// Audio for one recognition run. Thread-safe: the capture thread appends.
class RecognitionRequest {
public:
    RecognitionRequest() = default;
    RecognitionRequest(const RecognitionRequest&) = delete;
    RecognitionRequest& operator=(const RecognitionRequest&) = delete;
    virtual ~RecognitionRequest() = default;

    virtual void append(std::span<const qint16> frames) = 0;
    virtual void endAudio() = 0;
};

class RecognitionTask {
public:
    RecognitionTask() = default;
    RecognitionTask(const RecognitionTask&) = delete;
    RecognitionTask& operator=(const RecognitionTask&) = delete;
    virtual ~RecognitionTask() = default;

    // No result handler call starts after this returns.
    virtual void cancel() = 0;
};

class SpeechRecognizer {
public:
    // Called on the recogniser's own thread, in order, with a result, an
    // error, or both absent (nothing new).
    using ResultHandler = std::function<void(const std::optional<RecognitionResult>& result,
                                             std::optional<RecognitionError> error)>;

    SpeechRecognizer() = default;
    SpeechRecognizer(const SpeechRecognizer&) = delete;
    SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;
    virtual ~SpeechRecognizer() = default;

    // Whether it can recognise now; cheap, never loads the model.
    virtual bool isAvailable() const = 0;
    virtual std::shared_ptr<RecognitionRequest> makeRequest() = 0;
    virtual std::shared_ptr<RecognitionTask> startTask(std::shared_ptr<RecognitionRequest> request,
                                                       ResultHandler handler) = 0;
};

class SpeechRecognizerFactory {
public:
    SpeechRecognizerFactory() = default;
    SpeechRecognizerFactory(const SpeechRecognizerFactory&) = delete;
    SpeechRecognizerFactory& operator=(const SpeechRecognizerFactory&) = delete;
    virtual ~SpeechRecognizerFactory() = default;

    // Null when the locale is not supported.
    virtual std::shared_ptr<SpeechRecognizer> recognizer(const QLocale& locale) = 0;
};
