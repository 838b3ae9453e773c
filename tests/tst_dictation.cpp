/*
 * Runs a Dictation on fake capture, recogniser, permissions and loader, so that each test decides
 * when an answer, a result or an error comes in. A start() asks for the microphone, then for
 * speech, and once both are granted installs the tap, starts the capture and opens a recognition
 * task. Answers and results are queued for the main thread and take effect when settle() delivers
 * them, which is why many checks stand on both sides of that call. A stop() returns the text so
 * far at once, while the recogniser may still finish and report through onFinalResult. The rigs
 * keep plain pointers to fakes that the Dictation owns, so those must not be used once it is
 * destroyed.
 */
#include "Dictation.h"
#include "FakeSpeechBackends.h"
#include "LogCapture.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTest>

using namespace Qt::StringLiterals;

// A Dictation on fakes; `granted` answers both permissions at the first start.
struct Rig {
    // Ownership passes to the Dictation in the constructor, and these pointers dangle after
    // dictation.reset(). The recogniser is shared and stays valid.
    FakeCapture* capture = new FakeCapture;
    FakeRecognizerFactory* factory = new FakeRecognizerFactory;
    FakePermissions* permissions = new FakePermissions;
    std::shared_ptr<FakeRecognizer> recognizer = std::make_shared<FakeRecognizer>();
    std::unique_ptr<Dictation> dictation;
    QStringList partials;

    Rig() {
        // The one locale with a recogniser; tests clear or replace this entry to take it away.
        factory->byLocale.insert(u"en_US"_s, recognizer);
        dictation = std::make_unique<Dictation>(std::unique_ptr<AudioCapture>(capture),
                                                std::unique_ptr<SpeechRecognizerFactory>(factory),
                                                std::unique_ptr<SpeechPermissions>(permissions));
        // The callback keeps a pointer to this rig, so a Rig has to stay where it was built.
        dictation->onPartialResult = [this](const QString& text) { partials.append(text); };
    }

    // The order matters: the speech question is asked only after the microphone's answer has
    // reached the main thread, so there is nothing to answer before the first settle().
    void grant() {
        permissions->answerMicrophone(true);
        settle();
        permissions->answerSpeech(SpeechAuthorization::Authorized);
        settle();
    }
    // Starts a run with permission granted.
    void startRunning() {
        // Can be called again on the same rig: the permission is known by then, so grant() is left
        // out and the run starts inside start().
        dictation->start();
        if (dictation->authState() == AuthState::Unknown)
            grant();
        // A failed comparison here leaves just this helper. The failure is recorded, but the
        // calling test goes on.
        QCOMPARE(dictation->runState(), Dictation::RunState::Running);
    }
    // No event loop runs in these tests, so queued calls wait until this delivers them. Static,
    // because LoadingRig uses it too.
    static void settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
};

// The same fakes, handed over by a loader at the first start.
struct LoadingRig {
    FakeCapture* capture = new FakeCapture;
    std::shared_ptr<FakeRecognizer> recognizer = std::make_shared<FakeRecognizer>();
    FakeBackendLoader* loader = new FakeBackendLoader;
    FakePermissions* permissions = new FakePermissions;
    std::unique_ptr<Dictation> dictation;

    LoadingRig() {
        auto* factory = new FakeRecognizerFactory;
        factory->byLocale.insert(u"en_US"_s, recognizer);
        // The loader owns both backends until the Dictation takes them, so the capture pointer is
        // good only as long as one of the two holds it.
        loader->backends.audioCapture.reset(capture);
        loader->backends.recognizers.reset(factory);
        dictation = std::make_unique<Dictation>(std::unique_ptr<SpeechBackendLoader>(loader),
                                                std::unique_ptr<SpeechPermissions>(permissions));
    }
    void grant() {
        permissions->answerMicrophone(true);
        Rig::settle();
        permissions->answerSpeech(SpeechAuthorization::Authorized);
        Rig::settle();
    }
    // Reports the load as done and then delivers that news to the main thread; without the second
    // step the Dictation would not know yet.
    void finishLoading() {
        loader->finish();
        Rig::settle();
    }
};

class tst_Dictation final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Fixes the locale so that en_US, the one the rigs provide, is asked for first whatever the
    // machine is set to.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void permissionAnswers_data();
    void permissionAnswers();
    void deniedNeverAsksOrCapturesAgain();
    void grantedIsNotAskedAgain();
    void startWhilePermissionPendingStartsOneRun();
    void stopWhilePermissionPendingStartsNoRun();

    void fallsBackToUsEnglish();
    void noRecognizerAtAllStartsNothing();
    void unavailableRecognizerKeepsFields();

    void partialsReachCallbackInOrder();
    void tapFeedsTheRequestInFixedBuffers();
    void finalResultEndsCaptureByItself();
    void errorEndsCaptureAndKeepsText();
    void failuresAreLoggedOnceWithoutTheText();
    void stopTwiceReturnsSameText();
    void lateResultAfterStopIsDropped();
    void wordsHeardBeforeStopStillArrive_data();
    void wordsHeardBeforeStopStillArrive();
    void finishingRunOutlivesTheNextStart();
    void captureThatCannotStartAbandonsRun();
    void captureEndingByItselfFinishesRecognition();
    void secondStartNeverInstallsSecondTap();
    void answersAfterDestructionAreHarmless();

    void loadsAtFirstStartAndRunsWhenBothAreIn_data();
    void loadsAtFirstStartAndRunsWhenBothAreIn();
    void stopWhileLoadingStartsNoRun();
    void failedLoadNeverRuns();
    void loadEndingAfterDestructionIsHarmless();
};

// A refused microphone makes the speech question pointless, so only that row expects it not to be
// asked. Of the speech answers just Authorized grants; even NotDetermined counts as a refusal.
void tst_Dictation::permissionAnswers_data() {
    QTest::addColumn<bool>("microphone");
    QTest::addColumn<SpeechAuthorization>("speech");
    QTest::addColumn<bool>("speechAsked");
    QTest::addColumn<AuthState>("state");

    QTest::newRow("microphone refused")
        << false << SpeechAuthorization::Authorized << false << AuthState::Denied;
    QTest::newRow("speech denied")
        << true << SpeechAuthorization::Denied << true << AuthState::Denied;
    QTest::newRow("speech restricted")
        << true << SpeechAuthorization::Restricted << true << AuthState::Denied;
    QTest::newRow("speech not determined")
        << true << SpeechAuthorization::NotDetermined << true << AuthState::Denied;
    QTest::newRow("both granted") << true << SpeechAuthorization::Authorized << true
                                  << AuthState::Granted;
}

void tst_Dictation::permissionAnswers() {
    QFETCH(bool, microphone);
    QFETCH(SpeechAuthorization, speech);
    QFETCH(bool, speechAsked);
    QFETCH(AuthState, state);

    Rig rig;
    rig.dictation->start();
    // The questions come one after the other: the speech question waits for the microphone's
    // answer.
    QCOMPARE(rig.permissions->microphoneAsks, 1);
    QCOMPARE(rig.permissions->speechAsks, 0);
    rig.permissions->answerMicrophone(microphone);
    Rig::settle();
    QCOMPARE(rig.permissions->speechAsks, speechAsked ? 1 : 0);
    // Nothing is settled until the answer reaches the main thread.
    QCOMPARE(rig.dictation->authState(), speechAsked ? AuthState::Unknown : state);
    if (speechAsked) {
        rig.permissions->answerSpeech(speech);
        // The answer has been given but is still queued, so the state must not have moved yet.
        QCOMPARE(rig.dictation->authState(), AuthState::Unknown);
        Rig::settle();
    }
    QCOMPARE(rig.dictation->authState(), state);
    // The start() from the top of the test is carried out as soon as the permission is there,
    // without a second call.
    QCOMPARE(rig.capture->starts, state == AuthState::Granted ? 1 : 0);
    QCOMPARE(rig.dictation->runState(), state == AuthState::Granted ? Dictation::RunState::Running
                                                                    : Dictation::RunState::Idle);
}

void tst_Dictation::deniedNeverAsksOrCapturesAgain() {
    Rig rig;
    rig.dictation->start();
    rig.permissions->answerMicrophone(false);
    Rig::settle();
    QCOMPARE(rig.dictation->stop(), QString());
    // Repeated presses after a refusal must do nothing at all, so the counts below are still those
    // of the first start.
    for (int i = 0; i < 3; ++i) {
        rig.dictation->start();
        Rig::settle();
        rig.dictation->stop();
    }
    QCOMPARE(rig.dictation->authState(), AuthState::Denied);
    QCOMPARE(rig.permissions->microphoneAsks, 1);
    QCOMPARE(rig.permissions->speechAsks, 0);
    QCOMPARE(rig.capture->installs, 0);
    QCOMPARE(rig.capture->starts, 0);
    QCOMPARE(rig.recognizer->tasksStarted, 0);
}

void tst_Dictation::grantedIsNotAskedAgain() {
    Rig rig;
    rig.startRunning();
    rig.dictation->stop();
    rig.dictation->start();
    // No settle() is needed here: with the permission known, start() gets to Running before it
    // returns.
    QCOMPARE(rig.dictation->runState(), Dictation::RunState::Running);
    QCOMPARE(rig.permissions->microphoneAsks, 1);
    QCOMPARE(rig.permissions->speechAsks, 1);
    QCOMPARE(rig.capture->starts, 2);
}

// Three presses before any answer are one wish to run: one question each, one tap and one task.
void tst_Dictation::startWhilePermissionPendingStartsOneRun() {
    Rig rig;
    rig.dictation->start();
    rig.dictation->start();
    rig.dictation->start();
    QCOMPARE(rig.permissions->microphoneAsks, 1);
    rig.grant();
    QCOMPARE(rig.permissions->speechAsks, 1);
    QCOMPARE(rig.capture->installs, 1);
    QCOMPARE(rig.capture->starts, 1);
    QCOMPARE(rig.recognizer->tasksStarted, 1);
}

void tst_Dictation::stopWhilePermissionPendingStartsNoRun() {
    Rig rig;
    rig.dictation->start();
    rig.permissions->answerMicrophone(true);
    Rig::settle();
    // The stop falls between the two answers. It withdraws the wish to run but not the question,
    // so the late answer is still recorded as Granted below.
    QCOMPARE(rig.dictation->stop(), QString());
    rig.permissions->answerSpeech(SpeechAuthorization::Authorized);
    Rig::settle();
    QCOMPARE(rig.dictation->authState(), AuthState::Granted);
    QCOMPARE(rig.capture->starts, 0);
    QCOMPARE(rig.dictation->runState(), Dictation::RunState::Idle);

    // The permission is settled: the next press starts at once.
    rig.dictation->start();
    QCOMPARE(rig.capture->starts, 1);
    QCOMPARE(rig.permissions->microphoneAsks, 1);
}

void tst_Dictation::fallsBackToUsEnglish() {
    QLocale::setDefault(QLocale(QLocale::Welsh, QLocale::UnitedKingdom));
    Rig rig;
    rig.startRunning();
    // Put back before the comparisons, because a failing one leaves the function and the later
    // tests would then run in Welsh.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The user's own locale is tried first, and en_US only after nothing was found for it.
    QCOMPARE(rig.factory->asked, QStringList({u"cy_GB"_s, u"en_US"_s}));
    QCOMPARE(rig.dictation->recognizer(), rig.recognizer.get());
}

void tst_Dictation::noRecognizerAtAllStartsNothing() {
    Rig rig;
    // Must come before the start, since the recogniser is looked up when the run begins.
    rig.factory->byLocale.clear();
    rig.dictation->start();
    rig.grant();
    // Having no recogniser is not a refusal: the permission stays granted, but neither a request
    // nor a tap is made.
    QCOMPARE(rig.dictation->authState(), AuthState::Granted);
    QCOMPARE(rig.dictation->recognizer(), nullptr);
    QVERIFY(!rig.dictation->hasRequest());
    QCOMPARE(rig.capture->installs, 0);
    QCOMPARE(rig.capture->starts, 0);
    QCOMPARE(rig.dictation->runState(), Dictation::RunState::Idle);
}

void tst_Dictation::unavailableRecognizerKeepsFields() {
    Rig rig;
    rig.startRunning();
    rig.recognizer->report(u"hello"_s);
    Rig::settle();
    const auto firstTask = rig.recognizer->lastTask;
    const auto firstRequest = rig.recognizer->lastRequest;

    // Alt is pressed again while the run goes on, and the recogniser has
    // become unavailable; a recogniser for another locale would do the same.
    auto other = std::make_shared<FakeRecognizer>();
    other->available = false;
    // The factory will now hand out the unavailable recogniser, while the Dictation still holds
    // the first.
    rig.factory->byLocale.insert(u"en_US"_s, other);
    rig.dictation->start();

    // The second start gives up the old task before it finds the new recogniser unusable.
    // Everything else stays as it was: recogniser, request, tap and text.
    QCOMPARE(firstTask->cancels, 1);
    QVERIFY(!rig.dictation->hasTask());
    QCOMPARE(rig.dictation->recognizer(), rig.recognizer.get());
    QVERIFY(rig.dictation->hasRequest());
    QCOMPARE(firstRequest->endAudioCalls, 0);
    QCOMPARE(rig.dictation->transcript(), u"hello"_s);
    QCOMPARE(other->tasksStarted, 0);
    QCOMPARE(rig.capture->installs, 1);
    // The text heard before the failed restart is not lost.
    QCOMPARE(rig.dictation->stop(), u"hello"_s);
}

void tst_Dictation::partialsReachCallbackInOrder() {
    Rig rig;
    rig.startRunning();
    rig.recognizer->report(u"hello"_s);
    rig.recognizer->report(u"hello world"_s);
    // Both are queued before either reaches the main thread.
    QVERIFY(rig.partials.isEmpty());
    // The transcript, like the callback, changes only on the main thread.
    QCOMPARE(rig.dictation->transcript(), QString());
    Rig::settle();
    // Each partial carries the whole text so far, so both are passed on, in order, and the latest
    // becomes the transcript.
    QCOMPARE(rig.partials, QStringList({u"hello"_s, u"hello world"_s}));
    QCOMPARE(rig.dictation->transcript(), u"hello world"_s);
    QCOMPARE(rig.dictation->runState(), Dictation::RunState::Running);
    QVERIFY(rig.capture->capturing);
    QCOMPARE(rig.dictation->stop(), u"hello world"_s);
}

void tst_Dictation::tapFeedsTheRequestInFixedBuffers() {
    Rig rig;
    rig.startRunning();
    QCOMPARE(rig.capture->framesPerBuffer, 1024);
    rig.capture->feed(1024);
    rig.capture->feed(1024);
    // Two buffers of 1024 frames make 2048, so nothing is dropped or counted twice.
    QCOMPARE(rig.recognizer->lastRequest->appended, 2048);

    // The tap holds the request weakly: a stopped run's request is let go.
    const std::weak_ptr<FakeRequest> request = rig.recognizer->lastRequest;
    // A copy, so that the tap can still be called after the run has been stopped.
    AudioCapture::Tap tap = rig.capture->tap;
    rig.dictation->stop();
    // The fake holds a reference of its own; once that is dropped, only the Dictation or the tap
    // could keep the request alive.
    rig.recognizer->lastRequest.reset();
    QVERIFY(request.expired());
    std::vector<qint16> samples(1024);
    // A buffer that comes in late finds the request gone and has to be ignored without a crash.
    tap(samples);
}

void tst_Dictation::finalResultEndsCaptureByItself() {
    Rig rig;
    rig.startRunning();
    rig.recognizer->report(u"go"_s);
    // The second argument marks the result as final.
    rig.recognizer->report(u"go forward"_s, true);
    Rig::settle();
    QCOMPARE(rig.partials, QStringList({u"go"_s, u"go forward"_s}));
    // Ended is not Idle: the capture and its tap are gone, but the task and the request are kept
    // until stop() clears them.
    QCOMPARE(rig.dictation->runState(), Dictation::RunState::Ended);
    QVERIFY(!rig.capture->capturing);
    QVERIFY(!rig.capture->isTapInstalled());
    QVERIFY(rig.dictation->hasTask());
    QVERIFY(rig.dictation->hasRequest());

    // Held here because stop() lets go of both, and their counters are read afterwards.
    const auto request = rig.recognizer->lastRequest;
    const auto task = rig.recognizer->lastTask;
    QCOMPARE(rig.dictation->stop(), u"go forward"_s);
    QCOMPARE(request->endAudioCalls, 1);
    // The final result is already in, so stop() closes the task right away. Without one it would
    // be left to finish, as wordsHeardBeforeStopStillArrive() shows.
    QCOMPARE(task->cancels, 1);
    QVERIFY(!rig.dictation->hasTask());
    QVERIFY(!rig.dictation->hasRequest());
    QCOMPARE(rig.dictation->runState(), Dictation::RunState::Idle);
}

void tst_Dictation::errorEndsCaptureAndKeepsText() {
    Rig rig;
    rig.startRunning();
    rig.recognizer->report(u"go forward"_s);
    rig.recognizer->fail();
    Rig::settle();
    // The error itself is no partial; it ends the capture and leaves the text as it was.
    QCOMPARE(rig.partials, QStringList({u"go forward"_s}));
    QCOMPARE(rig.dictation->runState(), Dictation::RunState::Ended);
    QVERIFY(!rig.capture->isTapInstalled());
    QCOMPARE(rig.dictation->transcript(), u"go forward"_s);
    QCOMPARE(rig.dictation->stop(), u"go forward"_s);
}

void tst_Dictation::failuresAreLoggedOnceWithoutTheText() {
    LogCapture log;
    const QString category = u"cardwick.dictation"_s;
    Rig rig;
    rig.startRunning();
    rig.recognizer->report(u"meet Ann at noon"_s);
    rig.recognizer->fail(RecognitionError::ModelUnavailable);
    Rig::settle();
    QCOMPARE(log.in(category).size(), 1);
    QVERIFY(log.in(category).first().text.contains(u"speech model"_s));
    // What was said is private and must not turn up in the log, not even next to an error.
    QVERIFY(!log.mentions(u"Ann"_s));
    rig.dictation->stop();

    // Hearing nothing is no failure.
    rig.startRunning();
    rig.recognizer->fail(RecognitionError::NoSpeech);
    Rig::settle();
    rig.dictation->stop();
    // Still the one entry from the first failure.
    QCOMPARE(log.in(category).size(), 1);

    // A recogniser that is missing for good is reported once, not per press.
    Rig none;
    none.factory->byLocale.clear();
    none.dictation->start();
    none.grant();
    none.dictation->stop();
    none.dictation->start();
    none.dictation->stop();
    // Two presses without a recogniser add one entry: 1 + 1 = 2.
    QCOMPARE(log.in(category).size(), 2);
    QVERIFY(log.in(category).last().text.contains(u"no speech recogniser"_s));
}

void tst_Dictation::stopTwiceReturnsSameText() {
    Rig rig;
    rig.startRunning();
    rig.recognizer->report(u"ten meters"_s);
    Rig::settle();
    const auto request = rig.recognizer->lastRequest;
    QCOMPARE(rig.dictation->stop(), u"ten meters"_s);
    // The second call repeats the text but does nothing else: the audio is ended once and one run
    // is finishing, not two.
    QCOMPARE(rig.dictation->stop(), u"ten meters"_s);
    QCOMPARE(request->endAudioCalls, 1);
    QCOMPARE(rig.dictation->finishingRuns(), 1);
    QCOMPARE(rig.dictation->transcript(), u"ten meters"_s);

    // Stopping a Dictation that never ran is just as harmless.
    Rig idle;
    QCOMPARE(idle.dictation->stop(), QString());
    QCOMPARE(idle.dictation->stop(), QString());
}

void tst_Dictation::lateResultAfterStopIsDropped() {
    Rig rig;
    rig.startRunning();
    rig.recognizer->report(u"go"_s);
    Rig::settle();
    // Produced before stop(), reaching the main thread after it.
    rig.recognizer->report(u"go forward"_s);
    rig.recognizer->report(u"go forward ten"_s, true);
    // Both later results are still queued, so the text is the one that had reached the main
    // thread.
    QCOMPARE(rig.dictation->stop(), u"go"_s);
    Rig::settle();
    QCOMPARE(rig.partials, QStringList({u"go"_s}));
    // stop() has already handed out this text, so the transcript must not change behind the
    // caller's back.
    QCOMPARE(rig.dictation->transcript(), u"go"_s);
    QCOMPARE(rig.dictation->runState(), Dictation::RunState::Idle);

    // Nor does the old run's late text leak into the next one.
    const auto oldHandler = rig.recognizer->handler;
    rig.dictation->start();
    // Calls the first run's handler directly while the second run is going, as a slow recogniser
    // would.
    oldHandler(RecognitionResult{u"stale"_s, false, 0}, std::nullopt);
    Rig::settle();
    QCOMPARE(rig.partials, QStringList({u"go"_s}));
    // The new start cleared the old text, and the stale result did not fill it again.
    QCOMPARE(rig.dictation->transcript(), QString());
}

void tst_Dictation::wordsHeardBeforeStopStillArrive_data() {
    QTest::addColumn<QStringList>("beforeStop");
    QTest::addColumn<QStringList>("afterStop"); // the last one final, unless an error follows
    QTest::addColumn<bool>("error");
    // What onFinalResult is to be told after stop(): one text at most, and none if there is
    // nothing beyond what stop() returned.
    QTest::addColumn<QStringList>("finals");

    QTest::newRow("more words") << QStringList{u"go"_s}
                                << QStringList{u"go forward"_s, u"go forward ten meters"_s} << false
                                << QStringList{u"go forward ten meters"_s};
    // The model was still loading when Alt came up.
    QTest::newRow("nothing yet") << QStringList{} << QStringList{u"go forward"_s} << false
                                 << QStringList{u"go forward"_s};
    // The final text equals the one stop() returned, so telling it again would deliver the same
    // words twice.
    QTest::newRow("nothing new") << QStringList{u"go"_s} << QStringList{u"go"_s} << false
                                 << QStringList{};
    // An empty final must not wipe out words that were already handed over.
    QTest::newRow("empty final") << QStringList{u"go"_s} << QStringList{QString()} << false
                                 << QStringList{};
    // No final result comes here, so the last partial before the error has to serve as one.
    QTest::newRow("error after more words") << QStringList{u"go"_s} << QStringList{u"go forward"_s}
                                            << true << QStringList{u"go forward"_s};
    // The error brings no new words, so there is nothing to tell.
    QTest::newRow("error alone") << QStringList{u"go"_s} << QStringList{} << true << QStringList{};
}

void tst_Dictation::wordsHeardBeforeStopStillArrive() {
    QFETCH(QStringList, beforeStop);
    QFETCH(QStringList, afterStop);
    QFETCH(bool, error);
    QFETCH(QStringList, finals);

    Rig rig;
    rig.startRunning();
    for (const QString& text : beforeStop)
        rig.recognizer->report(text);
    Rig::settle();
    QStringList received;
    // Set before stop(), because the run takes along the callback that is in place when it is
    // stopped.
    rig.dictation->onFinalResult = [&received](const QString& text) { received.append(text); };
    const auto task = rig.recognizer->lastTask;
    const auto request = rig.recognizer->lastRequest;
    QCOMPARE(rig.dictation->stop(), beforeStop.isEmpty() ? QString() : beforeStop.constLast());
    // Capture is over; recognition of what it heard is not.
    QVERIFY(!rig.capture->isTapInstalled());
    // Ending the audio tells the recogniser that no more is coming, while leaving the task alone
    // lets it work through what it has.
    QCOMPARE(request->endAudioCalls, 1);
    QCOMPARE(task->cancels, 0);
    QCOMPARE(rig.dictation->finishingRuns(), 1);
    // The callback of the stop() that ended the run is the one told.
    rig.dictation->onFinalResult = [](const QString&) { QFAIL("told the wrong owner"); };

    // Only the last text is final, and only when no error follows. In the first row, text 0 is a
    // partial and text 1 the final.
    for (qsizetype i = 0; i < afterStop.size(); ++i)
        rig.recognizer->report(afterStop.at(i), !error && i == afterStop.size() - 1);
    if (error)
        rig.recognizer->fail();
    Rig::settle();
    QCOMPARE(received, finals);
    // After stop() nothing more goes to the partial callback, not even the partials of the
    // finishing run.
    QCOMPARE(rig.partials, beforeStop);
    QCOMPARE(rig.dictation->finishingRuns(), 0);
    // Cancelled once, and only after its end, when the run is cleaned up.
    QCOMPARE(task->cancels, 1);
    QCOMPARE(rig.dictation->runState(), Dictation::RunState::Idle);
}

void tst_Dictation::finishingRunOutlivesTheNextStart() {
    Rig rig;
    rig.startRunning();
    rig.recognizer->report(u"go"_s);
    Rig::settle();
    QStringList received;
    rig.dictation->onFinalResult = [&received](const QString& text) {
        received.append(u"first: "_s + text);
    };
    rig.dictation->stop();
    // Saved now, because the next start gives the recogniser a new handler and a new task.
    const auto firstHandler = rig.recognizer->handler;
    const auto firstTask = rig.recognizer->lastTask;

    rig.dictation->start();
    QCOMPARE(rig.dictation->runState(), Dictation::RunState::Running);
    // A run that was stopped first is left to finish, unlike one that is still going when start()
    // is called.
    QCOMPARE(firstTask->cancels, 0);
    firstHandler(RecognitionResult{u"go forward"_s, true, 0}, std::nullopt);
    rig.recognizer->report(u"back"_s);
    Rig::settle();
    QCOMPARE(received, QStringList{u"first: go forward"_s});
    // The finishing run reported to its own callback, so only the second run's word was added
    // here.
    QCOMPARE(rig.partials, QStringList({u"go"_s, u"back"_s}));
    QCOMPARE(rig.dictation->transcript(), u"back"_s);

    // Gone before its recogniser caught up: the run is cancelled, not told.
    rig.dictation->stop();
    const auto secondTask = rig.recognizer->lastTask;
    const auto secondHandler = rig.recognizer->handler;
    rig.dictation.reset();
    // Destruction does not wait for a finishing run but cancels it. The test's own reference keeps
    // the task alive to be looked at.
    QCOMPARE(secondTask->cancels, 1);
    secondHandler(RecognitionResult{u"back again"_s, true, 0}, std::nullopt);
    Rig::settle();
    // The second run had the same callback, so a text told after the destruction would have made
    // this 2.
    QCOMPARE(received.size(), 1);
}

void tst_Dictation::captureThatCannotStartAbandonsRun() {
    Rig rig;
    rig.capture->startSucceeds = false;
    rig.dictation->start();
    rig.grant();
    QCOMPARE(rig.capture->starts, 1);
    QVERIFY(!rig.dictation->hasRequest());
    QVERIFY(!rig.dictation->hasTask());
    // The capture is started before the task, so when it fails no recognition has begun and none
    // needs to be undone.
    QCOMPARE(rig.recognizer->tasksStarted, 0);
    QCOMPARE(rig.dictation->runState(), Dictation::RunState::Idle);
    QCOMPARE(rig.dictation->stop(), QString());
    // A tap left behind would block the next attempt; the count of refused installs below checks
    // the same thing.
    QVERIFY(!rig.capture->isTapInstalled());

    // The next press tries again.
    rig.capture->startSucceeds = true;
    rig.dictation->start();
    QCOMPARE(rig.dictation->runState(), Dictation::RunState::Running);
    QCOMPARE(rig.capture->refusedInstalls, 0);
}

void tst_Dictation::captureEndingByItselfFinishesRecognition() {
    Rig rig;
    rig.startRunning();
    rig.recognizer->report(u"go forward"_s);
    rig.capture->endByItself();
    Rig::settle();
    QVERIFY(!rig.capture->isTapInstalled());
    QVERIFY(!rig.capture->capturing);
    // The recogniser learns that the audio is over but keeps its task, so it can still deliver the
    // rest of the words.
    QCOMPARE(rig.recognizer->lastRequest->endAudioCalls, 1);
    QCOMPARE(rig.recognizer->lastTask->cancels, 0);
    rig.recognizer->report(u"go forward ten meters"_s, true);
    Rig::settle();
    QCOMPARE(rig.dictation->runState(), Dictation::RunState::Ended);
    // Nobody had called stop() before the final result, so it goes into the transcript and stop()
    // returns the full text.
    QCOMPARE(rig.dictation->stop(), u"go forward ten meters"_s);
}

void tst_Dictation::secondStartNeverInstallsSecondTap() {
    Rig rig;
    rig.startRunning();
    const auto firstTask = rig.recognizer->lastTask;
    const auto firstRequest = rig.recognizer->lastRequest;
    const auto firstHandler = rig.recognizer->handler;
    rig.dictation->start();
    QCOMPARE(rig.capture->refusedInstalls, 0);
    // Two installs with none refused: the first tap was taken out before the second went in. In
    // unavailableRecognizerKeepsFields() the first run's tap stays, as no new run follows.
    QCOMPARE(rig.capture->installs, 2);
    QCOMPARE(firstTask->cancels, 1);
    QCOMPARE(firstRequest->endAudioCalls, 1);
    QCOMPARE(rig.dictation->runState(), Dictation::RunState::Running);

    // The first run's results belong to no one now.
    firstHandler(RecognitionResult{u"old"_s, true, 0}, std::nullopt);
    Rig::settle();
    QVERIFY(rig.partials.isEmpty());
    QCOMPARE(rig.dictation->runState(), Dictation::RunState::Running);
}

void tst_Dictation::answersAfterDestructionAreHarmless() {
    Rig rig;
    rig.dictation->start();
    // Copied out, since the object that holds it is destroyed on the next line.
    const auto microphoneAnswer = rig.permissions->microphoneCompletion;
    rig.dictation.reset(); // takes the permissions with it
    // The answer may come from another thread. Joining it at once keeps the order of events fixed.
    std::thread([microphoneAnswer] { microphoneAnswer(true); }).join();
    Rig::settle();

    Rig running;
    running.startRunning();
    auto handler = running.recognizer->handler;
    auto onEnded = running.capture->onEnded;
    // One result is queued before the destruction and another is reported after it; neither may
    // reach the callback.
    handler(RecognitionResult{u"queued"_s, false, 0}, std::nullopt);
    // Turns null when the object is deleted, which shows that nothing keeps it alive.
    QPointer<Dictation> watched(running.dictation.get());
    running.dictation.reset();
    handler(RecognitionResult{u"after"_s, true, 0}, std::nullopt);
    if (onEnded)
        onEnded();
    Rig::settle();
    QVERIFY(!watched);
    QVERIFY(running.partials.isEmpty());
}

void tst_Dictation::loadsAtFirstStartAndRunsWhenBothAreIn_data() {
    QTest::addColumn<bool>("loadFirst");
    QTest::newRow("loaded, then granted") << true;
    QTest::newRow("granted, then loaded") << false;
}

void tst_Dictation::loadsAtFirstStartAndRunsWhenBothAreIn() {
    QFETCH(bool, loadFirst);
    LoadingRig rig;
    // Building the Dictation loads nothing; that waits for the first start.
    QCOMPARE(rig.loader->loads, 0);
    rig.dictation->start();
    rig.dictation->start();
    QCOMPARE(rig.loader->loads, 1);
    QCOMPARE(rig.permissions->microphoneAsks, 1);
    if (loadFirst)
        rig.finishLoading();
    else
        rig.grant();
    // One of the two is not enough, whichever comes first: the run needs both the backends and the
    // permission.
    QCOMPARE(rig.capture->starts, 0);
    QCOMPARE(rig.dictation->runState(), Dictation::RunState::Idle);
    if (loadFirst)
        rig.grant();
    else
        rig.finishLoading();
    QCOMPARE(rig.capture->installs, 1);
    QCOMPARE(rig.capture->starts, 1);
    QCOMPARE(rig.recognizer->tasksStarted, 1);
    QCOMPARE(rig.dictation->runState(), Dictation::RunState::Running);

    // Loaded once for the life of the object.
    rig.dictation->stop();
    rig.dictation->start();
    QCOMPARE(rig.loader->loads, 1);
    // The backends are taken from the loader once and then kept, so the second run uses the same
    // capture.
    QCOMPARE(rig.loader->takes, 1);
    QCOMPARE(rig.capture->starts, 2);
}

void tst_Dictation::stopWhileLoadingStartsNoRun() {
    LoadingRig rig;
    rig.dictation->start();
    rig.grant();
    // The wish to run is withdrawn while the load is still going on, so its end must not start
    // anything.
    QCOMPARE(rig.dictation->stop(), QString());
    rig.finishLoading();
    QCOMPARE(rig.capture->installs, 0);
    QCOMPARE(rig.capture->starts, 0);
    QCOMPARE(rig.recognizer->tasksStarted, 0);
    QCOMPARE(rig.dictation->runState(), Dictation::RunState::Idle);

    // Loaded now: the next press starts at once.
    rig.dictation->start();
    // The load was used even though its run was called off, so this start has nothing left to wait
    // for.
    QCOMPARE(rig.capture->starts, 1);
    QCOMPARE(rig.dictation->runState(), Dictation::RunState::Running);
}

void tst_Dictation::failedLoadNeverRuns() {
    LoadingRig rig;
    rig.loader->backends = SpeechBackends(); // a module that is missing or broken
    // The assignment above destroyed the capture the constructor had put there, so the pointer is
    // cleared with it.
    rig.capture = nullptr;
    rig.dictation->start();
    rig.grant();
    rig.finishLoading();
    QCOMPARE(rig.dictation->runState(), Dictation::RunState::Idle);
    QCOMPARE(rig.dictation->stop(), QString());
    rig.dictation->start();
    // A failed load is not tried again on the next press, and the Dictation simply stays idle.
    QCOMPARE(rig.loader->loads, 1);
    QCOMPARE(rig.dictation->runState(), Dictation::RunState::Idle);
    QCOMPARE(rig.dictation->recognizer(), nullptr);
    QCOMPARE(rig.dictation->stop(), QString());
}

void tst_Dictation::loadEndingAfterDestructionIsHarmless() {
    LoadingRig rig;
    rig.dictation->start();
    // The loader goes away together with the Dictation, so its completion is copied out first.
    const auto loaded = rig.loader->loaded;
    QPointer<Dictation> watched(rig.dictation.get());
    rig.dictation.reset(); // takes the loader with it
    // Reports the end of the load from another thread to a Dictation that is gone; the call has to
    // find that out by itself.
    std::thread([loaded] { loaded(); }).join();
    Rig::settle();
    QVERIFY(!watched);
}

// No window is needed: a QCoreApplication is enough to deliver the queued calls.
QTEST_GUILESS_MAIN(tst_Dictation)
#include "tst_dictation.moc"
