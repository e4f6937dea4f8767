// IIO devices emulated by umockdev, for the tests that run under its preload
// library (LD_PRELOAD=libumockdev-preload.so.0): a device added with its
// attributes and announced to udev, its attributes changed, its removal
// announced.
#pragma once

#include <umockdev.h>

#include <map>
#include <string>
#include <vector>

namespace vt {

using Attributes = std::map<std::string, std::string>;

// The sample unit iio-rgbc's device as its driver presents it, at gain 16 and
// 0.0504 s, with counts of no particular light.
inline const Attributes kRgbc = {{"name", "tcs3472\n"},
                                 {"in_intensity_red_raw", "1000\n"},
                                 {"in_intensity_green_raw", "2000\n"},
                                 {"in_intensity_blue_raw", "3000\n"},
                                 {"in_intensity_clear_raw", "4000\n"},
                                 {"in_intensity_calibscale", "16\n"},
                                 {"integration_time", "0.0504\n"}};

class Testbed {
public:
    Testbed() : bed_(umockdev_testbed_new()) {}
    ~Testbed() { g_object_unref(bed_); }
    std::string add(const Attributes& attributes)
    {
        std::vector<gchar*> pairs;
        for (const auto& [k, v] : attributes)
            pairs.insert(pairs.end(), {const_cast<gchar*>(k.c_str()), const_cast<gchar*>(v.c_str())});
        pairs.push_back(nullptr);
        gchar* properties[] = {const_cast<gchar*>("DEVTYPE"), const_cast<gchar*>("iio_device"), nullptr};
        gchar* path = umockdev_testbed_add_devicev(bed_, "iio", "iio:device0", nullptr, pairs.data(), properties);
        std::string out = path;
        g_free(path);
        umockdev_testbed_uevent(bed_, out.c_str(), "add");
        return out;
    }
    void set(const std::string& device, const std::string& name, const std::string& value)
    {
        umockdev_testbed_set_attribute(bed_, device.c_str(), name.c_str(), value.c_str());
    }
    void remove(const std::string& device)
    {
        umockdev_testbed_uevent(bed_, device.c_str(), "remove");
        umockdev_testbed_remove_device(bed_, device.c_str());
    }

private:
    UMockdevTestbed* bed_;
};

} // namespace vt
