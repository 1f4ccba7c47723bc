// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/virtual/Pictures.h"

#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cstring>
#include <set>

namespace avicap {
namespace {

using namespace std::chrono_literals;

// The vector's resize zero-fills it, so the frame starts black; both sizes are widened to size_t
// before multiplying so that the byte count cannot overflow int.
std::shared_ptr<Frame> blankFrame(int width, int height)
{
    auto frame = std::make_shared<Frame>();
    frame->width = width;
    frame->height = height;
    frame->bgr.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    return frame;
}

// A long pause, then a quick crossing: interval snapshots see both.
constexpr Clock::duration kStillTime = 4s;
constexpr Clock::duration kCrossingTime = 2s;

// The background is rebuilt only when the requested size changes; each render copies its bands
// into a new frame and, during the crossing part of the cycle, paints the ball over them.
class Scene : public PictureSource {
public:
    std::shared_ptr<Frame> render(int width, int height, Clock::duration elapsed) override
    {
        // width_ and height_ start at 0, so the first render always paints the background.
        if (width_ != width || height_ != height)
            paintBackground(width, height);
        auto frame = std::make_shared<Frame>();
        frame->width = width;
        frame->height = height;
        // The bands' row counts add up to height, so the inserts fill exactly width * height * 3
        // bytes.
        frame->bgr.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
        for (const Band& band : bands_)
            for (int row = 0; row < band.rows; ++row)
                frame->bgr.insert(frame->bgr.end(), band.row.begin(), band.row.end());
        // The cycle lasts 6 s. At elapsed 7 s the phase is 1 s, so the frame is still; at 5 s the
        // phase is 4 s or more, so the ball is drawn at progress (5 - 4) / 2 = 0.5.
        const Clock::duration phase = elapsed % (kStillTime + kCrossingTime);
        if (phase >= kStillTime)
            paintBall(*frame,
                static_cast<double>((phase - kStillTime).count())
                    / static_cast<double>(kCrossingTime.count()));
        return frame;
    }

private:
    // Rows that repeat, top-down: the background is kept as its bands, not as
    // a whole picture of its own.
    struct Band {
        int rows = 0;
        std::vector<std::uint8_t> row;
    };

    // A dark gradient with a row of grey blocks, so that the view is not flat.
    void paintBackground(int width, int height)
    {
        width_ = width;
        height_ = height;
        bands_.clear();
        std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
        for (int y = 0; y < height; ++y) {
            // Integer arithmetic gives 30 on the top row and just under 90 on the bottom one, so
            // neighbouring rows often share a shade.
            const auto shade = static_cast<std::uint8_t>(30 + 60 * y / height);
            for (int x = 0; x < width; ++x) {
                // Blocks sit in the bottom third, in alternating stripes width / 8 wide; the max
                // keeps the divisor at 1 or more when width is under 8. At width 640, x 0..79 is
                // grey and x 80..159 is gradient.
                const bool block = y > height * 2 / 3 && (x / std::max(1, width / 8)) % 2 == 0;
                const std::size_t at = static_cast<std::size_t>(x) * 3;
                row[at] = block ? 90 : shade;
                row[at + 1] = block ? 90 : static_cast<std::uint8_t>(shade / 2);
                row[at + 2] = block ? 90 : 20;
            }
            // Equal neighbouring rows merge into one band, so a tall picture holds far fewer rows
            // than its height.
            if (bands_.empty() || bands_.back().row != row)
                bands_.push_back({0, row});
            ++bands_.back().rows;
        }
    }

    static void paintBall(Frame& frame, double progress)
    {
        // The centre moves from -radius at progress 0 to width + radius at 1, so the ball enters
        // and leaves wholly outside the picture. At 640x480 the radius is 96, and at progress 0.5
        // the centre is -96 + 0.5 * 832 = 320.
        const int radius = std::max(2, frame.height / 5);
        const int centreX = static_cast<int>(-radius + progress * (frame.width + 2 * radius));
        const int centreY = frame.height / 2;
        // Both loops are clipped to the frame, and their upper bounds are exclusive.
        for (int y = std::max(0, centreY - radius); y < std::min(frame.height, centreY + radius); ++y) {
            const int dy = y - centreY;
            std::uint8_t* row = frame.bgr.data() + static_cast<std::size_t>(y) * frame.width * 3;
            for (int x = std::max(0, centreX - radius); x < std::min(frame.width, centreX + radius); ++x) {
                const int dx = x - centreX;
                if (dx * dx + dy * dy > radius * radius)
                    continue;
                std::uint8_t* pixel = row + static_cast<std::size_t>(x) * 3;
                pixel[0] = 40;
                pixel[1] = 220;
                pixel[2] = 250;
            }
        }
    }

    int width_ = 0;
    int height_ = 0;
    std::vector<Band> bands_;
};

class PlainColour : public PictureSource {
public:
    // The bytes are stored in BGR order, the reverse of the constructor's arguments.
    PlainColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
        : pixel_{blue, green, red}
    {
    }

    std::shared_ptr<Frame> render(int width, int height, Clock::duration) override
    {
        auto frame = blankFrame(width, height);
        for (std::size_t offset = 0; offset < frame->bgr.size(); offset += 3)
            std::memcpy(frame->bgr.data() + offset, pixel_, 3);
        return frame;
    }

private:
    std::uint8_t pixel_[3];
};

bool isImageFile(const std::filesystem::path& path)
{
    // The set is built once, on first use, from the formats Qt can read, lowercased and given a
    // dot, e.g. "png" becomes ".png".
    static const std::set<std::string> suffixes = [] {
        std::set<std::string> known;
        for (const QByteArray& format : QImageReader::supportedImageFormats())
            known.insert(('.' + format.toLower()).toStdString());
        return known;
    }();
    // The extension is lowercased so that ".PNG" matches ".png".
    std::string suffix = path.extension().string();
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return suffixes.contains(suffix);
}

// Each file as it is: its own size, its own pixels, only laid out as BGR.
std::shared_ptr<Frame> loadPicture(const std::filesystem::path& path)
{
    const QImage image = QImage(QString::fromStdString(path.string())).convertToFormat(QImage::Format_BGR888);
    if (image.isNull())
        return nullptr;
    auto frame = blankFrame(image.width(), image.height());
    // Rows are copied one at a time because QImage pads each scan line to a 32-bit boundary, so
    // its rows may be longer than width * 3.
    const auto rowBytes = static_cast<std::size_t>(image.width()) * 3;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(
            frame->bgr.data() + static_cast<std::size_t>(y) * rowBytes, image.constScanLine(y), rowBytes);
    return frame;
}

// The preview shows the file the last grab took (the first one before any
// grab); only a grab moves on.
class ImageFiles : public PictureSource {
public:
    explicit ImageFiles(std::vector<std::filesystem::path> files)
        : files_(std::move(files))
    {
    }

    std::shared_ptr<Frame> render(int, int, Clock::duration) override
    {
        // The file loads lazily on the first render; while a load fails, current_ stays null and
        // each render tries again.
        if (!current_)
            current_ = loadPicture(files_[shown_]);
        // A copy is returned so that changes to the published frame never reach the kept picture.
        return current_ ? std::make_shared<Frame>(*current_) : nullptr;
    }

    bool advance() override
    {
        // The first grab keeps file 0, the one the preview already shows; later grabs step on and
        // stop at the last file, which then repeats. files_ is never empty, because makeImageFiles
        // returns null instead.
        if (grabbed_)
            shown_ = std::min(shown_ + 1, files_.size() - 1);
        grabbed_ = true;
        current_ = loadPicture(files_[shown_]);
        return true;
    }

private:
    std::vector<std::filesystem::path> files_;
    std::size_t shown_ = 0;
    bool grabbed_ = false;
    std::shared_ptr<const Frame> current_;
};

} // namespace

std::unique_ptr<PictureSource> makeScene()
{
    return std::make_unique<Scene>();
}

std::unique_ptr<PictureSource> makePlainColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return std::make_unique<PlainColour>(red, green, blue);
}

std::unique_ptr<PictureSource> makeImageFiles(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // With the error_code overload, an unreadable folder yields no entries instead of throwing, so
    // it ends in the null return below.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file() && isImageFile(entry.path()))
            files.push_back(entry.path());
    if (files.empty())
        return nullptr;
    // Sorting gives path order whatever order the folder lists its entries in.
    std::sort(files.begin(), files.end());
    return std::make_unique<ImageFiles>(std::move(files));
}

} // namespace avicap
