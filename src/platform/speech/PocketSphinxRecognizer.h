#pragma once

#include "SpeechRecognizer.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class PocketSphinxDecoder;

// The files of one PocketSphinx model folder.
struct PocketSphinxModel {
    QString acousticModel; // folder
    QString languageModel;
    QString dictionary;

    bool isComplete() const {
        return !acousticModel.isEmpty() && !languageModel.isEmpty() && !dictionary.isEmpty();
    }
    // Finds the files in a folder laid out as Debian's pocketsphinx-en-us is.
    static PocketSphinxModel inFolder(const QString& folder);
};

// CMU PocketSphinx on one model, decoding on a thread of its own. The model is
// loaded there at the first task and kept until no task has come for the idle
// period (about 100 MiB, too much to hold for a dictation now and then); a task
// after that loads it again.
class PocketSphinxRecognizer final : public SpeechRecognizer {
public:
    static constexpr std::chrono::milliseconds defaultIdlePeriod = std::chrono::seconds(60);

    explicit PocketSphinxRecognizer(const PocketSphinxModel& model,
                                    std::chrono::milliseconds idlePeriod = defaultIdlePeriod);
    ~PocketSphinxRecognizer() override;

    const PocketSphinxModel& model() const { return m_model; }
    // Whether the model is loaded now; a failed load also leaves it false.
    bool isModelLoaded() const;

    bool isAvailable() const override;
    std::shared_ptr<RecognitionRequest> makeRequest() override;
    std::shared_ptr<RecognitionTask> startTask(std::shared_ptr<RecognitionRequest> request,
                                               ResultHandler handler) override;

    // The recogniser's words as they are, with a capital at the start.
    static QString formatted(const char* hypothesis);

private:
    PocketSphinxModel m_model;
    std::unique_ptr<PocketSphinxDecoder> m_decoder;
};

// Picks the model folder for a locale under the model roots: "en-us" for
// en_US, else the language alone ("de"). One recogniser per folder, reused.
class PocketSphinxRecognizerFactory final : public SpeechRecognizerFactory {
public:
    explicit PocketSphinxRecognizerFactory(
        QStringList modelRoots = defaultModelRoots(),
        std::chrono::milliseconds idlePeriod = PocketSphinxRecognizer::defaultIdlePeriod);

    // The folder that pkg-config names for the installed PocketSphinx, then
    // the Debian package's own.
    static QStringList defaultModelRoots();
    QString modelFolder(const QLocale& locale) const;

    std::shared_ptr<SpeechRecognizer> recognizer(const QLocale& locale) override;

private:
    QStringList m_modelRoots;
    std::chrono::milliseconds m_idlePeriod;
    QHash<QString, std::shared_ptr<PocketSphinxRecognizer>> m_recognizers;
};
