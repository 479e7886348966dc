#include "ui/configuracion.h"

#include <QFont>
#include <QGroupBox>
#include <QIcon>
#include <QListWidget>
#include <QPainter>
#include <QPalette>

#include "core/numbers.h"
#include "core/text.h"
#include "modem/portsettings.h"
#include "settings/inifile.h"
#include "settings/linesettings.h"
#include "ui/dialogunits.h"
#include "ui/errorbox.h"
#include "ui/widgetplacement.h"
#include "ui/windowkeys.h"

namespace lineko {

namespace {

const QColor kWhite(255, 255, 255);

// Help text of a control: its tooltip, its status tip and the name a screen
// reader gives it.
void setHelp(QWidget* w, const QString& help) {
    w->setToolTip(help);
    w->setStatusTip(help);
    w->setAccessibleName(help);
    // Qt on Linux names a drop-down list by its current entry whatever name it is
    // given; the description carries the help text to a screen reader all the same.
    w->setAccessibleDescription(help);
}

quint8 lowByte(qint64 value) { return quint8(value & 0xFF); }

// The group's members are placed in window coordinates, like every other control.
QRect inGroup(const QWidget* group, const QRect& windowRect) {
    return windowRect.translated(-group->pos());
}

}  // namespace

QList<ListEntry> listEntries(QStringView definition) {
    QList<ListEntry> entries;
    const QList<QStringView> parts = definition.split(QLatin1Char('|'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString shown = parts[i].toString();
        if (i + 1 < parts.size() && parts[i + 1].startsWith(QLatin1Char('#'))) {
            entries.append({shown, parts[i + 1].mid(1).toString()});
            ++i;
        } else {
            entries.append({shown, shown});
        }
    }
    return entries;
}

ConfiguracionDialog::ConfiguracionDialog(GlobalSettings& glo, QWidget* parent)
    : QDialog(parent), glo_(glo), background_(QStringLiteral(":/fondonegro.jpg")) {
    setObjectName(QStringLiteral("WINDOW"));
    setWindowTitle(kCaption);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // Nothing else of the program takes input while the settings are being edited.
    setWindowModality(Qt::ApplicationModal);
    setModal(true);

    QFont arial(QStringLiteral("Arial"));
    arial.setPointSize(10);
    arial.setWeight(QFont::Normal);
    setFont(arial);
    const DialogUnits du(font());
    // Taller than the definition's 120: the search for a modem sits below it.
    setFixedSize(du.size(150, 166));

    // 1: the group around the settings, without a title.
    auto* group = new QGroupBox(this);
    group->setObjectName(QStringLiteral("GROUP1"));
    group->setGeometry(du.rect(5, 5, 140, 95));
    group->setFocusPolicy(Qt::NoFocus);
    controls_.append(group);

    makePrompt(group, 11, 9, QStringLiteral("Puerto Modem:"))
        ->setObjectName(QStringLiteral("PUERTOMODEM_PROMPT"));
    addList(
        group, 9, QStringLiteral("GLO_PUERTOMODEM"), "Com1|Com2|Com3|Com4|Com5|Com6|Com7|Com8|Com9",
        QStringLiteral("Puerto del Modem"), [this] { return glo_.PUERTOMODEM; },
        [this](const QString& v) { glo_.PUERTOMODEM = v; });

    makePrompt(group, 11, 22, QStringLiteral("Velocidad Modem:"))
        ->setObjectName(QStringLiteral("VELOCIDADMODEM_PROMPT"));
    addList(
        group, 22, QStringLiteral("GLO_VELOCIDADMODEM"),
        "110|300|1200|2400|4800|9600|19200|38400|57600|115200",
        QStringLiteral("Velocidad de Transmisión del Modem"),
        [this] { return glo_.VELOCIDADMODEM; },
        [this](const QString& v) { glo_.VELOCIDADMODEM = v; });

    makePrompt(group, 11, 35, QStringLiteral("Paridad Modem:"))
        ->setObjectName(QStringLiteral("GLO_PARIDADMODEM_PROMPT"));
    addList(
        group, 35, QStringLiteral("GLO_PARIDADMODEM"),
        "Par|#P|Impar|#I|Ninguno|#N|Marcar|#M|Espacio|#E", QStringLiteral("Paridad del Modem"),
        [this] { return glo_.PARIDADMODEM; }, [this](const QString& v) { glo_.PARIDADMODEM = v; });

    makePrompt(group, 11, 48, QStringLiteral("Bit Datos Modem:"))
        ->setObjectName(QStringLiteral("BITDATOSMODEM_PROMPT"));
    addList(
        group, 48, QStringLiteral("GLO_BITDATOSMODEM"), "4|5|6|7|8",
        QStringLiteral("Bits de Datos del Modem"),
        [this] { return QString::number(glo_.BITDATOSMODEM); },
        [this](const QString& v) { glo_.BITDATOSMODEM = lowByte(textToNumber(v)); });

    makePrompt(group, 11, 61, QStringLiteral("Bit Parada Modem:"))
        ->setObjectName(QStringLiteral("BITPARADAMODEM_PROMPT"));
    addList(
        group, 61, QStringLiteral("GLO_BITPARADAMODEM"), "1|1,5|2",
        QStringLiteral("Bit de Parada del Modem"), [this] { return glo_.BITPARADAMODEM; },
        [this](const QString& v) { glo_.BITPARADAMODEM = v; });

    makePrompt(group, 11, 74, QStringLiteral("Tipo Marcado:"))
        ->setObjectName(QStringLiteral("TIPOMARCADO_PROMPT"));
    addList(
        group, 74, QStringLiteral("GLO_TIPOMARCADO"), "Pulsos|#1|Tonos|#2",
        QStringLiteral("Tipo de Marcado segun linea telefónica."),
        [this] { return QString::number(glo_.TIPOMARCADO); },
        [this](const QString& v) { glo_.TIPOMARCADO = lowByte(textToNumber(v)); });

    // 14: the outside-line prefix, up to 2 characters, taken as typed.
    prefix_ = new QLineEdit(group);
    prefix_->setObjectName(QStringLiteral("GLO_NOCOMMUTADOR"));
    prefix_->setMaxLength(GlobalSettings::kPrefixWidth);
    const QFontMetrics metrics(prefix_->font());
    const int prefixWidth =
        metrics.horizontalAdvance(QStringLiteral("MM")) + metrics.averageCharWidth() * 2;
    prefix_->setGeometry(inGroup(group, QRect(du.x(80), du.y(87), prefixWidth, du.y(10))));
    setHelp(prefix_, QStringLiteral("Número de salida para llamada telefónica por commutador"));
    connect(prefix_, &QLineEdit::textEdited, this,
            [this](const QString& text) { glo_.NOCOMMUTADOR = clipBlanks(text); });
    controls_.append(prefix_);

    // 15: its prompt comes after it in the definition, and so in the Tab order.
    QLabel* prefixPrompt = makePrompt(group, 11, 87, QStringLiteral("# Commutador:"));
    prefixPrompt->setObjectName(QStringLiteral("NOCOMMUTADOR_PROMPT"));
    prefixPrompt->setBuddy(prefix_);

    // 16: the save button; never the default button, so Enter elsewhere only moves on.
    save_ = new QPushButton(QStringLiteral("Guardar"), this);
    save_->setObjectName(QStringLiteral("GRABA"));
    save_->setIcon(QIcon(QStringLiteral(":/wizok.ico")));
    save_->setGeometry(du.rect(50, 103, 50, 14));
    const int side = qMin(32, save_->height() - 8);
    save_->setIconSize(QSize(side, side));
    save_->setAutoDefault(false);
    save_->setDefault(false);
    save_->setFocusPolicy(Qt::StrongFocus);
    controls_.append(save_);
    connect(save_, &QPushButton::clicked, this, [this] {
        // A save that did not reach the file is said, and the window stays, so
        // that the user knows the settings are not stored and can try again.
        if (!GrabarConfiguracion()) {
            showErrorBox(this, kCannotSave);
            return;
        }
        accept();
    });

    // 17: the device the port stands for; 18: the search; 19: what it found.
    device_ = new QLineEdit(this);
    device_->setObjectName(QStringLiteral("DEVICE"));
    device_->setReadOnly(true);
    setHelp(device_, kDeviceHelp);
    controls_.append(device_);
    findModem_ = new QPushButton(kFindModem, this);
    findModem_->setObjectName(QStringLiteral("FIND_MODEM"));
    findModem_->setAutoDefault(false);
    findModem_->setFocusPolicy(Qt::StrongFocus);
    controls_.append(findModem_);
    found_ = new QListWidget(this);
    found_->setObjectName(QStringLiteral("FOUND_MODEMS"));
    // A path longer than the list is shortened in its middle, so that both its
    // start and what is said of it show; the item's tooltip holds all of it.
    found_->setTextElideMode(Qt::ElideMiddle);
    found_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHelp(found_, QStringLiteral("Módems encontrados: elija uno para el Puerto"));
    controls_.append(found_);
    // The button takes the width its text needs at the window's font, at the
    // row's right end; the device line the rest. The window grows only when
    // that would leave the device line too narrow.
    const int margin = du.x(5);
    const int buttonWidth = qMax(du.x(43), findModem_->sizeHint().width());
    const int deviceWidth =
        qMax(du.x(kMinDeviceWidth), width() - 2 * margin - du.x(2) - buttonWidth);
    const int windowWidth = 2 * margin + deviceWidth + du.x(2) + buttonWidth;
    if (windowWidth > width()) setFixedSize(windowWidth, height());
    device_->setGeometry(margin, du.y(122), deviceWidth, du.y(12));
    findModem_->setGeometry(width() - margin - buttonWidth, du.y(121), buttonWidth, du.y(14));
    found_->setGeometry(margin, du.y(137), width() - 2 * margin, du.y(26));
    connect(findModem_, &QPushButton::clicked, this, &ConfiguracionDialog::findModem);
    connect(&probe_, &ModemProbe::finished, this, &ConfiguracionDialog::showProbeResults);
    connect(found_, &QListWidget::itemActivated, this, &ConfiguracionDialog::chooseModem);
    connect(found_, &QListWidget::itemClicked, this, &ConfiguracionDialog::chooseModem);
    // The device line follows the port list.
    connect(list(PUERTOMODEM), &QComboBox::activated, this, [this] { showDevice(); });

    // Tab follows the definition order.
    QWidget* previous = nullptr;
    for (QWidget* w : controls_) {
        if (w->focusPolicy() == Qt::NoFocus) continue;
        if (previous != nullptr) setTabOrder(previous, w);
        previous = w;
    }
    (new WindowKeys(this))->takeEnterFromControls();
}

QLabel* ConfiguracionDialog::makePrompt(QWidget* group, int x, int y, const QString& text) {
    const DialogUnits du(font());
    auto* prompt = new QLabel(text, group);
    prompt->setTextFormat(Qt::PlainText);
    prompt->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette p = prompt->palette();
    p.setColor(QPalette::WindowText, kWhite);
    prompt->setPalette(p);
    prompt->setGeometry(
        inGroup(group, QRect(du.x(x), du.y(y), prompt->sizeHint().width(), du.y(10))));
    controls_.append(prompt);
    return prompt;
}

void ConfiguracionDialog::addList(QWidget* group, int y, const QString& objectName,
                                  const char* definition, const QString& help,
                                  std::function<QString()> value,
                                  std::function<void(const QString&)> store) {
    const DialogUnits du(font());
    auto* combo = new QComboBox(group);
    combo->setObjectName(objectName);
    combo->setEditable(false);
    combo->setMaxVisibleItems(kVisibleEntries);
    // Styles that open the list over the current entry show all of it; a list
    // that drops down below keeps to its five entries.
    combo->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    combo->setGeometry(inGroup(group, du.rect(80, y, 60, 10)));
    setHelp(combo, help);

    // The prompt before it labels it for a screen reader.
    if (auto* prompt = qobject_cast<QLabel*>(controls_.last())) prompt->setBuddy(combo);

    BoundList bound{combo, listEntries(QString::fromUtf8(definition)), std::move(value),
                    std::move(store)};
    for (const ListEntry& e : bound.entries) combo->addItem(e.shown, e.stored);
    const qsizetype index = lists_.size();
    lists_.append(std::move(bound));
    // Only a choice of the user's stores a value; showing one stores nothing, so a
    // value that matches no entry stays as it was.
    connect(combo, &QComboBox::activated, this, [this, index](int row) {
        const BoundList& list = lists_[index];
        if (row < 0 || row >= list.entries.size()) return;
        list.store(list.entries[row].stored);
        showValue(list);
    });
    controls_.append(combo);
}

QComboBox* ConfiguracionDialog::list(int number) const {
    return qobject_cast<QComboBox*>(control(number));
}

void ConfiguracionDialog::showValue(const BoundList& list) {
    const QString value = list.value();
    int row = -1;
    for (int i = 0; i < list.entries.size(); ++i) {
        if (sameText(value, list.entries[i].stored)) {
            row = i;
            break;
        }
    }
    // A value that is none of the choices is shown as it stands, greyed, without
    // becoming a choice.
    list.combo->setPlaceholderText(row < 0 ? clipBlanks(value) : QString());
    list.combo->setCurrentIndex(row);
}

void ConfiguracionDialog::redisplay() {
    for (const BoundList& list : lists_) showValue(list);
    if (prefix_->text() != glo_.NOCOMMUTADOR) prefix_->setText(glo_.NOCOMMUTADOR);
    showDevice();
}

QString ConfiguracionDialog::deviceRoot() {
    const QString root = qEnvironmentVariable("LINEKO_DEVICE_ROOT");
    return root.isEmpty() ? QStringLiteral("/dev") : root;
}

DeviceUseSources ConfiguracionDialog::deviceUseSources() {
    DeviceUseSources sources;
    sources.devRoot = deviceRoot();
    return sources;
}

void ConfiguracionDialog::showDevice() {
    const IniFile file(settingsFilePath());
    const PortDevice device = deviceForPort(
        trimBlanks(glo_.PUERTOMODEM), [&file](const QString& key) { return portDevice(file, key); },
        portInUse_, deviceUseSources());
    QString text;
    switch (device.presence) {
        case DevicePresence::NoDevice:
            text = QStringLiteral("(ningún dispositivo)");
            break;
        case DevicePresence::InUse:
            text = device.path + kInUse;
            break;
        case DevicePresence::Missing:
            text = device.path + QStringLiteral(" (no está)");
            break;
        case DevicePresence::HeldElsewhere:
            text = device.path + kHeldElsewhere;
            break;
        case DevicePresence::Present:
            text = device.path + QStringLiteral(" (presente)");
            break;
    }
    if (device_->text() != text) {
        device_->setText(text);
        // The start of the path, where a device is told apart, shows first.
        device_->setCursorPosition(0);
        device_->setToolTip(text);
        device_->setAccessibleDescription(text);
    }
}

void ConfiguracionDialog::findModem() {
    found_->clear();
    found_->addItem(QStringLiteral("Buscando..."));
    findModem_->setEnabled(false);
    const qint32 speed = qint32(textToNumber(glo_.VELOCIDADMODEM));
    probe_.setSources(deviceUseSources());
    probe_.start(probeCandidates(deviceRoot()), speed > 0 ? speed : 9600, portInUse_);
}

void ConfiguracionDialog::showProbeResults(const QList<ModemProbe::Result>& results) {
    found_->clear();
    findModem_->setEnabled(true);
    for (const ModemProbe::Result& r : results) {
        QString text;
        bool choosable = false;
        switch (r.outcome) {
            case ModemProbe::Outcome::Answered:
                text = r.candidate.path;
                choosable = true;
                break;
            case ModemProbe::Outcome::InUse:
                text = r.candidate.path + kInUse;
                break;
            case ModemProbe::Outcome::HeldElsewhere:
                text = r.candidate.path + kHeldElsewhere;
                break;
            case ModemProbe::Outcome::PermissionDenied:
                text = r.candidate.path + QStringLiteral(
                                              " (sin permiso: añada su usuario al grupo dialout y "
                                              "vuelva a entrar; véase el README)");
                break;
            case ModemProbe::Outcome::NoAnswer:
            case ModemProbe::Outcome::CannotOpen:
                continue;  // no modem there
        }
        auto* item = new QListWidgetItem(text, found_);
        item->setToolTip(text);
        if (choosable)
            item->setData(Qt::UserRole, r.candidate.path);
        else
            item->setFlags(item->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
    }
    if (found_->count() == 0) found_->addItem(QStringLiteral("Ningún módem contestó."));
}

void ConfiguracionDialog::chooseModem(QListWidgetItem* item) {
    const QString path = item ? item->data(Qt::UserRole).toString() : QString();
    if (path.isEmpty()) return;
    // At once, as the user chose it: the line opens it at the next start.
    setPortDevice(IniFile(settingsFilePath()), trimBlanks(glo_.PUERTOMODEM), path);
    showDevice();
}

void Configuracion(QWidget* parent, const QString& portInUse) {
    ConfiguracionDialog dialog(GLO, parent);
    dialog.setPortInUse(portInUse);
    dialog.exec();
}

void ConfiguracionDialog::prepare() {
    // Every opening starts from the file: unsaved edits of an earlier opening are gone.
    LeerConfiguracion(IniFile(settingsFilePath()), glo_);
    redisplay();
    // The stored placement is applied just before the window shows: a window
    // manager frames a window only once it is shown, and a move made before the
    // frame is known puts the inside of the window where its frame belongs, so
    // the window would move by its title bar's height at every opening.
    fetchPlacement(this, kProcedureName);
    // The port's prompt passes the focus on to the port list.
    control(PUERTOMODEM)->setFocus(Qt::OtherFocusReason);
}

int ConfiguracionDialog::exec() {
    prepare();
    return QDialog::exec();
}

void ConfiguracionDialog::open() {
    prepare();
    QDialog::open();
}

void ConfiguracionDialog::done(int result) {
    // Still on screen here, so its final position and state are taken.
    if (isVisible()) storePlacement(this, kProcedureName);
    QDialog::done(result);
}

void ConfiguracionDialog::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    if (background_.isNull())
        painter.fillRect(rect(), Qt::black);
    else
        painter.drawPixmap(rect(), background_);
}

}  // namespace lineko
