// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/FormatDialog.h"

#include "platform/avicap/RunModal.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace avicap {
namespace {

// The interval is seconds per frame, so the rate is the denominator over the numerator, with a
// zero numerator taken as 1. An interval of 1/30 shows "30 fps", and 1001/30000 shows "29.97 fps".
QString rateText(const Fraction& interval)
{
    const double rate
        = static_cast<double>(interval.denominator) / std::max<std::uint32_t>(1, interval.numerator);
    return QStringLiteral("%1 fps").arg(rate, 0, 'g', 4);
}

// The formats offered, with the size streamed now among them: an input with
// a source of its own (a TV tuner, HDMI) streams at the source's size, which
// a driver that scales need not list; OK without a change keeps it.
std::vector<PixelFormat> offeredWith(std::vector<PixelFormat> formats, const StreamFormat& chosen)
{
    // Only the format with the chosen fourcc gains an entry. It goes first and carries the current
    // interval as its single rate.
    for (PixelFormat& format : formats) {
        const bool listed = std::any_of(format.sizes.begin(), format.sizes.end(), [&](const FrameSize& size) {
            return size.width == chosen.width && size.height == chosen.height;
        });
        if (format.fourcc == chosen.fourcc && !listed)
            format.sizes.insert(format.sizes.begin(), {chosen.width, chosen.height, {chosen.interval}});
    }
    return formats;
}

class FormatDialog : public QDialog {
public:
    // chosen_ is declared before formats_, so it is already set when offeredWith reads it;
    // swapping those two members would break this.
    FormatDialog(Camera& camera, QWidget* parent)
        : QDialog(parent)
        , camera_(camera)
        , chosen_(camera.format())
        , formats_(offeredWith(camera.pixelFormats(), chosen_))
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
        // Connected only after the formats are added, so the first addItem, which moves the index
        // from -1 to 0, does not fill the sizes early; selectChosen fills everything afterwards.
        connect(pixelFormat_, &QComboBox::currentIndexChanged, this, &FormatDialog::fillSizes);
        connect(frameSize_, &QComboBox::currentIndexChanged, this, &FormatDialog::fillRates);
        connect(buttons, &QDialogButtonBox::accepted, this, &FormatDialog::apply);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        selectChosen();
    }

private:
    // Each loop keeps the last match, and with no match the first item stays selected. The
    // explicit fillSizes and fillRates calls cover a combo whose index did not change, since that
    // emits no signal.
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
            if (size.intervals[r].numerator == chosen_.interval.numerator
                && size.intervals[r].denominator == chosen_.interval.denominator)
                frameRate_->setCurrentIndex(static_cast<int>(r));
    }

    const PixelFormat& currentFormat() const
    {
        // An empty combo reports -1, which is read here as the first format.
        return formats_[static_cast<std::size_t>(std::max(0, pixelFormat_->currentIndex()))];
    }

    const FrameSize& currentSize() const
    {
        // A static empty size gives a reference that stays valid when nothing is selected; its
        // empty interval list leaves the rate combo empty.
        static const FrameSize none;
        const PixelFormat& format = currentFormat();
        const int index = frameSize_->currentIndex();
        return index < 0 || format.sizes.empty() ? none : format.sizes[static_cast<std::size_t>(index)];
    }

    void fillSizes()
    {
        // Blocked so that clearing and refilling do not run fillRates once per change; it runs
        // once at the end, for the new first size.
        const QSignalBlocker blocker(frameSize_);
        frameSize_->clear();
        for (const FrameSize& size : currentFormat().sizes)
            frameSize_->addItem(QStringLiteral("%1 × %2").arg(size.width).arg(size.height));
        fillRates();
    }

    void fillRates()
    {
        // frameRate_ has no connections, so no blocker is needed here.
        frameRate_->clear();
        for (const Fraction& interval : currentSize().intervals)
            frameRate_->addItem(rateText(interval));
    }

    void apply()
    {
        const FrameSize& size = currentSize();
        // When no rate is listed, the interval streaming now is kept.
        StreamFormat format{currentFormat().fourcc, size.width, size.height, chosen_.interval};
        if (const int rate = frameRate_->currentIndex(); rate >= 0)
            format.interval = size.intervals[static_cast<std::size_t>(rate)];
        // setFormat runs before accept, so the camera has the new format by the time exec returns.
        camera_.setFormat(format);
        accept();
    }

    Camera& camera_;
    const StreamFormat chosen_;
    const std::vector<PixelFormat> formats_;
    // These are children of the dialog, so Qt deletes them with it; as member initialisers they
    // exist before the constructor body runs.
    QComboBox* pixelFormat_ = new QComboBox(this);
    QComboBox* frameSize_ = new QComboBox(this);
    QComboBox* frameRate_ = new QComboBox(this);
};

} // namespace

bool hasFormatDialog(Camera& camera)
{
    return !camera.pixelFormats().empty();
}

void runFormatDialog(Camera& camera, QWidget* parent)
{
    // runModal deletes the dialog after exec, unless its parent has already destroyed it.
    runModal(new FormatDialog(camera, parent));
}

} // namespace avicap
