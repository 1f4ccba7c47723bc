// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/SourceDialog.h"

#include "platform/avicap/Handover.h"
#include "platform/avicap/RunModal.h"
#include "platform/avicap/SliderScale.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace avicap {
namespace {

// How often an open source dialog reads the controls of a camera that tells
// of no changes again, so that values the camera changes by itself show.
constexpr std::chrono::milliseconds kRefreshPeriod{1000};

QString hexadecimal(std::uint64_t value)
{
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

QString timingsText(const DigitalTimings& timings)
{
    return QStringLiteral("%1 × %2%3, %4 fps")
        .arg(timings.width)
        .arg(timings.height)
        .arg(timings.interlaced ? QStringLiteral("i") : QStringLiteral("p"))
        .arg(timings.framesPerSecond, 0, 'f', 2);
}

bool offersItems(const QComboBox& menu, const std::vector<std::pair<std::int64_t, std::string>>& items)
{
    if (menu.count() != std::ssize(items))
        return false;
    for (int index = 0; index < menu.count(); ++index) {
        const auto& [value, label] = items[static_cast<std::size_t>(index)];
        if (menu.itemData(index).toLongLong() != value
            || menu.itemText(index) != QString::fromStdString(label))
            return false;
    }
    return true;
}

// Asks for room for all it holds, so that the dialog grows as tall as its
// controls where the screen allows and scrolls where it does not. Room for
// the vertical scroll bar is kept, so that showing it never needs the other.
class WholeScrollArea final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    QSize sizeHint() const override
    {
        const int frame = 2 * frameWidth();
        const QSize contents = widget() ? widget()->sizeHint() : QSize();
        return contents + QSize(frame + verticalScrollBar()->sizeHint().width(), frame);
    }
};

// The dialog as large as its contents ask, within the screen it opens on,
// less room for the window manager's frame, which is not known before the
// window shows.
void fitToScreen(QDialog& dialog, QWidget* parent)
{
    const QScreen* screen = parent ? parent->screen() : dialog.screen();
    if (!screen)
        return;
    const int titleBar = dialog.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &dialog);
    const QSize room = screen->availableGeometry().size() - QSize(titleBar, 2 * titleBar);
    dialog.setMaximumSize(room);
    dialog.resize(dialog.sizeHint().boundedTo(room));
}

// What the source of one camera offers: its input, the standard or the
// timings it streams at, and its controls, a tab for each class. It follows
// the changes the camera tells of, or, where it tells of none, reads the
// controls again now and then.
class ControlsPage final : public QWidget {
public:
    ControlsPage(Camera& camera, QWidget* parent)
        : QWidget(parent)
        , camera_(camera)
    {
        tabs_->setObjectName(QStringLiteral("controlClasses"));
        tabs_->setTabBarAutoHide(true);
        auto* source = new QFormLayout;
        addSourceChoice(*source);
        for (const Control& control : camera_.controls())
            addControl(control);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addLayout(source);
        layout->addWidget(tabs_, 1);
        tabs_->setVisible(tabs_->count() > 0);
        watched_ = camera_.watchControls([this](const Control& now) { changes_.post(now); });
        for (const Control& control : camera_.controls())
            if (control.changesUntold)
                untold_.push_back(control.id);
        if (!watched_ || !untold_.empty()) {
            auto* refresher = new QTimer(this);
            connect(refresher, &QTimer::timeout, this, [this] { watched_ ? refreshUntold() : refresh(); });
            refresher->start(kRefreshPeriod);
        }
    }

    // Before the page or its camera goes; the page may outlive the camera
    // when the capture window goes with the dialog open.
    void stopWatching()
    {
        if (std::exchange(watched_, false))
            camera_.watchControls(nullptr);
    }

    void restoreDefaults()
    {
        for (const auto& restore : restorers_)
            restore();
    }

private:
    using Show = std::function<void(const Control&)>;
    // What a control's row holds, and the label beside it (none where the
    // widget names the control itself).
    struct Field {
        QWidget* row;
        QString label;
    };

    // Each control as the camera has it now: its value, and greyed while
    // another setting rules it out. Also after each setting, so that what it
    // rules shows at once: a driver tells no control events to the
    // descriptor that made the change.
    void refresh()
    {
        for (const Control& control : camera_.controls())
            show(control);
    }

    // Only what changes without an event, where the camera tells of the rest.
    void refreshUntold()
    {
        for (const std::uint32_t id : untold_)
            if (const std::optional<Control> now = camera_.control(id))
                show(*now);
    }

    void show(const Control& control)
    {
        if (const auto found = shows_.find(control.id); found != shows_.end())
            found->second(control);
    }

    void change(std::uint32_t id, std::int64_t value)
    {
        camera_.setControl(id, value);
        refresh();
    }

    // The input, and the standard or the timings that it streams at.
    void addSourceChoice(QFormLayout& form)
    {
        const std::vector<Input> inputs = camera_.inputs();
        if (inputs.empty())
            return;
        auto* input = new QComboBox(this);
        input->setObjectName(QStringLiteral("input"));
        for (const Input& offered : inputs) {
            input->addItem(QString::fromStdString(offered.name), offered.index);
            if (offered.index == camera_.input())
                input->setCurrentIndex(input->count() - 1);
        }
        standard_->setObjectName(QStringLiteral("standard"));
        timings_->setObjectName(QStringLiteral("timings"));
        form.addRow(tr("Input"), input);
        form.addRow(tr("Standard"), standard_);
        form.addRow(tr("Signal"), timings_);
        connect(input, &QComboBox::currentIndexChanged, this, [this, input, &form] {
            camera_.setInput(input->currentData().toUInt());
            {
                // An input the driver refused is not shown as chosen.
                const QSignalBlocker blocker(input);
                input->setCurrentIndex(input->findData(camera_.input()));
            }
            showStandardAndTimings(form);
            refresh();
        });
        connect(standard_, &QComboBox::currentIndexChanged, this, [this] {
            camera_.setStandard(standard_->currentData().toULongLong());
            refresh();
        });
        showStandardAndTimings(form);
    }

    // The standard's row for an analogue input, the signal's for a digital one.
    void showStandardAndTimings(QFormLayout& form)
    {
        const std::vector<VideoStandard> standards = camera_.standards();
        const std::uint64_t current = camera_.standard();
        {
            const QSignalBlocker blocker(standard_);
            standard_->clear();
            for (const VideoStandard& standard : standards)
                standard_->addItem(
                    QString::fromStdString(standard.name), QVariant::fromValue<qulonglong>(standard.id));
            // The current standard may be no entry itself: then the first entry it shares a standard with.
            int chosen = standard_->findData(QVariant::fromValue<qulonglong>(current));
            for (std::size_t index = 0; chosen < 0 && index < standards.size(); ++index)
                if (standards[index].id & current)
                    chosen = static_cast<int>(index);
            standard_->setCurrentIndex(chosen);
        }
        const auto timings = camera_.timings();
        timings_->setText(timings ? timingsText(*timings) : QString());
        form.setRowVisible(standard_, !standards.empty());
        form.setRowVisible(timings_, timings.has_value());
    }

    // The scrolling page of the control's group, made on its first control.
    QFormLayout& pageOf(const Control& control)
    {
        auto& page = pages_[control.group];
        if (!page) {
            auto* area = new WholeScrollArea;
            area->setObjectName(controlGroupObjectName(control.group));
            area->setWidgetResizable(true);
            area->setFrameShape(QFrame::NoFrame);
            // Tab goes to the controls themselves: a page that took the focus
            // would show none and scroll on the arrow keys.
            area->setFocusPolicy(Qt::NoFocus);
            auto* contents = new QWidget;
            page = new QFormLayout(contents);
            area->setWidget(contents);
            const QString name = QString::fromStdString(control.groupName);
            tabs_->addTab(area, name.isEmpty() ? tr("Controls") : name);
        }
        return *page;
    }

    void addControl(const Control& control)
    {
        addRow(pageOf(control), fieldOf(control), control.id);
        show(control);
        if (!control.readOnly)
            restorers_.emplace_back([this, control] { restore(control); });
    }

    Field fieldOf(const Control& control)
    {
        const QString name = QString::fromStdString(control.name);
        switch (control.kind) {
        case Control::Kind::Integer: return {integerControl(control), name};
        case Control::Kind::Integer64:
        case Control::Kind::Bitmask:
        case Control::Kind::String: return {typedControl(control), name};
        case Control::Kind::Boolean: return {booleanControl(control, name), QString()};
        case Control::Kind::Menu: return {menuControl(control), name};
        case Control::Kind::Button: return {buttonControl(control, name), QString()};
        }
        return {new QWidget(this), name};
    }

    // A string's default is not reported, and a button has none.
    void restore(const Control& control)
    {
        if (control.kind == Control::Kind::String || control.kind == Control::Kind::Button)
            return;
        change(control.id, control.defaultValue);
    }

    // The row, label and all, greys with its control; a read-only one stays grey.
    void addRow(QFormLayout& form, const Field& field, std::uint32_t id)
    {
        QWidget* row = field.row;
        form.addRow(field.label, row);
        QWidget* label = form.labelForField(row);
        Show& show = shows_[id];
        show = [row, label, showValue = std::move(show)](const Control& now) {
            const bool changeable = now.active && !now.readOnly;
            row->setEnabled(changeable);
            if (label)
                label->setEnabled(changeable);
            if (showValue)
                showValue(now);
        };
    }

    QWidget* integerControl(const Control& control)
    {
        auto* row = new QWidget(this);
        auto* slider = new QSlider(Qt::Horizontal, row);
        auto* value = new QLabel(row);
        slider->setObjectName(controlObjectName(control.id));
        value->setMinimumWidth(value->fontMetrics().horizontalAdvance(QStringLiteral("-00000")));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(slider);
        layout->addWidget(value);
        // The range may change while the dialog is open; the slider follows it.
        auto scale = std::make_shared<SliderScale>(control.minimum, control.maximum, control.step);
        const auto showValue = [slider, value, scale](const Control& now) {
            const QSignalBlocker blocker(slider);
            *scale = SliderScale(now.minimum, now.maximum, now.step);
            slider->setRange(0, scale->highestPosition());
            slider->setValue(scale->positionOf(now.value));
            value->setText(QString::number(now.value));
        };
        showValue(control);
        connect(slider, &QSlider::valueChanged, this, [this, id = control.id, value, scale](int position) {
            const std::int64_t chosen = scale->valueAt(position);
            value->setText(QString::number(chosen));
            change(id, chosen);
        });
        // A slider held by the user keeps where the user holds it.
        shows_[control.id] = [slider, showValue](const Control& now) {
            if (!slider->isSliderDown())
                showValue(now);
        };
        return row;
    }

    // A value typed and applied on Return: a 64-bit integer, a bitmask in
    // hexadecimal, a string. Text being typed is not overwritten.
    QWidget* typedControl(const Control& control)
    {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(controlObjectName(control.id));
        const Control::Kind kind = control.kind;
        if (kind == Control::Kind::String) {
            edit->setMaxLength(static_cast<int>(std::clamp<std::int64_t>(control.maximum, 0, 32767)));
        } else {
            const QString pattern = kind == Control::Kind::Bitmask ? QStringLiteral("(0x)?[0-9a-fA-F]{1,8}")
                                                                   : QStringLiteral("-?[0-9]{1,19}");
            edit->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), edit));
        }
        const auto textOf = [kind](const Control& now) {
            switch (kind) {
            case Control::Kind::String: return QString::fromStdString(now.text);
            case Control::Kind::Bitmask: return hexadecimal(static_cast<std::uint64_t>(now.value));
            default: return QString::number(now.value);
            }
        };
        edit->setText(textOf(control));
        auto known = std::make_shared<Control>(control); // its range as the camera last told
        connect(edit, &QLineEdit::editingFinished, this, [this, edit, known] {
            edit->setModified(false);
            applyTyped(*known, edit->text());
        });
        shows_[control.id] = [edit, textOf, known](const Control& now) {
            *known = now;
            if (!edit->isModified())
                edit->setText(textOf(now));
        };
        return edit;
    }

    // Text that is no value within the range is refused, and the value
    // the camera has shows again.
    void applyTyped(const Control& control, const QString& text)
    {
        if (control.kind == Control::Kind::String) {
            camera_.setControlText(control.id, text.toStdString());
            refresh();
            return;
        }
        bool valid = false;
        if (control.kind == Control::Kind::Bitmask) {
            const qsizetype prefix = text.startsWith(QLatin1String("0x")) ? 2 : 0;
            const std::uint64_t bits = text.mid(prefix).toULongLong(&valid, 16);
            if (valid) {
                change(control.id, static_cast<std::int64_t>(bits));
                return;
            }
        } else {
            const std::int64_t value = text.toLongLong(&valid);
            if (valid && value >= control.minimum && value <= control.maximum) {
                change(control.id, value);
                return;
            }
        }
        refresh();
    }

    QWidget* booleanControl(const Control& control, const QString& name)
    {
        auto* box = new QCheckBox(name, this);
        box->setObjectName(controlObjectName(control.id));
        box->setChecked(control.value != 0);
        connect(box, &QCheckBox::toggled, this, [this, id = control.id](bool on) { change(id, on); });
        shows_[control.id] = [box](const Control& now) {
            const QSignalBlocker blocker(box);
            box->setChecked(now.value != 0);
        };
        return box;
    }

    QWidget* menuControl(const Control& control)
    {
        auto* menu = new QComboBox(this);
        menu->setObjectName(controlObjectName(control.id));
        connect(menu, &QComboBox::currentIndexChanged, this,
            [this, id = control.id, menu] { change(id, menu->currentData().toLongLong()); });
        // Items as the camera offers them now: its range may change.
        const auto showValue = [menu](const Control& now) {
            const QSignalBlocker blocker(menu);
            if (!offersItems(*menu, now.menu)) {
                menu->clear();
                for (const auto& [value, label] : now.menu)
                    menu->addItem(QString::fromStdString(label), QVariant::fromValue<qlonglong>(value));
            }
            menu->setCurrentIndex(menu->findData(QVariant::fromValue<qlonglong>(now.value)));
        };
        showValue(control);
        shows_[control.id] = showValue;
        return menu;
    }

    QWidget* buttonControl(const Control& control, const QString& name)
    {
        auto* button = new QPushButton(name, this);
        button->setObjectName(controlObjectName(control.id));
        connect(button, &QPushButton::clicked, this, [this, id = control.id] { change(id, 1); });
        return button;
    }

    Camera& camera_;
    QTabWidget* tabs_ = new QTabWidget(this);
    QComboBox* standard_ = new QComboBox(this);
    QLabel* timings_ = new QLabel(this);
    // By group: the form of its tab.
    std::map<std::uint32_t, QFormLayout*> pages_;
    std::vector<std::function<void()>> restorers_;
    // By control id: how the dialog shows what the camera reports.
    std::map<std::uint32_t, Show> shows_;
    Handover<Control> changes_{[this](const Control& now) { show(now); }}; // told on the camera's thread
    bool watched_ = false; // the camera tells of its changes
    std::vector<std::uint32_t> untold_; // the controls whose changes it does not tell
};

// Lists every camera the service offers at its top, the connected one chosen;
// choosing another connects it in its place, and its source shows below.
class SourceDialog final : public QDialog {
public:
    SourceDialog(CameraChoice& choice, QWidget* parent)
        : QDialog(parent)
        , choice_(choice)
    {
        setWindowTitle(tr("Video Source"));
        cameras_->setObjectName(QStringLiteral("camera"));
        auto* list = new QFormLayout;
        list->addRow(tr("Camera"), cameras_);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
        QPushButton* defaults = buttons->addButton(tr("Restore defaults"), QDialogButtonBox::ResetRole);
        layout_->addLayout(list);
        layout_->addWidget(buttons);
        listCameras();
        list->setRowVisible(cameras_, cameras_->count() > 0);
        showSource();
        connect(cameras_, &QComboBox::currentIndexChanged, this, &SourceDialog::choose);
        connect(defaults, &QPushButton::clicked, this, [this] {
            if (page_)
                page_->restoreDefaults();
        });
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
        connect(this, &QDialog::finished, this, [this] {
            if (page_)
                page_->stopWatching();
        });
        fitToScreen(*this, parent);
    }

private:
    void listCameras()
    {
        const QSignalBlocker blocker(cameras_);
        cameras_->clear();
        for (const OfferedDriver& offered : choice_.offered())
            cameras_->addItem(QString::fromStdString(offered.listing.label), offered.index);
        cameras_->setCurrentIndex(cameras_->findData(choice_.chosenIndex()));
    }

    // The page of the camera connected now, between the list and the buttons.
    void showSource()
    {
        if (Camera* camera = choice_.camera()) {
            page_ = new ControlsPage(*camera, this);
            layout_->insertWidget(1, page_, 1);
        }
    }

    // The page goes before its camera does; a camera that does not connect
    // leaves the one connected before, and the list shows it again.
    void choose()
    {
        if (page_)
            page_->stopWatching();
        delete std::exchange(page_, nullptr);
        choice_.choose(cameras_->currentData().toInt());
        listCameras();
        showSource();
        fitToScreen(*this, parentWidget());
    }

    CameraChoice& choice_;
    QVBoxLayout* layout_ = new QVBoxLayout(this);
    QComboBox* cameras_ = new QComboBox(this);
    ControlsPage* page_ = nullptr;
};

// One camera and no list.
class OneCamera final : public CameraChoice {
public:
    explicit OneCamera(Camera& camera)
        : camera_(camera)
    {
    }

    Camera* camera() override { return &camera_; }
    int chosenIndex() const override { return 0; }
    std::vector<OfferedDriver> offered() override { return {}; }
    bool choose(int) override { return false; }

private:
    Camera& camera_;
};

bool hasSomethingToSet(Camera& camera)
{
    return camera.inputs().size() > 1 || !camera.controls().empty();
}

} // namespace

bool hasSourceDialog(CameraChoice& choice)
{
    Camera* camera = choice.camera();
    return (camera && hasSomethingToSet(*camera)) || choice.offered().size() > 1;
}

void runSourceDialog(CameraChoice& choice, QWidget* parent)
{
    runModal(new SourceDialog(choice, parent));
}

void runSourceDialog(Camera& camera, QWidget* parent)
{
    OneCamera choice(camera);
    runSourceDialog(choice, parent);
}

QString controlObjectName(std::uint32_t id)
{
    return QStringLiteral("control-") + hexadecimal(id);
}

QString controlGroupObjectName(std::uint32_t group)
{
    return QStringLiteral("controlClass-") + hexadecimal(group);
}

} // namespace avicap
