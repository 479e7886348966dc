// The pictures are looked up by name at run time, so a typo or a wrong case in
// resources.qrc, or an image plugin that cannot read a file, only shows up as a
// blank window or button. Load every one the windows use by its name.
#include <gtest/gtest.h>

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QSize>
#include <QString>
#include <algorithm>

static void initUiResources() {
    // lineko_ui is a static library: nothing else pulls its resource object in.
    Q_INIT_RESOURCE(resources);
}

namespace {

class Resources : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initUiResources(); }
};

QImage frameOfSize(const QString& path, const QSize& size) {
    QImageReader reader(path);
    for (int i = 0; i < reader.imageCount(); ++i) {
        if (!reader.jumpToImage(i)) break;
        QImage image = reader.read();
        if (image.size() == size) return image;
    }
    return QImage();
}

// Mean colour of the opaque pixels: what a user sees of the icon on any background.
struct MeanColour {
    int red = 0, green = 0, blue = 0, opaque = 0;
};

MeanColour meanOpaqueColour(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    long long r = 0, g = 0, b = 0;
    MeanColour mean;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) < 200) continue;
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
            ++mean.opaque;
        }
    }
    if (mean.opaque > 0) {
        mean.red = int(r / mean.opaque);
        mean.green = int(g / mean.opaque);
        mean.blue = int(b / mean.opaque);
    }
    return mean;
}

enum class Look { Yellow, Dark, Red, Green, Mixed };

struct IconCase {
    const char* path;
    Look look;
    QList<int> sizes;  // square sizes the file must carry
};

const IconCase kIcons[] = {
    {":/telefono06.ico", Look::Yellow, {16, 24, 32, 48, 64}},  // window, application, tray
    {":/telefono11.ico", Look::Mixed, {16, 32}},
    {":/telefono01.ico", Look::Dark, {16, 32}},
    {":/tools08.ico", Look::Red, {16, 32}},
    {":/Salir04.ico", Look::Mixed, {16, 32}},
    {":/wizok.ico", Look::Green, {16, 32}},
};

TEST_F(Resources, EveryIconLoadsWithItsSizesAndATransparentBackground) {
    for (const IconCase& c : kIcons) {
        SCOPED_TRACE(c.path);
        const QIcon icon(QString::fromLatin1(c.path));
        ASSERT_FALSE(icon.isNull());
        const QList<QSize> available = icon.availableSizes();
        for (int side : c.sizes) {
            EXPECT_TRUE(available.contains(QSize(side, side))) << "no " << side << " px picture";
        }

        const QImage frame = frameOfSize(QString::fromLatin1(c.path), QSize(32, 32));
        ASSERT_FALSE(frame.isNull()) << "no readable 32 x 32 picture";
        ASSERT_TRUE(frame.hasAlphaChannel());
        // The buttons stand on the toolbar picture: an opaque square would hide it.
        EXPECT_EQ(qAlpha(frame.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(frame.pixel(31, 0)), 0);
        const MeanColour mean = meanOpaqueColour(frame);
        EXPECT_GT(mean.opaque, 32 * 32 / 5) << "the picture is nearly empty";

        switch (c.look) {
            case Look::Yellow:
                EXPECT_GT(mean.red, 170);
                EXPECT_GT(mean.green, 130);
                EXPECT_LT(mean.blue, 110);
                break;
            case Look::Dark:
                EXPECT_LT(std::max({mean.red, mean.green, mean.blue}), 100);
                break;
            case Look::Red:
                EXPECT_GT(mean.red, 150);
                EXPECT_LT(mean.green, 110);
                EXPECT_LT(mean.blue, 110);
                break;
            case Look::Green:
                EXPECT_GT(mean.green, mean.red + 50);
                EXPECT_GT(mean.green, mean.blue + 50);
                break;
            case Look::Mixed:
                break;
        }
    }
}

TEST_F(Resources, BackgroundIsDarkWithBlueLinesFadingFromTheLeft) {
    const QImage image(QStringLiteral(":/Fondonegro.JPG"));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(240, 160));

    // Brightest blue in a column: the lines are bright at the left edge and gone on the right.
    auto bluestIn = [&](int x) {
        int best = 0;
        for (int y = 0; y < image.height(); ++y) best = std::max(best, qBlue(image.pixel(x, y)));
        return best;
    };
    EXPECT_GT(bluestIn(2), 150);
    EXPECT_GT(bluestIn(2), bluestIn(100));
    EXPECT_GT(bluestIn(100), bluestIn(190));
    EXPECT_LT(bluestIn(230), 30);

    // White text must stay readable anywhere on it.
    long long sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) sum += qGray(image.pixel(x, y));
    EXPECT_LT(sum / (image.width() * image.height()), 40);
}

TEST_F(Resources, LowerCaseBackgroundNameIsTheSamePicture) {
    QFile upper(QStringLiteral(":/Fondonegro.JPG"));
    QFile lower(QStringLiteral(":/fondonegro.jpg"));
    ASSERT_TRUE(upper.open(QIODevice::ReadOnly));
    ASSERT_TRUE(lower.open(QIODevice::ReadOnly));
    const QByteArray bytes = upper.readAll();
    EXPECT_FALSE(bytes.isEmpty());
    EXPECT_EQ(bytes, lower.readAll());

    const QImage image(QStringLiteral(":/fondonegro.jpg"));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(240, 160));
}

TEST_F(Resources, ToolbarIsALightBar) {
    const QImage image(QStringLiteral(":/toolbar.jpg"));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(498, 38));
    // The dark handset and the other icons sit on it: every pixel stays light.
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    EXPECT_GT(darkest, 140);
    // Grey-lilac: blue a little above green, never a saturated colour.
    const QRgb middle = image.pixel(249, 19);
    EXPECT_GE(qBlue(middle), qGreen(middle));
    EXPECT_LT(qBlue(middle) - qGreen(middle), 40);
}

}  // namespace
