#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QWidget>

class QGroupBox;

namespace lineko {

// The main window's definition: the dialer panel with its fourteen controls,
// numbered in definition order, and the call history's button as the fifteenth.
// It handles its own events and says what they mean to the rest of the program:
// the procedure (Terminal), the tray icon and the keys every window shares.
class Windial : public QWidget {
    Q_OBJECT
public:
    enum Control {
        GROUP1 = 1,
        NOTELEFONO_PROMPT = 2,
        NOTELEFONO = 3,
        MARCAR = 4,
        COLGAR = 5,
        CONFIGURACION = 6,
        SALIR = 7,
        MENSAJE = 8,
        RESPUESTA = 9,
        IMAGE3 = 10,
        IMAGE4 = 11,
        STRING2_2 = 12,
        IMAGE1 = 13,
        IMAGE2 = 14,
        // After the dialer's own fourteen, so that their numbers and Tab order stay.
        HISTORY = 15,
    };
    static constexpr int kControlCount = 15;

    static inline const QString kCaption = QStringLiteral("Lineko     Ver 1.0");
    static inline const QString kNotice =
        QStringLiteral("© Lineko. Todos los derechos reservados.");

    explicit Windial(QWidget* parent = nullptr);

    QWidget* control(int number) const { return controls_.value(number - 1); }

    QLineEdit* numberEntry() const { return numberEntry_; }
    QToolButton* dialButton() const { return dial_; }
    QToolButton* hangUpButton() const { return hangUp_; }
    QToolButton* configButton() const { return config_; }
    QToolButton* exitButton() const { return exit_; }
    QToolButton* historyButton() const { return history_; }
    QLabel* statusLine() const { return status_; }
    QPlainTextEdit* log() const { return log_; }

signals:
    // The window was iconified, by Esc or the window manager, or left the
    // iconified state.
    void iconified();
    void deiconified();
    // The window is closing, whatever closes it (the exit button, the tray menu,
    // its close box, the end of the session).
    void closing();
    // Enter and Esc, pressed in the window or any of its controls that leaves
    // them to it; while the number entry's completion list is shown, both are
    // the list's instead.
    void enterPressed();
    void escapePressed();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QToolButton* makeButton(const QRect& rect, const QString& icon, const QString& help);
    QLabel* makeImage(const QRect& rect);

    QList<QWidget*> controls_;
    QLineEdit* numberEntry_ = nullptr;
    QToolButton* dial_ = nullptr;
    QToolButton* hangUp_ = nullptr;
    QToolButton* config_ = nullptr;
    QToolButton* exit_ = nullptr;
    QToolButton* history_ = nullptr;
    QLabel* status_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
};

}  // namespace lineko
