#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class AudioCapture;
class RecognitionRequest;
class RecognitionTask;
class SpeechBackendLoader;
class SpeechPermissions;
class SpeechRecognizer;
class SpeechRecognizerFactory;
struct RecognitionResult;
enum class RecognitionError;

enum class AuthState { Unknown, Granted, Denied };

// Hold-Alt dictation: permission once per process, then one recognition run
// between each start() and stop(). Main thread only.
class Dictation final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Dictation)

public:
    enum class RunState { Idle, Running, Ended };

    // The desktop's own permissions, with the microphone and recogniser of
    // the speech module, loaded at the first start().
    explicit Dictation(QObject* parent = nullptr);
    // Capture and recognisers from the loader, asked for at the first start().
    // A load that fails leaves dictation doing nothing.
    Dictation(std::unique_ptr<SpeechBackendLoader> loader,
              std::unique_ptr<SpeechPermissions> permissions, QObject* parent = nullptr);
    // Ready at once. Missing capture or recognisers mean no run ever starts;
    // missing permissions are the desktop's.
    Dictation(std::unique_ptr<AudioCapture> audioEngine,
              std::unique_ptr<SpeechRecognizerFactory> recognizers,
              std::unique_ptr<SpeechPermissions> permissions, QObject* parent = nullptr);
    ~Dictation() override;

    // Returns at once; the run may begin later, when permission arrives.
    void start();
    // Ends the run, if any, and returns the latest text that reached the main
    // thread. Capture ends at once, but what was heard before it is still
    // recognised: when that changes the text, onFinalResult, as it was set at
    // this call, gets the run's whole final text. Results of the ended run
    // never reach onPartialResult.
    QString stop();

    // The whole text recognised so far, once for every result.
    std::function<void(const QString&)> onPartialResult;
    // Kept by stop() for a run that is still being recognised; called once,
    // later, with that run's whole text if it differs from what stop() gave.
    std::function<void(const QString&)> onFinalResult;

    AuthState authState() const { return m_authState; }
    RunState runState() const { return m_runState; }
    QString transcript() const { return m_transcript; }
    const SpeechRecognizer* recognizer() const { return m_recognizer.get(); }
    bool hasRequest() const { return m_request != nullptr; }
    bool hasTask() const { return m_task != nullptr; }
    // Runs that stop() ended and the recogniser is still finishing.
    int finishingRuns() const { return int(m_finishing.size()); }

private:
    class Link;
    enum class BackendState { NotLoaded, Loading, Ready, Missing };

    void loadBackends();
    void handleBackendsLoaded();
    void startWhenReady();

    void requestAuthorization(std::function<void(bool granted)> completion);
    void startInternal();
    void endCapture();
    void handleResult(quint64 run, const std::optional<RecognitionResult>& result,
                      std::optional<RecognitionError> error);
    void handleCaptureEnded(quint64 run);
    void handleFinishingResult(quint64 run, const std::optional<RecognitionResult>& result,
                               std::optional<RecognitionError> error);

    // A stopped run whose audio the recogniser has not finished with.
    struct Finishing {
        std::shared_ptr<RecognitionTask> task;
        QString returned; // what stop() handed over
        QString latest;   // the latest text recognised since
        std::function<void(const QString&)> onFinalResult;
    };

    AuthState m_authState = AuthState::Unknown;
    std::unique_ptr<AudioCapture> m_audioEngine;
    std::shared_ptr<SpeechRecognizer> m_recognizer;
    std::shared_ptr<RecognitionRequest> m_request;
    std::shared_ptr<RecognitionTask> m_task;
    QString m_transcript;

    std::unique_ptr<SpeechRecognizerFactory> m_recognizers;
    std::unique_ptr<SpeechPermissions> m_permissions;
    std::unique_ptr<SpeechBackendLoader> m_loader;
    BackendState m_backendState = BackendState::NotLoaded;
    std::shared_ptr<Link> m_link;
    RunState m_runState = RunState::Idle;
    // Bumped by every run start and every stop(): work queued for an older
    // value belongs to a run that is over.
    quint64 m_run = 0;
    std::map<quint64, Finishing> m_finishing;
    bool m_authorizationPending = false;
    // A start() came and no stop() since; decides whether an answer that
    // arrives later starts a run.
    bool m_wantsRun = false;
    bool m_reportedNoRecognizer = false;
};
