/*
 * Shows one message in a label that is as tall as its text and as wide as the view. Text, size and
 * layout changes all end in layoutLabel(), which places the label by hand because no QLayout is
 * installed.
 */
#include "ToastView.h"

#include "CardColors.h"
#include "CardFonts.h"

#include <QEvent>
#include <QLabel>

ToastView::ToastView(QWidget* parent)
    : QWidget(parent)
    , m_label(new QLabel(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label->setFont(CardFonts::baskerville(22, 20, true));
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(false);
    m_label->setTextInteractionFlags(Qt::NoTextInteraction);
    // Messages can carry a failure reason, so characters such as < must show literally rather than
    // be read as markup.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAutoFillBackground(false);
    applyColors();
    connect(&AppearanceMonitor::instance(), &AppearanceMonitor::changed, this,
            [this] { applyColors(); });
    resize(460, 280);
    // Qt holds back the resize event of a hidden widget until it is shown, so the label is placed
    // explicitly here.
    layoutLabel();
}

void ToastView::applyColors() {
    QPalette pal = m_label->palette();
    pal.setColor(QPalette::WindowText, CardColors::cardInk().withAlpha(0.6).resolved());
    pal.setColor(QPalette::Window, Qt::transparent);
    m_label->setPalette(pal);
}

void ToastView::setText(const QString& text) {
    m_label->setText(text);
    layoutLabel();
}

QString ToastView::text() const {
    return m_label->text();
}

void ToastView::layoutLabel() {
    const int h = m_label->sizeHint().height();
    // With height 280 and h 30, the top is at 125.
    m_label->setGeometry(0, int((height() - h) * 0.5), width(), h);
}

bool ToastView::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
        layoutLabel();
    return QWidget::event(event);
}

void ToastView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutLabel();
}
