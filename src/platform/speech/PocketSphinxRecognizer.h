#pragma once

#include "SpeechRecognizer.h"

#include <QHash>
#include <QString>
#include <QStringList>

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
// loaded there, at the first task, and kept while the recogniser lives.
class PocketSphinxRecognizer final : public SpeechRecognizer {
public:
    explicit PocketSphinxRecognizer(const PocketSphinxModel& model);
    ~PocketSphinxRecognizer() override;

    const PocketSphinxModel& model() const { return m_model; }
    // Whether the model has been loaded; a failed load also leaves it false.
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
    explicit PocketSphinxRecognizerFactory(QStringList modelRoots = defaultModelRoots());

    // The folder that pkg-config names for the installed PocketSphinx, then
    // the Debian package's own.
    static QStringList defaultModelRoots();
    QString modelFolder(const QLocale& locale) const;

    std::shared_ptr<SpeechRecognizer> recognizer(const QLocale& locale) override;

private:
    QStringList m_modelRoots;
    QHash<QString, std::shared_ptr<PocketSphinxRecognizer>> m_recognizers;
};
