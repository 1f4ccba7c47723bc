// SPDX-License-Identifier: GPL-3.0-or-later
#include "DialogTest.h"

#include "platform/avicap/SourceDialog.h"

#include "CaseName.h"
#include "OperateControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QTest>

#include <linux/videodev2.h>

#include <vector>

namespace vivid {
namespace {

using lorvix::testing::CaseName;
using lorvix::testing::NamedCase;
using lorvix::testing::operate;

constexpr int kDriverWait = 10000;

std::string textOf(const char* field, std::size_t size)
{
    return {field, strnlen(field, size)};
}

struct ControlClass {
    std::uint32_t id;
    std::string name;
};

// vivid's control classes that hold a control of a plain type, in its order.
std::vector<ControlClass> plainControlClasses(const std::string& path)
{
    const Door door(path);
    std::vector<ControlClass> classes;
    std::map<std::uint32_t, std::string> names;
    v4l2_query_ext_ctrl query{};
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (door.control(VIDIOC_QUERY_EXT_CTRL, &query) == 0) {
        const std::uint32_t id = V4L2_CTRL_ID2CLASS(query.id);
        if (query.type == V4L2_CTRL_TYPE_CTRL_CLASS)
            names[id] = textOf(query.name, sizeof query.name);
        else if (!(query.flags & V4L2_CTRL_FLAG_DISABLED) && (classes.empty() || classes.back().id != id))
            classes.push_back({id, names[id]});
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    return classes;
}

// vivid's arrays and controls of compound types.
std::vector<std::uint32_t> compoundControls(const std::string& path)
{
    const Door door(path);
    std::vector<std::uint32_t> ids;
    v4l2_query_ext_ctrl query{};
    query.id = V4L2_CTRL_FLAG_NEXT_COMPOUND;
    while (door.control(VIDIOC_QUERY_EXT_CTRL, &query) == 0) {
        ids.push_back(query.id);
        query.id |= V4L2_CTRL_FLAG_NEXT_COMPOUND;
    }
    return ids;
}

QStringList inputNames(const std::string& path)
{
    const Door door(path);
    QStringList names;
    v4l2_input input{};
    for (; door.control(VIDIOC_ENUMINPUT, &input) == 0; ++input.index)
        names << QString::fromStdString(textOf(reinterpret_cast<const char*>(input.name), sizeof input.name));
    return names;
}

QString shownValue(const QSlider& slider)
{
    return slider.parentWidget()->findChild<QLabel*>()->text();
}

class DialogSource : public DialogTest { };

// Makes sure the source dialog fits the 1280 x 800 screen it opens on, has a
// tab for each of vivid's control classes holding that class's controls,
// and reaches every control of a tab, scrolling a tab too tall to show
// whole; a failure looks like a dialog taller than the screen, or a control
// out of reach below it.
TEST_F(DialogSource, FitsTheScreenWithATabForEachClass)
{
    const std::vector<ControlClass> classes = plainControlClasses(path);
    ASSERT_GT(classes.size(), 1u);
    withSourceDialog([&](QDialog& dialog) {
        const QRect screen = dialog.screen()->availableGeometry();
        ASSERT_EQ(screen.size(), QSize(1280, 800));
        const QRect frame = dialog.frameGeometry();
        EXPECT_TRUE(screen.contains(frame))
            << frame.width() << "x" << frame.height() << " at " << frame.x() << "," << frame.y();
        EXPECT_TRUE(dialog.rect().contains(dialog.findChild<QDialogButtonBox*>()->geometry()));
        auto* tabs = dialog.findChild<QTabWidget*>("controlClasses");
        ASSERT_NE(tabs, nullptr);
        QStringList expected;
        for (const ControlClass& group : classes)
            expected << QString::fromStdString(group.name);
        QStringList shown;
        for (int tab = 0; tab < tabs->count(); ++tab)
            shown << tabs->tabText(tab);
        ASSERT_EQ(shown, expected);
        for (int tab = 0; tab < tabs->count(); ++tab) {
            tabs->setCurrentIndex(tab);
            auto* page = qobject_cast<QScrollArea*>(tabs->widget(tab));
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(page->horizontalScrollBar()->maximum(), 0) << shown[tab].toStdString();
            const auto widgets = page->widget()->findChildren<QWidget*>(QRegularExpression("^control-0x"));
            EXPECT_FALSE(widgets.isEmpty()) << shown[tab].toStdString();
            for (QWidget* widget : widgets) {
                const std::uint32_t id = widget->objectName().mid(8).toUInt(nullptr, 16);
                EXPECT_EQ(V4L2_CTRL_ID2CLASS(id), classes[static_cast<std::size_t>(tab)].id)
                    << std::hex << id;
                page->ensureWidgetVisible(widget);
                EXPECT_FALSE(widget->visibleRegion().isEmpty())
                    << std::hex << id << " out of reach on " << shown[tab].toStdString();
            }
        }
    });
}

// Makes sure a read-only control follows what vivid has and is not set, and
// that arrays and compound controls have no widget.
TEST_F(DialogSource, ReadOnlyShownArraysLeftOut)
{
    const std::vector<std::uint32_t> compounds = compoundControls(path);
    ASSERT_FALSE(compounds.empty());
    const auto readOnlyId = Door(path).idOf("read_only_integer_32_bits");
    ASSERT_TRUE(readOnlyId);
    withSourceDialog([&](QDialog& dialog) {
        auto* readOnly = qobject_cast<QSlider*>(controlWidget(dialog, "read_only_integer_32_bits"));
        ASSERT_NE(readOnly, nullptr);
        EXPECT_FALSE(readOnly->isEnabled());
        // vivid counts it up as it streams, faster than v4l2-ctl reads it.
        const QString first = shownValue(*readOnly);
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownValue(*readOnly) != first; }, kDriverWait))
            << first.toStdString();
        readOnly->setValue(readOnly->maximum());
        EXPECT_EQ(acceptedSettings(*readOnlyId), 0);
        for (const std::uint32_t id : compounds)
            EXPECT_EQ(dialog.findChild<QWidget*>(avicap::controlObjectName(id)), nullptr) << std::hex << id;
    });
}

// Makes sure the gain is greyed while automatic gain is on and shows the
// values vivid gives it then, and is set once automatic gain is off.
TEST_F(DialogSource, GainFollowsAutomaticGain)
{
    withSourceDialog([&](QDialog& dialog) {
        auto* gain = qobject_cast<QSlider*>(controlWidget(dialog, "gain"));
        auto* automatic = qobject_cast<QCheckBox*>(controlWidget(dialog, "gain_automatic"));
        ASSERT_TRUE(gain && automatic);
        EXPECT_TRUE(automatic->isChecked());
        EXPECT_FALSE(gain->isEnabled());
        // vivid moves an automatic gain once a second.
        const QString first = shownValue(*gain);
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownValue(*gain) != first; }, kDriverWait));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return shownValue(*gain).toStdString() == readBack("gain"); }, kDriverWait))
            << shownValue(*gain).toStdString() << " shown";
        automatic->setChecked(false);
        EXPECT_EQ(readBack("gain_automatic"), "0");
        EXPECT_TRUE(gain->isEnabled());
        gain->setValue(gain->maximum());
        EXPECT_EQ(readBack("gain"), "255");
        automatic->setChecked(true);
        EXPECT_FALSE(gain->isEnabled());
    });
}

struct ControlCase : NamedCase {
    std::string control; // as v4l2-ctl names it
    const char* widgetClass;
    QString input; // what operate() is given
    std::string readBack; // what `v4l2-ctl --get-ctrl` reads then; none for a button
};

// Makes sure each type of control vivid has is shown by the widget its type
// wants, and that setting it there reaches vivid.
class Controls : public DialogTest, public ::testing::WithParamInterface<ControlCase> { };

TEST_P(Controls, ShownAndSet)
{
    const ControlCase& row = GetParam();
    const auto id = Door(path).idOf(row.control);
    ASSERT_TRUE(id) << "vivid has no " << row.control;
    withSourceDialog([&](QDialog& dialog) {
        QWidget* widget = controlWidget(dialog, row.control);
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), row.widgetClass);
        EXPECT_TRUE(widget->isEnabled());
        operate(*widget, row.input);
        if (row.readBack.empty()) {
            EXPECT_EQ(acceptedSettings(*id), 1);
        } else {
            EXPECT_EQ(readBack(row.control), row.readBack);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Dialog, Controls,
    ::testing::Values(ControlCase{{"Integer"}, "brightness", "QSlider", "max", "255"},
        ControlCase{{"Integer32Range"}, "integer_32_bits", "QSlider", "min", "-2147483648"},
        ControlCase{
            {"Integer64"}, "integer_64_bits", "QLineEdit", "-9223372036854775808", "-9223372036854775808"},
        ControlCase{{"Boolean"}, "boolean", "QCheckBox", "off", "0"},
        ControlCase{{"Menu"}, "menu", "QComboBox", "Menu Item 4", "4 (Menu Item 4)"},
        ControlCase{{"IntegerMenu"}, "integer_menu", "QComboBox", "42", "8 (42 0x2a)"},
        // v4l2-ctl reads a bitmask as a signed 32-bit number.
        ControlCase{{"Bitmask"}, "bitmask", "QLineEdit", "0x80400010", "-2143289328"},
        ControlCase{{"String"}, "string", "QLineEdit", "abcd", "'abcd'"},
        ControlCase{{"Button"}, "button", "QPushButton", "", ""}),
    CaseName{});

struct InputCase : NamedCase {
    int input;
    QString standard; // chosen; empty for an input that takes none
    int height; // of the standard's frames, or of the timings chosen
    bool digital; // shows its timings
    QString timings = {}; // chosen among vivid's own for its HDMI source to send
};

// The standard that `v4l2-ctl -S` reads: "Video Standard = 0x0000b000".
std::uint64_t standardOf(const std::string& output)
{
    const std::size_t hex = output.find("0x");
    return hex == std::string::npos ? 0 : std::stoull(output.substr(hex), nullptr, 16);
}

// Makes sure the dialog lists vivid's four inputs, and that a chosen one
// streams: a TV or S-Video input at the standard chosen, HDMI at the
// timings it receives, which the dialog shows, and which an HDMI input
// chosen again follows.
class Inputs : public DialogTest, public ::testing::WithParamInterface<InputCase> {
protected:
    // vivid's HDMI source sends these timings from now on.
    void sendTimings(QDialog& dialog, const QString& timings) const
    {
        auto* mode = qobject_cast<QComboBox*>(controlWidget(dialog, "dv_timings_signal_mode"));
        auto* preset = qobject_cast<QComboBox*>(controlWidget(dialog, "dv_timings"));
        ASSERT_TRUE(mode && preset);
        mode->setCurrentIndex(mode->findText("Selected DV Timings"));
        ASSERT_EQ(mode->currentText(), "Selected DV Timings") << itemsOf(*mode).join(", ").toStdString();
        preset->setCurrentIndex(preset->findText(timings));
        ASSERT_EQ(preset->currentText(), timings) << itemsOf(*preset).join(", ").toStdString();
    }
};

TEST_P(Inputs, ChosenInputStreams)
{
    const InputCase& row = GetParam();
    const QStringList names = inputNames(path);
    ASSERT_EQ(names.size(), 4);
    std::pair<int, int> expected{0, 0};
    withSourceDialog([&](QDialog& dialog) {
        auto* input = dialog.findChild<QComboBox*>("input");
        auto* standard = dialog.findChild<QComboBox*>("standard");
        auto* timings = dialog.findChild<QLabel*>("timings");
        ASSERT_TRUE(input && standard && timings);
        EXPECT_EQ(itemsOf(*input), names);
        input->setCurrentIndex(row.input);
        EXPECT_EQ(std::atoi(fieldOf(ctl("-I"), "Video input").c_str()), row.input);
        EXPECT_EQ(standard->isVisible(), !row.standard.isEmpty());
        EXPECT_EQ(timings->isVisible(), row.digital);
        if (!row.timings.isEmpty()) {
            ASSERT_NO_FATAL_FAILURE(sendTimings(dialog, row.timings));
            input->setCurrentIndex(0);
            input->setCurrentIndex(row.input);
        }
        if (!row.standard.isEmpty()) {
            standard->setCurrentIndex(standard->findText(row.standard));
            ASSERT_EQ(standard->currentText(), row.standard) << itemsOf(*standard).join(", ").toStdString();
            EXPECT_EQ(standardOf(ctl("-S")), standard->currentData().toULongLong());
        }
        if (row.digital) {
            const std::string received = ctl("--get-dv-timings");
            expected = {std::atoi(fieldOf(received, "Active width").c_str()),
                std::atoi(fieldOf(received, "Active height").c_str())};
            EXPECT_TRUE(timings->text().startsWith(
                QStringLiteral("%1 × %2").arg(expected.first).arg(expected.second)))
                << timings->text().toStdString();
        }
    });
    const std::pair<int, int> streamed = sizeOf(fieldOf(ctl("-V"), "Width/Height"));
    if (row.height != 0) {
        EXPECT_EQ(streamed.second, row.height);
    }
    if (row.digital) {
        EXPECT_EQ(streamed, expected);
    }
    EXPECT_EQ(deliveredSize(), streamed);
}

INSTANTIATE_TEST_SUITE_P(Dialog, Inputs,
    ::testing::Values(InputCase{{"Webcam"}, 0, "", 0, false}, InputCase{{"Tuner"}, 1, "NTSC-M", 480, false},
        InputCase{{"SVideo"}, 2, "PAL", 576, false}, InputCase{{"Hdmi"}, 3, "", 0, true},
        InputCase{{"HdmiChosenTimings"}, 3, "", 480, true, "720x480p59"}),
    CaseName{});

} // namespace
} // namespace vivid
