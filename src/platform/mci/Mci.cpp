// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mci/mci.h"

#include "platform/mci/VideoDevice.h"
#include "platform/vcl/vcl.h"

#include <QRect>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using mci::VideoDevice;

// Interprets MCI command strings for video devices. A command is split into words, then the verb
// and device name are taken out, along with the wait and notify flags wherever they stand. run()
// sends open to openDevice and every other verb to the named device in a process-wide table keyed
// by lower-cased name or alias. A successful reply is copied to the caller's buffer. A notify
// request on a command other than play then takes over the device's pending notification and posts
// MM_MCINOTIFY. An optional observer sees every raw command before it is parsed.
std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
        [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return lower;
}

// Splits at blanks; a word in double quotes may hold blanks.
std::vector<std::string> splitWords(std::string_view command)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < command.size()) {
        if (command[at] == ' ' || command[at] == '\t') {
            ++at;
        } else if (command[at] == '"') {
            // An unclosed quote runs to the end of the text. The word is then taken, and at
            // becomes size + 1, which ends the loop. "" yields an empty word.
            const std::size_t end = std::min(command.find('"', at + 1), command.size());
            words.emplace_back(command.substr(at + 1, end - at - 1));
            at = end + 1;
        } else {
            const std::size_t end = std::min(command.find_first_of(" \t", at), command.size());
            words.emplace_back(command.substr(at, end - at));
            at = end;
        }
    }
    return words;
}

// The words after the device name, read from left to right.
class Arguments {
public:
    explicit Arguments(std::vector<std::string> all)
        : words_(std::move(all))
    {
    }

    bool done() const { return next_ >= words_.size(); }
    bool take(std::string_view keyword)
    {
        // Only the candidate word is lower-cased, so keywords must be passed in lower case.
        if (done() || lowerCase(words_[next_]) != keyword)
            return false;
        ++next_;
        return true;
    }
    MCIERROR text(std::string& value)
    {
        if (done())
            return MCIERR_MISSING_PARAMETER;
        value = words_[next_++];
        return 0;
    }
    // Decimal digits, with a sign only where T has one.
    template <typename T>
    MCIERROR integer(T& value)
    {
        if (done())
            return MCIERR_MISSING_PARAMETER;
        // The word is used up even when it fails to parse. from_chars must consume all of it, so
        // "12x" or "-3" read into an unsigned type give MCIERR_BAD_INTEGER.
        const std::string& digits = words_[next_++];
        const char* end = digits.data() + digits.size();
        const auto [stop, error] = std::from_chars(digits.data(), end, value);
        return error == std::errc() && stop == end ? 0 : MCIERR_BAD_INTEGER;
    }

private:
    std::vector<std::string> words_;
    std::size_t next_ = 0;
};

struct Request {
    std::string verb;
    std::string device;
    Arguments arguments;
    bool wait = false;
    bool notify = false;
    HWND callback = 0;
};

struct Outcome {
    Outcome(MCIERROR code = 0)
        : error(code)
    {
    } // a bare error code converts
    MCIERROR error;
    std::string reply;
    MCIDEVICEID device = 0;
};

// Takes the wait and notify flags out, wherever they stand.
Request parseRequest(std::string_view command, HWND callback)
{
    std::vector<std::string> words = splitWords(command);
    // The device name keeps its case as typed; Devices lower-cases it for lookup.
    Request request{{}, {}, Arguments({}), false, false, callback};
    if (!words.empty())
        request.verb = lowerCase(words.front());
    if (words.size() > 1)
        request.device = words[1];
    std::vector<std::string> rest;
    // Flags are looked for only from the third word onward. For example "play v from 3 notify to
    // 9" leaves the arguments "from 3 to 9" with notify set.
    for (std::size_t i = 2; i < words.size(); ++i) {
        const std::string word = lowerCase(words[i]);
        if (word == "wait")
            request.wait = true;
        else if (word == "notify")
            request.notify = true;
        else
            rest.push_back(words[i]);
    }
    request.arguments = Arguments(std::move(rest));
    return request;
}

class Devices {
public:
    VideoDevice* find(const std::string& name)
    {
        const auto found = locate(name);
        return found == open_.end() ? nullptr : found->second.get();
    }
    void add(const std::string& name, std::unique_ptr<VideoDevice> device)
    {
        // Names are stored lower-cased, so "Movie" and "movie" name one device.
        open_.emplace_back(lowerCase(name), std::move(device));
    }
    void remove(const std::string& name) { open_.erase(locate(name)); }
    VideoDevice* find(MCIDEVICEID id)
    {
        const auto found
            = std::find_if(open_.begin(), open_.end(), [id](const Entry& e) { return e.second->id() == id; });
        return found == open_.end() ? nullptr : found->second.get();
    }
    // Ids start at 1 and are never reused. openDevice takes one before the open is tried, so a
    // failed open uses up an id.
    MCIDEVICEID takeId() { return nextId_++; }

private:
    using Entry = std::pair<std::string, std::unique_ptr<VideoDevice>>;
    std::vector<Entry>::iterator locate(const std::string& name)
    {
        const std::string key = lowerCase(name);
        return std::find_if(open_.begin(), open_.end(), [&](const Entry& e) { return e.first == key; });
    }

    std::vector<Entry> open_;
    MCIDEVICEID nextId_ = 1;
};

Devices& devices()
{
    static Devices all;
    return all;
}

std::function<void(std::string_view)>& commandObserver()
{
    static std::function<void(std::string_view)> observer;
    return observer;
}

struct OpenOptions {
    std::string alias;
    std::optional<HWND> parent;
};

MCIERROR readOpenOptions(Arguments& arguments, OpenOptions& options)
{
    std::string ignored;
    while (!arguments.done()) {
        MCIERROR error = 0;
        if (arguments.take("alias"))
            error = arguments.text(options.alias);
        else if (arguments.take("type") || arguments.take("style"))
            error = arguments.text(ignored); // any file FFmpeg reads; the window is always a child
        else if (arguments.take("parent"))
            error = arguments.integer(options.parent.emplace());
        else if (!arguments.take("shareable"))
            error = MCIERR_UNRECOGNIZED_KEYWORD;
        if (error)
            return error;
    }
    return 0;
}

Outcome openDevice(Request& request)
{
    OpenOptions options;
    if (const MCIERROR error = readOpenOptions(request.arguments, options))
        return {error};
    // The file opened is always the device word, while the table key is the alias when one is
    // given. The duplicate check therefore uses the key.
    const std::string name = options.alias.empty() ? request.device : options.alias;
    if (devices().find(name))
        return {MCIERR_DUPLICATE_ALIAS};
    QWidget* parent = options.parent ? windowWidget(*options.parent) : nullptr;
    if (options.parent && !parent)
        return {MCIERR_INVALID_WINDOW};
    std::unique_ptr<VideoDevice> device;
    const MCIDEVICEID id = devices().takeId();
    if (const MCIERROR error
        = VideoDevice::open(vcl::resolveFileNameCase(request.device), parent, id, device))
        return {error};
    devices().add(name, std::move(device));
    Outcome opened;
    opened.device = id;
    return opened;
}

Outcome closeDevice(Request& request)
{
    if (!request.arguments.done())
        return {MCIERR_UNRECOGNIZED_KEYWORD};
    // run() has already found this name, so remove always finds its entry. It destroys the device.
    devices().remove(request.device);
    return {};
}

Outcome putWindow(Arguments& arguments, VideoDevice& device)
{
    // Accepts exactly "window at x y width height", for example "put v window at 0 0 320 240". A
    // zero size is allowed.
    if (!arguments.take("window") || !arguments.take("at"))
        return {MCIERR_UNRECOGNIZED_KEYWORD};
    int x = 0, y = 0, width = 0, height = 0;
    for (int* value : {&x, &y, &width, &height})
        if (const MCIERROR error = arguments.integer(*value))
            return {error};
    if (!arguments.done())
        return {MCIERR_UNRECOGNIZED_KEYWORD};
    if (width < 0 || height < 0)
        return {MCIERR_OUTOFRANGE};
    if (!device.hasWindow())
        return {MCIERR_NO_WINDOW};
    device.placeWindow(QRect(x, y, width, height));
    return {};
}

// Frames are the only time format.
Outcome setDevice(Arguments& arguments, VideoDevice& device)
{
    if (arguments.done())
        return {MCIERR_MISSING_PARAMETER};
    std::optional<bool> seekExactly; // set once the whole command is read
    while (!arguments.done()) {
        // When "seek" is taken but "exactly" is not, the else branch goes on trying "time format
        // frames" from the next word. The last "seek exactly" setting wins.
        if (arguments.take("seek") && arguments.take("exactly")) {
            seekExactly = arguments.take("on");
            if (!*seekExactly && !arguments.take("off"))
                return {MCIERR_UNRECOGNIZED_KEYWORD};
        } else if (!(arguments.take("time") && arguments.take("format") && arguments.take("frames"))) {
            return {MCIERR_UNRECOGNIZED_KEYWORD};
        }
    }
    // Applied only after every word has been accepted, so a bad later keyword leaves the device
    // unchanged.
    if (seekExactly)
        device.setSeekExactly(*seekExactly);
    return {};
}

Outcome stopDevice(Arguments& arguments, VideoDevice& device)
{
    if (!arguments.done())
        return {MCIERR_UNRECOGNIZED_KEYWORD};
    device.stop();
    return {};
}

MCIERROR readFrame(Arguments& arguments, const VideoDevice& device, int& frame)
{
    if (const MCIERROR error = arguments.integer(frame))
        return error;
    // Valid frames run from 0 to lastFrame inclusive.
    return frame >= 0 && frame <= device.lastFrame() ? 0 : MCIERR_OUTOFRANGE;
}

Outcome seekDevice(Arguments& arguments, VideoDevice& device)
{
    if (!arguments.take("to"))
        return {MCIERR_MISSING_PARAMETER};
    int frame = 0;
    MCIERROR error = 0;
    if (arguments.take("start"))
        frame = 0;
    else if (arguments.take("end"))
        frame = device.lastFrame();
    else
        error = readFrame(arguments, device, frame);
    if (!error && !arguments.done())
        error = MCIERR_UNRECOGNIZED_KEYWORD;
    // A parse error is reported before the device is touched; otherwise the device's own seek
    // result is returned.
    return {error ? error : device.seek(frame)};
}

Outcome statusOf(Arguments& arguments, VideoDevice& device)
{
    Outcome outcome;
    if (arguments.take("position"))
        outcome.reply = std::to_string(device.position());
    else if (arguments.take("length"))
        outcome.reply = std::to_string(device.lastFrame() + 1);
    else if (arguments.take("mode"))
        outcome.reply = device.isPlaying() ? "playing" : "stopped";
    else
        outcome.error = arguments.done() ? MCIERR_MISSING_PARAMETER : MCIERR_UNRECOGNIZED_KEYWORD;
    if (!outcome.error && !arguments.done())
        outcome.error = MCIERR_UNRECOGNIZED_KEYWORD;
    return outcome;
}

Outcome playDevice(Request& request, VideoDevice& device)
{
    if (request.wait)
        return {MCIERR_UNSUPPORTED_FUNCTION};
    Arguments& arguments = request.arguments;
    // Without from or to, play runs from the current position to the last frame. Both may be
    // repeated, and the last value counts. At position 10, "play v to 5" gives from 10 > to 5 and
    // MCIERR_OUTOFRANGE.
    int from = device.position();
    int to = device.lastFrame();
    while (!arguments.done()) {
        MCIERROR error = MCIERR_UNRECOGNIZED_KEYWORD;
        if (arguments.take("from"))
            error = readFrame(arguments, device, from);
        else if (arguments.take("to"))
            error = readFrame(arguments, device, to);
        if (error)
            return {error};
    }
    if (from > to)
        return {MCIERR_OUTOFRANGE};
    // A callback is passed only when notify was asked for, and 0 otherwise; the device posts
    // play's own notification itself.
    return {device.play(from, to, request.notify ? request.callback : 0)};
}

// Commands on an open device: play and the ones that keep a play's notification or end it.
Outcome runOnDevice(Request& request, VideoDevice& device)
{
    using Command = Outcome (*)(Arguments&, VideoDevice&);
    static const std::pair<std::string_view, Command> kCommands[] = {
        {"put", putWindow},
        {"set", setDevice},
        {"stop", stopDevice},
        {"seek", seekDevice},
        {"status", statusOf},
    };
    // Play is handled apart because it needs the request's wait and notify flags, not just the
    // arguments.
    if (request.verb == "play")
        return playDevice(request, device);
    for (const auto& [verb, command] : kCommands)
        if (request.verb == verb)
            return command(request.arguments, device);
    return {MCIERR_UNRECOGNIZED_COMMAND};
}

bool isKnownVerb(const std::string& verb)
{
    static const std::string_view kVerbs[]
        = {"open", "close", "put", "set", "stop", "seek", "status", "play"};
    return std::find(std::begin(kVerbs), std::end(kVerbs), verb) != std::end(kVerbs);
}

Outcome run(Request& request)
{
    // The verb is checked before the device word, so an unknown verb reports
    // MCIERR_UNRECOGNIZED_COMMAND even when no device is named.
    if (!isKnownVerb(request.verb))
        return {MCIERR_UNRECOGNIZED_COMMAND};
    if (request.device.empty())
        return {MCIERR_MISSING_PARAMETER};
    if (request.verb == "open")
        return openDevice(request);
    VideoDevice* device = devices().find(request.device);
    if (!device)
        return {MCIERR_INVALID_DEVICE_NAME};
    // Taken before the command runs, because close destroys the device, yet the outcome still has
    // to carry its id for the notification.
    const MCIDEVICEID id = device->id();
    Outcome outcome = request.verb == "close" ? closeDevice(request) : runOnDevice(request, *device);
    outcome.device = id;
    return outcome;
}

MCIERROR deliverReply(const std::string& reply, char* buffer, UINT length)
{
    // Without a buffer the reply is dropped and the command still succeeds.
    if (!buffer || length == 0)
        return 0;
    // The terminator needs room too: reply "100" needs a length of 4. With a length of 3 the
    // result is MCIERR_PARAM_OVERFLOW and an empty string.
    if (reply.size() >= length) {
        buffer[0] = '\0';
        return MCIERR_PARAM_OVERFLOW;
    }
    std::memcpy(buffer, reply.c_str(), reply.size() + 1);
    return 0;
}

// A notify command that leaves a play running takes over that play's notification.
void notifyDone(const Request& request, MCIDEVICEID id)
{
    if (!request.notify || request.verb == "play")
        return;
    // After close the id is no longer in the table, so only the message is posted.
    if (VideoDevice* device = devices().find(id))
        device->supersedeNotification();
    PostMessageA(request.callback, MM_MCINOTIFY, MCI_NOTIFY_SUCCESSFUL, LPARAM(id));
}

} // namespace

MCIERROR mciSendStringA(const char* command, char* returnString, UINT returnLength, HWND callback)
{
    // A null command is read as empty text, which gives an empty verb and
    // MCIERR_UNRECOGNIZED_COMMAND.
    const std::string_view text = command ? command : "";
    if (commandObserver())
        commandObserver()(text);
    Request request = parseRequest(text, callback);
    Outcome outcome = run(request);
    if (!outcome.error)
        outcome.error = deliverReply(outcome.reply, returnString, returnLength);
    // Notification is posted only when the command and the reply copy both succeeded.
    if (!outcome.error)
        notifyDone(request, outcome.device);
    return outcome.error;
}

void mciSetCommandObserver(std::function<void(std::string_view command)> observer)
{
    // An empty function turns observation off, since mciSendStringA calls the observer only when
    // it is set.
    commandObserver() = std::move(observer);
}
