#pragma once

#include <QKeySequence>
#include <QString>
#include <QWidget>

class GlobalShortcut;
class QKeyEvent;
class QLabel;
class QPushButton;
class QToolButton;

// Shows a global shortcut and records another. A click on the shortcut starts
// recording: the next key pressed with Ctrl, Alt or Super becomes the
// shortcut, Escape stops without a change, Backspace (or the clear button at
// any time) removes the shortcut. A combination that another program holds is
// refused with a message, and the previous shortcut stays.
class ShortcutRecorder final : public QWidget {
    Q_OBJECT
public:
    // `shortcut` outlives the recorder.
    explicit ShortcutRecorder(GlobalShortcut& shortcut, QWidget* parent = nullptr);
    ~ShortcutRecorder() override;

    bool isRecording() const { return m_recording; }
    void startRecording();
    void stopRecording();
    // What the recorder says under the shortcut (a refusal), or empty.
    QString message() const;

    QPushButton* shortcutButton() const { return m_button; }
    QToolButton* clearButton() const { return m_clear; }

    // A key sequence in the names a Linux desktop uses: "Ctrl+Shift+Space",
    // "Super+N".
    static QString displayText(const QKeySequence& sequence);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Q_DISABLE_COPY_MOVE(ShortcutRecorder)

    void record(const QKeyEvent& event);
    void clearShortcut();
    void refresh();
    void say(const QString& text);

    GlobalShortcut& m_shortcut;
    QPushButton* m_button = nullptr;
    QToolButton* m_clear = nullptr;
    QLabel* m_message = nullptr;
    bool m_recording = false;
};
