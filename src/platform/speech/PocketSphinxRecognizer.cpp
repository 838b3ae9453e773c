/*
 * Turns buffers of microphone audio into growing text with PocketSphinx. A request and its task
 * share one Utterance: the request appends audio to it, and the task can cancel it. Starting a
 * task queues the utterance for the decoder's single thread, which loads the model on the first
 * job, feeds the buffers in order and reports partial texts, then one final text or an error. The
 * factory looks up a model folder for a locale and keeps one recognizer per folder.
 */
#include "PocketSphinxRecognizer.h"

#include "SpeechLog.h"

#include <pocketsphinx.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// One run's audio and its consumer, shared between the request (capture
// thread), the task (main thread) and the decoder thread.
struct Utterance {
    // Guards the audio queue and the two flags below. `cancelled` is atomic so that it can be read
    // without this lock, but it is set under it.
    std::mutex mutex;
    std::condition_variable wake;
    // As appended: one hypothesis follows each buffer, so the text grows
    // buffer by buffer even when the decoder has audio waiting.
    std::deque<std::vector<qint16>> audio;
    bool audioEnded = false;
    bool hasTask = false;
    std::atomic<bool> cancelled = false;

    // Held while the handler runs, so cancel() can wait out a call in flight.
    std::mutex handlerMutex;
    // Guarded by handlerMutex, not by `mutex`, so audio can still be appended while a handler
    // runs.
    SpeechRecognizer::ResultHandler handler;

    // The decoder thread runs the handler here with handlerMutex held. The handler must therefore
    // not cancel or destroy its own task directly, since cancel() takes the same mutex.
    void deliver(const std::optional<RecognitionResult>& result,
                 std::optional<RecognitionError> error) {
        std::lock_guard lock(handlerMutex);
        if (!cancelled && handler)
            handler(result, error);
    }

    // Once this returns, no call of the handler is running and none will follow. Calling it again
    // does no harm.
    void cancel() {
        {
            // Setting the flag under the lock keeps the decoder from testing its wait condition
            // just before the change and then sleeping through the wake-up.
            std::lock_guard lock(mutex);
            cancelled = true;
        }
        wake.notify_all();
        std::lock_guard lock(handlerMutex);
        // Frees whatever the handler captured now, not when the last owner of the utterance goes.
        handler = nullptr;
    }
};

class PocketSphinxRequest final : public RecognitionRequest {
public:
    std::shared_ptr<Utterance> utterance = std::make_shared<Utterance>();

    void append(std::span<const qint16> frames) override {
        {
            std::lock_guard lock(utterance->mutex);
            // Audio that arrives after the end is dropped, since the decoder may already have
            // given its final result.
            if (utterance->audioEnded)
                return;
            utterance->audio.emplace_back(frames.begin(), frames.end());
        }
        utterance->wake.notify_all();
    }

    void endAudio() override {
        {
            std::lock_guard lock(utterance->mutex);
            utterance->audioEnded = true;
        }
        utterance->wake.notify_all();
    }
};

class PocketSphinxTask final : public RecognitionTask {
public:
    explicit PocketSphinxTask(std::shared_ptr<Utterance> utterance)
        : m_utterance(std::move(utterance)) {}
    // Dropping the last reference to a task cancels its run, so the caller must keep the task for
    // as long as it wants results.
    ~PocketSphinxTask() override { m_utterance->cancel(); }

    void cancel() override { m_utterance->cancel(); }

private:
    std::shared_ptr<Utterance> m_utterance;
};

} // namespace

// The decoder and the thread that owns it. Utterances are decoded one after
// another, so a new run waits for a cancelled one to wind down.
class PocketSphinxDecoder {
public:
    explicit PocketSphinxDecoder(const PocketSphinxModel& model)
        : m_model(model) {}

    // The quit flag is set and the current job read under one lock, so the thread cannot take up
    // another job in between. Cancelling the current job wakes a decode that waits for audio;
    // without it the join could wait forever. Jobs still queued are discarded without a call to
    // their handlers. A model load in progress is waited for.
    ~PocketSphinxDecoder() {
        std::shared_ptr<Utterance> current;
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
            current = m_current;
        }
        m_wake.notify_all();
        if (current)
            current->cancel();
        if (m_thread.joinable())
            m_thread.join();
    }

    bool hasFailed() const { return m_failed; }
    bool isLoaded() const { return m_loaded; }

    void enqueue(std::shared_ptr<Utterance> job) {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
            // The thread starts with the first job, so a recognizer that is never used costs
            // neither a thread nor a loaded model.
            if (!m_thread.joinable())
                m_thread = std::thread(&PocketSphinxDecoder::run, this);
        }
        m_wake.notify_all();
    }

private:
    void run() {
        for (;;) {
            std::shared_ptr<Utterance> job;
            {
                std::unique_lock lock(m_mutex);
                // Cleared under the lock, because the destructor reads it from another thread.
                m_current.reset();
                m_wake.wait(lock, [this] { return m_quit || !m_jobs.empty(); });
                // Quitting goes before waiting jobs.
                if (m_quit)
                    break;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
                m_current = job;
            }
            // A job cancelled while it was queued is skipped, without even loading the model.
            if (!job->cancelled)
                decode(*job);
        }
        if (m_decoder)
            ps_free(m_decoder);
        m_decoder = nullptr;
    }

    // Loads once, on the decoder thread, as this can be slow. A failure is remembered: later jobs
    // fail at once without another attempt, and isAvailable() turns false.
    bool load() {
        if (m_decoder)
            return true;
        if (m_failed)
            return false;
        // These arrays have to stay alive while the configuration is built, which is given bare
        // pointers into them.
        const QByteArray hmm = QFile::encodeName(m_model.acousticModel);
        const QByteArray lm = QFile::encodeName(m_model.languageModel);
        const QByteArray dict = QFile::encodeName(m_model.dictionary);
        // The decoder keeps its own reference to the configuration.
        cmd_ln_t* config =
            cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(),
                        "-dict", dict.constData(), "-logfn", "/dev/null", nullptr);
        if (config) {
            m_decoder = ps_init(config);
            cmd_ln_free_r(config);
        }
        m_failed = m_decoder == nullptr;
        if (m_failed)
            qCWarning(lcSpeech, "cannot load the speech model (%s, %s, %s); dictation is off",
                      hmm.constData(), lm.constData(), dict.constData());
        m_loaded = m_decoder != nullptr;
        return m_decoder != nullptr;
    }

    // Runs one utterance to its end or its cancellation. A cancelled one delivers no final result
    // and no error.
    void decode(Utterance& job) {
        if (!load()) {
            job.deliver(std::nullopt, RecognitionError::ModelUnavailable);
            return;
        }
        if (ps_start_utt(m_decoder) < 0) {
            job.deliver(std::nullopt, RecognitionError::ModelUnavailable);
            return;
        }
        QString lastText;
        // Samples decoded so far, sent with each result: after two buffers of 1024 it is 2048.
        qint64 heard = 0;
        std::vector<qint16> chunk;
        for (;;) {
            bool ended = false;
            {
                std::unique_lock lock(job.mutex);
                job.wake.wait(
                    lock, [&job] { return job.cancelled || job.audioEnded || !job.audio.empty(); });
                if (job.cancelled)
                    break;
                if (!job.audio.empty()) {
                    chunk = std::move(job.audio.front());
                    job.audio.pop_front();
                }
                // The end counts only once the queue is drained. With endAudio() called and three
                // buffers waiting, the first two rounds give false and the third true.
                ended = job.audioEnded && job.audio.empty();
            }
            // Empty when the wake-up came from endAudio() alone, or when an empty buffer was
            // appended.
            if (!chunk.empty()) {
                // The two FALSE values ask for the search to run right away and say that this is
                // not the whole utterance.
                ps_process_raw(m_decoder, chunk.data(), chunk.size(), FALSE, FALSE);
                heard += qint64(chunk.size());
                chunk.clear();
                const QString text =
                    PocketSphinxRecognizer::formatted(ps_get_hyp(m_decoder, nullptr));
                // Buffers that leave the text unchanged or empty cause no call.
                if (!text.isEmpty() && text != lastText) {
                    lastText = text;
                    job.deliver(RecognitionResult{text, false, heard}, std::nullopt);
                }
            }
            if (ended) {
                ps_end_utt(m_decoder);
                // Asked for again because ending the utterance completes the search and can change
                // the text.
                const QString text =
                    PocketSphinxRecognizer::formatted(ps_get_hyp(m_decoder, nullptr));
                // Decided by the final text alone, even if partial texts were delivered before.
                if (text.isEmpty())
                    job.deliver(std::nullopt, RecognitionError::NoSpeech);
                else
                    job.deliver(RecognitionResult{text, true, heard}, std::nullopt);
                return;
            }
        }
        // Reached only by cancellation. The utterance must be closed here too, so that the next
        // job can start one on the same decoder.
        ps_end_utt(m_decoder);
    }

    PocketSphinxModel m_model;
    // Touched by the decoder thread only, and so without a lock; other threads read the two atomic
    // flags below.
    ps_decoder_t* m_decoder = nullptr;
    std::atomic<bool> m_failed = false;
    std::atomic<bool> m_loaded = false;

    // Guards the job queue, the current job, the quit flag and the start of the thread.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Utterance>> m_jobs;
    std::shared_ptr<Utterance> m_current;
    bool m_quit = false;
    std::thread m_thread;
};

namespace {

// Eight bytes cover the longest prefix passed in, which has four. A file that cannot be opened
// counts as no match.
bool startsWith(const QString& path, std::initializer_list<QByteArrayView> magics) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(8);
    for (QByteArrayView magic : magics) {
        if (head.startsWith(magic))
            return true;
    }
    return false;
}

// PocketSphinx ends the whole process, rather than failing, when an acoustic
// model file is damaged; files that plainly are not a model are not offered.
bool looksLikeAcousticModel(const QDir& dir) {
    if (!startsWith(dir.filePath(QStringLiteral("mdef")), {"BMDF", "0.3"}))
        return false;
    for (const char* name : {"means", "variances", "transition_matrices"}) {
        if (!startsWith(dir.filePath(QLatin1String(name)), {"s3\n"}))
            return false;
    }
    return QFileInfo::exists(dir.filePath(QStringLiteral("noisedict")));
}

} // namespace

// Parts that are not found stay unset in the returned model, so the caller has to check that it is
// complete.
PocketSphinxModel PocketSphinxModel::inFolder(const QString& folder) {
    PocketSphinxModel model;
    const QDir dir(folder);
    if (!dir.exists())
        return model;
    const QString name = dir.dirName();
    // The acoustic model is a subfolder, preferably the one named after the
    // folder.
    QStringList acoustic;
    for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (looksLikeAcousticModel(QDir(dir.filePath(sub))))
            acoustic.append(sub);
    }
    // In a folder "en-us", a subfolder "en-us" wins over "alt"; without it the first by name,
    // "alt", is taken.
    if (!acoustic.isEmpty())
        model.acousticModel = dir.filePath(acoustic.contains(name) ? name : acoustic.first());

    // A word model, not the phone model that sits beside it.
    const QStringList lms = dir.entryList(
        {QStringLiteral("*.lm.bin"), QStringLiteral("*.lm"), QStringLiteral("*.lm.DMP")},
        QDir::Files, QDir::Name);
    for (const QString& lm : lms) {
        // Skips "en-us-phone.lm.bin" and takes "en-us.lm.bin".
        if (!lm.contains(QLatin1String("-phone"))) {
            model.languageModel = dir.filePath(lm);
            break;
        }
    }
    const QStringList dicts = dir.entryList({QStringLiteral("*.dict")}, QDir::Files, QDir::Name);
    if (!dicts.isEmpty())
        model.dictionary = dir.filePath(dicts.first());
    return model;
}

PocketSphinxRecognizer::PocketSphinxRecognizer(const PocketSphinxModel& model)
    : m_model(model)
    , m_decoder(std::make_unique<PocketSphinxDecoder>(model)) {}

// Defined here because destroying the decoder needs its complete type.
PocketSphinxRecognizer::~PocketSphinxRecognizer() = default;

bool PocketSphinxRecognizer::isModelLoaded() const {
    return m_decoder->isLoaded();
}

// Stays true for a complete model until a load has failed, so the first run may still end with
// ModelUnavailable.
bool PocketSphinxRecognizer::isAvailable() const {
    return m_model.isComplete() && !m_decoder->hasFailed();
}

std::shared_ptr<RecognitionRequest> PocketSphinxRecognizer::makeRequest() {
    return std::make_shared<PocketSphinxRequest>();
}

std::shared_ptr<RecognitionTask>
PocketSphinxRecognizer::startTask(std::shared_ptr<RecognitionRequest> request,
                                  ResultHandler handler) {
    // A null request or one of another class gives null here; an empty utterance then stands in,
    // so that the code below has one to lock.
    auto* own = dynamic_cast<PocketSphinxRequest*>(request.get());
    std::shared_ptr<Utterance> utterance = own ? own->utterance : std::make_shared<Utterance>();
    bool usable = own != nullptr;
    {
        std::lock_guard lock(utterance->mutex);
        // Tested and set under one lock, so of two starts with the same request only the first is
        // accepted.
        usable = usable && !utterance->hasTask;
        utterance->hasTask = true;
    }
    auto task = std::make_shared<PocketSphinxTask>(utterance);
    if (!usable) {
        // This error arrives on the caller's thread, before startTask() returns.
        if (handler)
            handler(std::nullopt, RecognitionError::BadRequest);
        return task;
    }
    {
        std::lock_guard lock(utterance->handlerMutex);
        // Must be in place before the job is queued, as the decoder thread may deliver at once.
        utterance->handler = std::move(handler);
    }
    m_decoder->enqueue(utterance);
    return task;
}

// PocketSphinx gives null when it has no hypothesis, which becomes an empty text. "hello world "
// becomes "Hello world".
QString PocketSphinxRecognizer::formatted(const char* hypothesis) {
    QString text = QString::fromUtf8(hypothesis ? hypothesis : "").trimmed();
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

PocketSphinxRecognizerFactory::PocketSphinxRecognizerFactory(QStringList modelRoots)
    : m_modelRoots(std::move(modelRoots)) {}

QStringList PocketSphinxRecognizerFactory::defaultModelRoots() {
    QStringList roots;
#ifdef CARDWICK_POCKETSPHINX_MODELDIR
    roots.append(QStringLiteral(CARDWICK_POCKETSPHINX_MODELDIR));
#endif
    const QString debian = QStringLiteral("/usr/share/pocketsphinx/model");
    // The build's own folder may be this very one; it is then searched only once.
    if (!roots.contains(debian))
        roots.append(debian);
    return roots;
}

// For "en_US" it tries "en-us" in every root and then "en" in every root, so an exact match in a
// later root beats a language match in an earlier one. The "C" locale has no model and gives an
// empty result.
QString PocketSphinxRecognizerFactory::modelFolder(const QLocale& locale) const {
    const QString full = locale.name().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    const QString language = full.section(QLatin1Char('-'), 0, 0);
    QStringList names{full};
    if (language != full)
        names.append(language);
    for (const QString& name : names) {
        if (name.isEmpty() || name == QLatin1String("c"))
            continue;
        for (const QString& root : m_modelRoots) {
            const QString folder = QDir(root).filePath(name);
            if (PocketSphinxModel::inFolder(folder).isComplete())
                return folder;
        }
    }
    return {};
}

std::shared_ptr<SpeechRecognizer> PocketSphinxRecognizerFactory::recognizer(const QLocale& locale) {
    const QString folder = modelFolder(locale);
    if (folder.isEmpty())
        return nullptr;
    // Keyed by folder, not locale: if en_US and en_GB both fall back to "en", they share one
    // recognizer with its decoder and loaded model. One whose model failed to load is kept as well
    // and not tried again.
    auto& recognizer = m_recognizers[folder];
    if (!recognizer)
        recognizer = std::make_shared<PocketSphinxRecognizer>(PocketSphinxModel::inFolder(folder));
    return recognizer;
}
