/*
 * Runs the speech recogniser on a real recording of "go forward ten meters", first through
 * requests and tasks, then through Dictation with a capture that plays the same file. Results
 * arrive on the recogniser's thread, so each test hands over a collector or callbacks, ends the
 * audio and polls until a final result or an error is there. Damaged model folders built at the
 * start cover lookup and load failures. The models are loaded on demand, and several tests depend
 * on whether that has happened yet.
 */
#include "DesktopSpeechPermissions.h"
#include "Dictation.h"
#include "PocketSphinxRecognizer.h"
#include "RawFileAudioCapture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

// Everything a recogniser reported, gathered from its thread.
struct Collector {
    // Guards both vectors: the handler fills them on the recogniser's thread while the test thread
    // polls finished().
    std::mutex mutex;
    std::vector<RecognitionResult> results;
    std::vector<RecognitionError> errors;

    // The handler keeps a pointer to this collector, which must therefore live until the task has
    // stopped reporting.
    SpeechRecognizer::ResultHandler handler() {
        return [this](const std::optional<RecognitionResult>& result,
                      std::optional<RecognitionError> error) {
            std::lock_guard lock(mutex);
            if (result)
                results.push_back(*result);
            if (error)
                errors.push_back(*error);
        };
    }
    // One error ends the wait, and so does a last result marked final; partial results alone do
    // not. It takes the mutex itself, so a test has to wait first and lock afterwards, or it would
    // block on its own lock.
    bool finished() {
        std::lock_guard lock(mutex);
        return !errors.empty() || (!results.empty() && results.back().isFinal);
    }
};

QString goForwardPath() {
    // QStringLiteral needs a string literal, so the build must define the macro with its quotes.
    return QStringLiteral(CARDWICK_GOFORWARD_RAW);
}

// Reads the file as bare 16-bit samples in the machine's byte order. A file that can't be opened
// gives an empty vector, so callers that need sound should check the size.
std::vector<qint16> goForwardSamples() {
    QFile file(goForwardPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // Halving drops an odd last byte, and the copy below uses the rounded count: 7 bytes give 3
    // samples and 6 bytes copied.
    std::vector<qint16> samples(size_t(bytes.size()) / 2);
    memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

// A failed QVERIFY returns from this helper alone. The test is marked as failed, but its caller
// carries on with the next line.
void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A model folder with the installed acoustic model and a language model that
// is garbage, or a damaged acoustic model.
enum class Damage { LanguageModel, AcousticModel, NoDictionary };

// Builds the layout that the lookup expects, with the folder's name repeated inside. For "de" that
// is de/de/ with the acoustic files, de/de.lm.bin and de/cmudict-de.dict. The damage decides which
// one of these parts is bad or absent.
void makeDamagedModel(const QString& folder, const QString& realAcousticModel, Damage damage) {
    const QString name = QDir(folder).dirName();
    QVERIFY(QDir().mkpath(folder + u'/' + name));
    // The acoustic files are links, which saves copying the installed model for each folder.
    for (const QString& file : QDir(realAcousticModel).entryList(QDir::Files))
        QVERIFY(QFile::link(realAcousticModel + u'/' + file, folder + u'/' + name + u'/' + file));
    if (damage == Damage::AcousticModel) {
        // mdef is a link at this point, and writing through it would aim at the installed file.
        // The link has to go first, so that the bad text lands in a new file of its own.
        QVERIFY(QFile::remove(folder + u'/' + name + u"/mdef"_s));
        writeFile(folder + u'/' + name + u"/mdef"_s, "not a model definition\n");
    }
    writeFile(folder + u'/' + name + u".lm.bin"_s,
              damage == Damage::LanguageModel ? "garbage" : "\\data\\\n");
    writeFile(folder + u'/' + name + u"-phone.lm.bin"_s, "garbage");
    // Without the dictionary the folder is incomplete, which is what the fr-ca case relies on.
    if (damage != Damage::NoDictionary)
        writeFile(folder + u"/cmudict-"_s + name + u".dict"_s, "hello HH AH L OW\n");
}

// Milliseconds, as an upper limit: the waiting macros return as soon as their condition holds, so
// a fast run doesn't pay for it.
constexpr int asanSlack = 60000; // the decoder runs many times slower under ASan

} // namespace

class tst_PocketSphinxRecognizer final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void modelFolderFollowsLocale_data();
    void modelFolderFollowsLocale();
    void modelFilesFound();
    void formatted_data();
    void formatted();

    void decodesGoForwardWithGrowingPartials();
    void dictatesGoForwardFromCapture();
    void brokenModelReportsErrorAndBecomesUnavailable();
    void cancelledTaskReportsNothing();
    void noAudioIsNoSpeech();
    void idleModelIsFreedAndReloadedWithoutLoss();
    void releaseBeforeRecognitionCaughtUpKeepsEveryWord_data();
    void releaseBeforeRecognitionCaughtUpKeepsEveryWord();

private:
    // Holds the damaged models and is deleted with its content when the test object goes.
    QTemporaryDir m_models;
    // Shared by several tests, so its model may already be loaded when one of them starts. Tests
    // that need an unloaded model make their own recogniser or factory.
    std::shared_ptr<PocketSphinxRecognizer> m_usEnglish;
};

// Runs once before the tests; if it fails, Qt Test skips them all, so they may use m_usEnglish
// without checking it for null.
void tst_PocketSphinxRecognizer::initTestCase() {
    QVERIFY2(QFile::exists(goForwardPath()), "pocketsphinx-testdata is not installed");
    QVERIFY(m_models.isValid());
    PocketSphinxRecognizerFactory factory;
    // The shared pointer keeps the recogniser alive after this local factory is gone. The cast is
    // unchecked but passes null through, so the check below still works.
    m_usEnglish = std::static_pointer_cast<PocketSphinxRecognizer>(
        factory.recognizer(QLocale(QLocale::English, QLocale::UnitedStates)));
    QVERIFY2(m_usEnglish, "pocketsphinx-en-us is not installed");
    // The installed acoustic model is the source of the links, so this has to follow the null
    // check.
    const QString acoustic = m_usEnglish->model().acousticModel;
    makeDamagedModel(m_models.filePath(u"de"_s), acoustic, Damage::LanguageModel);
    makeDamagedModel(m_models.filePath(u"fr-ca"_s), acoustic, Damage::NoDictionary);
    makeDamagedModel(m_models.filePath(u"it"_s), acoustic, Damage::AcousticModel);
}

void tst_PocketSphinxRecognizer::modelFolderFollowsLocale_data() {
    QTest::addColumn<QLocale>("locale");
    // An empty folder means that no recogniser is expected for the locale.
    QTest::addColumn<QString>("folder"); // "fake/" is the test's root, "debian/" the system's

    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << u"debian/en-us"_s;
    QTest::newRow("en_GB has no model")
        << QLocale(QLocale::English, QLocale::UnitedKingdom) << QString();
    // This folder is found although its language model is garbage: the lookup doesn't notice, and
    // the error comes when the model is loaded. A damaged acoustic model, as in the it_IT row, is
    // already refused here.
    QTest::newRow("de_DE by language")
        << QLocale(QLocale::German, QLocale::Germany) << u"fake/de"_s;
    QTest::newRow("de_AT by language")
        << QLocale(QLocale::German, QLocale::Austria) << u"fake/de"_s;
    QTest::newRow("fr_CA incomplete") << QLocale(QLocale::French, QLocale::Canada) << QString();
    QTest::newRow("it_IT damaged acoustic model")
        << QLocale(QLocale::Italian, QLocale::Italy) << QString();
    QTest::newRow("C") << QLocale::c() << QString();
}

void tst_PocketSphinxRecognizer::modelFolderFollowsLocale() {
    QFETCH(QLocale, locale);
    QFETCH(QString, folder);
    const QString debian = PocketSphinxRecognizerFactory::defaultModelRoots().constFirst();
    // Two roots are searched, the temporary one and the system's, so a single table covers damaged
    // and installed models.
    PocketSphinxRecognizerFactory factory({m_models.path(), debian});
    // Turns the table's short names into real paths, so "fake/de" becomes the temporary folder
    // plus "/de". An empty entry stays empty.
    folder.replace(u"fake/"_s, m_models.path() + u'/').replace(u"debian/"_s, debian + u'/');
    QCOMPARE(factory.modelFolder(locale), folder);
    QCOMPARE(factory.recognizer(locale) != nullptr, !folder.isEmpty());
    // Asking twice must give the same object. The dictation tests build on this: they ask the
    // factory for the very recogniser that Dictation uses and watch its model.
    if (!folder.isEmpty())
        QCOMPARE(factory.recognizer(locale), factory.recognizer(locale));
}

void tst_PocketSphinxRecognizer::modelFilesFound() {
    const PocketSphinxModel model = m_usEnglish->model();
    QVERIFY(model.acousticModel.endsWith(u"/en-us/en-us"_s));
    QVERIFY(model.languageModel.endsWith(u"/en-us/en-us.lm.bin"_s));
    QVERIFY(model.dictionary.endsWith(u"/en-us/cmudict-en-us.dict"_s));
    // A missing folder is not an error in itself; it gives a model description that reports itself
    // incomplete.
    QVERIFY(!PocketSphinxModel::inFolder(m_models.filePath(u"missing"_s)).isComplete());
}

void tst_PocketSphinxRecognizer::formatted_data() {
    QTest::addColumn<QByteArray>("hypothesis");
    QTest::addColumn<QString>("text");
    QTest::newRow("capital at the start")
        << QByteArray("go forward ten meters") << u"Go forward ten meters"_s;
    QTest::newRow("already capital") << QByteArray("I see") << u"I see"_s;
    QTest::newRow("blank") << QByteArray("  ") << QString();
    // The bytes are UTF-8, two for each accented letter, so the capital has to be made after
    // decoding and not on the first byte.
    QTest::newRow("non-ASCII") << QByteArray("\xc3\xa9t\xc3\xa9") << u"\u00c9t\u00e9"_s;
}

void tst_PocketSphinxRecognizer::formatted() {
    QFETCH(QByteArray, hypothesis);
    QFETCH(QString, text);
    QCOMPARE(PocketSphinxRecognizer::formatted(hypothesis.constData()), text);
    // A null hypothesis is accepted and gives an empty text, the same as a blank one.
    QCOMPARE(PocketSphinxRecognizer::formatted(nullptr), QString());
}

void tst_PocketSphinxRecognizer::decodesGoForwardWithGrowingPartials() {
    const std::vector<qint16> samples = goForwardSamples();
    // Also catches the empty vector that goForwardSamples() returns when the file can't be opened.
    QVERIFY(samples.size() > 16000);
    Collector collector;
    auto request = m_usEnglish->makeRequest();
    auto task = m_usEnglish->startTask(request, collector.handler());
    // Feeds the recording in pieces of 1024 samples, as a capture would. The last piece is
    // shorter: 2500 samples would go in as 1024, 1024 and 452.
    for (size_t offset = 0; offset < samples.size(); offset += 1024)
        request->append(
            std::span(samples).subspan(offset, std::min<size_t>(1024, samples.size() - offset)));
    // Tells the task that no more audio will come; the final result waited for below depends on
    // it.
    request->endAudio();
    QTRY_VERIFY_WITH_TIMEOUT(collector.finished(), asanSlack);

    std::lock_guard lock(collector.mutex);
    QVERIFY(collector.errors.empty());
    // At least two partial results besides the final one.
    QVERIFY(collector.results.size() >= 3);
    const RecognitionResult& final = collector.results.back();
    QVERIFY(final.isFinal);
    QCOMPARE(final.text, u"Go forward ten meters"_s);
    // All samples must be counted, including the short last piece.
    QCOMPARE(final.samplesHeard, qint64(samples.size()));
    // Equal counts are allowed; the number must just not go back.
    for (size_t i = 1; i < collector.results.size(); ++i)
        QVERIFY(collector.results[i].samplesHeard >= collector.results[i - 1].samplesHeard);
    // Written as i + 1 < size() because size() - 1 would wrap round for an empty vector.
    for (size_t i = 0; i + 1 < collector.results.size(); ++i)
        QVERIFY(!collector.results[i].isFinal);
    QVERIFY(collector.results.front().text.size() < final.text.size());
}

void tst_PocketSphinxRecognizer::dictatesGoForwardFromCapture() {
    // Dictation is not given a locale here, so the default one is set to a language whose model is
    // installed. The setting is process-wide and stays in force after this test.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Dictation takes ownership of the capture and the factory below; the raw pointers stay usable
    // for as long as it lives.
    auto* capture =
        new RawFileAudioCapture(goForwardPath(), RawFileAudioCapture::Pace::AsFastAsPossible);
    QVERIFY(capture->isLoaded());
    auto* factory = new PocketSphinxRecognizerFactory;
    Dictation dictation(std::unique_ptr<AudioCapture>(capture),
                        std::unique_ptr<SpeechRecognizerFactory>(factory),
                        std::make_unique<DesktopSpeechPermissions>());
    QStringList partials;
    dictation.onPartialResult = [&partials](const QString& text) { partials.append(text); };
    // The factory returns the same object for the same locale, so this is the recogniser that the
    // dictation will use.
    auto recognizer = std::static_pointer_cast<PocketSphinxRecognizer>(
        factory->recognizer(QLocale(QLocale::English, QLocale::UnitedStates)));
    // Nothing is loaded before the first dictation.
    QVERIFY(!recognizer->isModelLoaded());

    dictation.start();
    // The run ends by itself when the file has been played and decoded; stop() is called later,
    // just to fetch the text.
    QTRY_COMPARE_WITH_TIMEOUT(dictation.runState(), Dictation::RunState::Ended, asanSlack);
    QVERIFY(recognizer->isModelLoaded());
    QVERIFY2(partials.size() >= 2, qPrintable(partials.join(u" | ")));
    QVERIFY(partials.constFirst().size() < partials.constLast().size());
    QVERIFY(partials.constLast().contains(u"go forward ten meters"_s, Qt::CaseInsensitive));
    QVERIFY(partials.constLast().startsWith(u"Go"_s));
    // After the run has ended, stop() returns what the last partial result already showed.
    QCOMPARE(dictation.stop(), partials.constLast());
    QCOMPARE(capture->startCount(), 1);
    QVERIFY(!capture->isTapInstalled());
}

void tst_PocketSphinxRecognizer::brokenModelReportsErrorAndBecomesUnavailable() {
    // With the temporary folder as the single root, no installed model can step in for the broken
    // one.
    PocketSphinxRecognizerFactory factory({m_models.path()});
    auto recognizer = factory.recognizer(QLocale(QLocale::German, QLocale::Germany));
    QVERIFY(recognizer);
    // Still available, because the language model has not been read yet.
    QVERIFY(recognizer->isAvailable());
    Collector collector;
    auto request = recognizer->makeRequest();
    auto task = recognizer->startTask(request, collector.handler());
    // No audio is sent, and yet the error must be about the model, not about missing speech.
    request->endAudio();
    QTRY_VERIFY_WITH_TIMEOUT(collector.finished(), asanSlack);
    {
        // The inner block releases the mutex before the last check.
        std::lock_guard lock(collector.mutex);
        QVERIFY(collector.results.empty());
        QCOMPARE(collector.errors,
                 std::vector<RecognitionError>{RecognitionError::ModelUnavailable});
    }
    // Read without another wait, so the recogniser has to change this flag before it reports the
    // error.
    QVERIFY(!recognizer->isAvailable());
}

void tst_PocketSphinxRecognizer::cancelledTaskReportsNothing() {
    const std::vector<qint16> samples = goForwardSamples();
    Collector cancelled;
    auto request = m_usEnglish->makeRequest();
    auto task = m_usEnglish->startTask(request, cancelled.handler());
    request->append(samples);
    // Cancelled with all audio in but before endAudio(), so a final result would still have been
    // due.
    task->cancel();
    request->endAudio();

    // Utterances are decoded one after the other: once the next one is done,
    // the cancelled one has had every chance to report.
    Collector next;
    auto nextRequest = m_usEnglish->makeRequest();
    auto nextTask = m_usEnglish->startTask(nextRequest, next.handler());
    nextRequest->append(samples);
    nextRequest->endAudio();
    QTRY_VERIFY_WITH_TIMEOUT(next.finished(), asanSlack);
    std::lock_guard lock(cancelled.mutex);
    QVERIFY(cancelled.results.empty());
    QVERIFY(cancelled.errors.empty());

    // A request serves one task only.
    Collector reused;
    m_usEnglish->startTask(request, reused.handler());
    // Read without waiting or locking, because the refusal is delivered inside startTask() itself.
    QCOMPARE(reused.errors, std::vector<RecognitionError>{RecognitionError::BadRequest});
}

void tst_PocketSphinxRecognizer::noAudioIsNoSpeech() {
    Collector collector;
    auto request = m_usEnglish->makeRequest();
    auto task = m_usEnglish->startTask(request, collector.handler());
    request->endAudio();
    QTRY_VERIFY_WITH_TIMEOUT(collector.finished(), asanSlack);
    std::lock_guard lock(collector.mutex);
    // Silence gives an error and no result, so there is no final result with an empty text to
    // handle.
    QVERIFY(collector.results.empty());
    QCOMPARE(collector.errors, std::vector<RecognitionError>{RecognitionError::NoSpeech});
}

void tst_PocketSphinxRecognizer::idleModelIsFreedAndReloadedWithoutLoss() {
    const std::vector<qint16> samples = goForwardSamples();
    // No idle time at all: the model goes as soon as an utterance is over.
    auto recognizer = std::make_shared<PocketSphinxRecognizer>(m_usEnglish->model(),
                                                               std::chrono::milliseconds(0));
    // Decodes the whole recording once and returns when the collector has finished, so the caller
    // can look for the unloading next.
    const auto decodeAll = [&](Collector& collector) {
        auto request = recognizer->makeRequest();
        auto task = recognizer->startTask(request, collector.handler());
        // All of it at once, while the model is still loading.
        request->append(samples);
        request->endAudio();
        QTRY_VERIFY_WITH_TIMEOUT(collector.finished(), asanSlack);
    };
    // The second round is the one that proves the reload, since the first has ended with the model
    // freed.
    for (int round = 0; round < 2; ++round) {
        Collector collector;
        decodeAll(collector);
        // The model is freed after the final result is reported, so this needs a wait of its own.
        QTRY_VERIFY_WITH_TIMEOUT(!recognizer->isModelLoaded(), asanSlack);
        std::lock_guard lock(collector.mutex);
        QVERIFY(collector.errors.empty());
        QCOMPARE(collector.results.back().text, u"Go forward ten meters"_s);
        // Audio that came in during loading must be kept and decoded, not dropped.
        QCOMPARE(collector.results.back().samplesHeard, qint64(samples.size()));
    }
    // Freeing an idle model is not a failure, unlike the broken model above.
    QVERIFY(recognizer->isAvailable());

    // The same through dictation, from a capture that delivers everything
    // before the model is back.
    auto* capture =
        new RawFileAudioCapture(goForwardPath(), RawFileAudioCapture::Pace::AsFastAsPossible);
    auto* factory = new PocketSphinxRecognizerFactory(
        PocketSphinxRecognizerFactory::defaultModelRoots(), std::chrono::milliseconds(0));
    Dictation dictation(std::unique_ptr<AudioCapture>(capture),
                        std::unique_ptr<SpeechRecognizerFactory>(factory),
                        std::make_unique<DesktopSpeechPermissions>());
    auto dictated = std::static_pointer_cast<PocketSphinxRecognizer>(
        factory->recognizer(QLocale(QLocale::English, QLocale::UnitedStates)));
    QStringList texts;
    for (int round = 0; round < 2; ++round) {
        dictation.start();
        QTRY_COMPARE_WITH_TIMEOUT(dictation.runState(), Dictation::RunState::Ended, asanSlack);
        texts.append(dictation.stop());
        // Without this wait the next round could still find the model in memory and would not test
        // the reload.
        QTRY_VERIFY_WITH_TIMEOUT(!dictated->isModelLoaded(), asanSlack);
    }
    QCOMPARE(texts, QStringList(2, u"Go forward ten meters"_s));
    // The same capture object has been started twice, once in each round.
    QCOMPARE(capture->startCount(), 2);
}

void tst_PocketSphinxRecognizer::releaseBeforeRecognitionCaughtUpKeepsEveryWord_data() {
    QTest::addColumn<bool>("afterFirstPartial");
    // All of the voice is in, and the model is still loading.
    QTest::newRow("while the model loads") << false;
    QTest::newRow("after the first partial") << true;
}

void tst_PocketSphinxRecognizer::releaseBeforeRecognitionCaughtUpKeepsEveryWord() {
    QFETCH(bool, afterFirstPartial);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    auto* capture =
        new RawFileAudioCapture(goForwardPath(), RawFileAudioCapture::Pace::AsFastAsPossible);
    QVERIFY(capture->isLoaded());
    // Atomic because the capture may report from another thread while this one polls.
    std::atomic<qint64> delivered = 0;
    capture->onDelivered = [&delivered](qint64 samples) { delivered = samples; };
    // A factory of its own: its model is not loaded yet.
    Dictation dictation(std::unique_ptr<AudioCapture>(capture),
                        std::make_unique<PocketSphinxRecognizerFactory>(),
                        std::make_unique<DesktopSpeechPermissions>());
    QStringList partials;
    dictation.onPartialResult = [&partials](const QString& text) { partials.append(text); };
    QString final;
    dictation.onFinalResult = [&final](const QString& text) { final = text; };

    dictation.start();
    // The capture hands on whole buffers only.
    const qint64 whole = capture->sampleCount() / 1024 * 1024;
    QTRY_COMPARE_WITH_TIMEOUT(delivered.load(), whole, asanSlack);
    // The first row goes straight on to stop(); the second lets recognition show something first,
    // so the text has to be completed from a partial state.
    if (afterFirstPartial)
        QTRY_VERIFY_WITH_TIMEOUT(!partials.isEmpty(), asanSlack);
    const QString returned = dictation.stop();
    // stop() returns at once with what is known, while the rest is still being recognised. The
    // final text can't be judged until no run is left finishing.
    QTRY_COMPARE_WITH_TIMEOUT(dictation.finishingRuns(), 0, asanSlack);
    // An empty final means that stop() had already returned the whole sentence; otherwise
    // onFinalResult must have brought it.
    QCOMPARE(final.isEmpty() ? returned : final, u"Go forward ten meters"_s);
    // Checked after the finishing is over, so it also shows that no further partial result came
    // after stop().
    QCOMPARE(partials.isEmpty() ? QString() : partials.constLast(), returned);
}

// Gives the tests an application object with an event loop but no windows.
QTEST_GUILESS_MAIN(tst_PocketSphinxRecognizer)
#include "tst_pocketsphinxrecognizer.moc"
