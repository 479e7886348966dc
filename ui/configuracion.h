#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QStringView>
#include <QWidget>
#include <functional>

#include "modem/modemprobe.h"
#include "settings/glo.h"

class QListWidget;
class QListWidgetItem;

namespace lineko {

// One entry of a drop-down list: what it shows and what it stores in its variable.
struct ListEntry {
    QString shown;
    QString stored;

    bool operator==(const ListEntry& other) const {
        return shown == other.shown && stored == other.stored;
    }
};

// The entries of a list as a window definition writes them: "|" between entries;
// an entry followed by one that begins with "#" stores the text after the "#",
// any other entry stores its own text.
QList<ListEntry> listEntries(QStringView definition);

// Opens the port configuration window, modal over `parent`, and returns when it
// closes. The settings are loaded from the file first; only "Guardar" saves them,
// but the running settings keep every edit however the window is closed. The
// window's placement is kept under "Configuracion".
// `portInUse` is the device the program's line has open, if any: the search
// for modems leaves it alone.
void Configuracion(QWidget* parent, const QString& portInUse = QString());

// The port configuration window: the seven line settings, each control bound to
// its variable of the settings record, numbered in definition order. Enter moves
// on like Tab and presses "Guardar" when it has the focus; Esc leaves without saving.
class ConfiguracionDialog : public QDialog {
    Q_OBJECT
public:
    enum Control {
        GROUP1 = 1,
        PUERTOMODEM_PROMPT = 2,
        PUERTOMODEM = 3,
        VELOCIDADMODEM_PROMPT = 4,
        VELOCIDADMODEM = 5,
        PARIDADMODEM_PROMPT = 6,
        PARIDADMODEM = 7,
        BITDATOSMODEM_PROMPT = 8,
        BITDATOSMODEM = 9,
        BITPARADAMODEM_PROMPT = 10,
        BITPARADAMODEM = 11,
        TIPOMARCADO_PROMPT = 12,
        TIPOMARCADO = 13,
        NOCOMMUTADOR = 14,
        NOCOMMUTADOR_PROMPT = 15,
        GRABA = 16,
        // After the definition's controls: which device the port stands for,
        // and the search for a modem with what it found.
        DEVICE = 17,
        FIND_MODEM = 18,
        FOUND_MODEMS = 19,
    };
    static constexpr int kControlCount = 19;
    static constexpr int kVisibleEntries = 5;

    static inline const QString kCaption = QStringLiteral("Configuración de Puerto");
    static inline const QString kProcedureName = QStringLiteral("Configuracion");
    static inline const QString kFindModem = QStringLiteral("Buscar Módem");
    static inline const QString kDeviceHelp = QStringLiteral("Dispositivo del Puerto");
    // The device line is never narrower than this, in dialog units.
    static constexpr int kMinDeviceWidth = 60;
    // The error box when "Guardar" could not store the settings.
    static inline const QString kCannotSave =
        QStringLiteral("NO se pudo Guardar la Configuración.");
    // After a device: the one the program's line has open, and one another
    // program holds (which the search never opens).
    static inline const QString kInUse = QStringLiteral(" (en uso)");
    static inline const QString kHeldElsewhere = QStringLiteral(" (ocupado por otro programa)");
    // The folder the search looks in: $LINEKO_DEVICE_ROOT (for tests), else /dev.
    static QString deviceRoot();
    // Where the window asks who holds a device: that folder and the system.
    static DeviceUseSources deviceUseSources();

    // The controls edit `glo` in place: a choice or a keystroke changes it at once.
    // "Guardar" writes the settings record GLO to the file and accepts the dialog;
    // when the file cannot be written it shows the error box and stays open.
    explicit ConfiguracionDialog(GlobalSettings& glo, QWidget* parent = nullptr);

    QWidget* control(int number) const { return controls_.value(number - 1); }
    // The drop-down list with that control number, or nullptr.
    QComboBox* list(int number) const;
    QLineEdit* prefixEntry() const { return prefix_; }
    QPushButton* saveButton() const { return save_; }
    QLineEdit* deviceLine() const { return device_; }
    QPushButton* findModemButton() const { return findModem_; }
    QListWidget* modemList() const { return found_; }
    ModemProbe& probe() { return probe_; }

    void setPortInUse(const QString& device) { portInUse_ = device; }
    // Shows the device that the chosen port stands for, and whether it is there.
    void showDevice();

    // Shows every control from its variable.
    void redisplay();

    // Each opening, modal (exec) or not (open), first loads the settings from
    // the file, shows them and applies the stored placement, with the focus in
    // the port list. Whatever closes the window stores its placement.
    int exec() override;
    void open() override;
    void done(int result) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct BoundList {
        QComboBox* combo;
        QList<ListEntry> entries;
        std::function<QString()> value;
        std::function<void(const QString&)> store;
    };

    QLabel* makePrompt(QWidget* group, int x, int y, const QString& text);
    void addList(QWidget* group, int y, const QString& objectName, const char* definition,
                 const QString& help, std::function<QString()> value,
                 std::function<void(const QString&)> store);
    void showValue(const BoundList& list);
    void prepare();
    void findModem();
    void showProbeResults(const QList<ModemProbe::Result>& results);
    void chooseModem(QListWidgetItem* item);

    GlobalSettings& glo_;
    QPixmap background_;
    QList<QWidget*> controls_;
    QList<BoundList> lists_;
    QLineEdit* prefix_ = nullptr;
    QPushButton* save_ = nullptr;
    QLineEdit* device_ = nullptr;
    QPushButton* findModem_ = nullptr;
    QListWidget* found_ = nullptr;
    ModemProbe probe_;
    QString portInUse_;
};

}  // namespace lineko
