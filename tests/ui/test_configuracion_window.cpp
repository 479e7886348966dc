// The port configuration window over a settings file in a fresh current
// directory. The tests open the dialog and play the user on it directly; one
// test runs Configuracion() itself, modal over the main window.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "settings/glo.h"
#include "settings/inifile.h"
#include "settings/inimanager.h"
#include "settings/linesettings.h"
#include "tests/support/qtprinters.h"
#include "tests/support/tempfolder.h"
#include "ui/configuracion.h"
#include "ui/dialogunits.h"
#include "ui/errorbox.h"

static void initUiResources() {
    // lineko_ui is a static library: nothing else pulls its resource object in.
    Q_INIT_RESOURCE(resources);
}

namespace {

using lineko::ConfiguracionDialog;
using lineko::GLO;
using lineko::IniFile;
using V = lineko::ConfiguracionDialog;

constexpr int kWaitMs = 5000;

QString focusName() {
    QWidget* w = QApplication::focusWidget();
    return w ? w->objectName() : QStringLiteral("(none)");
}

// Presses a key where the user's keyboard would send it: the open drop-down if
// there is one, else the focused control.
void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key(key), modifiers);
}

class ConfiguracionTest : public lineko::testing::InTempFolder {
protected:
    static void SetUpTestSuite() { initUiResources(); }

    void SetUp() override {
        InTempFolder::SetUp();
        GLO = lineko::GlobalSettings{};
        lineko::setErrorBoxHandler(
            [](const QString& text) { ADD_FAILURE() << "error box: " << text.toStdString(); });
    }
    void TearDown() override {
        lineko::iniManager().shutdown();
        lineko::setErrorBoxHandler({});
        InTempFolder::TearDown();
    }

    // Puts a fixture in place as "Lineko.INI" (or none) and sets the INI manager up on it.
    void useFile(const char* fixture) {
        if (fixture != nullptr) {
            const QString source =
                QStringLiteral(LINEKO_TEST_DATA_DIR "/ui/configuracion/") + fixture;
            ASSERT_TRUE(QFile::copy(source, iniPath())) << fixture;
            QFile::setPermissions(iniPath(), QFile::ReadOwner | QFile::WriteOwner);
        }
        lineko::iniManager().setup(QStringLiteral("Lineko.INI"));
    }

    QString iniPath() const { return path(); }
    QString stored(const char* section, const char* key) const {
        return IniFile(iniPath()).read(QString::fromLatin1(section), QString::fromLatin1(key),
                                       QStringLiteral("<absent>"));
    }

    // Opens the window over `parent` and lets `act` play the user once it is
    // open and active. Returns whether the window had closed by the time `act`
    // was done; a window left open is then closed by its close box.
    bool openAndRun(const std::function<void(ConfiguracionDialog&)>& act,
                    QWidget* parent = nullptr) {
        ConfiguracionDialog w(GLO, parent);
        w.open();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        act(w);
        QCoreApplication::processEvents();
        const bool closedByAct = !w.isVisible();
        if (!closedByAct) w.close();
        return closedByAct;
    }
};

struct ListCase {
    int control;
    const char* name;
    QList<QPair<QString, QString>> entries;  // shown, stored
    const char* help;
};

const ListCase kLists[] = {
    {V::PUERTOMODEM,
     "GLO_PUERTOMODEM",
     {{"Com1", "Com1"},
      {"Com2", "Com2"},
      {"Com3", "Com3"},
      {"Com4", "Com4"},
      {"Com5", "Com5"},
      {"Com6", "Com6"},
      {"Com7", "Com7"},
      {"Com8", "Com8"},
      {"Com9", "Com9"}},
     "Puerto del Modem"},
    {V::VELOCIDADMODEM,
     "GLO_VELOCIDADMODEM",
     {{"110", "110"},
      {"300", "300"},
      {"1200", "1200"},
      {"2400", "2400"},
      {"4800", "4800"},
      {"9600", "9600"},
      {"19200", "19200"},
      {"38400", "38400"},
      {"57600", "57600"},
      {"115200", "115200"}},
     "Velocidad de Transmisión del Modem"},
    {V::PARIDADMODEM,
     "GLO_PARIDADMODEM",
     {{"Par", "P"}, {"Impar", "I"}, {"Ninguno", "N"}, {"Marcar", "M"}, {"Espacio", "E"}},
     "Paridad del Modem"},
    {V::BITDATOSMODEM,
     "GLO_BITDATOSMODEM",
     {{"4", "4"}, {"5", "5"}, {"6", "6"}, {"7", "7"}, {"8", "8"}},
     "Bits de Datos del Modem"},
    {V::BITPARADAMODEM,
     "GLO_BITPARADAMODEM",
     {{"1", "1"}, {"1,5", "1,5"}, {"2", "2"}},
     "Bit de Parada del Modem"},
    {V::TIPOMARCADO,
     "GLO_TIPOMARCADO",
     {{"Pulsos", "1"}, {"Tonos", "2"}},
     "Tipo de Marcado segun linea telefónica."},
};

TEST(ListEntries, SplitsShownAndStoredTexts) {
    using lineko::listEntries;
    using lineko::ListEntry;
    EXPECT_EQ(listEntries(u"Pulsos|#1|Tonos|#2"),
              (QList<ListEntry>{{"Pulsos", "1"}, {"Tonos", "2"}}));
    EXPECT_EQ(listEntries(u"1|1,5|2"), (QList<ListEntry>{{"1", "1"}, {"1,5", "1,5"}, {"2", "2"}}));
    // Entries with and without a stored text mix; "#" alone stores an empty text.
    EXPECT_EQ(listEntries(u"A|#x|B|C|#"), (QList<ListEntry>{{"A", "x"}, {"B", "B"}, {"C", ""}}));
}

// The definition: texts, entries, help, positions and the order of the controls.
TEST(ConfiguracionDialogDefinition, MatchesTheWindowDefinition) {
    initUiResources();
    lineko::GlobalSettings glo;
    ConfiguracionDialog w(glo);
    EXPECT_EQ(w.objectName(), QStringLiteral("WINDOW"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Configuración de Puerto"));
    EXPECT_EQ(w.windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(w.font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(w.font().pointSize(), 10);
    EXPECT_EQ(w.font().weight(), QFont::Normal);
    const lineko::DialogUnits du(w.font());
    EXPECT_EQ(w.minimumSize(), du.size(150, 166));
    EXPECT_EQ(w.maximumSize(), du.size(150, 166));

    auto* group = qobject_cast<QGroupBox*>(w.control(V::GROUP1));
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->title().isEmpty());
    EXPECT_EQ(group->geometry(), du.rect(5, 5, 140, 95));
    for (int n = 2; n <= 15; ++n) EXPECT_EQ(w.control(n)->parentWidget(), group) << n;

    struct Prompt {
        int control;
        const char* text;
        int y;
    };
    const Prompt prompts[] = {
        {V::PUERTOMODEM_PROMPT, "Puerto Modem:", 9},
        {V::VELOCIDADMODEM_PROMPT, "Velocidad Modem:", 22},
        {V::PARIDADMODEM_PROMPT, "Paridad Modem:", 35},
        {V::BITDATOSMODEM_PROMPT, "Bit Datos Modem:", 48},
        {V::BITPARADAMODEM_PROMPT, "Bit Parada Modem:", 61},
        {V::TIPOMARCADO_PROMPT, "Tipo Marcado:", 74},
        {V::NOCOMMUTADOR_PROMPT, "# Commutador:", 87},
    };
    for (const Prompt& p : prompts) {
        auto* label = qobject_cast<QLabel*>(w.control(p.control));
        ASSERT_NE(label, nullptr) << p.text;
        EXPECT_EQ(label->text(), QString::fromUtf8(p.text));
        EXPECT_EQ(label->mapTo(&w, QPoint(0, 0)), QPoint(du.x(11), du.y(p.y))) << p.text;
        // Nothing of the prompt is cut off.
        EXPECT_GE(label->width(), label->sizeHint().width()) << p.text;
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(255, 255, 255));
    }

    int y = 9;
    for (const ListCase& c : kLists) {
        QComboBox* combo = w.list(c.control);
        ASSERT_NE(combo, nullptr) << c.name;
        EXPECT_EQ(combo->objectName(), QString::fromLatin1(c.name));
        EXPECT_FALSE(combo->isEditable()) << c.name;
        EXPECT_EQ(combo->maxVisibleItems(), 5) << c.name;
        ASSERT_EQ(combo->count(), c.entries.size()) << c.name;
        for (int i = 0; i < combo->count(); ++i) {
            EXPECT_EQ(combo->itemText(i), c.entries[i].first) << c.name;
            EXPECT_EQ(combo->itemData(i).toString(), c.entries[i].second) << c.name;
        }
        const QString help = QString::fromUtf8(c.help);
        EXPECT_EQ(combo->toolTip(), help);
        EXPECT_EQ(combo->statusTip(), help);
        EXPECT_EQ(combo->accessibleName(), help);
        // What a screen reader is handed for the list.
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(combo);
        ASSERT_NE(a11y, nullptr);
        EXPECT_EQ(a11y->text(QAccessible::Description), help) << c.name;
        EXPECT_EQ(QRect(combo->mapTo(&w, QPoint(0, 0)), combo->size()), du.rect(80, y, 60, 10))
            << c.name;
        y += 13;
    }

    QLineEdit* prefix = w.prefixEntry();
    ASSERT_EQ(w.control(V::NOCOMMUTADOR), prefix);
    EXPECT_EQ(prefix->objectName(), QStringLiteral("GLO_NOCOMMUTADOR"));
    EXPECT_EQ(prefix->maxLength(), 2);
    const QString prefixHelp =
        QStringLiteral("Número de salida para llamada telefónica por commutador");
    EXPECT_EQ(prefix->toolTip(), prefixHelp);
    EXPECT_EQ(prefix->statusTip(), prefixHelp);
    EXPECT_EQ(prefix->accessibleName(), prefixHelp);
    EXPECT_EQ(prefix->mapTo(&w, QPoint(0, 0)), QPoint(du.x(80), du.y(87)));
    EXPECT_EQ(prefix->height(), du.y(10));

    QPushButton* save = w.saveButton();
    ASSERT_EQ(w.control(V::GRABA), save);
    EXPECT_EQ(save->parentWidget(), &w);
    EXPECT_EQ(save->text(), QStringLiteral("Guardar"));
    EXPECT_FALSE(save->icon().isNull());
    EXPECT_FALSE(save->isDefault());
    EXPECT_FALSE(save->autoDefault());
    EXPECT_TRUE(save->toolTip().isEmpty());
    EXPECT_EQ(save->geometry(), du.rect(50, 103, 50, 14));
}

// Configuracion() itself: modal over the main window until it closes. The user
// is played from inside its loop, which holds the caller until then.
TEST_F(ConfiguracionTest, OpensModalOverItsParentShowingTheFile) {
    useFile("com3.INI");
    // Whatever the record held before is replaced by the file.
    GLO.TIPOMARCADO = 2;
    GLO.PARIDADMODEM = "N";
    QWidget mainWindow;
    mainWindow.show();
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* w = qobject_cast<ConfiguracionDialog*>(QApplication::activeModalWidget());
        if (w == nullptr) {
            ADD_FAILURE() << "no modal configuration window";
            return;
        }
        seen = true;
        EXPECT_TRUE(QTest::qWaitForWindowActive(w));
        EXPECT_EQ(w->parentWidget(), &mainWindow);
        EXPECT_TRUE(w->isWindow());
        EXPECT_TRUE(w->isModal());
        const char* shown[] = {"Com3", "19200", "Espacio", "7", "1,5", "Pulsos"};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(w->list(kLists[i].control)->currentText(), QString::fromLatin1(shown[i]));
        EXPECT_EQ(w->prefixEntry()->text(), QString());
        EXPECT_EQ(focusName(), QStringLiteral("GLO_PUERTOMODEM"));
        w->close();
    });
    // Whatever goes wrong above, the window does not stay open.
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    safety.start(30000);
    lineko::Configuracion(&mainWindow);
    EXPECT_TRUE(safety.isActive()) << "the window was still open";
    EXPECT_TRUE(seen);
    EXPECT_TRUE(GLO.PUERTOMODEM == "Com3");
    EXPECT_TRUE(GLO.PARIDADMODEM == "E");
    EXPECT_EQ(GLO.TIPOMARCADO, 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Enter in a dropped-down list picks the entry (it does not move on), the choice
// is in the running settings at once, and "Guardar" writes it with the rest as loaded.
TEST_F(ConfiguracionTest, ChoosingImparAndGuardarWritesParityI) {
    useFile("com3.INI");
    const bool closed = openAndRun([&](ConfiguracionDialog& w) {
        QComboBox* parity = w.list(V::PARIDADMODEM);
        parity->setFocus();
        parity->showPopup();
        ASSERT_TRUE(QTest::qWaitFor([&] { return parity->view()->isVisible(); }, kWaitMs));
        for (int i = 0; i < 3; ++i) press(Qt::Key_Up);  // Espacio -> Marcar -> Ninguno -> Impar
        press(Qt::Key_Return);
        EXPECT_FALSE(parity->view()->isVisible());
        EXPECT_EQ(parity->currentText(), QStringLiteral("Impar"));
        EXPECT_TRUE(GLO.PARIDADMODEM == "I");
        // The window gets the keyboard back once the drop-down has gone.
        EXPECT_TRUE(QTest::qWaitFor([] { return focusName() == QLatin1String("GLO_PARIDADMODEM"); },
                                    kWaitMs))
            << focusName().toStdString();
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(stored("IDConfig", "Parity"), QStringLiteral("E"));

        QTest::mouseClick(w.saveButton(), Qt::LeftButton);
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(stored("IDConfig", "Parity"), QStringLiteral("I"));
    EXPECT_EQ(stored("IDConfig", "Port"), QStringLiteral("Com3"));
    EXPECT_EQ(stored("IDConfig", "Speed"), QStringLiteral("19200"));
    EXPECT_EQ(stored("IDConfig", "BitData"), QStringLiteral("7"));
    EXPECT_EQ(stored("IDConfig", "BitStop"), QStringLiteral("1,5"));
    EXPECT_EQ(stored("IDConfig", "TypeLine"), QStringLiteral("1"));
    EXPECT_EQ(stored("IDConfig", "NoComm"), QString());
}

// Any close but "Guardar" leaves the file alone while the running settings keep
// the edit; the next opening reads the file again.
TEST_F(ConfiguracionTest, TonosKeptInGloButNotSavedWithoutGuardar) {
    struct Way {
        const char* name;
        std::function<void(ConfiguracionDialog&)> close;
    };
    const Way ways[] = {
        {"Esc", [](ConfiguracionDialog&) { press(Qt::Key_Escape); }},
        {"close box", [](ConfiguracionDialog& w) { w.close(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        lineko::iniManager().shutdown();
        QFile::remove(iniPath());
        useFile("com3.INI");
        const bool closed = openAndRun([&](ConfiguracionDialog& w) {
            QComboBox* mode = w.list(V::TIPOMARCADO);
            mode->setFocus();
            press(Qt::Key_T);  // the keyboard finds "Tonos"
            EXPECT_EQ(mode->currentText(), QStringLiteral("Tonos"));
            EXPECT_EQ(GLO.TIPOMARCADO, 2);
            way.close(w);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, kWaitMs));
        });
        EXPECT_TRUE(closed);
        EXPECT_EQ(GLO.TIPOMARCADO, 2);
        EXPECT_EQ(stored("IDConfig", "TypeLine"), QStringLiteral("1"));

        openAndRun([&](ConfiguracionDialog& w) {
            EXPECT_EQ(w.list(V::TIPOMARCADO)->currentText(), QStringLiteral("Pulsos"));
        });
        EXPECT_EQ(GLO.TIPOMARCADO, 1);
    }
}

TEST_F(ConfiguracionTest, PrefixTakesAtMostTwoCharactersAsTyped) {
    useFile("com3.INI");
    openAndRun([&](ConfiguracionDialog& w) {
        QLineEdit* prefix = w.prefixEntry();
        prefix->setFocus();
        QTest::keyClicks(prefix, QStringLiteral("9"));
        EXPECT_TRUE(GLO.NOCOMMUTADOR == "9");
        QTest::keyClicks(prefix, QStringLiteral("01"));
        EXPECT_EQ(prefix->text(), QStringLiteral("90"));
        EXPECT_EQ(GLO.NOCOMMUTADOR, QStringLiteral("90"));
        QTest::mouseClick(w.saveButton(), Qt::LeftButton);
    });
    EXPECT_EQ(stored("IDConfig", "NoComm"), QStringLiteral("90"));
}

// Enter moves on as Tab does, through the controls in definition order (the
// prefix's prompt after its entry), and presses "Guardar".
TEST_F(ConfiguracionTest, EnterMovesThroughTheControlsAndPressesGuardar) {
    useFile("com3.INI");
    const bool closed = openAndRun([&](ConfiguracionDialog& w) {
        const char* order[] = {
            "GLO_PUERTOMODEM",    "GLO_VELOCIDADMODEM", "GLO_PARIDADMODEM", "GLO_BITDATOSMODEM",
            "GLO_BITPARADAMODEM", "GLO_TIPOMARCADO",    "GLO_NOCOMMUTADOR", "GRABA"};
        ASSERT_EQ(focusName(), QString::fromLatin1(order[0]));
        for (int i = 1; i < 8; ++i) {
            if (i == 7) QTest::keyClicks(w.prefixEntry(), QStringLiteral("0"));
            press(Qt::Key_Return);
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return focusName() == QLatin1String(order[i]); }, kWaitMs))
                << "after " << order[i - 1] << " the focus is in " << focusName().toStdString();
            // Enter moved the focus and did nothing else.
            EXPECT_TRUE(w.isVisible());
        }
        EXPECT_EQ(w.list(V::PUERTOMODEM)->currentText(), QStringLiteral("Com3"));
        EXPECT_EQ(stored("IDConfig", "NoComm"), QString());
        press(Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, kWaitMs));
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(stored("IDConfig", "NoComm"), QStringLiteral("0"));
}

// A value no list offers is shown as it stands but is no choice, and "Guardar"
// writes it back as it was, also when another list has been changed.
TEST_F(ConfiguracionTest, UnknownValuesSurviveASave) {
    useFile("unknown.INI");
    const bool closed = openAndRun([&](ConfiguracionDialog& w) {
        struct Shown {
            int control;
            const char* raw;
        };
        const Shown unknown[] = {{V::VELOCIDADMODEM, "14400"},
                                 {V::PARIDADMODEM, "X"},
                                 {V::BITDATOSMODEM, "9"},
                                 {V::BITPARADAMODEM, "3"},
                                 {V::TIPOMARCADO, "3"}};
        for (const Shown& s : unknown) {
            QComboBox* combo = w.list(s.control);
            EXPECT_EQ(combo->currentIndex(), -1) << s.raw;
            EXPECT_EQ(combo->placeholderText(), QString::fromLatin1(s.raw));
            EXPECT_EQ(combo->findText(QString::fromLatin1(s.raw)), -1) << s.raw;
        }
        EXPECT_EQ(w.prefixEntry()->text(), QStringLiteral("9"));

        // Another list's choice changes only its own variable.
        QComboBox* port = w.list(V::PUERTOMODEM);
        port->setFocus();
        press(Qt::Key_Down);
        press(Qt::Key_Down);
        EXPECT_EQ(port->currentText(), QStringLiteral("Com5"));
        EXPECT_TRUE(GLO.VELOCIDADMODEM == "14400");
        EXPECT_TRUE(GLO.PARIDADMODEM == "X");
        QTest::mouseClick(w.saveButton(), Qt::LeftButton);
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(stored("IDConfig", "Port"), QStringLiteral("Com5"));
    EXPECT_EQ(stored("IDConfig", "Speed"), QStringLiteral("14400"));
    EXPECT_EQ(stored("IDConfig", "Parity"), QStringLiteral("X"));
    EXPECT_EQ(stored("IDConfig", "BitData"), QStringLiteral("9"));
    EXPECT_EQ(stored("IDConfig", "BitStop"), QStringLiteral("3"));
    EXPECT_EQ(stored("IDConfig", "TypeLine"), QStringLiteral("3"));
    EXPECT_EQ(stored("IDConfig", "NoComm"), QStringLiteral("9"));
}

// First start: no file, so no list has a choice; once the user picks one, the
// list shows it.
TEST_F(ConfiguracionTest, WithoutAFileNoListHasAChoice) {
    useFile(nullptr);
    openAndRun([&](ConfiguracionDialog& w) {
        for (const ListCase& c : kLists) EXPECT_EQ(w.list(c.control)->currentIndex(), -1) << c.name;
        QComboBox* speed = w.list(V::VELOCIDADMODEM);
        speed->setFocus();
        press(Qt::Key_9);
        EXPECT_EQ(speed->currentText(), QStringLiteral("9600"));
        EXPECT_TRUE(GLO.VELOCIDADMODEM == "9600");
    });
    EXPECT_EQ(stored("IDConfig", "Speed"), QStringLiteral("<absent>"));
}

// The row below the settings with a by-id path as long as real modems have: the
// button's whole text shows, the device line shows the start of the path, and
// the whole of it is in the tooltips and for a screen reader.
TEST_F(ConfiguracionTest, TheDeviceRowShowsALongPathFromItsStartAndTheButtonWhole) {
    useFile("com3.INI");
    QDir root(QDir::current().filePath(QStringLiteral("dev")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("serial/by-id")));
    const QString device = root.filePath(QStringLiteral("ttyACM0"));
    ASSERT_TRUE(QFile(device).open(QIODevice::WriteOnly));
    const QString byId = root.filePath(
        QStringLiteral("serial/by-id/usb-U.S._Robotics_USR5637_56K_Faxmodem_0000001-if00"));
    ASSERT_TRUE(QFile::link(device, byId));
    ASSERT_TRUE(lineko::setPortDevice(IniFile(iniPath()), QStringLiteral("Com3"), byId));
    qputenv("LINEKO_DEVICE_ROOT", root.path().toUtf8());
    const auto restore = qScopeGuard([] { qunsetenv("LINEKO_DEVICE_ROOT"); });
    // The port the program has open: listed and shown without being opened.
    const QString shown = byId + ConfiguracionDialog::kInUse;

    ConfiguracionDialog w(GLO);
    w.setPortInUse(device);
    w.open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QLineEdit* line = w.deviceLine();
    QPushButton* find = w.findModemButton();
    QListWidget* found = w.modemList();

    ASSERT_EQ(line->text(), shown);
    ASSERT_GT(QFontMetrics(line->font()).horizontalAdvance(shown), line->width())
        << "the path must be longer than the line for this test to tell anything";
    EXPECT_EQ(line->cursorPosition(), 0);
    // Position 0 at the line's left end: nothing of the start scrolled away.
    EXPECT_LT(line->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(),
              QFontMetrics(line->font()).averageCharWidth() * 2);
    EXPECT_EQ(line->toolTip(), shown);
    EXPECT_EQ(line->accessibleName(), ConfiguracionDialog::kDeviceHelp);
    EXPECT_EQ(line->accessibleDescription(), shown);

    EXPECT_EQ(find->font(), w.font());
    EXPECT_GE(find->width(), find->sizeHint().width());
    EXPECT_GT(find->width(), QFontMetrics(w.font()).horizontalAdvance(find->text()));
    // The row within the window, side by side, the list beneath.
    EXPECT_TRUE(w.rect().contains(line->geometry()));
    EXPECT_TRUE(w.rect().contains(find->geometry()));
    EXPECT_TRUE(w.rect().contains(found->geometry()));
    EXPECT_LT(line->geometry().right(), find->geometry().left());
    EXPECT_GT(found->geometry().top(), find->geometry().bottom());

    QTest::mouseClick(find, Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !w.probe().isRunning() && find->isEnabled(); }, kWaitMs));
    ASSERT_EQ(found->count(), 1);
    EXPECT_EQ(found->item(0)->text(), shown);
    EXPECT_EQ(found->item(0)->toolTip(), shown);
    w.reject();
}

// The placement is stored under "Configuracion" at every close and applied at
// the next opening; the window is not resizable, so no size is stored.
TEST_F(ConfiguracionTest, PlacementIsStoredUnderConfiguracion) {
    useFile("com3.INI");
    QPoint closedAt;
    openAndRun([&](ConfiguracionDialog& w) {
        // The inside of the window is what is stored, so that a frame that the
        // window manager adds later does not move it.
        w.setGeometry(QRect(QPoint(140, 90), w.size()));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return w.geometry().topLeft() == QPoint(140, 90); }, kWaitMs));
        closedAt = w.geometry().topLeft();
        press(Qt::Key_Escape);
    });
    EXPECT_EQ(stored("Configuracion", "Maximize"), QStringLiteral("No"));
    EXPECT_EQ(stored("Configuracion", "Minimize"), QStringLiteral("No"));
    EXPECT_EQ(stored("Configuracion", "XPos"), QString::number(closedAt.x()));
    EXPECT_EQ(stored("Configuracion", "YPos"), QString::number(closedAt.y()));
    EXPECT_EQ(stored("Configuracion", "Width"), QStringLiteral("<absent>"));
    EXPECT_EQ(stored("Configuracion", "Height"), QStringLiteral("<absent>"));
    // Only the window's own section: the main window's is not touched.
    EXPECT_EQ(stored("Terminal", "XPos"), QStringLiteral("<absent>"));

    openAndRun([&](ConfiguracionDialog& w) {
        // A window manager may take a moment to put the window where it was asked.
        const auto at = [&] { return w.geometry().topLeft(); };
        EXPECT_TRUE(QTest::qWaitFor([&] { return at() == closedAt; }, kWaitMs))
            << at().x() << "," << at().y() << " instead of " << closedAt.x() << "," << closedAt.y();
    });
}

}  // namespace
