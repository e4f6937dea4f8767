/*
 * Drives one plug-in instance over a unit. The constructor maps the device paths and builds the
 * unit; match creates the plug-in session; open and waitForBringUp finish the attach; openUnit
 * runs all of these in that order. After that, filter turns each reading into a driver ALS event,
 * runs it through the plug-in and reads the colour back, and it keeps a copy of the driver's event
 * for copyEvent. feed pulls items from a source and dispatches them, running what other threads
 * posted before each item.
 */
#include "host/session/UnitSession.h"

#include "host/emulator/DriverSample.h"
#include "host/session/DatabaseCsv.h"
#include "lightdb/LDBM.h"

#include <VantishPlatform/Paths.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace host {

namespace {

// The description, once the device's paths are mapped for the unit made from it.
DeviceDescription mappedFor(const std::string& bundleFolder, const std::string& stateFolder,
                            DeviceDescription description)
{
    // This runs inside the member initialiser, so the paths are mapped before unit_ is built from
    // the description.
    mapDevicePaths(bundleFolder, stateFolder);
    return description;
}

} // namespace

UnitSession::UnitSession(const std::string& bundleFolder, const std::string& stateFolder, DeviceDescription description)
    : bundle_(bundleFolder), unit_(mappedFor(bundleFolder, stateFolder, std::move(description)))
{
}

UnitSession::~UnitSession() = default;

SInt32 UnitSession::match()
{
    // The plug-in session is created once; a repeated match reuses it and only asks it to match
    // again.
    if (!plugIn_)
        plugIn_ = std::make_unique<PlugInSession>(bundle_, unit_);
    return plugIn_->match();
}

void UnitSession::open() { plugIn().open(); }

void UnitSession::waitForBringUp() { plugIn().waitForQueuedWork(); }

PlugInSession& UnitSession::plugIn()
{
    if (!plugIn_)
        throw std::logic_error("the plug-in is not attached before match");
    return *plugIn_;
}

std::unique_ptr<UnitSession> UnitSession::openUnit(const std::string& bundleFolder, const std::string& stateFolder,
                                                   const std::string& devicePath)
{
    DeviceDescription description = loadDeviceDescription(devicePath);
    auto session = std::make_unique<UnitSession>(bundleFolder, stateFolder, std::move(description));
    const SInt32 score = session->match();
    // A score of 0 or less means the plug-in declined, e.g. -1 gives a failure that names the file
    // and the score.
    if (score <= 0)
        throw std::runtime_error(devicePath + ": the plug-in does not attach to this service (match score " +
                                 std::to_string(score) + ")");
    session->open();
    session->waitForBringUp();
    return session;
}

unsigned UnitSession::channelCount() const
{
    CFTypeRef value = IOHIDServiceGetProperty(unit_.service(), CFSTR("NumberOfChannels"));
    int count = 0;
    if (value && CFGetTypeID(value) == CFNumberGetTypeID())
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &count);
    // A missing property, a non-number, or a count of 0 or less all yield 0.
    return count > 0 ? unsigned(count) : 0u;
}

bool UnitSession::setProperty(const std::string& key, const nlohmann::json& value, std::string& error)
{
    // Any std::exception raised here, whether from converting the value or from the plug-in,
    // becomes the error text.
    try {
        const CFOwned<CFTypeRef> cfValue(createPropertyValue(value, ".", "property value"));
        const CFOwned<CFStringRef> cfKey(CFStringCreateWithCString(nullptr, key.c_str(), kCFStringEncodingUTF8));
        // A property key is a CF string: text that is not UTF-8 cannot be one.
        if (!cfKey) {
            error = "the key is not UTF-8 text";
            return false;
        }
        plugIn().setProperty(cfKey.get(), cfValue.get());
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

bool UnitSession::loadReferences(std::string& warning)
{
    // The references are dropped first, so any return that does not load a new cache leaves
    // results without a similarity.
    references_.reset();
    const std::string cache = VPMapPath(LDBMSmallDBPath(int(unitOrientation(description()))));
    std::error_code ec;
    if (!std::filesystem::exists(cache, ec))
        return false;
    try {
        const DatabaseTable table = readDatabaseTable(cache);
        // A reference database found at the cache's path is not used.
        if (table.kind != LDBMFileSummary::Kind::Cache)
            return false;
        std::vector<std::vector<double>> responses;
        for (const std::vector<double>& row : table.rows)
            responses.emplace_back(row.begin() + 3, row.end()); // after X, Y, Z
        references_.emplace(std::move(responses), channelCount());
        return true;
    } catch (const std::exception& e) {
        warning = cache + ": " + e.what() + " (no similarity to the reference sources)";
        return false;
    }
}

// The largest cos θ of the channels the plug-in's fit saw to a reference
// source: the filtered event's record, which holds a client's channel
// override where one is active, else the driver's.
std::optional<double> UnitSession::similarityOf(IOHIDEventRef filtered, const ALSSampleRecord& input,
                                                unsigned sensorChannels) const
{
    if (!references_)
        return std::nullopt;
    // Uses the filtered event's own record when it carries one, otherwise the record that was sent
    // to the driver.
    const ALSSampleRecord record = readSampleRecord(filtered).value_or(input);
    SensorReading reading;
    const size_t count =
        std::min<size_t>(sensorChannels ? sensorChannels : record.sampleChannelCount, record.channelValues.size());
    reading.channels.assign(record.channelValues.begin(), record.channelValues.begin() + long(count));
    return references_->largestCosine(reading);
}

std::optional<ColourResult> UnitSession::filter(const Reading& reading, std::string& error)
{
    const unsigned channels = channelCount();
    const std::optional<ALSSampleRecord> record = sampleRecord(reading, channels, error);
    if (!record)
        return std::nullopt;
    const CFOwned<IOHIDEventRef> event(createALSEvent(*record, readingTicks(reading)));
    // The event is copied before filter runs, so copyEvent later works from the event as the
    // driver sent it.
    lastDriverEvent_.reset(IOHIDEventCreateCopy(kCFAllocatorDefault, event.get()));
    lastRecord_ = *record;
    plugIn().filter(event.get());
    ColourResult r = readColourResult(event.get(), *record);
    // Only readings that made a record get a number; failed readings take none.
    r.sample = samples_++;
    r.similarity = similarityOf(event.get(), *record, channels);
    return r;
}

std::optional<ColourResult> UnitSession::copyEvent(std::string& error)
{
    if (!lastDriverEvent_) {
        error = "nothing to copy before the first sample";
        return std::nullopt;
    }
    const CFOwned<IOHIDEventRef> copy(IOHIDEventCreateCopy(kCFAllocatorDefault, lastDriverEvent_.get()));
    plugIn().copyEvent(copy.get());
    ColourResult r = readColourResult(copy.get(), lastRecord_);
    r.similarity = similarityOf(copy.get(), lastRecord_, channelCount());
    return r;
}

UnitSession::Counts UnitSession::feed(ReadingSource& source, const Observer& observer)
{
    Counts counts;
    // Reports an action that could not be done as a Failure item carrying the source item's line.
    const auto fail = [&](const SourceItem& item, const std::string& field, const std::string& text) {
        SourceItem failure;
        failure.kind = SourceItem::Kind::Failure;
        failure.line = item.line;
        failure.field = field;
        failure.failure = text;
        ++counts.failures;
        observer.failure(failure);
    };
    for (;;) {
        const SourceItem item = source.next();
        // Posted changes run after each item arrives and before it is handled, including the End
        // or Stopped item that ends the loop.
        runPosted();
        if (item.kind == SourceItem::Kind::End || item.kind == SourceItem::Kind::Stopped)
            return counts;
        // A wake-up only lets posted changes run; it is not counted.
        if (item.kind == SourceItem::Kind::Woken)
            continue;
        if (item.kind == SourceItem::Kind::Failure) {
            ++counts.failures;
            observer.failure(item);
            continue;
        }
        // items counts property settings, copy requests and readings, whether or not they succeed.
        ++counts.items;
        std::string error;
        if (item.kind == SourceItem::Kind::SetProperty) {
            if (!setProperty(item.key, item.value, error))
                fail(item, item.key, error);
        } else if (item.kind == SourceItem::Kind::CopyEvent) {
            if (const std::optional<ColourResult> r = copyEvent(error))
                observer.result(*r);
            else
                fail(item, "", error);
        } else if (const std::optional<ColourResult> r = filter(item.reading, error)) {
            ++counts.samples;
            observer.result(*r);
        } else {
            fail(item, "", error);
        }
    }
}

void UnitSession::post(std::function<void(UnitSession&)> change)
{
    std::lock_guard lock(postedMutex_);
    posted_.push_back(std::move(change));
}

void UnitSession::runPosted()
{
    std::vector<std::function<void(UnitSession&)>> changes;
    {
        std::lock_guard lock(postedMutex_);
        // Swapping out the queue lets the changes run without the lock, so a change may post
        // again; whatever it posts runs at the next call.
        changes.swap(posted_);
    }
    for (const auto& change : changes)
        change(*this);
}

} // namespace host
