// SPDX-License-Identifier: GPL-3.0-or-later
#include "DialogTest.h"

#include "platform/avicap/FormatDialog.h"
#include "platform/avicap/SourceDialog.h"

#include "ModalDialog.h"

#include <QComboBox>
#include <QDialog>

namespace vivid {
namespace {

using namespace std::chrono_literals;

// Long enough for vivid under software emulation.
constexpr auto kPictureWait = 20s;

} // namespace

// Finds and resets vivid's node, saves its format and streaming parameters for TearDown, then
// connects through an io that counts accepted control settings and waits for a first picture. Any
// failed ASSERT returns early, so later steps are skipped.
void DialogTest::SetUp()
{
    path = captureNode();
    ASSERT_FALSE(path.empty()) << "no vivid capture node";
    ASSERT_TRUE(reset(path));
    {
        // The block closes this descriptor before the camera connects to the node.
        const Door door(path);
        format_.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        parameters_.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        ASSERT_EQ(door.control(VIDIOC_G_FMT, &format_), 0);
        ASSERT_EQ(door.control(VIDIOC_G_PARM, &parameters_), 0);
    }
    // The lambda holds its own copy of the shared Settings, so the counts stay valid as long as
    // the io does. Only successful VIDIOC_S_EXT_CTRLS calls count, adding one for each control id
    // in the list.
    const auto io = std::make_shared<WatchedIo>(
        [settings = settings_](unsigned long request, const void* argument, int error) {
            if (request != VIDIOC_S_EXT_CTRLS || error != 0)
                return;
            const auto* list = static_cast<const v4l2_ext_controls*>(argument);
            const std::lock_guard lock(settings->mutex);
            for (std::uint32_t index = 0; index < list->count; ++index)
                ++settings->accepted[list->controls[index].id];
        });
    camera = v4l2::makeV4l2Driver(path, io)->connect();
    ASSERT_TRUE(camera);
    // A size of 0 x 0 means no picture came within kPictureWait.
    ASSERT_NE(deliveredSize(), std::pair(0, 0)) << "no first picture";
}

void DialogTest::TearDown()
{
    // The camera goes first, so its descriptor no longer holds the node while restore() runs.
    camera.reset();
    // A zero width means SetUp stopped before VIDIOC_G_FMT filled format_, so there is nothing
    // saved to put back.
    if (!path.empty() && format_.fmt.pix.width != 0)
        restore();
}

// The controls first, on the input the case left: some are the input's own.
void DialogTest::restore() const
{
    restoreControls();
    reset(path);
    const Door door(path);
    // These are copies because VIDIOC_S_FMT and VIDIOC_S_PARM write their results back into the
    // structure, and format_ must stay as saved.
    v4l2_format format = format_;
    v4l2_streamparm parameters = parameters_;
    door.control(VIDIOC_S_FMT, &format);
    door.control(VIDIOC_S_PARM, &parameters);
}

// Those the case set, to their defaults; a string has none, a button no value.
void DialogTest::restoreControls() const
{
    const Door door(path);
    const std::lock_guard lock(settings_->mutex);
    // Only ids accepted at least once are in the map. A control whose query fails is skipped.
    for (const auto& [id, times] : settings_->accepted) {
        v4l2_query_ext_ctrl query{};
        query.id = id;
        if (door.control(VIDIOC_QUERY_EXT_CTRL, &query) == 0 && query.type != V4L2_CTRL_TYPE_BUTTON
            && query.type != V4L2_CTRL_TYPE_STRING)
            door.set(id, query.default_value);
    }
}

void DialogTest::withSourceDialog(const std::function<void(QDialog&)>& action)
{
    // The handler is registered first because the run call blocks while the dialog is modal.
    lorvix::testing::onNextModalDialog(action);
    avicap::runSourceDialog(*camera, nullptr);
}

void DialogTest::withFormatDialog(const std::function<void(QDialog&)>& action)
{
    lorvix::testing::onNextModalDialog(action);
    avicap::runFormatDialog(*camera, nullptr);
}

std::pair<int, int> DialogTest::deliveredSize()
{
    // Only a picture from after this call counts; an older picture does not.
    const auto picture = camera->frames().waitPictureSince(avicap::Clock::now(), kPictureWait);
    return picture ? std::pair(picture->width, picture->height) : std::pair(0, 0);
}

std::string DialogTest::readBack(const std::string& name) const
{
    return fieldOf(ctl("--get-ctrl " + name), name);
}

int DialogTest::acceptedSettings(std::uint32_t id) const
{
    const std::lock_guard lock(settings_->mutex);
    const auto found = settings_->accepted.find(id);
    // An id that was never accepted counts as 0.
    return found != settings_->accepted.end() ? found->second : 0;
}

QWidget* DialogTest::controlWidget(QDialog& dialog, const std::string& name) const
{
    const auto id = Door(path).idOf(name);
    // An unknown name has no id, so the result is nullptr.
    return id ? dialog.findChild<QWidget*>(avicap::controlObjectName(*id)) : nullptr;
}

QStringList itemsOf(const QComboBox& box)
{
    QStringList items;
    for (int item = 0; item < box.count(); ++item)
        items << box.itemText(item);
    return items;
}

std::pair<int, int> sizeOf(const std::string& widthSlashHeight)
{
    const std::size_t slash = widthSlashHeight.find('/');
    // For example, "640/480" gives 640, since atoi stops at the slash, and 480 from the text after
    // it. Text without a slash gives {0, 0}.
    if (slash == std::string::npos)
        return {0, 0};
    return {std::atoi(widthSlashHeight.c_str()), std::atoi(widthSlashHeight.c_str() + slash + 1)};
}

} // namespace vivid
