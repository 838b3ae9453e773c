#include "Dictation.h"

#include "AudioCapture.h"
#include "DesktopSpeechPermissions.h"
#include "DictationLog.h"
#include "SpeechBackendLoader.h"
#include "SpeechModuleLoader.h"
#include "SpeechPermissions.h"
#include "SpeechRecognizer.h"

#include <QLocale>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>

namespace {
constexpr int framesPerBuffer = 1024;
}

// The weak hold that other threads keep on a Dictation: work they queue runs on
// the main thread in the order queued, and never once the object is gone.
class Dictation::Link {
public:
    explicit Link(Dictation* target)
        : m_target(target) {}

    void post(std::function<void(Dictation&)> work) {
        QMutexLocker locker(&m_mutex);
        if (!m_target)
            return;
        // Events still queued when the target is destroyed are discarded with it.
        Dictation* target = m_target;
        QMetaObject::invokeMethod(
            target, [target, work = std::move(work)] { work(*target); }, Qt::QueuedConnection);
    }

    void detach() {
        QMutexLocker locker(&m_mutex);
        m_target = nullptr;
    }

private:
    QMutex m_mutex;
    Dictation* m_target;
};

Dictation::Dictation(QObject* parent)
    : Dictation(std::make_unique<SpeechModuleLoader>(), nullptr, parent) {}

Dictation::Dictation(std::unique_ptr<SpeechBackendLoader> loader,
                     std::unique_ptr<SpeechPermissions> permissions, QObject* parent)
    : QObject(parent)
    , m_permissions(std::move(permissions))
    , m_loader(std::move(loader))
    , m_link(std::make_shared<Link>(this)) {
    if (!m_permissions)
        m_permissions = std::make_unique<DesktopSpeechPermissions>();
    if (!m_loader)
        m_backendState = BackendState::Missing;
}

Dictation::Dictation(std::unique_ptr<AudioCapture> audioEngine,
                     std::unique_ptr<SpeechRecognizerFactory> recognizers,
                     std::unique_ptr<SpeechPermissions> permissions, QObject* parent)
    : Dictation(nullptr, std::move(permissions), parent) {
    m_audioEngine = std::move(audioEngine);
    m_recognizers = std::move(recognizers);
    m_backendState = m_audioEngine && m_recognizers ? BackendState::Ready : BackendState::Missing;
}

Dictation::~Dictation() {
    m_link->detach();
    if (m_task)
        m_task->cancel();
    for (auto& [run, finishing] : m_finishing)
        finishing.task->cancel();
    if (m_audioEngine) {
        m_audioEngine->stop();
        m_audioEngine->removeTap();
    }
}

void Dictation::start() {
    m_wantsRun = true;
    if (m_authState == AuthState::Denied)
        return;
    // Loads while permission is asked for; whichever comes last starts the run.
    loadBackends();
    switch (m_authState) {
    case AuthState::Denied:
        return;
    case AuthState::Granted:
        startWhenReady();
        return;
    case AuthState::Unknown:
        break;
    }
    // One question is enough: its answer serves every start() made meanwhile.
    if (m_authorizationPending)
        return;
    m_authorizationPending = true;
    QPointer<Dictation> self(this);
    requestAuthorization([self](bool granted) {
        if (!self)
            return;
        self->m_authorizationPending = false;
        self->m_authState = granted ? AuthState::Granted : AuthState::Denied;
        if (!granted)
            qCInfo(lcDictation, "the microphone or speech recognition is not permitted; "
                                "dictation is off");
        if (granted && self->m_wantsRun)
            self->startWhenReady();
    });
}

void Dictation::loadBackends() {
    if (m_backendState != BackendState::NotLoaded)
        return;
    m_backendState = BackendState::Loading;
    std::weak_ptr<Link> weakLink = m_link;
    m_loader->load([weakLink] {
        if (auto link = weakLink.lock())
            link->post([](Dictation& self) { self.handleBackendsLoaded(); });
    });
}

void Dictation::handleBackendsLoaded() {
    SpeechBackends backends = m_loader->takeBackends();
    if (!backends.audioCapture || !backends.recognizers) {
        m_backendState = BackendState::Missing;
        return;
    }
    m_audioEngine = std::move(backends.audioCapture);
    m_recognizers = std::move(backends.recognizers);
    m_backendState = BackendState::Ready;
    // A stop() while loading means the press is over: no run.
    if (m_authState == AuthState::Granted && m_wantsRun)
        startWhenReady();
}

void Dictation::startWhenReady() {
    if (m_backendState == BackendState::Ready)
        startInternal();
}

void Dictation::requestAuthorization(std::function<void(bool granted)> completion) {
    std::weak_ptr<Link> link = m_link;
    auto answer = [link, completion = std::move(completion)](bool granted) {
        if (auto strong = link.lock())
            strong->post([completion, granted](Dictation&) { completion(granted); });
    };
    // The answers may come on any thread: they reach the state only through
    // the link.
    std::weak_ptr<Link> weakLink = m_link;
    m_permissions->requestMicrophoneAccess([answer, weakLink](bool granted) {
        if (!granted) {
            answer(false);
            return;
        }
        auto strong = weakLink.lock();
        if (!strong)
            return;
        // Ask for the second permission from the main thread, where the
        // permission object is certainly still alive.
        strong->post([answer](Dictation& self) {
            self.m_permissions->requestSpeechRecognitionAuthorization(
                [answer](SpeechAuthorization status) {
                    answer(status == SpeechAuthorization::Authorized);
                });
        });
    });
}

void Dictation::startInternal() {
    if (m_task)
        m_task->cancel();
    m_task.reset();

    std::shared_ptr<SpeechRecognizer> recognizer = m_recognizers->recognizer(QLocale());
    if (!recognizer)
        recognizer = m_recognizers->recognizer(QLocale(QLocale::English, QLocale::UnitedStates));
    if (!recognizer || !recognizer->isAvailable()) {
        if (!m_reportedNoRecognizer)
            qCWarning(lcDictation,
                      "no speech recogniser for %s or en_US can be used; "
                      "dictation is off",
                      qPrintable(QLocale().name()));
        m_reportedNoRecognizer = true;
        return;
    }
    m_recognizer = recognizer;
    // A start() without a stop() between: the old run gives way, so capture
    // never feeds two runs at once.
    if (m_audioEngine->isTapInstalled())
        endCapture();
    if (m_request)
        m_request->endAudio();
    m_runState = RunState::Idle;
    m_request = recognizer->makeRequest();
    m_transcript.clear();

    const quint64 run = ++m_run;
    std::weak_ptr<RecognitionRequest> weakRequest = m_request;
    std::weak_ptr<Link> weakLink = m_link;
    const bool tapped = m_audioEngine->installTap(
        framesPerBuffer,
        [weakRequest](std::span<const qint16> frames) {
            if (auto request = weakRequest.lock())
                request->append(frames);
        },
        [weakLink, run] {
            if (auto link = weakLink.lock())
                link->post([run](Dictation& self) { self.handleCaptureEnded(run); });
        });
    if (!tapped || !m_audioEngine->start()) {
        qCWarning(lcDictation, "cannot start recording for dictation");
        m_request.reset();
        return;
    }

    m_task = recognizer->startTask(m_request,
                                   [weakLink, run](const std::optional<RecognitionResult>& result,
                                                   std::optional<RecognitionError> error) {
                                       if (!result && !error)
                                           return;
                                       if (auto link = weakLink.lock())
                                           link->post([run, result, error](Dictation& self) {
                                               self.handleResult(run, result, error);
                                           });
                                   });
    m_runState = RunState::Running;
}

void Dictation::endCapture() {
    if (!m_audioEngine)
        return;
    m_audioEngine->stop();
    m_audioEngine->removeTap();
}

void Dictation::handleResult(quint64 run, const std::optional<RecognitionResult>& result,
                             std::optional<RecognitionError> error) {
    if (m_finishing.count(run)) {
        handleFinishingResult(run, result, error);
        return;
    }
    if (run != m_run)
        return;
    if (result) {
        m_transcript = result->text;
        if (onPartialResult) {
            QPointer<Dictation> self(this);
            onPartialResult(m_transcript);
            // The callback may have stopped the run or even destroyed us.
            if (!self || run != m_run)
                return;
        }
        if (!error && !result->isFinal)
            return;
    }
    if (error == RecognitionError::ModelUnavailable)
        qCWarning(lcDictation, "dictation stopped: the speech model is not usable");
    else if (error == RecognitionError::BadRequest)
        qCWarning(lcDictation, "dictation stopped: the recogniser refused the request");
    endCapture();
    m_runState = RunState::Ended;
}

void Dictation::handleCaptureEnded(quint64 run) {
    if (run != m_run || m_runState != RunState::Running)
        return;
    // Let the recogniser finish what it heard; its final result or error
    // then ends the run.
    endCapture();
    if (m_request)
        m_request->endAudio();
}

void Dictation::handleFinishingResult(quint64 run, const std::optional<RecognitionResult>& result,
                                      std::optional<RecognitionError> error) {
    Finishing& finishing = m_finishing.at(run);
    if (result)
        finishing.latest = result->text;
    if (!error && result && !result->isFinal)
        return;
    Finishing done = std::move(finishing);
    m_finishing.erase(run);
    done.task->cancel();
    // An empty final, or an error, takes nothing back from what was handed
    // over.
    if (done.latest.isEmpty() || done.latest == done.returned || !done.onFinalResult)
        return;
    done.onFinalResult(done.latest);
}

QString Dictation::stop() {
    const QString text = m_transcript;
    endCapture();
    if (m_request)
        m_request->endAudio();
    if (m_task && m_runState == RunState::Running) {
        // The recogniser is behind the voice (and while the model loads, it
        // has heard all of it): the words said just before the release are
        // still to come.
        m_finishing[m_run] = Finishing{std::move(m_task), text, QString(), onFinalResult};
    } else if (m_task) {
        m_task->cancel();
    }
    m_task.reset();
    m_request.reset();
    m_runState = RunState::Idle;
    m_wantsRun = false;
    ++m_run;
    return text;
}
