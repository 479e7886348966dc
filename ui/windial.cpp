#include "ui/windial.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPalette>
#include <QPixmap>
#include <QWindowStateChangeEvent>

#include "core/limits.h"
#include "ui/dialogunits.h"
#include "ui/pictures.h"
#include "ui/windowkeys.h"

namespace lineko {

namespace {

const QColor kWhite(255, 255, 255);

void whiteText(QWidget* w) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, kWhite);
    w->setPalette(p);
}

// Help text of a button: its tooltip, its status tip and the name a screen
// reader gives it.
void setHelp(QWidget* w, const QString& help) {
    w->setToolTip(help);
    w->setStatusTip(help);
    w->setAccessibleName(help);
    // Qt on Linux names a drop-down list by its current entry whatever name it is
    // given; the description carries the help text to a screen reader all the same.
    w->setAccessibleDescription(help);
}

}  // namespace

Windial::Windial(QWidget* parent) : QWidget(parent) {
    initPictures();
    setObjectName(QStringLiteral("WINDIAL"));
    setWindowTitle(kCaption);
    setWindowIcon(QIcon(QStringLiteral(":/telefono06.ico")));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);

    const DialogUnits du(font());
    setFixedSize(du.size(250, 100));

    // The background picture, stretched over the whole window.
    QPalette p = palette();
    const QPixmap background(QStringLiteral(":/Fondonegro.JPG"));
    p.setBrush(QPalette::Window,
               QBrush(background.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    p.setColor(QPalette::WindowText, kWhite);
    setPalette(p);
    setAutoFillBackground(true);

    // 1: the group frame around the entry and the buttons.
    auto* group = new QGroupBox(this);
    group->setObjectName(QStringLiteral("GROUP1"));
    group->setGeometry(du.rect(25, 5, 220, 45));
    group->setFocusPolicy(Qt::NoFocus);
    controls_.append(group);

    // 2: the prompt of the number entry.
    auto* prompt = new QLabel(QStringLiteral("No. Telefono:"), this);
    prompt->setObjectName(QStringLiteral("NOTELEFONO_PROMPT"));
    prompt->setTextFormat(Qt::PlainText);
    whiteText(prompt);
    // A prompt wider than its place in this font ends where the entry begins.
    const int promptWidth = prompt->sizeHint().width();
    prompt->setGeometry(qMin(du.x(74), du.x(119) - promptWidth), du.y(10), promptWidth, du.y(10));
    controls_.append(prompt);

    // 3: the number entry, up to 12 characters.
    numberEntry_ = new QLineEdit(this);
    numberEntry_->setObjectName(QStringLiteral("NOTELEFONO"));
    numberEntry_->setMaxLength(kNumberLength);
    const int entryWidth =
        numberEntry_->fontMetrics().horizontalAdvance(QString(kNumberLength, '0')) +
        numberEntry_->fontMetrics().averageCharWidth() * 2;
    numberEntry_->setGeometry(du.x(120), du.y(10), entryWidth, du.y(10));
    numberEntry_->setAccessibleName(prompt->text());
    prompt->setBuddy(numberEntry_);
    controls_.append(numberEntry_);

    // 4 to 7: the icon buttons, each over a strip of the toolbar picture.
    dial_ = makeButton(du.rect(72, 25, 30, 20), QStringLiteral(":/telefono11.ico"),
                       QStringLiteral("Marcar número telefónico."));
    dial_->setObjectName(QStringLiteral("MARCAR"));
    hangUp_ = makeButton(du.rect(105, 25, 30, 20), QStringLiteral(":/telefono01.ico"),
                         QStringLiteral("Colgar la llamada o el servicio."));
    hangUp_->setObjectName(QStringLiteral("COLGAR"));
    config_ = makeButton(du.rect(138, 25, 30, 20), QStringLiteral(":/tools08.ico"),
                         QStringLiteral("Confirguración del Puerto de Comunicación"));
    config_->setObjectName(QStringLiteral("CONFIGURACION"));
    exit_ = makeButton(du.rect(171, 25, 30, 20), QStringLiteral(":/Salir04.ico"),
                       QStringLiteral("Salir de la Aplicación."));
    exit_->setObjectName(QStringLiteral("SALIR"));
    controls_ << dial_ << hangUp_ << config_ << exit_;

    // 8: the status line. What the modem sends may reach it, so never as markup.
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("MENSAJE"));
    status_->setTextFormat(Qt::PlainText);
    QFont small = font();
    small.setPointSize(8);
    status_->setFont(small);
    whiteText(status_);
    status_->setGeometry(du.rect(1, 53, 248, 10));
    controls_.append(status_);

    // 9: the modem log, kept and never shown.
    log_ = new QPlainTextEdit(this);
    log_->setObjectName(QStringLiteral("RESPUESTA"));
    log_->setReadOnly(true);
    log_->setGeometry(du.rect(25, 65, 220, 16));
    log_->setFocusPolicy(Qt::NoFocus);
    log_->hide();
    controls_.append(log_);

    QLabel* image3 = makeImage(du.rect(138, 25, 30, 20));
    image3->setObjectName(QStringLiteral("IMAGE3"));
    QLabel* image4 = makeImage(du.rect(171, 25, 30, 20));
    image4->setObjectName(QStringLiteral("IMAGE4"));
    controls_ << image3 << image4;

    // 12: the ownership notice.
    auto* notice = new QLabel(kNotice, this);
    notice->setObjectName(QStringLiteral("STRING2_2"));
    notice->setTextFormat(Qt::PlainText);
    QFont noticeFont(QStringLiteral("Agency FB"));
    noticeFont.setPointSize(14);
    noticeFont.setWeight(QFont::Normal);
    // The face is a narrow one that many systems lack: in a wider stand-in the
    // notice gets smaller until it fits the window.
    const int room = width() - du.x(37) - du.x(2);
    while (noticeFont.pointSize() > 7 && QFontMetrics(noticeFont).horizontalAdvance(kNotice) > room)
        noticeFont.setPointSize(noticeFont.pointSize() - 1);
    notice->setFont(noticeFont);
    whiteText(notice);
    notice->move(du.x(37), du.y(85));
    notice->resize(qMin(notice->sizeHint().width(), room), notice->sizeHint().height());
    controls_.append(notice);

    QLabel* image1 = makeImage(du.rect(72, 25, 30, 20));
    image1->setObjectName(QStringLiteral("IMAGE1"));
    QLabel* image2 = makeImage(du.rect(105, 25, 30, 20));
    image2->setObjectName(QStringLiteral("IMAGE2"));
    controls_ << image1 << image2;

    // 15: the call history, right of the four, on a toolbar strip of its own.
    const QRect historyRect = du.rect(204, 25, 30, 20);
    makeImage(historyRect)->setObjectName(QStringLiteral("HISTORY_STRIP"));
    history_ = makeButton(historyRect, QStringLiteral(":/historial.ico"),
                          QStringLiteral("Historial de Llamadas."));
    history_->setObjectName(QStringLiteral("HISTORY"));
    controls_.append(history_);

    // The buttons stand in front of their toolbar strips.
    for (QToolButton* b : {dial_, hangUp_, config_, exit_, history_}) b->raise();

    // Tab follows the definition order.
    setTabOrder(numberEntry_, dial_);
    setTabOrder(dial_, hangUp_);
    setTabOrder(hangUp_, config_);
    setTabOrder(config_, exit_);
    setTabOrder(exit_, history_);
}

void Windial::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    const bool was = static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized;
    if (isMinimized() && !was) emit iconified();
    if (!isMinimized() && was) emit deiconified();
}

void Windial::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    emit closing();
}

void Windial::keyPressEvent(QKeyEvent* event) {
    const int key = event->key() == Qt::Key_Enter ? Qt::Key_Return : event->key();
    const bool plain = !(event->modifiers() & ~Qt::KeypadModifier);
    if (!plain || (key != Qt::Key_Return && key != Qt::Key_Escape)) {
        QWidget::keyPressEvent(event);
        return;
    }
    // The list normally has the keys itself; one that reaches the window all the
    // same is handed to it, so that the list closes or picks either way.
    if (QWidget* list = shownCompletionList(numberEntry_)) {
        QKeyEvent copy(QEvent::KeyPress, event->key(), event->modifiers(), event->text());
        QCoreApplication::sendEvent(list, &copy);
        return;
    }
    // The key does what the program says instead of any default action.
    if (key == Qt::Key_Return)
        emit enterPressed();
    else
        emit escapePressed();
}

QToolButton* Windial::makeButton(const QRect& rect, const QString& icon, const QString& help) {
    auto* b = new QToolButton(this);
    b->setGeometry(rect);
    b->setIcon(QIcon(icon));
    const int side = qMin(rect.width(), rect.height()) - 4;
    b->setIconSize(QSize(qMin(32, side), qMin(32, side)));
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::StrongFocus);
    setHelp(b, help);
    return b;
}

QLabel* Windial::makeImage(const QRect& rect) {
    auto* image = new QLabel(this);
    image->setGeometry(rect);
    image->setPixmap(QPixmap(QStringLiteral(":/toolbar.jpg")));
    image->setScaledContents(true);
    return image;
}

}  // namespace lineko
