#pragma once

#include "DictationSource.h"

#include <memory>

class Dictation;

// The card's dictation source over the desktop's speech engine.
class EngineDictation final : public DictationSource {
public:
    explicit EngineDictation(std::unique_ptr<Dictation> engine);
    ~EngineDictation() override;

    void start() override;
    QString stop() override;

private:
    std::unique_ptr<Dictation> m_engine;
};
