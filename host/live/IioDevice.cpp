/*
 * Finds IIO devices through udev and reads their sysfs attributes into AttributeValue results.
 * readText does the raw reading and sorts errors into Missing or Failed; parseCount and
 * parsePositive turn its text into numbers or Garbage; readCount and readPositive chain the two,
 * passing Missing and Failed through untouched. Devices are matched on their exact name attribute,
 * and matches are sorted so the first is the same on every call.
 */
#include "host/live/IioDevice.h"

#include <libudev.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

namespace fs = std::filesystem;

namespace host {

namespace {

// Deleter calling the matching libudev unref function, so every early return in iioDevicesNamed
// releases the context and the enumeration.
template <typename T, T* (*Unref)(T*)>
struct Unreffer {
    void operator()(T* p) const { Unref(p); }
};
using UdevPtr = std::unique_ptr<udev, Unreffer<udev, udev_unref>>;
using EnumeratePtr = std::unique_ptr<udev_enumerate, Unreffer<udev_enumerate, udev_enumerate_unref>>;

// Attribute files hold one value; a page is more than any of them.
constexpr size_t kMostAttributeBytes = 4096;

// The attribute's text, or why there is none.
AttributeValue readText(const fs::path& device, const std::string& attribute)
{
    AttributeValue out;
    const int fd = ::open((device / attribute).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A path that does not exist counts as Missing; any other open error, such as a refused
        // permission, counts as Failed.
        out.kind = errno == ENOENT || errno == ENOTDIR ? AttributeValue::Kind::Missing : AttributeValue::Kind::Failed;
        out.text = std::strerror(errno);
        return out;
    }
    std::string text(kMostAttributeBytes, '\0');
    size_t size = 0;
    // Reads until end of file, retrying interrupted reads and joining short ones; text past the
    // first page is not read.
    for (;;) {
        const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // ENODEV here means the device left between open and read, so it counts as Missing
            // like an absent file.
            out.kind =
                errno == ENODEV || errno == ENOENT ? AttributeValue::Kind::Missing : AttributeValue::Kind::Failed;
            out.text = std::strerror(errno);
            ::close(fd);
            return out;
        }
        size += size_t(n);
        if (n == 0 || size == text.size())
            break;
    }
    ::close(fd);
    text.resize(size);
    out.kind = AttributeValue::Kind::Number; // parsed by the caller
    out.text = std::move(text);
    return out;
}

std::string_view value(const std::string& text);

AttributeValue garbage(const std::string& text)
{
    AttributeValue out;
    out.kind = AttributeValue::Kind::Garbage;
    // Shown in a message: printable characters only, and not too many.
    for (char c : value(text).substr(0, 32))
        out.text += c >= 0x20 && c < 0x7f ? c : '?';
    return out;
}

// The text without its one trailing newline; nothing more may surround a value.
std::string_view value(const std::string& text)
{
    std::string_view v(text);
    // Only one newline goes: a value followed by two newlines keeps one, which neither parser
    // accepts.
    if (!v.empty() && v.back() == '\n')
        v.remove_suffix(1);
    return v;
}

} // namespace

std::vector<fs::path> iioDevicesNamed(const std::string& name)
{
    std::vector<fs::path> found;
    UdevPtr context(udev_new());
    if (!context)
        return found;
    EnumeratePtr list(udev_enumerate_new(context.get()));
    if (!list || udev_enumerate_add_match_subsystem(list.get(), "iio") < 0 ||
        udev_enumerate_scan_devices(list.get()) < 0)
        return found;
    for (udev_list_entry* e = udev_enumerate_get_list_entry(list.get()); e; e = udev_list_entry_get_next(e)) {
        // The name compared here, exactly: udev's own attribute match takes it as a pattern.
        const fs::path folder = udev_list_entry_get_name(e);
        // A device whose name cannot be read is skipped rather than ending the search.
        const AttributeValue text = readText(folder, "name");
        if (text.kind == AttributeValue::Kind::Number && value(text.text) == name)
            found.push_back(folder);
    }
    // Sorting keeps findIioDevice's choice among same-named devices stable.
    std::sort(found.begin(), found.end());
    return found;
}

bool isDeviceFolder(const std::string& target) { return target.find('/') != std::string::npos; }

std::optional<fs::path> findIioDevice(const std::string& target)
{
    if (isDeviceFolder(target)) {
        std::error_code ec;
        // A folder counts only when it is a directory with a readable name attribute.
        if (fs::is_directory(target, ec) && readText(target, "name").kind == AttributeValue::Kind::Number)
            return fs::path(target);
        return std::nullopt;
    }
    std::vector<fs::path> found = iioDevicesNamed(target);
    if (found.empty())
        return std::nullopt;
    return found.front();
}

AttributeValue parseCount(const std::string& text)
{
    const std::string_view v = value(text);
    uint64_t count = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), count);
    // from_chars takes no sign, so "-1" and "+1" are Garbage, as are empty or partly numeric text;
    // counts from 2^53 up are refused because a double cannot hold every integer past that
    // exactly.
    if (v.empty() || ec != std::errc() || end != v.data() + v.size() || count >= (uint64_t(1) << 53))
        return garbage(text);
    return {AttributeValue::Kind::Number, double(count), {}};
}

AttributeValue parsePositive(const std::string& text)
{
    const std::string_view v = value(text);
    double number = 0.0;
    // The fixed format takes no exponent: "1e-3" stops at 'e', leaves text unparsed and is
    // Garbage, while "0.001" gives 0.001. Zero, negatives, infinities and NaN are refused too.
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), number, std::chars_format::fixed);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size() || !std::isfinite(number) || !(number > 0.0))
        return garbage(text);
    return {AttributeValue::Kind::Number, number, {}};
}

AttributeValue readCount(const fs::path& device, const std::string& attribute)
{
    AttributeValue text = readText(device, attribute);
    // Missing and Failed reach the caller as readText left them; only text that was read is
    // parsed.
    return text.kind == AttributeValue::Kind::Number ? parseCount(text.text) : text;
}

AttributeValue readPositive(const fs::path& device, const std::string& attribute)
{
    AttributeValue text = readText(device, attribute);
    return text.kind == AttributeValue::Kind::Number ? parsePositive(text.text) : text;
}

} // namespace host
