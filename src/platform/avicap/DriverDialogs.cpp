// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/DriverDialogs.h"

#include "platform/avicap/SliderScale.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <functional>
#include <map>

namespace avicap {
namespace {

// Turns a frame interval, held as seconds per frame, into a rate by inverting the fraction: 1/30
// gives "30 fps", and 1001/30000 gives 29.97002… shown to four significant digits as "29.97 fps".
// A zero numerator is divided as 1.
QString rateText(const Fraction& interval)
{
    const double rate = static_cast<double>(interval.denominator) / std::max<std::uint32_t>(1, interval.numerator);
    return QStringLiteral("%1 fps").arg(rate, 0, 'g', 4);
}

// Runs a dialog that may be destroyed with its parent while it is open.
void runModal(QDialog* dialog)
{
    // Closing the parent during exec() destroys the dialog and clears the guard, so deleteLater
    // runs only on a dialog that still exists.
    QPointer<QDialog> guard(dialog);
    dialog->exec();
    if (guard)
        guard->deleteLater();
}

class FormatDialog : public QDialog {
public:
    // The combo boxes are built as member initializers, after camera_, formats_ and chosen_, so
    // they exist before this body fills them. The items are added before the signals are
    // connected, so the first item being selected on its own does not call fillSizes.
    FormatDialog(Camera& camera, QWidget* parent)
        : QDialog(parent), camera_(camera), formats_(camera.pixelFormats()), chosen_(camera.format())
    {
        setWindowTitle(tr("Video Format"));
        pixelFormat_->setObjectName(QStringLiteral("pixelFormat"));
        frameSize_->setObjectName(QStringLiteral("frameSize"));
        frameRate_->setObjectName(QStringLiteral("frameRate"));
        auto* form = new QFormLayout;
        form->addRow(tr("Pixel format"), pixelFormat_);
        form->addRow(tr("Frame size"), frameSize_);
        form->addRow(tr("Frame rate"), frameRate_);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(form);
        layout->addWidget(buttons);

        for (const PixelFormat& format : formats_)
            pixelFormat_->addItem(QString::fromStdString(format.description));
        connect(pixelFormat_, &QComboBox::currentIndexChanged, this, &FormatDialog::fillSizes);
        connect(frameSize_, &QComboBox::currentIndexChanged, this, &FormatDialog::fillRates);
        connect(buttons, &QDialogButtonBox::accepted, this, &FormatDialog::apply);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        // Runs after the connections, so setting the pixel format's and size's indexes also
        // refills the lists that depend on them.
        selectChosen();
    }

private:
    void selectChosen()
    {
        // The loops do not stop at a match, so the last match wins. With no match the box keeps
        // index 0, the first item added.
        for (std::size_t f = 0; f < formats_.size(); ++f)
            if (formats_[f].fourcc == chosen_.fourcc)
                pixelFormat_->setCurrentIndex(static_cast<int>(f));
        fillSizes();
        const PixelFormat& format = currentFormat();
        for (std::size_t s = 0; s < format.sizes.size(); ++s)
            if (format.sizes[s].width == chosen_.width && format.sizes[s].height == chosen_.height)
                frameSize_->setCurrentIndex(static_cast<int>(s));
        fillRates();
        const FrameSize& size = currentSize();
        for (std::size_t r = 0; r < size.intervals.size(); ++r)
            if (size.intervals[r].numerator == chosen_.interval.numerator &&
                size.intervals[r].denominator == chosen_.interval.denominator)
                frameRate_->setCurrentIndex(static_cast<int>(r));
    }

    const PixelFormat& currentFormat() const
    {
        // An index of -1 is read as 0. The window opens this dialog only after hasFormatDialog has
        // found at least one pixel format.
        return formats_[static_cast<std::size_t>(std::max(0, pixelFormat_->currentIndex()))];
    }

    const FrameSize& currentSize() const
    {
        // When no size is selected, or the format lists no sizes, a shared empty FrameSize is
        // returned, so callers can still read it and its interval list is empty.
        static const FrameSize none;
        const PixelFormat& format = currentFormat();
        const int index = frameSize_->currentIndex();
        return index < 0 || format.sizes.empty() ? none : format.sizes[static_cast<std::size_t>(index)];
    }

    void fillSizes()
    {
        // Blocked so that clearing and refilling the sizes does not call fillRates once per item;
        // it is called once at the end instead.
        const QSignalBlocker blocker(frameSize_);
        frameSize_->clear();
        for (const FrameSize& size : currentFormat().sizes)
            frameSize_->addItem(QStringLiteral("%1 × %2").arg(size.width).arg(size.height));
        fillRates();
    }

    void fillRates()
    {
        frameRate_->clear();
        for (const Fraction& interval : currentSize().intervals)
            frameRate_->addItem(rateText(interval));
    }

    void apply()
    {
        const FrameSize& size = currentSize();
        // When the size has no rates and so none is selected, the rate the camera already had is
        // kept.
        StreamFormat format{currentFormat().fourcc, size.width, size.height, chosen_.interval};
        // The rate index refers to the current size's own intervals, because fillRates built the
        // rate list from that same list.
        if (const int rate = frameRate_->currentIndex(); rate >= 0)
            format.interval = size.intervals[static_cast<std::size_t>(rate)];
        camera_.setFormat(format);
        accept();
    }

    Camera& camera_;
    const std::vector<PixelFormat> formats_;
    const StreamFormat chosen_;
    QComboBox* pixelFormat_ = new QComboBox(this);
    QComboBox* frameSize_ = new QComboBox(this);
    QComboBox* frameRate_ = new QComboBox(this);
};

// How often an open source dialog reads the controls again, so that values
// the camera changes by itself show.
constexpr std::chrono::milliseconds kRefreshPeriod{300};

class SourceDialog : public QDialog {
public:
    // Every control gets a row, and the rows are then reread every kRefreshPeriod, so values the
    // camera changes by itself appear within about 300 ms.
    SourceDialog(Camera& camera, QWidget* parent) : QDialog(parent), camera_(camera)
    {
        setWindowTitle(tr("Video Source"));
        auto* form = new QFormLayout;
        addInputChoice(*form);
        for (const Control& control : camera_.controls())
            addControl(*form, control);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
        QPushButton* defaults = buttons->addButton(tr("Restore defaults"), QDialogButtonBox::ResetRole);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(form);
        layout->addWidget(buttons);
        connect(defaults, &QPushButton::clicked, this, [this] {
            // Each restorer moves its widget without blocking signals, so the widget's own handler
            // writes the default to the camera. The checkbox and the menu only emit, and write,
            // when the value actually changes.
            for (const auto& restore : restorers_)
                restore();
        });
        // The box's only button, Close, has the reject role, so its rejected signal is what
        // closing sends. Closing is mapped to accept.
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
        auto* refresher = new QTimer(this);
        connect(refresher, &QTimer::timeout, this, &SourceDialog::refresh);
        refresher->start(kRefreshPeriod);
        refresh();
    }

private:
    using Show = std::function<void(const Control&)>;

    // Each control as the camera has it now: its value, and greyed while
    // another setting rules it out.
    void refresh()
    {
        // A control with no entry in shows_ is skipped. Rows that addRow built, including buttons,
        // always have an entry.
        for (const Control& control : camera_.controls()) {
            if (const auto show = shows_.find(control.id); show != shows_.end())
                show->second(control);
        }
    }

    void change(std::uint32_t id, std::int64_t value)
    {
        // Refreshes at once instead of waiting for the timer, because one setting can change
        // another control's value or whether it is active.
        camera_.setControl(id, value);
        refresh();
    }

    void addInputChoice(QFormLayout& form)
    {
        const std::vector<Input> inputs = camera_.inputs();
        if (inputs.empty())
            return;
        auto* choice = new QComboBox(this);
        for (const Input& input : inputs) {
            // Each item stores the input's own index as its data. The current item is set here,
            // before the connection, so building the box does not call setInput.
            choice->addItem(QString::fromStdString(input.name), input.index);
            if (input.index == camera_.input())
                choice->setCurrentIndex(choice->count() - 1);
        }
        connect(choice, &QComboBox::currentIndexChanged, this, [this, choice] {
            camera_.setInput(choice->currentData().toUInt());
            refresh();
        });
        form.addRow(tr("Input"), choice);
    }

    void addControl(QFormLayout& form, const Control& control)
    {
        const QString name = QString::fromStdString(control.name);
        // Each builder is an argument to addRow, so it runs first and stores its value shower in
        // shows_. addRow then wraps that shower.
        switch (control.kind) {
        case Control::Kind::Integer: addRow(form, name, integerControl(control), control.id); break;
        case Control::Kind::Boolean: addRow(form, QString(), booleanControl(control, name), control.id); break;
        case Control::Kind::Menu: addRow(form, name, menuControl(control), control.id); break;
        case Control::Kind::Button: addRow(form, QString(), buttonControl(control, name), control.id); break;
        }
    }

    // The row, label and all, greys with its control.
    void addRow(QFormLayout& form, const QString& name, QWidget* field, std::uint32_t id)
    {
        form.addRow(name, field);
        QWidget* label = form.labelForField(field);
        // operator[] creates an empty entry for controls that have no value to show, such as
        // buttons, so their rows still grey.
        Show& show = shows_[id];
        // labelForField may return null; the check covers rows added without a name.
        show = [field, label, showValue = std::move(show)](const Control& now) {
            field->setEnabled(now.active);
            if (label)
                label->setEnabled(now.active);
            if (showValue)
                showValue(now);
        };
    }

    QWidget* integerControl(const Control& control)
    {
        auto* row = new QWidget(this);
        auto* slider = new QSlider(Qt::Horizontal, row);
        auto* value = new QLabel(row);
        // The slider works in positions 0 to highestPosition, and the scale converts between those
        // positions and control values in both directions.
        const SliderScale scale(control.minimum, control.maximum, control.step);
        slider->setObjectName(QString::fromStdString(control.name));
        slider->setRange(0, scale.highestPosition());
        // Wide enough for "-00000", so the value label does not resize the row as the numbers
        // change.
        value->setMinimumWidth(value->fontMetrics().horizontalAdvance(QStringLiteral("-00000")));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(slider);
        layout->addWidget(value);
        const auto showValue = [slider, value, scale](std::int64_t shown) {
            // Blocked so that showing the camera's value does not come back through valueChanged
            // and write that value to the camera.
            const QSignalBlocker blocker(slider);
            slider->setValue(scale.positionOf(shown));
            value->setText(QString::number(shown));
        };
        showValue(control.value);
        connect(slider, &QSlider::valueChanged, this, [this, id = control.id, value, scale](int position) {
            // The label is updated here as well, because this handler runs while the user drags,
            // when the refresh leaves the slider alone.
            const std::int64_t chosen = scale.valueAt(position);
            value->setText(QString::number(chosen));
            change(id, chosen);
        });
        restorers_.push_back(
            [slider, scale, initial = control.defaultValue] { slider->setValue(scale.positionOf(initial)); });
        // A slider held by the user keeps where the user holds it.
        shows_[control.id] = [slider, showValue](const Control& now) {
            if (!slider->isSliderDown())
                showValue(now.value);
        };
        return row;
    }

    QWidget* booleanControl(const Control& control, const QString& name)
    {
        auto* box = new QCheckBox(name, this);
        box->setObjectName(QString::fromStdString(control.name));
        box->setChecked(control.value != 0);
        // The bool is written as 1 or 0.
        connect(box, &QCheckBox::toggled, this, [this, id = control.id](bool on) { change(id, on); });
        restorers_.push_back([box, initial = control.defaultValue != 0] { box->setChecked(initial); });
        shows_[control.id] = [box](const Control& now) {
            const QSignalBlocker blocker(box);
            box->setChecked(now.value != 0);
        };
        return box;
    }

    QWidget* menuControl(const Control& control)
    {
        auto* menu = new QComboBox(this);
        menu->setObjectName(QString::fromStdString(control.name));
        // Stays 0, the first item, when no menu entry matches the default value.
        int defaultIndex = 0;
        for (const auto& [value, label] : control.menu) {
            menu->addItem(QString::fromStdString(label), QVariant::fromValue<qlonglong>(value));
            if (value == control.defaultValue)
                defaultIndex = menu->count() - 1;
        }
        connect(menu, &QComboBox::currentIndexChanged, this,
                [this, id = control.id, menu] { change(id, menu->currentData().toLongLong()); });
        restorers_.push_back([menu, defaultIndex] { menu->setCurrentIndex(defaultIndex); });
        const auto showValue = [menu](const Control& now) {
            const QSignalBlocker blocker(menu);
            // findData returns -1 for a value the menu lacks, which leaves the box with no item
            // selected.
            menu->setCurrentIndex(menu->findData(QVariant::fromValue<qlonglong>(now.value)));
        };
        showValue(control);
        shows_[control.id] = showValue;
        return menu;
    }

    QWidget* buttonControl(const Control& control, const QString& name)
    {
        auto* button = new QPushButton(name, this);
        // A button only writes 1 when clicked. It has no restorer and no value to show, only the
        // greying that addRow adds.
        connect(button, &QPushButton::clicked, this, [this, id = control.id] { change(id, 1); });
        return button;
    }

    Camera& camera_;
    std::vector<std::function<void()>> restorers_;
    // By control id: how the dialog shows what the camera reports.
    std::map<std::uint32_t, Show> shows_;
};

} // namespace

bool hasFormatDialog(Camera& camera)
{
    // The format dialog needs at least one pixel format, because it indexes the first format when
    // nothing is selected.
    return !camera.pixelFormats().empty();
}

bool hasSourceDialog(Camera& camera)
{
    // A single input alone is not counted as something to choose. The dialog still shows an input
    // row whenever the camera lists any inputs.
    return camera.inputs().size() > 1 || !camera.controls().empty();
}

void runFormatDialog(Camera& camera, QWidget* parent)
{
    // The dialog runs modally and is deleted afterwards unless its parent has already destroyed
    // it.
    runModal(new FormatDialog(camera, parent));
}

void runSourceDialog(Camera& camera, QWidget* parent)
{
    runModal(new SourceDialog(camera, parent));
}

} // namespace avicap
