#pragma once

#include <QObject>
#include <QString>

#include <functional>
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
    // thread. Results of the ended run that arrive later are dropped.
    QString stop();

    // The whole text recognised so far, once for every result.
    std::function<void(const QString&)> onPartialResult;

    AuthState authState() const { return m_authState; }
    RunState runState() const { return m_runState; }
    QString transcript() const { return m_transcript; }
    const SpeechRecognizer* recognizer() const { return m_recognizer.get(); }
    bool hasRequest() const { return m_request != nullptr; }
    bool hasTask() const { return m_task != nullptr; }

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
    bool m_authorizationPending = false;
    // A start() came and no stop() since; decides whether an answer that
    // arrives later starts a run.
    bool m_wantsRun = false;
    bool m_reportedNoRecognizer = false;
};
