#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// The updater's own small window: one heading, one line of detail, the new
// version's notes and a Download button while there is something to fetch.
class UpdateDialog final : public QDialog {
    Q_OBJECT
public:
    explicit UpdateDialog(QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(UpdateDialog)

    void showChecking();
    void showUpToDate(const QString& currentVersion);
    void showAvailable(const QString& version, const QString& currentVersion, const QString& notes);
    void showDownloading(qint64 received, qint64 total);
    void showDownloaded(const QString& path, bool opened);
    void showFailed(const QString& heading, const QString& reason);
    void showPackageManager();

    QString heading() const;
    QString detail() const;
    QString notes() const;
    QPushButton* downloadButton() const { return m_download; }

    // Run by the Download button.
    std::function<void()> onDownloadRequested;

private:
    void setTexts(const QString& heading, const QString& detail);

    QLabel* m_heading;
    QLabel* m_detail;
    QPlainTextEdit* m_notes;
    QProgressBar* m_progress;
    QPushButton* m_download;
    QPushButton* m_close;
};
