// SPDX-License-Identifier: GPL-3.0-or-later
#include "DialogTest.h"

#include "CaseName.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

#include <linux/videodev2.h>

#include <cmath>
#include <vector>

namespace vivid {
namespace {

using lorvix::testing::CaseName;
using lorvix::testing::NamedCase;

// Seconds per frame, so the rate is denominator over numerator: {1, 15} is 15 fps.
struct Interval {
    std::uint32_t numerator;
    std::uint32_t denominator;
};

// One pixel format as vivid enumerates it on its capture node.
struct Offered {
    std::uint32_t fourcc;
    QString description;
    // Each size as the dialog writes it, with its rates.
    std::vector<std::pair<QString, std::vector<double>>> sizes;
};

QString sizeText(std::uint32_t width, std::uint32_t height)
{
    // The sign must be the multiplication sign, because findText and itemsOf compare the whole
    // text exactly, for example "640 × 480".
    return QStringLiteral("%1 × %2").arg(width).arg(height);
}

std::vector<double> ratesOf(const Door& door, std::uint32_t fourcc, std::uint32_t width, std::uint32_t height)
{
    std::vector<double> rates;
    v4l2_frmivalenum interval{};
    interval.pixel_format = fourcc;
    interval.width = width;
    interval.height = height;
    // Enumerates by index until the ioctl returns non-zero. Only the discrete interval is read, so
    // {1, 15} becomes 15.0.
    for (; door.control(VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index)
        rates.push_back(static_cast<double>(interval.discrete.denominator) / interval.discrete.numerator);
    return rates;
}

// What vivid's webcam input offers: its sizes and intervals are discrete.
std::vector<Offered> vividOffers(const std::string& path)
{
    const Door door(path);
    std::vector<Offered> offers;
    v4l2_fmtdesc format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (; door.control(VIDIOC_ENUM_FMT, &format) == 0; ++format.index) {
        // The description array need not end in a null, so strnlen bounds its length by the
        // array's size.
        const auto* text = reinterpret_cast<const char*>(format.description);
        Offered offered{
            format.pixelformat, QString::fromUtf8(text, strnlen(text, sizeof format.description)), {}};
        v4l2_frmsizeenum size{};
        size.pixel_format = format.pixelformat;
        // The loop also stops at the first size that is not discrete, so stepwise or continuous
        // sizes never appear in the list.
        for (; door.control(VIDIOC_ENUM_FRAMESIZES, &size) == 0 && size.type == V4L2_FRMSIZE_TYPE_DISCRETE;
             ++size.index) {
            const auto& [width, height] = size.discrete;
            offered.sizes.emplace_back(
                sizeText(width, height), ratesOf(door, format.pixelformat, width, height));
        }
        offers.push_back(std::move(offered));
    }
    return offers;
}

// "12.5 fps" is 12.5.
double rateOf(const QString& text)
{
    // Takes the text before the first space. Text that does not start with a number gives 0.
    return text.section(QLatin1Char(' '), 0, 0).toDouble();
}

bool sameRate(double a, double b)
{
    // The tolerance allows for the dialog's rounded rate text; 15 and 15.004 count as the same
    // rate.
    return std::abs(a - b) < 0.01;
}

struct Combos {
    QComboBox* format;
    QComboBox* size;
    QComboBox* rate;
};

Combos combosOf(QDialog& dialog)
{
    // A child missing under that object name comes back null, which each caller asserts against.
    return {dialog.findChild<QComboBox*>("pixelFormat"), dialog.findChild<QComboBox*>("frameSize"),
        dialog.findChild<QComboBox*>("frameRate")};
}

class DialogFormat : public DialogTest { };

// Makes sure the format dialog lists vivid's formats in vivid's order, those
// it shows with every size and rate vivid has for them, and among them the
// common ones and a raw mosaic; a failure names the first that differs.
TEST_F(DialogFormat, ListsVividsFormatsSizesAndRates)
{
    // vivid's list is read before the dialog opens and is then held fixed for the comparison.
    const std::vector<Offered> offers = vividOffers(path);
    ASSERT_FALSE(offers.empty());
    withFormatDialog([&](QDialog& dialog) {
        const Combos combos = combosOf(dialog);
        ASSERT_TRUE(combos.format && combos.size && combos.rate);
        std::vector<std::uint32_t> shown;
        // The search only moves forward, so the dialog may leave out some of vivid's formats but
        // may not reorder them. A later format matched earlier fails the assert.
        auto offered = offers.begin();
        for (int format = 0; format < combos.format->count(); ++format) {
            const QString description = combos.format->itemText(format);
            offered = std::find_if(
                offered, offers.end(), [&](const Offered& o) { return o.description == description; });
            ASSERT_NE(offered, offers.end())
                << description.toStdString() << " is not vivid's, or out of its order";
            shown.push_back(offered->fourcc);
            // Choosing the format fills the size combo, which must list the same sizes in the same
            // order.
            combos.format->setCurrentIndex(format);
            QStringList sizes;
            for (const auto& size : offered->sizes)
                sizes << size.first;
            ASSERT_EQ(itemsOf(*combos.size), sizes) << description.toStdString();
            for (int size = 0; size < combos.size->count(); ++size) {
                combos.size->setCurrentIndex(size);
                // The combo index also indexes offered->sizes, which is valid because the two
                // lists were asserted equal above.
                const std::vector<double>& rates = offered->sizes[static_cast<std::size_t>(size)].second;
                const QStringList rateItems = itemsOf(*combos.rate);
                ASSERT_EQ(static_cast<std::size_t>(rateItems.size()), rates.size())
                    << description.toStdString() << " " << sizes[size].toStdString();
                for (std::size_t rate = 0; rate < rates.size(); ++rate)
                    EXPECT_TRUE(sameRate(rateOf(rateItems[static_cast<int>(rate)]), rates[rate]))
                        << rateItems[static_cast<int>(rate)].toStdString() << " for " << rates[rate];
            }
            // Moves past the matched format, so two dialog items cannot match the same vivid
            // format.
            ++offered;
        }
        // Whatever vivid offers, these five must be among the formats shown.
        for (const std::uint32_t fourcc : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_RGB24,
                 V4L2_PIX_FMT_GREY, V4L2_PIX_FMT_SBGGR8})
            EXPECT_NE(std::find(shown.begin(), shown.end(), fourcc), shown.end()) << std::hex << fourcc;
    });
}

struct FormatCase : NamedCase {
    std::uint32_t fourcc;
    std::uint32_t width;
    std::uint32_t height;
    Interval interval;
};

std::string fourccText(std::uint32_t fourcc)
{
    std::string text;
    // The low byte comes first, so V4L2_PIX_FMT_YUYV reads "YUYV". No byte is filtered out.
    for (int shift = 0; shift < 32; shift += 8)
        text += static_cast<char>((fourcc >> shift) & 0xFF);
    return text;
}

QString descriptionOf(const std::string& path, std::uint32_t fourcc)
{
    // Opens the node again for each call. An empty result means vivid does not offer the format.
    for (const Offered& offered : vividOffers(path))
        if (offered.fourcc == fourcc)
            return offered.description;
    return {};
}

// Makes sure what is chosen in the format dialog is what vivid streams, as
// v4l2-ctl reads it on the node, and what the pictures are.
class Formats : public DialogTest, public ::testing::WithParamInterface<FormatCase> { };

TEST_P(Formats, ChosenFormatStreams)
{
    const FormatCase& row = GetParam();
    const QString description = descriptionOf(path, row.fourcc);
    ASSERT_FALSE(description.isEmpty());
    // For example, {1, 5} gives 5.0 frames a second.
    const double wanted = static_cast<double>(row.interval.denominator) / row.interval.numerator;
    withFormatDialog([&](QDialog& dialog) {
        const Combos combos = combosOf(dialog);
        ASSERT_TRUE(combos.format && combos.size && combos.rate);
        // If findText finds nothing it returns -1, which clears the choice; the asserts below then
        // fail.
        combos.format->setCurrentIndex(combos.format->findText(description));
        combos.size->setCurrentIndex(combos.size->findText(sizeText(row.width, row.height)));
        // There is no break, so if several items match, the last one is selected.
        for (int rate = 0; rate < combos.rate->count(); ++rate)
            if (sameRate(rateOf(combos.rate->itemText(rate)), wanted))
                combos.rate->setCurrentIndex(rate);
        ASSERT_EQ(combos.format->currentText(), description);
        ASSERT_EQ(combos.size->currentText(), sizeText(row.width, row.height));
        ASSERT_TRUE(sameRate(rateOf(combos.rate->currentText()), wanted))
            << combos.rate->currentText().toStdString();
        // Ok applies the choice and closes the dialog, which lets withFormatDialog return.
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    const std::string format = ctl("-V");
    // v4l2-ctl writes the size as "1280/720".
    EXPECT_EQ(fieldOf(format, "Width/Height"), std::to_string(row.width) + '/' + std::to_string(row.height));
    // The first six characters are the quoted code, such as 'NV12'.
    EXPECT_EQ(fieldOf(format, "Pixel Format").substr(0, 6), '\'' + fourccText(row.fourcc) + '\'');
    const std::string parameters = fieldOf(ctl("--get-parm"), "Frames per second");
    // For {1, 15} the field must contain "(15/1)".
    EXPECT_NE(parameters.find('(' + std::to_string(row.interval.denominator) + '/'
                  + std::to_string(row.interval.numerator) + ')'),
        std::string::npos)
        << parameters;
    // The pictures captured after the dialog closes must have the chosen size.
    EXPECT_EQ(deliveredSize(), std::pair(static_cast<int>(row.width), static_cast<int>(row.height)));
}

// Each row's own name, such as "NV12_1280x720_5fps", names its case.
INSTANTIATE_TEST_SUITE_P(Dialog, Formats,
    ::testing::Values(FormatCase{{"YUYV_640x480_15fps"}, V4L2_PIX_FMT_YUYV, 640, 480, {1, 15}},
        FormatCase{{"NV12_1280x720_5fps"}, V4L2_PIX_FMT_NV12, 1280, 720, {1, 5}},
        FormatCase{{"RGB3_320x180_30fps"}, V4L2_PIX_FMT_RGB24, 320, 180, {1, 30}}),
    CaseName{});

} // namespace
} // namespace vivid
