#include "platform/avicap/DriverDialogs.h"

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
#include <QVBoxLayout>

#include <functional>

namespace avicap {
namespace {

QString rateText(const Fraction& interval)
{
    const double rate = static_cast<double>(interval.denominator) / std::max<std::uint32_t>(1, interval.numerator);
    return QStringLiteral("%1 fps").arg(rate, 0, 'g', 4);
}

// Runs a dialog that may be destroyed with its parent while it is open.
void runModal(QDialog* dialog)
{
    QPointer<QDialog> guard(dialog);
    dialog->exec();
    if (guard)
        guard->deleteLater();
}

class FormatDialog : public QDialog {
public:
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
        selectChosen();
    }

private:
    void selectChosen()
    {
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
        return formats_[static_cast<std::size_t>(std::max(0, pixelFormat_->currentIndex()))];
    }

    const FrameSize& currentSize() const
    {
        static const FrameSize none;
        const PixelFormat& format = currentFormat();
        const int index = frameSize_->currentIndex();
        return index < 0 || format.sizes.empty() ? none : format.sizes[static_cast<std::size_t>(index)];
    }

    void fillSizes()
    {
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
        StreamFormat format{currentFormat().fourcc, size.width, size.height, chosen_.interval};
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

class SourceDialog : public QDialog {
public:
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
            for (const auto& restore : restorers_)
                restore();
        });
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
    }

private:
    void addInputChoice(QFormLayout& form)
    {
        const std::vector<Input> inputs = camera_.inputs();
        if (inputs.empty())
            return;
        auto* choice = new QComboBox(this);
        for (const Input& input : inputs) {
            choice->addItem(QString::fromStdString(input.name), input.index);
            if (input.index == camera_.input())
                choice->setCurrentIndex(choice->count() - 1);
        }
        connect(choice, &QComboBox::currentIndexChanged, this,
                [this, choice] { camera_.setInput(choice->currentData().toUInt()); });
        form.addRow(tr("Input"), choice);
    }

    void addControl(QFormLayout& form, const Control& control)
    {
        const QString name = QString::fromStdString(control.name);
        switch (control.kind) {
        case Control::Kind::Integer: form.addRow(name, integerControl(control)); break;
        case Control::Kind::Boolean: form.addRow(QString(), booleanControl(control, name)); break;
        case Control::Kind::Menu: form.addRow(name, menuControl(control)); break;
        case Control::Kind::Button: form.addRow(QString(), buttonControl(control, name)); break;
        }
    }

    QWidget* integerControl(const Control& control)
    {
        auto* row = new QWidget(this);
        auto* slider = new QSlider(Qt::Horizontal, row);
        auto* value = new QLabel(row);
        slider->setObjectName(QString::fromStdString(control.name));
        slider->setRange(static_cast<int>(control.minimum), static_cast<int>(control.maximum));
        slider->setSingleStep(static_cast<int>(std::max<std::int64_t>(1, control.step)));
        slider->setValue(static_cast<int>(control.value));
        value->setNum(static_cast<int>(control.value));
        value->setMinimumWidth(value->fontMetrics().horizontalAdvance(QStringLiteral("-00000")));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(slider);
        layout->addWidget(value);
        connect(slider, &QSlider::valueChanged, this, [this, id = control.id, value](int chosen) {
            value->setNum(chosen);
            camera_.setControl(id, chosen);
        });
        restorers_.push_back(
            [slider, initial = static_cast<int>(control.defaultValue)] { slider->setValue(initial); });
        return row;
    }

    QWidget* booleanControl(const Control& control, const QString& name)
    {
        auto* box = new QCheckBox(name, this);
        box->setChecked(control.value != 0);
        connect(box, &QCheckBox::toggled, this, [this, id = control.id](bool on) { camera_.setControl(id, on); });
        restorers_.push_back([box, initial = control.defaultValue != 0] { box->setChecked(initial); });
        return box;
    }

    QWidget* menuControl(const Control& control)
    {
        auto* menu = new QComboBox(this);
        menu->setObjectName(QString::fromStdString(control.name));
        int defaultIndex = 0;
        for (const auto& [value, label] : control.menu) {
            menu->addItem(QString::fromStdString(label), QVariant::fromValue<qlonglong>(value));
            if (value == control.value)
                menu->setCurrentIndex(menu->count() - 1);
            if (value == control.defaultValue)
                defaultIndex = menu->count() - 1;
        }
        connect(menu, &QComboBox::currentIndexChanged, this,
                [this, id = control.id, menu] { camera_.setControl(id, menu->currentData().toLongLong()); });
        restorers_.push_back([menu, defaultIndex] { menu->setCurrentIndex(defaultIndex); });
        return menu;
    }

    QWidget* buttonControl(const Control& control, const QString& name)
    {
        auto* button = new QPushButton(name, this);
        connect(button, &QPushButton::clicked, this, [this, id = control.id] { camera_.setControl(id, 1); });
        return button;
    }

    Camera& camera_;
    std::vector<std::function<void()>> restorers_;
};

} // namespace

bool hasFormatDialog(Camera& camera)
{
    return !camera.pixelFormats().empty();
}

bool hasSourceDialog(Camera& camera)
{
    return camera.inputs().size() > 1 || !camera.controls().empty();
}

void runFormatDialog(Camera& camera, QWidget* parent)
{
    runModal(new FormatDialog(camera, parent));
}

void runSourceDialog(Camera& camera, QWidget* parent)
{
    runModal(new SourceDialog(camera, parent));
}

} // namespace avicap
